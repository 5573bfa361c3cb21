#pragma once
// The pass over the peer's output before it reaches the emulator library. It takes out what
// the library would get wrong and we handle ourselves: OSC 52 (the library keeps only the first
// bytes of a string sequence), CSI 3 J (erase the saved lines only), and it follows the DEC
// private modes the library does not report (mouse tracking and report encodings, bracketed
// paste). It hands the library the forms it knows for what it reads otherwise: CSI s and CSI u
// save and restore the cursor while the left-right margin mode is off (the library takes CSI s
// for margins), and mode 47 is the alternate screen of mode 1047. Sequences may be split
// anywhere across writes. Everything else passes unchanged, in long runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

enum class TerminalMouseTracking { none, clickOnly, upDown, buttonEvent, anyEvent };
enum class TerminalMouseReportMode { normal, utf8, sgr, urxvt };

// One OSC 52 sequence as it came: the selection field and the payload. A payload longer than
// the filter keeps is not held: `payloadLength` says how long it was and `payload` is empty.
struct Osc52Command {
  int fieldCount = 0;  // fields after "52", split at ";"
  std::string selection;
  std::string payload;
  size_t payloadLength = 0;
  bool payloadHeld = true;
};

class TerminalOutputFilter {
 public:
  // Payloads this long or longer are counted, not kept (the Base64 text of 16 MiB and one more).
  static constexpr size_t kMaxHeldPayload = 22369625;

  struct Sinks {
    std::function<void(std::string_view)> passThrough;
    std::function<void(const Osc52Command&)> osc52;
    std::function<void()> eraseSavedLines;
  };
  explicit TerminalOutputFilter(Sinks sinks) : sinks_(std::move(sinks)) {}

  void write(std::string_view bytes);

  TerminalMouseTracking tracking() const { return tracking_; }
  TerminalMouseReportMode reportMode() const { return reportMode_; }
  bool bracketedPaste() const { return bracketedPaste_; }
  // After a reset of the emulator (RIS).
  void resetModes();

 private:
  enum class State { ground, escape, csi, oscCode, osc52, osc52Escape, passCsi };
  void flushHeld();
  void endCsi(char final);
  void setPrivateModes(std::string_view params, bool on);
  // held_ with mode 47 named as 1047.
  void renameAlternateScreenMode();
  void finishOsc52();

  Sinks sinks_;
  State state_ = State::ground;
  // The bytes of a sequence not yet known to be ours, passed on once it is known not to be.
  std::string held_;
  Osc52Command osc_;
  bool inSelection_ = true;
  TerminalMouseTracking tracking_ = TerminalMouseTracking::none;
  TerminalMouseReportMode reportMode_ = TerminalMouseReportMode::normal;
  bool utf8Mode_ = false, sgrMode_ = false, urxvtMode_ = false;
  bool bracketedPaste_ = false;
  bool leftRightMargins_ = false;  // mode 69
};

}  // namespace ui
