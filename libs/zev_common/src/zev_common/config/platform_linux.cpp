// Linux stand-ins for the machine facts: the systemd machine id for the
// machine identifier, getifaddrs for hardware addresses.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "zev_common/config/platform.h"

namespace zev_common::config {
namespace {

// An unreadable file and a first line that is empty after trimming both come back as nullopt, so a
// caller needs just one check.
std::optional<std::string> read_first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // getline has already dropped the newline, so this mostly cuts a carriage return or spaces:
  // "ab12 \r" becomes "ab12".
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  if (line.empty()) return std::nullopt;
  return line;
}

class LinuxPlatform final : public ConfigPlatform {
 public:
  // Only a source that every uid reads alike: the machine key derives from it,
  // and a secret sealed by a user's process must open in the service (root).
  // The DMI product UUID is readable by root alone.
  Result<std::string> platform_uuid() override {
    if (auto line = read_first_line("/etc/machine-id")) return *line;
    return fail(ErrorKind::NotFound, "no machine identifier available");
  }

  Result<std::string> host_name() override {
    // gethostname may leave a cut-off name without a terminator; the zeroed buffer and the length
    // of 255 keep a zero byte at the end.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) {
      return fail(ErrorKind::Other, std::strerror(errno));
    }
    return std::string(name);
  }

  Result<std::vector<LinkAddress>> link_addresses() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return fail(ErrorKind::Other, std::strerror(errno));
    std::vector<LinkAddress> out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      // An entry may have no address, and an interface also appears once per IP address; the
      // hardware addresses come in the AF_PACKET entries.
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // sll_halen says how many bytes of sll_addr count, six for Ethernet. Name and bytes are
      // copied because freeifaddrs releases the list below.
      out.push_back({entry->ifa_name ? entry->ifa_name : "",
                     std::vector<uint8_t>(ll->sll_addr, ll->sll_addr + ll->sll_halen)});
    }
    freeifaddrs(list);
    return out;
  }

  std::optional<std::string> effective_user_name() override {
    return user_field(geteuid(), [](const passwd& pw) { return pw.pw_name; });
  }

  std::optional<std::string> user_database_home() override {
    return user_field(getuid(), [](const passwd& pw) { return pw.pw_dir; });
  }

  uint32_t effective_uid() override { return geteuid(); }

  void sleep_for(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }

 private:
  // getpwuid_r also returns 0 for a uid without an entry and then leaves found null, so both are
  // tested. The strings of entry point into buffer, so the chosen one is copied before returning.
  template <typename Field>
  static std::optional<std::string> user_field(uid_t uid, Field field) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      return std::nullopt;
    }
    const char* value = field(entry);
    if (!value) return std::nullopt;
    return std::string(value);
  }
};

std::mutex platform_mutex;
// Call it with platform_mutex held, since set_config_platform assigns through this reference.
std::shared_ptr<ConfigPlatform>& installed() {
  static std::shared_ptr<ConfigPlatform> platform = make_system_platform();
  return platform;
}

}  // namespace

std::shared_ptr<ConfigPlatform> make_system_platform() {
  return std::make_shared<LinuxPlatform>();
}

// The lock covers the lookup, not the use of the result: a reference must not be kept across
// set_config_platform.
ConfigPlatform& config_platform() {
  std::lock_guard guard(platform_mutex);
  return *installed();
}

void set_config_platform(std::shared_ptr<ConfigPlatform> platform) {
  std::lock_guard guard(platform_mutex);
  installed() = platform ? std::move(platform) : make_system_platform();
}

}  // namespace zev_common::config
