/*
 * Encrypts a text under the machine key and writes it as one printable string, and reverses this
 * on loading.
 */
#include "sealed_file.h"

#include <span>

#include "zev_common/base64.h"
#include "zev_common/config/config_file.h"
#include "zev_common/config/machine_key.h"

namespace corvalis_core {
namespace cfg = zev_common::config;

bool store_sealed_file(const std::filesystem::path& path, std::string_view text) {
  auto sealed = cfg::machine_key_crypt(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true);
  if (!sealed) return false;
  // The version stands in front of the Base64 because loading passes the same constant to
  // decrypt_versioned_string.
  return cfg::write_config_file(path, std::string(cfg::kCurrentSealVersion) + zev_common::base64_encode(*sealed))
      .has_value();
}

std::optional<std::string> load_sealed_file(const std::filesystem::path& path) {
  auto stored = cfg::read_config_text(path);
  if (!stored) return std::nullopt;
  auto opened = cfg::decrypt_versioned_string(*stored, cfg::kCurrentSealVersion);
  // Text that did not decrypt is never handed out.
  if (!opened.decrypted) return std::nullopt;
  return std::move(opened.text);
}

}  // namespace corvalis_core
