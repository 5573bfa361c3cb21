#pragma once
// The error of a failed bridge call. Every bridge method reports failure as a
// BridgeError value, never by throwing.

#include <QString>

#include <expected>
#include <optional>

#include "engine/native_value.h"

namespace ui {

struct BridgeError {
  QString code;
  QString message;
  std::optional<engine::NativeValue> details;

  // "BridgeError(code, message, details)".
  QString to_string() const;
};

// Codes of the errors the bridge makes itself (the core's own come in replies).
namespace bridge_codes {
inline constexpr const char* kExecuteSync = "EXECUTE_SYNC";
inline constexpr const char* kExecuteSyncAbort = "EXECUTE_SYNC_ABORT";
inline constexpr const char* kLookup = "LOOKUP";             // a native symbol is missing
inline constexpr const char* kOneInstance = "ONE_INSTANCE";  // a second bridge in one engine
inline constexpr const char* kDecode = "DECODE";             // a payload of the wrong kind or shape
inline constexpr const char* kInvalidReply = "INVALID_REPLY";
inline constexpr const char* kStreamClosed = "STREAM_CLOSED";  // [2] on an asynchronous call's port
inline constexpr const char* kEncode = "ENCODE";               // an argument too long for the core
inline constexpr const char* kEngineGone = "ENGINE_GONE";      // the call's engine went away first
}  // namespace bridge_codes

template <class T>
using BridgeResult = std::expected<T, BridgeError>;

inline std::unexpected<BridgeError> bridge_fail(const char* code, QString message) {
  return std::unexpected(BridgeError{QString::fromLatin1(code), std::move(message), std::nullopt});
}

// A value's text form for error messages ("[1, \"x\"]").
QString describe(const engine::NativeValue& value);

}  // namespace ui
