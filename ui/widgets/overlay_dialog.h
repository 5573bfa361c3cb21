#pragma once
// Every modal dialog of a window is shown through an OverlayDialogManager:
// one per owner (the window's global aggregate, each session aggregate). A
// dialog is a barrier that covers the manager's overlay widget and holds the
// widget its builder made; it is kept under a text tag, and whoever showed it
// awaits its result. The result arrives exactly once: what the dialog's close
// function was given, or nothing when the dialog was dismissed from outside.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/one_shot.h"

namespace ui {

struct WindowContext;

// Where a manager's dialogs go: the overlay attached to it, else the app
// shell of the window (the navigator's overlay), else nowhere.
class OverlayKeyState {
 public:
  explicit OverlayKeyState(WindowContext& ctx) : ctx_(&ctx) {}
  void attach(QWidget* overlay) { overlay_ = overlay; }
  QWidget* state() const;

 private:
  WindowContext* ctx_;
  QPointer<QWidget> overlay_;
};

class FFI;
class OverlayDialogManager;

// The dialog manager of a session aggregate (the window-global one too):
// every dialog of the session goes through it. Made on first use as a child
// of the aggregate, so it goes with it.
OverlayDialogManager& sessionDialogs(FFI& ffi);

// The widget in which a window's toasts are shown, and dialogs whose owner
// has no overlay of its own; null before the window's shell runs.
QWidget* navigatorOverlay(WindowContext& ctx);

// The covering layer of one dialog: dimmed black (12 % on a light theme,
// 45 % on a dark one), with the dialog's widget in its centre. It follows the
// size of the overlay it covers and stays above the overlay's other children.
class DialogBarrier : public QWidget {
  Q_OBJECT
 public:
  DialogBarrier(QWidget* overlay, std::function<void()> onMaskClick);
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget* content_ = nullptr;
  std::function<void()> on_mask_click_;
  bool pressed_on_mask_ = false;
};

class DialogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

struct DialogBase {
  virtual ~DialogBase() = default;
  // Completes with nothing unless completed already; removes the entry in any case.
  virtual void dismiss() = 0;
  void removeEntry();
  QPointer<DialogBarrier> entry;
};

template <class T>
struct Dialog : DialogBase {
  engine::OneShot<std::optional<T>> completer;
  void complete(std::optional<T> result) {
    // The entry goes first: the awaiting caller resumes inside set() and may
    // show the next dialog or drop the manager.
    removeEntry();
    completer.set(std::move(result));
  }
  void dismiss() override { complete(std::nullopt); }
};

}  // namespace detail

struct DialogShowOptions {
  std::optional<QString> tag;
  bool clickMaskDismiss = false;
  bool backDismiss = false;
  static DialogShowOptions tagged(QString tag) {
    DialogShowOptions o;
    o.tag = std::move(tag);
    return o;
  }
};

class OverlayDialogManager : public QObject {
  Q_OBJECT
 public:
  // Rebuilds the dialog: runs the given change (if any), then the dialog
  // starts its per-build state afresh.
  using SetState = std::function<void(std::function<void()>)>;
  template <class T>
  using Close = std::function<void(std::optional<T>)>;
  template <class T>
  using Builder = std::function<QWidget*(SetState setState, Close<T> close, QWidget* overlay)>;

  using ShowOptions = DialogShowOptions;

  explicit OverlayDialogManager(WindowContext& ctx);
  ~OverlayDialogManager() override;

  WindowContext& context() const { return *ctx_; }

  // Shows the dialog `builder` makes; completes with what its close function
  // gets, or with nothing when it is dismissed. Throws DialogError (through
  // the task) when there is no overlay to show it in, showing nothing.
  template <class T>
  QCoro::Task<std::optional<T>> show(Builder<T> builder, ShowOptions options = {}) {
    auto dialog = std::make_shared<detail::Dialog<T>>();
    auto completer = dialog->completer;
    const bool shown = open(dialog, options, [&](const QString& tag, SetState setState) {
      std::weak_ptr<detail::Dialog<T>> weak = dialog;
      QPointer<OverlayDialogManager> self = this;
      Close<T> close = [self, tag, weak](std::optional<T> result) {
        auto d = weak.lock();
        if (!d) return;
        if (self) self->unregister(tag, d.get());
        d->complete(std::move(result));
      };
      return builder(std::move(setState), std::move(close), overlayKeyState_.state());
    });
    if (!shown) {
      throw DialogError(
          "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
    }
    co_return co_await completer;
  }

  void dismissAll();
  // Dismisses the dialog under `tag`, if any.
  void dismissByTag(const QString& tag);
  bool existing(const QString& tag) const;
  // The tags of the open dialogs, oldest first.
  std::vector<QString> tags() const;
  // The barrier showing the dialog under `tag`; null when there is none.
  DialogBarrier* entry(const QString& tag) const;

  void setOverlayState(OverlayKeyState state) { overlayKeyState_ = std::move(state); }
  const OverlayKeyState& overlayState() const { return overlayKeyState_; }

  // The loading box under the next generated tag, which it returns. Its
  // Cancel dismisses every dialog of this manager, then runs `onCancel`.
  QString showLoading(const QString& text, std::function<void()> onCancel = {});

  // A back-navigation request: consumed while any dialog is open; the newest
  // dialog shown with backDismiss closes. False when nothing consumed it.
  bool handleBack();

  // The floating mobile action bar: its visibility, kept in the UI option
  // "showMobileActions".
  bool mobileActionsOverlayVisible() const { return mobileActionsVisible_; }
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  // Nothing here holds the bar (session pages host it), so nothing to hide.
  void hideMobileActionsOverlay(bool store = true);

 signals:
  void mobileActionsOverlayVisibleChanged(bool visible);

 private:
  using Build = std::function<QWidget*(const QString& tag, SetState setState)>;
  bool open(std::shared_ptr<detail::DialogBase> dialog, const ShowOptions& options, const Build& build);
  void unregister(const QString& tag, const detail::DialogBase* dialog);

  struct Entry {
    QString tag;
    std::shared_ptr<detail::DialogBase> dialog;
  };

  WindowContext* ctx_;
  // In insertion order; a tag shown again keeps its place.
  std::vector<Entry> dialogs_;
  std::map<QString, bool> backInterceptors_;  // tag -> backDismiss
  OverlayKeyState overlayKeyState_;
  qint64 tagCount_ = 0;
  bool mobileActionsVisible_ = true;
};

}  // namespace ui
