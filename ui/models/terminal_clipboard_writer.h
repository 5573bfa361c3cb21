#pragma once
// Puts a text the peer sent (OSC 52) on the system clipboard.

#include <QString>

#include <QCoro/QCoroTask>

namespace ui {

// True once the clipboard holds `text` as plain text; a failure is logged and answers false.
QCoro::Task<bool> writeTerminalClipboardPlatform(QString text);
// The emulator's default writer.
QCoro::Task<bool> writeTerminalClipboard(QString text);

}  // namespace ui
