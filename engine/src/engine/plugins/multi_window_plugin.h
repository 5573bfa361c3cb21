#pragma once
// Creates and drives the further windows of the process. Every window is an
// engine of its own, sharing the main engine's window notifier, that runs
// App's entry with "multi_window <id> <json>".
// Only the main window's engine has this plug-in.

#include <QObject>
#include <QPointer>
#include <QRect>

#include <map>
#include <memory>
#include <optional>

#include "engine/engine.h"

namespace engine {

class MultiWindowPlugin : public QObject, public Plugin {
  Q_OBJECT
 public:
  // Inter-window calls arrive on this channel at the App end of the target
  // engine, with MethodCall::sender_window_id set.
  static constexpr const char* kChannel = "org.corvalis.corvalis/multi_window";
  using WindowCreated = std::function<void(Engine&)>;

  explicit MultiWindowPlugin(Engine& main_engine);
  ~MultiWindowPlugin() override;

  // The plug-in that serves `engine`'s window: its own, or for a window it
  // created, its creator's. Null when there is none (or it is gone).
  static MultiWindowPlugin* of(Engine& engine);

  // Runs for every window before App's entry runs in it.
  void set_window_created_callback(WindowCreated callback) { window_created_ = std::move(callback); }

  // Creates a hidden window; its type is the JSON's "type" (-1 when absent).
  qint64 create_window(const QString& json);
  // Window 0 is the main window. Null for an unknown or closed window.
  Engine* engine_for(qint64 window_id) const;
  std::vector<qint64> sub_window_ids() const;

  bool show(qint64 window_id);
  bool hide(qint64 window_id);
  // Honours the window's prevent-close setting, like the user's close.
  bool close(qint64 window_id);
  bool focus(qint64 window_id);
  bool set_frame(qint64 window_id, const QRect& frame);
  std::optional<QRect> frame(qint64 window_id) const;
  bool set_full_screen(qint64 window_id, bool full_screen);
  std::optional<bool> is_full_screen(qint64 window_id) const;

  // Calls a method of another window's App; a closed or unknown window
  // answers the error "window-not-found".
  void invoke_method(qint64 from, qint64 to, const QString& method, ChannelValue arguments, ReplyFn reply);
  QCoro::Task<MethodReply> invoke(qint64 from, qint64 to, const QString& method, ChannelValue arguments = {});

 signals:
  void windowClosed(qint64 window_id);

 private:
  // Kept in each created engine's locals, so that it finds its creator.
  struct Creator {
    QPointer<MultiWindowPlugin> plugin;
  };
  void forget(qint64 window_id);

  Engine& main_engine_;
  WindowCreated window_created_;
  std::map<qint64, std::unique_ptr<Engine>> windows_;
  qint64 next_id_ = 1;
};

}  // namespace engine
