#pragma once
// The log target of the service's common modules.
#include <string_view>

namespace common {

inline constexpr std::string_view kLogCommon = "service::common";

}  // namespace common
