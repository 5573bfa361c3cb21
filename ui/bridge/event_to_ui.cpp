/*
 * Hashes stream items field by field, over the same fields that their equality compares, so that
 * they can serve as keys in hashed containers.
 */
#include "bridge/event_to_ui.h"

#include <QHash>

namespace ui {

namespace {
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::size_t hash_bytes(const engine::ByteData& data) {
  const auto bytes = data.bytes();
  return combine(qHashBits(bytes.data(), bytes.size()), data.type());
}
}  // namespace

std::size_t hash_value(const EventToUI& item) {
  // Starting from the index of the alternative separates the kinds: an Rgba item starts from 1, a
  // Texture item from 2.
  std::size_t h = item.index();
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, EventToUI_Event>) {
          h = combine(h, qHash(v.field0));
        } else if constexpr (std::is_same_v<V, EventToUI_Rgba>) {
          h = combine(h, std::hash<int32_t>()(v.field0));
        } else if constexpr (std::is_same_v<V, EventToUI_Texture>) {
          h = combine(combine(h, std::hash<int32_t>()(v.field0)), v.field1);
        } else {
          h = combine(h, qHash(v.id));
          // Each step mixes into the result so far, so the order of the fields counts.
          for (int32_t n : {v.hotx, v.hoty, v.width, v.height}) h = combine(h, std::hash<int32_t>()(n));
          h = combine(h, hash_bytes(v.colors));
        }
      },
      item);
  return h;
}

}  // namespace ui
