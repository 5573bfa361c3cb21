/*
 * Derives a byte fingerprint of the device from a set of named facts. collect_device_facts gathers
 * the facts as text, and DEVICE_FACTS keeps the first result for the life of the process.
 * fingerprint_of joins the requested facts in the order of the names, hashes the front of the text
 * and encrypts its end with AES under a key set by the build. The order and the exact text of the
 * facts therefore decide the result.
 */
#include "zev_common/fingerprint.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "zev_common/config/config.h"
#include "zev_common/config/platform.h"
#include "zev_common/hardware_info.h"

#ifndef ZEV_FINGERPRINT_KEY_HEX
#error "ZEV_FINGERPRINT_KEY_HEX must be set by the build (AMBERLYN_FINGERPRINT_KEY)"
#endif

namespace zev_common {

namespace {

// Expects a hex digit. Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 5 + 10
// = 15.
constexpr uint8_t hex_value(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr AesKey key_from_hex(std::string_view hex) {
  AesKey key{};
  // Two digits make one byte, high half first: "3f" gives 3 * 16 + 15 = 63.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
  return key;
}

// key_from_hex indexes the text without a length check of its own, so the length is settled at
// compile time.
static_assert(std::string_view(ZEV_FINGERPRINT_KEY_HEX).size() == 32, "the fingerprint key has 32 hex digits");
constexpr AesKey kConfiguredKey = key_from_hex(ZEV_FINGERPRINT_KEY_HEX);

// Asks the routing tool for the interface of the default route, then the network tool for that
// interface's address. Each failed step gives nullopt, which sends hardware_address to its
// fallback.
std::optional<std::string> address_from_commands(const FingerprintSettings& settings) {
  auto route = run_process(settings.route_program, {"-n", "get", "default"}, settings.commands);
  if (!route) return std::nullopt;
  std::istringstream lines(route->standard_output);
  std::string line;
  std::string interface_name;
  bool found = false;
  while (std::getline(lines, line)) {
    if (line.find("interface") == std::string::npos) continue;
    // Each word overwrites the one before, so the last word of the line remains: "interface: en0"
    // gives en0.
    std::istringstream words(line);
    std::string word;
    while (words >> word) interface_name = word;
    found = true;
    break;
  }
  if (!found) return std::nullopt;  // interface not found

  auto tool = run_process(settings.networksetup_program, {"-getmacaddress", interface_name}, settings.commands);
  if (!tool) return std::nullopt;
  static const std::regex kMac("([0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2})",
                               std::regex::icase);
  std::smatch match;
  if (!std::regex_search(tool->standard_output, match, kMac)) return std::nullopt;  // wrong mac format
  const std::string mac = match.str(1);
  if (mac.size() != 17) return std::nullopt;
  for (size_t i = 2; i < mac.size(); i += 3) {
    if (mac[i] != ':') return std::nullopt;
  }
  // Keeps the letter case the tool printed, while address_from_interfaces writes upper case.
  return mac;
}

std::string address_from_interfaces() {
  auto links = config::config_platform().link_addresses();
  if (!links) return {};
  for (const auto& [name, address] : *links) {
    // Takes the first interface with a six-byte address that is not all zeros, which passes over
    // loopback. The result is empty when there is none.
    if (address.size() != 6) continue;
    if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; })) continue;
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", address[0], address[1], address[2], address[3],
                       address[4], address[5]);
  }
  return {};
}

const std::string* fact_named(const DeviceFacts& facts, std::string_view name) {
  // Maps names to members, so a new fact needs an entry here; fingerprint_of leaves out names it
  // cannot find. The returned pointer is valid as long as facts is.
  static const std::pair<std::string_view, std::string DeviceFacts::*> kFacts[] = {
      {"eol", &DeviceFacts::eol},
      {"endianness", &DeviceFacts::endianness},
      {"brand", &DeviceFacts::brand},
      {"speed_max", &DeviceFacts::speed_max},
      {"cores", &DeviceFacts::cores},
      {"physical_cores", &DeviceFacts::physical_cores},
      {"mem_total", &DeviceFacts::mem_total},
      {"platform", &DeviceFacts::platform},
      {"arch", &DeviceFacts::arch},
      {"id", &DeviceFacts::id},
      {"addr", &DeviceFacts::addr},
  };
  for (const auto& [fact_name, member] : kFacts) {
    if (fact_name == name) return &(facts.*member);
  }
  return nullptr;
}

}  // namespace

const AesKey& fingerprint_key() { return kConfiguredKey; }

const std::vector<std::string>& update_check_fact_names() {
  // The order is part of the fingerprint: swapping two names joins the facts differently and
  // changes the result.
  static const std::vector<std::string> kNames = {"eol",       "endianness", "brand",    "speed_max",
                                                  "cores",     "physical_cores", "mem_total", "platform",
                                                  "arch",      "id",         "addr"};
  return kNames;
}

std::string hardware_address(const FingerprintSettings& settings) {
  std::string address = address_from_commands(settings).value_or(std::string());
  if (address.empty()) address = address_from_interfaces();
  // Both sources use colons; without them the 17 characters become 12.
  std::erase(address, ':');
  return address;
}

DeviceFacts collect_device_facts(const FingerprintSettings& settings) {
  DeviceFacts facts;
  const SystemInfo info = read_system_info(settings.hardware);
  facts.eol = "\n";
  facts.endianness = "LE";
  // Brand and speed come from the first processor alone. With an empty list they keep their
  // initial values, and cores becomes "0".
  if (!info.processors.empty()) {
    facts.brand = info.processors.front().brand;
    facts.speed_max = std::to_string(info.processors.front().frequency_mhz);
  }
  facts.cores = std::to_string(info.processors.size());
  // Counts as 1 when the system does not report the value.
  facts.physical_cores = std::to_string(system_control_u32("hw.physicalcpu", settings.hardware).value_or(1));
  facts.mem_total = std::to_string(info.total_memory_bytes);
  facts.platform = "macos";
  facts.arch = "aarch64";
  facts.id = config::get_id();
  // The id adds at most 16 bytes to the text.
  if (facts.id.size() > 16) facts.id.resize(16);
  facts.addr = hardware_address(settings);
  return facts;
}

AesBlock aes128_encrypt_block(const AesKey& key, const AesBlock& block) {
  AesBlock out{};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  // One block, no padding: these calls cannot fail once the context exists.
  if (ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1) {
    // With padding off the whole 16-byte block is written here, and a final call would have
    // nothing to add.
    EVP_EncryptUpdate(ctx.get(), out.data(), &written, block.data(), static_cast<int>(block.size()));
  }
  return out;
}

std::vector<uint8_t> fingerprint_of(const DeviceFacts& facts, const std::vector<std::string>& names,
                                    const AesKey& key) {
  std::string text;
  for (const std::string& name : names) {
    if (const std::string* fact = fact_named(facts, name)) text += *fact;
  }
  // The last 32 bytes are kept for encryption and the rest is hashed: 50 bytes split into 18 and
  // 32, while a text of 20 goes entirely to the tail.
  const size_t head = text.size() > 32 ? text.size() - 32 : 0;
  std::vector<uint8_t> out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), reinterpret_cast<const unsigned char*>(text.data()), head);

  const std::string_view tail = std::string_view(text).substr(head);
  // Only a text without any bytes has no tail; the result is then the 64-byte hash alone instead
  // of 96 bytes.
  if (tail.empty()) return out;
  std::array<uint8_t, 32> block{};
  const size_t n = tail.size();
  if (n <= 16) {
    // The second half of the block stays zero.
    std::memcpy(block.data(), tail.data(), n);
  } else {
    // The last 16 bytes fill the second half and the remainder starts the first, with zeros
    // between: for n = 20, bytes 0 to 3 go to the front and 4 to 19 to offset 16.
    std::memcpy(block.data(), tail.data(), n - 16);
    std::memcpy(block.data() + 16, tail.data() + n - 16, 16);
  }
  // Each half is encrypted on its own and appended after the hash, first half first.
  for (size_t half = 0; half < 2; ++half) {
    AesBlock plain;
    std::copy_n(block.begin() + 16 * half, 16, plain.begin());
    const AesBlock sealed = aes128_encrypt_block(key, plain);
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

const DeviceFacts& DEVICE_FACTS() {
  // Collected on the first call, which may run external programs; a later change of the id or the
  // network does not show in this process.
  static const DeviceFacts facts = collect_device_facts();
  return facts;
}

std::vector<uint8_t> get_fingerprint(const std::vector<std::string>& names) {
  return fingerprint_of(DEVICE_FACTS(), names, fingerprint_key());
}

}  // namespace zev_common
