/*
 * Gives each kind of IPC message its own struct and joins them in the variant Data, which the
 * declared functions turn into text and back. Each alternative brings a kName; data.cpp collects
 * these by variant index into one table, used both to name a message and to find an index by name.
 * Decoding fills a default Data, reads the tagged union into it and then requires the text to end.
 * A new kind needs a struct with kName, a place in Data and a higher kDataVariantCount.
 */
#pragma once
// The IPC message: one tagged union of 61 variants, written as one compact
// JSON text per frame, {"t":name} or {"t":name,"c":content}, and read back by
// strict rules (exact names, exact lengths and ranges, no duplicate keys,
// bounded nesting).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>

#include "zev_common/config/config_json.h"
#include "ipc/content_types.h"
#include "ipc/fs.h"
#include "ipc/input.h"
#include "ipc/payloads.h"

namespace ipc {

// The configuration store's records as contents carry them: the pair of
// `Config` and `Config2` (SyncConfig) and the optional `Socks5Server` (Socks,
// SocksWs). The store owns their JSON form (config_json.h). The pair carries
// the secret key and the password hash: callers must not log these contents.
using ConfigRecord = zev_common::config::Config;
using Config2Record = zev_common::config::Config2;
using Socks5ServerRecord = zev_common::config::Socks5Server;
using SyncConfigPair = zev_common::config::SyncConfigPair;

// The proxy setting and the value of the option "allow-websocket".
using SocksWsPair = std::pair<std::optional<Socks5ServerRecord>, std::string>;

// One struct per variant, named as the variant. An empty struct has no
// content; `value` holds the content of the others, except for records,
// whose fields are the content.
namespace data {

// First in the list of Data, so a default-made Data holds a Login. decode_data starts from such a
// value, so this struct must stay default-constructible, and the initializers keep its number and
// flags from being indeterminate.
struct Login {
  static constexpr std::string_view kName = "Login";
  std::int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
  bool operator==(const Login&) const = default;
};
// The empty parentheses stand for no base classes. The list is kept by hand: a member left out is
// still compared by operator== but stays unknown to code that walks the description, so a new
// field belongs here too.
BOOST_DESCRIBE_STRUCT(Login, (),
                      (id, is_file_transfer, is_view_camera, is_terminal, peer_id, name, avatar,
                       authorized, port_forward, keyboard, clipboard, audio, file,
                       file_transfer_enabled, restart, recording, block_input, privacy_mode,
                       from_switch))
ZEV_JSON_RECORD(Login)

struct ChatMessage {
  static constexpr std::string_view kName = "ChatMessage";
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};
// The content is a record with a named field, not the bare string: the text "hi" travels as
// {"t":"ChatMessage","c":{"text":"hi"}}, while Theme, which holds a plain value, would give just
// "hi" as its content.
BOOST_DESCRIBE_STRUCT(ChatMessage, (), (text))
ZEV_JSON_RECORD(ChatMessage)

struct SwitchPermission {
  static constexpr std::string_view kName = "SwitchPermission";
  std::string name;
  bool enabled = false;
  bool operator==(const SwitchPermission&) const = default;
};
// The described names serve as the JSON keys, so renaming a member here changes the message
// format.
BOOST_DESCRIBE_STRUCT(SwitchPermission, (), (name, enabled))
ZEV_JSON_RECORD(SwitchPermission)

struct SystemInfo {
  static constexpr std::string_view kName = "SystemInfo";
  // No text and an empty text are different values, so test for presence before reading the
  // string.
  std::optional<std::string> value{};
  bool operator==(const SystemInfo&) const = default;
};

struct ClickTime {
  static constexpr std::string_view kName = "ClickTime";
  // The braces start the number at 0; a plain declaration would leave it indeterminate in a
  // default-made message. A value of 5 is written as {"t":"ClickTime","c":5}.
  std::int64_t value{};
  bool operator==(const ClickTime&) const = default;
};

// Holds the same content type as ClickTime, yet must be a type of its own: std::get and
// std::holds_alternative by type compile only if that type occurs exactly once in the variant.
struct MouseMoveTime {
  static constexpr std::string_view kName = "MouseMoveTime";
  std::int64_t value{};
  bool operator==(const MouseMoveTime&) const = default;
};

// Without content the whole text is {"t":"Authorize"}. Two of these are always equal, since the
// variant index carries all the meaning.
struct Authorize {
  static constexpr std::string_view kName = "Authorize";
  bool operator==(const Authorize&) const = default;
};

struct Close {
  static constexpr std::string_view kName = "Close";
  bool operator==(const Close&) const = default;
};

struct UserSid {
  static constexpr std::string_view kName = "UserSid";
  // 0 is a value in its own right and not the same as none, so check has_value() rather than
  // compare with 0.
  std::optional<std::uint32_t> value{};
  bool operator==(const UserSid&) const = default;
};

struct OnlineStatus {
  static constexpr std::string_view kName = "OnlineStatus";
  // The number and the flag are present together or not at all.
  std::optional<std::pair<std::int64_t, bool>> value{};
  bool operator==(const OnlineStatus&) const = default;
};

struct Config {
  static constexpr std::string_view kName = "Config";
  std::string name;
  std::optional<std::string> value;  // absent: a read of the setting
  bool operator==(const Config&) const = default;
};
// The Array form identifies fields by place instead of by key, so the order name, value is part of
// the message format. Swapping the two here would still compile but would change what the other
// side reads.
BOOST_DESCRIBE_STRUCT(Config, (), (name, value))
ZEV_JSON_RECORD(Config, .form = RecordForm::Array)

struct Options {
  static constexpr std::string_view kName = "Options";
  // There are three states: no map, an empty map and a filled one, and the first two compare
  // unequal. TextMap is a std::map, so a key occurs once and iteration runs in key order, whatever
  // the order of insertion.
  std::optional<TextMap> value{};
  bool operator==(const Options&) const = default;
};

struct NatType {
  static constexpr std::string_view kName = "NatType";
  std::optional<std::int32_t> value{};
  bool operator==(const NatType&) const = default;
};

struct ConfirmedKey {
  static constexpr std::string_view kName = "ConfirmedKey";
  // Both byte buffers come together or neither does. A pair of two empty buffers still counts as
  // present.
  std::optional<std::pair<Bytes, Bytes>> value{};
  bool operator==(const ConfirmedKey&) const = default;
};

struct RawMessage {
  static constexpr std::string_view kName = "RawMessage";
  Bytes value{};
  bool operator==(const RawMessage&) const = default;
};

struct Socks {
  static constexpr std::string_view kName = "Socks";
  std::optional<Socks5ServerRecord> value{};
  bool operator==(const Socks&) const = default;
};

struct FS {
  static constexpr std::string_view kName = "FS";
  // The qualifier is needed: inside this struct a bare FS names the struct itself, which is still
  // incomplete here.
  ipc::FS value{};
  bool operator==(const FS&) const = default;
};

struct Test {
  static constexpr std::string_view kName = "Test";
  bool operator==(const Test&) const = default;
};

struct SyncConfig {
  static constexpr std::string_view kName = "SyncConfig";
  // Boxed keeps the pair on the heap, since a variant is at least as large as its largest
  // alternative and would otherwise make room for two whole records in every message. Copying
  // clones the pair, and comparison looks at the contents, not the pointers. After a move the
  // optional still has a value but its Boxed is null, so the source must not be read, copied or
  // compared until it is assigned anew.
  std::optional<Boxed<SyncConfigPair>> value{};
  bool operator==(const SyncConfig&) const = default;
};

struct ClipboardFileEnabled {
  static constexpr std::string_view kName = "ClipboardFileEnabled";
  bool value{};
  bool operator==(const ClipboardFileEnabled&) const = default;
};

struct PrivacyModeState {
  static constexpr std::string_view kName = "PrivacyModeState";
  std::int32_t conn_id = 0;
  // The default is a real outcome and not a mark for "unset": a sender that leaves this field
  // alone reports OffSucceeded.
  privacy_mode::PrivacyModeState state = privacy_mode::PrivacyModeState::OffSucceeded;
  std::string text;
  bool operator==(const PrivacyModeState&) const = default;
};
// Fields go by place here as well: for conn_id 7 and text "x" the array starts with 7, then has
// the state, then "x".
BOOST_DESCRIBE_STRUCT(PrivacyModeState, (), (conn_id, state, text))
ZEV_JSON_RECORD(PrivacyModeState, .form = RecordForm::Array)

struct TestRendezvousServer {
  static constexpr std::string_view kName = "TestRendezvousServer";
  bool operator==(const TestRendezvousServer&) const = default;
};

struct Deployed {
  static constexpr std::string_view kName = "Deployed";
  bool operator==(const Deployed&) const = default;
};

struct Keyboard {
  static constexpr std::string_view kName = "Keyboard";
  DataKeyboard value{};
  bool operator==(const Keyboard&) const = default;
};

struct KeyboardResponse {
  static constexpr std::string_view kName = "KeyboardResponse";
  DataKeyboardResponse value{};
  bool operator==(const KeyboardResponse&) const = default;
};

struct Mouse {
  static constexpr std::string_view kName = "Mouse";
  DataMouse value{};
  bool operator==(const Mouse&) const = default;
};

struct Control {
  static constexpr std::string_view kName = "Control";
  DataControl value{};
  bool operator==(const Control&) const = default;
};

struct Theme {
  static constexpr std::string_view kName = "Theme";
  std::string value{};
  bool operator==(const Theme&) const = default;
};

struct Language {
  static constexpr std::string_view kName = "Language";
  std::string value{};
  bool operator==(const Language&) const = default;
};

// An ordinary message with the text {"t":"Empty"}. A frame with no bytes is something else: it
// holds no JSON value, so decode_data returns an error for it.
struct Empty {
  static constexpr std::string_view kName = "Empty";
  bool operator==(const Empty&) const = default;
};

struct Disconnected {
  static constexpr std::string_view kName = "Disconnected";
  bool operator==(const Disconnected&) const = default;
};

struct DataPortableService {
  static constexpr std::string_view kName = "DataPortableService";
  // Qualified for the same reason as in FS: the bare name would mean the enclosing struct.
  ipc::DataPortableService value{};
  bool operator==(const DataPortableService&) const = default;
};

struct SwitchSidesRequest {
  static constexpr std::string_view kName = "SwitchSidesRequest";
  std::string value{};
  bool operator==(const SwitchSidesRequest&) const = default;
};

struct SwitchSidesUuid {
  static constexpr std::string_view kName = "SwitchSidesUuid";
  std::string uuid;
  std::string key;
  // Together with the absent answer this makes a default-made message a question with the action
  // Check.
  SwitchSidesAction action = SwitchSidesAction::Check;
  std::optional<bool> answer;  // absent in a question
  bool operator==(const SwitchSidesUuid&) const = default;
};
BOOST_DESCRIBE_STRUCT(SwitchSidesUuid, (), (uuid, key, action, answer))
ZEV_JSON_RECORD(SwitchSidesUuid, .form = RecordForm::Array)

struct SwitchSidesBack {
  static constexpr std::string_view kName = "SwitchSidesBack";
  bool operator==(const SwitchSidesBack&) const = default;
};

struct UrlLink {
  static constexpr std::string_view kName = "UrlLink";
  std::string value{};
  bool operator==(const UrlLink&) const = default;
};

struct VoiceCallIncoming {
  static constexpr std::string_view kName = "VoiceCallIncoming";
  bool operator==(const VoiceCallIncoming&) const = default;
};

struct StartVoiceCall {
  static constexpr std::string_view kName = "StartVoiceCall";
  bool operator==(const StartVoiceCall&) const = default;
};

struct VoiceCallResponse {
  static constexpr std::string_view kName = "VoiceCallResponse";
  // Starts as false, so a response whose value was not set cannot be told from a deliberate false.
  bool value{};
  bool operator==(const VoiceCallResponse&) const = default;
};

struct CloseVoiceCall {
  static constexpr std::string_view kName = "CloseVoiceCall";
  // Unlike StartVoiceCall this variant has content, even when the string is empty:
  // {"t":"CloseVoiceCall","c":""}.
  std::string value{};
  bool operator==(const CloseVoiceCall&) const = default;
};

struct FileTransferLog {
  static constexpr std::string_view kName = "FileTransferLog";
  // Both halves are strings, so exchanging them compiles without complaint; writer and reader must
  // agree on which comes first.
  std::pair<std::string, std::string> value{};
  bool operator==(const FileTransferLog&) const = default;
};

struct CmErr {
  static constexpr std::string_view kName = "CmErr";
  std::string value{};
  bool operator==(const CmErr&) const = default;
};

using ReadJobInitResult = ipc::ReadJobInitResult;

using FileBlockFromCM = ipc::FileBlockFromCM;

using FileReadDone = ipc::FileReadDone;

using FileReadError = ipc::FileReadError;

using FileDigestFromCM = ipc::FileDigestFromCM;

using AllFilesResult = ipc::AllFilesResult;

struct CheckHwcodec {
  // Spelled with a small c in "codec", unlike HwCodecConfig. Names are matched byte for byte, so
  // "CheckHwCodec" would not be found.
  static constexpr std::string_view kName = "CheckHwcodec";
  bool operator==(const CheckHwcodec&) const = default;
};

struct VideoConnCount {
  static constexpr std::string_view kName = "VideoConnCount";
  // None and 0 are distinct, so a present 0 is a real count. ControllingSessionCount has no such
  // absent state.
  std::optional<std::uint64_t> value{};
  bool operator==(const VideoConnCount&) const = default;
};

struct WaylandScreencastRestoreToken {
  static constexpr std::string_view kName = "WaylandScreencastRestoreToken";
  std::pair<std::string, std::string> value{};
  bool operator==(const WaylandScreencastRestoreToken&) const = default;
};

struct HwCodecConfig {
  static constexpr std::string_view kName = "HwCodecConfig";
  std::optional<std::string> value{};
  bool operator==(const HwCodecConfig&) const = default;
};

struct TrustedDeviceManagement {
  static constexpr std::string_view kName = "TrustedDeviceManagement";
  TrustedDeviceCommand value{};
  bool operator==(const TrustedDeviceManagement&) const = default;
};

struct TrustedDeviceResponse {
  static constexpr std::string_view kName = "TrustedDeviceResponse";
  // A default-made std::expected holds a value, so a fresh response counts as success with a
  // default reply. A failure has to be set explicitly with std::unexpected and an error text.
  Outcome<TrustedDeviceReply> value{};
  bool operator==(const TrustedDeviceResponse&) const = default;
};

struct SecurityConfigError {
  static constexpr std::string_view kName = "SecurityConfigError";
  std::string value{};
  bool operator==(const SecurityConfigError&) const = default;
};

struct InstallOption {
  static constexpr std::string_view kName = "InstallOption";
  // The two strings are present together or not at all, and a pair of empty strings still counts
  // as present.
  std::optional<std::pair<std::string, std::string>> value{};
  bool operator==(const InstallOption&) const = default;
};

struct ControllingSessionCount {
  static constexpr std::string_view kName = "ControllingSessionCount";
  std::uint64_t value{};
  bool operator==(const ControllingSessionCount&) const = default;
};

struct SocksWs {
  static constexpr std::string_view kName = "SocksWs";
  // Absence has two levels: no pair at all, or a pair whose proxy is missing while the option text
  // beside it still counts. Check both before reading the proxy. As in SyncConfig, a moved-from
  // message keeps an engaged optional around a null Boxed.
  std::optional<Boxed<SocksWsPair>> value{};
  bool operator==(const SocksWs&) const = default;
};

struct HasNoActiveConns {
  static constexpr std::string_view kName = "HasNoActiveConns";
  // Three states: none, false and true. Testing the optional itself only tells whether an answer
  // is present, so a present false passes that test; dereference it to get the answer.
  std::optional<bool> value{};
  bool operator==(const HasNoActiveConns&) const = default;
};

struct Whiteboard {
  static constexpr std::string_view kName = "Whiteboard";
  std::string name;
  CustomEvent event;
  bool operator==(const Whiteboard&) const = default;
};
// Written by place, name before event, so this order is part of the message format.
BOOST_DESCRIBE_STRUCT(Whiteboard, (), (name, event))
ZEV_JSON_RECORD(Whiteboard, .form = RecordForm::Array)

struct ControlPermissionsRemoteModify {
  static constexpr std::string_view kName = "ControlPermissionsRemoteModify";
  // As in HasNoActiveConns, a present false and an absent value are different and need separate
  // checks.
  std::optional<bool> value{};
  bool operator==(const ControlPermissionsRemoteModify&) const = default;
};

}  // namespace data

using Data = std::variant<
    data::Login,
    data::ChatMessage,
    data::SwitchPermission,
    data::SystemInfo,
    data::ClickTime,
    data::MouseMoveTime,
    data::Authorize,
    data::Close,
    data::UserSid,
    data::OnlineStatus,
    data::Config,
    data::Options,
    data::NatType,
    data::ConfirmedKey,
    data::RawMessage,
    data::Socks,
    data::FS,
    data::Test,
    data::SyncConfig,
    data::ClipboardFileEnabled,
    data::PrivacyModeState,
    data::TestRendezvousServer,
    data::Deployed,
    data::Keyboard,
    data::KeyboardResponse,
    data::Mouse,
    data::Control,
    data::Theme,
    data::Language,
    data::Empty,
    data::Disconnected,
    data::DataPortableService,
    data::SwitchSidesRequest,
    data::SwitchSidesUuid,
    data::SwitchSidesBack,
    data::UrlLink,
    data::VoiceCallIncoming,
    data::StartVoiceCall,
    data::VoiceCallResponse,
    data::CloseVoiceCall,
    data::FileTransferLog,
    data::CmErr,
    data::ReadJobInitResult,
    data::FileBlockFromCM,
    data::FileReadDone,
    data::FileReadError,
    data::FileDigestFromCM,
    data::AllFilesResult,
    data::CheckHwcodec,
    data::VideoConnCount,
    data::WaylandScreencastRestoreToken,
    data::HwCodecConfig,
    data::TrustedDeviceManagement,
    data::TrustedDeviceResponse,
    data::SecurityConfigError,
    data::InstallOption,
    data::ControllingSessionCount,
    data::SocksWs,
    data::HasNoActiveConns,
    data::Whiteboard,
    data::ControlPermissionsRemoteModify>;

// data.cpp makes its name table exactly this long and indexes it with message.index(), so the
// valid indexes run from 0 to 60. The JSON text carries names and not indexes, so reordering Data
// leaves the text alone but changes what data_variant_from_name returns and, if Login moves from
// the front, what a default Data holds.
inline constexpr std::size_t kDataVariantCount = 61;
// Stops the build when the list and the count drift apart. With a count of 60, for example, the
// table would end at index 59 and naming the last variant, index 60, would read past it.
static_assert(std::variant_size_v<Data> == kDataVariantCount);

// The variant name of `message`, as the JSON text names it.
std::string_view data_variant_name(const Data& message);
// The index of the variant called `name`, compared byte for byte.
std::optional<std::size_t> data_variant_from_name(std::string_view name);

// Appends the compact JSON text of `message` to `out`. Cannot fail.
void write_data(const Data& message, std::string& out);
// The compact JSON text of `message`, in a buffer that starts with room for 128 bytes.
std::string encode_data(const Data& message);
// Reads one message from the payload of one frame. Any broken rule gives an
// error value: the bytes are not UTF-8, not one JSON value with only
// whitespace after it, or not a message by the rules of its variant.
ReadResult<Data> decode_data(std::string_view bytes);

}  // namespace ipc
