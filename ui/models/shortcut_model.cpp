/*
 * Turns key events into shortcut actions and runs what the session registered for them. Matching
 * goes through the window's ShortcutConfigCache, which reads the core's option again only after it
 * was marked stale. A triggered action passes the session and toolbar checks in onTriggered; run
 * then awaits the action's refresher, if there is one, before it looks up the handler, so a
 * handler the refresher has just registered is found. The static setters load the option as a JSON
 * object, change it and store it through writeOption, which also makes the cache stale.
 */
#include "models/shortcut_model.h"

#include <QGuiApplication>
#include <QWindow>

#include <exception>
#include <utility>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"

namespace ui {

namespace {

QString optionText(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) return QString();
  return (*b)
      ->mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption))
      .value_or(QString());
}

// The option as an object to change: anything but an object starts empty.
nlohmann::ordered_json optionObject(WindowContext& ctx) {
  const QString text = optionText(ctx);
  if (text.isEmpty()) return nlohmann::ordered_json::object();
  auto decoded = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object()) return nlohmann::ordered_json::object();
  return decoded;
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

// ---- The cache -------------------------------------------------------------------------------

ShortcutConfigCache::ShortcutConfigCache(WindowContext& ctx) : ctx_(ctx) {
  // Without a GUI application there is no focus signal to follow, and the cache goes stale only
  // through explicit markStale calls.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    focusWatch_ =
        QObject::connect(app, &QGuiApplication::focusWindowChanged, [this] { markStale(); });
  }
}

ShortcutConfigCache::~ShortcutConfigCache() {
  // The lambda was connected without a receiver object, so Qt would not drop the connection by
  // itself and a later focus change would call into a destroyed cache.
  QObject::disconnect(focusWatch_);
}

const ShortcutConfig& ShortcutConfigCache::config(bool active) {
  if (stale_) {
    // A failed read is retried at the next key rather than kept as "off".
    auto b = bind(ctx_);
    if (b) {
      stale_ = false;
      const QString text = (*b)->mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption))
                               .value_or(QString());
      // Parsing is skipped while the text is unchanged. `parsed_` covers the first read, where an
      // unset option gives the same empty text that `text_` starts with.
      if (!parsed_ || text != text_) {
        raw_ = ShortcutConfig::parse(text);
        active_ = raw_.forPlatform(ShortcutModel::currentPlatformCapabilities());
        text_ = text;
        parsed_ = true;
      }
    }
  }
  return active ? active_ : raw_;
}

void reloadKeyboardShortcuts(WindowContext& ctx) {
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto done = (*b)->mainReloadKeyboardShortcuts();
  }
  ctx.state<ShortcutConfigCache>().markStale();
}

std::optional<QString> _toolbarOptionForShortcut(const QString& actionId) {
  // Derived from the constant table, so a constant itself.
  static const std::map<QString, QString> options = [] {
    std::map<QString, QString> map;
    for (const auto& id : _actionsInGroup(QStringLiteral("Display"))) {
      // emplace keeps the first entry, so an action listed in both groups would stay under the
      // display option.
      map.emplace(id, QStringLiteral("hide-toolbar-display-settings"));
    }
    for (const auto& id : _actionsInGroup(QStringLiteral("Keyboard"))) {
      map.emplace(id, QStringLiteral("hide-toolbar-keyboard-settings"));
    }
    return map;
  }();
  auto it = options.find(actionId);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

// ---- The model -------------------------------------------------------------------------------

ShortcutModel::ShortcutModel(WindowContext& ctx, const SessionFacts& session) : session_(session), ctx_(ctx) {}

bool ShortcutModel::sessionOpen() const { return !session_.closed(); }

void ShortcutModel::register_(const QString& actionId, Handler callback) {
  if (!sessionOpen()) return;
  handlers_.insert_or_assign(actionId, std::move(callback));
}

void ShortcutModel::registerRefresher(const std::vector<QString>& actionIds, Handler callback) {
  if (!sessionOpen()) return;
  // One handler is shared by all the ids; its pointer also serves as the identity by which run
  // notices a replaced registration.
  auto shared = std::make_shared<Handler>(std::move(callback));
  for (const auto& id : actionIds) refreshers_.insert_or_assign(id, shared);
}

void ShortcutModel::clear() {
  handlers_.clear();
  refreshers_.clear();
}

void ShortcutModel::onTriggered(const QString& actionId) {
  if (!sessionOpen()) return;
  if (auto option = _toolbarOptionForShortcut(actionId)) {
    auto b = bind(ctx_);
    if (b && (*b)->mainGetBuildinOption(*option).value_or(QString()) == QLatin1String("Y")) return;
  }
  // The task is not awaited: a QCoro task starts at once and runs on after this handle is gone,
  // and run catches what its handlers throw.
  [[maybe_unused]] auto task = run(actionId);
}

QCoro::Task<void> ShortcutModel::run(QString actionId) {
  // The model can be destroyed while the refresher is awaited; this pointer then reads null and no
  // member is touched.
  QPointer<ShortcutModel> self(this);
  std::exception_ptr failure;
  try {
    if (auto it = refreshers_.find(actionId); it != refreshers_.end()) {
      SharedHandler refresher = it->second;
      co_await (*refresher)();
      if (!self) co_return;
      auto now = refreshers_.find(actionId);
      // A clear or a new registration during the wait makes this refresh outdated, so the action
      // is dropped.
      if (now == refreshers_.end() || now->second != refresher) co_return;
    }
    // Checked again because the session may have closed during the refresh.
    if (!sessionOpen()) co_return;
    auto handler = handlers_.find(actionId);
    if (handler == handlers_.end()) {
      debug_print(QStringLiteral("shortcut_triggered: no handler for ") + actionId);
      co_return;
    }
    // A copy: the handler may replace its own registration while it runs.
    Handler callback = handler->second;
    co_await callback();
  } catch (...) {
    // Only kept here, and logged after the block. From the handler call on, only the coroutine's
    // own locals are used, so a handler may outlive the model.
    failure = std::current_exception();
  }
  if (failure) {
    debug_print(QStringLiteral("shortcut_triggered: handler failed for ") + actionId +
                QStringLiteral(": ") + errorText(failure) + QStringLiteral("\n"));
  }
}

const ShortcutConfig& ShortcutModel::config(bool active) const {
  return ctx_.state<ShortcutConfigCache>().config(active);
}

std::optional<QString> ShortcutModel::matchKeyEvent(const QKeyEvent& event) const {
  // Camera sessions match no shortcut, whatever the option holds.
  if (session_.connType() == ConnType::viewCamera) return std::nullopt;
  return config(true).matchEvent(event);
}

bool ShortcutModel::isEnabled(WindowContext& ctx) {
  auto& cache = ctx.state<ShortcutConfigCache>();
  // Forces a fresh read of the option, so the answer does not depend on an earlier focus change or
  // write.
  cache.markStale();
  return cache.config(false).enabled();
}

bool ShortcutModel::isPassThrough(WindowContext& ctx) {
  auto& cache = ctx.state<ShortcutConfigCache>();
  cache.markStale();
  return cache.config(false).passThrough();
}

QCoro::Task<bool> ShortcutModel::writeOption(WindowContext& ctx, nlohmann::ordered_json object) {
  auto b = bind(ctx);
  if (!b) co_return false;
  auto written = co_await (*b)->mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption),
                                                   QString::fromStdString(object.dump()));
  // The window's cache follows the core's store, whatever the outcome.
  ctx.state<ShortcutConfigCache>().markStale();
  if (!written) co_return false;
  reloadKeyboardShortcuts(ctx);
  co_return true;
}

QCoro::Task<bool> ShortcutModel::setEnabled(WindowContext& ctx, bool on) {
  nlohmann::ordered_json object = optionObject(ctx);
  object["enabled"] = on;
  // Defaults are filled in only when turning shortcuts on; otherwise bindings already present are
  // just normalised, and absent ones stay absent.
  if (on && shouldSeedDefaultShortcutBindings(object)) {
    auto b = bind(ctx);
    if (!b) co_return false;
    const QString defaults = (*b)->mainGetDefaultKeyboardShortcuts().value_or(QString());
    auto list = nlohmann::ordered_json::parse(defaults.toStdString(), nullptr, false);
    // Returning before the write leaves the stored option as it was, still without the new enabled
    // value.
    if (list.is_discarded() || !list.is_array()) {
      debug_print(QStringLiteral(
          "keyboard shortcuts: the default bindings are not a list; nothing written"));
      co_return false;
    }
    object["bindings"] = filterDefaultBindingsForPlatform(list, currentPlatformCapabilities());
  } else if (object.contains("bindings")) {
    object["bindings"] = shortcutBindingMapsFrom(object["bindings"]);
  }
  co_return co_await writeOption(ctx, std::move(object));
}

QCoro::Task<bool> ShortcutModel::setPassThrough(WindowContext& ctx, bool on) {
  // Starting from the stored object carries its other keys, such as the bindings, over into the
  // write.
  nlohmann::ordered_json object = optionObject(ctx);
  object["pass_through"] = on;
  co_return co_await writeOption(ctx, std::move(object));
}

}  // namespace ui
