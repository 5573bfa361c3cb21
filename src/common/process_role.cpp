/*
 * Splits the kernel's record of this process's command line into arguments and tests the second
 * one to tell the process's role, keeping each answer for the life of the process; separately, it
 * looks up the effective user's login name.
 */
#include "common/process_role.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "zev_common/utf8_text.h"

namespace common {

namespace {

// Each NUL ends an argument, so "app\0--server\0" gives {"app", "--server"}, and an empty argument
// stays as an empty string. An unreadable file gives no arguments, which the rules below count as
// a main process.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

}  // namespace

bool is_server_process_args(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == "--server";
}

bool is_main_process_args(const std::vector<std::string>& args) {
  return args.size() < 2 || !args[1].starts_with("--");
}

bool is_server_process() {
  static const bool value = is_server_process_args(own_arguments());
  return value;
}

bool is_main_process() {
  static const bool value = is_main_process_args(own_arguments());
  return value;
}

std::string console_user_name() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return "Unknown";
  }
  // Copied because pw_name points into the local buffer.
  const std::string name = found->pw_name;
  if (name.empty() || !zev_common::is_valid_utf8(name)) return "Unknown";
  return name;
}

}  // namespace common
