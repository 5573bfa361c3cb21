/*
 * Reads, writes and caches the description of the machine's hardware encoders and decoders, and
 * launches the separate program that probes them. start_check_hwcodec starts one detached thread,
 * which spawns that program and reaps it but takes no data from it. The description comes in as
 * JSON through set_hwcodec_config, which parses it, stores it in a config file and caches it;
 * cached_hwcodec_config then hands out copies. The cache and the received flag have separate
 * locks, and the cache is filled before the flag is raised.
 */
#include "scrap/hwcodec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "zev_common/config/config_file.h"
#include "zev_common/config/options.h"
#include "zev_common/config/toml_writer.h"
#include "zev_common/json/json_reader.h"
#include "zev_common/json/json_writer.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

// POSIX leaves this declaration to the program. It is passed on so that the spawned probe inherits
// the environment.
extern char** environ;

namespace scrap::hwcodec {

namespace {

using zev_common::json::JsonReader;
using zev_common::json::ReadError;
using zev_common::json::ReadErrorKind;
using zev_common::json::ReadResult;
using zev_common::json::ReadStatus;
using zev_common::json::Token;
using zev_common::json::TokenKind;

// The position of a name is the numeric value of its CodecFormat, since reading and writing cast
// between the two. Reordering either side alone would change what a name means.
constexpr std::array<std::string_view, 5> kFormatNames{"H264", "H265", "VP8", "VP9", "AV1"};
// Tied to the values of HwDeviceType in the same way.
constexpr std::array<std::string_view, 12> kDeviceNames{
    "AV_HWDEVICE_TYPE_NONE",     "AV_HWDEVICE_TYPE_VDPAU",        "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",    "AV_HWDEVICE_TYPE_DXVA2",        "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA",  "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",   "AV_HWDEVICE_TYPE_MEDIACODEC",   "AV_HWDEVICE_TYPE_VULKAN"};

template <class T>
ReadResult<T> fail(const JsonReader& r, const Token& at, ReadErrorKind kind, std::string message) {
  // The token supplies the position that the error text later reports.
  return std::unexpected(r.error_at(kind, std::move(message), at));
}

// One enumeration value: its name as a string, or an object with the name as
// its single member and null as its value.
template <std::size_t N>
ReadResult<std::size_t> read_enum(JsonReader& r, const std::array<std::string_view, N>& names) {
  // Both "H265" and {"H265":null} give index 1.
  auto token = r.next();
  if (!token) return std::unexpected(token.error());
  const bool wrapped = token->kind == TokenKind::ObjectBegin;
  if (wrapped) {
    token = r.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != TokenKind::Key) return fail<std::size_t>(r, *token, ReadErrorKind::InvalidType, "expected a variant name");
  } else if (token->kind != TokenKind::String) {
    return std::unexpected(zev_common::json::type_error(r, *token, "an enumeration name"));
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == token->text) found = i;
  if (!found) {
    std::string expected;
    // Each name brings the quote that closes the one before it, and the format string below closes
    // the last: `H264`, `H265` and so on.
    for (std::size_t i = 0; i < N; ++i) expected += (i ? "`, `" : "`") + std::string(names[i]);
    return fail<std::size_t>(r, *token, ReadErrorKind::UnknownVariant,
                             fmt::format("unknown variant `{}`, expected one of {}`", token->text, expected));
  }
  if (wrapped) {
    auto value = r.next();
    if (!value) return std::unexpected(value.error());
    if (value->kind != TokenKind::Null) return std::unexpected(zev_common::json::type_error(r, *value, "unit"));
    // A second member, as in {"H264":null,"VP8":null}, is refused here.
    auto end = r.next();
    if (!end) return std::unexpected(end.error());
    if (end->kind != TokenKind::ObjectEnd)
      return fail<std::size_t>(r, *end, ReadErrorKind::InvalidLength, "expected a single variant");
  }
  return *found;
}

ReadResult<uint64_t> read_u64(JsonReader& r) {
  auto token = r.next();
  if (!token) return std::unexpected(token.error());
  // A minus sign is allowed only on zero: -0 reads as 0, and -1 is refused.
  if (token->kind != TokenKind::Number || !token->integer || token->big ||
      (token->negative && token->magnitude != 0))
    return std::unexpected(zev_common::json::type_error(r, *token, "u64"));
  return token->magnitude;
}

ReadResult<int32_t> read_i32(JsonReader& r) {
  auto token = r.next();
  if (!token) return std::unexpected(token.error());
  if (token->kind != TokenKind::Number || !token->integer || token->big)
    return std::unexpected(zev_common::json::type_error(r, *token, "i32"));
  // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
  const int64_t limit = token->negative ? (int64_t{1} << 31) : (int64_t{1} << 31) - 1;
  if (token->magnitude > static_cast<uint64_t>(limit))
    return fail<int32_t>(r, *token, ReadErrorKind::InvalidValue, "integer out of range for i32");
  // Negated in 64 bits, because 2147483648 does not fit an int32_t before the sign is applied.
  return token->negative ? static_cast<int32_t>(-static_cast<int64_t>(token->magnitude))
                         : static_cast<int32_t>(token->magnitude);
}

ReadResult<std::string> read_string(JsonReader& r) {
  auto token = r.next();
  if (!token) return std::unexpected(token.error());
  // A lone surrogate has no valid UTF-8 form, so such a string is refused.
  if (token->kind != TokenKind::String || token->lone_surrogate)
    return std::unexpected(zev_common::json::type_error(r, *token, "a string"));
  return std::string(token->text);
}

// Reads a struct whose members come as an object (any order, unknown keys
// skipped, no duplicates) or as an array in member order. `member(i)` reads
// member i; `required` members must be there, the others keep their default.
template <class ReadMember>
ReadStatus read_struct(JsonReader& r, std::span<const std::string_view> names, std::size_t required,
                       bool array_may_stop_early, ReadMember member) {
  // Required members must be the first ones in `names`, because both checks below compare plain
  // indexes with `required`. Members already read stay written when a later one fails, so callers
  // must drop the target on error.
  auto open = r.next();
  if (!open) return std::unexpected(open.error());
  std::vector<bool> seen(names.size(), false);
  if (open->kind == TokenKind::ArrayBegin) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Only a peek, because member(i) has to read the value from its first token.
      auto peek = r.peek();
      if (!peek) return std::unexpected(peek.error());
      if ((*peek)->kind == TokenKind::ArrayEnd) {
        // With four required members and no early stop, an array of two fails with "invalid length
        // 2, expected 4 elements".
        if (array_may_stop_early || i >= required) break;
        return fail<void>(r, **peek, ReadErrorKind::InvalidLength,
                          fmt::format("invalid length {}, expected {} elements", i, names.size()));
      }
      if (auto read = member(i); !read) return read;
    }
    // The break above leaves the closing bracket unread, so this one read serves both a short
    // array and a full one. Anything else here is an extra element.
    auto end = r.next();
    if (!end) return std::unexpected(end.error());
    if (end->kind != TokenKind::ArrayEnd)
      return fail<void>(r, *end, ReadErrorKind::InvalidLength, "trailing elements");
    return {};
  }
  if (open->kind != TokenKind::ObjectBegin)
    return std::unexpected(zev_common::json::type_error(r, *open, "a struct"));
  for (;;) {
    auto key = r.next();
    if (!key) return std::unexpected(key.error());
    if (key->kind == TokenKind::ObjectEnd) break;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == key->text) index = i;
    if (!index) {
      // The value must be consumed too, or the next read would take it for a key.
      if (auto skipped = r.skip_value(); !skipped) return skipped;
      continue;
    }
    // Checked before the value is read, so a repeated key cannot overwrite the first value.
    if (seen[*index])
      return fail<void>(r, *key, ReadErrorKind::DuplicateField,
                        fmt::format("duplicate field `{}`", names[*index]));
    seen[*index] = true;
    if (auto read = member(*index); !read) return read;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i])
      return std::unexpected(ReadError{ReadErrorKind::MissingField,
                                       fmt::format("missing field `{}`", names[i]), 0, 0});
  }
  return {};
}

// The order is a contract: it gives the indexes that read_codec switches on, and the element order
// when a codec comes as an array.
constexpr std::array<std::string_view, 4> kCodecMembers{"name", "format", "priority", "hwdevice"};
// parse_hwcodec_config relies on these positions too: 0 is the number, 1 and 2 are the lists.
constexpr std::array<std::string_view, 3> kConfigMembers{"signature", "ram_encode", "ram_decode"};

ReadStatus read_codec(JsonReader& r, CodecInfo& codec) {
  // All four members are required in either form. mc_name is not among them, so a parsed codec
  // keeps its default there.
  return read_struct(r, kCodecMembers, kCodecMembers.size(), false, [&](std::size_t i) -> ReadStatus {
    switch (i) {
      case 0: {
        auto name = read_string(r);
        if (!name) return std::unexpected(name.error());
        codec.name = std::move(*name);
        return {};
      }
      case 1: {
        auto format = read_enum(r, kFormatNames);
        if (!format) return std::unexpected(format.error());
        codec.format = static_cast<CodecFormat>(*format);
        return {};
      }
      case 2: {
        auto priority = read_i32(r);
        if (!priority) return std::unexpected(priority.error());
        codec.priority = *priority;
        return {};
      }
      // The only index left is 3, the device.
      default: {
        auto device = read_enum(r, kDeviceNames);
        if (!device) return std::unexpected(device.error());
        codec.hwdevice = static_cast<HwDeviceType>(*device);
        return {};
      }
    }
  });
}

ReadStatus read_codec_list(JsonReader& r, std::vector<CodecInfo>& list) {
  auto open = r.next();
  if (!open) return std::unexpected(open.error());
  if (open->kind != TokenKind::ArrayBegin)
    return std::unexpected(zev_common::json::type_error(r, *open, "a sequence"));
  for (;;) {
    auto peek = r.peek();
    if (!peek) return std::unexpected(peek.error());
    // Peeked so that the opening token of a codec is left for read_codec. An empty array ends here
    // on the first pass.
    if ((*peek)->kind == TokenKind::ArrayEnd) {
      (void)r.next();
      return {};
    }
    // A fresh object for each element, so no value carries over from the one before.
    CodecInfo codec;
    if (auto read = read_codec(r, codec); !read) return read;
    list.push_back(std::move(codec));
  }
}

void write_codec(std::string& out, const CodecInfo& codec, std::string_view indent, bool pretty) {
  // `indent` is the column of the closing brace and members sit two deeper. The opening brace gets
  // none, because the caller has already written it.
  const std::string inner = pretty ? std::string(indent) + "  " : "";
  const char* sep = pretty ? ": " : ":";
  const char* nl = pretty ? "\n" : "";
  out += "{";
  out += nl;
  out += inner + "\"name\"" + sep;
  zev_common::json::write_text(out, codec.name);
  out += std::string(",") + nl + inner + "\"format\"" + sep;
  // The value indexes the table unchecked, so it must be one of the named formats. Values from
  // read_codec always are.
  zev_common::json::write_text(out, kFormatNames[static_cast<std::size_t>(codec.format)]);
  out += std::string(",") + nl + inner + "\"priority\"" + sep;
  zev_common::json::write_int(out, codec.priority);
  out += std::string(",") + nl + inner + "\"hwdevice\"" + sep;
  zev_common::json::write_text(out, kDeviceNames[static_cast<std::size_t>(codec.hwdevice)]);
  out += nl;
  out += std::string(pretty ? indent : "") + "}";
}

void write_list(std::string& out, const std::vector<CodecInfo>& list, bool pretty) {
  // An empty list is "[]" in both styles, without a line break inside.
  if (list.empty()) {
    out += "[]";
    return;
  }
  // Four spaces: the list is a member at depth two, and its elements go two further.
  const std::string indent = pretty ? "    " : "";
  out += pretty ? "[\n" : "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += pretty ? ",\n" : ",";
    out += indent;
    write_codec(out, list[i], indent, pretty);
  }
  out += pretty ? "\n  ]" : "]";
}

// Members are written in a fixed order, so equal configurations give equal text. An empty one with
// signature 7 is {"signature":7,"ram_encode":[],"ram_decode":[]} in the compact style.
std::string write_config(const HwCodecConfig& config, bool pretty) {
  std::string out;
  const char* sep = pretty ? ": " : ":";
  const std::string inner = pretty ? "  " : "";
  const char* nl = pretty ? "\n" : "";
  out += "{";
  out += nl;
  out += inner + "\"signature\"" + sep;
  zev_common::json::write_uint(out, config.signature);
  out += std::string(",") + nl + inner + "\"ram_encode\"" + sep;
  write_list(out, config.ram_encode, pretty);
  out += std::string(",") + nl + inner + "\"ram_decode\"" + sep;
  write_list(out, config.ram_decode, pretty);
  out += nl;
  out += "}";
  return out;
}

// The shared state sits in function statics, which are built on first use and safely so across
// threads. cache() and received() return bare references, so hold the matching lock while using
// them.
std::mutex& cache_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<HwCodecConfig>& cache() {
  static std::optional<HwCodecConfig> value;
  return value;
}
std::mutex& received_lock() {
  static std::mutex lock;
  return lock;
}
bool& received() {
  static bool value = false;
  return value;
}
// Atomic instead of locked, because start_check_hwcodec needs only a single exchange on it.
std::atomic<bool>& check_started() {
  static std::atomic<bool> started{false};
  return started;
}

std::optional<std::filesystem::path> check_program() {
  // A configured program wins; otherwise the running executable is started again with the check
  // switch.
  if (!hwcodec_check_settings().executable.empty()) return hwcodec_check_settings().executable;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

std::string exit_status_text(int status) {
  // The wait status is packed: on Linux, exit code 1 arrives as 256, and the macros take it apart.
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status {}", status);
}

}  // namespace

zev_common::Result<HwCodecConfig> parse_hwcodec_config(std::string_view json) {
  if (!zev_common::is_valid_utf8(json)) return zev_common::fail("invalid UTF-8");
  JsonReader r(json);
  HwCodecConfig config;
  // Nothing is required and an array may stop early, so {} and [] both give the default
  // configuration and [7] sets only the signature.
  auto read = read_struct(r, kConfigMembers, 0, true, [&](std::size_t i) -> ReadStatus {
    if (i == 0) {
      auto signature = read_u64(r);
      if (!signature) return std::unexpected(signature.error());
      config.signature = *signature;
      return {};
    }
    return read_codec_list(r, i == 1 ? config.ram_encode : config.ram_decode);
  });
  // Runs only after a good read, so an earlier error keeps its own message and position.
  if (read) read = r.finish();
  if (!read)
    return zev_common::fail(fmt::format("{} at line {} column {}", read.error().message,
                                        read.error().line, read.error().column));
  return config;
}

std::string hwcodec_config_to_json(const HwCodecConfig& config) { return write_config(config, false); }

std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config) {
  return write_config(config, true);
}

std::string hwcodec_config_debug(const HwCodecConfig& config) {
  auto list = [](const std::vector<CodecInfo>& codecs) {
    std::string out = "[";
    for (std::size_t i = 0; i < codecs.size(); ++i) {
      const auto& c = codecs[i];
      out += fmt::format("{}CodecInfo {{ name: \"{}\", mc_name: {}, format: {}, priority: {}, hwdevice: {} }}",
                         i ? ", " : "", c.name, c.mc_name ? "Some(\"" + *c.mc_name + "\")" : "None",
                         kFormatNames[static_cast<std::size_t>(c.format)], c.priority,
                         kDeviceNames[static_cast<std::size_t>(c.hwdevice)]);
    }
    return out + "]";
  };
  return fmt::format("HwCodecConfig {{ signature: {}, ram_encode: {}, ram_decode: {} }}",
                     config.signature, list(config.ram_encode), list(config.ram_decode));
}

void set_hwcodec_config(std::string json) {
  // A broken report still counts as received: the probe is not run again
  // for it, and readers get the configuration without hardware codecs.
  HwCodecConfig config = parse_hwcodec_config(json).value_or(HwCodecConfig{});
  ZEV_INFO(kLogHwcodec, "set hwcodec config");
  ZEV_DEBUG(kLogHwcodec, "{}", hwcodec_config_debug(config));
  zev_common::config::TomlItem document = zev_common::config::TomlItem::table();
  // The JSON goes into the TOML document as one string, not as nested tables.
  document.set("config", zev_common::config::TomlItem::string(hwcodec_config_to_pretty_json(config)));
  zev_common::config::store_config_file_logged(kHwcodecSuffix,
                                               zev_common::config::write_toml_document(document));
  {
    // The cache is filled before the flag is raised, so a reader who sees the flag finds this
    // report. The two locks are not held together, which leaves no lock order to get wrong.
    std::lock_guard lock(cache_lock());
    cache() = std::move(config);
  }
  std::lock_guard lock(received_lock());
  received() = true;
}

std::optional<HwCodecConfig> cached_hwcodec_config() {
  {
    std::lock_guard lock(received_lock());
    if (!received()) return std::nullopt;
  }
  std::lock_guard lock(cache_lock());
  // The copy is made under the lock. If a reset slips in after the flag was read, the result is
  // simply nullopt.
  return cache();
}

bool hwcodec_config_received() {
  std::lock_guard lock(received_lock());
  return received();
}

HwcodecCheckSettings& hwcodec_check_settings() {
  // Returned without a lock, and the check thread reads it, so change it only while no check is
  // running.
  static HwcodecCheckSettings settings;
  return settings;
}

void start_check_hwcodec() {
  if (zev_common::config::get_option("enable-hwcodec") == "N") return;
  if (hwcodec_config_received()) return;
  // exchange returns the old value, so of several callers at once only the first sees false and
  // goes on. The tests above come first so that a disabled or needless call does not use up the
  // one start.
  if (check_started().exchange(true)) return;
  try {
    // Nobody joins this thread, so it must not rely on anything owned by the caller.
    std::thread(check_hwcodec_thread).detach();
  } catch (const std::system_error& e) {
    ZEV_ERROR(kLogHwcodec, "Check hwcodec config, failed to start the thread: {}", e.what());
  }
}

void check_hwcodec_thread() {
  const auto program = check_program();
  if (!program || !program->has_filename()) return;
  const std::string path = program->native();
  // argv needs writable characters, hence a copy of the switch. The array only points at path and
  // argument, so both must outlive the spawn.
  std::string argument(kCheckSwitch);
  char* argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns the error number itself, so zero is the only success.
  if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;

  const auto& settings = hwcodec_check_settings();
  std::optional<int> exited;
  // Waits at most attempts times attempt_interval. WNOHANG gives 0 while the child still runs, and
  // the loop ends early once it has exited.
  for (int attempt = 0; attempt < settings.attempts && !exited; ++attempt) {
    std::this_thread::sleep_for(settings.attempt_interval);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) exited = status;
  }
  // A child already reaped must not be signalled, since its pid may by then belong to another
  // process.
  if (!exited && ::kill(child, SIGKILL) != 0) {
    ZEV_DEBUG(kLogHwcodec, "Os {{ code: {}, message: \"{}\" }}, {}:{}", errno, std::strerror(errno),
              __FILE__, __LINE__);
  }
  std::this_thread::sleep_for(settings.after_kill_pause);
  // The loop has already reaped this child; another waitpid would fail with ECHILD.
  if (exited) {
    ZEV_INFO(kLogHwcodec, "Check hwcodec config, exit with: {}", exit_status_text(*exited));
    return;
  }
  int status = 0;
  // After the kill, a first look without blocking; 0 means the child has not ended yet.
  const pid_t waited = ::waitpid(child, &status, WNOHANG);
  if (waited < 0) {
    ZEV_ERROR(kLogHwcodec, "Check hwcodec config, error attempting to wait: {}", std::strerror(errno));
  } else if (waited == child) {
    ZEV_INFO(kLogHwcodec, "Check hwcodec config, exit with: {}", exit_status_text(status));
  } else {
    ZEV_INFO(kLogHwcodec, "Check hwcodec config, status not ready yet, let's really wait");
    // Blocks until the child is gone, so that it does not stay behind as a zombie.
    if (::waitpid(child, &status, 0) == child) {
      ZEV_INFO(kLogHwcodec, "Check hwcodec config, wait result: Ok(ExitStatus({}))", exit_status_text(status));
    } else {
      ZEV_INFO(kLogHwcodec, "Check hwcodec config, wait result: Err({})", std::strerror(errno));
    }
  }
}

void reset_hwcodec_state() {
  {
    std::lock_guard lock(cache_lock());
    cache().reset();
  }
  {
    std::lock_guard lock(received_lock());
    received() = false;
  }
  // Lets start_check_hwcodec run again. A check thread already under way is not stopped by this.
  check_started() = false;
}

}  // namespace scrap::hwcodec
