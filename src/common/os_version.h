#pragma once
// The operating system's product version, as the version check reports it.
// One implementation per platform (os_version_linux.cpp).
#include <string>

namespace common {

// The product version text ("14.4.1"); empty when the system does not tell.
std::string os_product_version();

}  // namespace common
