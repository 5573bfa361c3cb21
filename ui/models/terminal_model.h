#pragma once
// One remote terminal inside a peer's terminal session: it owns the emulator, asks the core to
// open, resize and close the terminal, sends the user's input (held until the terminal is
// open) and writes the peer's output into the emulator (held, at most its last 8192
// characters, until the view has its real size).

#include <nlohmann/json_fwd.hpp>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "models/corvalis_terminal.h"

namespace ui {

class SessionModels;
struct WindowContext;

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxBufferedOutput = 8192;

  // `session`: the peer's terminal session (the aggregate).
  TerminalModel(SessionModels& session, int terminalId);
  ~TerminalModel() override;

  const QString& peerId() const { return peerId_; }
  int terminalId() const { return terminalId_; }
  bool isOpen() const { return opened_; }
  bool isDisposed() const { return disposed_; }
  bool viewReady() const { return viewReady_; }
  CorvalisTerminal& terminal() const { return *terminal_; }
  TerminalController& terminalController() const { return *terminalController_; }

  // Columns, rows, cell width, cell height: the page sizes itself from them.
  std::function<void(int, int, int, int)> onResizeHook;
  // The peer ended the terminal; the page closes its tab.
  std::function<void()> onClosedHook;
  // OSC 52 writes that need the user, and those done (the tab page's notice).
  std::function<void(const QString&)> onWriteBlockedHook;
  std::function<void(const QString&)> onWriteSucceededHook;

  // Opens the terminal in the core unless it is open (or `force`); the answer is the
  // "opened" event. Waits at most 5 s for the core to take the request.
  QCoro::Task<void> openTerminal(bool force = false);
  // Closes it in the core when open (at most 3 s); counts as closed afterwards in any case.
  QCoro::Task<void> closeTerminal();
  void handleTerminalResponse(const nlohmann::json& evt);
  void dispose();

  // Event fields, with the fallbacks of a malformed event: 0 and false.
  static int getTerminalIdFromEvt(const nlohmann::json& evt);
  static int getExitCodeFromEvt(const nlohmann::json& evt);
  static bool getSuccessFromEvt(const nlohmann::json& evt);

  // The output held for the view: characters and chunks.
  int bufferedCharacters() const { return bufferedCharacters_; }
  int bufferedChunks() const { return static_cast<int>(outputChunks_.size()); }

 signals:
  void changed();

 private:
  void handleInput(const QString& text);
  QCoro::Task<void> sendInputPayload(QString text);
  void handleTerminalOpened(const nlohmann::json& evt);
  void handleTerminalData(const nlohmann::json& evt);
  void handleTerminalClosed(const nlohmann::json& evt);
  void handleTerminalError(const nlohmann::json& evt);
  QCoro::Task<void> processBufferedInputAsync();
  void writeToTerminal(const QString& text, bool suppressTerminalOutput = false);
  void writeTerminalChunk(const QString& text, bool suppress);
  void scheduleMarkViewReady();
  void markViewReady();
  void flushOutputBuffer();
  void onTerminalResize(int cols, int rows, int cellWidth, int cellHeight);
  QCoro::Task<void> resizeRemote(int rows, int cols);
  void requestRestore(const nlohmann::json& evt);
  TerminalClipboardWritePermission clipboardPermission() const;

  // Null once the aggregate is gone.
  SessionModels* session() const;

  WindowContext& ctx_;
  SessionModels* session_;
  QPointer<QObject> sessionObject_;
  QString peerId_;
  QUuid sessionId_;
  const int terminalId_;
  std::unique_ptr<CorvalisTerminal> terminal_;
  std::unique_ptr<TerminalController> terminalController_;
  bool opened_ = false;
  bool disposed_ = false;
  // Set once its tab asked the peer to end the terminal; it is not opened again.
  bool closeRequested_ = false;
  std::vector<QString> inputBuffer_;
  std::vector<QString> outputChunks_;
  std::vector<bool> outputChunkFlags_;
  int bufferedCharacters_ = 0;
  bool viewReady_ = false;
  bool viewReadyScheduled_ = false;
  bool outputSuppressed_ = false;
  bool replayPending_ = false;
};

}  // namespace ui
