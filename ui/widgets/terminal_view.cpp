#include "widgets/terminal_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace ui {

namespace {

constexpr QRgb kBackground = 0x1E1E1E, kForeground = 0xCCCCCC;
const QColor kSelection = QColor::fromRgba(0xAAAEAFAD);
const QColor kCursor = QColor::fromRgba(0xAAAEAFAD);
constexpr double kFontSize = 13;
constexpr double kLineHeight = 1.2;

QFont terminalFont() {
  QFont font;
  font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                    QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                    QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
                    QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
                    QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
                    QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"), QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(static_cast<int>(kFontSize));
  return font;
}

}  // namespace

TerminalView::TerminalView(CorvalisTerminal& terminal, TerminalController& controller, QWidget* parent)
    : QWidget(parent),
      terminal_(&terminal),
      controller_(&controller),
      scroll_([this]() -> CorvalisTerminal* { return terminal_.data(); }),
      font_(terminalFont()) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::IBeamCursor);
  const QFontMetricsF metrics(font_);
  cellWidth_ = std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('W'))));
  cellHeight_ = std::round(kFontSize * kLineHeight);
  ascent_ = (cellHeight_ - metrics.height()) / 2 + metrics.ascent();
  // Many writes in one turn of the loop make one repaint: update() merges them.
  connect(&terminal, &CorvalisTerminal::contentChanged, this, [this] {
    if (scrollOffset_ > 0) scrollOffset_ = std::min(scrollOffset_, maxScrollOffset());
    update();
  });
  connect(&controller, &TerminalController::changed, this, qOverload<>(&QWidget::update));
}

void TerminalView::setPadding(QMargins padding) {
  padding_ = padding;
  // A view no layout has placed yet has the toolkit's default size, a grid
  // of one row: what scrolls off a single row is not kept, so output that
  // came before the first real size would be lost. The first resize fits it.
  if (testAttribute(Qt::WA_Resized)) fitGrid();
  update();
}

int TerminalView::maxScrollOffset() const {
  return terminal_ ? terminal_->lineCount() - terminal_->viewHeight() : 0;
}

bool TerminalView::setScrollOffset(int offset, bool byUser) {
  if (byUser && !scroll_.acceptsUserOffset()) return false;
  offset = std::clamp(offset, 0, std::max(0, maxScrollOffset()));
  if (offset == scrollOffset_) return false;
  scrollOffset_ = offset;
  update();
  return true;
}

void TerminalView::fitGrid() {
  if (!terminal_) return;
  const int cols = static_cast<int>(std::floor(width() / cellWidth_));
  const int rows = static_cast<int>(std::floor((height() - padding_.top() - padding_.bottom()) / cellHeight_));
  terminal_->resize(cols, rows, static_cast<int>(cellWidth_), static_cast<int>(cellHeight_));
}

void TerminalView::resizeEvent(QResizeEvent*) { fitGrid(); }

std::optional<QPoint> TerminalView::cellAt(QPointF pos) const {
  if (!terminal_ || terminal_->viewWidth() < 1 || terminal_->viewHeight() < 1) return std::nullopt;
  const int col = static_cast<int>(std::floor((pos.x() - padding_.left()) / cellWidth_));
  const int row = static_cast<int>(std::floor((pos.y() - padding_.top()) / cellHeight_));
  return QPoint(std::clamp(col, 0, terminal_->viewWidth() - 1), std::clamp(row, 0, terminal_->viewHeight() - 1));
}

TerminalBufferPos TerminalView::bufferPosAt(QPointF pos) const {
  const QPoint cell = cellAt(pos).value_or(QPoint());
  const int firstVisible = terminal_->lineCount() - terminal_->viewHeight() - scrollOffset_;
  return {terminal_->firstLineNumber() + firstVisible + cell.y(), cell.x()};
}

void TerminalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(kBackground));
  if (!terminal_) return;
  p.setFont(font_);
  const int rows = terminal_->viewHeight();
  const int firstVisible = terminal_->lineCount() - rows - scrollOffset_;
  const auto selection = controller_ ? controller_->selection() : std::nullopt;
  const qint64 firstNumber = terminal_->firstLineNumber();
  for (int row = 0; row < rows; ++row) {
    const int index = firstVisible + row;
    const TerminalLine line = terminal_->line(index);
    const double y = padding_.top() + row * cellHeight_;
    const qint64 number = firstNumber + index;
    for (int col = 0; col < static_cast<int>(line.size()); ++col) {
      const TerminalCell& cell = line[col];
      QColor fg = cell.defaultFg ? QColor(kForeground) : QColor(cell.fg);
      QColor bg = cell.defaultBg ? QColor(kBackground) : QColor(cell.bg);
      if (cell.reverse) std::swap(fg, bg);
      const QRectF box(padding_.left() + col * cellWidth_, y, cellWidth_, cellHeight_);
      if (bg != QColor(kBackground)) p.fillRect(box, bg);
      if (selection && TerminalBufferPos{number, col} >= selection->first &&
          TerminalBufferPos{number, col} <= selection->second) {
        p.fillRect(box, kSelection);
      }
      if (cell.ch == 0 || (cell.ch == U' ' && cell.marks[0] == 0)) continue;
      QFont f = font_;
      f.setBold(cell.bold);
      f.setItalic(cell.italic);
      f.setUnderline(cell.underline);
      if (cell.bold || cell.italic || cell.underline) p.setFont(f);
      p.setPen(fg);
      p.drawText(QPointF(box.x(), y + ascent_), cell.text());
      if (cell.bold || cell.italic || cell.underline) p.setFont(font_);
    }
  }
  // The block cursor shows while the view has focus and the live screen is shown.
  if (hasFocus() && scrollOffset_ == 0 && terminal_->cursorVisible()) {
    const QRectF box(padding_.left() + terminal_->cursorCol() * cellWidth_,
                     padding_.top() + terminal_->cursorRow() * cellHeight_, cellWidth_, cellHeight_);
    p.fillRect(box, kCursor);
  }
}

void TerminalView::copySelection() {
  if (!terminal_ || !controller_) return;
  const QString text = controller_->selectedText(*terminal_);
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard() {
  if (!terminal_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) terminal_->paste(text);
  if (controller_) controller_->clearSelection();
}

void TerminalView::selectAll() {
  if (!terminal_ || !controller_) return;
  const qint64 first = terminal_->firstLineNumber();
  controller_->setSelection({first, 0}, {first + terminal_->lineCount() - 1, terminal_->viewWidth() - 1});
}

bool TerminalView::focusNextPrevChild(bool) { return false; }  // Tab belongs to the shell

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (!terminal_) return;
  // Control with Shift: the usual copy, paste and select-all, since plain Control belongs to the
  // shell (Ctrl+C interrupts).
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    switch (event->key()) {
      case Qt::Key_C: copySelection(); return;
      case Qt::Key_V: pasteClipboard(); return;
      case Qt::Key_A: selectAll(); return;
      default: break;
    }
  }
  if (mods == Qt::ShiftModifier && event->key() == Qt::Key_Insert) {
    pasteClipboard();
    return;
  }
  if (terminal_->keyInput(event->key(), mods, event->text())) {
    setScrollOffset(0, false);
    if (controller_) controller_->clearSelection();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  if (terminal_ && !event->commitString().isEmpty()) terminal_->textInput(event->commitString());
}

std::optional<TerminalMouseButton> TerminalView::buttonOf(Qt::MouseButton button) const {
  switch (button) {
    case Qt::LeftButton: return TerminalMouseButton::left;
    case Qt::MiddleButton: return TerminalMouseButton::middle;
    case Qt::RightButton: return TerminalMouseButton::right;
    default: return std::nullopt;
  }
}

bool TerminalView::reportsMouse() const {
  return terminal_ && terminal_->mouseTracking() != TerminalMouseTracking::none;
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (!terminal_ || !controller_ || controller_->pointerInputSuspended()) return;
  const auto button = buttonOf(event->button());
  const auto cell = cellAt(event->position());
  if (reportsMouse() && button && cell) {
    terminal_->mouseInput({*button, true, cell->x(), cell->y()});
    return;
  }
  if (event->button() == Qt::LeftButton) {
    controller_->clearSelection();
    selectionAnchor_ = bufferPosAt(event->position());
  }
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!terminal_ || !controller_ || controller_->pointerInputSuspended()) return;
  if ((event->buttons() & Qt::LeftButton) && selectionAnchor_) {
    controller_->setSelection(*selectionAnchor_, bufferPosAt(event->position()));
  }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) selectionAnchor_.reset();
  if (!terminal_ || !controller_ || controller_->pointerInputSuspended()) return;
  const auto button = buttonOf(event->button());
  const auto cell = cellAt(event->position());
  if (reportsMouse() && button && cell) terminal_->mouseInput({*button, false, cell->x(), cell->y()});
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  if (!terminal_) return;
  // Whole lines: one line per 40 units of angle (a notch is 120, three lines).
  wheelRemainder_ += event->angleDelta().y() / 40.0;
  const int lines = static_cast<int>(wheelRemainder_);
  wheelRemainder_ -= lines;
  if (lines == 0) return;
  const auto cell = cellAt(event->position()).value_or(QPoint());
  const TerminalMouseButton button = lines > 0 ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown;
  if (terminal_->isUsingAltBuffer()) {
    // The alternate screen has no scrollback: each line is a wheel report, or an arrow key for
    // a program that does not take reports.
    for (int i = 0; i < std::abs(lines); ++i) {
      if (!terminal_->mouseInput({button, true, cell.x(), cell.y()})) {
        terminal_->keyInput(lines > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, QString());
      }
    }
    return;
  }
  if (reportsMouse()) {
    for (int i = 0; i < std::abs(lines); ++i) terminal_->mouseInput({button, true, cell.x(), cell.y()});
    return;
  }
  setScrollOffset(scrollOffset_ + lines, true);
}

}  // namespace ui
