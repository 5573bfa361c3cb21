#pragma once
// The emulator of every terminal: the emulator library's parser and state behind our output
// filter, our own cells of the screen under them with our own scrollback, its OSC 52 clipboard
// rule, the mouse state the peer set, and the selection controller the view shares with the
// mouse handling.

#include <QObject>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/terminal_output_filter.h"
#include "models/terminal_cell.h"
#include "models/terminal_grid.h"
#include "models/terminal_scrollback.h"

struct VTerm;
struct VTermState;

namespace ui {

enum class TerminalClipboardWritePermission { allowed, unconfigured, denied };

// `option`: the local option "allow-terminal-clipboard-write"; `canAsk`: a window installed a
// write-blocked handler; `sessionPermits`: the peer's clipboard permission is not off.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool sessionPermits);


// The colour of palette entry `index` (0-255): the window's 16, the 6x6x6 cube, 24 greys.
QRgb terminalPaletteColor(int index);

// A cell of the whole buffer: `line` counts from the first line the terminal ever had, so that
// a position stays on its text while lines scroll into the scrollback.
struct TerminalBufferPos {
  qint64 line = 0;
  int col = 0;
  friend auto operator<=>(const TerminalBufferPos&, const TerminalBufferPos&) = default;
};

enum class TerminalMouseButton { left, middle, right, wheelUp, wheelDown };

struct TerminalMouseEvent {
  TerminalMouseButton button = TerminalMouseButton::left;
  bool pressed = true;
  int col = 0;  // zero-based cell of the visible screen
  int row = 0;
};

class CorvalisTerminal;
// Turns a mouse event into the report text for the peer, or none.
using TerminalMouseHandler = std::function<std::optional<QString>(const TerminalMouseEvent&, CorvalisTerminal&)>;

// The selection and the switch of the view's own pointer gestures, shared by the view and the
// mouse handling around it.
class TerminalController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::optional<std::pair<TerminalBufferPos, TerminalBufferPos>> selection() const { return selection_; }
  // Start and end in any order; kept ordered.
  void setSelection(TerminalBufferPos a, TerminalBufferPos b);
  void clearSelection();
  bool pointerInputSuspended() const { return suspended_; }
  void setSuspendPointerInput(bool on) { suspended_ = on; }
  QString selectedText(const CorvalisTerminal& terminal) const;

 signals:
  void changed();

 private:
  std::optional<std::pair<TerminalBufferPos, TerminalBufferPos>> selection_;
  bool suspended_ = false;
};

class CorvalisTerminal : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxScrollback = 10000;
  static constexpr size_t kMaxClipboardBytes = 16777216;

  using PermissionGetter = std::function<TerminalClipboardWritePermission()>;
  using TextCallback = std::function<void(const QString&)>;
  using ClipboardWriter = std::function<QCoro::Task<bool>(QString)>;

  CorvalisTerminal(PermissionGetter permission, TextCallback writeBlocked, TextCallback writeSucceeded,
                   QObject* parent = nullptr);
  ~CorvalisTerminal() override;

  // Output of the peer. Bytes may end inside a UTF-8 sequence or an escape sequence.
  void write(const QString& text);
  void writeBytes(std::string_view bytes);

  // Everything the emulator produces for the peer: keys, pastes, reports, replies.
  std::function<void(const QString&)> onOutput;
  // Columns, rows, cell width and height in pixels, whenever the grid changes.
  std::function<void(int, int, int, int)> onResize;

  int viewWidth() const { return cols_; }
  int viewHeight() const { return rows_; }
  // From the view: its grid changed.
  void resize(int cols, int rows, int cellWidth, int cellHeight);

  // Emits `text` as it is.
  void textInput(const QString& text);
  // As typed, or between the bracketed-paste marks when the peer asked for them.
  void paste(const QString& text);
  // A key of the view; false when the emulator has no encoding for it.
  bool keyInput(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
  // A mouse event the peer may want reported, through the installed handler.
  bool mouseInput(const TerminalMouseEvent& event);
  TerminalMouseHandler mouseHandler() const { return mouseHandler_; }
  void setMouseHandler(TerminalMouseHandler handler) { mouseHandler_ = std::move(handler); }
  // The emulator's own reporting: presses only in click-only mode, presses and releases (and
  // the wheel) in the other tracking modes.
  static std::optional<QString> stockMouseReport(const TerminalMouseEvent& event, CorvalisTerminal& terminal);

  TerminalMouseTracking mouseTracking() const { return filter_.tracking(); }
  TerminalMouseReportMode mouseReportMode() const { return filter_.reportMode(); }
  bool bracketedPasteMode() const { return filter_.bracketedPaste(); }
  bool isUsingAltBuffer() const { return altScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Cursor cell of the visible screen.
  int cursorRow() const;
  int cursorCol() const;

  // The buffer: the scrollback, then the visible screen (its last viewHeight() lines).
  int lineCount() const { return static_cast<int>(scrollback_.size()) + rows_; }
  qint64 firstLineNumber() const { return droppedLines_; }
  TerminalLine line(int index) const;
  QString lineText(int index) const;
  // Every line's text, trailing blanks trimmed; for tests and select-all.
  QStringList bufferText() const;

  // CSI 3 J: the saved lines go, the screen stays.
  void eraseScrollbackOnly();
  // OSC sequences we handle; `fields` are split at ";".
  void handlePrivateOsc(const QString& code, const QStringList& fields);

  void setClipboardWriter(ClipboardWriter writer) { clipboardWriter_ = std::move(writer); }

 signals:
  // The screen, the scrollback or the cursor changed; the view repaints once per frame.
  void contentChanged();

 private:
  void handleOsc52(const Osc52Command& command);
  std::optional<QString> decodeClipboardPayload(const Osc52Command& command) const;
  QCoro::Task<void> writeClipboard(QString text);
  void emitOutput(const char* bytes, size_t len);
  void feedLibrary(std::string_view bytes);
  void noteChange();
  // The library's callbacks reach the members through it.
  friend struct VtermCallbacks;

  PermissionGetter permission_;
  TextCallback writeBlocked_;
  TextCallback writeSucceeded_;
  ClipboardWriter clipboardWriter_;
  TerminalMouseHandler mouseHandler_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  TerminalOutputFilter filter_;
  int cols_ = 80;
  int rows_ = 24;
  TerminalScrollback scrollback_{kMaxScrollback};
  qint64 droppedLines_ = 0;
  TerminalGrid grid_{scrollback_, droppedLines_, rows_, cols_};
  // The start of a UTF-8 sequence that the last write ended inside, held back from the
  // library until the rest comes: the library turns a sequence split across writes into
  // replacement characters.
  std::string utf8Tail_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  bool changePending_ = false;
};

}  // namespace ui
