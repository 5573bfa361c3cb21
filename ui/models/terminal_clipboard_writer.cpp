#include "models/terminal_clipboard_writer.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace ui {

QCoro::Task<bool> writeTerminalClipboardPlatform(QString text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    qWarning().noquote() << "[Terminal] Failed to write clipboard: no clipboard";
    co_return false;
  }
  clipboard->setText(text, QClipboard::Clipboard);
  // A platform that refused the text (no owner of the selection, for instance) reads back other.
  if (clipboard->text(QClipboard::Clipboard) != text) {
    qWarning().noquote() << "[Terminal] Failed to write clipboard: the system kept another text";
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> writeTerminalClipboard(QString text) { co_return co_await writeTerminalClipboardPlatform(text); }

}  // namespace ui
