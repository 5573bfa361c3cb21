/*
 * Works out which users hold a GUI session and whether their server processes have a connection
 * open. gui_session_uids is the base of both questions: it takes the list from the settings if
 * they supply one, else joins the users that who reports with the console owner.
 * has_active_connections hands that list to an IPC query and counts a failed query as busy, so an
 * update is put off rather than started under a user. no_user_endpoint only looks for socket files
 * and talks to nobody.
 */
#include "updater/gui_sessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/ipc_client.h"
#include "zev_common/config/paths.h"
#include "zev_common/lib/process_runner.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace updater {
namespace {

using zev_common::Result;
using zev_common::fail;

// Takes the output of a tool as it comes: 501 with a line end and +501 both give 501, while 501x,
// empty text and a number above 4294967295 give no uid.
std::optional<uint32_t> parse_uid(std::string_view text) {
  if (!zev_common::is_valid_utf8(text)) return std::nullopt;
  text = zev_common::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return uid;
}

bool has_gui_domain(const RootUpdaterSettings& settings, uint32_t uid) {
  auto printed = zev_common::run_process(settings.launchctl, {"print", fmt::format("gui/{}", uid)});
  return printed && printed->succeeded();
}

}  // namespace

bool has_active_connections(const RootUpdaterSettings& settings) {
  Result<bool> none_active = fail("no answer");
  try {
    boost::asio::io_context io(1);
    // The coroutine is only queued here; io.run() drives it on this thread, and future.get() then
    // rethrows whatever it threw into the catch below.
    auto future =
        boost::asio::co_spawn(io, ipc::query_user_active_connections(gui_session_uids(settings)), boost::asio::use_future);
    io.run();
    none_active = future.get();
  } catch (const std::exception& e) {
    none_active = fail(fmt::format("failed to create IPC runtime: {}", e.what()));
  }
  if (!none_active) {
    ZEV_WARN(kLogUpdater, "[root-update] Unable to determine active connection state; deferring update: {}",
             none_active.error().message);
    return true;
  }
  return !*none_active;
}

bool no_user_endpoint(const RootUpdaterSettings& settings) {
  for (const uint32_t uid : gui_session_uids(settings)) {
    const std::string path = zev_common::config::ipc_socket_folder(uid, "") + "/ipc";
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link there does not count as an endpoint.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return false;
  }
  return true;
}

std::vector<uint32_t> gui_session_uids(const RootUpdaterSettings& settings) {
  std::vector<uint32_t> uids;
  if (settings.gui_session_uids) {
    uids = settings.gui_session_uids();
  } else {
    if (auto who = zev_common::run_process(settings.who, {}); who) {
      std::string_view lines = who->standard_output;
      while (!lines.empty()) {
        const size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        const std::string user(line.substr(0, line.find_first_of(" \t")));
        auto id = zev_common::run_process(settings.id, {"-u", user});
        if (!id || !id->succeeded()) continue;
        if (auto uid = parse_uid(id->standard_output); uid && has_gui_domain(settings, *uid)) uids.push_back(*uid);
      }
    }
    if (auto owner = parse_uid(macos_integration::console_owner_name("-n"))) {
      // Uid 0 at the console is taken without a domain check; another owner must have a GUI
      // domain.
      if (*owner == 0 || has_gui_domain(settings, *owner)) uids.push_back(*owner);
    }
  }
  if (uids.empty()) uids.push_back(0);
  // unique drops only equal neighbours, so the sort comes first. install_update_as_root also
  // compares two of these lists with != and relies on the fixed order.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

}  // namespace updater
