#pragma once
// The product's public web domain, a build setting, and the test whether a
// server address lies in it.
#include <string>
#include <string_view>

namespace zev_common {

std::string public_web_domain();

// Parses the text as a URL (again with "http://" in front when that fails or
// gives no host); true when the host, less one trailing ".", is the public web
// domain or one of its subdomains.
bool host_in_public_domain(std::string_view text);

}  // namespace zev_common
