/*
 * Checks the decoders that turn a NativeValue into typed values: events, cursor shapes and plain
 * results. Each test builds a payload by hand, passes it to a static _wire2api_ function and looks
 * at the decoded value or the error. Event payloads are positional lists whose first element, the
 * tag, selects the variant. Two helpers build the pixels and a whole cursor item.
 */
#include <gtest/gtest.h>

#include "bridge/corvalis_impl.h"

using engine::ByteData;
using engine::NativeValue;
using ui::CorvalisImpl;
using ui::EventToUI;
using List = NativeValue::List;

namespace {

// The vector ends with this call, so the value must have its own copy of the bytes.
NativeValue pixels(std::vector<uint8_t> bytes) {
  return NativeValue(ByteData::copy_of(kNativeDataUint8, bytes.data(), bytes.size()));
}

// In order: tag 3, id, hotx 1, hoty 2, width 1, height 2, pixels. The 8 bytes that callers pass
// are four for each of the 1 x 2 pixels.
NativeValue cursor_item(std::vector<uint8_t> bytes) {
  return NativeValue(List{int32_t{3}, "arrow", int32_t{1}, int32_t{2}, int32_t{1}, int32_t{2}, pixels(std::move(bytes))});
}

}  // namespace

TEST(EventToUI, DecodesEachVariantAndRefusesMalformedItems) {
  struct Case {
    const char* name;
    NativeValue payload;
    // Set when the payload must decode; otherwise error_part must occur in the error message.
    std::optional<EventToUI> expected;
    const char* error_part;
  };
  const Case cases[] = {
      {"close is just an event", List{int32_t{0}, "close"}, EventToUI(ui::EventToUI_Event{"close"}), nullptr},
      {"json event", List{int32_t{0}, R"({"name":"peer_info"})"}, EventToUI(ui::EventToUI_Event{R"({"name":"peer_info"})"}), nullptr},
      {"rgba", List{int32_t{1}, int64_t{2}}, EventToUI(ui::EventToUI_Rgba{2}), nullptr},
      {"pixel-buffer texture", List{int32_t{2}, int32_t{1}, false}, EventToUI(ui::EventToUI_Texture{1, false}), nullptr},
      {"extra elements are not read", List{int32_t{1}, int32_t{0}, "ignored"}, EventToUI(ui::EventToUI_Rgba{0}), nullptr},
      {"unknown tag", List{int32_t{4}}, std::nullopt, "unreachable"},
      {"event without text", List{int32_t{0}, int32_t{5}}, std::nullopt, "expected a text"},
      {"texture without its flag", List{int32_t{2}, int32_t{1}}, std::nullopt, "expected a bool"},
      {"cursor with a text for a size", List{int32_t{3}, "id", int32_t{0}, int32_t{0}, "1", int32_t{1}, pixels({})},
       std::nullopt, "expected a 32-bit integer"},
      {"not a list", NativeValue("close"), std::nullopt, "expected a list"},
  };
  for (const auto& c : cases) {
    auto decoded = CorvalisImpl::_wire2api_event_to_ui(c.payload);
    if (c.expected) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string().toStdString();
      EXPECT_EQ(*decoded, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_TRUE(decoded.error().message.contains(c.error_part)) << c.name << ": " << decoded.error().message.toStdString();
    }
  }
  auto cursor = CorvalisImpl::_wire2api_event_to_ui(cursor_item({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(cursor);
  const auto& c = std::get<ui::EventToUI_Cursor>(*cursor);
  EXPECT_EQ(c.id, "arrow");
  EXPECT_EQ((std::vector<int32_t>{c.hotx, c.hoty, c.width, c.height}), (std::vector<int32_t>{1, 2, 1, 2}));
  EXPECT_EQ(c.colors.size_in_bytes(), 8u);
}

TEST(EventToUI, CursorsWithEqualPixelsInDistinctBuffersAreEqualAndHashAlike) {
  auto a = CorvalisImpl::_wire2api_event_to_ui(cursor_item({9, 8, 7, 6, 5, 4, 3, 2}));
  auto b = CorvalisImpl::_wire2api_event_to_ui(cursor_item({9, 8, 7, 6, 5, 4, 3, 2}));
  auto other = CorvalisImpl::_wire2api_event_to_ui(cursor_item({9, 8, 7, 6, 5, 4, 3, 0}));
  ASSERT_TRUE(a && b && other);
  // With one shared buffer the equality below would hold even for a comparison by address.
  ASSERT_NE(std::get<ui::EventToUI_Cursor>(*a).colors.bytes().data(), std::get<ui::EventToUI_Cursor>(*b).colors.bytes().data());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::hash<EventToUI>()(*a), std::hash<EventToUI>()(*b));
  EXPECT_NE(*a, *other);
  // Both hold the number 1, so only the variant sets them apart.
  EXPECT_NE(EventToUI(ui::EventToUI_Rgba{1}), EventToUI(ui::EventToUI_Texture{1, false}));
}

TEST(CursorShape, NeedsExactlyFiveElementsAndKeepsExternalPixelsWithoutCopying) {
  for (std::size_t n : {4u, 6u}) {
    List items{int32_t{0}, int32_t{0}, int32_t{1}, int32_t{1}, pixels({1, 2, 3, 4})};
    // Size 4 drops the pixels and size 6 adds a zero after them; unlike an event, a cursor shape
    // refuses extra elements.
    items.resize(n, NativeValue(int32_t{0}));
    auto decoded = CorvalisImpl::_wire2api_cursor_shape(NativeValue(items));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, QStringLiteral("unexpected arr length: expect 5 but see %1").arg(n));
  }

  // The release callback captures nothing, so it can reach only static objects. The reset below
  // lets a repeated run start at 0.
  static int released = 0;
  static uint8_t data[4] = {10, 20, 30, 40};
  released = 0;
  {
    NativeValue external(ByteData::wrap_external(kNativeDataUint8, data, 4, nullptr, [](void*) { ++released; }));
    auto shape = CorvalisImpl::_wire2api_opt_box_autoadd_cursor_shape(
        NativeValue(List{int32_t{0}, int32_t{1}, int32_t{1}, int32_t{1}, external}));
    ASSERT_TRUE(shape && *shape);
    EXPECT_EQ((*shape)->colors.bytes().data(), data);
    // Drops the test's own handle; the list passed in was a temporary, so the shape is now the
    // last holder.
    external = NativeValue();
    EXPECT_EQ(released, 0) << "the shape still holds the pixels";
  }
  EXPECT_EQ(released, 1);

  // The outer result tells whether decoding succeeded, the inner optional whether there was a
  // shape.
  auto absent = CorvalisImpl::_wire2api_opt_box_autoadd_cursor_shape(NativeValue());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(ResultDecoders, CheckThePayloadKind) {
  EXPECT_EQ(*CorvalisImpl::_wire2api_StringList(NativeValue(List{"a", "b"})), (QStringList{"a", "b"}));
  EXPECT_FALSE(CorvalisImpl::_wire2api_StringList(NativeValue(List{"a", int32_t{1}})));
  // 2 to the power of 33 does not fit 32 bits: it is refused, not cut down to 0.
  EXPECT_FALSE(CorvalisImpl::_wire2api_i32(NativeValue(int64_t{1} << 33)));
  EXPECT_EQ(*CorvalisImpl::_wire2api_i64(NativeValue(int64_t{1} << 33)), int64_t{1} << 33);
  EXPECT_FALSE(CorvalisImpl::_wire2api_usize(NativeValue(int32_t{-1})));
  EXPECT_FALSE(CorvalisImpl::_wire2api_f64(NativeValue(int32_t{1})));
  EXPECT_EQ(*CorvalisImpl::_wire2api_opt_String(NativeValue()), std::nullopt);
  EXPECT_EQ(*CorvalisImpl::_wire2api_opt_box_autoadd_bool(NativeValue(true)), std::optional<bool>(true));
  EXPECT_FALSE(CorvalisImpl::_wire2api_opt_box_autoadd_i32(NativeValue("3")));

  const int32_t ints[] = {4, -5};
  // The length counts elements, not bytes: 2 values of 4 bytes each.
  auto list = CorvalisImpl::_wire2api_opt_int_32_list(
      NativeValue(ByteData::copy_of(kNativeDataInt32, reinterpret_cast<const uint8_t*>(ints), 2)));
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(**list, (std::vector<int32_t>{4, -5}));
  // Four bytes would fill one int32, but the data kind is wrong.
  EXPECT_FALSE(CorvalisImpl::_wire2api_opt_int_32_list(pixels({1, 2, 3, 4})));
}
