#pragma once
// The views that float above a session's remote screen (the chat window, the
// mobile navigation bar), the positions they keep across sessions in
// UI-side local options, and the blockable overlay: the layered view around
// the remote screen into which floating views and the session's dialogs are
// inserted, and which, while the chat window is active, turns the first press
// on the remote screen into "deactivate the chat window".

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"
#include "ground/window_context.h"
#include "models/chat_overlay.h"

namespace ui {

class ChatModel;
class FFI;
class OverlayDialogManager;
class UiTimer;

class DraggableKeyPosition {
 public:
  // The position of a view that has none yet.
  static constexpr QPointF kUnset{-999999, -999999};
  // Quiet time after the last change before the position is written.
  static constexpr int kStoreDelayMs = 500;

  explicit DraggableKeyPosition(QString key);
  ~DraggableKeyPosition();
  DraggableKeyPosition(const DraggableKeyPosition&) = delete;
  DraggableKeyPosition& operator=(const DraggableKeyPosition&) = delete;

  const QString& key() const { return key_; }
  QPointF pos() const { return pos_; }
  bool isInvalid() const { return pos_ == kUnset; }
  // Reads the stored "x,y"; anything else leaves the position unset. Only a
  // loaded position is written back after changes.
  void load(WindowContext& ctx);
  // Sets the position; a burst of changes is written once, 500 ms after the last.
  void update(QPointF pos);
  // Pulls the position of a w×h box (times `scale`) inside a window of
  // `windowSize`, keeping the bottom 28 pixels free.
  void tryAdjust(QSizeF windowSize, double w, double h, double scale);

  // "x,y", each the shortest decimal that reads back to the same value, with
  // at least one digit after the point.
  static QString format(QPointF pos);
  // The point of a stored text; the unset marker for anything but two numbers.
  static QPointF parse(const QString& text);

 private:
  void store();

  QString key_;
  QPointF pos_ = kUnset;
  WindowContext* ctx_ = nullptr;
  // Owns the store timer, which needs a QObject parent.
  std::unique_ptr<QObject> timerOwner_;
  UiTimer* storeTimer_ = nullptr;
};

class DraggablePositions {
 public:
  DraggableKeyPosition chat{QStringLiteral("draggablePositionChat")};
  DraggableKeyPosition mobile{QStringLiteral("draggablePositionMobile")};
  // Loaded and kept like the others; nothing on this platform moves it.
  DraggableKeyPosition third{QStringLiteral("draggablePositionIOS")};

  void load(WindowContext& ctx);
};

// This window's positions.
DraggablePositions& draggablePositions(WindowContext& ctx);

// A box that floats above a page at a stored position and moves with pan
// updates from its drag handle. The "window" it is kept inside is its parent
// widget; it follows the parent's resizes.
class Draggable : public QWidget {
  Q_OBJECT
 public:
  using PanHandler = std::function<void(QPointF delta)>;
  // Makes the content; the content hands `onPan` to its drag handle.
  using Builder = std::function<QWidget*(PanHandler onPan)>;

  Draggable(DraggableKeyPosition& position, double width, double height, Builder builder, bool checkKeyboard,
            bool checkScreenSize, ChatModel* chatModel, QWidget* parent);

  QWidget* content() const { return content_; }
  DraggableKeyPosition& position() const { return position_; }
  // The height an on-screen keyboard covers at the bottom of the window.
  void setBottomInset(double inset);
  // Applies the checks and places the box at its position.
  void rebuild();
  // One drag step: moves by `delta`, clamped inside the window.
  void onPanUpdate(QPointF delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSizeF windowSize() const;
  void checkKeyboard();

  DraggableKeyPosition& position_;
  double width_;
  double height_;
  bool checkKeyboard_;
  bool checkScreenSize_;
  QPointer<ChatModel> chatModel_;
  QWidget* content_ = nullptr;
  double bottomInset_ = 0;
  // Keyboard state of the last rebuild.
  bool keyboardVisible_ = false;
  double savedTop_ = 0;
  double lastBottomInset_ = 0;
};

// The floating chat window of a session: a title bar that drags it, and the
// conversation below.
class DraggableChatWindow : public Draggable {
  Q_OBJECT
 public:
  static constexpr double kTitleBarHeight = 38;

  DraggableChatWindow(WindowContext& ctx, QPointF chatInitPos, double width, double height, ChatModel& chatModel,
                      QWidget* parent);

  QWidget* titleBar() const { return titleBar_; }
  // The chat-bubble icon and "Chat", dimmed while the window is not active.
  QWidget* titleGroup() const { return titleGroup_; }
  QWidget* closeButton() const { return closeButton_; }

 private:
  void updateActive(bool active);

  QWidget* titleBar_ = nullptr;
  QWidget* titleGroup_ = nullptr;
  QWidget* closeButton_ = nullptr;
};

// The navigation buttons for a mobile peer, as a bar the user can drag.
class DraggableMobileActions : public Draggable {
  Q_OBJECT
 public:
  static constexpr double kWidth = 200;
  static constexpr double kHeight = 45;

  DraggableMobileActions(WindowContext& ctx, double scale, std::function<void()> onBackPressed,
                         std::function<void()> onHomePressed, std::function<void()> onRecentPressed,
                         std::function<void()> onHidePressed, QWidget* parent);
};

class BlockableOverlay;

// The state of a blockable overlay: where the session's dialogs and floating
// views go, and whether the middle blocker holds presses back from the
// remote screen.
class BlockableOverlayState : public QObject, public ChatOverlay {
  Q_OBJECT
 public:
  explicit BlockableOverlayState(QObject* parent = nullptr);
  ~BlockableOverlayState() override;

  Observable<bool> middleBlocked{false};
  // Runs when the middle blocker catches a press.
  std::function<void()> onMiddleBlockedClick;

  // The overlay widget entries are inserted into; null until one is built.
  QWidget* overlay() const;
  void setMiddleBlocked(bool blocked) override;
  uint64_t addMiddleBlockedListener(std::function<void(bool)> listener) override;
  void removeMiddleBlockedListener(uint64_t id) override;
  bool built() const override { return overlay() != nullptr; }
  QWidget* makeChatWindow(WindowContext& ctx, ChatModel& model, QPointF pos, QSizeF size) override;
  QObject* lifetime() override { return this; }
  // Binds the state to a session: its dialog manager shows dialogs in this
  // overlay, its chat model inserts the chat window here and is deactivated
  // when the blocker is cleared, and a press on the blocker clears it.
  void applyFfi(FFI& ffi);
  // Makes `overlay` the one entries and dialogs go into; each overlay made
  // with this state does so when it is built.
  void attach(BlockableOverlay* overlay);

 private:
  void bindDialogManager(OverlayDialogManager& manager);

  QPointer<BlockableOverlay> overlay_;
  std::vector<QPointer<OverlayDialogManager>> managers_;
};

// The layered view around a session's remote screen: `underlying` at the
// bottom, the middle blocker above it, and floating views and dialogs above
// both.
class BlockableOverlay : public QWidget {
  Q_OBJECT
 public:
  BlockableOverlay(QWidget* underlying, BlockableOverlayState& state, QWidget* parent = nullptr);
  ~BlockableOverlay() override;

  QWidget* underlying() const { return underlying_; }
  BlockableOverlayState& state() const { return *state_; }
  // The invisible layer that catches presses while blocked.
  QWidget* middleBlocker() const { return blocker_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateBlocker(bool blocked);

  QPointer<QWidget> underlying_;
  QPointer<BlockableOverlayState> state_;
  QWidget* blocker_ = nullptr;
  uint64_t listenerId_ = 0;
};

}  // namespace ui
