#include "zev_common/json/json_writer.h"

#include "zev_common/json/json_scan.h"

#include <array>
#include <charconv>
#include <cmath>

namespace zev_common::json {

void write_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and a few escapes up front: growing a long text by
  // doubling would allocate (and fault in) twice its size.
  const std::size_t needed = out.size() + text.size() + 2;
  if (out.capacity() < needed) out.reserve(needed + text.size() / 8);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = find_string_special(text, 0, false); i < text.size();
       i = find_string_special(text, run, false)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_int(std::string& out, std::int64_t value) {
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
  out.append(buf.data(), end);
}

void write_uint(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
  out.append(buf.data(), end);
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  std::array<char, 32> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
  out.append(buf.data(), end);
}

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 4 + 2);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) *p++ = ',';
    const unsigned b = bytes[i];
    if (b >= 100) {
      *p++ = static_cast<char>('0' + b / 100);
      *p++ = static_cast<char>('0' + (b / 10) % 10);
      *p++ = static_cast<char>('0' + b % 10);
    } else if (b >= 10) {
      *p++ = static_cast<char>('0' + b / 10);
      *p++ = static_cast<char>('0' + b % 10);
    } else {
      *p++ = static_cast<char>('0' + b);
    }
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace zev_common::json
