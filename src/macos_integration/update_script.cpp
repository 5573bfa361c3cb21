/*
 * Builds the shell script of an update and starts it, in three steps the caller runs in order:
 * render the text, write it to the work folder, launch the file. Rendering turns each input and
 * setting into a quoted `NAME='value'` line and puts the block where the embedded template has its
 * marker. No state is kept between the steps; text, path and process id are handed on through
 * return values. Failures come back as error results, and a failed write removes its partial file.
 */
#include "macos_integration/update_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "macos_integration/embedded_resources.h"

extern char** environ;

namespace macos_integration {

namespace fs = std::filesystem;
using zev_common::ErrorKind;
using zev_common::fail;

namespace {

constexpr std::string_view kInputsLine = "@SCRIPT_INPUTS@";

// Spelled out instead of using std::isalnum, which depends on the locale and is undefined for
// negative char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One shell word that stands for exactly `value`, whatever it holds.
std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// Seconds as the script's `sleep` takes them: "1", "0.250".
std::string seconds_text(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  // The padding to three digits keeps the value right: 1050 ms gives "1.050", where an unpadded
  // remainder would give "1.50".
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

}  // namespace

zev_common::Status validate_app_name(std::string_view name) {
  if (name.empty()) return fail(ErrorKind::InvalidInput, "Application name must not be empty.");
  bool ok = is_ascii_alnum(name.front()) || name.front() == '_';
  // The empty check above makes front() and substr(1) valid; for a one-character name the loop has
  // nothing to test.
  for (char c : name.substr(1)) ok = ok && (is_ascii_alnum(c) || c == '_' || c == '-');
  if (!ok) {
    return fail(
        ErrorKind::InvalidInput,
        fmt::format(
            "Application name must start with {} and contain only letters, numbers, hyphens, "
            "and underscores.",
            "a letter, number, or underscore"));
  }
  return {};
}

zev_common::Result<std::string> render_update_script(const UpdateScriptInputs& inputs,
                                                     const UpdateScriptSettings& settings) {
  if (auto valid = validate_app_name(inputs.app_name); !valid)
    return std::unexpected(valid.error());
  if (inputs.agent_uids.empty())
    return fail(ErrorKind::InvalidInput, "update script needs at least one user");
  if (settings.wait_rounds <= 0 || settings.write_plists_rounds <= 0 ||
      settings.round_pause.count() <= 0 || settings.confirm_pause.count() <= 0) {
    return fail(ErrorKind::InvalidInput, "update script waits must be positive");
  }

  // Joined with single spaces, so users 0 and 501 become the one quoted word '0 501'.
  std::string uids;
  for (uint32_t uid : inputs.agent_uids) {
    if (!uids.empty()) uids += ' ';
    uids += std::to_string(uid);
  }

  std::string assignments;
  std::string error;
  const auto text = [&](std::string_view name, std::string_view value) {
    // The explicit length 3 is needed because the set contains a NUL, at which a plain literal
    // would end. Only the first error is kept, and assembly runs on until it is checked after the
    // last assignment.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos &&
        error.empty()) {
      error = fmt::format("update script input {} holds a line break or NUL", name);
    }
    assignments += fmt::format("{}={}\n", name, shell_quote(value));
  };
  const auto path = [&](std::string_view name, const fs::path& value) {
    // Tested before text() looks at the characters, so a relative path that also holds a line
    // break is reported as not absolute.
    if (!value.is_absolute() && error.empty())
      error = fmt::format("update script input {} is not absolute", name);
    text(name, value.string());
  };
  text("AGENT_LABEL", inputs.agent_label);
  text("DAEMON_LABEL", inputs.daemon_label);
  text("APP_NAME", inputs.app_name);
  text("AGENT_UIDS", uids);
  path("AGENT_PLIST", inputs.agent_plist);
  path("DAEMON_PLIST", inputs.daemon_plist);
  path("WORK_DIR", inputs.work_dir);
  path("APP_PATH", inputs.app_path);
  path("DAEMON_PLIST_BACKUP", inputs.daemon_plist_backup);
  path("AGENT_PLIST_BACKUP", inputs.agent_plist_backup);
  path("EXTRACTED_BUNDLE", inputs.extracted_bundle);
  path("FAILURE_MARKER", settings.failure_marker);
  path("SOCKET_ROOT", settings.socket_root);
  text("PATH", settings.tool_path);
  text("WAIT_ROUNDS", std::to_string(settings.wait_rounds));
  text("WRITE_PLISTS_POLLS", std::to_string(settings.write_plists_rounds));
  text("ROUND_PAUSE", seconds_text(settings.round_pause));
  text("CONFIRM_PAUSE", seconds_text(settings.confirm_pause));
  if (inputs.agent_label.empty() || inputs.daemon_label.empty()) {
    return fail(ErrorKind::InvalidInput, "update script needs the agent and daemon labels");
  }
  if (!error.empty()) return fail(ErrorKind::InvalidInput, error);

  std::string script(update_script_template());
  const std::size_t at = script.find(kInputsLine);
  if (at == std::string::npos)
    return fail(ErrorKind::InvalidData, "update script template has no input line");
  assignments.pop_back();  // the template's line keeps its own line feed
  script.replace(at, kInputsLine.size(), assignments);
  return script;
}

zev_common::Result<fs::path> write_update_script(const fs::path& work_dir, std::string_view text) {
  const fs::path path = work_dir / kUpdateScriptName;
  // O_EXCL makes an existing name an error instead of reusing that file, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return fail(ErrorKind::Other, std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so each round continues at `done`.
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Saved before close and unlink can overwrite errno; a write of zero bytes sets no errno, so
      // EIO stands in.
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(ErrorKind::Other, std::strerror(error));
    }
    done += static_cast<std::size_t>(written);
  }
  // Close can still report a failed write, so the file counts as written only after it succeeds.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(ErrorKind::Other, std::strerror(error));
  }
  return path;
}

zev_common::Result<pid_t> launch_update_script(const fs::path& script, const fs::path& bash) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group: stopping the daemon's group must not stop the script.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own process id becomes its group id; the value is used only because
  // the flag above is set.
  posix_spawnattr_setpgroup(&attributes, 0);

  // Named strings, since argv points into their buffers and these must live until the spawn call
  // returns.
  const std::string program = bash.string();
  const std::string argument = script.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0)
    return fail(ErrorKind::Other,
                fmt::format("cannot run {}: {}", program, std::strerror(spawned)));
  return pid;
}

}  // namespace macos_integration
