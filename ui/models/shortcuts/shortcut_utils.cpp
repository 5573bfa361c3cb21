#include "models/shortcuts/shortcut_utils.h"

#include "models/shortcuts/native_scan_code.h"

#include <array>
#include <utility>

namespace ui {

namespace {

constexpr PhysicalKey kKeyboardPage = 0x70000;
constexpr PhysicalKey usage(PhysicalKey u) {
  return kKeyboardPage | u;
}

constexpr std::array<const char*, 4> kModOrder{"primary", "ctrl", "alt", "shift"};

bool isModName(const std::string& name) {
  for (const char* m : kModOrder) {
    if (name == m) return true;
  }
  return false;
}

PhysicalKey keypadKey(int key) {
  switch (key) {
    case Qt::Key_1:
    case Qt::Key_End:
      return usage(0x59);
    case Qt::Key_2:
    case Qt::Key_Down:
      return usage(0x5A);
    case Qt::Key_3:
    case Qt::Key_PageDown:
      return usage(0x5B);
    case Qt::Key_4:
    case Qt::Key_Left:
      return usage(0x5C);
    case Qt::Key_5:
    case Qt::Key_Clear:
      return usage(0x5D);
    case Qt::Key_6:
    case Qt::Key_Right:
      return usage(0x5E);
    case Qt::Key_7:
    case Qt::Key_Home:
      return usage(0x5F);
    case Qt::Key_8:
    case Qt::Key_Up:
      return usage(0x60);
    case Qt::Key_9:
    case Qt::Key_PageUp:
      return usage(0x61);
    case Qt::Key_0:
    case Qt::Key_Insert:
      return usage(0x62);
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Delete:
      return usage(0x63);
    case Qt::Key_Enter:
    case Qt::Key_Return:
      return usage(0x58);
    case Qt::Key_Slash:
      return usage(0x54);
    case Qt::Key_Asterisk:
      return usage(0x55);
    case Qt::Key_Minus:
      return usage(0x56);
    case Qt::Key_Plus:
      return usage(0x57);
    case Qt::Key_Equal:
      return usage(0x67);
    default:
      return 0;
  }
}

}  // namespace

PhysicalKey physicalKeyOf(const QKeyEvent& event) {
  // The place the platform reports does not move with the keyboard layout.
  if (PhysicalKey k = usbHidFromNativeScanCode(event.nativeScanCode())) return k;
  const int key = event.key();
  if (event.modifiers().testFlag(Qt::KeypadModifier)) {
    if (PhysicalKey k = keypadKey(key)) return k;
  }
  return physicalKeyOfQtKey(key);
}

PhysicalKey physicalKeyOfQtKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return usage(0x04 + (key - Qt::Key_A));
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return usage(0x1E + (key - Qt::Key_1));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return usage(0x3A + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_0:
      return usage(0x27);
    // A US layout's shifted digits.
    case Qt::Key_Exclam:
      return usage(0x1E);
    case Qt::Key_At:
      return usage(0x1F);
    case Qt::Key_NumberSign:
      return usage(0x20);
    case Qt::Key_Dollar:
      return usage(0x21);
    case Qt::Key_Percent:
      return usage(0x22);
    case Qt::Key_AsciiCircum:
      return usage(0x23);
    case Qt::Key_Ampersand:
      return usage(0x24);
    case Qt::Key_Asterisk:
      return usage(0x25);
    case Qt::Key_ParenLeft:
      return usage(0x26);
    case Qt::Key_ParenRight:
      return usage(0x27);
    case Qt::Key_Return:
      return usage(0x28);
    case Qt::Key_Enter:
      return usage(0x58);
    case Qt::Key_Escape:
      return usage(0x29);
    case Qt::Key_Backspace:
      return usage(0x2A);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return usage(0x2B);
    case Qt::Key_Space:
      return usage(0x2C);
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      return usage(0x2D);
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return usage(0x2E);
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return usage(0x2F);
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return usage(0x30);
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
      return usage(0x31);
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
      return usage(0x33);
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
      return usage(0x34);
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
      return usage(0x35);
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return usage(0x36);
    case Qt::Key_Period:
    case Qt::Key_Greater:
      return usage(0x37);
    case Qt::Key_Slash:
    case Qt::Key_Question:
      return usage(0x38);
    case Qt::Key_CapsLock:
      return usage(0x39);
    case Qt::Key_Insert:
      return usage(0x49);
    case Qt::Key_Home:
      return usage(0x4A);
    case Qt::Key_PageUp:
      return usage(0x4B);
    case Qt::Key_Delete:
      return usage(0x4C);
    case Qt::Key_End:
      return usage(0x4D);
    case Qt::Key_PageDown:
      return usage(0x4E);
    case Qt::Key_Right:
      return usage(0x4F);
    case Qt::Key_Left:
      return usage(0x50);
    case Qt::Key_Down:
      return usage(0x51);
    case Qt::Key_Up:
      return usage(0x52);
    case Qt::Key_Control:
      return hid::kControlLeft;
    case Qt::Key_Shift:
      return hid::kShiftLeft;
    case Qt::Key_Alt:
      return hid::kAltLeft;
    case Qt::Key_AltGr:
      return hid::kAltRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return hid::kMetaLeft;
    case Qt::Key_Super_R:
      return hid::kMetaRight;
    default:
      return 0;
  }
}

bool isModifierKey(PhysicalKey key) {
  return key >= hid::kControlLeft && key <= hid::kMetaRight;
}

std::optional<QString> physicalKeyName(PhysicalKey key) {
  if ((key & 0xFFFF0000u) != kKeyboardPage) return std::nullopt;
  const quint32 u = key & 0xFFFF;
  if (u >= 0x04 && u <= 0x1D) return QString(QChar('a' + static_cast<int>(u - 0x04)));
  if (u >= 0x1E && u <= 0x26) return QStringLiteral("digit") + QString::number(u - 0x1E + 1);
  if (u >= 0x3A && u <= 0x45) return QStringLiteral("f") + QString::number(u - 0x3A + 1);
  switch (u) {
    case 0x27:
      return QStringLiteral("digit0");
    case 0x28:
    case 0x58:
      return QStringLiteral("enter");
    case 0x2A:
      return QStringLiteral("backspace");
    case 0x2B:
      return QStringLiteral("tab");
    case 0x2C:
      return QStringLiteral("space");
    case 0x49:
      return QStringLiteral("insert");
    case 0x4A:
      return QStringLiteral("home");
    case 0x4B:
      return QStringLiteral("page_up");
    case 0x4C:
      return QStringLiteral("delete");
    case 0x4D:
      return QStringLiteral("end");
    case 0x4E:
      return QStringLiteral("page_down");
    case 0x4F:
      return QStringLiteral("arrow_right");
    case 0x50:
      return QStringLiteral("arrow_left");
    case 0x51:
      return QStringLiteral("arrow_down");
    case 0x52:
      return QStringLiteral("arrow_up");
    default:
      return std::nullopt;
  }
}

std::optional<QString> shortcutKeyNameForEvent(const QKeyEvent& event) {
  return physicalKeyName(physicalKeyOf(event));
}

QStringList canonicalShortcutModsForSave(const std::set<QString>& mods) {
  QStringList out;
  for (const char* m : kModOrder) {
    if (mods.contains(QString::fromLatin1(m))) out << QString::fromLatin1(m);
  }
  return out;
}

QStringList heldShortcutMods(Qt::KeyboardModifiers modifiers) {
  // Qt names the Command key Control on macOS (and Control Meta); elsewhere
  // the Meta key stands in for Command.
#ifdef Q_OS_MACOS
  const bool command = modifiers.testFlag(Qt::ControlModifier);
  const bool control = modifiers.testFlag(Qt::MetaModifier);
#else
  const bool command = modifiers.testFlag(Qt::MetaModifier);
  const bool control = modifiers.testFlag(Qt::ControlModifier);
#endif
  return shortcutModsHeld(command, control, modifiers.testFlag(Qt::AltModifier),
                          modifiers.testFlag(Qt::ShiftModifier));
}

QStringList shortcutModsHeld(bool primary, bool ctrl, bool alt, bool shift) {
  QStringList mods;
  if (primary) mods << QStringLiteral("primary");
  if (ctrl) mods << QStringLiteral("ctrl");
  if (alt) mods << QStringLiteral("alt");
  if (shift) mods << QStringLiteral("shift");
  return mods;
}

std::vector<nlohmann::ordered_json> shortcutBindingMapsFrom(const nlohmann::ordered_json& value) {
  std::vector<nlohmann::ordered_json> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    auto action = element.find("action");
    auto key = element.find("key");
    auto mods = element.find("mods");
    if (action == element.end() || !action->is_string()) continue;
    if (key == element.end() || !key->is_string()) continue;
    if (mods == element.end() || !mods->is_array()) continue;
    bool modsValid = true;
    for (const auto& m : *mods)
      modsValid = modsValid && m.is_string() && isModName(m.get<std::string>());
    if (!modsValid) continue;
    nlohmann::ordered_json copy = nlohmann::ordered_json::object();
    for (auto it = element.begin(); it != element.end(); ++it) copy[it.key()] = it.value();
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<nlohmann::ordered_json> filterDefaultBindingsForPlatform(
    const nlohmann::ordered_json& list, const ShortcutPlatformCapabilities& capabilities) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& binding : shortcutBindingMapsFrom(list)) {
    const QString action = QString::fromStdString(binding["action"].get<std::string>());
    if (capabilities.excludedActionIds.contains(action)) continue;
    if (action == QLatin1String("send_ctrl_alt_del") || action == QLatin1String("reset_canvas"))
      continue;
    out.push_back(std::move(binding));
  }
  return out;
}

bool shouldSeedDefaultShortcutBindings(const nlohmann::ordered_json& object) {
  return !object.is_object() || !object.contains("bindings");
}

ShortcutConfig ShortcutConfig::parse(const QString& text) {
  ShortcutConfig config;
  if (text.isEmpty()) return config;
  auto decoded = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object()) return config;
  auto flag = [&](const char* name) {
    auto it = decoded.find(name);
    return it != decoded.end() && it->is_boolean() && it->get<bool>();
  };
  config.enabled_ = flag("enabled");
  config.passThrough_ = flag("pass_through");
  if (auto it = decoded.find("bindings"); it != decoded.end())
    config.bindings_ = shortcutBindingMapsFrom(*it);
  return config;
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  std::set<QString> offered;
  for (const auto& entry :
       allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities))) {
    offered.insert(entry.id);
  }
  std::set<QString> withheld;
  for (const auto& entry : allActionEntries(kKeyboardShortcutActionGroups())) {
    if (!offered.contains(entry.id)) withheld.insert(entry.id);
  }
  ShortcutConfig out;
  out.enabled_ = enabled_;
  out.passThrough_ = passThrough_;
  for (const auto& binding : bindings_) {
    auto action = binding.find("action");
    if (action != binding.end() && action->is_string() &&
        withheld.contains(QString::fromStdString(action->get<std::string>()))) {
      continue;
    }
    out.bindings_.push_back(binding);
  }
  return out;
}

std::optional<QString> ShortcutConfig::match(const QString& keyName,
                                             const QStringList& heldMods) const {
  if (!enabled_ || passThrough_) return std::nullopt;
  const std::string key = keyName.toStdString();
  for (const auto& binding : bindings_) {
    auto action = binding.find("action");
    auto bound = binding.find("key");
    auto mods = binding.find("mods");
    if (action == binding.end() || !action->is_string()) continue;
    if (bound == binding.end() || !bound->is_string() || bound->get<std::string>() != key) continue;
    std::set<QString> names;
    if (mods != binding.end() && mods->is_array()) {
      for (const auto& m : *mods) {
        if (m.is_string()) names.insert(QString::fromStdString(m.get<std::string>()));
      }
    }
    const QStringList canonical = canonicalShortcutModsForSave(names);
    if (!canonical.isEmpty() && canonical == heldMods)
      return QString::fromStdString(action->get<std::string>());
  }
  return std::nullopt;
}

std::optional<QString> ShortcutConfig::matchEvent(const QKeyEvent& event) const {
  auto name = shortcutKeyNameForEvent(event);
  if (!name) return std::nullopt;
  return match(*name, heldShortcutMods(event.modifiers()));
}

}  // namespace ui
