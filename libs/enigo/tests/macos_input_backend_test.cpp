/*
 * Checks the macOS keyboard back end against the fake platform: key code lookup, layout maps and
 * their cache, the double-click interval, and the flags, marker and failure logs of key-up events.
 * A test sets the shared fake state, builds a back end over it, then compares the returned codes,
 * the recorded translations, the posted events or the captured log lines. State that
 * create_input_backend reads once, such as event source availability, has to be set before the
 * back end is made; layouts and the clock can change afterwards.
 */
#include "enigo/macos_input_backend.h"

#include <gtest/gtest.h>

#include "enigo/injection_marker.h"
#include "enigo/macos_keycodes.h"
#include "enigo_testing/fake_keyboard_platform.h"
#include "enigo_testing/log_capture.h"

namespace enigo {
namespace {

using testing::FakeKeyboardPlatform;
using testing::FakeKeyboardState;
using testing::LogCapture;

// Gives each test a fresh fake state and its own log capture, so counts of events, translations
// and log lines start at zero.
class InputBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The throttles are process-wide while the fake clock restarts for each test; without the
    // reset, an error logged by an earlier test could hold back one expected here.
    reset_key_up_log_throttles();
    state_ = std::make_shared<FakeKeyboardState>();
  }
  void TearDown() override { reset_key_up_log_throttles(); }

  // Each back end gets its own platform object, but all of them share state_, so events from
  // several back ends collect in one list.
  MacInputBackend make_backend() {
    return create_input_backend(std::make_unique<FakeKeyboardPlatform>(state_));
  }
  // Takes the state lock itself, so it must not be called while the test holds it. The data string
  // is what links the source to its key table: translate_key finds the table by it.
  void set_layout(InputSourceKind kind, std::string id, std::string data,
                  std::map<std::uint16_t, std::u16string> keys) {
    std::lock_guard guard(state_->lock);
    state_->sources[kind] = InputSourceInfo{data, id};
    state_->layouts[data] = std::move(keys);
  }

  LogCapture log_;
  std::shared_ptr<FakeKeyboardState> state_;
};

// The whole table, written out from the platform's key list independently of
// the implementation's array.
TEST_F(InputBackendTest, EveryNamedKeyMapsToItsMacKeyCode) {
  struct Row {
    Key key;
    std::uint16_t code;
  };
  // Marks the keys that exist in the key list but have no macOS code.
  const std::uint16_t none = kNoKeyCode;
  const Row rows[] = {
      {Key::Alt, 0x3A}, {Key::Backspace, 0x33}, {Key::CapsLock, 0x39}, {Key::Command, 0x37},
      {Key::Control, 0x3B}, {Key::Delete, 0x75}, {Key::DownArrow, 0x7D}, {Key::End, 0x77},
      {Key::Escape, 0x35}, {Key::F1, 0x7A}, {Key::F10, 0x6D}, {Key::F11, 0x67}, {Key::F12, 0x6F},
      {Key::F2, 0x78}, {Key::F3, 0x63}, {Key::F4, 0x76}, {Key::F5, 0x60}, {Key::F6, 0x61},
      {Key::F7, 0x62}, {Key::F8, 0x64}, {Key::F9, 0x65}, {Key::Home, 0x73}, {Key::LeftArrow, 0x7B},
      {Key::Meta, 0x37}, {Key::Option, 0x3A}, {Key::PageDown, 0x79}, {Key::PageUp, 0x74},
      {Key::Return, 0x24}, {Key::RightArrow, 0x7C}, {Key::Shift, 0x38}, {Key::Space, 0x31},
      {Key::Super, 0x37}, {Key::Tab, 0x30}, {Key::UpArrow, 0x7E}, {Key::Windows, 0x37},
      {Key::Numpad0, 0x52}, {Key::Numpad1, 0x53}, {Key::Numpad2, 0x54}, {Key::Numpad3, 0x55},
      {Key::Numpad4, 0x56}, {Key::Numpad5, 0x57}, {Key::Numpad6, 0x58}, {Key::Numpad7, 0x59},
      {Key::Numpad8, 0x5B}, {Key::Numpad9, 0x5C}, {Key::Cancel, none}, {Key::Clear, 0x47},
      {Key::Pause, none}, {Key::Kana, none}, {Key::Hangul, none}, {Key::Junja, none},
      {Key::Final, none}, {Key::Hanja, none}, {Key::Kanji, none}, {Key::Convert, none},
      {Key::Select, none}, {Key::Print, none}, {Key::Execute, none}, {Key::Snapshot, 0x69},
      {Key::Insert, none}, {Key::Help, 0x72}, {Key::Sleep, none}, {Key::Separator, none},
      {Key::VolumeUp, 0x48}, {Key::VolumeDown, 0x49}, {Key::Mute, 0x4A}, {Key::Scroll, none},
      {Key::NumLock, 0x47}, {Key::RWin, 0x36}, {Key::Apps, none}, {Key::Multiply, 0x43},
      {Key::Add, 0x45}, {Key::Subtract, 0x4E}, {Key::Decimal, 0x41}, {Key::Divide, 0x4B},
      {Key::Equals, 0x51}, {Key::NumpadEnter, 0x4C}, {Key::RightShift, 0x3C},
      {Key::RightControl, 0x3E}, {Key::RightAlt, 0x3D}};
  // Stops the test if a row is lost, since the loop below only checks the rows that are present.
  ASSERT_EQ(std::size(rows), 80u);
  auto backend = make_backend();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The enum value is the index into the implementation's array, so each row's position must
    // equal its key's value.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].key), i) << "row order";
    EXPECT_EQ(key_to_keycode(backend, InputKey::named(rows[i].key)), rows[i].code)
        << key_variant_name(rows[i].key);
  }
  // Raw codes pass through untouched, even 0xFFFF, which is also the value of kNoKeyCode.
  EXPECT_EQ(key_to_keycode(backend, InputKey::raw(0x7A)), 0x7A);
  EXPECT_EQ(key_to_keycode(backend, InputKey::raw(0xFFFF)), 0xFFFF);
}

TEST_F(InputBackendTest, DiagnosticNamesOfAllKindsOfKey) {
  struct Row {
    InputKey key;
    std::string name;
  };
  // Covers named keys, layout characters with and without escapes, and raw codes, which are shown
  // in decimal. Control characters without a short escape appear as hexadecimal, as 0x1B does.
  const Row rows[] = {
      {InputKey::named(Key::Shift), "Shift"},
      {InputKey::named(Key::RightAlt), "RightAlt"},
      {InputKey::layout(U'A'), "Layout('A')"},
      {InputKey::layout(U'\''), "Layout('\\'')"},
      {InputKey::layout(U'\\'), "Layout('\\\\')"},
      {InputKey::layout(U'\n'), "Layout('\\n')"},
      {InputKey::layout(0), "Layout('\\0')"},
      {InputKey::layout(0x1B), "Layout('\\u{1b}')"},
      {InputKey::layout(U'é'), "Layout('é')"},
      {InputKey::raw(122), "Raw(122)"},
  };
  for (const auto& row : rows) EXPECT_EQ(diagnostic_name(row.key), row.name);
}

// Characters whose key never moves are answered without asking for the layout.
TEST_F(InputBackendTest, LayoutIndependentCharactersSkipTheLayout) {
  // Puts 5 on key 0x00, so the expected 0x17 can only come from the fixed table.
  set_layout(InputSourceKind::CurrentKeyboard, "com.example.swapped", "swapped", {{0x00, u"5"}});
  auto backend = make_backend();
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'5')), 0x17);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'-')), 0x1B);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'/')), 0x2C);
  // Both checks matter: the empty cache shows that no map was stored, the empty list that no key
  // was even translated.
  EXPECT_TRUE(backend.layout_cache.empty());
  EXPECT_TRUE(state_->translated_layouts.empty());
}

TEST_F(InputBackendTest, WithoutLayoutDataTheAnsiTableAnswers) {
  // A source without layout data is passed over; none has any.
  {
    std::lock_guard guard(state_->lock);
    state_->sources[InputSourceKind::CurrentKeyboard] = InputSourceInfo{std::nullopt, "com.example.ime"};
  }
  auto backend = make_backend();
  // The ANSI table holds lower-case letters only, so A has no code while a has 0x00, a valid code
  // that must not be taken for a missing one.
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'A')), kNoKeyCode);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'a')), 0x00);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'z')), 0x06);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U't')), 0x11);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'`')), 0x32);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'\'')), 0x27);
  // Lies above 122, the end of the ANSI table.
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'é')), kNoKeyCode);
  EXPECT_TRUE(backend.layout_cache.empty());
}

TEST_F(InputBackendTest, LayoutMapsAreBuiltOncePerSourceAndKeptAcrossSwitches) {
  // The highest key code that gives a character wins; a layout without the
  // character falls back to the ANSI table.
  set_layout(InputSourceKind::CurrentKeyboard, "com.example.azerty", "azerty",
             {{0x00, u"q"}, {0x0C, u"a"}, {0x10, u"a"}, {0x20, u"\xD800"}, {0x21, u"ü"}});
  auto backend = make_backend();
  // Both 0x0C and 0x10 give a; the later one replaces the earlier. Key 0x20 yields a lone
  // surrogate, which is skipped without spoiling the rest of the map.
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'a')), 0x10);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'q')), 0x00);
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'ü')), 0x21);
  // No key of this layout gives w, so 0x0D comes from the ANSI table.
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'w')), 0x0D);
  // Four lookups cost one pass over the 128 key codes, which shows that the last three used the
  // cache.
  EXPECT_EQ(state_->translated_layouts.size(), 128u);
  EXPECT_EQ(log_.matching("Create keyboard map for com.example.azerty").size(), 1u);

  // The user switches layouts: the second source only has its data under the
  // layout kind; a second map is built and the first stays cached.
  {
    std::lock_guard guard(state_->lock);
    // The first kind has to go, because it is tried first and would still answer with its own
    // layout. The block ends before set_layout, which takes the same lock.
    state_->sources.erase(InputSourceKind::CurrentKeyboard);
  }
  set_layout(InputSourceKind::CurrentKeyboardLayout, "com.example.dvorak", "dvorak", {{0x00, u"a"}});
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'a')), 0x00);
  // The ANSI code of a is 0x00 as well, so it is this size and the 256 translations below that
  // show the second map was built.
  EXPECT_EQ(backend.layout_cache.size(), 2u);
  EXPECT_EQ(backend.layout_cache.at("com.example.azerty").at(U'a'), 0x10);
  EXPECT_EQ(state_->translated_layouts.size(), 256u);
}

TEST_F(InputBackendTest, SourceIdThatIsNotUtf8FallsBackWithoutCaching) {
  // The byte FF can never start a UTF-8 character. The layout has a on 0x05, so the expected 0x00
  // shows that its table was not used.
  set_layout(InputSourceKind::CurrentKeyboard, std::string("bad\xFF", 4), "weird", {{0x05, u"a"}});
  auto backend = make_backend();
  EXPECT_EQ(key_to_keycode(backend, InputKey::layout(U'a')), 0x00);
  EXPECT_TRUE(backend.layout_cache.empty());
}

TEST_F(InputBackendTest, DoubleClickIntervalFromTheSystem) {
  {
    std::lock_guard guard(state_->lock);
    state_->double_click_interval = 0.35;
  }
  // 0.35 seconds times 1000 gives 350 ms.
  EXPECT_EQ(make_backend().double_click_interval_ms, 350u);
  EXPECT_EQ(log_.matching("double click interval: 350ms").size(), 1u);
  {
    std::lock_guard guard(state_->lock);
    state_->double_click_interval = 0.0;
  }
  // Zero is not accepted as an interval, so the default stays.
  EXPECT_EQ(make_backend().double_click_interval_ms, 500u);
  // Still the one line from the first back end: keeping the default logs nothing.
  EXPECT_EQ(log_.matching("double click interval").size(), 1u);
}

// F11 with no flags of our own keeps the flags the event came with; other
// keys get ours, which may clear them. Every posted event is marked.
TEST_F(InputBackendTest, KeyUpFlagsAndMarker) {
  {
    std::lock_guard guard(state_->lock);
    // A non-zero value, so that flags kept from the event can be told apart from flags cleared to
    // 0.
    state_->system_event_flags = 0x800000;
  }
  struct Row {
    Key key;
    std::uint64_t backend_flags;
    bool ignore_flags;
    std::uint64_t expected_flags;
  };
  // F11 and Shift differ only in the first row of each group: with flags 0, F11 keeps 0x800000 and
  // Shift is cleared. With ignore_flags set, both keep the event's flags even though the back end
  // has some.
  const Row rows[] = {
      {Key::F11, 0, false, 0x800000},
      {Key::F11, 0x20000, false, 0x20000},
      {Key::F11, 0x20000, true, 0x800000},
      {Key::Shift, 0, false, 0},
      {Key::Shift, 0x20000, false, 0x20000},
      {Key::Shift, 0x20000, true, 0x800000},
  };
  for (const auto& row : rows) {
    auto backend = make_backend();
    backend.flags = row.backend_flags;
    backend.ignore_flags = row.ignore_flags;
    key_up(backend, InputKey::named(row.key));
    auto posted = state_->posted_events();
    ASSERT_FALSE(posted.empty());
    // The list grows over all rows, so the newest event belongs to the current row.
    const auto& event = posted.back();
    EXPECT_EQ(event.key_code, named_key_code(row.key));
    EXPECT_FALSE(event.key_down);
    EXPECT_EQ(event.flags, row.expected_flags) << key_variant_name(row.key) << " " << row.backend_flags;
    EXPECT_EQ(event.source_user_data, kInjectionMarker);
  }
}

TEST_F(InputBackendTest, UnmappedKeyIsStillReleasedAndTheErrorIsThrottled) {
  auto backend = make_backend();
  // Later times are set from this start, so the steps are exact distances from the first error.
  const auto t0 = state_->now;
  key_up(backend, InputKey::named(Key::Pause));
  {
    std::lock_guard guard(state_->lock);
    // One millisecond short of the 5000 ms interval, so this second error is held back.
    state_->now = t0 + std::chrono::milliseconds(4999);
  }
  key_up(backend, InputKey::named(Key::Pause));
  {
    std::lock_guard guard(state_->lock);
    // The interval is inclusive: at exactly 5000 ms the message passes again.
    state_->now = t0 + std::chrono::milliseconds(5000);
  }
  key_up(backend, InputKey::named(Key::Pause));
  auto lines = log_.matching("Cannot map macOS Enigo key-up to a keycode");
  // Three releases give two lines; the x2 in the second covers the calls at 4999 and 5000 ms.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR Cannot map macOS Enigo key-up to a keycode");
  EXPECT_EQ(lines[1], "ERROR Cannot map macOS Enigo key-up to a keycode (x2)");
  auto posted = state_->posted_events();
  // Throttling affects only the log: all three releases were posted, each with the code found for
  // the key.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].key_code, kNoKeyCode);
}

TEST_F(InputBackendTest, KeyUpWithoutSourceOrEventPostsNothing) {
  {
    std::lock_guard guard(state_->lock);
    // Set before make_backend, which asks for the event source once and remembers the answer.
    state_->event_source_available = false;
  }
  auto without_source = make_backend();
  key_up(without_source, InputKey::named(Key::Shift));
  // The clock has not moved, so this repeat is throttled and a single line is expected.
  key_up(without_source, InputKey::named(Key::Shift));
  EXPECT_EQ(log_.matching("Failed to inject macOS Enigo key-up: event source is not initialized").size(), 1u);

  {
    std::lock_guard guard(state_->lock);
    state_->event_source_available = true;
    state_->events_available = false;
  }
  // A new back end is needed, as the first one keeps has_event_source false although the source is
  // available again.
  auto without_events = make_backend();
  key_up(without_events, InputKey::named(Key::Shift));
  // Logged at the same clock time as the error above, because this failure has a throttle of its
  // own.
  EXPECT_EQ(log_.matching("Failed to inject macOS Enigo key-up: could not create keyboard event").size(), 1u);
  EXPECT_TRUE(state_->posted_events().empty());
}

}  // namespace
}  // namespace enigo
