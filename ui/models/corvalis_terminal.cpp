/*
 * Runs the bytes of a peer through an output filter into libvterm's state layer, whose callbacks
 * draw on the terminal's own grid, and sends what the user does back through `onOutput`. Peer
 * output goes from `writeBytes` to the filter, which passes plain bytes to `feedLibrary` and hands
 * clipboard commands and scrollback erasure to their own handlers. Keys pass through the library
 * for encoding, while pastes and mouse reports go straight to `textInput`. Lines are addressed by
 * index into scrollback plus screen, and selections by absolute line number, with `droppedLines_`
 * as the difference between the two. Clipboard writes pass a chain of checks and end in a
 * coroutine that may outlive the terminal.
 */
#include "models/corvalis_terminal.h"

#include <QByteArray>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <vterm.h>

#include <algorithm>

#include "models/terminal_clipboard_writer.h"
#include "models/terminal_mouse_report.h"

namespace ui {

// The session's own permission is tested first, so a stored "Y" can't override it. An empty option
// counts as undecided only when somebody can be asked; any other value is a refusal.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool sessionPermits) {
  if (!sessionPermits) return TerminalClipboardWritePermission::denied;
  if (option == QLatin1String("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && canAsk) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

// Positions compare by line and then by column, so after the swap `selectedText` can rely on the
// first one not lying behind the second.
void TerminalController::setSelection(TerminalBufferPos a, TerminalBufferPos b) {
  if (b < a) std::swap(a, b);
  selection_ = std::pair{a, b};
  emit changed();
}

void TerminalController::clearSelection() {
  if (!selection_) return;
  selection_.reset();
  emit changed();
}

QString TerminalController::selectedText(const CorvalisTerminal& terminal) const {
  if (!selection_) return {};
  const auto [from, to] = *selection_;
  QStringList lines;
  const qint64 first = terminal.firstLineNumber();
  // Lines that have left the buffer are skipped. If the starting line is among them, the first
  // surviving line is taken from column 0, because `n` no longer equals `from.line`.
  for (qint64 n = std::max(from.line, first); n <= to.line; ++n) {
    const int index = static_cast<int>(n - first);
    if (index >= terminal.lineCount()) break;
    const TerminalLine line = terminal.line(index);
    const int start = n == from.line ? from.col : 0;
    const int end = n == to.line ? std::min<int>(to.col + 1, static_cast<int>(line.size()))
                                 : static_cast<int>(line.size());
    QString text;
    for (int c = std::max(start, 0); c < end; ++c) text += line[c].text();
    while (text.endsWith(u' ')) text.chop(1);
    lines << text;
  }
  return lines.join(u'\n');
}

namespace {

// The window's dark theme and the usual 16 colours.
constexpr QRgb kForeground = 0xCCCCCC, kBackground = 0x1E1E1E;
// Eight normal colours, then their eight bright forms. The constructor loads the same table into
// the library, so both sides agree on entries 0 to 15.
constexpr QRgb kPalette[16] = {0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC, 0x11A8CD, 0xE5E5E5,
                               0x666666, 0xF14C4C, 0x23D18B, 0xF5F543, 0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF};

VTermColor rgbColor(QRgb rgb) {
  VTermColor c;
  vterm_color_rgb(&c, static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
                  static_cast<uint8_t>(qBlue(rgb)));
  return c;
}

// Payloads from the peer are Base64 in the standard alphabet.
std::optional<QByteArray> strictBase64(const std::string& payload) {
  // Without the abort option Qt would skip invalid characters and return whatever is left. An
  // empty payload is valid and gives empty bytes, not nullopt.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(payload),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace

QRgb terminalPaletteColor(int index) {
  if (index < 0 || index > 255) return kForeground;
  // The table holds no alpha; `qRgb` rebuilds the entry as an opaque colour.
  if (index < 16) return qRgb(qRed(kPalette[index]), qGreen(kPalette[index]), qBlue(kPalette[index]));
  if (index < 232) {
    // The cube's steps are 0, 95, 135, 175, 215, 255.
    const auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
    // The cube index is 36 * red + 6 * green + blue. Entry 110 gives i = 94, so the steps are 2, 3
    // and 4 and the colour is 135, 175, 215.
    const int i = index - 16;
    return qRgb(level(i / 36), level(i / 6 % 6), level(i % 6));
  }
  // The ramp runs from 8 at entry 232 to 238 at entry 255, so it contains neither pure black nor
  // pure white.
  const int grey = 8 + 10 * (index - 232);
  return qRgb(grey, grey, grey);
}

// The library is C and takes plain function pointers, so these are static and get the terminal
// back from `user`, which must be the `CorvalisTerminal` given at registration. Returning 1 tells
// the library that the event was handled.
struct VtermCallbacks {
  // The library keeps 16 palette entries of its own; the rest of the table is the usual one.
  static QRgb rgbOf(const VTermColor& color) {
    if (VTERM_COLOR_IS_INDEXED(&color)) return terminalPaletteColor(color.indexed.idx);
    return qRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
  }
  static TerminalGrid& grid(void* user) { return static_cast<CorvalisTerminal*>(user)->grid_; }
  static TerminalGrid::Rect rectOf(const VTermRect& r) { return {r.start_row, r.end_row, r.start_col, r.end_col}; }
  static int putGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    grid(user).put(pos.row, pos.col, info->chars, info->width, info->protected_cell != 0);
    return 1;
  }
  // The positions are ignored because `cursorRow` and `cursorCol` ask the library when needed;
  // only the visibility is kept here.
  static int moveCursor(VTermPos, VTermPos, int visible, void* user) {
    static_cast<CorvalisTerminal*>(user)->cursorVisible_ = visible != 0;
    return 1;
  }
  static int scrollRect(VTermRect rect, int downward, int rightward, void* user) {
    grid(user).scroll(rectOf(rect), downward, rightward);
    return 1;
  }
  static int erase(VTermRect rect, int selective, void* user) {
    grid(user).erase(rectOf(rect), selective != 0);
    return 1;
  }
  static int initPen(void* user) {
    grid(user).pen() = {};
    return 1;
  }
  // Changes the pen that the grid holds, one attribute per call; the other attributes keep their
  // values.
  static int setPenAttr(VTermAttr attr, VTermValue* val, void* user) {
    TerminalGrid::Pen& pen = grid(user).pen();
    const auto flag = [&](uint8_t bit, bool on) {
      pen.flags = static_cast<uint8_t>(on ? pen.flags | bit : pen.flags & ~bit);
    };
    switch (attr) {
      case VTERM_ATTR_BOLD: flag(kLookBold, val->boolean != 0); break;
      // Underline arrives as a number for its style, not as a boolean, so every style except 0 is
      // drawn as the same underline.
      case VTERM_ATTR_UNDERLINE: flag(kLookUnderline, val->number != 0); break;
      case VTERM_ATTR_ITALIC: flag(kLookItalic, val->boolean != 0); break;
      case VTERM_ATTR_REVERSE: flag(kLookReverse, val->boolean != 0); break;
      case VTERM_ATTR_FOREGROUND: {
        // The default colour is kept as a flag with a zero value, which keeps it distinct from an
        // explicit colour that happens to look the same.
        const bool byDefault = VTERM_COLOR_IS_DEFAULT_FG(&val->color);
        flag(kLookDefaultFg, byDefault);
        pen.fg = byDefault ? 0 : rgbOf(val->color);
        break;
      }
      case VTERM_ATTR_BACKGROUND: {
        const bool byDefault = VTERM_COLOR_IS_DEFAULT_BG(&val->color);
        flag(kLookDefaultBg, byDefault);
        pen.bg = byDefault ? 0 : rgbOf(val->color);
        break;
      }
      default: break;  // blink, strike and fonts are not drawn
    }
    return 1;
  }
  // Properties not handled here are still answered with 1, since the library stores a new value
  // only when the callback accepts it.
  static int setTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<CorvalisTerminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
      // The flag answers `isUsingAltBuffer`, while the grid has to switch its own cells; the two
      // must change together.
      t->altScreen_ = val->boolean != 0;
      t->grid_.setAltScreen(t->altScreen_);
    }
    if (prop == VTERM_PROP_REVERSE) t->grid_.setReverseVideo(val->boolean != 0);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorVisible_ = val->boolean != 0;
    return 1;
  }
  // Called from inside `vterm_set_size`. The cursor is read while it still has its old row; the
  // grid returns how many rows its content moved, and the library shifts the cursor by that delta
  // so it stays on its text.
  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    auto* t = static_cast<CorvalisTerminal*>(user);
    VTermPos cursor;
    vterm_state_get_cursorpos(t->state_, &cursor);
    delta->row += t->grid_.resize(rows, cols, cursor.row);
    return 1;
  }
  // The state lays out double-width lines; a line that becomes one loses its right half.
  static int setLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo* before, void* user) {
    // `before` is read only for a double-width line: after some resizes the library hands a
    // stale one, and double-width lines are rare.
    if (info->doublewidth && (!before->doublewidth || info->doubleheight != before->doubleheight)) {
      // A double-width line shows half as many cells: with 80 columns, 40 to 79 are erased.
      const int cols = grid(user).cols();
      grid(user).erase({row, row + 1, cols / 2, cols}, false);
    }
    return 1;
  }
  static void output(const char* s, size_t len, void* user) {
    static_cast<CorvalisTerminal*>(user)->emitOutput(s, len);
  }
};

namespace {
// The entries are positional and must follow the field order of `VTermStateCallbacks`; fields
// after the last one given are null.
const VTermStateCallbacks kStateCallbacks = {
    &VtermCallbacks::putGlyph,
    &VtermCallbacks::moveCursor,
    &VtermCallbacks::scrollRect,
    nullptr,  // moverect: every scroll is ours whole
    &VtermCallbacks::erase,
    &VtermCallbacks::initPen,
    &VtermCallbacks::setPenAttr,
    &VtermCallbacks::setTermProp,
    nullptr,  // bell
    &VtermCallbacks::resize,
    &VtermCallbacks::setLineInfo,
};
}  // namespace

// The filter's lambdas capture `this`, and `feedLibrary` needs `vt_`, so nothing may be written to
// the filter before the library exists.
CorvalisTerminal::CorvalisTerminal(PermissionGetter permission, TextCallback writeBlocked,
                                   TextCallback writeSucceeded, QObject* parent)
    : QObject(parent),
      permission_(std::move(permission)),
      writeBlocked_(std::move(writeBlocked)),
      writeSucceeded_(std::move(writeSucceeded)),
      clipboardWriter_(&writeTerminalClipboard),
      mouseHandler_(&CorvalisTerminal::stockMouseReport),
      filter_({.passThrough = [this](std::string_view bytes) { feedLibrary(bytes); },
               .osc52 = [this](const Osc52Command& command) { handleOsc52(command); },
               .eraseSavedLines = [this] { eraseScrollbackOnly(); }}) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermCallbacks::output, this);
  state_ = vterm_obtain_state(vt_);
  // The callbacks are registered before the reset, because the reset reports the initial pen and
  // properties through them and the grid would otherwise miss that state.
  vterm_state_set_callbacks(state_, &kStateCallbacks, this);
  vterm_state_reset(state_, 1);
  const VTermColor fg = rgbColor(kForeground), bg = rgbColor(kBackground);
  vterm_state_set_default_colors(state_, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    const VTermColor c = rgbColor(kPalette[i]);
    vterm_state_set_palette_color(state_, i, &c);
  }
}

// The state belongs to the `VTerm` and is freed with it, so `state_` needs no release of its own.
CorvalisTerminal::~CorvalisTerminal() { vterm_free(vt_); }

void CorvalisTerminal::noteChange() {
  // Many writes in one turn of the loop make one repaint: the view's update() merges them.
  emit contentChanged();
}

void CorvalisTerminal::write(const QString& text) { writeBytes(text.toUtf8().toStdString()); }

// One change is announced after the filter has dealt with the whole block, however many pieces it
// passed on.
void CorvalisTerminal::writeBytes(std::string_view bytes) {
  filter_.write(bytes);
  noteChange();
}

// Gives the library whole UTF-8 sequences only. A block of "a", E2, 82 feeds "a" and keeps the two
// bytes; when AC arrives, the three are joined and fed together.
void CorvalisTerminal::feedLibrary(std::string_view bytes) {
  std::string joined;
  if (!utf8Tail_.empty()) {
    // `bytes` becomes a view into `joined`, which is why `joined` is declared outside the block
    // and lives to the end of the function.
    joined = std::move(utf8Tail_) + std::string(bytes);
    utf8Tail_.clear();
    bytes = joined;
  }
  // Back over at most three continuation bytes to the lead byte of the last sequence.
  size_t lead = bytes.size();
  // Stops at the first byte that isn't a continuation byte. An ASCII byte there means nothing is
  // incomplete, and `lead` stays at the end.
  for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 0xC0) {
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // `back` is also the number of bytes present from the lead byte on; fewer than the sequence
      // needs means it is cut off.
      if (back < length) lead = bytes.size() - back;
    }
    break;
  }
  // With nothing to hold back, `lead` equals the size and this leaves the tail empty.
  utf8Tail_.assign(bytes.substr(lead));
  if (lead > 0) vterm_input_write(vt_, bytes.data(), lead);
}

void CorvalisTerminal::emitOutput(const char* bytes, size_t len) {
  if (onOutput) onOutput(QString::fromUtf8(bytes, static_cast<qsizetype>(len)));
}

// A size without cells is reported to `onResize` but not applied, so the grid keeps at least one
// row and column. An unchanged grid is still reported, since the pixel size of a cell may differ.
void CorvalisTerminal::resize(int cols, int rows, int cellWidth, int cellHeight) {
  if (cols < 1 || rows < 1) {
    if (onResize) onResize(cols, rows, cellWidth, cellHeight);
    return;
  }
  if (cols != cols_ || rows != rows_) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    noteChange();
  }
  if (onResize) onResize(cols, rows, cellWidth, cellHeight);
}

int CorvalisTerminal::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row;
}

int CorvalisTerminal::cursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.col;
}

// With 100 saved lines and 24 rows, index 99 is the newest saved line, 100 the top row of the
// screen, and 124 or more gives an empty line.
TerminalLine CorvalisTerminal::line(int index) const {
  const int saved = static_cast<int>(scrollback_.size());
  if (index < 0) return {};
  if (index < saved) return scrollback_.line(static_cast<size_t>(index), cols_);
  const int row = index - saved;
  if (row >= rows_) return {};
  TerminalLine out;
  grid_.readRow(row, out);
  return out;
}

QString CorvalisTerminal::lineText(int index) const {
  QString text;
  for (const TerminalCell& cell : line(index)) text += cell.text();
  while (text.endsWith(u' ')) text.chop(1);
  return text;
}

QStringList CorvalisTerminal::bufferText() const {
  QStringList lines;
  for (int i = 0; i < lineCount(); ++i) lines << lineText(i);
  return lines;
}

void CorvalisTerminal::textInput(const QString& text) {
  if (onOutput && !text.isEmpty()) onOutput(text);
}

void CorvalisTerminal::paste(const QString& text) {
  if (filter_.bracketedPaste()) {
    textInput(QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~"));
  } else {
    textInput(text);
  }
}

// Tries three ways in order: named keys, Control with a letter, then the text of the key. The
// library encodes the first two according to the modes the peer has set, and its answer comes back
// through `emitOutput`.
bool CorvalisTerminal::keyInput(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  int mod = VTERM_MOD_NONE;
  if (modifiers & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
  if (modifiers & Qt::AltModifier) mod |= VTERM_MOD_ALT;
  if (modifiers & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
  const auto vmod = static_cast<VTermModifier>(mod);
  VTermKey key = VTERM_KEY_NONE;
  switch (qtKey) {
    case Qt::Key_Return: key = VTERM_KEY_ENTER; break;
    case Qt::Key_Enter: key = VTERM_KEY_KP_ENTER; break;
    case Qt::Key_Tab: key = VTERM_KEY_TAB; break;
    case Qt::Key_Backtab: key = VTERM_KEY_TAB; break;
    case Qt::Key_Backspace: key = VTERM_KEY_BACKSPACE; break;
    case Qt::Key_Escape: key = VTERM_KEY_ESCAPE; break;
    case Qt::Key_Up: key = VTERM_KEY_UP; break;
    case Qt::Key_Down: key = VTERM_KEY_DOWN; break;
    case Qt::Key_Left: key = VTERM_KEY_LEFT; break;
    case Qt::Key_Right: key = VTERM_KEY_RIGHT; break;
    case Qt::Key_Insert: key = VTERM_KEY_INS; break;
    case Qt::Key_Delete: key = VTERM_KEY_DEL; break;
    case Qt::Key_Home: key = VTERM_KEY_HOME; break;
    case Qt::Key_End: key = VTERM_KEY_END; break;
    case Qt::Key_PageUp: key = VTERM_KEY_PAGEUP; break;
    case Qt::Key_PageDown: key = VTERM_KEY_PAGEDOWN; break;
    default:
      if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) key = static_cast<VTermKey>(VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1));
      break;
  }
  if (key != VTERM_KEY_NONE) {
    // Qt reports Shift+Tab as a key of its own, so Shift is added here in case the modifiers don't
    // carry it.
    vterm_keyboard_key(vt_, key, qtKey == Qt::Key_Backtab ? static_cast<VTermModifier>(mod | VTERM_MOD_SHIFT) : vmod);
    return true;
  }
  // Control with a letter: the platform may give the control character or no text at all.
  if ((modifiers & Qt::ControlModifier) && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    // The lower-case letter is passed with Control still set, and the library derives the control
    // character from it.
    vterm_keyboard_unichar(vt_, static_cast<uint32_t>('a' + (qtKey - Qt::Key_A)), vmod);
    return true;
  }
  if (text.isEmpty()) return false;
  // UCS-4 keeps a character outside the basic plane as one unit instead of two surrogates.
  for (char32_t c : text.toUcs4()) {
    if (c < 0x20 || c == 0x7f) {
      // Text that is already a control character goes out unchanged, without being encoded a
      // second time.
      textInput(QString::fromUcs4(&c, 1));
    } else {
      // Control is removed because the text already reflects it; Shift and Alt are still passed
      // on.
      vterm_keyboard_unichar(vt_, static_cast<uint32_t>(c), static_cast<VTermModifier>(mod & ~VTERM_MOD_CTRL));
    }
  }
  return true;
}

// False means that nothing was sent: no handler is installed, or the handler had no report for
// this event.
bool CorvalisTerminal::mouseInput(const TerminalMouseEvent& event) {
  if (!mouseHandler_) return false;
  std::optional<QString> report = mouseHandler_(event, *this);
  if (!report) return false;
  textInput(*report);
  return true;
}

std::optional<QString> CorvalisTerminal::stockMouseReport(const TerminalMouseEvent& event, CorvalisTerminal& terminal) {
  const TerminalMouseTracking tracking = terminal.mouseTracking();
  if (tracking == TerminalMouseTracking::none) return std::nullopt;
  int code = 0;
  switch (event.button) {
    case TerminalMouseButton::left: code = mouse_code::kLeft; break;
    case TerminalMouseButton::middle: code = mouse_code::kMiddle; break;
    case TerminalMouseButton::right: code = mouse_code::kRight; break;
    case TerminalMouseButton::wheelUp: code = mouse_code::kWheelUp; break;
    case TerminalMouseButton::wheelDown: code = mouse_code::kWheelDown; break;
  }
  // Relies on the wheel codes being larger than the codes of the three buttons, and must be worked
  // out before modifier bits are added to `code`.
  const bool wheel = code >= mouse_code::kWheelUp;
  if (tracking == TerminalMouseTracking::clickOnly) {
    // Click-only reporting knows three buttons, pressed, without modifiers.
    if (wheel || !event.pressed) return std::nullopt;
    return encodeTerminalMouseReport(terminal.mouseReportMode(), code, event.col, event.row);
  }
  if (wheel && !event.pressed) return std::nullopt;
  if (!wheel) {
    // The event carries no modifiers, so the keyboard's current state is read. Wheel reports go
    // out without them.
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    if (mods & Qt::ShiftModifier) code |= mouse_code::kShift;
    if (mods & Qt::AltModifier) code |= mouse_code::kAlt;
    if (mods & Qt::ControlModifier) code |= mouse_code::kControl;
  }
  return encodeTerminalMouseReport(terminal.mouseReportMode(), code, event.col, event.row, !event.pressed);
}

void CorvalisTerminal::eraseScrollbackOnly() {
  if (scrollback_.empty()) return;
  droppedLines_ += static_cast<qint64>(scrollback_.size());
  scrollback_.clear();
  noteChange();
}

void CorvalisTerminal::handlePrivateOsc(const QString& code, const QStringList& fields) {
  if (code != QLatin1String("52")) return;
  Osc52Command command;
  // The real number of fields is kept, so `handleOsc52` can refuse a command with too few or too
  // many.
  command.fieldCount = static_cast<int>(fields.size());
  if (!fields.isEmpty()) command.selection = fields[0].toStdString();
  if (fields.size() > 1) {
    command.payload = fields[1].toStdString();
    command.payloadLength = static_cast<size_t>(fields[1].size());
  }
  handleOsc52(command);
}

// The checks run from cheap to costly: form, query, permission and selection come before the
// payload is decoded, so a refused command costs no decoding.
void CorvalisTerminal::handleOsc52(const Osc52Command& command) {
  static const QRegularExpression kSelection(QStringLiteral("^[cpqs0-7]*$"));
  const QString selection = QString::fromStdString(command.selection);
  if (command.fieldCount != 2 || !kSelection.match(selection).hasMatch()) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected malformed OSC 52 command";
    return;
  }
  // A lone "?" asks for the clipboard's content. It is refused whatever the permission says, and
  // no reply is sent.
  if (command.payloadHeld && command.payload == "?") {
    qWarning().noquote() << "[CorvalisTerminal] Rejected OSC 52 clipboard query";
    return;
  }
  // The permission is asked for at each command, so a changed setting applies to the next one.
  // Without a getter the write is denied.
  const TerminalClipboardWritePermission permission =
      permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected unauthorized OSC 52 write";
    return;
  }
  // An empty selection counts as the clipboard. "p" alone is ignored, while "cp" writes the
  // clipboard and only logs that the rest is unsupported.
  if (!selection.isEmpty() && !selection.contains(u'c')) {
    qDebug().noquote() << "[CorvalisTerminal] Ignored unsupported OSC 52 selection";
    return;
  }
  if (selection.size() > selection.count(u'c')) {
    qDebug().noquote() << "[CorvalisTerminal] Ignored unsupported OSC 52 selections";
  }
  std::optional<QString> text = decodeClipboardPayload(command);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    qDebug().noquote() << "[CorvalisTerminal] Blocked OSC 52 write pending consent";
    if (writeBlocked_) writeBlocked_(*text);
    return;
  }
  // The coroutine starts running at the call and reports its outcome through the callbacks, so the
  // task itself isn't needed.
  [[maybe_unused]] auto started = writeClipboard(*text);
}

std::optional<QString> CorvalisTerminal::decodeClipboardPayload(const Osc52Command& command) const {
  if (!command.payloadHeld || command.payloadLength >= TerminalOutputFilter::kMaxHeldPayload) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected oversized OSC 52 payload";
    return std::nullopt;
  }
  std::optional<QByteArray> bytes = strictBase64(command.payload);
  if (!bytes) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected malformed OSC 52 payload";
    return std::nullopt;
  }
  // This limit applies to the decoded bytes, and exactly `kMaxClipboardBytes` still passes. The
  // check above is on the encoded text, which is about a third longer.
  if (static_cast<size_t>(bytes->size()) > kMaxClipboardBytes) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected oversized OSC 52 payload";
    return std::nullopt;
  }
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would wait for
  // more input and report nothing.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The type must be `QString`: `decode` returns a lazy object, and the conversion here does the
  // decoding that `hasError` then judges.
  QString text = decoder.decode(*bytes);
  if (decoder.hasError()) {
    qWarning().noquote() << "[CorvalisTerminal] Rejected malformed OSC 52 payload";
    return std::nullopt;
  }
  return text;
}

// `text` is taken by value so that the coroutine keeps its own copy while it is suspended.
QCoro::Task<void> CorvalisTerminal::writeClipboard(QString text) {
  QPointer<CorvalisTerminal> self(this);
  // A local copy keeps the writer alive if the terminal is destroyed or given another writer
  // during the wait.
  ClipboardWriter writer = clipboardWriter_;
  const bool written = co_await writer(text);
  // The terminal may be gone after the wait, so no member may be touched before this test.
  if (!self) co_return;
  if (written) {
    if (writeSucceeded_) writeSucceeded_(text);
    co_return;
  }
  qWarning().noquote() << "[CorvalisTerminal] OSC 52 clipboard write requires interaction";
  // A failed write takes the same path as one awaiting consent, which lets the handler offer the
  // text again.
  if (writeBlocked_) writeBlocked_(text);
}

}  // namespace ui
