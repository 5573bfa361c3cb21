/*
 * Tests whether a server address falls under the domain fixed at build time, by reducing it to a
 * lower-case host.
 */
#include "zev_common/public_domain.h"

#include <optional>

#include <boost/url/parse.hpp>

#ifndef AMBERLYN_PUBLIC_DOMAIN
// An override must be lower case, because only the host is folded before comparing.
#define AMBERLYN_PUBLIC_DOMAIN "amberlyn.example"
#endif

namespace zev_common {
namespace {

std::optional<std::string> host_of(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url || !url->has_authority()) return std::nullopt;
  std::string host = url->encoded_host().decode();
  if (host.empty()) return std::nullopt;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

std::string public_web_domain() {
  return AMBERLYN_PUBLIC_DOMAIN;
}

bool host_in_public_domain(std::string_view text) {
  auto host = host_of(text);
  // "a.example:80" parses with "a.example" as its scheme and no authority, hence the retry.
  if (!host) host = host_of("http://" + std::string(text));
  if (!host) return false;
  if (host->ends_with('.')) host->pop_back();
  const std::string domain = public_web_domain();
  // The added dot keeps "notamberlyn.example" out.
  return *host == domain || host->ends_with("." + domain);
}

}  // namespace zev_common
