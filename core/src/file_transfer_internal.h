// The pieces that the files of the file transfer share: the two sides of a transfer and their
// listings (file_transfer_paths.cpp), one file's copy (file_transfer_copy.cpp) and the jobs with
// the events they post (file_transfer.cpp). Declarations only.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvalis_core {
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
template <class T>
using Result = std::expected<T, std::string>;

// Listing codes: directories below 3, drives 3, files from 4 on.
constexpr int kDir = 0, kDirLink = 1, kDrive = 3, kFile = 4, kFileLink = 5;

// One side of a transfer: this machine (paths as they are) or the peer (paths inside its sandbox,
// spelled in its own style).
struct Side {
  bool peer = false;
  bool windows = false;
  fs::path root;  // the sandbox, canonical; empty for this machine

  static Side local();
  static Side of_peer(const std::string& peer_id);

  std::string home() const;
  Result<fs::path> real(std::string spelled) const;
  std::string join(const std::string& base, const std::string& name) const;
};

struct FileItem {
  std::string name;  // relative to the job's source, '/'-separated
  int type = kFile;
  int64_t size = 0;
  int64_t modified = 0;
};

// file_transfer_paths.cpp
Result<FileItem> stat_item(const fs::path& path, std::string name);
nlohmann::json item_json(const FileItem& item);
bool hidden(const std::string& name);
Result<nlohmann::json> list_dir(const fs::path& real, const std::string& spelled, int32_t id, bool show_hidden);
Result<std::vector<FileItem>> files_below(const fs::path& real, bool show_hidden);
std::string spelled_child(const Side& side, const std::string& base, const std::string& relative);

struct Job {
  int32_t id = 0;
  std::string session_id;
  std::string peer_id;
  bool download = false;  // the source is the peer
  std::string path;       // the source, spelled on its side
  std::string to;         // the destination, spelled on its side
  bool include_hidden = false;
  int32_t file_num = 0;   // where the job starts, then where it is
  // The part of file `file_num` that an earlier job to the same place wrote before it stopped;
  // the copy goes on from its end. Then the part this job leaves when it stops half-way.
  std::optional<fs::path> partial;

  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool finished = false;
  std::optional<bool> answer;        // the overwrite answer for the file waited on
  std::optional<bool> remembered;    // the answer for every later conflict
  int32_t waiting_file = -1;
  std::thread worker;
};

// file_transfer_copy.cpp
Result<void> copy_file(Job& job, const fs::path& from, const fs::path& to, int64_t& done,
                       const std::function<void()>& progress, const std::optional<fs::path>& resume,
                       std::optional<fs::path>& left);
bool same_content(const fs::path& a, const fs::path& b);

// file_transfer.cpp
void post(const std::string& session_id, const nlohmann::json& event);
void post_error(const std::string& session_id, int32_t id, const std::string& err, int32_t file_num);
std::optional<std::string> peer_of(const std::string& session_id);

}  // namespace corvalis_core
