/*
 * Places floating views, a chat window and a bar of phone buttons, over a session's content and
 * remembers where they were. A Draggable moves itself to the point held by its
 * DraggableKeyPosition; drags, the keyboard inset and parent resizes change that point, and a
 * timer later writes it to a local option. A position must be loaded first, since load() supplies
 * the context and the timer that saving needs. BlockableOverlay stacks the content at the bottom,
 * an invisible press blocker above it and other children on top. BlockableOverlayState links that
 * overlay to the dialog managers and the chat model.
 */
#include "widgets/overlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "widgets/action_icon.h"
#include "widgets/chat_page.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"

namespace ui {

// ---- DraggableKeyPosition ----

DraggableKeyPosition::DraggableKeyPosition(QString key) : key_(std::move(key)) {}
DraggableKeyPosition::~DraggableKeyPosition() = default;

// Writes "x,y" in a form that parse() reads back, for example (120, 62.5) as "120.0,62.5".
// std::to_chars ignores the locale, so a decimal comma cannot be mistaken for the separator.
QString DraggableKeyPosition::format(QPointF pos) {
  auto one = [](double v) {
    char buf[64];
    // Fixed notation, shortest digits that read back to the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // The fallback is for values whose digits overflow the 64 characters; 1e100 in fixed notation
    // already needs 101.
    std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
    if (text.find('.') == std::string::npos) text += ".0";
    return QString::fromStdString(text);
  };
  return one(pos.x()) + QLatin1Char(',') + one(pos.y());
}

// Gives kUnset for anything but exactly two numbers: "120.0,62.5" becomes (120, 62.5), while
// "120", "1,2,3" and "a,b" count as unset. Spaces around a number are allowed.
QPointF DraggableKeyPosition::parse(const QString& text) {
  if (text.isEmpty()) return kUnset;
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return kUnset;
  bool x_ok = false;
  bool y_ok = false;
  const double x = parts[0].trimmed().toDouble(&x_ok);
  const double y = parts[1].trimmed().toDouble(&y_ok);
  if (!x_ok || !y_ok) return kUnset;
  return {x, y};
}

void DraggableKeyPosition::load(WindowContext& ctx) {
  // Reset before the bridge is looked up, so a window without one ends with an unset position
  // instead of the place from an earlier load.
  pos_ = kUnset;
  ctx_ = &ctx;
  // The timer is made on the first load and kept by later ones, which change just the context and
  // the value. Its callback holds this, so the object must stay at its address while the timer
  // lives.
  if (!timerOwner_) {
    timerOwner_ = std::make_unique<QObject>();
    storeTimer_ = uiClock(ctx).createTimer(timerOwner_.get());
    storeTimer_->setCallback([this] { store(); });
  }
  auto b = bind(ctx);
  if (!b) return;
  pos_ = parse((*b)->getLocalUiOption(key_).value_or(QString()));
}

// The new place counts at once, but the write is left to the timer, so a drag does not write to
// the options at each mouse move. Before load() there is no timer and the place is kept in memory
// alone.
void DraggableKeyPosition::update(QPointF pos) {
  pos_ = pos;
  if (storeTimer_) storeTimer_->start(std::chrono::milliseconds(kStoreDelayMs), false);
}

void DraggableKeyPosition::store() {
  if (!ctx_) return;
  auto b = bind(*ctx_);
  if (!b) return;
  // Not awaited: a lost write only loses the place of a floating view.
  [[maybe_unused]] auto task = (*b)->setLocalUiOption(key_, format(pos_));
}

// Pulls a view of w by h, times scale, back into the window. In an 800 by 600 window a 300 by 400
// view at (600, 300) goes to x = 800 - 300 = 500 and y = 600 - 28 - 400 = 172.
void DraggableKeyPosition::tryAdjust(QSizeF windowSize, double w, double h, double scale) {
  double x = pos_.x();
  double y = pos_.y();
  if (x + w * scale > windowSize.width()) x = windowSize.width() - w * scale;
  // The bottom 28 pixels stay free.
  if (y + h * scale > windowSize.height() - 28) y = windowSize.height() - 28 - h * scale;
  // Tested after the right and bottom edges, so a view larger than the window ends at 0 and keeps
  // its top left corner visible.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // An unchanged place is not passed on, which saves starting the store timer on each rebuild.
  if (x != pos_.x() || y != pos_.y()) update({x, y});
}

void DraggablePositions::load(WindowContext& ctx) {
  chat.load(ctx);
  mobile.load(ctx);
  third.load(ctx);
}

DraggablePositions& draggablePositions(WindowContext& ctx) { return ctx.state<DraggablePositions>(); }

// ---- Draggable ----

Draggable::Draggable(DraggableKeyPosition& position, double width, double height, Builder builder,
                     bool checkKeyboard, bool checkScreenSize, ChatModel* chatModel, QWidget* parent)
    : QWidget(parent),
      position_(position),
      width_(width),
      height_(height),
      checkKeyboard_(checkKeyboard),
      checkScreenSize_(checkScreenSize),
      chatModel_(chatModel) {
  setObjectName(QStringLiteral("draggable"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (builder) {
    // The builder gets the pan handler to connect to whatever part should act as the drag handle.
    // It runs inside this constructor, so it must not use members of a derived class.
    content_ = builder([this](QPointF delta) { onPanUpdate(delta); });
    if (content_) layout->addWidget(content_);
  }
  setFixedSize(qRound(width_), qRound(height_));
  // The filter lets the view refit itself when the parent changes size.
  if (parent) parent->installEventFilter(this);
  rebuild();
}

QSizeF Draggable::windowSize() const {
  // The parent's area bounds the view; without a parent its own size stands in.
  return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size());
}

void Draggable::setBottomInset(double inset) {
  bottomInset_ = inset;
  rebuild();
}

// Moves the view up while an on-screen keyboard covers it and puts it back afterwards. With a
// parent 800 high, a view 300 high at y = 450 and an inset of 350, y becomes 800 - (350 + 300) =
// 150; when the inset returns to 0, y is 450 again.
void Draggable::checkKeyboard() {
  const double b = bottomInset_;
  const bool visible = b != 0;
  // Saved only on the change from hidden to visible. Saving on later calls would overwrite the
  // original top with the raised one.
  if (!keyboardVisible_ && visible) savedTop_ = position_.pos().y();
  if (lastBottomInset_ > 0 && b == 0) {
    position_.update({position_.pos().x(), savedTop_});
  } else if (keyboardVisible_ && visible) {
    // Reached only if the keyboard was already visible on the previous call, so the first call
    // with an inset saves the top and a following one does the move.
    const double H = windowSize().height();
    const double y = position_.pos().y();
    if (H < b + height_ + y) position_.update({position_.pos().x(), H - (b + height_)});
  }
  // Updated last, because the tests above compare the new inset with the state of the previous
  // call.
  keyboardVisible_ = visible;
  lastBottomInset_ = b;
}

// The keyboard shift comes first and the screen check second, so the window bounds have the last
// word; a shift that led above the top ends at 0. raise() then puts the view over its siblings
// again.
void Draggable::rebuild() {
  if (checkKeyboard_) checkKeyboard();
  if (checkScreenSize_) position_.tryAdjust(windowSize(), width_, height_, 1);
  const QPointF p = position_.pos();
  // Only the widget's place is rounded. The stored point keeps its fractions, so small drag steps
  // add up instead of being lost.
  move(qRound(p.x()), qRound(p.y()));
  raise();
}

// Adds the drag step to the stored point and holds the view inside the window. The new point is
// stored before rebuild(), which reads it from there.
void Draggable::onPanUpdate(QPointF delta) {
  const QSizeF win = windowSize();
  double x = position_.pos().x() + delta.x();
  double y = position_.pos().y() + delta.y();
  if (x + width_ > win.width()) {
    x = win.width() - width_;
  } else if (x < 0) {
    x = 0;
  }
  if (y + height_ > win.height()) {
    y = win.height() - height_;
  } else if (y < 0) {
    y = 0;
  }
  position_.update({x, y});
  rebuild();
  // Read back after rebuild(), which may have corrected the point. In a window 600 high, a view
  // 400 high may be dragged to y = 200 here, but the screen check lifts it to 172, and that is
  // what the chat model gets.
  if (chatModel_) chatModel_->setChatWindowPosition(position_.pos());
}

bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  // The parent already has its new size when the event arrives, so rebuild() measures correctly.
  // The event is passed on and the parent still handles it.
  if (watched == parentWidget() && event->type() == QEvent::Resize) rebuild();
  return QWidget::eventFilter(watched, event);
}

// ---- DraggableChatWindow ----

namespace {

// Hands the pan of a left-button drag to the handler.
class PanDragHandle : public QWidget {
 public:
  PanDragHandle(Draggable::PanHandler onPan, QWidget* parent = nullptr) : QWidget(parent), onPan_(std::move(onPan)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      // Global coordinates are needed because the handle moves along with the view it drags; local
      // ones would shift under the pointer and falsify the next step.
      last_ = e->globalPosition();
      dragging_ = true;
    }
    // Ignoring the press lets the widgets behind the handle receive it too.
    e->ignore();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    const QPointF now = e->globalPosition();
    const QPointF delta = now - last_;
    last_ = now;
    if (onPan_ && !delta.isNull()) onPan_(delta);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  Draggable::PanHandler onPan_;
  QPointF last_;
  bool dragging_ = false;
};

// A 38-pixel bar with a hint-coloured bottom line that reports 56 as its
// preferred height to a page layout.
class ChatTitleBar : public PanDragHandle {
 public:
  using PanDragHandle::PanDragHandle;
  static constexpr int kPreferredHeight = 56;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ThemeData& theme = MyTheme::of(*this);
    QColor line = theme.hintColor.value_or(palette().color(QPalette::PlaceholderText));
    line.setAlphaF(0.4);
    p.fillRect(QRectF(0, height() - 1, width(), 1), line);
  }
};

// The pointer-down listener around the chat window: a press anywhere in it
// makes it active again.
class PressWatcher : public QObject {
 public:
  PressWatcher(std::function<void()> onPress, QObject* parent) : QObject(parent), onPress_(std::move(onPress)) {}
  // Installed on each descendant as well, since a press accepted by a child does not reach its
  // parents. Widgets created after this call are not watched, so it must run once the content is
  // complete.
  void watch(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && onPress_) onPress_();
    // Returning false lets the press go on to its target. A press that a child ignores travels up
    // through the watched parents, so the callback must bear being called several times for one
    // press.
    return false;
  }

 private:
  std::function<void()> onPress_;
};

}  // namespace

// The position and the whole content are prepared in the arguments to the base constructor, which
// already places the view. The members of this class can therefore be filled in only in the body,
// by looking the parts up by object name.
DraggableChatWindow::DraggableChatWindow(WindowContext& ctx, QPointF chatInitPos, double width, double height,
                                         ChatModel& chatModel, QWidget* parent)
    : Draggable(
          [&]() -> DraggableKeyPosition& {
            auto& pos = draggablePositions(ctx).chat;
            // The initial place is used only if no valid one is known. It must be set here, before
            // the base constructor reads the position.
            if (pos.isInvalid()) pos.update(chatInitPos);
            return pos;
          }(),
          width, height,
          [&ctx, &chatModel](PanHandler onPan) -> QWidget* {
            auto* frame = new QWidget;
            frame->setObjectName(QStringLiteral("chatWindowFrame"));
            frame->setAttribute(Qt::WA_StyledBackground);
            const ThemeData& theme = MyTheme::of(ctx);
            // The id selector keeps the border on the frame itself; a rule without a selector
            // would also apply to the child widgets.
            frame->setStyleSheet(QStringLiteral("#chatWindowFrame { border: 1px solid rgb(224, 224, 224); "
                                                "background: %1; }")
                                     .arg(theme.scaffoldBackground.name()));
            auto* col = new QVBoxLayout(frame);
            // The margin of 1 leaves the border line uncovered by the title bar and the page.
            col->setContentsMargins(1, 1, 1, 1);
            col->setSpacing(0);
            auto* bar = new ChatTitleBar(std::move(onPan));
            bar->setObjectName(QStringLiteral("chatTitleBar"));
            bar->setFixedHeight(static_cast<int>(kTitleBarHeight));
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(8, 0, 2, 1);
            row->setSpacing(0);
            auto* group = new QWidget;
            group->setObjectName(QStringLiteral("chatTitleGroup"));
            auto* groupRow = new QHBoxLayout(group);
            groupRow->setContentsMargins(0, 0, 0, 0);
            groupRow->setSpacing(6);
            groupRow->addWidget(new IconView(IconKind::chat, 20, theme.colorScheme.primary));
            auto* title = plainLabel(translate(ctx, QStringLiteral("Chat")));
            title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colorScheme.onSurface.name()));
            groupRow->addWidget(title);
            row->addWidget(group);
            row->addStretch(1);
            auto* close = new ActionIcon(
                ctx, QStringLiteral("Close"),
                [](QPainter& p, const QRectF& box, const QColor& color) {
                  // The tab bar's close glyph: a thin cross.
                  p.setPen(QPen(color, 1.4));
                  const QRectF r = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2,
                                                -box.height() * 0.2);
                  p.drawLine(r.topLeft(), r.bottomRight());
                  p.drawLine(r.topRight(), r.bottomLeft());
                },
                [model = QPointer<ChatModel>(&chatModel)] {
                  if (model) model->hideChatWindowOverlay();
                },
                true, 12, 32);
            close->setObjectName(QStringLiteral("chatCloseButton"));
            row->addWidget(close);
            col->addWidget(bar);
            auto* body = new ChatPage(chatModel);
            body->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colorScheme.onSurface.name()));
            col->addWidget(body, 1);
            return frame;
          },
          true, true, &chatModel, parent) {
  setObjectName(QStringLiteral("chatWindow"));
  // The content is made while the base is built, before these members exist.
  titleBar_ = findChild<QWidget*>(QStringLiteral("chatTitleBar"));
  // The names must match those set in the builder above; a renamed part would leave a null pointer
  // here.
  titleGroup_ = findChild<QWidget*>(QStringLiteral("chatTitleGroup"));
  closeButton_ = findChild<QWidget*>(QStringLiteral("chatCloseButton"));
  updateActive(chatModel.isActive.value());
  const uint64_t id = chatModel.isActive.listen([this](const bool& active) { updateActive(active); });
  // The listener captures this, so it has to be removed when the window goes. The handler itself
  // uses just the model and the id, as the window is already being torn down when destroyed is
  // emitted.
  connect(this, &QObject::destroyed, &chatModel,
          [model = QPointer<ChatModel>(&chatModel), id] {
            if (model) model->isActive.unlisten(id);
          });
  auto* watcher = new PressWatcher([model = QPointer<ChatModel>(&chatModel)] {
    if (model) model->onChatWindowPressed();
  }, this);
  watcher->watch(this);
}

// Dims the chat icon and title to 0.4 while the window is inactive; the close button lies outside
// the group and keeps its strength. The effect is created on the first call and reused afterwards.
void DraggableChatWindow::updateActive(bool active) {
  if (!titleGroup_) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(titleGroup_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(titleGroup_);
    titleGroup_->setGraphicsEffect(effect);
  }
  effect->setOpacity(active ? 1.0 : 0.4);
}

// ---- DraggableMobileActions ----

namespace {

enum class MobileGlyph { back, home, recent, hide };

class MobileButton : public QWidget {
 public:
  MobileButton(MobileGlyph glyph, double size, std::function<void()> onTap)
      : glyph_(glyph), size_(size), onTap_(std::move(onTap)) {
    // The clickable area is 8 larger than the icon: an icon of 24 gives a 32 by 32 button.
    setFixedSize(qRound(size_ + 8), qRound(size_ + 8));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Accepting the press keeps it from the bar beneath, so pressing a button does not start a drag.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, size_ / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double s = size_;
    const QPointF o((width() - s) / 2, (height() - s) / 2);
    // Glyph points are fractions of the icon size, measured from the centred icon box. For an icon
    // of 24 in a button of 32, o is (4, 4) and at(0.5, 0.5) is (16, 16), the middle of the button.
    auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    switch (glyph_) {
      case MobileGlyph::back:
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        p.drawLine(at(0.2, 0.5), at(0.45, 0.25));
        p.drawLine(at(0.2, 0.5), at(0.45, 0.75));
        break;
      case MobileGlyph::home: {
        QPolygonF house;
        house << at(0.2, 0.45) << at(0.5, 0.2) << at(0.8, 0.45) << at(0.8, 0.8) << at(0.2, 0.8) << at(0.2, 0.45);
        p.drawPolyline(house);
        break;
      }
      case MobileGlyph::recent:
        p.setBrush(Qt::white);
        for (double x : {0.25, 0.5, 0.75}) p.drawEllipse(at(x, 0.5), s / 16, s / 16);
        break;
      case MobileGlyph::hide:
        p.drawLine(at(0.25, 0.4), at(0.5, 0.65));
        p.drawLine(at(0.5, 0.65), at(0.75, 0.4));
        break;
    }
  }

 private:
  MobileGlyph glyph_;
  double size_;
  std::function<void()> onTap_;
};

class MobileBar : public PanDragHandle {
 public:
  MobileBar(Draggable::PanHandler onPan, double scale, QColor accent)
      : PanDragHandle(std::move(onPan)), scale_(scale), accent_(accent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accent_;
    fill.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect(), 15 * scale_, 15 * scale_);
  }

 private:
  double scale_;
  QColor accent_;
};

class VerticalDivider : public QWidget {
 public:
  VerticalDivider() { setFixedWidth(2); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The line stops 10 short of the top and bottom; on a bar lower than 20 the height becomes 0
    // rather than negative.
    p.fillRect(QRectF(0, 10, 2, std::max(0, height() - 20)), QColor(255, 255, 255, 160));
  }
};

}  // namespace

// Width and height are multiplied by the scale before the base sees them, so its bounds checks
// work on the real size. The callbacks are moved into the builder and copied from there into the
// buttons.
DraggableMobileActions::DraggableMobileActions(WindowContext& ctx, double scale, std::function<void()> onBackPressed,
                                               std::function<void()> onHomePressed,
                                               std::function<void()> onRecentPressed,
                                               std::function<void()> onHidePressed, QWidget* parent)
    : Draggable(
          draggablePositions(ctx).mobile, scale * kWidth, scale * kHeight,
          [&ctx, scale, back = std::move(onBackPressed), home = std::move(onHomePressed),
           recent = std::move(onRecentPressed), hide = std::move(onHidePressed)](PanHandler onPan) -> QWidget* {
            auto* bar = new MobileBar(std::move(onPan), scale, MyTheme::of(ctx).colorScheme.primary);
            bar->setObjectName(QStringLiteral("mobileActionsBar"));
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            const double icon = 24 * scale;
            // A stretch before each item and one after the last share the free width, so the items
            // stand evenly spaced at any scale.
            auto add = [&](QWidget* w) {
              row->addStretch(1);
              row->addWidget(w);
            };
            add(new MobileButton(MobileGlyph::back, icon, back));
            add(new MobileButton(MobileGlyph::home, icon, home));
            add(new MobileButton(MobileGlyph::recent, icon, recent));
            add(new VerticalDivider);
            add(new MobileButton(MobileGlyph::hide, icon, hide));
            row->addStretch(1);
            return bar;
          },
          false, false, nullptr, parent) {
  setObjectName(QStringLiteral("mobileActions"));
}

// ---- BlockableOverlayState ----

BlockableOverlayState::BlockableOverlayState(QObject* parent) : QObject(parent) {}
BlockableOverlayState::~BlockableOverlayState() = default;

QWidget* BlockableOverlayState::overlay() const { return overlay_.data(); }

void BlockableOverlayState::setMiddleBlocked(bool blocked) { middleBlocked.set(blocked); }

// The returned id is what removeMiddleBlockedListener() needs. The listener must not be empty,
// since calling an empty std::function throws.
uint64_t BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener) {
  return middleBlocked.listen([listener = std::move(listener)](const bool& v) { listener(v); });
}

void BlockableOverlayState::removeMiddleBlockedListener(uint64_t id) { middleBlocked.unlisten(id); }

QWidget* BlockableOverlayState::makeChatWindow(WindowContext& ctx, ChatModel& model, QPointF pos, QSizeF size) {
  // The overlay becomes the parent, so it owns the window and its size bounds the dragging. The
  // window is not shown here: a child added to a visible parent stays hidden until show().
  return new DraggableChatWindow(ctx, pos, size.width(), size.height(), model, overlay());
}

// Gives the manager the overlay known at this moment. When there is none yet, attach() repeats the
// binding later.
void BlockableOverlayState::bindDialogManager(OverlayDialogManager& manager) {
  OverlayKeyState key(manager.context());
  key.attach(overlay_.data());
  manager.setOverlayState(std::move(key));
}

// attach() and applyFfi() may come in either order: this one binds the managers gathered so far,
// and applyFfi() binds a new manager to the current overlay. Managers that no longer exist are
// skipped.
void BlockableOverlayState::attach(BlockableOverlay* overlay) {
  overlay_ = overlay;
  for (const auto& manager : managers_) {
    if (manager) bindDialogManager(*manager);
  }
}

void BlockableOverlayState::applyFfi(FFI& ffi) {
  OverlayDialogManager& manager = sessionDialogs(ffi);
  managers_.emplace_back(&manager);
  bindDialogManager(manager);
  ffi.chatModel().setOverlay(*this);
  // A press on the blocker lifts the block, which hides the blocker through the middleBlocked
  // listener.
  onMiddleBlockedClick = [this] { setMiddleBlocked(false); };
}

// ---- BlockableOverlay ----

namespace {

// Invisible; eats every press while shown.
class MiddleBlocker : public QWidget {
 public:
  explicit MiddleBlocker(BlockableOverlayState& state, QWidget* parent) : QWidget(parent), state_(&state) {
    setObjectName(QStringLiteral("middleBlocker"));
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (state_ && state_->onMiddleBlockedClick) {
      // Called through a copy, because the callback may replace onMiddleBlockedClick while it
      // runs, and that would destroy the function being executed. The event is accepted beforehand
      // and not touched afterwards.
      auto callback = state_->onMiddleBlockedClick;
      callback();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }

 private:
  QPointer<BlockableOverlayState> state_;
};

}  // namespace

BlockableOverlay::BlockableOverlay(QWidget* underlying, BlockableOverlayState& state, QWidget* parent)
    : QWidget(parent), underlying_(underlying), state_(&state) {
  setObjectName(QStringLiteral("blockableOverlay"));
  if (underlying) {
    // Reparenting hands the widget to this overlay, which deletes it with its other children.
    // setParent() also hides it, hence the show() below.
    underlying->setParent(this);
    underlying->setGeometry(rect());
    underlying->show();
  }
  blocker_ = new MiddleBlocker(state, this);
  blocker_->setGeometry(rect());
  // Done after the blocker exists, so that whatever the managers do with the overlay finds it in
  // place.
  state.attach(this);
  // Applies the current value, as a block may have been set before this overlay was built; the
  // listener handles later changes.
  updateBlocker(state.middleBlocked.value());
  listenerId_ = state.middleBlocked.listen([self = QPointer<BlockableOverlay>(this)](const bool& blocked) {
    if (self) self->updateBlocker(blocked);
  });
}

BlockableOverlay::~BlockableOverlay() {
  // The state may be destroyed before the overlay, so it is tested first.
  if (state_) state_->middleBlocked.unlisten(listenerId_);
}

void BlockableOverlay::updateBlocker(bool blocked) {
  blocker_->setVisible(blocked);
  // Bottom: the remote screen, then the blocker; every entry stays above.
  blocker_->lower();
  // Lowered last, because each lower() goes beneath everything else. In the opposite order the
  // blocker would lie under the content and receive no presses.
  if (underlying_) underlying_->lower();
}

// There is no layout here, so content and blocker are stretched by hand to cover the overlay.
// Draggable children refit themselves through their own event filter.
void BlockableOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (underlying_) underlying_->setGeometry(rect());
  blocker_->setGeometry(rect());
}

}  // namespace ui
