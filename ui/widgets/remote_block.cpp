/*
 * Freezes a child widget while a shared flag is set, and decides from the time of the last remote
 * mouse move whether to set it. Entering the widget starts shouldBeBlocked(), which tests the
 * optional condition, notes the time, asks the service to check the mouse and, after a 120 ms
 * wait, lets read_mouse_time() write the flag. RemoteBlock listens to that flag: apply() raises or
 * hides the shield and adds or removes an application-wide event filter for keys and focus.
 * Leaving clears the flag.
 */
#include "widgets/remote_block.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>


#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"

namespace ui {

namespace {

// Lies over the frozen child and takes every pointer event, so that none
// reaches it; dims it when asked to.
class BlockShield : public QWidget {
 public:
  BlockShield(bool mask, QWidget* parent) : QWidget(parent), mask_(mask) {
    setObjectName(QStringLiteral("remoteBlockShield"));
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!mask_) return;
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  void contextMenuEvent(QContextMenuEvent* e) override { e->accept(); }

 private:
  bool mask_;
};

bool is_inside(const QObject* object, const QWidget* ancestor) {
  const auto* widget = qobject_cast<const QWidget*>(object);
  return widget && (widget == ancestor || ancestor->isAncestorOf(widget));
}

}  // namespace

QCoro::Task<bool> canBeBlocked(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return false;
  CorvalisImpl* impl = *b;
  const auto by_permissions =
      co_await impl->mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  // Only the exact texts "true" and "false" settle the matter here; a failed call or any other
  // text goes on to the access mode and the option.
  const QString answer = by_permissions.value_or(QString());
  if (answer == QLatin1String("true")) co_return false;
  if (answer == QLatin1String("false")) co_return true;
  const QString access_mode = (co_await impl->mainGetOption(QStringLiteral("access-mode"))).value_or(QString());
  const QString allow_key = QStringLiteral("allow-remote-config-modification");
  const bool allow = option2bool(allow_key, (co_await impl->mainGetOption(allow_key)).value_or(QString()));
  if (access_mode == QLatin1String("view")) co_return true;
  if (access_mode == QLatin1String("full")) co_return false;
  co_return !allow;
}

namespace {

QCoro::Task<void> read_mouse_time(QPointer<QObject> guard, CorvalisImpl* impl, BlockFlag block, qint64 entered) {
  const auto mouse_time = co_await impl->mainGetMouseTime();
  if (!guard || !mouse_time) co_return;
  // Entered at 1000 with the last move at 950 gives 50, below 120, so the page freezes; a move at
  // 800 gives 200 and lifts the block. A move after the entry gives a negative number and blocks
  // too.
  block->set(static_cast<double>(entered) - *mouse_time < kRemoteMouseWindowMs);
}

}  // namespace

QCoro::Task<void> shouldBeBlocked(WindowContext& ctx, QPointer<QObject> guard, BlockFlag block, BlockCondition use) {
  if (use) {
    const bool applies = co_await use();
    if (!guard) co_return;
    if (!applies) {
      block->set(false);
      co_return;
    }
  }
  // Taken before the service call and the wait, so that their length does not count against the
  // 120 ms.
  const qint64 entered = QDateTime::currentMSecsSinceEpoch();
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  co_await impl->mainCheckMouseTime();
  if (!guard) co_return;
  // The service takes a moment to report a move that has just happened. The
  // wait is a timer owned by the page, not a suspended check, so that a page
  // closed meanwhile leaves nothing waiting.
  QTimer::singleShot(kRemoteMouseWindowMs, guard.data(), [guard, impl, block, entered] {
    // The returned task is dropped: a QCoro task starts at once and runs on without its owner,
    // holding its own copies of the arguments.
    read_mouse_time(guard, impl, block, entered);
  });
}

RemoteBlock::RemoteBlock(WindowContext* ctx, BlockFlag block, QWidget* child, bool mask, BlockCondition use,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), block_(std::move(block)), child_(child), use_(std::move(use)) {
  setObjectName(QStringLiteral("remoteBlock"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child_);
  // Left out of the layout, so that it lies over the child instead of beside it; apply() and
  // resizeEvent() set its size.
  shield_ = new BlockShield(mask, this);
  shield_->hide();
  QPointer<RemoteBlock> self(this);
  listener_ = block_->listen([self](bool blocked) {
    if (self) self->apply(blocked);
  });
  // The flag may have been set before this widget existed, so the first state is applied by hand.
  apply(block_->value());
}

RemoteBlock::~RemoteBlock() {
  // The flag is shared and may outlive this widget, so the listener has to go with it.
  block_->unlisten(listener_);
  qApp->removeEventFilter(this);
}

QCoro::Task<void> RemoteBlock::recheck() {
  if (!ctx_) co_return;
  // Ends once the timer is started, not when the flag is decided; a new value may follow about 120
  // ms later.
  co_await shouldBeBlocked(*ctx_, QPointer<QObject>(this), block_, use_);
}

void RemoteBlock::apply(bool blocked) {
  shield_->setVisible(blocked);
  if (blocked) {
    shield_->setGeometry(rect());
    shield_->raise();
    // Qt keeps one entry per filter object, so applying a set flag twice still needs just one
    // removal.
    qApp->installEventFilter(this);
    if (QWidget* focused = QApplication::focusWidget(); focused && is_inside(focused, child_)) focused->clearFocus();
  } else {
    qApp->removeEventFilter(this);
  }
}

void RemoteBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  shield_->setGeometry(rect());
}

void RemoteBlock::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (ctx_) shouldBeBlocked(*ctx_, QPointer<QObject>(this), block_, use_);
}

void RemoteBlock::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // With no context the flag is the caller's, so the pointer leaving does not touch it.
  if (ctx_) block_->set(false);
}

// Keys and focus have no place under the pointer: they are kept from the
// frozen child wherever they come from.
bool RemoteBlock::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the events of the whole application, so those for widgets outside the child
  // pass on.
  if (!block_->value() || !is_inside(watched, child_)) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusIn:
      static_cast<QWidget*>(watched)->clearFocus();
      return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

RemoteBlock* preventMouseKeyBuilder(BlockFlag block, QWidget* child) {
  return new RemoteBlock(nullptr, std::move(block), child, false);
}

RemoteBlock* buildRemoteBlock(WindowContext& ctx, BlockFlag block, QWidget* child, bool mask, BlockCondition use) {
  return new RemoteBlock(&ctx, std::move(block), child, mask, std::move(use));
}

}  // namespace ui
