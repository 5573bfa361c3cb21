#pragma once
// Public root certificate authorities compiled into the program (PEM).
#include <string_view>

namespace zev_common {

std::string_view builtin_roots_pem();

}  // namespace zev_common
