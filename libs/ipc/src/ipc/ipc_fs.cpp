/*
 * Prepares what a Unix socket endpoint needs on disk: its folder, a free name for the socket, and
 * the pid file. open_ipc_parent opens or creates the folder and returns it as an open descriptor.
 * The other functions work from such a descriptor and a bare entry name, so they keep acting on
 * the folder that was opened even if its path is renamed meanwhile. Entries are examined without
 * following links, and owners are compared with the effective uid. Failures of system calls keep
 * the error kind that belongs to their errno.
 */
#include "ipc/ipc_fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <random>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "zev_common/io_error.h"
#include "zev_common/utf8_text.h"

namespace ipc {

using zev_common::ErrorKind;
using zev_common::Result;
using zev_common::Status;

namespace {

// O_NOFOLLOW covers only the last part of the path: links further up are still followed.
constexpr int kFolderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// A pid has at most ten digits; the rest leaves room for white space around it.
constexpr std::size_t kPidFileLimit = 64;

std::string os_text(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::system_category()).message(),
                     err);
}

// Goes through a system-category error code so that errno values are sorted into kinds by the same
// rules as socket errors.
ErrorKind kind_of(int err) {
  return zev_common::io_error(boost::system::error_code(err, boost::system::system_category()))
      .kind;
}

// An error of the system call that failed with `err`, its category kept.
std::unexpected<zev_common::Error> os_fail(int err, std::string message) {
  return zev_common::fail(kind_of(err), std::move(message));
}

std::unexpected<zev_common::Error> bad_entry_name(const std::string& folder,
                                                  const std::string& entry) {
  if (entry.find('/') != std::string::npos) {
    return zev_common::fail(
        ErrorKind::InvalidInput,
        fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", folder,
                    entry));
  }
  return zev_common::fail(
      ErrorKind::InvalidInput,
      fmt::format("invalid ipc parent entry name: parent={}, entry={}, err={}", folder,
                  zev_common::utf8_lossy(entry), "file name contained an unexpected NUL byte"));
}

// The name is later passed as a C string relative to a folder descriptor: a slash would lead to
// another folder, and a NUL would cut the name short, so that "a", NUL, "b" would act on the entry
// "a".
bool usable_entry_name(const std::string& entry) {
  return !entry.empty() && entry.find('/') == std::string::npos &&
         entry.find('\0') == std::string::npos;
}

// Renames the entry `path` (never following it, whatever it is) to a fresh
// random name in the same folder; the new path.
Result<std::string> move_entry_aside(const std::string& path) {
  const std::filesystem::path entry(path);
  const std::string folder = entry.parent_path().native();
  const std::string name = entry.filename().native();
  // Both names are resolved against this one descriptor, so the entry cannot end up in another
  // folder. Unlike kFolderFlags, a link is followed here, since the folder above may be one, as
  // /tmp is on macOS.
  const zev_common::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) {
    // errno is copied before anything else runs, because building the message may change it. The
    // failures below do the same.
    const int err = errno;
    return os_fail(err, fmt::format("failed to open the folder of a foreign ipc parent: parent={}, err={}",
                                    path, os_text(err)));
  }
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Two 32-bit draws fill the 64 bits, printed as 16 hex digits: for the entry "x" the value 255
    // gives "x.moved-00000000000000ff".
    const uint64_t value = (static_cast<uint64_t>(random()) << 32) | random();
    const std::string aside = fmt::format("{}.moved-{:016x}", name, value);
    struct stat st {};
    // A name already taken is passed over, because renameat would replace an existing file without
    // any error.
    if (::fstatat(folder_fd.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(folder_fd.get(), name.c_str(), folder_fd.get(), aside.c_str()) == 0)
      return folder + "/" + aside;
    const int err = errno;
    // An empty path counts as success: the name is free, which is all the caller's next pass
    // needs.
    if (err == ENOENT) return std::string();  // gone by itself
    // These two errors mean that the random name got taken after the look above, so another one is
    // drawn, up to eight in all.
    if (err != EEXIST && err != ENOTEMPTY) {
      return os_fail(err, fmt::format("failed to move a foreign ipc parent aside: parent={}, err={}", path,
                                      os_text(err)));
    }
  }
  return zev_common::fail(ErrorKind::PermissionDenied,
                          fmt::format("failed to move a foreign ipc parent aside: parent={}", path));
}

}  // namespace

// Decides both modes below. Every other postfix, the empty one of the main endpoint included,
// counts as private to its user.
bool is_service_scoped(std::string_view postfix) {
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

// 0711 lets other users pass through to a socket whose name they know, but not list the folder.
uint32_t ipc_folder_mode(std::string_view postfix) {
  return is_service_scoped(postfix) ? 0711 : 0700;
}

// Connecting to a Unix socket needs write permission on it on Linux, hence 0666 where every user
// may connect.
uint32_t ipc_socket_mode(std::string_view postfix) {
  return is_service_scoped(postfix) ? 0666 : 0600;
}

// Splits "/tmp/x/ipc" into the folder "/tmp/x" and the entry "ipc", then opens the folder, making
// it if it is missing. The loop only settles which object stands under the name; type, owner and
// mode are then checked on the descriptor itself, so a later swap of the path cannot change what
// was checked. The socket entry is not touched here.
Result<IpcParent> open_ipc_parent(std::string_view postfix, const std::string& socket_path) {
  const std::filesystem::path path(socket_path);
  const std::string folder = path.parent_path().native();
  const std::string entry = path.filename().native();
  if (folder.empty() || entry.empty() || !zev_common::is_valid_utf8(entry)) {
    return zev_common::fail(
        ErrorKind::InvalidInput,
        fmt::format("invalid ipc path: {}", zev_common::utf8_lossy(socket_path)));
  }
  const uint32_t mode = ipc_folder_mode(postfix);
  const uint32_t euid = ::geteuid();

  std::string moved_aside;
  int fd = -1;
  // Root's folders lie where every user may write (/tmp), and what another
  // user put under the name first must not keep root's server from ever
  // starting. Each pass moves one such entry aside; someone who keeps putting
  // new ones there only gets the refusal below.
  for (int pass = 0;; ++pass) {
    fd = ::open(folder.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST means that someone made the entry since the open failed; the second open takes it
      // and it is judged like any entry found at first.
      if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        const int err = errno;
        return os_fail(
            err, fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}",
                             postfix, folder, os_text(err)));
      }
      fd = ::open(folder.c_str(), kFolderFlags);
    }
    bool foreign = false;
    if (fd >= 0) {
      struct stat st {};
      // A failed fstat does not count as foreign: the loop ends and the fstat after it reports the
      // error.
      foreign = ::fstat(fd, &st) == 0 && st.st_uid != euid;
    } else {
      // A link (not followed) or something that is no folder.
      foreign = errno == ELOOP || errno == ENOTDIR;
    }
    // Only root moves entries, in passes 0, 1 and 2. Pass 3 keeps whatever it finds, and the
    // checks after the loop refuse it if it is still foreign.
    if (!foreign || euid != 0 || pass == 3) break;
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    auto aside = move_entry_aside(folder);
    if (!aside) return std::unexpected(std::move(aside.error()));
    moved_aside = std::move(*aside);
    errno = saved;
  }
  if (fd < 0) {
    const int err = errno;
    return os_fail(
        err, fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}",
                         postfix, folder, os_text(err)));
  }
  // The descriptor belongs to `parent` from here on, so the error returns below close it too.
  IpcParent parent{zev_common::UniqueFd(fd), folder, entry, false, std::move(moved_aside)};

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    return os_fail(err, fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}",
                                    postfix, folder, os_text(err)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return zev_common::fail(
        ErrorKind::PermissionDenied,
        fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, folder));
  }
  // A folder that someone else made is never adopted, not even by root: what
  // its maker left inside would stay behind in the server's own folder.
  if (st.st_uid != euid) {
    return zev_common::fail(
        ErrorKind::PermissionDenied,
        fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix,
                    euid, st.st_uid, folder));
  }
  // The mask includes the setuid, setgid and sticky bits, so 01700 is corrected as well as 0755
  // where 0700 is wanted. A folder just made can also need this: a umask of 077 turns 0711 into
  // 0700, and it is then marked as repaired too.
  if ((st.st_mode & 07777) != mode) {
    if (::fchmod(fd, mode) != 0) {
      const int err = errno;
      return os_fail(
          err, fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}", postfix,
                           folder, os_text(err)));
    }
    parent.repaired = true;
  }
  return parent;
}

// Succeeds once nothing stands under the name, whether it was removed here or was never there.
Status scrub_ipc_parent_entry(int folder_fd, const std::string& folder, const std::string& entry) {
  if (!usable_entry_name(entry)) return bad_entry_name(folder, entry);
  struct stat st {};
  if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    return os_fail(
        err,
        fmt::format(
            "failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
            folder, entry, os_text(err)));
  }
  // Only the folder's owner can put entries here: a stray file or an empty
  // folder is a leftover of ours and would keep the socket from being bound.
  // A link or another user's socket (made while someone else owned the
  // folder) stays, and so does a folder with something in it.
  const bool ours = S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
  if (!ours && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return zev_common::fail(ErrorKind::PermissionDenied,
                            fmt::format("refusing to remove preexisting ipc parent dir entry that "
                                        "is not our socket: parent={}, entry={}",
                                        folder, entry));
  }
  // AT_REMOVEDIR removes only an empty folder, so one with contents comes back as an error. An
  // entry that vanished since the look above is as good as removed.
  if (::unlinkat(folder_fd, entry.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    const int err = errno;
    return os_fail(
        err,
        fmt::format(
            "failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
            folder, entry, os_text(err)));
  }
  return {};
}

// Gives a pid only when the whole content is one positive number; a missing, empty or malformed
// file gives nullopt without saying which.
std::optional<int32_t> read_ipc_pid_file(int folder_fd, const std::string& entry) {
  if (!usable_entry_name(entry)) return std::nullopt;
  // Without O_NONBLOCK, opening a FIFO placed under this name would wait for a writer; this way it
  // opens and the S_ISREG test turns it away.
  const zev_common::UniqueFd fd(
      ::openat(folder_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char bytes[kPidFileLimit];
  const ssize_t n = ::read(fd.get(), bytes, sizeof(bytes));
  if (n <= 0) return std::nullopt;
  const std::string text =
      zev_common::utf8_lossy(std::string_view(bytes, static_cast<std::size_t>(n)));
  const std::string_view digits = zev_common::trim_white_space(text);
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The number must use up the whole text: "123" and a newline pass after trimming, while "12a"
  // stops at the "a" and "-5" does not parse as unsigned. Zero is no process's pid, and the upper
  // bound keeps the cast below from turning negative.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid == 0 || pid > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(pid);
}

// Makes a new file rather than rewriting an old one, then checks its owner, sets its mode and
// writes the pid as plain digits. `path` serves the messages only; the file is reached through
// `folder_fd`.
Status write_ipc_pid_file(int folder_fd, const std::string& folder, const std::string& entry) {
  const std::string path = folder + "/" + entry;
  if (entry.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) {
    return zev_common::fail(
        ErrorKind::InvalidInput,
        fmt::format("invalid pid file path '{}': {}", zev_common::utf8_lossy(path),
                    "file name contained an unexpected NUL byte"));
  }
  if (!usable_entry_name(entry)) return bad_entry_name(folder, entry);
  const uint32_t euid = ::geteuid();
  // O_EXCL makes the open fail if the name exists in any form, so a descriptor obtained with these
  // flags is for a file this call created.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

  zev_common::UniqueFd fd(::openat(folder_fd, entry.c_str(), kCreate, 0600));
  if (fd.get() < 0 && errno == EEXIST) {
    // The pid file of an earlier run is replaced; whatever else stands there
    // (a link to a file elsewhere, a hard link, another user's file) is
    // refused: writing into it would write into a file we did not make.
    struct stat old {};
    if (::fstatat(folder_fd, entry.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      return os_fail(err, fmt::format("failed to stat pid file '{}': {}", path, os_text(err)));
    }
    if (!S_ISREG(old.st_mode)) {
      return zev_common::fail(ErrorKind::PermissionDenied,
                              fmt::format("pid file path is not a regular file: '{}'", path));
    }
    if (old.st_uid != euid) {
      return zev_common::fail(
          ErrorKind::PermissionDenied,
          fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", euid, old.st_uid,
                      path));
    }
    if (old.st_nlink != 1) {
      return zev_common::fail(
          ErrorKind::PermissionDenied,
          fmt::format("pid file has further hard links: {} for '{}'", old.st_nlink, path));
    }
    if (::unlinkat(folder_fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
      const int err = errno;
      return os_fail(err, fmt::format("failed to replace pid file '{}': {}", path, os_text(err)));
    }
    // Tried just once more: if the name is taken again in between, O_EXCL fails and the error is
    // returned below.
    fd.reset(::openat(folder_fd, entry.c_str(), kCreate, 0600));
  }
  if (fd.get() < 0) {
    const int err = errno;
    return os_fail(
        err, fmt::format("failed to open pid file with no-follow '{}': {}", path, os_text(err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return os_fail(err, fmt::format("failed to stat pid file '{}': {}", path, os_text(err)));
  }
  if (st.st_uid != euid) {
    return zev_common::fail(ErrorKind::PermissionDenied,
                            fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'",
                                        euid, st.st_uid, path));
  }
  // The creation mode is narrowed by the umask, never widened: set it exactly.
  if (::fchmod(fd.get(), 0600) != 0) {
    const int err = errno;
    return os_fail(err, fmt::format("failed to chmod pid file '{}': {}", path, os_text(err)));
  }
  // Until the first write the file is empty, which read_ipc_pid_file answers with nullopt.
  const std::string text = std::to_string(::getpid());
  std::size_t written = 0;
  // A write may take only part of the text: if 2 bytes of "1234" go out, the next round starts at
  // "34". An interrupted call is repeated from the same place.
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return os_fail(err, fmt::format("failed to write pid file '{}': {}", path, os_text(err)));
    }
    if (n == 0)
      return zev_common::fail(
          ErrorKind::Other,
          fmt::format("failed to write pid file '{}': write returned 0 bytes", path));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace ipc
