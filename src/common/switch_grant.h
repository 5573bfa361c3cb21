#pragma once
// Registration of a side-switch grant with the private API server: the
// server learns a verifier of the switch code (never the code itself), the
// device ID and a time stamp, signed with the device's Ed25519 key, so that
// it can later check a peer's claim to the grant.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

namespace asio = boost::asio;

// Prefixes the hashed switch code in the verifier; 21 characters and a zero
// byte. The API server holds the same bytes.
inline constexpr std::string_view kSwitchCodeVerifierLabel{"zev-switch-verifier01\0", 22};
// Prefixes the signed bytes of a grant; 12 characters and a zero byte.
inline constexpr std::string_view kSwitchGrantSignatureLabel{"zev-sw-grant\0", 13};
static_assert(kSwitchCodeVerifierLabel.size() == 22 && kSwitchGrantSignatureLabel.size() == 13);

// Base64 of SHA-256(label, Base64 of SHA-256(switch code)): 44 characters.
std::string switch_code_verifier(std::string_view switch_code);

// The bytes that the device signs: the label, the ID, a zero byte, the
// verifier, a zero byte, the time stamp.
std::vector<uint8_t> switch_grant_signed_bytes(std::string_view id, std::string_view verifier,
                                               std::string_view timestamp);

// The request body: "id", "signature", "switch_code_verifier", "timestamp".
std::string switch_grant_request_json(std::string_view id, std::string_view signature,
                                      std::string_view verifier, std::string_view timestamp);

// Starts register_switch_grant on `executor`, detached; returns at once.
void spawn_switch_grant_registration(asio::any_io_executor executor, std::string switch_code);

// Posts the grant to "/api/switch-grant" of the private API server (nothing
// happens without one), once more with the server's clock when the server
// refuses the time stamp. Every outcome is a log line or silence.
asio::awaitable<void> register_switch_grant(std::string switch_code);

}  // namespace common
