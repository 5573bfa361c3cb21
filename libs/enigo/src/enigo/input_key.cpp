#include "enigo/input_key.h"

#include <fmt/format.h>

#include "zev_common/utf8_text.h"

namespace enigo {

namespace {

// A character between single quotes: the quote, the backslash and the common
// control characters escaped with a backslash, other control characters and
// non-scalar values as \u{hex}.
std::string quoted_character(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\0': out += "\\0"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      } else {
        zev_common::append_utf8(out, c);
      }
  }
  out += "'";
  return out;
}

}  // namespace

std::string_view key_variant_name(Key key) { return kKeyVariantNames[static_cast<std::size_t>(key)]; }

std::string diagnostic_name(const InputKey& key) {
  if (key.key == Key::Layout) return "Layout(" + quoted_character(key.character) + ")";
  if (key.key == Key::Raw) return fmt::format("Raw({})", key.raw_code);
  return std::string(key_variant_name(key.key));
}

}  // namespace enigo
