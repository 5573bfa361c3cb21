#pragma once
// The prompts of a session aggregate as this window shows them: through the
// aggregate's dialog manager, the window's toast layer, its tab closer and
// its window operations. The view that shows a session (and the window's
// shell, for the window-global aggregate) installs one.

#include <QPointer>

#include "models/file_prompts.h"
#include "models/session_prompts.h"

namespace ui {

struct WindowContext;
class FFI;
class OverlayDialogManager;

class DialogSessionPrompts final : public SessionPrompts, public FilePrompts {
 public:
  explicit DialogSessionPrompts(FFI& ffi);

  void messageBox(const QUuid& sessionId, MessageBox box) override;
  bool peerRequest(const QUuid& sessionId, const QString& type, const QString& title,
                   const QString& text) override;
  void relayHint(const QUuid& sessionId, const QString& type, const QString& title,
                 const QString& text, std::function<void(bool forceRelay)> reconnect) override;
  void waitingForImage(const QString& tag, const QString& type, const QString& title,
                       const QString& text) override;
  void windowsSessions(const QUuid& sessionId, const QString& sessions) override;
  void printJob(const QUuid& sessionId, int id, const QString& path) override;
  void screenshot(const QUuid& sessionId) override;
  QString showLoading(const QString& text, std::function<void()> onCancel) override;
  void dismiss(const QString& tag) override;
  void dismissAll() override;

  void toast(const QString& text, std::optional<QPointF> alignment) override;
  void errorToast(const QString& text) override;
  void peerToast(const QString& type, const QString& text, int durMsec) override;

  void closeConnection(std::optional<QString> id) override;
  bool openLink(const QString& url) override;
  void closeAllWindows() override;
  void raiseWindow() override;
  QList<QRectF> screenRects() override;
  QCoro::Task<void> fullScreenOn(QRectF screen) override;
  void openDisplayApart(int display, const QString& peerId, int displayCount,
                        QRectF screen) override;

  // The file-transfer questions (file_transfer_dialogs.cpp).
  QCoro::Task<std::optional<bool>> fileOverwriteConfirm(const QUuid& sessionId, QString title, QString content,
                                                        bool showCheckbox, bool identical,
                                                        std::function<void(bool)> onRemember) override;
  QCoro::Task<std::optional<bool>> fileRemoveConfirm(const QUuid& sessionId, QString title, QString content,
                                                     bool showCheckbox, bool checked,
                                                     std::function<void(bool)> onCheck) override;
  QCoro::Task<std::optional<QString>> fileRename(const QUuid& sessionId, QString label, QString name,
                                                 std::function<std::optional<QString>(const QString&)> check) override;

 private:
  WindowContext& ctx_;
  // The aggregate's, which goes with the aggregate.
  QPointer<OverlayDialogManager> dialogs_;
};

// Installs the dialog prompts in `ffi`.
void installDialogPrompts(FFI& ffi);

}  // namespace ui
