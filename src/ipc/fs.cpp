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

IPC_RECORD_CODEC(ReadJobInitResult)
IPC_RECORD_CODEC(FileBlockFromCM)
IPC_RECORD_CODEC(FileReadDone)
IPC_RECORD_CODEC(FileReadError)
IPC_RECORD_CODEC(FileDigestFromCM)
IPC_RECORD_CODEC(AllFilesResult)

}  // namespace ipc
