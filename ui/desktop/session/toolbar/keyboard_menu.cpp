/*
 * Builds the toolbar's keyboard and mouse settings menu for one remote session. buildKeyboardMenu
 * returns a holder with one submenu button, whose rows are created when the menu asks for its
 * children, from the peer's version, platform, permissions and view-only state at that moment. The
 * keyboard mode rows wait for a stored value and so arrive through an asynchronous section; the
 * input source rows are computed on the spot. Choosing a mode, an input source, view mode or the
 * cursor option starts a coroutine that stores the setting first and then brings the models in
 * line with it. These coroutines hold the session by QPointer and test it after waiting, as it can
 * go away meanwhile.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/common.h"
#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "ground/debug_print.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "widgets/dialog/session_setting_dialogs.h"

namespace ui {

// Filters the modes while keeping the order legacy, map, translate. A Wayland peer that supports
// all three gets only map. With inputSourceUi set, one mode is left: map if supported, else
// legacy. The filters add up, so a Wayland peer that supports legacy but not map ends with an
// empty list.
std::vector<QString> offeredKeyboardModes(FFI& ffi, bool inputSourceUi) {
  auto supported = [&](const char* mode) { return ffi.ffiModel().isKeyboardModeSupported(QString::fromLatin1(mode)); };
  // Stays empty when inputSourceUi is set but neither map nor legacy is supported; the loop below
  // then applies no single-mode limit and translate can still be offered.
  std::optional<QString> single;
  if (inputSourceUi) {
    if (supported("map")) {
      single = QStringLiteral("map");
    } else if (supported("legacy")) {
      single = QStringLiteral("legacy");
    }
  }
  const bool wayland = ffi.ffiModel().peerInfo().isWayland();
  std::vector<QString> out;
  for (const char* mode : {"legacy", "map", "translate"}) {
    const QString key = QString::fromLatin1(mode);
    if (single && *single != key) continue;
    if (!supported(mode)) continue;
    if (wayland && key != QLatin1String("map")) continue;
    out.push_back(key);
  }
  return out;
}

namespace {

// Ties a mode's key, which is stored and compared, to the text handed to translate for display.
struct ModeLabel {
  const char* key;
  const char* label;
};
// The rows appear in this order. An entry is shown only if offeredKeyboardModes returns its key
// too, so a new mode has to be added in both lists.
constexpr ModeLabel kModes[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

// Returns the section entry at once; its rows come from the task, which first has to wait for the
// stored mode.
PopupMenuEntry* keyboardModeSection(FFI& ffi) {
  QPointer<FFI> f(&ffi);
  // Captures nothing and takes the session as a parameter on purpose: parameters are copied into
  // the coroutine frame, while captures would live in the closure, which is gone once this
  // function returns and the task is still waiting.
  auto rows = [](QPointer<FFI> f) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    auto reading = readText(f, &CorvalisImpl::sessionGetKeyboardMode);
    QString mode = co_await std::move(reading);
    if (!f) co_return out;
    // With no stored mode the legacy row is the one marked as chosen.
    if (mode.isEmpty()) mode = QStringLiteral("legacy");
    WindowContext& ctx = f->context();
    const bool viewOnly = f->ffiModel().viewOnly;
    const auto offered = offeredKeyboardModes(*f, isInputSourceUi(ctx));
    std::vector<RadioChoiceRow> choices;
    for (const auto& m : kModes) {
      const QString key = QString::fromLatin1(m.key);
      if (std::find(offered.begin(), offered.end(), key) == offered.end()) continue;
      QString text = translate(ctx, QString::fromLatin1(m.label));
      if (key == QLatin1String("translate")) text += QStringLiteral(" beta");
      // In view-only sessions this stays empty, so the rows still show the current mode but carry
      // no action.
      std::function<void(QString)> choose;
      if (!viewOnly) {
        choose = [f](QString value) {
          [[maybe_unused]] auto task = [](QPointer<FFI> f, QString value) -> QCoro::Task<void> {
            if (!f) co_return;
            CorvalisImpl* c = bind(f->context()).value_or(nullptr);
            if (!c) co_return;
            // Copied before the wait, so the call does not depend on the session object staying
            // alive.
            const QUuid sid = f->sessionId();
            {
              auto setting = c->sessionSetKeyboardMode(sid, value);
              co_await std::move(setting);
            }
            if (!f) co_return;
            // Has to follow the stored setting: the input model is refreshed only once the new
            // mode has been written.
            auto updating = f->inputModel().updateKeyboardMode();
            co_await std::move(updating);
          }(f, value);
        };
      }
      choices.push_back({key, rowLabel(text), choose});
    }
    addRadioMenuRows(out, *f, QStringLiteral("keyboardMode"), mode, std::move(choices));
    co_return out;
  };
  return asyncSection(QStringLiteral("keyboardModeSection"), rows(f));
}

// Builds the input source choices from a JSON list of [value, label] pairs. The result is empty,
// without even a divider, if there is no bridge, the text is empty or malformed, or fewer than two
// sources are listed, since one source leaves nothing to choose.
std::vector<PopupMenuEntry*> inputSourceRows(FFI& ffi) {
  std::vector<PopupMenuEntry*> out;
  WindowContext& ctx = ffi.context();
  CorvalisImpl* c = bind(ctx).value_or(nullptr);
  if (!c) return out;
  const QString text = c->mainSupportedInputSource().value_or(QString());
  if (text.isEmpty()) return out;
  std::vector<std::pair<QString, QString>> sources;
  try {
    const auto j = nlohmann::json::parse(text.toStdString());
    // Thrown and caught within this function, so a wrong shape takes the same path as the parser's
    // own exceptions: log the text and offer no rows.
    if (!j.is_array()) throw std::runtime_error("not a list");
    for (const auto& e : j) {
      // One bad entry discards the whole list, including the pairs already read, so a half-decoded
      // choice is never shown.
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) {
        throw std::runtime_error("an entry is not a pair of texts");
      }
      sources.emplace_back(QString::fromStdString(e[0].get<std::string>()),
                           QString::fromStdString(e[1].get<std::string>()));
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + QString::fromUtf8(e.what()));
    return out;
  }
  if (sources.size() <= 1) return out;
  // Added only now that rows are certain to follow, so the early returns leave no stray divider.
  out.push_back(divider());
  const QString current = stateGlobal(ctx).getInputSource();
  const bool viewOnly = ffi.ffiModel().viewOnly;
  QPointer<FFI> f(&ffi);
  std::vector<RadioChoiceRow> choices;
  for (const auto& [value, label] : sources) {
    std::function<void(QString)> choose;
    if (!viewOnly) {
      choose = [f](QString v) {
        [[maybe_unused]] auto task = [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
          if (!f) co_return;
          const QUuid sid = f->sessionId();
          {
            // The source is stored before the mode is checked and updated below, because the set
            // of usable keyboard modes can depend on the input source, as offeredKeyboardModes
            // shows.
            auto setting = stateGlobal(f->context()).setInputSource(sid, v);
            co_await std::move(setting);
          }
          if (!f) co_return;
          f->inputModel().enterOrLeave(false);
          {
            auto checking = f->ffiModel().checkDesktopKeyboardMode();
            co_await std::move(checking);
          }
          if (!f) co_return;
          auto updating = f->inputModel().updateKeyboardMode();
          co_await std::move(updating);
        }(f, v);
      };
    }
    choices.push_back({value, rowLabel(translate(ctx, label)), choose});
  }
  addRadioMenuRows(out, ffi, QStringLiteral("inputSource"), current, std::move(choices));
  return out;
}

// Hands the models the value read back after the toggle, not the requested one, so the menu
// reflects what was really stored. The cursor option is then read again as well, so that both
// flags match the session's options.
QCoro::Task<void> applyViewOnly(QPointer<FFI> f, bool chosen) {
  auto toggling = toggleAndRead(f, QStringLiteral("view-only"), chosen);
  const bool viewOnly = co_await std::move(toggling);
  if (!f) co_return;
  f->ffiModel().setViewOnly(f->id(), viewOnly);
  // Taken before the wait and used if the option cannot be read, which leaves the cursor flag as
  // it was.
  const bool fallback = f->ffiModel().showMyCursor;
  auto reading = f->ffiModel().readToggleOption(QStringLiteral("show-my-cursor"));
  const bool showMyCursor = (co_await std::move(reading)).value_or(fallback);
  if (!f) co_return;
  f->ffiModel().setShowMyCursor(showMyCursor);
}

// Turning the cursor on may turn view-only on too; turning it off leaves view-only unchanged.
QCoro::Task<void> applyShowMyCursor(QPointer<FFI> f, bool chosen) {
  auto toggling = toggleAndRead(f, QStringLiteral("show-my-cursor"), chosen);
  const bool on = co_await std::move(toggling);
  if (!f) co_return;
  f->ffiModel().setShowMyCursor(on);
  // The local cursor over the peer's screen makes sense only without control.
  if (on && !f->ffiModel().viewOnly) {
    auto second = toggleAndRead(f, QStringLiteral("view-only"), true);
    const bool viewOnly = co_await std::move(second);
    if (!f) co_return;
    f->ffiModel().setViewOnly(f->id(), viewOnly);
  }
}

}  // namespace

QWidget* buildKeyboardMenu(WindowContext& ctx, const QString& id, FFI& ffi) {
  QPointer<FFI> f(&ffi);
  IconSubmenuButton::Params params;
  params.tooltip = QStringLiteral("Keyboard Settings");
  params.svg = QStringLiteral("assets/keyboard_mouse.svg");
  params.icon = glyph(ToolbarGlyphKind::keyboardMouse);
  // Runs when the menu needs its rows, so values are read fresh here. The session pointer is
  // tested first because the button can outlive the session.
  params.menuChildrenGetter = [f, id](IconSubmenuButton&) {
    std::vector<PopupMenuEntry*> out;
    if (!f) return out;
    FFI& ffi = *f;
    WindowContext& ctx = ffi.context();
    const PeerInfo& pi = ffi.ffiModel().peerInfo();
    const bool viewOnly = ffi.ffiModel().viewOnly;
    // 1 to 3. Keyboard mode, local keyboard type (never offered here), input source.
    out.push_back(keyboardModeSection(ffi));
    out.push_back(syncSection(QStringLiteral("inputSourceSection"), inputSourceRows(ffi)));
    out.push_back(divider());
    // 5. View mode.
    {
      // A peer older than 1.2.0, or one without the keyboard permission, still gets the row,
      // showing the current state but with an empty handler.
      const bool enabled = versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0 && permissionGranted(ffi, "keyboard");
      std::function<void(bool)> changed;
      if (enabled) changed = [f](bool v) { [[maybe_unused]] auto task = applyViewOnly(f, v); };
      auto* row = new CkbMenuButton(ffi, viewOnly, changed, rowLabel(translate(ctx, QStringLiteral("View Mode"))));
      row->setObjectName(QStringLiteral("viewMode"));
      out.push_back(row);
    }
    // 6. Show my cursor.
    if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
        pi.platform == QLatin1String("Linux")) {
      auto* label = rowLabel(translate(ctx, QStringLiteral("Show my cursor")));
      label->setContentsMargins(26, 0, 0, 0);
      auto* row = new CkbMenuButton(
          ffi, ffi.ffiModel().showMyCursor, [f](bool v) { [[maybe_unused]] auto task = applyShowMyCursor(f, v); },
          label);
      row->setObjectName(QStringLiteral("showMyCursor"));
      out.push_back(row);
    }
    out.push_back(divider());
    // 8. The keyboard toggles.
    const auto toggles = toolbarKeyboardToggles(ffi);
    for (const auto& item : toggles) out.push_back(toggleRow(ffi, item));
    // Skipped when there are no toggles, as the divider pushed above them would otherwise be
    // followed directly by a second one.
    if (!toggles.empty()) out.push_back(divider());
    // 9. Trackpad speed.
    if (permissionGranted(ffi, "keyboard")) {
      auto* label = rowLabel(translate(ctx, QStringLiteral("Trackpad speed")));
      label->setContentsMargins(26, 0, 0, 0);
      std::function<void()> pressed;
      if (!viewOnly) {
        pressed = [f] {
          if (f) trackpadSpeedDialog(f->sessionId(), *f);
        };
      }
      auto* row = new remote_toolbar::MenuButton(ffi, pressed, label);
      row->setObjectName(QStringLiteral("trackpadSpeed"));
      out.push_back(row);
    }
    // 10. The phone's buttons.
    if (pi.platform == QLatin1String("Android") && versionCmp(ctx, pi.version, QStringLiteral("1.2.7")) >= 0) {
      out.push_back(divider());
      using Call = QCoro::Task<void> (InputModel::*)();
      // Pointers to member functions let one loop build all six rows; each handler copies its
      // pointer, so this local array may go out of scope.
      const std::pair<const char*, Call> buttons[] = {
          {"Back", &InputModel::onMobileBack},         {"Home", &InputModel::onMobileHome},
          {"Apps", &InputModel::onMobileApps},         {"Volume up", &InputModel::onMobileVolumeUp},
          {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
      for (const auto& [label, call] : buttons) {
        auto* row = new remote_toolbar::MenuButton(
            ffi,
            [f, call] {
              if (f) [[maybe_unused]] auto task = (f->inputModel().*call)();
            },
            rowLabel(translate(ctx, QString::fromLatin1(label))));
        // Made from the untranslated label so the name is the same in every language: "Volume up"
        // becomes "mobile_Volume_up".
        row->setObjectName(QStringLiteral("mobile_") + QString::fromLatin1(label).replace(QLatin1Char(' '), QLatin1Char('_')));
        out.push_back(row);
      }
    }
    return out;
  };
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("KeyboardMenu"));
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new IconSubmenuButton(ctx, ffi, std::move(params));
  button->setObjectName(QStringLiteral("keyboardSubmenuButton"));
  layout->addWidget(button);
  // The permission and the kind of session may come after the toolbar was built.
  auto follow = [holder, f] {
    // Evaluated again on each model change, so a permission granted or withdrawn during the
    // session shows or hides the whole button.
    const bool shown = f && f->connType() == ConnType::defaultConn && permissionGranted(*f, "keyboard");
    if (!shown) {
      holder->hide();
    } else if (holder->parentWidget() && holder->isHidden()) {
      // Reached only with a parent, since showing a parentless widget would open it as a separate
      // window.
      holder->show();
    }
  };
  // With holder as the context object Qt drops the connection when holder is destroyed, so follow
  // never runs on a dead widget.
  QObject::connect(&ffi.ffiModel(), &FfiModel::changed, holder, follow);
  // Sets the first state. The holder has no parent yet, so this call can hide it but not show it.
  follow();
  return holder;
}

}  // namespace ui
