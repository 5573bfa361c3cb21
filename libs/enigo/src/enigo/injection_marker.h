#pragma once
// The value every event the back end posts carries in its source user-data
// field. The privacy-mode event tap lets events with it through, so the
// remote user's input still reaches the machine while local input is blocked.
#include <cstdint>

namespace enigo {

inline constexpr std::int64_t kInjectionMarker = 0x416D62496E6A6B31;  // "AmbInjk1"

}  // namespace enigo
