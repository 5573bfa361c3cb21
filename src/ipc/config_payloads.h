#pragma once
// The configuration store's records as IPC messages carry them: `Config`,
// `Config2` and `Socks5Server`. Until the store reads and writes these
// records in JSON itself, each is held as the compact JSON text of the object
// or array that carried it and written back unchanged; this header is the one
// place that changes when it does.
#include <string>
#include <utility>

#include "ipc/json_reader.h"

namespace ipc {

enum class ConfigRecordKind { Config, Config2, Socks5Server };

template <ConfigRecordKind Kind>
struct ConfigRecordJson {
  std::string json = "{}";  // compact JSON: an object, or an array of the members in order
  bool operator==(const ConfigRecordJson&) const = default;
};

using ConfigJson = ConfigRecordJson<ConfigRecordKind::Config>;
using Config2Json = ConfigRecordJson<ConfigRecordKind::Config2>;
using Socks5ServerJson = ConfigRecordJson<ConfigRecordKind::Socks5Server>;

ReadStatus read_value(JsonReader& r, ConfigJson& out);
ReadStatus read_value(JsonReader& r, Config2Json& out);
ReadStatus read_value(JsonReader& r, Socks5ServerJson& out);
void write_value(std::string& out, const ConfigJson& v);
void write_value(std::string& out, const Config2Json& v);
void write_value(std::string& out, const Socks5ServerJson& v);

}  // namespace ipc
