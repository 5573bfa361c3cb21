#include "ipc/data.h"

#include <array>

#include "ipc/json_codec.h"
#include "zev_common/utf8_text.h"

namespace ipc {

namespace {

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Data>::kName...};
}

constexpr auto kNames = variant_names(std::make_index_sequence<kDataVariantCount>{});

}  // namespace

std::string_view data_variant_name(const Data& message) { return kNames[message.index()]; }

std::optional<std::size_t> data_variant_from_name(std::string_view name) { return find_name(kNames, name); }

void write_data(const Data& message, std::string& out) { write_tagged_union(out, message); }

std::string encode_data(const Data& message) {
  std::string out;
  out.reserve(128);
  write_data(message, out);
  return out;
}

ReadResult<Data> decode_data(std::string_view bytes) {
  // The reader checks UTF-8 as it reads the strings (bytes outside strings
  // are ASCII or a syntax error), so a message that reads cleanly is valid.
  // A failure is reported as invalid UTF-8 whenever the text is not UTF-8,
  // wherever the first fault lies.
  auto invalid_utf8 = [&] {
    return std::unexpected(JsonReader(bytes).error_at(ReadErrorKind::Syntax, "invalid UTF-8", 0));
  };
  JsonReader reader(bytes, zev_common::json::kMaxJsonDepth, zev_common::json::kMaxMessageItems);
  Data message;
  auto status = read_tagged_union(reader, message);
  if (status) status = reader.finish();
  if (!status) {
    if (!zev_common::is_valid_utf8(bytes)) return invalid_utf8();
    return std::unexpected(std::move(status.error()));
  }
  return message;
}

}  // namespace ipc
