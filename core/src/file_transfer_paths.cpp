// The two sides of a transfer: this machine's file system, and the simulated peer's sandbox
// folder with its paths checked to stay inside it; the listings of either.
#include "file_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "corvalis_core/test_interface.h"
#include "file_transfer_internal.h"
#include "zev_common/config/paths.h"

namespace corvalis_core {
namespace {

// Turns a peer id into a single folder name. Neither '.' nor '/' survives, so an id such as "../x"
// becomes "___x" and cannot lead to another folder.
std::string sandbox_name(const std::string& peer_id) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char may
  // hold.
  for (char c : peer_id) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  return name.empty() ? std::string("_") : name;
}

// Compares whole components, not characters, so /box/ab is not within /box/a. The test is purely
// lexical: links must be resolved beforehand.
bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A root written "/box/" ends in an empty component that would match nothing in the path.
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

Side Side::local() { return Side{}; }

Side Side::of_peer(const std::string& peer_id) {
  Side side{.peer = true, .windows = peer_is_windows(peer_id), .root = test::file_sandbox(peer_id)};
  std::error_code ec;
  // Side::real compares fully resolved paths with the root, so the root must be resolved as well;
  // a link in its own path would otherwise make every path look outside.
  side.root = fs::weakly_canonical(side.root, ec);
  return side;
}

std::string Side::home() const {
  if (!peer) return zev_common::config::home_folder().value_or(fs::path("/")).string();
  // On a Windows peer, Side::real maps this to C/Users/user below the root, a folder that
  // file_sandbox creates.
  return windows ? std::string("C:\\Users\\user") : root.string();
}

// The real path of `spelled`; refused when it leaves the sandbox by any means.
Result<fs::path> Side::real(std::string spelled) const {
  if (spelled.empty()) spelled = home();
  // System calls stop at a NUL, so the path used would be shorter than the one checked.
  if (spelled.find('\0') != std::string::npos) return std::unexpected("Invalid path");
  if (!peer) return fs::path(spelled);
  std::vector<std::string> parts;
  std::string current;
  // The added separator closes the last component inside the loop. Empty components and "." are
  // dropped: "C:\a\\.\b" gives C:, a and b.
  for (char c : spelled + "/") {
    if (c == '/' || (windows && c == '\\')) {
      // Refused even where the result would stay inside, as in /box/a/../b.
      if (current == "..") return std::unexpected("Path escapes the shared folder: " + spelled);
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  fs::path path;
  if (windows) {
    // The drive becomes a folder of the root: "c:\Users\x" gives C/Users/x below it. No part can
    // contain a separator, so none can replace the path as an absolute one would.
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != ':') return std::unexpected("Invalid path: " + spelled);
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[0][0])));
    if (drive != 'C' && drive != 'D') return std::unexpected("No such drive: " + parts[0]);
    path = root / std::string(1, drive);
    for (size_t i = 1; i < parts.size(); ++i) path /= parts[i];
  } else {
    if (spelled.front() != '/') return std::unexpected("Invalid path: " + spelled);
    path = "/";
    for (const auto& part : parts) path /= part;
    // A first check on the spelling alone, before the file system is consulted.
    if (!within(root, path)) return std::unexpected("Path escapes the shared folder: " + spelled);
  }
  // Links are followed as far as the path exists: none may lead out.
  std::error_code ec;
  // The weak form accepts a path whose end does not exist yet, which creating folders needs.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec || !within(root, resolved)) return std::unexpected("Path escapes the shared folder: " + spelled);
  // The unresolved path is returned, so that callers can still tell a link from what it points to.
  return path;
}

// Adds a separator only where `base` lacks one: "C:" and "C:\" joined with "a" both give "C:\a".
std::string Side::join(const std::string& base, const std::string& name) const {
  if (base.empty()) return name;
  const char sep = windows ? '\\' : '/';
  const char last = base.back();
  return last == '/' || (windows && last == '\\') ? base + name : base + sep + name;
}

Result<FileItem> stat_item(const fs::path& path, std::string name) {
  struct stat link_info {}, info {};
  if (::lstat(path.c_str(), &link_info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const bool is_link = S_ISLNK(link_info.st_mode);
  const bool followed = ::stat(path.c_str(), &info) == 0;
  // A link whose target cannot be reached is described by its own data and so is listed as a file
  // link.
  if (!followed) info = link_info;
  FileItem item{.name = std::move(name), .type = kFile, .size = 0, .modified = info.st_mtim.tv_sec};
  if (S_ISDIR(info.st_mode)) {
    item.type = is_link ? kDirLink : kDir;
  } else {
    item.type = is_link ? kFileLink : kFile;
    item.size = info.st_size;
  }
  return item;
}

nlohmann::json item_json(const FileItem& item) {
  return {{"entry_type", item.type}, {"name", item.name}, {"size", item.size}, {"modified_time", item.modified}};
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Reads `real` but reports `spelled`, so the sandbox's location does not replace the peer's
// spelling. An entry that cannot be examined is left out; a failure of the walk itself fails the
// whole listing.
Result<nlohmann::json> list_dir(const fs::path& real, const std::string& spelled, int32_t id, bool show_hidden) {
  std::error_code ec;
  nlohmann::json entries = nlohmann::json::array();
  for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!show_hidden && hidden(name)) continue;
    if (auto item = stat_item(it->path(), name)) entries.push_back(item_json(*item));
  }
  if (ec) return std::unexpected(ec.message());
  return nlohmann::json{{"id", id}, {"path", spelled}, {"entries", entries}};
}

// Every file below `real` (links as files, never followed), or `real` itself when it is a file.
Result<std::vector<FileItem>> files_below(const fs::path& real, bool show_hidden) {
  std::error_code ec;
  const auto status = fs::symlink_status(real, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(status)) {
    // The empty name stands for the source itself: spelled_child returns the base unchanged for
    // it.
    auto item = stat_item(real, "");
    if (!item) return std::unexpected(item.error());
    return std::vector<FileItem>{*item};
  }
  std::vector<FileItem> out;
  for (fs::recursive_directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!show_hidden && hidden(name)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The link test comes first because is_directory() follows links, and a link to a folder has
    // to be recorded here.
    if (it->is_symlink() || !it->is_directory()) {
      if (auto item = stat_item(it->path(), it->path().lexically_relative(real).generic_string())) {
        // stat_item marks a link to a folder as kDirLink, but this list holds only file codes.
        if (it->is_symlink()) item->type = kFileLink;
        out.push_back(*item);
      }
    }
  }
  if (ec) return std::unexpected(ec.message());
  // The walk's order is unspecified; sorting gives each file the same position again while the
  // folder is unchanged.
  std::sort(out.begin(), out.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
  return out;
}

// With the base C:\Users and the relative name a/b, a Windows side gives C:\Users\a\b.
std::string spelled_child(const Side& side, const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  std::string rel = relative;
  if (side.windows) std::replace(rel.begin(), rel.end(), '/', '\\');
  return side.join(base, rel);
}

// The match is case-sensitive and may be anywhere in the id. It decides the sandbox's layout as
// well as the spelling of paths.
bool peer_is_windows(const std::string& peer_id) { return peer_id.find("windows") != std::string::npos; }

namespace test {

// Creates the folders on each call, so they are there before Side::of_peer resolves the root. C
// and D match the drives that Side::real accepts.
fs::path file_sandbox(const std::string& peer_id) {
  const fs::path root = zev_common::config::config_folder_path("file_sandbox") / sandbox_name(peer_id);
  std::error_code ec;
  if (peer_is_windows(peer_id)) {
    fs::create_directories(root / "C" / "Users" / "user", ec);
    fs::create_directories(root / "D", ec);
  } else {
    fs::create_directories(root, ec);
  }
  return root;
}

}  // namespace test
}  // namespace corvalis_core
