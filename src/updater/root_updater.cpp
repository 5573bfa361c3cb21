/*
 * Runs the root updater's endless loop: wait, make one pass, sleep for as long as the pass says.
 * Before the first pass, root_update_thread_start sits out what is left of the back-off after a
 * failed update and clears its marker. run_update_pass turns each outcome into a waiting time and
 * does the real work in locked_pass, under a file lock that keeps a second updater out. That
 * function checks the options, sweeps old folders, fetches signed metadata, downloads the image
 * and hands it to install_update_as_root.
 */
#include "updater/root_updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "updater/gui_sessions.h"
#include "updater/root_install.h"
#include "updater/sys_error.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/logger.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zev_common::Result;
using zev_common::Status;
using zev_common::fail;

constexpr auto kStartWait = 30s;
constexpr auto kFailureBackoff = 1800s;
// Ten minutes; a log line in run_update_pass names this time in words and has to change with it.
constexpr auto kBusyWait = 600s;
constexpr auto kErrorWait = 1800s;
constexpr auto kInstalledWait = 1800s;
// A day. It also follows a pass that finds auto-update switched off, so switching it on may take
// that long to show.
constexpr auto kIdleWait = 86400s;
constexpr auto kStaleAge = 1800s;

// The update lock: held from taking it to the end of the pass.
class UpdateLock {
 public:
  ~UpdateLock() {
    // Closing the descriptor releases the flock. The file stays, so the next pass locks the same
    // one.
    if (fd_ >= 0) ::close(fd_);
  }
  // To be called once per object, as a second call would overwrite the open descriptor. After a
  // failure past the open, the destructor still closes it.
  Status take(const fs::path& path) {
    // O_CLOEXEC keeps the tools and the detached script from inheriting the descriptor; a process
    // that held it would keep the lock after the pass has ended.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      // A symbolic link or a folder at the lock path is not the lock.
      if (errno == ELOOP || errno == EISDIR) return fail("[root-update] update lock is not a root-owned regular file");
      return fail_errno(errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail_errno(errno);
    if (st.st_uid != 0 || !S_ISREG(st.st_mode)) return fail("[root-update] update lock is not a root-owned regular file");
    // Narrows a new file as well as one that already existed with wider permissions; a call broken
    // off by a signal is repeated.
    while (::fchmod(fd_, 0600) != 0) {
      if (errno != EINTR) return fail_errno(errno);
    }
    // LOCK_NB makes a held lock an immediate error instead of a wait, and the pass is tried again
    // after kErrorWait.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail("[root-update] another update is already running");
      return fail_errno(errno);
    }
    return {};
  }

 private:
  int fd_ = -1;
};

// What remains of the back-off after the failed transaction the marker dates.
std::chrono::nanoseconds remaining_backoff(const RootUpdaterSettings& settings) {
  struct stat st {};
  // With no readable time the full back-off applies, and likewise below when the marker's time
  // lies in the future. A marker 600 seconds old leaves 1800 - 600 = 1200 seconds.
  if (::stat(settings.failure_marker.c_str(), &st) != 0) return kFailureBackoff;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = settings.now();
  if (changed > now) return kFailureBackoff;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - changed);
  if (elapsed >= kFailureBackoff) return 0ns;
  return kFailureBackoff - elapsed;
}

void sweep_stale_folders(const RootUpdaterSettings& settings) {
  std::error_code ec;
  const auto now = settings.now();
  for (fs::directory_iterator it(settings.temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".corvalisupdate-root-") && !name.starts_with(".corvalisdownload-")) continue;
    const fs::path path = settings.temp_folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // The name alone does not prove that the updater made the folder. It must also be a real
    // folder, owned by root, with mode exactly 0700; one with 0755 is left alone.
    if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 || st.st_uid != 0) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        now - std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)));
    // A folder dated in the future has a negative age and is kept. Exactly 1800 seconds is old
    // enough.
    if (age < kStaleAge) continue;
    std::error_code removed;
    fs::remove_all(path, removed);
    if (removed)
      ZEV_WARN(kLogUpdater, "[root-update] Failed to remove stale temp dir {}: {}", path.string(), removed.message());
  }
}

void remove_download_dir(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) ZEV_WARN(kLogUpdater, "[root-update] Failed to remove temp dir {}: {}", folder.string(), ec.message());
}

// Steps 3 to 13 of a pass, under the lock; an error ends the pass.
Result<std::chrono::seconds> locked_pass(const RootUpdaterSettings& settings, UpdateLock& lock) {
  // The lock comes before all else, so the sweep and the download never run beside those of
  // another updater that holds it.
  if (auto taken = lock.take(settings.lock_file); !taken) return std::unexpected(taken.error());
  // Only the exact text "Y" switches updates on; an unset option counts as off.
  if (zev_common::config::get_option("allow-auto-update") != "Y") {
    ZEV_INFO(kLogUpdater, "[root-update] Auto update is disabled, skipping.");
    return kIdleWait;
  }
  if (zev_common::config::APP_NAME() != settings.stock_app_name) {
    ZEV_INFO(kLogUpdater, "[root-update] Custom client detected, skipping stock update.");
    return kIdleWait;
  }
  sweep_stale_folders(settings);
  if (auto checked = common::check_software_update_blocking(settings.version_check); !checked)
    return fail("[root-update] Failed to check for software update: " + checked.error().message);
  const std::string update_url = common::software_update_url();
  // An empty address after a successful check means there is nothing to install. That is no error,
  // so the pass waits a day instead of half an hour.
  if (update_url.empty()) {
    ZEV_INFO(kLogUpdater, "[root-update] No update available.");
    return kIdleWait;
  }
  auto verified = fetch_signed_update_metadata(update_url, ArtifactSelector{}, settings.download);
  if (!verified) return std::unexpected(verified.error());
  ZEV_INFO(kLogUpdater, "[root-update] New version: {}, downloading from {}", verified->version, verified->url);
  // Only success or failure of the lookup matters here. It comes before a folder is made, so a
  // refused address leaves nothing to remove.
  if (!download_path_from_url(verified->url, settings.download))
    return fail("[root-update] URL failed allowlist check: " + verified->url);

  auto folder = create_private_download_dir(settings.download);
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / verified->file_name;
  if (auto downloaded = download_update_file(verified->url, file, verified->sha256, verified->size, settings.download);
      !downloaded) {
    remove_download_dir(*folder);
    return std::unexpected(downloaded.error());
  }
  ZEV_INFO(kLogUpdater, "[root-update] Downloaded and verified at {}", file.string());
  // Asked again because a long download gives users time to connect after the check at the start
  // of the pass.
  if (has_active_connections(settings)) {
    remove_download_dir(*folder);
    return fail("[root-update] Active session started during download, deferring update.");
  }
  auto installed = install_update_as_root(file, verified->version, settings);
  // Removed after success as well: by then the bundle has been copied to the install's own work
  // folder and the image detached, so the script does not need the download.
  remove_download_dir(*folder);
  if (!installed) return std::unexpected(installed.error());
  return kInstalledWait;
}

}  // namespace

void RootUpdaterSettings::default_sleep(std::chrono::nanoseconds duration) {
  // sleep_for resumes after interruptions until the whole time has passed.
  std::this_thread::sleep_for(duration);
}

void root_update_thread_start(const RootUpdaterSettings& settings) {
  ZEV_INFO(kLogUpdater, "[root-update] Auto-update scheduler thread started.");
  settings.sleep(kStartWait);
  struct stat st {};
  // Without a marker there is no back-off, and the first pass starts right after the 30 seconds.
  if (::lstat(settings.failure_marker.c_str(), &st) != 0) return;
  const auto remaining = remaining_backoff(settings);
  if (remaining > 0ns) {
    ZEV_INFO(kLogUpdater, "[root-update] Previous update failed; retrying in {} seconds.",
             std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
    settings.sleep(remaining);
  }
  if (::unlink(settings.failure_marker.c_str()) == 0) {
    // The marker is cleared only after the wait, so a restart during the back-off resumes it from
    // the marker's time instead of skipping it.
    ZEV_INFO(kLogUpdater, "[root-update] Previous update retry interval elapsed.");
  } else if (const int error = errno; error != ENOENT) {
    ZEV_WARN(kLogUpdater, "[root-update] Failed to clear failure marker: {}", std::strerror(error));
  }
}

std::chrono::seconds run_update_pass(const RootUpdaterSettings& settings) {
#if defined(__linux__)
  // Root has no server of its own to ask here, and no user may be logged in
  // for hours: the updater waits without a line per pass, telling it once.
  static std::atomic<bool> told_no_endpoint{false};
  if (no_user_endpoint(settings)) {
    // exchange returns the earlier value, so only the first pass in a row without an endpoint logs
    // the line; the reset further down lets the next such stretch log it again.
    if (!told_no_endpoint.exchange(true)) {
      ZEV_INFO(kLogUpdater, "[root-update] No user server to ask about active sessions; waiting for one.");
    }
    return kBusyWait;
  }
  told_no_endpoint = false;
#endif
  ZEV_INFO(kLogUpdater, "[root-update] Running scheduled update check...");
  // Asked before the lock is taken, so an ordinary busy user leads to the short wait and an info
  // line instead of an error.
  if (has_active_connections(settings)) {
    ZEV_INFO(kLogUpdater, "[root-update] Active session in progress, retrying in 10 min.");
    return kBusyWait;
  }
  Result<std::chrono::seconds> waited = kErrorWait;
  {
    // The inner block ends the lock's life before the result is returned; otherwise it could be
    // held through the caller's sleep.
    UpdateLock lock;
    waited = locked_pass(settings, lock);
  }
  if (waited) return *waited;
  ZEV_ERROR(kLogUpdater, "[root-update] Update check failed: {}", waited.error().message);
  return kErrorWait;
}

void root_update_scheduler(const RootUpdaterSettings& settings) {
  root_update_thread_start(settings);
  for (;;) {
    const auto wait = run_update_pass(settings);
    settings.sleep(wait);
  }
}

}  // namespace updater
