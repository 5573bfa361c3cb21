/*
 * Binds keyboard shortcuts to the same items the session's toolbar menus show, and holds small
 * helpers for building those items. A list of items goes through one of the register functions,
 * which clears its group's old shortcuts, binds the items present and hands the list back. The id
 * lists name the groups. registerToolbarShortcuts() ties each group to a refresher that runs its
 * builder again, and starts most of the builders once itself. Handlers hold guarded pointers to
 * the session, and a vanished page or closed session leads to its shortcuts being cleared.
 */
#include "desktop/session/toolbar/session_menu_builders.h"

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/session_menu_builders_internal.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

const QString kWaylandKeyboardOption = QStringLiteral("allow-wayland-keyboard");

// Just the exact text "Y" hides an item; a missing core or an unanswered option leaves it visible.
bool hiddenByBuild(CorvalisImpl* c, const char* option) {
  return c && c->mainGetBuildinOption(QString::fromLatin1(option)).value_or(QString()) == QLatin1String("Y");
}

bool toggleSync(const FFI& ffi, const char* option) {
  return ffi.ffiModel().toggleOption(QString::fromLatin1(option));
}

bool atLeast(WindowContext& ctx, const QString& version, const char* min) {
  return versionCmp(ctx, version, QString::fromLatin1(min)) >= 0;
}

// Pointer and name are taken by value because the coroutine may still run after the caller's own
// copies are gone.
QCoro::Task<void> toggleOption(QPointer<FFI> ffi, QString option) {
  if (!ffi) co_return;
  co_await ffi->ffiModel().flipToggleOption(std::move(option));
}

// The value merely says that there is something to do: true and false both flip the option, and an
// empty one does nothing. The direction comes from the option's own state.
std::function<void(std::optional<bool>)> toggler(QPointer<FFI> ffi, const char* option) {
  const QString name = QString::fromLatin1(option);
  return [ffi, name](std::optional<bool> value) {
    if (!value) return;
    [[maybe_unused]] auto task = toggleOption(ffi, name);
  };
}

namespace {

// Flips the toggle, then runs `then` on the session while it lasts. `then` is held here until
// it is done.
QCoro::Task<void> toggleThenRun(QPointer<FFI> ffi, QString option, std::function<QCoro::Task<void>(FFI&)> then) {
  {
    // Awaited to its end, so that `then` starts after the flip is done.
    auto step = toggleOption(ffi, option);
    co_await step;
  }
  // The session may have gone during the flip; `then` takes a plain reference and must not be
  // called without one.
  if (!ffi) co_return;
  auto next = then(*ffi);
  co_await next;
}

}  // namespace

// `then` gets a reference that is checked just before the call. If it suspends, it has to guard
// the session itself before using it again.
std::function<void(std::optional<bool>)> togglerThen(QPointer<FFI> ffi, const char* option,
                                                     std::function<QCoro::Task<void>(FFI&)> then) {
  const QString name = QString::fromLatin1(option);
  return [ffi, name, then](std::optional<bool> value) {
    if (!value) return;
    [[maybe_unused]] auto task = toggleThenRun(ffi, name, then);
  };
}

namespace {

// Shortcut handlers return a task; this wraps a plain function as one.
QCoro::Task<void> runVoid(std::function<void()> f) {
  f();
  co_return;
}

}  // namespace

void dropOwned(FFI& ffi, const std::vector<QString>& owned) {
  for (const auto& id : owned) ffi.shortcutModel().remove(id);
}

namespace {

// Drops the shortcuts of `owned`, then binds each item's action to what `actionOf` makes of the
// item; an item that does nothing (an empty action) loses its shortcut.
template <class Item, class ActionOf>
std::vector<Item> registerItemShortcuts(FFI& ffi, std::vector<Item> items, const std::vector<QString>& owned,
                                        ActionOf actionOf) {
  // Dropping the whole group first takes care of items this build left out. If the codec group is
  // rebuilt with just codec_auto and codec_vp9, the other four ids lose their old handlers instead
  // of acting on a choice no longer offered.
  dropOwned(ffi, owned);
  for (const auto& item : items) {
    // An item without an id lives in the menu alone and has no shortcut to bind.
    if (!item.actionId) continue;
    std::function<void()> action = actionOf(item);
    if (!action) {
      // The group was cleared above, so this matters for an id that `owned` does not name.
      ffi.shortcutModel().remove(*item.actionId);
      continue;
    }
    // The handler keeps its own copy of the action and so does not depend on the returned items
    // staying alive.
    ffi.shortcutModel().register_(*item.actionId, [action]() { return runVoid(action); });
  }
  return items;
}

}  // namespace

// A text item's press handler is bound as it is; an empty one leaves its id unbound.
std::vector<TTextMenu> registerTextMenuShortcuts(FFI& ffi, std::vector<TTextMenu> items,
                                                 const std::vector<QString>& owned) {
  return registerItemShortcuts(ffi, std::move(items), owned, [](const TTextMenu& item) { return item.onPressed; });
}

QLabel* itemLabel(const QString& text) {
  auto* label = plainLabel(text);
  label->setObjectName(QStringLiteral("menuItemText"));
  return label;
}

// A permission the peer has not mentioned counts as granted; just an entry set to false denies it.
bool permissionGranted(const FFI& ffi, const char* name) {
  const auto& permissions = ffi.ffiModel().permissions();
  auto it = permissions.find(QString::fromLatin1(name));
  return it == permissions.end() || it->second;
}

// ---- Window state ---------------------------------------------------------------------------------

SessionMenuState& sessionMenuState(WindowContext& ctx) { return ctx.state<SessionMenuState>(); }

// This and the lists below are built at the first call and live until the program ends, so the
// references stay valid. An item that gains a shortcut needs its id in its group's list, since the
// list is what the group's refresher is registered under.
const std::vector<QString>& controlsActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("send_ctrl_alt_del"), QStringLiteral("restart_remote"), QStringLiteral("insert_lock"),
      QStringLiteral("toggle_block_input"), QStringLiteral("switch_sides"), QStringLiteral("refresh"),
      QStringLiteral("screenshot"), QStringLiteral("reset_canvas"), QStringLiteral("send_clipboard_keystrokes")};
  return ids;
}
const std::vector<QString>& keyboardTogglesActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("toggle_swap_ctrl_cmd"),
                                           QStringLiteral("toggle_swap_left_right_mouse")};
  return ids;
}
const std::vector<QString>& cursorActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("toggle_show_remote_cursor"), QStringLiteral("toggle_follow_remote_cursor"),
      QStringLiteral("toggle_follow_remote_window"), QStringLiteral("toggle_zoom_cursor")};
  return ids;
}
const std::vector<QString>& displayToggleActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("toggle_quality_monitor"),        QStringLiteral("toggle_mute"),
      QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("toggle_disable_clipboard"),
      QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("toggle_true_color")};
  return ids;
}
const std::vector<QString>& viewStyleActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("view_mode_original"), QStringLiteral("view_mode_adaptive"),
                                           QStringLiteral("view_mode_custom")};
  return ids;
}
const std::vector<QString>& imageQualityActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("image_quality_best"),
                                           QStringLiteral("image_quality_balanced"),
                                           QStringLiteral("image_quality_low")};
  return ids;
}
const std::vector<QString>& codecActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("codec_auto"), QStringLiteral("codec_vp8"),
                                           QStringLiteral("codec_vp9"),  QStringLiteral("codec_av1"),
                                           QStringLiteral("codec_h264"), QStringLiteral("codec_h265")};
  return ids;
}

// ---- Binding -------------------------------------------------------------------------------------

std::vector<TToggleMenu> _registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> items,
                                                      const std::vector<QString>& owned) {
  return registerItemShortcuts(ffi, std::move(items), owned, [](const TToggleMenu& item) -> std::function<void()> {
    // An empty action tells registerItemShortcuts() to remove the id, so a disabled toggle does
    // not react to its shortcut.
    if (!item.onChanged) return {};
    // The state the item showed when the list was built decides the direction.
    auto changed = item.onChanged;
    // An item shown as on binds false. The value is fixed in the handler, so the list has to be
    // built again after a change for the next press to send the opposite.
    const bool next = !item.value;
    return [changed, next] { changed(next); };
  });
}

std::vector<TRadioMenu<QString>> _registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> items,
                                                             const std::vector<QString>& owned) {
  // Unlike a toggle, the handler sends the item's own value whatever is selected now, so pressing
  // it twice asks for the same choice twice.
  return registerItemShortcuts(ffi, std::move(items), owned,
                               [](const TRadioMenu<QString>& item) -> std::function<void()> {
                                 if (!item.onChanged) return {};
                                 auto changed = item.onChanged;
                                 const QString value = item.value;
                                 return [changed, value] { changed(value); };
                               });
}

// ---- Shortcut refreshers -------------------------------------------------------------------------

namespace {

// A builder binds its handlers once its answers came: a page that went (or a
// session that closed) meanwhile must not be left with them bound.
template <typename Items>
QCoro::Task<void> dropIfPageWent(QCoro::Task<Items> built, QPointer<QWidget> page, QPointer<FFI> f) {
  co_await built;
  // Clears the shortcuts of the whole session and not just of the group built, since none of them
  // has a page to act on any more.
  if (f && (!page || f->closed())) f->shortcutModel().clear();
}

}  // namespace

// The page and session are held by guarded pointers because the refreshers outlive this call. `id`
// is captured by value for the same reason.
void registerToolbarShortcuts(QWidget* context, const QString& id, FFI& ffi) {
  QPointer<QWidget> page(context);
  QPointer<FFI> f(&ffi);
  ShortcutModel& model = ffi.shortcutModel();
  // Runs the builder while the page lives and the session is open; else
  // drops every registration of the session.
  auto refresher = [page, f](std::function<QCoro::Task<void>(FFI&)> build) -> ShortcutModel::Handler {
    return [page, f, build]() -> QCoro::Task<void> {
      if (!f) co_return;
      if (!page || f->closed()) {
        f->shortcutModel().clear();
        co_return;
      }
      // The captures are read before the wait starts; dropIfPageWent() has its own copies of both
      // pointers for the check that follows.
      auto built = dropIfPageWent(build(*f), page, f);
      co_await built;
    };
  };
  // This builder and the keyboard toggles' one return without waiting, so they are wrapped in a
  // coroutine to fit the refresher. Their items are dropped, as with the awaited ones.
  model.registerRefresher(controlsActionIds(), refresher([page, id](FFI& ffi) -> QCoro::Task<void> {
                            toolbarControls(page, id, ffi);
                            co_return;
                          }));
  model.registerRefresher(keyboardTogglesActionIds(), refresher([](FFI& ffi) -> QCoro::Task<void> {
                            toolbarKeyboardToggles(ffi);
                            co_return;
                          }));
  // A builder whose items are awaited and then dropped: the registrations are what counts.
  auto awaited = [refresher](auto build) {
    // The builder's task is kept in a local so that it lasts until its answers have come.
    return refresher([build](FFI& ffi) -> QCoro::Task<void> {
      auto built = build(ffi);
      co_await built;
    });
  };
  model.registerRefresher(cursorActionIds(), awaited([id](FFI& ffi) { return toolbarCursor(id, ffi); }));
  model.registerRefresher(displayToggleActionIds(), awaited([id](FFI& ffi) { return toolbarDisplayToggle(id, ffi); }));
  model.registerRefresher(viewStyleActionIds(), awaited([](FFI& ffi) { return toolbarViewStyle(ffi); }));
  model.registerRefresher(imageQualityActionIds(), awaited([id](FFI& ffi) { return toolbarImageQuality(id, ffi); }));
  model.registerRefresher(codecActionIds(), awaited([](FFI& ffi) { return toolbarCodec(ffi); }));
  // First bindings, made without waiting for a refresh. The controls group is not built here and
  // relies on its refresher.
  toolbarKeyboardToggles(ffi);
  // These builders wait for answers and go on after this function returns; a QCoro task keeps
  // running when its task object is destroyed. That is why each is wrapped in the check for a page
  // that went.
  [[maybe_unused]] auto cursor = dropIfPageWent(toolbarCursor(id, ffi), page, f);
  [[maybe_unused]] auto display = dropIfPageWent(toolbarDisplayToggle(id, ffi), page, f);
  [[maybe_unused]] auto viewStyle = dropIfPageWent(toolbarViewStyle(ffi), page, f);
  [[maybe_unused]] auto quality = dropIfPageWent(toolbarImageQuality(id, ffi), page, f);
  [[maybe_unused]] auto codec = dropIfPageWent(toolbarCodec(ffi), page, f);
}

}  // namespace ui
