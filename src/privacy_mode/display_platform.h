#pragma once
// The display and event services the native privacy module needs: online
// displays with their UUIDs and gamma (transfer) tables, display
// reconfiguration callbacks, an event tap on the HID event stream, the
// absolute clock and the system log. One implementation per platform
// (display_platform_linux.cpp); tests drive an in-process one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace privacy_mode {

using DisplayId = std::uint32_t;

// Reconfiguration flags as the display system reports them.
enum DisplayChangeFlags : std::uint32_t {
  kDisplayBeginConfiguration = 1u << 0,
  kDisplaySetMode = 1u << 3,
  kDisplayAdd = 1u << 4,
  kDisplayRemove = 1u << 5,
};

// A display's transfer tables: one sample count n, red, green and blue.
struct GammaTables {
  std::vector<float> red, green, blue;
};

// Event types the tap sees.
enum TapEventType : std::uint32_t {
  kTapLeftMouseDown = 1, kTapLeftMouseUp = 2, kTapRightMouseDown = 3, kTapRightMouseUp = 4,
  kTapMouseMoved = 5, kTapLeftMouseDragged = 6, kTapRightMouseDragged = 7, kTapKeyDown = 10,
  kTapKeyUp = 11, kTapFlagsChanged = 12, kTapScrollWheel = 22, kTapOtherMouseDown = 25,
  kTapOtherMouseUp = 26, kTapOtherMouseDragged = 27,
  kTapDisabledByTimeout = 0xFFFFFFFE, kTapDisabledByUserInput = 0xFFFFFFFF,
};

// The event source state of input that comes from the hardware.
inline constexpr std::int64_t kHidSystemStateId = 1;

// The fields of an event the tap's filter reads.
struct TapEvent {
  std::int64_t source_user_data = 0;
  std::int64_t source_state_id = 0;
};

// The filter the tap calls for each event: the event to let through, or
// nothing to drop it.
using TapCallback = std::function<std::optional<TapEvent>(std::uint32_t type, const TapEvent& event)>;
using ReconfigurationCallback = std::function<void(DisplayId display, std::uint32_t flags)>;

// An installed event tap; destroying it releases the tap.
class EventTap {
 public:
  virtual ~EventTap() = default;
  virtual void set_enabled(bool enabled) = 0;
  // Adds or removes its run-loop source on the main run loop (common modes).
  virtual void add_to_main_run_loop() = 0;
  virtual void remove_from_main_run_loop() = 0;
};

class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;

  // The online displays; nothing when the list cannot be read.
  virtual std::optional<std::vector<DisplayId>> online_displays() = 0;
  // The display's UUID text; empty on any failure.
  virtual std::string display_uuid(DisplayId display) = 0;
  virtual std::uint32_t gamma_capacity(DisplayId display) = 0;
  // The display's tables read into arrays of `capacity` samples, cut to the
  // sample count the system returns; nothing on error.
  virtual std::optional<GammaTables> read_gamma(DisplayId display, std::uint32_t capacity) = 0;
  // Sets the display's tables; 0 on success, otherwise the error code.
  virtual std::int32_t set_gamma(DisplayId display, const GammaTables& tables) = 0;
  virtual void restore_color_sync_settings() = 0;

  virtual void register_reconfiguration_callback(ReconfigurationCallback callback) = 0;
  virtual void remove_reconfiguration_callback() = 0;

  // Creates a tap at the HID event tap, at the head, able to drop events, for
  // the event types in the mask (bit n = type n); nothing on failure.
  virtual std::unique_ptr<EventTap> create_event_tap(std::uint64_t event_mask, TapCallback callback) = 0;

  // Seconds since 2001-01-01.
  virtual double absolute_time() = 0;
  // One line to the system log.
  virtual void log(const std::string& line) = 0;
};

// The platform of this build.
std::unique_ptr<DisplayPlatform> make_default_display_platform();

}  // namespace privacy_mode
