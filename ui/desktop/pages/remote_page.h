#pragma once
// The page of one remote-desktop or camera-view tab: it owns the tab's
// session aggregate from the tab's start to its end. The picture, cursor,
// overlays and toolbar of the session go in its body; until they do, the body
// is a plain notice.

#include <QLabel>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/model.h"

namespace ui {

struct WindowContext;
class RawKeyFocusScope;

// Peers whose page is to leave its session running in the core when it goes
// (the tab moved to another window); each page's end takes its entry out.
// The remote-desktop and the camera pages each keep one of their own.
struct RemotePageCloseSessionOnDispose {
  std::map<QString, bool> map;
};
struct ViewCameraPageCloseSessionOnDispose {
  std::map<QString, bool> map;
};

// What a tab page hands the session page it makes.
struct SessionPageArgs {
  QString id;
  std::optional<QString> password;
  QString loginMethod;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> switchUuid;
  std::optional<QString> connToken;
  std::optional<QUuid> sessionId;
  std::optional<qint64> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
};

class SessionPage : public QWidget {
  Q_OBJECT
 public:
  // Ends the session model; the session in the core ends too unless the
  // page's map holds false for the peer.
  ~SessionPage() override;

  const QString& id() const { return id_; }
  bool isCamera() const { return camera_; }
  FFI& ffi() const { return *ffi_; }
  // For work that may outlive the page, such as a dialog it opened.
  std::shared_ptr<FFI> sharedFfi() const { return ffi_; }
  QUuid sessionId() const { return ffi_->sessionId(); }
  // The remote page's key focus scope; none for camera pages.
  RawKeyFocusScope* keyScope() const { return keyScope_; }

 protected:
  SessionPage(WindowContext& ctx, SessionPageArgs args, bool camera, QWidget* parent);

 private:
  WindowContext& ctx_;
  QString id_;
  bool camera_;
  // Shared so that its close can finish after the page is gone.
  std::shared_ptr<FFI> ffi_;
  QLabel* body_ = nullptr;
  RawKeyFocusScope* keyScope_ = nullptr;

  // The image inside the raw input regions of the page's kind.
  QWidget* wrapInInput(QWidget* image);
};

class RemotePage : public SessionPage {
  Q_OBJECT
 public:
  RemotePage(WindowContext& ctx, SessionPageArgs args, QWidget* parent = nullptr)
      : SessionPage(ctx, std::move(args), false, parent) {}
  // Before the tab moves to another window: the page lets go of the keyboard
  // and mouse it holds.
  void releaseMacOSInputForTabTransfer();
};

class ViewCameraPage : public SessionPage {
  Q_OBJECT
 public:
  ViewCameraPage(WindowContext& ctx, SessionPageArgs args, QWidget* parent = nullptr)
      : SessionPage(ctx, std::move(args), true, parent) {}
};

}  // namespace ui
