#include "ipc/config_payloads.h"

#include <string_view>

#include "zev_common/config/config_json.h"
#include "ipc/json_codec.h"
#include "zev_common/result.h"

namespace ipc {

namespace cfg = zev_common::config;

namespace {

// Hands the text of the next value to `parse` when it is an array or an
// object (or null, when `null_allowed`); anything else is refused as `what`.
// The whole message was already held to the nesting limit, so the store's
// reader gets the message limit, which this value cannot exceed.
template <class T, class Parse>
ReadStatus read_through_store(JsonReader& r, T& out, std::string_view what, bool null_allowed, Parse parse) {
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  const Token first = **next;
  if (first.kind == TokenKind::Null && null_allowed) {
    (void)r.next();
    out = T{};
    return {};
  }
  if (first.kind != TokenKind::ObjectBegin && first.kind != TokenKind::ArrayBegin) {
    return std::unexpected(type_error(r, first, what));
  }
  auto held = r.hold_value();
  if (!held) return std::unexpected(std::move(held.error()));
  auto parsed = parse(held->source(r.text()));
  if (!parsed) {
    const std::string& message = parsed.error().message;
    const auto kind = message.starts_with("duplicate") ? ReadErrorKind::DuplicateField : ReadErrorKind::InvalidValue;
    return std::unexpected(r.error_at(kind, message, first));
  }
  out = std::move(*parsed);
  return {};
}

}  // namespace

ReadStatus read_value(JsonReader& r, SyncConfigPair& out) {
  return read_through_store(r, out, "a tuple of size 2", false,
                            [](std::string_view text) -> zev_common::Result<SyncConfigPair> {
                              auto pair = cfg::sync_config_from_json(text, cfg::kMaxMessageDepth);
                              if (!pair) return std::unexpected(std::move(pair.error()));
                              return std::move(**pair);  // not null: the text is an array or object
                            });
}

ReadStatus read_value(JsonReader& r, std::optional<Socks5ServerRecord>& out) {
  return read_through_store(r, out, "struct Socks5Server", true, [](std::string_view text) {
    return cfg::socks5_server_from_json(text, cfg::kMaxMessageDepth);
  });
}

// The pair as the store writes it, without copying the secrets into an optional.
void write_value(std::string& out, const SyncConfigPair& v) {
  out.push_back('[');
  cfg::config_to_json(v.first, out);
  out.push_back(',');
  cfg::config2_to_json(v.second, out);
  out.push_back(']');
}

void write_value(std::string& out, const std::optional<Socks5ServerRecord>& v) { cfg::socks5_server_to_json(v, out); }

}  // namespace ipc
