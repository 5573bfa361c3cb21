#pragma once
// Payloads of the IPC message that other processes of the system exchange:
// the portable-service union, the side-switch action, the trusted-device
// command and reply, the whiteboard event and the privacy-mode state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "ipc/content_types.h"

namespace ipc {

namespace portable {
struct Ping {
  static constexpr std::string_view kName = "Ping";
  bool operator==(const Ping&) const = default;
};
struct Pong {
  static constexpr std::string_view kName = "Pong";
  bool operator==(const Pong&) const = default;
};
struct AuthToken {
  static constexpr std::string_view kName = "AuthToken";
  std::string value;
  bool operator==(const AuthToken&) const = default;
};
struct AuthResult {
  static constexpr std::string_view kName = "AuthResult";
  bool value = false;
  bool operator==(const AuthResult&) const = default;
};
struct ConnCount {
  static constexpr std::string_view kName = "ConnCount";
  std::optional<std::uint64_t> value;
  bool operator==(const ConnCount&) const = default;
};
struct Mouse {
  static constexpr std::string_view kName = "Mouse";
  std::tuple<Bytes, std::int32_t, std::string, std::uint32_t, bool, bool> value;
  bool operator==(const Mouse&) const = default;
};
struct Pointer {
  static constexpr std::string_view kName = "Pointer";
  std::pair<Bytes, std::int32_t> value;
  bool operator==(const Pointer&) const = default;
};
struct Key {
  static constexpr std::string_view kName = "Key";
  Bytes value;
  bool operator==(const Key&) const = default;
};
struct RequestStart {
  static constexpr std::string_view kName = "RequestStart";
  bool operator==(const RequestStart&) const = default;
};
struct WillClose {
  static constexpr std::string_view kName = "WillClose";
  bool operator==(const WillClose&) const = default;
};
struct CmShowElevation {
  static constexpr std::string_view kName = "CmShowElevation";
  bool value = false;
  bool operator==(const CmShowElevation&) const = default;
};
}  // namespace portable

using DataPortableService =
    std::variant<portable::Ping, portable::Pong, portable::AuthToken, portable::AuthResult, portable::ConnCount,
                 portable::Mouse, portable::Pointer, portable::Key, portable::RequestStart, portable::WillClose,
                 portable::CmShowElevation>;

enum class SwitchSidesAction : std::uint8_t { Check, Consume };

// Written as the bare name, or {"Name":content} for a variant with content.
namespace trusted_device {
struct List {
  bool operator==(const List&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct Remove {
  std::vector<RecordId> ids;
  bool operator==(const Remove&) const = default;
};
struct Renew {
  std::vector<RecordId> ids;
  bool operator==(const Renew&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
// The device list as the JSON text that the management task built.
struct Devices {
  std::string json;
  bool operator==(const Devices&) const = default;
};
}  // namespace trusted_device

using TrustedDeviceCommand =
    std::variant<trusted_device::List, trusted_device::Clear, trusted_device::Remove, trusted_device::Renew>;
using TrustedDeviceReply = std::variant<trusted_device::Done, trusted_device::Devices>;

namespace custom_event {
struct Cursor {
  static constexpr std::string_view kName = "Cursor";
  float x = 0;
  float y = 0;
  std::uint32_t argb = 0;  // a colour: alpha, red, green, blue
  std::int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};
BOOST_DESCRIBE_STRUCT(Cursor, (), (x, y, argb, btns, text))
ZEV_JSON_RECORD(Cursor, .form = RecordForm::ObjectOrArray)
struct Clear {
  static constexpr std::string_view kName = "Clear";
  bool operator==(const Clear&) const = default;
};
struct Exit {
  static constexpr std::string_view kName = "Exit";
  bool operator==(const Exit&) const = default;
};
}  // namespace custom_event

// A whiteboard event.
using CustomEvent = std::variant<custom_event::Cursor, custom_event::Clear, custom_event::Exit>;

namespace privacy_mode {
enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };
}

// Records and tagged unions are read and written by the record templates.
// The rest has its own reader and writer, in the namespace of its type, where
// the generic ones find it.
ReadStatus read_value(JsonReader& r, SwitchSidesAction& out);
void write_value(std::string& out, SwitchSidesAction v);
namespace trusted_device {
ReadStatus read_value(JsonReader& r, TrustedDeviceCommand& out);
void write_value(std::string& out, const TrustedDeviceCommand& v);
ReadStatus read_value(JsonReader& r, TrustedDeviceReply& out);
void write_value(std::string& out, const TrustedDeviceReply& v);
}  // namespace trusted_device
namespace privacy_mode {
ReadStatus read_value(JsonReader& r, PrivacyModeState& out);
void write_value(std::string& out, PrivacyModeState v);
}  // namespace privacy_mode

}  // namespace ipc
