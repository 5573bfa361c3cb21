#include "ipc/config_payloads.h"

#include "ipc/json_codec.h"

namespace ipc {

namespace {

// A record is an object or an array; anything else is refused.
template <ConfigRecordKind Kind>
ReadStatus read_record_json(JsonReader& r, ConfigRecordJson<Kind>& out, std::string_view what) {
  auto next = r.peek();
  if (!next) return std::unexpected(std::move(next.error()));
  if ((*next)->kind != TokenKind::ObjectBegin && (*next)->kind != TokenKind::ArrayBegin) {
    return std::unexpected(type_error(r, **next, what));
  }
  auto held = r.hold_value();
  if (!held) return std::unexpected(std::move(held.error()));
  out.json.clear();
  write_held_value(out.json, *held, r.text());
  return {};
}

}  // namespace

ReadStatus read_value(JsonReader& r, ConfigJson& out) { return read_record_json(r, out, "struct Config"); }
ReadStatus read_value(JsonReader& r, Config2Json& out) { return read_record_json(r, out, "struct Config2"); }
ReadStatus read_value(JsonReader& r, Socks5ServerJson& out) {
  return read_record_json(r, out, "struct Socks5Server");
}
void write_value(std::string& out, const ConfigJson& v) { out.append(v.json); }
void write_value(std::string& out, const Config2Json& v) { out.append(v.json); }
void write_value(std::string& out, const Socks5ServerJson& v) { out.append(v.json); }

}  // namespace ipc
