/*
 * Declares plain value types together with the JSON functions that read and write them. Each type
 * has an id and a conn_id, and all but AllFilesResult also have a file_num. The kName constants
 * give the names under which a tagged union tells its alternatives apart.
 */
#pragma once
// File-transfer payloads of the IPC message: what the connection manager
// reports about the file reads it performs for a connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/content_types.h"
#include "ipc/json_reader.h"

namespace ipc {

struct ReadJobInitResult {
  static constexpr std::string_view kName = "ReadJobInitResult";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  Outcome<Bytes> result;
  bool operator==(const ReadJobInitResult&) const = default;
};

// Since `data` stays out of the JSON, a block holding 3 bytes comes back from a write and read
// with none and no longer compares equal to the original. Whoever needs the bytes has to carry
// them separately.
struct FileBlockFromCM {
  static constexpr std::string_view kName = "FileBlockFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  Bytes data;  // never part of the JSON form: empty after reading
  bool compressed = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileBlockFromCM&) const = default;
};

struct FileReadDone {
  static constexpr std::string_view kName = "FileReadDone";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};

struct FileReadError {
  static constexpr std::string_view kName = "FileReadError";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};

struct FileDigestFromCM {
  static constexpr std::string_view kName = "FileDigestFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t last_modified = 0;
  // Needs 64 bits: a 5 GiB file has 5368709120 bytes, above the 32-bit maximum of 4294967295.
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};

struct AllFilesResult {
  static constexpr std::string_view kName = "AllFilesResult";
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  std::string path;
  Outcome<Bytes> result;
  bool operator==(const AllFilesResult&) const = default;
};

// Declared in the namespace of the types so that the generic codec finds them by
// argument-dependent lookup. The returned status has to be checked before `out` is used.
ReadStatus read_value(JsonReader& r, ReadJobInitResult& out);
void write_value(std::string& out, const ReadJobInitResult& v);
ReadStatus read_value(JsonReader& r, FileBlockFromCM& out);
void write_value(std::string& out, const FileBlockFromCM& v);
ReadStatus read_value(JsonReader& r, FileReadDone& out);
void write_value(std::string& out, const FileReadDone& v);
ReadStatus read_value(JsonReader& r, FileReadError& out);
void write_value(std::string& out, const FileReadError& v);
ReadStatus read_value(JsonReader& r, FileDigestFromCM& out);
void write_value(std::string& out, const FileDigestFromCM& v);
ReadStatus read_value(JsonReader& r, AllFilesResult& out);
void write_value(std::string& out, const AllFilesResult& v);

}  // namespace ipc
