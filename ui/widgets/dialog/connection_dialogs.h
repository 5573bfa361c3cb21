#pragma once
// The dialogs a session shows while it connects and runs: password, OS
// account and two-factor login, wrong password, waiting for the remote side,
// elevation on the peer, the choice of the peer's OS session, switching
// sides, restarting the peer and the peer's OS password. Each is shown
// through the session's dialog manager and sends what the user chose to the
// core with the session's ID.

#include <QPlainTextEdit>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace ui {

class OverlayDialogManager;
class TextEditingController;

QCoro::Task<void> enterPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager);
QCoro::Task<void> enterUserLoginDialog(QUuid sessionId, OverlayDialogManager& dialogManager, bool waitForAccept);
QCoro::Task<void> enterUserLoginAndPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager);

struct ConnectDialogOptions {
  TextEditingController* osUsernameController = nullptr;
  TextEditingController* osPasswordController = nullptr;
  TextEditingController* passwordController = nullptr;
  std::optional<QString> osAccountDescTip;
  bool waitForAccept = false;
};
// The login dialog the three wrappers share; the controllers given become
// the dialog's (it takes ownership).
QCoro::Task<void> _connectDialog(QUuid sessionId, OverlayDialogManager& dialogManager, ConnectDialogOptions options);

QCoro::Task<void> enter2FaDialog(QUuid sessionId, OverlayDialogManager& dialogManager);
void wrongPasswordDialog(QUuid sessionId, OverlayDialogManager& dialogManager, const QString& type,
                         const QString& title, const QString& text);
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogManager);

void showOnBlockDialog(QUuid sessionId, const QString& type, const QString& title, const QString& text,
                       OverlayDialogManager& dialogManager);
void showRequestElevationDialog(QUuid sessionId, OverlayDialogManager& dialogManager);
void showWaitUacDialog(QUuid sessionId, OverlayDialogManager& dialogManager, const QString& type);
void showElevationError(QUuid sessionId, const QString& type, const QString& title, const QString& text,
                        OverlayDialogManager& dialogManager);

// `sessionsJson`: a list of {"sid", "name"}; an unreadable list gives an empty drop-down.
void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogManager,
                               QUuid sessionId, const QString& sessionsJson);

QCoro::Task<void> showConfirmSwitchSidesDialog(QUuid sessionId, QString peerId, OverlayDialogManager& dialogManager);

// What the restart confirmation shows of the peer.
struct RestartPeerFacts {
  QString username;
  QString hostname;
};
QCoro::Task<void> showRestartRemoteDevice(RestartPeerFacts peer, QString peerId, QUuid sessionId,
                                          OverlayDialogManager& dialogManager);

QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager& dialogManager,
                                    std::optional<QString> osPassword, std::function<void()> callback);

// The multi-line note field: Enter adds a line, Escape runs `onEscape`, at most 256 characters.
class NoteTextField : public QPlainTextEdit {
  Q_OBJECT
 public:
  NoteTextField(TextEditingController& controller, std::function<void()> onEscape);
  static constexpr int kMaxLength = 256;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TextEditingController& controller_;
  std::function<void()> onEscape_;
};
NoteTextField* buildNoteTextField(TextEditingController& controller, std::function<void()> onEscape);

}  // namespace ui
