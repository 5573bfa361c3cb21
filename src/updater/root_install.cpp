/*
 * Takes a downloaded disk image to the point where a detached script can swap the application.
 * install_update_as_root drives the other functions: it makes a work folder, attaches the image,
 * copies the bundle out and detaches at once, then checks that copy against the installed bundle
 * and the expected version. The property lists are backed up into the same work folder, and the
 * script is rendered and launched last. Connections are asked about several times on the way,
 * because the steps take time in which a user may connect. Failures come back as an error status;
 * failures of the cleanup are at most logged.
 */
#include "updater/root_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "updater/gui_sessions.h"
#include "updater/sys_error.h"
#include "zev_common/config/paths.h"
#include "zev_common/lib/process_runner.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using zev_common::ErrorKind;
using zev_common::Result;
using zev_common::Status;
using zev_common::fail;

// A negative exit code marks a process that a signal ended, so the text reads "signal: 9" there
// and "exit status: 1" for an ordinary failure.
std::string exit_text(const zev_common::ProcessOutput& output) {
  if (output.exit_code < 0) return fmt::format("signal: {}", output.signal);
  return fmt::format("exit status: {}", output.exit_code);
}

// Reports nothing to the caller, which is already returning an error of its own that a failed
// removal must not replace; `log` decides whether the failure is at least written down.
void remove_work_dir(const fs::path& folder, bool log) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && log) ZEV_WARN(kLogUpdater, "[root-update] Failed to remove temp dir {}: {}", folder.string(), ec.message());
}

// PlistBuddy's "Print" of one key; `texts` are the three error texts of the caller.
struct PlistTexts {
  // The first two are prefixes that get a detail appended, so they end in a colon and a space;
  // `empty` is used as it stands.
  std::string failed, not_utf8, empty;
};
// The exit status is looked at before the output, so error text of a failed run is never taken for
// a value. The value is trimmed before the test for emptiness, so a lone line end counts as empty.
Result<std::string> plist_buddy_print(const RootUpdaterSettings& settings, const std::string& command,
                                      const fs::path& plist, const PlistTexts& texts) {
  auto output = zev_common::run_process(settings.plist_buddy, {"-c", command, plist.string()});
  if (!output) return std::unexpected(output.error());
  if (!output->succeeded()) return fail(texts.failed + trimmed(output->standard_error));
  if (!zev_common::is_valid_utf8(output->standard_output)) return fail(texts.not_utf8 + "invalid UTF-8");
  std::string value(zev_common::trim_white_space(output->standard_output));
  if (value.empty()) return fail(texts.empty);
  return value;
}

// diskutil on newer systems, hdiutil on older ones and where diskutil is missing.
Result<zev_common::ProcessOutput> run_image_tool(const RootUpdaterSettings& settings,
                                                 const std::vector<std::string>& diskutil_args,
                                                 const std::vector<std::string>& hdiutil_args) {
  // Strictly above 26: version 26 itself and the 0 that stands for an unknown version go straight
  // to hdiutil.
  if (settings.macos_major_version() > 26) {
    auto ran = zev_common::run_process(settings.diskutil, diskutil_args);
    // Only a diskutil that is not there leads to the fallback. One that ran and failed is returned
    // as it is, so the caller reports its exit status and hdiutil is not tried after it.
    if (ran || ran.error().kind != ErrorKind::NotFound) return ran;
    ZEV_WARN(kLogUpdater, "/usr/sbin/diskutil not found; falling back to hdiutil: {}", ran.error().message);
  }
  return zev_common::run_process(settings.hdiutil, hdiutil_args);
}

}  // namespace

// On success the caller owns the mount and has to hand it to detach_dmg_mount. Once the folder
// exists, a failed attach removes it here, so an error leaves the caller nothing to clean up.
Result<fs::path> attach_verified_dmg(const fs::path& image, const RootUpdaterSettings& settings) {
  auto made = zev_common::run_process(settings.mktemp, {"-d", settings.mount_dir_template});
  if (!made) return std::unexpected(made.error());
  if (!made->succeeded())
    return fail("Failed to create a private DMG mount directory: " + trimmed(made->standard_error));
  if (!zev_common::is_valid_utf8(made->standard_output)) return fail("Invalid DMG mount directory: invalid UTF-8");
  const fs::path mount(std::string(zev_common::trim_white_space(made->standard_output)));
  if (mount.empty()) return fail("Failed to create a private DMG mount directory");
  auto attached = run_image_tool(
      settings, {"image", "attach", "--readOnly", "--nobrowse", "--mountPoint", mount.string(), image.string()},
      {"attach", "-readonly", "-nobrowse", "-mountpoint", mount.string(), image.string()});
  if (!attached) {
    remove_dmg_mount_dir(mount);
    return std::unexpected(attached.error());
  }
  if (!attached->succeeded()) {
    remove_dmg_mount_dir(mount);
    return fail(fmt::format("Failed to attach DMG image at {} to {}: {}: {}", image.string(), mount.string(),
                            exit_text(*attached), trimmed(attached->standard_error)));
  }
  return mount;
}

// Returns no status, since the caller goes by the result of its copy and a mount left behind does
// not change that.
void detach_dmg_mount(const fs::path& mount, const RootUpdaterSettings& settings) {
  auto detached = run_image_tool(settings, {"eject", "force", mount.string()}, {"detach", mount.string(), "-force"});
  if (!detached)
    ZEV_WARN(kLogUpdater, "Failed to detach DMG mount {}: {}", mount.string(), detached.error().message);
  else if (!detached->succeeded())
    ZEV_WARN(kLogUpdater, "Failed to detach DMG mount {}: {}", mount.string(), exit_text(*detached));
  // Comes after the detach, because a folder with an image still mounted on it cannot be removed;
  // in that case the attempt fails and adds a second warning.
  remove_dmg_mount_dir(mount);
}

void remove_dmg_mount_dir(const fs::path& folder) {
  // rmdir rather than a recursive removal: if the image is still attached, a recursive one would
  // descend into the mounted volume. A folder that is already gone counts as done.
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return;
  // Saved first, as building the log text may change errno.
  const int error = errno;
  ZEV_WARN(kLogUpdater, "Failed to remove DMG mount directory {}: {}", folder.string(), std::strerror(error));
}

// Walks the tree depth first and stops at the first entry that breaks a rule. `framework_root` is
// the innermost framework folder around `path`, or nothing outside of one; the caller starts with
// nothing. lstat shows a link as a link, so the walk never follows one out of the bundle.
Status check_update_bundle_tree(const fs::path& path, const std::optional<fs::path>& framework_root) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path child = it->path();
      std::optional<fs::path> root = framework_root;
      const std::string name = child.filename().string();
      struct stat child_st {};
      // ".framework" has 10 characters. Only a real folder becomes the new root, not a link with
      // such a name. A framework nested in another replaces the outer root, so links in
      // B.framework inside A.framework must stay within B.framework.
      if (name.size() >= 10 && name.ends_with(".framework") && ::lstat(child.c_str(), &child_st) == 0 &&
          S_ISDIR(child_st.st_mode))
        root = child;
      if (auto checked = check_update_bundle_tree(child, root); !checked) return checked;
    }
    // A read error ends the loop as the last entry does, so it has to be told apart here;
    // otherwise a partly read folder would pass as checked.
    if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    if (!framework_root) return fail("[root-update] symlink outside framework: " + path.string());
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
    // A relative target counts from the folder of the link, not from the working directory:
    // A.framework/Versions/Current pointing to "B" means A.framework/Versions/B.
    if (target.is_relative()) target = (path.has_parent_path() ? path.parent_path() : fs::path(".")) / target;
    // Resolves ".." and further links on the way, and fails when the target does not exist, so a
    // dangling link is refused. The root is resolved as well, since /tmp itself may be a link and
    // the two paths would not compare otherwise.
    const fs::path canonical_target = fs::canonical(target, ec);
    if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
    const fs::path canonical_root = fs::canonical(*framework_root, ec);
    if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
    // Compares whole path components: with the root /w/A.framework, the target
    // /w/A.framework-old/x differs at the second component, although its text begins with that of
    // the root. The target lies inside when the root is used up first.
    auto [root_end, target_at] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical_target.begin(),
                                               canonical_target.end());
    if (root_end != canonical_root.end()) return fail("[root-update] symlink in update bundle: " + path.string());
    return {};
  }
  return fail("[root-update] unsupported file in update bundle: " + path.string());
}

Result<std::string> read_bundle_plist_value(const fs::path& bundle, const RootUpdaterSettings& settings) {
  const std::string key = "CFBundleIdentifier";
  return plist_buddy_print(settings, "Print :" + key, bundle / "Contents/Info.plist",
                           {"[root-update] failed to read bundle plist value " + key + ": ",
                            "[root-update] bundle plist value " + key + " is not UTF-8: ",
                            "[root-update] bundle plist value " + key + " is empty"});
}

Result<std::string> read_staged_bundle_version(const fs::path& plist, const RootUpdaterSettings& settings) {
  return plist_buddy_print(settings, "Print :CFBundleShortVersionString", plist,
                           {"[root-update] failed to read staged bundle version: ",
                            "[root-update] staged bundle version is not UTF-8: ",
                            "[root-update] staged bundle version is empty"});
}

Status backup_installed_plist(const fs::path& source, const fs::path& backup) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail("[root-update] required installed plist is missing: " + source.string());
    return fail_errno(errno);
  }
  // lstat does not follow links, so a property list that is a symbolic link is refused here too.
  if (!S_ISREG(st.st_mode)) return fail("[root-update] plist is not a regular file: " + source.string());
  std::error_code ec;
  fs::copy_file(source, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
  // becomes 0644.
  fs::permissions(backup, static_cast<fs::perms>(st.st_mode & 07777), ec);
  if (ec) return std::unexpected(zev_common::Error::io(ErrorKind::Other, ec.message()));
  return {};
}

Status install_update_as_root(const fs::path& image, std::string_view expected_version,
                              const RootUpdaterSettings& settings) {
  const std::string app = zev_common::config::APP_NAME();
  // The name becomes part of paths, launchd labels and the inputs of the script, so it is checked
  // before anything is built from it.
  if (auto valid = macos_integration::validate_app_name(app); !valid) return valid;

  auto made = zev_common::run_process(settings.mktemp, {"-d", settings.work_dir_template});
  if (!made) return std::unexpected(made.error());
  if (!zev_common::is_valid_utf8(made->standard_output))
    return fail("[root-update] mktemp output error: invalid UTF-8 in the folder name");
  const fs::path work(std::string(zev_common::trim_white_space(made->standard_output)));
  if (work.empty()) return fail("[root-update] Failed to create temp directory");
  // sweep_stale_folders only removes folders whose mode is exactly 0700, so this mode also lets a
  // later pass clear a work folder that an early return leaves behind.
  if (::chmod(work.c_str(), 0700) != 0) return fail_errno(errno);

  const fs::path installed = settings.applications / (app + ".app");
  const fs::path daemon_plist = macos_integration::daemon_plist_path(settings.launchd, app);
  const fs::path agent_plist = macos_integration::agent_plist_path(settings.launchd, app);
  ZEV_INFO(kLogUpdater, "[root-update] Starting silent root update from {}", image.string());

  if (has_active_connections(settings)) return fail("[root-update] Active session detected, deferring update.");
  if (std::error_code ec; !fs::exists(work, ec))
    return fail("[root-update] Temp directory does not exist: " + work.string());

  auto mount = attach_verified_dmg(image, settings);
  if (!mount) return std::unexpected(mount.error());
  const fs::path source = *mount / (app + ".app");
  const fs::path extracted = work / (app + ".app");
  auto copied = zev_common::run_process(settings.ditto, {source.string(), extracted.string()});
  // Detached before the result of the copy is looked at, so a failed copy does not leave the image
  // mounted. From here on only the extracted copy is used.
  detach_dmg_mount(*mount, settings);
  if (!copied) return std::unexpected(copied.error());
  if (!copied->succeeded())
    return fail(fmt::format("Failed to copy application from {} to {}: {}", source.string(), extracted.string(),
                            exit_text(*copied)));
  if (std::error_code ec; !fs::exists(extracted, ec))
    return fail("Copy operation failed - destination not found at " + extracted.string());
  ZEV_INFO(kLogUpdater, "[root-update] DMG extracted to {}", work.string());

  // Done before any value is read from the copy, so the property list read below is not a link
  // that leads out of the bundle.
  if (auto tree = check_update_bundle_tree(extracted, std::nullopt); !tree) return tree;
  auto installed_id = read_bundle_plist_value(installed, settings);
  if (!installed_id) return std::unexpected(installed_id.error());
  auto candidate_id = read_bundle_plist_value(extracted, settings);
  if (!candidate_id) return std::unexpected(candidate_id.error());
  // The installed bundle sets the identifier, so this install only replaces an application that is
  // already there with a readable property list.
  if (*installed_id != *candidate_id) return fail("[root-update] candidate bundle identifier mismatch");

  auto version = read_staged_bundle_version(extracted / "Contents/Info.plist", settings);
  if (!version || *version != expected_version) {
    remove_work_dir(work, true);
    if (!version) return std::unexpected(version.error());
    return fail(fmt::format("[root-update] staged bundle version mismatch: expected {}, found {}", expected_version,
                            *version));
  }

  // For Foo.app these are Foo.app.bak and Foo.app.failed-update. Anything found there, even a
  // dangling link, stops the install, and so does an lstat error other than "not found", because
  // the path cannot then be shown to be free.
  for (const char* suffix : {".bak", ".failed-update"}) {
    const fs::path recovery = installed.string() + suffix;
    struct stat st {};
    if (::lstat(recovery.c_str(), &st) == 0) {
      remove_work_dir(work, false);
      return fail("[root-update] stale application recovery path requires inspection: " + recovery.string());
    }
    if (errno != ENOENT) {
      // Kept before the removal, which makes system calls of its own and may change errno.
      const int error = errno;
      remove_work_dir(work, false);
      return fail_errno(error);
    }
  }

  const fs::path daemon_backup = work / "daemon_plist.bak";
  const fs::path agent_backup = work / "agent_plist.bak";
  // Both property lists must be there; if either is missing, the install ends before a script
  // exists.
  if (auto backed = backup_installed_plist(daemon_plist, daemon_backup); !backed) return backed;
  if (auto backed = backup_installed_plist(agent_plist, agent_backup); !backed) return backed;

  // "service" is what launchd starts; it runs "service-daemon" beside it.
  for (const char* name : {"service", "service-daemon"}) {
    const fs::path service = extracted / "Contents/MacOS" / name;
    if (std::error_code ec; !fs::is_regular_file(service, ec))
      return fail("[root-update] staged service binary is missing: " + service.string());
  }

  if (has_active_connections(settings)) {
    remove_work_dir(work, false);
    return fail("[root-update] Active session detected after extraction, deferring update.");
  }
  // The pause gives a connection that is just being set up time to show in the second check.
  settings.sleep(std::chrono::seconds(3));
  if (has_active_connections(settings)) return fail("[root-update] active session started before update launch");

  // The script is rendered for exactly these users, which is why the list is kept and compared
  // again before the launch.
  const std::vector<uint32_t> users = gui_session_uids(settings);
  macos_integration::UpdateScriptInputs inputs{app,
                                               users,
                                               macos_integration::agent_label(app),
                                               macos_integration::daemon_label(app),
                                               agent_plist,
                                               daemon_plist,
                                               work,
                                               installed,
                                               daemon_backup,
                                               agent_backup,
                                               extracted};
  auto text = macos_integration::render_update_script(inputs, settings.script);
  if (!text) return std::unexpected(text.error());
  auto script = macos_integration::write_update_script(work, *text);
  if (!script) return std::unexpected(script.error());
  // Done ahead of the last two checks, so that little time passes between them and the launch.
  auto executable = zev_common::run_process(settings.chmod, {"+x", script->string()});
  if (!executable) return std::unexpected(executable.error());
  if (!executable->succeeded())
    return fail("[root-update] failed to make update script executable: " + exit_text(*executable));

  // Both lists are sorted and free of duplicates, so != means a real change: {501} turning into
  // {501, 502} ends the install, since the script knows nothing of 502.
  if (gui_session_uids(settings) != users) return fail("[root-update] GUI session set changed before update launch");
  if (has_active_connections(settings)) return fail("[root-update] active session started before update launch");
  auto launched = macos_integration::launch_update_script(*script, settings.bash);
  if (!launched) return std::unexpected(launched.error());
  // The work folder stays in place after a launch, because the script was given the extracted
  // bundle and both backups by their paths in it.
  ZEV_INFO(kLogUpdater, "[root-update] Update script launched.");
  return {};
}

}  // namespace updater
