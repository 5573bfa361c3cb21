#pragma once
// Named method channels between the two ends of one engine: the host with its
// plug-ins, and App. Calls are delivered on the event loop and answered once.

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine {

// Values that cross a channel: QVariant holding nothing (null), bool, qint64
// (int is accepted and read as an integer too), double, QString, QByteArray,
// QVariantList or QVariantMap, nested freely.
using ChannelValue = QVariant;

// True for the integer kinds of a channel value (not for bool or double).
bool is_integer(const ChannelValue& value);

struct MethodCall {
  QString method;
  ChannelValue arguments;
  // Window id of the calling engine for inter-window calls, -1 otherwise.
  qint64 sender_window_id = -1;
};

struct MethodReply {
  enum class Kind { success, error, not_implemented };
  Kind kind = Kind::not_implemented;
  ChannelValue value;
  QString code;
  QString message;
  ChannelValue details;

  static MethodReply success(ChannelValue value = {}) { return {Kind::success, std::move(value), {}, {}, {}}; }
  static MethodReply error(QString code, QString message, ChannelValue details = {}) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodReply not_implemented() { return {}; }
  bool is_success() const { return kind == Kind::success; }
};

using ReplyFn = std::function<void(MethodReply)>;
using MethodHandler = std::function<void(const MethodCall&, ReplyFn)>;

enum class ChannelEnd { host, app };

class Messenger : public QObject {
  Q_OBJECT
 public:
  explicit Messenger(QObject* parent = nullptr) : QObject(parent) {}

  // An empty handler removes the channel's handler at that end.
  void set_handler(ChannelEnd end, const QString& channel, MethodHandler handler);
  bool has_handler(ChannelEnd end, const QString& channel) const;

  // Delivers the call to the handler at `to` on the event loop. A channel
  // without a handler answers not-implemented; `reply` runs at most once.
  // Once closed, a call is answered at once with a "channel-closed" error and
  // never reaches a handler.
  void send(ChannelEnd to, const QString& channel, MethodCall call, ReplyFn reply);

  // Answers every call not yet answered with a "channel-closed" error, inside
  // this call, and refuses calls from now on. The engine closes its messenger
  // while the state that awaits those answers still exists.
  void close();
  bool closed() const { return closed_; }

 private:
  struct PendingReply;

  std::map<std::pair<ChannelEnd, QString>, MethodHandler> handlers_;
  std::vector<std::weak_ptr<PendingReply>> pending_;
  bool closed_ = false;
};

// One end of a named channel.
class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, QString name, ChannelEnd end);

  const QString& name() const { return name_; }
  void set_method_call_handler(MethodHandler handler);
  // Calls the other end; `reply` may be empty when no answer is awaited.
  void invoke_method(const QString& method, ChannelValue arguments, ReplyFn reply = {});
  QCoro::Task<MethodReply> invoke(const QString& method, ChannelValue arguments = {});

 private:
  QPointer<Messenger> messenger_;
  QString name_;
  ChannelEnd end_;
};

}  // namespace engine
