/*
 * Swaps Qt's process-wide message handler for one that appends each message's text to a static
 * list, whatever its type, and puts the old handler back on destruction. The search methods scan
 * that list, which starts empty with each new capture.
 */
#pragma once
// Every debug line of the process while a capture is alive.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ui_test {

class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    // Qt takes a plain function pointer here, so the lambda can capture nothing and reaches the
    // list through the static lines().
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
      lines() << line;
    });
  }
  // Nested captures have to end in reverse order, or an outdated handler is put back.
  ~LogCapture() { qInstallMessageHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }
  bool mentions(const QString& text) const {
    for (const auto& line : lines()) {
      if (line.contains(text)) return true;
    }
    return false;
  }
  bool has_line_starting(const QString& prefix) const {
    for (const auto& line : lines()) {
      if (line.startsWith(prefix)) return true;
    }
    return false;
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

}  // namespace ui_test
