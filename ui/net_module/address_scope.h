#pragma once
// Which addresses a request on behalf of someone outside may reach: only
// public ones. A loopback, private, link-local, shared (carrier-grade NAT),
// multicast or reserved address would let a remote party make this machine
// knock on its own services or its local network.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_net {

namespace detail {

inline bool publicV4(const uint8_t* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return false;  // "this network", private, loopback
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;      // 100.64.0.0/10, shared by carriers
  if (a[0] == 169 && a[1] == 254) return false;              // link-local
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;      // 172.16.0.0/12
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 192 && a[1] == 0 && a[2] == 0) return false;   // protocol assignments
  if (a[0] == 198 && (a[1] & 0xFE) == 18) return false;      // 198.18.0.0/15, device benchmarks
  if (a[0] >= 224) return false;                             // multicast, reserved, broadcast
  return true;
}

}  // namespace detail

// True when `text` is an IPv4 or IPv6 address in its text form (a scope
// suffix "%name" allowed) that lies in none of the ranges above; false for
// anything else, names included.
inline bool isPublicAddress(std::string_view text) {
  const std::string plain(text.substr(0, text.find('%')));
  std::array<uint8_t, 16> a{};
  if (inet_pton(AF_INET, plain.c_str(), a.data()) == 1) return detail::publicV4(a.data());
  if (inet_pton(AF_INET6, plain.c_str(), a.data()) != 1) return false;
  bool zeroTo80 = true;
  for (int i = 0; i < 10; ++i) zeroTo80 = zeroTo80 && a[i] == 0;
  // ::/96 (unspecified, loopback, the old compatible form) and ::ffff:0:0/96, which carries an
  // IPv4 address that the socket then reaches as such.
  if (zeroTo80 && a[10] == 0 && a[11] == 0) return false;
  if (zeroTo80 && a[10] == 0xFF && a[11] == 0xFF) return detail::publicV4(a.data() + 12);
  // 64:ff9b::/96 translates to the IPv4 address it ends with.
  static constexpr uint8_t kTranslated[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(a.begin(), a.begin() + 12, kTranslated)) return detail::publicV4(a.data() + 12);
  if ((a[0] & 0xFE) == 0xFC) return false;                   // unique local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;   // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;   // site-local fec0::/10
  if (a[0] == 0xFF) return false;                            // multicast
  return true;
}

}  // namespace app_net
