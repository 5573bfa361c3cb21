// Keyboard, mouse and control requests as message texts.
#include <gtest/gtest.h>

#include <string>

#include "ipc/data.h"
#include "message_table.h"

namespace ipc {
namespace {

// Wraps a key event given as raw JSON; the caller supplies any quotes and escapes, because c is
// not checked or altered here.
std::string keyboard(const std::string& c) { return R"({"t":"Keyboard","c":)" + c + "}"; }
std::string mouse(const std::string& c) { return R"({"t":"Mouse","c":)" + c + "}"; }

// Covers the three shapes of a key: a bare name such as "Alt", {"Layout": one character} and
// {"Raw": number}. A named key may also be written {"Alt":null}, but it is written back as the
// bare name.
TEST(InputTable, Keys) {
  const std::string alt_down = keyboard(R"({"t":"KeyDown","c":"Alt"})");
  // An ordinary literal rather than a raw one, so that \xC3\xA9 puts the two UTF-8 bytes of U+00E9
  // in the text. In a raw literal the backslashes would reach the JSON reader as they stand.
  const std::string e_acute = keyboard("{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"\xC3\xA9\"}}");
  check_rows({
      {alt_down, kSame},
      {keyboard(R"({"c":"Alt","t":"KeyDown"})"), alt_down.c_str()},
      {keyboard(R"({"t":"KeyDown","c":{"Alt":null}})"), alt_down.c_str()},
      {keyboard(R"(["KeyDown","Alt"])"), alt_down.c_str()},
      {keyboard(R"({"t":"KeyDown","c":"alt"})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":"ALT"})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":{"Alt":1}})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":{"Alt":null,"Tab":null}})"), kRefused},
      {keyboard(R"({"t":"KeyDown"})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":null})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":5})"), kRefused},
      {keyboard(R"({"t":"KeyDown","c":["Alt"]})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":"RightAlt"})"), kSame},
      {keyboard(R"({"t":"GetKeyState","c":"CapsLock"})"), kSame},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"a"}})"), kSame},
      {e_acute, kSame},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"\u00e9"}})"), e_acute.c_str()},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"\ud83d\ude00"}})"),
       "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"\xF0\x9F\x98\x80\"}}}"},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"\n"}})"), kSame},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"ab"}})"), kRefused},
      {keyboard("{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"e\xCC\x81\"}}"), kRefused},  // two characters
      {keyboard(R"({"t":"KeyClick","c":{"Layout":""}})"), kRefused},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":"\ud800"}})"), kRefused},
      {keyboard(R"({"t":"KeyClick","c":{"Layout":97}})"), kRefused},
      {keyboard(R"({"t":"KeyClick","c":"Layout"})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":36}})"), kSame},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":65535}})"), kSame},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":65536}})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":-1}})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":1.5}})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":"36"}})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":"Raw"})"), kRefused},
      {keyboard(R"({"t":"KeyUp","c":{"Raw":1,"Layout":"a"}})"), kRefused},
      {keyboard(R"({"t":"Sequence","c":""})"), kSame},
      {keyboard(R"({"t":"Sequence","c":"hello\tworld"})"), kSame},
      {keyboard(R"({"t":"Sequence"})"), kRefused},
      {keyboard(R"({"t":"GetKeyState","c":true})"), kRefused},  // here it asks about a key
      {R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})", kSame},
      {R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":"Alt"}})", kRefused},
      {R"({"t":"KeyboardResponse","c":{"t":"KeyDown","c":true}})", kRefused},
  });
}

TEST(InputTable, EveryKeyNameReadsToItsIndexAndBack) {
  // Indexes 0 to 79 are the keys written as a bare name. Layout and Raw follow at 80 and 81 and
  // need a value, so the loop stops before them; a new named key must move this bound too.
  for (std::size_t i = 0; i < 80; ++i) {
    const auto key = static_cast<Key>(i);
    const std::string text = keyboard(R"({"t":"KeyUp","c":")" + std::string(key_name(key)) + "\"}");
    auto message = decode_data(text);
    // Must be an ASSERT, since the lines below dereference message.
    ASSERT_TRUE(message) << text;
    // std::get throws if the text was read as another kind of message or key event, which also
    // fails the test.
    const auto& up = std::get<keyboard::KeyUp>(std::get<data::Keyboard>(*message).value);
    EXPECT_EQ(up.value, InputKey::named(key)) << text;
    EXPECT_EQ(encode_data(*message), text);
  }
  // Fixed points for the numbering. The round trip above takes its names from key_name, so it
  // could still pass if names and indexes shifted together. F10 at 10 comes before F2 at 13, so
  // the function keys are not in numeric order.
  EXPECT_EQ(key_name(static_cast<Key>(10)), "F10");
  EXPECT_EQ(key_name(static_cast<Key>(13)), "F2");
  EXPECT_EQ(key_name(static_cast<Key>(35)), "Numpad0");
  EXPECT_EQ(key_name(static_cast<Key>(79)), "RightAlt");
  // Layout comes straight after the last named key, RightAlt at 79.
  EXPECT_EQ(static_cast<int>(Key::Layout), 80);
  EXPECT_EQ(static_cast<int>(Key::Raw), 81);
}

TEST(InputTable, Mouse) {
  const std::string refresh = mouse(R"({"t":"Refresh"})");
  const std::string down_left = mouse(R"({"t":"Down","c":"Left"})");
  // Refresh carries nothing, so its content may be absent or null, but 0 is refused; the other
  // events need theirs. Scroll amounts are signed 32-bit, making 2147483647 the largest accepted.
  // Moves take an array of exactly two numbers, and the object form {"x":1,"y":2} is refused.
  check_rows({
      {refresh, kSame},
      {mouse(R"({"t":"Refresh","c":null})"), refresh.c_str()},
      {mouse(R"(["Refresh",null])"), refresh.c_str()},
      {mouse(R"({"t":"Refresh","c":0})"), kRefused},
      {mouse(R"({"t":"ScrollX"})"), kRefused},
      {mouse(R"({"t":"ScrollX","c":-3})"), kSame},
      {mouse(R"({"t":"ScrollY","c":2147483647})"), kSame},
      {mouse(R"({"t":"ScrollY","c":2147483648})"), kRefused},
      {mouse(R"({"t":"ScrollY","c":1.5})"), kRefused},
      {mouse(R"({"t":"MoveTo","c":[-5,10]})"), kSame},
      {mouse(R"({"t":"MoveTo","c":[1]})"), kRefused},
      {mouse(R"({"t":"MoveTo","c":[1,2,3]})"), kRefused},
      {mouse(R"({"t":"MoveTo","c":{"x":1,"y":2}})"), kRefused},
      {mouse(R"({"t":"MoveRelative","c":[-2147483648,0]})"), kSame},
      {down_left, kSame},
      {mouse(R"({"c":"Left","t":"Down"})"), down_left.c_str()},
      {mouse(R"({"t":"Down","c":{"Left":null}})"), down_left.c_str()},
      {mouse(R"({"t":"Down","c":"left"})"), kRefused},
      {mouse(R"({"t":"Down","c":{"Left":null,"Right":null}})"), kRefused},
      {mouse(R"({"t":"Down"})"), kRefused},
      {mouse(R"({"t":"Up","c":"ScrollRight"})"), kSame},
      {mouse(R"({"t":"Click","c":"Middle"})"), kSame},
      {mouse(R"({"t":"Wheel","c":1})"), kRefused},
  });
  // Runs every listed button name through Click, one table call per name.
  for (const char* button :
       {"Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"}) {
    // The raw literal ends with the opening quote of the button name, and "\"}" closes both the
    // name and the object.
    check_rows({{mouse(std::string(R"({"t":"Click","c":")") + button + "\"}"), kSame}});
  }
}

TEST(InputTable, Control) {
  // Field order as written back: minx, maxx, miny, maxy. The negative miny shows that the edges
  // are signed.
  const std::string resolution = R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1920,"miny":-10,"maxy":1080}}})";
  // Resolution is the reverse of a mouse move: its content must be an object with all four fields,
  // and the array [0,1920,-10,1080] is refused. Reordered fields and the unknown "z" are
  // tolerated, but a second minx is refused even though both hold 0.
  check_rows({
      {resolution, kSame},
      {R"({"t":"Control","c":{"c":{"maxy":1080,"z":[1],"miny":-10,"maxx":1920,"minx":0},"t":"Resolution"}})",
       resolution.c_str()},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1920,"miny":-10}}})", kRefused},
      {R"({"t":"Control","c":{"t":"Resolution","c":[0,1920,-10,1080]}})", kRefused},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"minx":0,"maxx":1920,"miny":-10,"maxy":1080}}})",
       kRefused},
      {R"({"t":"Control","c":{"t":"Resolution"}})", kRefused},
  });
}

}  // namespace
}  // namespace ipc
