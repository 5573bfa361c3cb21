// Browsing and managing the files of either side of a file-transfer session: the listings, and
// the folders and files made, renamed and removed.
#include <algorithm>

#include "file_transfer.h"
#include "file_transfer_internal.h"
#include "wire_api.h"
#include "wire_reply.h"

namespace corvalis_core {
namespace {

// One answer to a peer-side or local request about a single path.
void answer_action(const std::string& session_id, int32_t id, const Result<void>& result, int32_t file_num = 0) {
  if (result) {
    post(session_id, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}});
  } else {
    post_error(session_id, id, result.error(), file_num);
  }
}

// The result is empty only for a remote side whose session has no peer. The callers have replied
// by then, so they return without posting any event.
std::optional<Side> side_of(const std::string& session_id, bool remote) {
  if (!remote) return Side::local();
  auto peer = peer_of(session_id);
  if (!peer) return std::nullopt;
  return Side::of_peer(*peer);
}

}  // namespace

namespace api {

// A remote request on a session without a peer gets the same answer as a local one, so the caller
// receives a platform in every case.
void session_get_platform(Reply<std::string> reply, SessionId sessionId, bool isRemote) {
  auto peer = peer_of(sessionId);
  if (!isRemote || !peer) return reply.ok("Linux");
  reply.ok(peer_is_windows(*peer) ? "Windows" : "Linux");
}

void session_read_local_dir_sync(Reply<std::string> reply, SessionId, std::string path, bool showHidden) {
  const Side side = Side::local();
  // The empty path is replaced before listing, so that the "path" in the answer names the folder
  // that was really read.
  if (path.empty()) path = side.home();
  auto listing = list_dir(path, path, 0, showHidden);
  if (!listing) return reply.fail("READ_DIR", listing.error());
  reply.ok(listing->dump());
}

void session_read_remote_dir(Reply<Unit> reply, SessionId sessionId, std::string path, bool includeHidden) {
  // The reply only acknowledges the call. The listing or the error follows as an event on the
  // session's stream, and the other functions here that reply first work the same way.
  reply.ok();
  auto side = side_of(sessionId, true);
  if (!side) return;
  // Side::real would also turn an empty path into the home folder, but the event has to carry the
  // spelling, so it is settled here.
  const std::string spelled = path.empty() ? side->home() : path;
  // A lone separator names no drive, and Side::real would refuse it as invalid. It stands for the
  // level above the drives, answered with C: and D:, the two drives that Side::real accepts.
  if (side->windows && (spelled == "/" || spelled == "\\")) {
    nlohmann::json drives = nlohmann::json::array();
    for (const char* drive : {"C:", "D:"}) drives.push_back(item_json(FileItem{drive, kDrive, 0, 0}));
    nlohmann::json value{{"id", 0}, {"path", spelled}, {"entries", drives}};
    post(sessionId, {{"name", "file_dir"}, {"is_local", "false"}, {"value", value.dump()}});
    return;
  }
  auto real = side->real(spelled);
  // A refused path is carried over into the listing's error, so that the one check below covers
  // both failures.
  auto listing = real ? list_dir(*real, spelled, 0, includeHidden) : Result<nlohmann::json>(std::unexpected(real.error()));
  if (!listing) return post_error(sessionId, 0, listing.error(), 0);
  post(sessionId, {{"name", "file_dir"}, {"is_local", "false"}, {"value", listing->dump()}});
}

// Lists the folders at or below `spelled` that hold nothing at all. A folder containing only
// hidden files is not empty here, even when hidden entries are left out. Each path is spelled in
// the side's own style.
static Result<nlohmann::json> empty_dirs(const Side& side, const std::string& spelled, bool include_hidden) {
  auto real = side.real(spelled);
  if (!real) return std::unexpected(real.error());
  nlohmann::json list = nlohmann::json::array();
  std::error_code ec;
  auto visit = [&](const fs::path& dir, const std::string& relative) {
    // A folder that cannot be read is just left out: the iterator's constructor or its next
    // increment overwrites `ec` before the loop tests it.
    if (fs::is_empty(dir, ec) && !ec) {
      list.push_back({{"id", 0}, {"path", spelled_child(side, spelled, relative)}, {"entries", nlohmann::json::array()}});
    }
  };
  // The status is that of the path itself, so a file, a link to a folder or a missing path gives
  // an empty list, not an error.
  if (!fs::is_directory(fs::symlink_status(*real, ec))) return list;
  // The iterator yields only what lies below its start, so the start folder is looked at
  // separately. Its empty relative name makes spelled_child return `spelled` unchanged.
  visit(*real, "");
  for (fs::recursive_directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!include_hidden && hidden(name)) {
      // Skipping the entry alone would still let the walk enter it, and .cache/tmp would be listed
      // although .cache is hidden.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // is_directory() follows links, so links are ruled out first; otherwise a link to an empty
    // folder would be listed as a folder.
    if (!it->is_symlink() && it->is_directory()) visit(it->path(), it->path().lexically_relative(*real).generic_string());
  }
  if (ec) return std::unexpected(ec.message());
  return list;
}

void session_read_local_empty_dirs_recursive_sync(Reply<std::string> reply, SessionId, std::string path,
                                                  bool includeHidden) {
  auto list = empty_dirs(Side::local(), path, includeHidden);
  if (!list) return reply.fail("READ_DIR", list.error());
  reply.ok(list->dump());
}

void session_read_remote_empty_dirs_recursive_sync(Reply<Unit> reply, SessionId sessionId, std::string path,
                                                   bool includeHidden) {
  reply.ok();
  auto side = side_of(sessionId, true);
  if (!side) return;
  auto list = empty_dirs(*side, path, includeHidden);
  if (!list) return post_error(sessionId, 0, list.error(), 0);
  post(sessionId, {{"name", "empty_dirs"}, {"is_local", "false"},
                   {"value", nlohmann::json{{"path", path}, {"empty_dirs", *list}}.dump()}});
}

// Removes nothing itself: it posts one flat list of the files below `path`, under the caller's
// action id. Folders do not appear in it, and links are entries of their own.
void session_read_dir_to_remove_recursive(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                                          bool isRemote, bool showHidden) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  auto files = files_below(*real, showHidden);
  if (!files) return post_error(sessionId, actId, files.error(), 0);
  nlohmann::json entries = nlohmann::json::array();
  for (auto item : *files) {
    // files_below separates names with '/', while a Windows peer's names need its own separator:
    // docs/a.txt becomes docs\a.txt. The loop works on a copy of each item.
    if (side->windows) std::replace(item.name.begin(), item.name.end(), '/', '\\');
    entries.push_back(item_json(item));
  }
  post(sessionId, {{"name", "file_dir"}, {"is_local", isRemote ? "false" : "true"},
                   {"value", nlohmann::json{{"id", actId}, {"path", path}, {"entries", entries}}.dump()}});
}

void session_create_dir(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  // Missing parents are made too, and a folder that already exists is no error, so repeating the
  // request still ends in "job_done".
  fs::create_directories(*real, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

void session_rename_file(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                         std::string newName, bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  // The new name does not pass through Side::real, so it has to be one plain component. A
  // separator or ".." would turn the rename into a move to another folder.
  const bool bad_name = newName.empty() || newName == "." || newName == ".." ||
                        newName.find_first_of(side->windows ? "/\\" : "/") != std::string::npos ||
                        newName.find('\0') != std::string::npos;
  if (bad_name) return post_error(sessionId, actId, "Invalid file name: " + newName, 0);
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  fs::rename(*real, real->parent_path() / newName, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

void session_remove_file(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path, int32_t fileNum,
                         bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  // The link itself is removed, never what it points to: a link that leads out is found
  // through its folder.
  const size_t cut = path.find_last_of(side->windows ? "/\\" : "/") + 1;
  // For "/a/b.txt" the cut is 3, which gives the name "b.txt" and the folder "/a/". A path ending
  // in a separator gives an empty name, refused below.
  const std::string name = path.substr(cut);
  auto parent = side->real(path.substr(0, cut));
  auto real = side->real(path);
  // `real` serves only the error text. That the whole path is refused does not stop the removal as
  // long as its folder is accepted.
  if (name.empty() || name == "." || name == ".." || !parent) {
    return post_error(sessionId, actId, real ? "Not a file: " + path : real.error(), fileNum);
  }
  std::error_code ec;
  const fs::path target = *parent / name;
  // fs::remove would also delete an empty folder, so folders are refused first. The status does
  // not follow links, so a link to a folder can still be removed.
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    return post_error(sessionId, actId, "Not a file: " + path, fileNum);
  }
  // A file that is already gone sets no error, so the answer is "job_done" then too.
  fs::remove(target, ec);
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>(), fileNum);
}

void session_remove_all_empty_dirs(Reply<Unit> reply, SessionId sessionId, int32_t actId, std::string path,
                                   bool isRemote) {
  reply.ok();
  auto side = side_of(sessionId, isRemote);
  if (!side) return;
  auto real = side->real(path);
  if (!real) return post_error(sessionId, actId, real.error(), 0);
  std::error_code ec;
  // The folders are gathered before any is removed, so the walk never runs over a tree that is
  // changing. The starting folder is among them.
  std::vector<fs::path> dirs{*real};
  for (fs::recursive_directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink() && it->is_directory()) dirs.push_back(it->path());
  }
  // Deepest first, so that a folder emptied by its children goes too.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  // A parent's path is a prefix of its children's and so sorts after them: /a/b/c, /a/b, /a.
  // Folders that still hold files stay, and a failure on one folder does not stop the rest or
  // change the answer.
  for (const auto& dir : dirs) {
    std::error_code ignored;
    if (fs::is_empty(dir, ignored)) fs::remove(dir, ignored);
  }
  answer_action(sessionId, actId, ec ? Result<void>(std::unexpected(ec.message())) : Result<void>());
}

}  // namespace api
}  // namespace corvalis_core
