/*
 * Turns a Data message into JSON text and back, and maps between a message's variant index and its
 * name. The RecordTraits specialisations state which fields of a payload go on the wire and
 * whether they stand in an object or an array, and the codec macros build read_value and
 * write_value on them. A specialisation therefore has to come before the macro that uses it.
 * Encoding goes through write_data to the tagged-union writer; decoding checks the encoding of the
 * text first and then runs the matching reader.
 */
#include "ipc/data.h"

#include <array>

#include "ipc/json_codec.h"
#include "zev_common/utf8_text.h"

namespace ipc {

using I32 = std::int32_t;

template <>
struct RecordTraits<data::Login> {
  using T = data::Login;
  static constexpr std::string_view name = "struct Login";
  static constexpr RecordForm form = RecordForm::Object;
  // Pairs each wire name with the member it fills. A member of another type does not compile, but
  // pairing "audio" with &T::file would, since both are bool, and would mix up two permissions
  // without any error.
  static constexpr auto fields = std::tuple{
      Field<T, I32>{"id", &T::id},
      Field<T, bool>{"is_file_transfer", &T::is_file_transfer},
      Field<T, bool>{"is_view_camera", &T::is_view_camera},
      Field<T, bool>{"is_terminal", &T::is_terminal},
      Field<T, std::string>{"peer_id", &T::peer_id},
      Field<T, std::string>{"name", &T::name},
      Field<T, std::string>{"avatar", &T::avatar},
      Field<T, bool>{"authorized", &T::authorized},
      Field<T, std::string>{"port_forward", &T::port_forward},
      Field<T, bool>{"keyboard", &T::keyboard},
      Field<T, bool>{"clipboard", &T::clipboard},
      Field<T, bool>{"audio", &T::audio},
      Field<T, bool>{"file", &T::file},
      Field<T, bool>{"file_transfer_enabled", &T::file_transfer_enabled},
      Field<T, bool>{"restart", &T::restart},
      Field<T, bool>{"recording", &T::recording},
      Field<T, bool>{"block_input", &T::block_input},
      Field<T, bool>{"privacy_mode", &T::privacy_mode},
      Field<T, bool>{"from_switch", &T::from_switch},
  };
};

template <>
struct RecordTraits<data::ChatMessage> {
  using T = data::ChatMessage;
  static constexpr std::string_view name = "struct ChatMessage";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{Field<T, std::string>{"text", &T::text}};
};

template <>
struct RecordTraits<data::SwitchPermission> {
  using T = data::SwitchPermission;
  static constexpr std::string_view name = "struct SwitchPermission";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, std::string>{"name", &T::name}, Field<T, bool>{"enabled", &T::enabled}};
};

// The tuples below have named members in memory and are arrays on the wire.
template <>
struct RecordTraits<data::Config> {
  using T = data::Config;
  static constexpr std::string_view name = "a tuple of size 2";
  static constexpr RecordForm form = RecordForm::Array;
  // In the array form the order of the entries is the format: name "a" with value "b" is written
  // as ["a","b"], so swapping these two lines breaks the peer although no wire name changes.
  static constexpr auto fields = std::tuple{Field<T, std::string>{"name", &T::name},
                                            Field<T, std::optional<std::string>>{"value", &T::value}};
};

template <>
struct RecordTraits<data::PrivacyModeState> {
  using T = data::PrivacyModeState;
  // The size in this text follows the number of entries in `fields`, three here; change both
  // together.
  static constexpr std::string_view name = "a tuple of size 3";
  static constexpr RecordForm form = RecordForm::Array;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"conn_id", &T::conn_id},
                 Field<T, privacy_mode::PrivacyModeState>{"state", &T::state},
                 Field<T, std::string>{"text", &T::text}};
};

template <>
struct RecordTraits<data::SwitchSidesUuid> {
  using T = data::SwitchSidesUuid;
  static constexpr std::string_view name = "a tuple of size 4";
  static constexpr RecordForm form = RecordForm::Array;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"uuid", &T::uuid}, Field<T, std::string>{"key", &T::key},
      Field<T, SwitchSidesAction>{"action", &T::action}, Field<T, std::optional<bool>>{"answer", &T::answer}};
};

template <>
struct RecordTraits<data::Whiteboard> {
  using T = data::Whiteboard;
  static constexpr std::string_view name = "a tuple of size 2";
  static constexpr RecordForm form = RecordForm::Array;
  static constexpr auto fields =
      std::tuple{Field<T, std::string>{"name", &T::name}, Field<T, CustomEvent>{"event", &T::event}};
};

namespace data {
// Expanded inside the payloads' own namespace so that argument-dependent lookup finds these
// functions when the generic code reads or writes a payload.
IPC_RECORD_CODEC(Login)
IPC_RECORD_CODEC(ChatMessage)
IPC_RECORD_CODEC(SwitchPermission)
IPC_RECORD_CODEC(Config)
IPC_RECORD_CODEC(PrivacyModeState)
IPC_RECORD_CODEC(SwitchSidesUuid)
IPC_RECORD_CODEC(Whiteboard)
}  // namespace data

namespace {

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  // The pack expands in index order, so position i holds the kName of alternative i. Reordering or
  // adding alternatives in Data needs no change here.
  return {std::variant_alternative_t<I, Data>::kName...};
}

constexpr auto kNames = variant_names(std::make_index_sequence<kDataVariantCount>{});

}  // namespace

// Needs no search, because index() is the table position. The view refers to a compile-time
// constant and stays valid after `message` is gone.
std::string_view data_variant_name(const Data& message) { return kNames[message.index()]; }

// Searches the same table, so a position found here is also the index of that alternative in Data.
std::optional<std::size_t> data_variant_from_name(std::string_view name) { return find_name(kNames, name); }

void write_data(const Data& message, std::string& out) { write_tagged_union(out, message); }

std::string encode_data(const Data& message) {
  std::string out;
  // Spares short messages repeated reallocation; a text over 128 bytes still grows the string as
  // usual.
  out.reserve(128);
  write_data(message, out);
  return out;
}

ReadResult<Data> decode_data(std::string_view bytes) {
  // Covers the whole input before any parsing. The error is placed at 0 whichever byte is at
  // fault.
  if (!zev_common::is_valid_utf8(bytes)) {
    return std::unexpected(JsonReader(bytes).error_at(ReadErrorKind::Syntax, "invalid UTF-8", 0));
  }
  JsonReader reader(bytes);
  Data message;
  IPC_TRY(read_tagged_union(reader, message));
  // A failure here still drops the message already read, so the caller gets either a fully
  // accepted message or an error.
  IPC_TRY(reader.finish());
  return message;
}

}  // namespace ipc
