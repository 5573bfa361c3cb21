/*
 * Checks the shape of what the core sends back before any typed decoder sees it. Asynchronous
 * replies and stream items are sorted by their tag, synchronous records are split into payload and
 * success flag. The per-engine counters behind the stream labels are advanced here too.
 */
#include "bridge/bridge_runtime.h"

namespace ui {

// Two levels of failure: a well-formed failure reply is a successful parse that holds a
// BridgeError, while the outer error means the message itself was malformed.
BridgeResult<Reply> parse_reply(const engine::NativeValue& message) {
  const auto* list = message.get<engine::NativeValue::List>();
  if (!list) {
    return bridge_fail(bridge_codes::kInvalidReply, QStringLiteral("a reply must be a list, not %1").arg(describe(message)));
  }
  // An empty list or a non-integer tag leaves this without a value, which equals none of the tags
  // below and ends in the last return.
  const auto tag = list->empty() ? std::nullopt : list->front().integer();
  if (tag == 0 && list->size() >= 2) return Reply((*list)[1]);
  if (tag == 1 && list->size() >= 3) {
    const auto* code = (*list)[1].get<std::string>();
    const auto* text = (*list)[2].get<std::string>();
    if (code && text) {
      std::optional<engine::NativeValue> details;
      // Details are optional: [1, code, message] leaves them unset.
      if (list->size() >= 4) details = (*list)[3];
      return Reply(BridgeError{QString::fromStdString(*code), QString::fromStdString(*text), std::move(details)});
    }
    return bridge_fail(bridge_codes::kInvalidReply,
                       QStringLiteral("a failure reply needs a text code and message: %1").arg(describe(message)));
  }
  if (tag == 2) return Reply(ReplyClosed{});
  return bridge_fail(bridge_codes::kInvalidReply, QStringLiteral("invalid reply tag %1 in message %2")
                                                      .arg(list->empty() ? QStringLiteral("(none)") : describe(list->front()),
                                                           describe(message)));
}

namespace detail {

BridgeError sync_abort(const QString& message, const BridgeTaskMeta* meta) {
  // Where a stack trace would go: the call that failed.
  return BridgeError{QString::fromLatin1(bridge_codes::kExecuteSyncAbort), message,
                     engine::NativeValue(std::string("in ") + (meta ? meta->debug_name.toStdString() : "?"))};
}

BridgeResult<std::pair<engine::NativeValue, bool>> read_sync_pair(WireSyncReturn record) {
  if (!record) return bridge_fail(bridge_codes::kDecode, QStringLiteral("the synchronous result is null"));
  auto value = engine::NativeValue::from_record(*record);
  if (!value) return bridge_fail(bridge_codes::kDecode, QStringLiteral("the synchronous result is malformed"));
  const auto* list = value->get<engine::NativeValue::List>();
  // This get tests that the flag is a bool, not that it is true; a false flag passes and is
  // returned.
  if (!list || list->size() != 2 || !(*list)[1].get<bool>()) {
    return bridge_fail(bridge_codes::kDecode,
                       QStringLiteral("a synchronous result must be [payload, ok], not %1").arg(describe(*value)));
  }
  return std::pair((*list)[0], *(*list)[1].get<bool>());
}

// A new name starts at 0, so two streams "x" on one engine become "x_0" and "x_1".
QString next_stream_label(engine::Engine& engine, const QString& debug_name) {
  int& counter = engine.local<BridgeEngineState>().stream_counters[debug_name];
  return debug_name + QLatin1Char('_') + QString::number(counter++);
}

}  // namespace detail

}  // namespace ui
