/*
 * Renders the two launchd property lists from embedded templates and puts them in place.
 * write_plists finds the bundle identifier, escapes it and the application name for XML, lets
 * correct_app_name replace the placeholders, and passes each text to write_file_atomically. Both
 * texts are rendered before the first write, so a template error leaves both existing files as
 * they were. The label functions supply the file names, and console_owner_name separately asks ls
 * who owns the console.
 */
#include "macos_integration/launchd_plists.h"

#include <fcntl.h>
#include <locale.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "macos_integration/embedded_resources.h"
#include "zev_common/config/paths.h"
#include "zev_common/lib/process_runner.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace macos_integration {

namespace fs = std::filesystem;
using zev_common::ErrorKind;
using zev_common::fail;
using zev_common::Status;

namespace {

constexpr std::string_view kLogTarget = "service::macos_integration";
constexpr std::string_view kTemplateBundleId = "com.tallowmere.corvalis";
constexpr std::string_view kLowerWord = "corvalis";
constexpr std::string_view kCapitalWord = "Corvalis";
// The largest piece one write() call is given.
constexpr std::size_t kMaxWrite = 2147483646;

// Searches only the original text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty, or the search would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // A match moves start past zero, so zero means nothing was found and the text stays as it is.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Lower case by code point (names may carry letters beyond ASCII); text that
// is not UTF-8, or a system without a UTF-8 character table, falls back to
// ASCII letters only.
std::string lower_case(std::string_view text) {
  // Created on the first call and kept for the life of the process, so it is not freed.
  static const locale_t utf8 =
      ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  if (utf8 == static_cast<locale_t>(nullptr) || !zev_common::is_valid_utf8(text)) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Well-formed UTF-8 here, so each lead byte tells the sequence length.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The lead byte gives its low bits and each following byte six more. For C3 89 the length is
    // 2, and 3 shifted by 6 plus 9 is 201, U+00C9, which lower-cases to U+00E9.
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    zev_common::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)));
    i += length;
  }
  return out;
}

// Works in one pass, so the "&" of an inserted entity is not escaped again. Call it once per
// value: a second call would turn "&amp;" into "&amp;amp;".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Takes the error number as a value, so cleanup calls made in between cannot change what is
// reported.
std::unexpected<zev_common::Error> os_error(int error) {
  ErrorKind kind = ErrorKind::Other;
  if (error == ENOENT || error == ENOTDIR) kind = ErrorKind::NotFound;
  if (error == EACCES || error == EPERM) kind = ErrorKind::PermissionDenied;
  return fail(kind, std::strerror(error));
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

}  // namespace

std::string daemon_label(std::string_view app_name) {
  return std::string(kLaunchdLabelPrefix) + std::string(app_name) + "_service";
}

std::string agent_label(std::string_view app_name) {
  return std::string(kLaunchdLabelPrefix) + std::string(app_name) + "_server";
}

fs::path daemon_plist_path(const LaunchdFolders& folders, std::string_view app_name) {
  // The suffix is appended as text because the label has dots of its own: replacing the extension
  // of "com.tallowmere.Name_service" would cut off "Name_service".
  return folders.launch_daemons / (daemon_label(app_name) + ".plist");
}

fs::path agent_plist_path(const LaunchdFolders& folders, std::string_view app_name) {
  return folders.launch_agents / (agent_label(app_name) + ".plist");
}

std::optional<std::string> main_bundle_identifier(const fs::path& executable) {
  std::error_code ec;
  const fs::path exe = executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : executable;
  if (ec || exe.empty()) return std::nullopt;
  const fs::path macos = exe.parent_path();
  // Only the two folder names are compared, so <bundle>/Contents/MacOS/app qualifies whatever the
  // bundle folder is called.
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents")
    return std::nullopt;
  std::ifstream in(macos.parent_path() / "Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  // Owns the whole tree on every return below. Nodes taken from the dictionary belong to it and
  // must not be freed on their own.
  const std::unique_ptr<void, PlistFree> root(raw);
  // raw is still null when the data could not be parsed, so this covers a broken file as well as a
  // root of another type.
  if (root == nullptr || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  plist_t node = plist_dict_get_item(raw, "CFBundleIdentifier");
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::nullopt;
  std::string identifier = zev_common::utf8_lossy(value);
  // The library allocates the string for the caller; the identifier has its own copy by now.
  std::free(value);
  return identifier;
}

std::string correct_app_name(std::string_view text,
                             const std::optional<std::string>& bundle_identifier,
                             std::string_view app_name) {
  std::string out(text);
  // This must come first, since the template identifier contains the lower-case word and the next
  // step would break it up. Without an identifier that next step does apply: for the name "Demo"
  // the text becomes "com.tallowmere.demo".
  if (bundle_identifier) replace_all(out, kTemplateBundleId, *bundle_identifier);
  replace_all(out, kLowerWord, lower_case(app_name));
  replace_all(out, kCapitalWord, app_name);
  return out;
}

std::string correct_app_name(std::string_view text) {
  return correct_app_name(text, main_bundle_identifier(), zev_common::config::APP_NAME());
}

std::string console_owner_name(std::string_view option) {
  const auto listed = zev_common::run_process("ls", {std::string(option), "/dev/console"});
  if (!listed) return {};
  std::istringstream lines(zev_common::utf8_lossy(listed->standard_output));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                    std::istream_iterator<std::string>()};
    // In a line such as "crw------- 1 alice staff" the third field is "alice"; shorter lines are
    // passed over.
    if (fields.size() >= 3) return fields[2];
  }
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // replaces the target in one step.
  const fs::path temporary = path.string() + ".tmp." + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  // errno is passed in by value before close and unlink can overwrite it. The descriptor is closed
  // only if open succeeded.
  const auto failed = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return os_error(error);
  };
  if (fd < 0) return failed(errno);
  // launchd refuses property lists that others may write, and wants them readable.
  if (::fchmod(fd, 0644) != 0) return failed(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take less than it is offered: of 100 bytes with 60 written, the next round offers
    // the remaining 40. An interrupted call is repeated from the same position.
    const std::size_t piece = std::min(bytes.size() - done, kMaxWrite);
    const ssize_t written = ::write(fd, bytes.data() + done, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    // A write of zero bytes sets no errno, so this case cleans up by itself and reports its own
    // message. Looping on would make no progress.
    if (written == 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(ErrorKind::Other, "failed to write whole buffer");
    }
    done += static_cast<std::size_t>(written);
  }
#ifdef F_FULLFSYNC
  // On macOS plain fsync may leave data in the drive's own cache; this request asks the drive to
  // write it out too.
  while (::fcntl(fd, F_FULLFSYNC) != 0) {
    if (errno != EINTR) return failed(errno);
  }
#else
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return failed(errno);
  }
#endif
  // Renaming only after the flush keeps the target name from pointing at contents that have not
  // reached storage. The descriptor is still open here, so a failure can use the common cleanup.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  ::close(fd);
  return {};
}

Status write_plists(const WritePlistsSettings& settings) {
  const std::string app_name = zev_common::config::APP_NAME();
  const fs::path daemon_path = daemon_plist_path(settings.folders, app_name);
  const fs::path agent_path = agent_plist_path(settings.folders, app_name);

  // The values land in XML text: a name with "&" or "<" must not break the
  // document launchd reads.
  std::optional<std::string> identifier = main_bundle_identifier(settings.executable);
  if (identifier) identifier = xml_escape(*identifier);
  // The escaped name is lower-cased later, which does the entities no harm because they are lower
  // case already: "A&B" becomes "A&amp;B" and then "a&amp;b".
  const std::string escaped_name = xml_escape(app_name);
  const auto render = [&](std::string_view name) -> zev_common::Result<std::string> {
    const auto bytes = embedded_resource(name);
    if (!bytes) return fail(std::string(name) + " not found in embedded resources");
    // Checked before rendering, so a damaged template gives an error and not a damaged list.
    if (!zev_common::is_valid_utf8(*bytes)) return fail("Failed to read " + std::string(name));
    return correct_app_name(*bytes, identifier, escaped_name);
  };

  const auto daemon = render("daemon.plist");
  if (!daemon) return std::unexpected(daemon.error());
  const auto agent = render("agent.plist");
  if (!agent) return std::unexpected(agent.error());
  if (auto written = write_file_atomically(daemon_path, *daemon); !written) return written;
  // If this write fails the new daemon list is already in place and is not rolled back; a repeated
  // call writes both again.
  if (auto written = write_file_atomically(agent_path, *agent); !written) return written;
  ZEV_INFO(kLogTarget, "[write-plists] Wrote daemon and agent plists");
  return {};
}

}  // namespace macos_integration
