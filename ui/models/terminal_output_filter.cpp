/*
 * Splits a byte stream into plain text and escape sequences with a state machine whose state
 * outlives each write, so a sequence may arrive in pieces. Text goes straight to the passThrough
 * sink, while the start of a sequence gathers in held_ until it is known whether to forward,
 * rewrite or drop it. Mode changes are noted on the way and still forwarded. OSC 52 is collected
 * apart in osc_ and handed to its own sink. The sinks run inside write(), in stream order.
 */
#include "models/terminal_output_filter.h"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// A control sequence longer than this is none we take out; it passes on as it comes.
constexpr size_t kMaxHeldCsi = 64;
// Longer selection fields are malformed anyway; they are not kept whole.
constexpr size_t kMaxSelection = 32;

bool isFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

}  // namespace

// Touches only the modes, not state_ or held_, so it can run in the middle of a sequence, as it
// does for ESC c before those two bytes are passed on.
void TerminalOutputFilter::resetModes() {
  tracking_ = TerminalMouseTracking::none;
  reportMode_ = TerminalMouseReportMode::normal;
  bracketedPaste_ = false;
  leftRightMargins_ = false;
}

void TerminalOutputFilter::flushHeld() {
  if (!held_.empty()) sinks_.passThrough(held_);
  held_.clear();
}

// Needs params to start with "?", which endCsi() checks. Several modes may share one sequence:
// "?1000;1006" with `on` sets upDown tracking and the SGR form in one call.
void TerminalOutputFilter::setPrivateModes(std::string_view params, bool on) {
  params.remove_prefix(1);  // the "?"
  while (!params.empty()) {
    // find() gives npos for the last number; the two min() calls turn that into "up to the end"
    // and leave params empty, which ends the loop.
    const size_t end = std::min(params.find(';'), params.size());
    const std::string_view number = params.substr(0, end);
    params.remove_prefix(std::min(end + 1, params.size()));
    int mode = 0;
    for (char c : number) {
      if (c < '0' || c > '9') {
        // Matches no case below, so a malformed number is skipped and the numbers after it still
        // count.
        mode = -1;
        break;
      }
      // The cap keeps a long run of digits from overflowing int, and it lies above every mode
      // handled here.
      mode = std::min(mode * 10 + (c - '0'), 100000);
    }
    // Setting a tracking mode or an encoding replaces the one before; clearing the one in use
    // goes back to none or to the normal encoding.
    auto track = [&](TerminalMouseTracking mode) {
      // Clearing a mode that is not the current one changes nothing: after 1000 and then 1002 are
      // set, clearing 1000 leaves buttonEvent in force.
      if (on) tracking_ = mode;
      else if (tracking_ == mode) tracking_ = TerminalMouseTracking::none;
    };
    auto encode = [&](TerminalMouseReportMode mode) {
      if (on) reportMode_ = mode;
      else if (reportMode_ == mode) reportMode_ = TerminalMouseReportMode::normal;
    };
    switch (mode) {
      case 9: track(TerminalMouseTracking::clickOnly); break;
      case 1000: track(TerminalMouseTracking::upDown); break;
      case 1002: track(TerminalMouseTracking::buttonEvent); break;
      case 1003: track(TerminalMouseTracking::anyEvent); break;
      case 1005: encode(TerminalMouseReportMode::utf8); break;
      case 1006: encode(TerminalMouseReportMode::sgr); break;
      case 1015: encode(TerminalMouseReportMode::urxvt); break;
      case 2004: bracketedPaste_ = on; break;
      case 69: leftRightMargins_ = on; break;
      default: break;
    }
  }
}

// Runs once the final byte is in held_. It either drops the sequence or forwards held_, possibly
// rewritten; params is a view into held_, so it must not be read after held_ is assigned.
void TerminalOutputFilter::endCsi(char final) {
  // held_ is ESC [ params final.
  const std::string_view params = std::string_view(held_).substr(2, held_.size() - 3);
  if (final == 'J' && params == "3") {
    held_.clear();
    if (sinks_.eraseSavedLines) sinks_.eraseSavedLines();
    return;
  }
  if ((final == 'h' || final == 'l') && !params.empty() && params.front() == '?') {
    setPrivateModes(params, final == 'h');
    renameAlternateScreenMode();
  }
  // The literal is split because "\x1b7" would be read as one longer hex escape.
  if (final == 's' && params.empty() && !leftRightMargins_) held_ = "\x1b" "7";
  if (final == 'u' && params.empty()) held_ = "\x1b" "8";
  flushHeld();
}

void TerminalOutputFilter::renameAlternateScreenMode() {
  // held_ is ESC [ ? modes final.
  const std::string_view modes = std::string_view(held_).substr(3, held_.size() - 4);
  std::string renamed;
  bool changed = false;
  // `<=` lets an empty last field through, so "47;" becomes "1047;" with its separator kept. For
  // "25;47" the result is "25;1047".
  for (size_t start = 0; start <= modes.size();) {
    const size_t end = std::min(modes.find(';', start), modes.size());
    const std::string_view mode = modes.substr(start, end - start);
    if (start > 0) renamed += ';';
    if (mode == "47") {
      renamed += "1047";
      changed = true;
    } else {
      renamed += mode;
    }
    start = end + 1;
  }
  if (changed) held_ = "\x1b[?" + renamed + held_.back();
}

// The sink gets a reference to osc_, which is emptied right after the call, so it must copy
// whatever it wants to keep.
void TerminalOutputFilter::finishOsc52() {
  if (sinks_.osc52) sinks_.osc52(osc_);
  osc_ = {};
  inSelection_ = true;
  state_ = State::ground;
}

void TerminalOutputFilter::write(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::ground: {
        const void* found = std::memchr(p, kEsc, static_cast<size_t>(end - p));
        const char* esc = found ? static_cast<const char*>(found) : end;
        if (esc > p) sinks_.passThrough(std::string_view(p, static_cast<size_t>(esc - p)));
        p = esc;
        if (p < end) {
          held_.assign(1, kEsc);
          state_ = State::escape;
          ++p;
        }
        break;
      }
      case State::escape: {
        const char c = *p++;
        if (c == kEsc) {
          // A second ESC starts afresh: the first goes out alone and the new one is held.
          flushHeld();
          held_.assign(1, kEsc);
          break;
        }
        held_ += c;
        if (c == '[') {
          state_ = State::csi;
        } else if (c == ']') {
          state_ = State::oscCode;
        } else {
          if (c == 'c') resetModes();
          flushHeld();
          state_ = State::ground;
        }
        break;
      }
      case State::csi: {
        const auto c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(kEsc)) {
          flushHeld();
          held_.assign(1, kEsc);
          state_ = State::escape;
          ++p;
        } else if (isFinal(c)) {
          held_ += static_cast<char>(c);
          ++p;
          // Set before endCsi() calls out to the sinks, so the sequence is already closed when
          // they run.
          state_ = State::ground;
          endCsi(static_cast<char>(c));
        } else if (c < 0x20 || held_.size() >= kMaxHeldCsi) {
          // A control inside the sequence, or an overlong one: the library sorts it out.
          flushHeld();
          // The byte is not consumed here; passCsi reads it again and forwards it with the rest of
          // the sequence, unheld.
          state_ = State::passCsi;
        } else {
          held_ += static_cast<char>(c);
          ++p;
        }
        break;
      }
      case State::passCsi: {
        const char* q = p;
        while (q < end && !isFinal(static_cast<unsigned char>(*q)) && *q != kEsc) ++q;
        if (q < end && *q != kEsc) ++q;
        sinks_.passThrough(std::string_view(p, static_cast<size_t>(q - p)));
        p = q;
        if (p < end) state_ = State::ground;
        break;
      }
      case State::oscCode: {
        const char c = *p;
        // held_ begins with ESC and "]", so at most six digits are gathered before the sequence
        // counts as another OSC.
        if (c >= '0' && c <= '9' && held_.size() < 8) {
          held_ += c;
          ++p;
        } else if (c == ';' && held_ == "\x1b]52") {
          held_.clear();
          osc_ = {};
          osc_.fieldCount = 1;
          inSelection_ = true;
          state_ = State::osc52;
          ++p;
        } else {
          // Another OSC: the library has it from here on.
          flushHeld();
          // The current byte stays unread, so ground handles it next; if it is an ESC, it opens a
          // new sequence as usual.
          state_ = State::ground;
        }
        break;
      }
      case State::osc52: {
        const char* q = p;
        while (q < end && *q != kBel && *q != kEsc) {
          const char c = *q++;
          if (inSelection_) {
            if (c == ';') {
              inSelection_ = false;
              osc_.fieldCount = 2;
            } else if (osc_.selection.size() < kMaxSelection) {
              osc_.selection += c;
            } else {
              // back() exists because this branch is reached only with kMaxSelection characters
              // stored.
              osc_.selection.back() = '!';  // keeps it malformed without keeping it all
            }
            continue;
          }
          // The payload, counted in full, kept while under the limit.
          const char* run = q - 1;
          while (q < end && *q != kBel && *q != kEsc) ++q;
          // The run starts at q - 1 because its first byte was already taken by the outer loop.
          const auto runLength = static_cast<size_t>(q - run);
          // A ";" inside the payload adds a field: "c;ab;cd" ends with fieldCount 3 and payload
          // "ab;cd".
          osc_.fieldCount += static_cast<int>(std::count(run, q, ';'));
          osc_.payloadLength += runLength;
          if (osc_.payloadHeld && osc_.payloadLength < kMaxHeldPayload) {
            osc_.payload.append(run, runLength);
          } else if (osc_.payloadHeld) {
            // Once dropped, the payload stays dropped and only its length grows. The swap gives
            // the memory back, which clear() need not do.
            osc_.payloadHeld = false;
            std::string().swap(osc_.payload);
          }
        }
        p = q;
        if (p < end) {
          ++p;
          if (*(p - 1) == kBel) {
            finishOsc52();
          } else {
            state_ = State::osc52Escape;
          }
        }
        break;
      }
      case State::osc52Escape: {
        const char c = *p;
        // Any ESC ends the string, whatever follows. The backslash of a regular terminator is
        // swallowed; another byte is left unread for the escape state, which must be set after
        // this call because finishOsc52() goes to ground.
        finishOsc52();
        if (c == '\\') {
          ++p;
        } else {
          // ESC ended the string and starts the next sequence.
          held_.assign(1, kEsc);
          state_ = State::escape;
        }
        break;
      }
    }
  }
}

}  // namespace ui
