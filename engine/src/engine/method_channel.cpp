/*
 * Carries method calls between the two ends of an engine and answers each non-empty reply function
 * once, with the handler's reply or an error. MethodChannel addresses the opposite end and passes
 * the call to Messenger, which queues it on the event loop. The queued call and the handler's
 * answer function share one PendingReply, whose destructor sends the error if they are dropped
 * unused. Messenger holds it only weakly, so that close can refuse it early without prolonging its
 * life.
 */
#include "engine/method_channel.h"

#include <QMetaObject>
#include <QPointer>

#include "engine/one_shot.h"

namespace engine {

bool is_integer(const ChannelValue& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
      return true;
    default:
      return false;
  }
}

void Messenger::set_handler(ChannelEnd end, const QString& channel, MethodHandler handler) {
  if (handler) {
    handlers_[{end, channel}] = std::move(handler);
  } else {
    handlers_.erase({end, channel});
  }
}

bool Messenger::has_handler(ChannelEnd end, const QString& channel) const {
  return handlers_.contains({end, channel});
}

// Answers a call exactly once: with the handler's reply, or with an error when
// the call is dropped unanswered (its engine went away first).
struct Messenger::PendingReply {
  ReplyFn fn;
  void answer(MethodReply r) {
    // Emptied before the call, so that a second answer, a nested one or the destructor's refuse
    // finds no function and does nothing.
    if (auto f = std::exchange(fn, {})) f(std::move(r));
  }
  void refuse() { answer(MethodReply::error("channel-closed", "the call was dropped unanswered")); }
  ~PendingReply() { refuse(); }
};

void Messenger::send(ChannelEnd to, const QString& channel, MethodCall call, ReplyFn reply) {
  if (closed_) {
    if (reply) reply(MethodReply::error("channel-closed", "the engine of this channel is gone"));
    return;
  }
  // Entries of finished calls are swept here, as nothing else removes them before close.
  std::erase_if(pending_, [](const auto& p) { return p.expired(); });
  auto pending = std::make_shared<PendingReply>();
  pending->fn = std::move(reply);
  pending_.push_back(pending);
  QMetaObject::invokeMethod(
      this,
      [this, to, channel, call = std::move(call), pending = std::move(pending)]() mutable {
        // close has already refused this call through pending_.
        if (closed_) return;
        ReplyFn answer = [pending = std::move(pending)](MethodReply r) { pending->answer(std::move(r)); };
        // Looked up on delivery, so a handler set or removed after send still counts.
        auto it = handlers_.find({to, channel});
        if (it == handlers_.end()) {
          answer(MethodReply::not_implemented());
          return;
        }
        // A copy: the handler may replace itself while it runs.
        MethodHandler handler = it->second;
        handler(call, std::move(answer));
      },
      Qt::QueuedConnection);
}

void Messenger::close() {
  closed_ = true;
  // An answer may resume work that sends again; that is refused at once.
  for (const auto& weak : std::exchange(pending_, {})) {
    // A call answered earlier is expired or holds an empty function, so it gets no second answer.
    if (auto pending = weak.lock()) pending->refuse();
  }
}

MethodChannel::MethodChannel(Messenger& messenger, QString name, ChannelEnd end)
    : messenger_(&messenger), name_(std::move(name)), end_(end) {}

void MethodChannel::set_method_call_handler(MethodHandler handler) {
  // The QPointer turns null once the Messenger is destroyed; a channel that outlives it ignores
  // the handler.
  if (messenger_) messenger_->set_handler(end_, name_, std::move(handler));
}

void MethodChannel::invoke_method(const QString& method, ChannelValue arguments, ReplyFn reply) {
  const ChannelEnd other = end_ == ChannelEnd::host ? ChannelEnd::app : ChannelEnd::host;
  if (!messenger_) {
    if (reply) reply(MethodReply::error("channel-closed", "the engine of this channel is gone"));
    return;
  }
  messenger_->send(other, name_, MethodCall{method, std::move(arguments)}, std::move(reply));
}

QCoro::Task<MethodReply> MethodChannel::invoke(const QString& method, ChannelValue arguments) {
  OneShot<MethodReply> answer;
  // Captured by copy, so the reply function does not point into the coroutine's frame.
  invoke_method(method, std::move(arguments), [answer](MethodReply r) { answer.set(std::move(r)); });
  co_return co_await answer;
}

}  // namespace engine
