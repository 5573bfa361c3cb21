/*
 * Resolves an input key to a macOS virtual key code and releases it by posting a key-up event
 * through a KeyboardPlatform. key_up finds the code, asks the platform for an event and hands it
 * to post_keyboard_event, which settles flags and marker. Layout characters are looked up in a
 * per-source map kept in the back end; fixed characters and failed lookups use the ANSI table.
 * Nothing here takes the shared back end's lock, so callers of shared_input_backend must hold it
 * while they use the back end.
 */
#include "enigo/macos_input_backend.h"

#include "enigo/injection_marker.h"
#include "enigo/macos_keycodes.h"
#include "zev_common/config/log_throttle.h"
#include "zev_common/logger.h"

namespace enigo {

namespace {

using zev_common::config::LogThrottle;

constexpr std::chrono::milliseconds kKeyUpLogInterval{5000};

// Each kind of failure has its own function-local static throttle, so its state outlives any one
// back end and lasts until reset_key_up_log_throttles.
LogThrottle& unmapped_key_throttle() {
  static LogThrottle throttle;
  return throttle;
}
LogThrottle& no_source_throttle() {
  static LogThrottle throttle;
  return throttle;
}
LogThrottle& no_event_throttle() {
  static LogThrottle throttle;
  return throttle;
}

// Time comes from the platform's clock, so the interval follows a test's clock too.
void error_throttled(KeyboardPlatform& platform, LogThrottle& throttle, const std::string& message) {
  if (auto text = throttle.pass(message, kKeyUpLogInterval, platform.now())) {
    ZEV_ERROR(kLogEnigo, "{}", *text);
  }
}

// The first character of well-formed UTF-16 text; nothing when the units are
// not valid UTF-16 or there are none.
std::optional<std::optional<char32_t>> first_character(const std::u16string& units) {
  std::optional<char32_t> first;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i keeps the low half from being read as a stray one.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // The loop goes on after the first character because a bad unit further along must still
    // reject the whole text.
    if (!first) first = c;
  }
  return first;
}

bool valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    // The lead byte gives the length and the top bits. C0 and C1 are refused because they could
    // only start overlong forms; 80 to BF cannot start a character. For C3 A9, c starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    if (lead < 0x80) { length = 1; c = lead; }
    else if (lead >= 0xC2 && lead < 0xE0) { length = 2; c = lead & 0x1F; }
    else if (lead >= 0xE0 && lead < 0xF0) { length = 3; c = lead & 0x0F; }
    else if (lead >= 0xF0 && lead < 0xF5) { length = 4; c = lead & 0x07; }
    else return false;
    // Must come before the loop below, which reads length - 1 bytes past the lead.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 10FFFF, which the lead byte alone does
    // not rule out: E0 80 80 decodes to 0 and fails here.
    if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

// Characters whose key is the same on every layout the back end meets.
bool layout_independent(char32_t c) {
  return c == U'-' || c == U'.' || c == U'/' || c == U'=' || (c >= U'0' && c <= U'9');
}

}  // namespace

MacInputBackend create_input_backend(std::unique_ptr<KeyboardPlatform> platform) {
  MacInputBackend backend;
  // A missing, zero or negative interval leaves the default of 500 ms in place.
  if (auto seconds = platform->double_click_interval_seconds(); seconds && *seconds > 0) {
    backend.double_click_interval_ms = static_cast<std::uint32_t>(*seconds * 1000);
    ZEV_INFO(kLogEnigo, "double click interval: {}ms", backend.double_click_interval_ms);
  }
  backend.has_event_source = platform->create_event_source();
  // Moved last, since the calls above still go through the local pointer.
  backend.platform = std::move(platform);
  return backend;
}

std::uint16_t key_to_keycode(MacInputBackend& backend, const InputKey& key) {
  switch (key.key) {
    case Key::Layout: return layout_keycode_map(backend, key.character);
    case Key::Raw: return key.raw_code;
    default: return named_key_code(key.key);
  }
}

std::uint16_t layout_keycode_map(MacInputBackend& backend, char32_t c) {
  if (layout_independent(c)) return ansi_key_code(c);
  KeyboardPlatform& platform = *backend.platform;
  std::optional<InputSourceInfo> source;
  for (auto kind : {InputSourceKind::CurrentKeyboard, InputSourceKind::CurrentKeyboardLayout,
                    InputSourceKind::CurrentAsciiCapableLayout}) {
    source = platform.copy_input_source(kind);
    if (source && source->layout_data) break;
    // Drops a source without layout data, so that after the loop a set source is one whose
    // layout_data can be dereferenced.
    source.reset();
  }
  // A source whose ID is missing, longer than 255 bytes or not UTF-8 gets no map at all, and the
  // ANSI table answers.
  if (source && source->source_id && source->source_id->size() <= 255 && valid_utf8(*source->source_id)) {
    const std::string& id = *source->source_id;
    auto cached = backend.layout_cache.find(id);
    if (cached == backend.layout_cache.end()) {
      // The cache is keyed by ID alone: once an ID has a map, later layout data under the same ID
      // is not translated again.
      cached = backend.layout_cache.emplace(id, build_keyboard_map(platform, *source->layout_data, id)).first;
    }
    if (auto found = cached->second.find(c); found != cached->second.end() && found->second != kNoKeyCode) {
      return found->second;
    }
  }
  return ansi_key_code(c);
}

KeyboardMap build_keyboard_map(KeyboardPlatform& platform, const std::string& layout_data,
                               const std::string& source_id) {
  ZEV_INFO(kLogEnigo, "Create keyboard map for {}", source_id);
  KeyboardMap map;
  // Passed by reference to each translation, so whatever state one call leaves is what the next
  // one receives.
  std::uint32_t dead_key_state = 0;
  for (std::uint16_t code = 0; code <= 127; ++code) {
    auto units = platform.translate_key(layout_data, code, dead_key_state);
    if (!units || units->empty()) continue;
    auto first = first_character(*units);
    if (!first || !*first) continue;
    // Codes run upwards and each assignment overwrites the last, which is what lets the highest
    // code win. Only the first character of a key's output is recorded.
    map[**first] = code;
  }
  return map;
}

void post_keyboard_event(KeyboardPlatform& platform, std::uint64_t flags, bool ignore_flags,
                         KeyboardEvent event, std::uint16_t key_code) {
  // A synthetic F11 with no modifiers of our own keeps the event's flags:
  // clearing them turns it into a different system shortcut.
  if (key_code == kVkF11) {
    if (!ignore_flags && flags != 0) event.flags = flags;
  } else if (!ignore_flags) {
    // Replaces the event's own flags rather than adding to them, so a value of 0 clears them.
    event.flags = flags;
  }
  event.source_user_data = kInjectionMarker;
  platform.post(event);
}

void key_up(MacInputBackend& backend, const InputKey& key) {
  KeyboardPlatform& platform = *backend.platform;
  const std::uint16_t code = key_to_keycode(backend, key);
  // An unmapped key is logged but not dropped: the release goes on with code 0xFFFF.
  if (code == kNoKeyCode) {
    error_throttled(platform, unmapped_key_throttle(), "Cannot map macOS Enigo key-up to a keycode");
  }
  if (!backend.has_event_source) {
    error_throttled(platform, no_source_throttle(),
                    "Failed to inject macOS Enigo key-up: event source is not initialized");
    return;
  }
  auto event = platform.create_keyboard_event(code, false);
  if (!event) {
    error_throttled(platform, no_event_throttle(),
                    "Failed to inject macOS Enigo key-up: could not create keyboard event");
    return;
  }
  post_keyboard_event(platform, backend.flags, backend.ignore_flags, *event, code);
}

SharedInputBackend& shared_input_backend() {
  // Initialised once even when several threads make the first call; the lock inside guards only
  // later use.
  static SharedInputBackend shared{{}, create_input_backend(make_default_keyboard_platform())};
  return shared;
}

void reset_key_up_log_throttles() {
  unmapped_key_throttle().reset();
  no_source_throttle().reset();
  no_event_throttle().reset();
}

}  // namespace enigo
