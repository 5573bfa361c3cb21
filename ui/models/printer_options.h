#pragma once
// What this computer does with print jobs that a peer sends: refuse them,
// print on the default printer, or print on a chosen one.

#include <QString>
#include <QStringList>

namespace ui {

struct WindowContext;

// The local options the choice and the dialog's settings are kept in.
inline const QString kPrinterActionKey = QStringLiteral("printer-incomming-job-action");
inline const QString kPrinterSelectedKey = QStringLiteral("printer-selected-name");
inline const QString kPrinterDialogSaveKey = QStringLiteral("allow-printer-dialog-save");
inline const QString kPrinterAutoPrintKey = QStringLiteral("allow-printer-auto-print");

struct PrinterOptions {
  // "dismiss", the empty text (the default printer) or "selected".
  QString action;
  QStringList printerNames;
  QString printerName;

  // The stored choice with the local printers. A "selected" printer that is
  // gone is repaired in the stored options too: the default printer becomes
  // the action and the first local printer the selection.
  static PrinterOptions load(WindowContext& ctx);
};

}  // namespace ui
