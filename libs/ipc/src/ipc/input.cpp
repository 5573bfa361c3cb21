/*
 * Translates keys and mouse buttons between their enum values and the names used in the JSON text.
 * A plain key is a bare string, while Layout and Raw are one-member objects holding a character or
 * a code. Reading yields an index into a name table and casts it to the enum, and writing indexes
 * the same table, so table and enum must keep the same order. The functions in namespace enigo
 * only forward, so that argument-dependent lookup finds them for InputKey.
 */
#include "ipc/input.h"

#include <array>

#include "ipc/json_codec.h"
#include "zev_common/utf8_text.h"

namespace ipc {

namespace {

constexpr const auto& kKeyNames = enigo::kKeyVariantNames;

// Indexed by MouseButton: entry 3, "Back", is MouseButton::Back. An insertion in only one of the
// two shifts the later names.
constexpr std::array<std::string_view, 9> kMouseButtonNames{
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};

// The one Unicode scalar value of a well-formed UTF-8 text, if it has exactly one.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the sequence length: 0x41 means 1, 0xC3 means 2, 0xE2 means 3, 0xF0 means
  // 4. This relies on well-formed input; a text of any other size, such as "ab", is refused next.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  if (length == 1) return lead;
  // The mask drops the length bits. For C3 A9, 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 gives 233,
  // U+00E9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return value;
}

}  // namespace

std::string_view key_name(Key key) { return kKeyNames[static_cast<std::size_t>(key)]; }

ReadStatus read_input_key(JsonReader& r, InputKey& out) {
  static constexpr auto kContent = [] {
    std::array<bool, kKeyCount> content{};
    content[static_cast<std::size_t>(Key::Layout)] = true;
    content[static_cast<std::size_t>(Key::Raw)] = true;
    return content;
  }();
  auto index = read_name_form(
      r, kKeyNames, kContent, "enum Key",
      [](void* ctx, std::size_t i, JsonReader& reader) -> ReadStatus {
        auto& key = *static_cast<InputKey*>(ctx);
        if (static_cast<Key>(i) == Key::Raw) {
          std::uint16_t code = 0;
          IPC_TRY(ipc::read_value(reader, code));
          key = InputKey::raw(code);
          return {};
        }
        auto token = reader.next();
        if (!token) return std::unexpected(std::move(token.error()));
        if (token->kind != TokenKind::String) return std::unexpected(type_error(reader, *token, "a character"));
        // A lone surrogate is no scalar value, so it takes the same error path as a text of
        // several characters.
        auto character = token->lone_surrogate ? std::nullopt : single_character(token->text);
        if (!character) {
          return std::unexpected(reader.error_at(
              ReadErrorKind::InvalidValue, "invalid value: string \"" + std::string(token->text) + "\", expected a character",
              *token));
        }
        key = InputKey::layout(*character);
        return {};
      },
      &out);
  if (!index) return std::unexpected(std::move(index.error()));
  // Layout and Raw were already stored by the callback through `ctx`; assigning here as well would
  // lose their character or code.
  if (!kContent[*index]) out = InputKey::named(static_cast<Key>(*index));
  return {};
}

void write_input_key(std::string& out, const InputKey& v) {
  if (v.key == Key::Layout) {
    std::string character;
    zev_common::append_utf8(character, v.character);
    out.append("{\"Layout\":");
    write_text(out, character);
    out.push_back('}');
  } else if (v.key == Key::Raw) {
    out.append("{\"Raw\":");
    write_uint(out, v.raw_code);
    out.push_back('}');
  } else {
    write_text(out, key_name(v.key));
  }
}

ReadStatus read_value(JsonReader& r, MouseButton& out) {
  static constexpr std::array<bool, 9> kNoContent{};
  // No button takes content, which is why the callback and its context can be null.
  auto index = read_name_form(r, kMouseButtonNames, kNoContent, "enum MouseButton", nullptr, nullptr);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<MouseButton>(*index);
  return {};
}

void write_value(std::string& out, MouseButton v) { write_text(out, kMouseButtonNames[static_cast<std::size_t>(v)]); }

}  // namespace ipc

namespace enigo {

ipc::ReadStatus read_value(ipc::JsonReader& r, InputKey& out) { return ipc::read_input_key(r, out); }
void write_value(std::string& out, const InputKey& v) { ipc::write_input_key(out, v); }

}  // namespace enigo
