#pragma once
// What the models of a session ask of the user and of the window: message
// boxes and the peer's prompts, toasts, the loading box, and the few window
// requests a core event leads to. The models never build a dialog; the view
// that shows the session installs the prompts in its aggregate. This base
// shows nothing and asks nothing: an aggregate without a view (in tests, or
// before its page exists) stays silent.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace ui {

class SessionPrompts {
 public:
  virtual ~SessionPrompts() = default;

  // --- Dialogs of the session.

  // The session's message box, after every dialog of the session is taken
  // down. OK runs `onSubmit`, or, without one, closes the session tab unless
  // the type holds "custom". With `reconnect` the box offers a retry, which
  // counts down from `reconnectTimeout` seconds.
  struct MessageBox {
    QString type;
    QString title;
    QString text;
    QString link;
    std::function<void()> onSubmit{};
    std::function<void(bool forceRelay)> reconnect{};
    std::optional<int> reconnectTimeout{};
  };
  virtual void messageBox(const QUuid& sessionId, MessageBox box) {
    (void)sessionId;
    (void)box;
  }
  // The dialog of a box type that asks the user for something (passwords,
  // 2FA, an OS login, waiting for the peer's acceptance or elevation: see
  // isPeerRequestType). False for any other type, which shows nothing.
  virtual bool peerRequest(const QUuid& sessionId, const QString& type, const QString& title,
                           const QString& text) {
    (void)sessionId;
    (void)type;
    (void)title;
    (void)text;
    return false;
  }
  // The box after a failed direct connection: close, retry, and (by the
  // type) connect through the relay.
  virtual void relayHint(const QUuid& sessionId, const QString& type, const QString& title,
                         const QString& text, std::function<void(bool forceRelay)> reconnect) {
    (void)sessionId;
    (void)type;
    (void)title;
    (void)text;
    (void)reconnect;
  }
  // The box shown while the first frame is awaited, kept under `tag`; its
  // Cancel closes the session.
  virtual void waitingForImage(const QString& tag, const QString& type, const QString& title,
                               const QString& text) {
    (void)tag;
    (void)type;
    (void)title;
    (void)text;
  }
  // The choice among the peer's Windows sessions (`sessions` as the core sent them).
  virtual void windowsSessions(const QUuid& sessionId, const QString& sessions) {
    (void)sessionId;
    (void)sessions;
  }
  // The peer's print job `id` at `path`: the dialog that answers it.
  virtual void printJob(const QUuid& sessionId, int id, const QString& path) {
    (void)sessionId;
    (void)id;
    (void)path;
  }
  // The screenshot the core holds: save, copy or discard it.
  virtual void screenshot(const QUuid& sessionId) { (void)sessionId; }
  // The loading box; returns its tag (empty when nothing was shown).
  virtual QString showLoading(const QString& text, std::function<void()> onCancel = {}) {
    (void)text;
    (void)onCancel;
    return QString();
  }
  virtual void dismiss(const QString& tag) { (void)tag; }
  virtual void dismissAll() {}

  // --- Short notes.

  // The window's toast; see showToast for `alignment`.
  virtual void toast(const QString& text, std::optional<QPointF> alignment = std::nullopt) {
    (void)text;
    (void)alignment;
  }
  // The window's toast in red, for a failure.
  virtual void errorToast(const QString& text) { toast(text); }
  // The toast the peer sent: a busy bar without text, else the text (red for
  // an error type) replacing the previous one, for `durMsec`.
  virtual void peerToast(const QString& type, const QString& text, int durMsec) {
    (void)type;
    (void)text;
    (void)durMsec;
  }

  // --- Window requests.

  // Closes the session tab `id`, or the selected one.
  virtual void closeConnection(std::optional<QString> id = std::nullopt) { (void)id; }
  // True when `url` was taken as a link of this application.
  virtual bool openLink(const QString& url) {
    (void)url;
    return false;
  }
  // Closes every window of the application, this one last.
  virtual void closeAllWindows() {}
  virtual void raiseWindow() {}
  // The rectangles of the screens this window may use.
  virtual QList<QRectF> screenRects() { return {}; }
  // This window goes full screen on `screen`.
  virtual QCoro::Task<void> fullScreenOn(QRectF screen) {
    (void)screen;
    co_return;
  }
  // Display `display` of the peer's `displayCount` opens in a tab or window of its own on `screen`.
  virtual void openDisplayApart(int display, const QString& peerId, int displayCount,
                                QRectF screen) {
    (void)display;
    (void)peerId;
    (void)displayCount;
    (void)screen;
  }

  // --- File transfer.

  // Whether to overwrite the existing file `content` names: true overwrite,
  // none skip, false cancel (a dialog taken down from outside answers none).
  // `onRemember` follows the "Do this for all conflicts" box while it is shown.
  virtual QCoro::Task<std::optional<bool>> fileOverwriteConfirm(const QUuid& sessionId, QString title,
                                                                 QString content, bool showCheckbox, bool identical,
                                                                 std::function<void(bool)> onRemember) {
    (void)sessionId;
    (void)title;
    (void)content;
    (void)showCheckbox;
    (void)identical;
    (void)onRemember;
    co_return std::nullopt;
  }
};

// The box types that ask the user for something, which peerRequest shows.
inline bool isPeerRequestType(const QString& type) {
  for (const char* request : {"re-input-password", "input-2fa", "input-password",
                              "terminal-admin-login", "terminal-admin-login-request-approval",
                              "terminal-admin-login-password", "wait-remote-accept-nook", "on-uac",
                              "on-foreground-elevated", "wait-uac", "elevation-error"}) {
    if (type == QLatin1String(request)) return true;
  }
  return false;
}

// Where a model finds the prompts its aggregate holds now.
using PromptsSource = std::function<SessionPrompts&()>;

}  // namespace ui
