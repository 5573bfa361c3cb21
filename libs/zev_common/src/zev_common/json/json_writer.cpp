#include "zev_common/json/json_writer.h"

#include "zev_common/json/json_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zev_common::json {

namespace {

// The two-byte escape's letter for each byte that has one, else 0.
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> table{};
  for (const ShortEscape& escape : kShortEscapes) table[static_cast<unsigned char>(escape.byte)] = escape.letter;
  return table;
}();

}  // namespace

void write_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Written through a pointer into room made without filling it: appending
  // run by run and escape by escape costs more than the scan between them
  // in prose with a line break every few dozen bytes. The first room holds
  // the text, its quotes and a few escapes; a text full of escapes takes
  // more rounds.
  std::size_t done = 0;  // bytes of `text` written
  bool opened = false;
  bool closed = false;
  std::size_t room = text.size() + text.size() / 8 + 8;
  while (!closed) {
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + room, [&](char* p, std::size_t size) {
      char* w = p + used;
      char* const end = p + size;
      if (!opened) {
        *w++ = '"';
        opened = true;
      }
      while (true) {
        // The run, then an escape of at most six bytes or the closing quote.
        std::size_t i;
        if (static_cast<std::size_t>(end - w) >= text.size() - done + 6) {
          i = copy_string_run(text, done, w, false);
        } else {
          i = find_string_special(text, done, false);
          const std::size_t run = i - done;
          if (static_cast<std::size_t>(end - w) < run + 6) {
            const std::size_t fit = std::min(run, static_cast<std::size_t>(end - w));
            if (fit > 0) std::memcpy(w, text.data() + done, fit);
            done += fit;
            return static_cast<std::size_t>(w + fit - p);
          }
          if (run > 0) std::memcpy(w, text.data() + done, run);
          w += run;
        }
        done = i;
        if (i == text.size()) {
          *w++ = '"';
          closed = true;
          return static_cast<std::size_t>(w - p);
        }
        const auto c = static_cast<unsigned char>(text[i]);
        ++done;
        *w++ = '\\';
        // A table rather than a switch: the escapes of prose come in no
        // order a branch could learn.
        if (const char e = kShortEscape[c]; e != 0) {
          *w++ = e;
        } else {
          *w++ = 'u';
          *w++ = '0';
          *w++ = '0';
          *w++ = kHex[c >> 4];
          *w++ = kHex[c & 0xF];
        }
      }
    });
    room = 2 * (text.size() - done) + 8;
  }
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
