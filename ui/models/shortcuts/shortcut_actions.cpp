#include "models/shortcuts/shortcut_actions.h"

namespace ui {

namespace {

using ShortcutEntry = KeyboardShortcutActionEntry;
using Subgroup = KeyboardShortcutActionSubgroup;

ShortcutEntry e(const char* id, const char* label) {
  return ShortcutEntry{QString::fromLatin1(id), QString::fromLatin1(label)};
}

std::vector<KeyboardShortcutActionGroup> makeTable() {
  return {
      {QStringLiteral("Monitor"),
       {e("switch_display_next", "Switch to next display"),
        e("switch_display_prev", "Switch to previous display"),
        e("switch_display_all", "All monitors")}},
      {QStringLiteral("Control Actions"),
       {e("send_clipboard_keystrokes", "Send clipboard keystrokes"),
        e("reset_canvas", "Reset canvas"), e("send_ctrl_alt_del", "Insert Ctrl + Alt + Del"),
        e("restart_remote", "Restart remote device"), e("insert_lock", "Insert Lock"),
        e("toggle_block_input", "Block user input"), e("switch_sides", "Switch Sides"),
        e("refresh", "Refresh"), e("toggle_recording", "Toggle session recording"),
        e("screenshot", "Take screenshot")}},
      {QStringLiteral("Display"),
       {Subgroup{
            QStringLiteral("View Mode"),
            {e("view_mode_original", "Scale original"), e("view_mode_adaptive", "Scale adaptive"),
             e("view_mode_custom", "Scale custom")}},
        Subgroup{
            QStringLiteral("Image Quality"),
            {e("image_quality_best", "Good image quality"), e("image_quality_balanced", "Balanced"),
             e("image_quality_low", "Optimize reaction time")}},
        Subgroup{QStringLiteral("Codec"),
                 {e("codec_auto", "Auto"), e("codec_vp8", "VP8"), e("codec_vp9", "VP9"),
                  e("codec_av1", "AV1"), e("codec_h264", "H264"), e("codec_h265", "H265")}},
        Subgroup{QStringLiteral("Virtual display"),
                 {e("plug_out_all_virtual_displays", "Plug out all")}},
        e("toggle_show_remote_cursor", "Show remote cursor"),
        e("toggle_follow_remote_cursor", "Follow remote cursor"),
        e("toggle_follow_remote_window", "Follow remote window focus"),
        e("toggle_zoom_cursor", "Zoom cursor"), e("toggle_quality_monitor", "Show quality monitor"),
        e("toggle_mute", "Mute"), e("toggle_enable_file_copy_paste", "Enable file copy and paste"),
        e("toggle_disable_clipboard", "Disable clipboard"),
        e("toggle_lock_after_session_end", "Lock after session end"),
        e("toggle_true_color", "True color (4:4:4)"),
        Subgroup{QStringLiteral("Privacy mode"),
                 {e("privacy_mode_1", "privacy_mode_impl_mag_tip"),
                  e("privacy_mode_2", "privacy_mode_impl_virtual_display_tip")}}}},
      {QStringLiteral("Keyboard"),
       {Subgroup{QStringLiteral("Keyboard mode"),
                 {e("keyboard_mode_legacy", "Legacy mode"), e("keyboard_mode_map", "Map mode"),
                  e("keyboard_mode_translate", "Translate mode")}},
        e("toggle_view_only", "View Mode"), e("toggle_show_my_cursor", "Show my cursor"),
        e("toggle_swap_ctrl_cmd", "Swap control-command key"),
        e("toggle_relative_mouse_mode", "Relative mouse mode"),
        e("toggle_reverse_mouse_wheel", "Reverse mouse wheel"),
        e("toggle_swap_left_right_mouse", "swap-left-right-mouse")}},
      {QStringLiteral("Chat"),
       {e("toggle_chat", "Text chat"), e("toggle_voice_call", "Voice call")}},
      {QStringLiteral("Other"),
       {e("pin_toolbar", "Pin Toolbar"), e("toggle_fullscreen", "Toggle fullscreen"),
        e("toggle_toolbar", "Toggle toolbar"), e("close_tab", "Close tab"),
        e("switch_tab_next", "Switch to next tab"),
        e("switch_tab_prev", "Switch to previous tab")}},
  };
}

bool offered(const ShortcutEntry& entry, const ShortcutPlatformCapabilities& capabilities) {
  return entry.id != QLatin1String("reset_canvas") &&
         !capabilities.excludedActionIds.contains(entry.id);
}

}  // namespace

const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups() {
  // Immutable once made: a constant, not state.
  static const std::vector<KeyboardShortcutActionGroup> table = makeTable();
  return table;
}

std::vector<KeyboardShortcutActionEntry> allActionEntries(
    const std::vector<KeyboardShortcutActionGroup>& groups) {
  std::vector<KeyboardShortcutActionEntry> out;
  for (const auto& group : groups) {
    for (const auto& child : group.children) {
      if (const auto* entry = std::get_if<ShortcutEntry>(&child)) {
        out.push_back(*entry);
      } else {
        const auto& sub = std::get<Subgroup>(child);
        out.insert(out.end(), sub.entries.begin(), sub.entries.end());
      }
    }
  }
  return out;
}

std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities) {
  std::vector<KeyboardShortcutActionGroup> out;
  for (const auto& group : kKeyboardShortcutActionGroups()) {
    KeyboardShortcutActionGroup kept{group.title, {}};
    for (const auto& child : group.children) {
      if (const auto* entry = std::get_if<ShortcutEntry>(&child)) {
        if (offered(*entry, capabilities)) kept.children.emplace_back(*entry);
        continue;
      }
      const auto& sub = std::get<Subgroup>(child);
      Subgroup keptSub{sub.title, {}};
      for (const auto& entry : sub.entries) {
        if (offered(entry, capabilities)) keptSub.entries.push_back(entry);
      }
      if (!keptSub.entries.empty()) kept.children.emplace_back(std::move(keptSub));
    }
    if (!kept.children.empty()) out.push_back(std::move(kept));
  }
  return out;
}

std::vector<QString> _actionsInGroup(const QString& title) {
  std::vector<QString> ids;
  for (const auto& group : kKeyboardShortcutActionGroups()) {
    if (group.title != title) continue;
    for (const auto& entry : allActionEntries({group})) ids.push_back(entry.id);
  }
  return ids;
}

}  // namespace ui
