#pragma once
// File-system payloads of the IPC message: the file-system request union and
// what the connection manager reports about the file reads it performs for a
// connection.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "ipc/content_types.h"

namespace ipc {

// Carries file work between processes as plain value types: requests that travel as alternatives
// of the FS variant, and reports on reads that travel as messages of their own. A struct holds its
// name, its fields with defaults and a member-wise equality; the description after it lists the
// fields that its JSON form carries, so a new field has to go into both places. Requests and
// reports share no state and are tied together by the numbers they repeat, mainly id, file_num and
// conn_id. A default-constructed FS holds its first alternative, ReadEmptyDirs, so the order of
// the variant matters there too.
struct ReadJobInitResult {
  static constexpr std::string_view kName = "ReadJobInitResult";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  Outcome<Bytes> result;
  bool operator==(const ReadJobInitResult&) const = default;
};
// The empty parentheses state that there are no base classes; the second list is what reflection
// can see. A member left out still takes part in operator== but is invisible to code that walks
// the described members.
BOOST_DESCRIBE_STRUCT(ReadJobInitResult, (), (id, file_num, include_hidden, conn_id, result))
ZEV_JSON_RECORD(ReadJobInitResult)

struct FileBlockFromCM {
  static constexpr std::string_view kName = "FileBlockFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  Bytes data;  // never part of the JSON form: empty after reading
  // Described although the bytes are not, so the flag arrives with the JSON form and has to be
  // paired with the bytes that arrive separately.
  bool compressed = false;
  std::int32_t conn_id = 0;
  // Compares `data` as well. A block holding three bytes, written as JSON and read back, is
  // unequal to the original until those bytes are attached again.
  bool operator==(const FileBlockFromCM&) const = default;
};
// `data` travels apart from the JSON form.
BOOST_DESCRIBE_STRUCT(FileBlockFromCM, (), (id, file_num, compressed, conn_id))
ZEV_JSON_RECORD(FileBlockFromCM)

struct FileReadDone {
  static constexpr std::string_view kName = "FileReadDone";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileReadDone, (), (id, file_num, conn_id))
ZEV_JSON_RECORD(FileReadDone)

struct FileReadError {
  static constexpr std::string_view kName = "FileReadError";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // The one field that FileReadDone lacks; otherwise the two endings of a read carry the same
  // numbers.
  std::string err;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileReadError, (), (id, file_num, err, conn_id))
ZEV_JSON_RECORD(FileReadError)

struct FileDigestFromCM {
  static constexpr std::string_view kName = "FileDigestFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Stands before file_size here but after it in CheckDigest. Both are 64-bit unsigned, so
  // positional initialisation in the wrong order compiles without complaint.
  std::uint64_t last_modified = 0;
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileDigestFromCM, (),
                      (id, file_num, last_modified, file_size, is_resume, conn_id))
ZEV_JSON_RECORD(FileDigestFromCM)

struct AllFilesResult {
  static constexpr std::string_view kName = "AllFilesResult";
  std::int32_t id = 0;
  // Second here but last in ReadAllFiles, the request with the matching fields; positional
  // initialisers cannot be copied from one to the other.
  std::int32_t conn_id = 0;
  std::string path;
  Outcome<Bytes> result;
  bool operator==(const AllFilesResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(AllFilesResult, (), (id, conn_id, path, result))
ZEV_JSON_RECORD(AllFilesResult)

// File-system requests: one union of 18 alternatives, each written as
// {"t":name,"c":content}. All but `SendConfirm` are records.
namespace fs {

struct ReadEmptyDirs {
  // Serves as the "t" tag of the written request, so it must stay unique within FS. Renaming the
  // struct alone leaves the text unchanged; changing this string changes what peers have to
  // understand.
  static constexpr std::string_view kName = "ReadEmptyDirs";
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadEmptyDirs&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadEmptyDirs, (), (dir, include_hidden))
ZEV_JSON_RECORD(ReadEmptyDirs)

struct ReadDir {
  // ReadDir and ReadEmptyDirs have the same fields, so their content looks alike in JSON and the
  // tag alone tells them apart.
  static constexpr std::string_view kName = "ReadDir";
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadDir&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadDir, (), (dir, include_hidden))
ZEV_JSON_RECORD(ReadDir)

struct RemoveDir {
  static constexpr std::string_view kName = "RemoveDir";
  std::string path;
  std::int32_t id = 0;
  bool recursive = false;
  bool operator==(const RemoveDir&) const = default;
};
BOOST_DESCRIBE_STRUCT(RemoveDir, (), (path, id, recursive))
ZEV_JSON_RECORD(RemoveDir)

struct RemoveFile {
  static constexpr std::string_view kName = "RemoveFile";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const RemoveFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(RemoveFile, (), (path, id, file_num))
ZEV_JSON_RECORD(RemoveFile)

struct CreateDir {
  static constexpr std::string_view kName = "CreateDir";
  std::string path;
  std::int32_t id = 0;
  bool operator==(const CreateDir&) const = default;
};
BOOST_DESCRIBE_STRUCT(CreateDir, (), (path, id))
ZEV_JSON_RECORD(CreateDir)

struct NewWrite {
  static constexpr std::string_view kName = "NewWrite";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // A vector, so order and duplicates are kept and equality depends on both: the entries a, b
  // differ from b, a.
  std::vector<std::pair<std::string, std::uint64_t>> files;
  bool overwrite_detection = false;
  // Held separately from the sizes in `files`; nothing in this type ties the two, so whoever fills
  // the message has to keep them in step.
  std::uint64_t total_size = 0;
  // Of the write messages, NewWrite is the one that names a connection. CancelWrite, WriteBlock,
  // WriteDone, WriteError and WriteOffset carry `id` without it, so a receiver that needs the link
  // has to remember it from here.
  std::int32_t conn_id = 0;
  bool operator==(const NewWrite&) const = default;
};
BOOST_DESCRIBE_STRUCT(NewWrite, (),
                      (path, id, file_num, files, overwrite_detection, total_size, conn_id))
ZEV_JSON_RECORD(NewWrite)

struct CancelWrite {
  static constexpr std::string_view kName = "CancelWrite";
  std::int32_t id = 0;
  bool operator==(const CancelWrite&) const = default;
};
BOOST_DESCRIBE_STRUCT(CancelWrite, (), (id))
ZEV_JSON_RECORD(CancelWrite)

struct WriteBlock {
  static constexpr std::string_view kName = "WriteBlock";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Part of the described list, unlike FileBlockFromCM::data, so the payload belongs to the record
  // itself.
  SharedBytes data;
  bool compressed = false;
  bool operator==(const WriteBlock&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteBlock, (), (id, file_num, data, compressed))
ZEV_JSON_RECORD(WriteBlock)

struct WriteDone {
  static constexpr std::string_view kName = "WriteDone";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const WriteDone&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteDone, (), (id, file_num))
ZEV_JSON_RECORD(WriteDone)

struct WriteError {
  static constexpr std::string_view kName = "WriteError";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  bool operator==(const WriteError&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteError, (), (id, file_num, err))
ZEV_JSON_RECORD(WriteError)

struct WriteOffset {
  static constexpr std::string_view kName = "WriteOffset";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Unsigned and 32 bits wide, so it ends at 4294967295, whereas file sizes in these messages use
  // 64 bits. A wider offset has to be range-checked before it is stored here.
  std::uint32_t offset_blk = 0;
  bool operator==(const WriteOffset&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteOffset, (), (id, file_num, offset_blk))
ZEV_JSON_RECORD(WriteOffset)

struct CheckDigest {
  static constexpr std::string_view kName = "CheckDigest";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t file_size = 0;
  std::uint64_t last_modified = 0;
  // Independent of is_resume: the type allows all four combinations. FileDigestFromCM has
  // is_resume but no counterpart of this flag.
  bool is_upload = false;
  bool is_resume = false;
  bool operator==(const CheckDigest&) const = default;
};
BOOST_DESCRIBE_STRUCT(CheckDigest, (),
                      (id, file_num, file_size, last_modified, is_upload, is_resume))
ZEV_JSON_RECORD(CheckDigest)

struct SendConfirm {
  static constexpr std::string_view kName = "SendConfirm";
  // Opaque at this level: the type does not check that the bytes decode. With no description and
  // no record macro, code that walks described members cannot handle this alternative, and it
  // needs a reader and writer of its own.
  Bytes value;  // encoded by the peers
  bool operator==(const SendConfirm&) const = default;
};

struct Rename {
  static constexpr std::string_view kName = "Rename";
  // Comes first here, while ReadFile, RemoveFile and CreateDir start with the path.
  std::int32_t id = 0;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
BOOST_DESCRIBE_STRUCT(Rename, (), (id, path, new_name))
ZEV_JSON_RECORD(Rename)

struct ReadFile {
  static constexpr std::string_view kName = "ReadFile";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool overwrite_detection = false;
  bool operator==(const ReadFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadFile, (),
                      (path, id, file_num, include_hidden, conn_id, overwrite_detection))
ZEV_JSON_RECORD(ReadFile)

struct CancelRead {
  static constexpr std::string_view kName = "CancelRead";
  std::int32_t id = 0;
  // Cancelling a read names the connection as well as the job, whereas CancelWrite has `id` alone.
  std::int32_t conn_id = 0;
  bool operator==(const CancelRead&) const = default;
};
BOOST_DESCRIBE_STRUCT(CancelRead, (), (id, conn_id))
ZEV_JSON_RECORD(CancelRead)

struct SendConfirmForRead {
  static constexpr std::string_view kName = "SendConfirmForRead";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool skip = false;
  // Present even when `skip` is true, and still compared: skip with offset 0 and skip with offset
  // 5 are two different messages.
  std::uint32_t offset_blk = 0;
  std::int32_t conn_id = 0;
  bool operator==(const SendConfirmForRead&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendConfirmForRead, (), (id, file_num, skip, offset_blk, conn_id))
ZEV_JSON_RECORD(SendConfirmForRead)

struct ReadAllFiles {
  static constexpr std::string_view kName = "ReadAllFiles";
  std::string path;
  std::int32_t id = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool operator==(const ReadAllFiles&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadAllFiles, (), (path, id, include_hidden, conn_id))
ZEV_JSON_RECORD(ReadAllFiles)

}  // namespace fs

using FS = std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile, fs::CreateDir, fs::NewWrite, fs::CancelWrite, fs::WriteBlock, fs::WriteDone, fs::WriteError, fs::WriteOffset, fs::CheckDigest, fs::SendConfirm, fs::Rename, fs::ReadFile, fs::CancelRead, fs::SendConfirmForRead, fs::ReadAllFiles>;

}  // namespace ipc
