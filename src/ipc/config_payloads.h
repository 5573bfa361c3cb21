#pragma once
// The configuration store's records as IPC contents carry them: the pair of
// `Config` and `Config2` (SyncConfig) and the optional `Socks5Server` (Socks,
// SocksWs). The store owns their JSON form; these overloads hand it the exact
// text of the value, which the message reader has already checked for
// well-formedness, UTF-8 and nesting. The pair carries the secret key and the
// password hash: nothing here logs, and callers must not log these contents.
//
// json_codec.h includes this header ahead of its templates, so that optional
// and pair contents find these overloads.
#include <optional>
#include <string>
#include <utility>

#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "ipc/content_types.h"

namespace ipc {

using ConfigRecord = zev_common::config::Config;
using Config2Record = zev_common::config::Config2;
using Socks5ServerRecord = zev_common::config::Socks5Server;
using SyncConfigPair = std::pair<ConfigRecord, Config2Record>;

// An array of exactly the two records; a record is an object or an array.
ReadStatus read_value(JsonReader& r, SyncConfigPair& out);
// JSON null gives no record.
ReadStatus read_value(JsonReader& r, std::optional<Socks5ServerRecord>& out);
void write_value(std::string& out, const SyncConfigPair& v);
void write_value(std::string& out, const std::optional<Socks5ServerRecord>& v);

}  // namespace ipc
