#include "ipc/fs.h"

#include "ipc/json_codec.h"

namespace ipc {

using I32 = std::int32_t;
using U64 = std::uint64_t;

template <>
struct RecordTraits<ReadJobInitResult> {
  using T = ReadJobInitResult;
  static constexpr std::string_view name = "struct ReadJobInitResult";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"file_num", &T::file_num},
                 Field<T, bool>{"include_hidden", &T::include_hidden}, Field<T, I32>{"conn_id", &T::conn_id},
                 Field<T, Outcome<Bytes>>{"result", &T::result}};
};

// `data` travels apart from the JSON form.
template <>
struct RecordTraits<FileBlockFromCM> {
  using T = FileBlockFromCM;
  static constexpr std::string_view name = "struct FileBlockFromCM";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"file_num", &T::file_num},
                 Field<T, bool>{"compressed", &T::compressed}, Field<T, I32>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<FileReadDone> {
  using T = FileReadDone;
  static constexpr std::string_view name = "struct FileReadDone";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"file_num", &T::file_num},
                                            Field<T, I32>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<FileReadError> {
  using T = FileReadError;
  static constexpr std::string_view name = "struct FileReadError";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"file_num", &T::file_num},
                 Field<T, std::string>{"err", &T::err}, Field<T, I32>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<FileDigestFromCM> {
  using T = FileDigestFromCM;
  static constexpr std::string_view name = "struct FileDigestFromCM";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"file_num", &T::file_num},
                 Field<T, U64>{"last_modified", &T::last_modified}, Field<T, U64>{"file_size", &T::file_size},
                 Field<T, bool>{"is_resume", &T::is_resume}, Field<T, I32>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<AllFilesResult> {
  using T = AllFilesResult;
  static constexpr std::string_view name = "struct AllFilesResult";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields =
      std::tuple{Field<T, I32>{"id", &T::id}, Field<T, I32>{"conn_id", &T::conn_id},
                 Field<T, std::string>{"path", &T::path}, Field<T, Outcome<Bytes>>{"result", &T::result}};
};

template <>
struct RecordTraits<fs::ReadEmptyDirs> {
  using T = fs::ReadEmptyDirs;
  static constexpr std::string_view name = "struct ReadEmptyDirs";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"dir", &T::dir},
      Field<T, bool>{"include_hidden", &T::include_hidden}};
};

template <>
struct RecordTraits<fs::ReadDir> {
  using T = fs::ReadDir;
  static constexpr std::string_view name = "struct ReadDir";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"dir", &T::dir},
      Field<T, bool>{"include_hidden", &T::include_hidden}};
};

template <>
struct RecordTraits<fs::RemoveDir> {
  using T = fs::RemoveDir;
  static constexpr std::string_view name = "struct RemoveDir";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, bool>{"recursive", &T::recursive}};
};

template <>
struct RecordTraits<fs::RemoveFile> {
  using T = fs::RemoveFile;
  static constexpr std::string_view name = "struct RemoveFile";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num}};
};

template <>
struct RecordTraits<fs::CreateDir> {
  using T = fs::CreateDir;
  static constexpr std::string_view name = "struct CreateDir";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id}};
};

template <>
struct RecordTraits<fs::NewWrite> {
  using T = fs::NewWrite;
  static constexpr std::string_view name = "struct NewWrite";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, std::vector<std::pair<std::string, std::uint64_t>>>{"files", &T::files},
      Field<T, bool>{"overwrite_detection", &T::overwrite_detection},
      Field<T, std::uint64_t>{"total_size", &T::total_size},
      Field<T, std::int32_t>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<fs::CancelWrite> {
  using T = fs::CancelWrite;
  static constexpr std::string_view name = "struct CancelWrite";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id}};
};

template <>
struct RecordTraits<fs::WriteBlock> {
  using T = fs::WriteBlock;
  static constexpr std::string_view name = "struct WriteBlock";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, SharedBytes>{"data", &T::data},
      Field<T, bool>{"compressed", &T::compressed}};
};

template <>
struct RecordTraits<fs::WriteDone> {
  using T = fs::WriteDone;
  static constexpr std::string_view name = "struct WriteDone";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num}};
};

template <>
struct RecordTraits<fs::WriteError> {
  using T = fs::WriteError;
  static constexpr std::string_view name = "struct WriteError";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, std::string>{"err", &T::err}};
};

template <>
struct RecordTraits<fs::WriteOffset> {
  using T = fs::WriteOffset;
  static constexpr std::string_view name = "struct WriteOffset";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, std::uint32_t>{"offset_blk", &T::offset_blk}};
};

template <>
struct RecordTraits<fs::CheckDigest> {
  using T = fs::CheckDigest;
  static constexpr std::string_view name = "struct CheckDigest";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, std::uint64_t>{"file_size", &T::file_size},
      Field<T, std::uint64_t>{"last_modified", &T::last_modified},
      Field<T, bool>{"is_upload", &T::is_upload},
      Field<T, bool>{"is_resume", &T::is_resume}};
};

template <>
struct RecordTraits<fs::Rename> {
  using T = fs::Rename;
  static constexpr std::string_view name = "struct Rename";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::string>{"path", &T::path},
      Field<T, std::string>{"new_name", &T::new_name}};
};

template <>
struct RecordTraits<fs::ReadFile> {
  using T = fs::ReadFile;
  static constexpr std::string_view name = "struct ReadFile";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, bool>{"include_hidden", &T::include_hidden},
      Field<T, std::int32_t>{"conn_id", &T::conn_id},
      Field<T, bool>{"overwrite_detection", &T::overwrite_detection}};
};

template <>
struct RecordTraits<fs::CancelRead> {
  using T = fs::CancelRead;
  static constexpr std::string_view name = "struct CancelRead";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<fs::SendConfirmForRead> {
  using T = fs::SendConfirmForRead;
  static constexpr std::string_view name = "struct SendConfirmForRead";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, std::int32_t>{"file_num", &T::file_num},
      Field<T, bool>{"skip", &T::skip},
      Field<T, std::uint32_t>{"offset_blk", &T::offset_blk},
      Field<T, std::int32_t>{"conn_id", &T::conn_id}};
};

template <>
struct RecordTraits<fs::ReadAllFiles> {
  using T = fs::ReadAllFiles;
  static constexpr std::string_view name = "struct ReadAllFiles";
  static constexpr RecordForm form = RecordForm::Object;
  static constexpr auto fields = std::tuple{
      Field<T, std::string>{"path", &T::path},
      Field<T, std::int32_t>{"id", &T::id},
      Field<T, bool>{"include_hidden", &T::include_hidden},
      Field<T, std::int32_t>{"conn_id", &T::conn_id}};
};

IPC_RECORD_CODEC(ReadJobInitResult)
IPC_RECORD_CODEC(FileBlockFromCM)
IPC_RECORD_CODEC(FileReadDone)
IPC_RECORD_CODEC(FileReadError)
IPC_RECORD_CODEC(FileDigestFromCM)
IPC_RECORD_CODEC(AllFilesResult)

namespace fs {
IPC_RECORD_CODEC(ReadEmptyDirs)
IPC_RECORD_CODEC(ReadDir)
IPC_RECORD_CODEC(RemoveDir)
IPC_RECORD_CODEC(RemoveFile)
IPC_RECORD_CODEC(CreateDir)
IPC_RECORD_CODEC(NewWrite)
IPC_RECORD_CODEC(CancelWrite)
IPC_RECORD_CODEC(WriteBlock)
IPC_RECORD_CODEC(WriteDone)
IPC_RECORD_CODEC(WriteError)
IPC_RECORD_CODEC(WriteOffset)
IPC_RECORD_CODEC(CheckDigest)
IPC_RECORD_CODEC(Rename)
IPC_RECORD_CODEC(ReadFile)
IPC_RECORD_CODEC(CancelRead)
IPC_RECORD_CODEC(SendConfirmForRead)
IPC_RECORD_CODEC(ReadAllFiles)
IPC_TAGGED_UNION_CODEC(FS)
}  // namespace fs

}  // namespace ipc
