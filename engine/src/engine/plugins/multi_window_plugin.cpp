/*
 * Creates further windows, each with its own engine, and routes window operations and method calls
 * to them by window id. The map of engines owns the created windows; the main window is not in it
 * and is matched by its own id. A window enters the map before its entry runs and leaves it when
 * it reports that it closed. Calls between windows go through the target engine's messenger, and
 * an unknown target is answered with an error.
 */
#include "engine/plugins/multi_window_plugin.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "engine/one_shot.h"

namespace engine {

MultiWindowPlugin::MultiWindowPlugin(Engine& main_engine) : main_engine_(main_engine) {}

MultiWindowPlugin::~MultiWindowPlugin() { windows_.clear(); }

qint64 MultiWindowPlugin::create_window(const QString& json) {
  const qint64 id = next_id_++;
  const auto doc = QJsonDocument::fromJson(json.toUtf8());
  const auto type_value = doc.object().value("type");
  // Only a whole JSON number counts: {"type": 2} gives 2, while "2" as a string, 2.5, a missing
  // key or unreadable JSON gives -1.
  const int type = type_value.isDouble() ? type_value.toInt(-1) : -1;

  auto engine = std::make_unique<Engine>(id, type, main_engine_.entry(), main_engine_.window_notifier());
  Engine& ref = *engine;
  // The order matters from here on: the engine is stored and told its creator before the callback
  // and the entry run, so code in either can already find the window through engine_for() and this
  // plug-in through of().
  windows_.emplace(id, std::move(engine));
  ref.local<Creator>().plugin = this;
  connect(ref.window(), &EngineWindow::closed, this, [this, id] { forget(id); });
  if (window_created_) window_created_(ref);
  ref.run({QStringLiteral("multi_window"), QString::number(id), json});
  return id;
}

void MultiWindowPlugin::forget(qint64 window_id) {
  auto it = windows_.find(window_id);
  if (it == windows_.end()) return;
  // Deleted later: this runs inside the window's own close event.
  it->second.release()->deleteLater();
  // The entry goes before the signal, so a listener that calls engine_for() with this id gets
  // null.
  windows_.erase(it);
  emit windowClosed(window_id);
}

MultiWindowPlugin* MultiWindowPlugin::of(Engine& engine) {
  if (auto* own = engine.plugin<MultiWindowPlugin>()) return own;
  // The QPointer turns null when the creating plug-in is destroyed, so a window that outlives it
  // gets null, not a dangling pointer.
  return engine.local<Creator>().plugin.data();
}

Engine* MultiWindowPlugin::engine_for(qint64 window_id) const {
  if (window_id == main_engine_.window_id()) return &main_engine_;
  auto it = windows_.find(window_id);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<qint64> MultiWindowPlugin::sub_window_ids() const {
  std::vector<qint64> ids;
  // The main window is left out; ids come in ascending order, which is the order of creation.
  for (const auto& [id, _] : windows_) ids.push_back(id);
  return ids;
}

namespace {
// Runs `act` on the window's top-level widget; false for an unknown window.
template <class Act>
bool on_window(Engine* e, Act&& act) {
  if (!e) return false;
  act(*e->window());
  return true;
}
}  // namespace

bool MultiWindowPlugin::show(qint64 window_id) {
  return on_window(engine_for(window_id), [](EngineWindow& w) { w.show(); });
}

bool MultiWindowPlugin::hide(qint64 window_id) {
  return on_window(engine_for(window_id), [](EngineWindow& w) { w.hide(); });
}

bool MultiWindowPlugin::close(qint64 window_id) {
  // True means that the window was found, not that it closed: the result of the widget's close()
  // is dropped.
  return on_window(engine_for(window_id), [](EngineWindow& w) { w.close(); });
}

bool MultiWindowPlugin::focus(qint64 window_id) {
  return on_window(engine_for(window_id), [](EngineWindow& w) {
    // A hidden window cannot take the focus, so it is shown before it is raised and activated.
    w.show();
    w.raise();
    w.activateWindow();
  });
}

bool MultiWindowPlugin::set_frame(qint64 window_id, const QRect& frame) {
  return on_window(engine_for(window_id), [&](EngineWindow& w) { w.setGeometry(frame); });
}

std::optional<QRect> MultiWindowPlugin::frame(qint64 window_id) const {
  auto* e = engine_for(window_id);
  if (!e) return std::nullopt;
  return e->window()->geometry();
}

bool MultiWindowPlugin::set_full_screen(qint64 window_id, bool full_screen) {
  return on_window(engine_for(window_id), [&](EngineWindow& w) { w.set_full_screen(full_screen); });
}

std::optional<bool> MultiWindowPlugin::is_full_screen(qint64 window_id) const {
  auto* e = engine_for(window_id);
  if (!e) return std::nullopt;
  return e->window()->isFullScreen();
}

void MultiWindowPlugin::invoke_method(qint64 from, qint64 to, const QString& method, ChannelValue arguments,
                                      ReplyFn reply) {
  auto* target = engine_for(to);
  if (!target) {
    // This answer is given before invoke_method() returns, so callers must be ready for a reply
    // during the call. An empty reply function is allowed.
    if (reply) reply(MethodReply::error("window-not-found", QStringLiteral("no window with id %1").arg(to)));
    return;
  }
  target->messenger().send(ChannelEnd::app, kChannel, MethodCall{method, std::move(arguments), from},
                           std::move(reply));
}

QCoro::Task<MethodReply> MultiWindowPlugin::invoke(qint64 from, qint64 to, const QString& method,
                                                   ChannelValue arguments) {
  OneShot<MethodReply> answer;
  // The lambda's copy of the one-shot shares its slot with the one awaited below. If the reply
  // comes during this call, as for an unknown window, the value is already there and the co_await
  // does not suspend.
  invoke_method(from, to, method, std::move(arguments), [answer](MethodReply r) { answer.set(std::move(r)); });
  co_return co_await answer;
}

}  // namespace engine
