/*
 * Shows modal dialogs as dimmed layers over an overlay widget and tracks which are open. Opening
 * one registers it under a tag, wraps the widget its builder makes in a barrier and returns at
 * once; the awaiting caller resumes later, when the dialog completes. A close, a mask click, a
 * back request and a dismissal by tag each take the dialog out of the manager's list first and
 * complete it second, because completion runs the caller's code, which may open another dialog or
 * drop the manager.
 */
#include "widgets/overlay_dialog.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/model.h"

namespace ui {

OverlayDialogManager& sessionDialogs(FFI& ffi) {
  // An empty name matches a child of whatever name. The search stays at direct children so that a
  // manager belonging to a nested object is not returned.
  if (auto* made = ffi.findChild<OverlayDialogManager*>(QString(), Qt::FindDirectChildrenOnly)) return *made;
  auto* manager = new OverlayDialogManager(ffi.context());
  manager->setParent(&ffi);
  return *manager;
}

QWidget* navigatorOverlay(WindowContext& ctx) { return windowShell(ctx); }

QWidget* OverlayKeyState::state() const {
  // The overlay is held weakly: once it is destroyed this reads null and dialogs fall back to the
  // window's shell.
  if (overlay_) return overlay_;
  return navigatorOverlay(*ctx_);
}

DialogBarrier::DialogBarrier(QWidget* overlay, std::function<void()> onMaskClick)
    : QWidget(overlay), on_mask_click_(std::move(onMaskClick)) {
  setAttribute(Qt::WA_NoSystemBackground);
  overlay->installEventFilter(this);
  setGeometry(overlay->rect());
}

void DialogBarrier::setContent(QWidget* content) {
  if (content_ && content_ != content) content_->deleteLater();
  content_ = content;
  if (!content_) return;
  content_->setParent(this);
  content_->installEventFilter(this);
  content_->show();
  place();
}

// Fits the content to its hint, then to the margins, and centres it. In an 800×600 overlay the
// limit is 752×552, so a hint of 400×700 becomes 400×552 at (200, 24). The content's own minimum
// size is applied last and therefore wins over the margin. In an overlay under 48 pixels the limit
// stops at zero instead of going negative.
void DialogBarrier::place() {
  if (!content_) return;
  // The dialog keeps a margin inside the overlay and scrolls within it.
  const QSize limit = size().shrunkBy(QMargins(24, 24, 24, 24)).expandedTo(QSize(0, 0));
  QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
  if (content_->hasHeightForWidth()) wanted.setHeight(content_->heightForWidth(std::min(wanted.width(), limit.width())));
  wanted = wanted.boundedTo(limit).boundedTo(content_->maximumSize()).expandedTo(content_->minimumSize());
  QRect r(QPoint(0, 0), wanted);
  r.moveCenter(rect().center());
  content_->setGeometry(r);
}

bool DialogBarrier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // A page added later would otherwise cover the dialog.
    if (event->type() == QEvent::ChildAdded) raise();
  } else if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    place();
    // Styles settle while the dialog is first shown; measure again after them.
    QTimer::singleShot(0, this, [this] { place(); });
  }
  // The filter only observes; the overlay and the content still handle their own events.
  return false;
}

void DialogBarrier::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The alpha rounds to 115 of 255 on a dark theme and 31 on a light one.
  p.fillRect(rect(), QColor(0, 0, 0, MyTheme::of(*this).dark ? qRound(0.45 * 255) : qRound(0.12 * 255)));
}

void DialogBarrier::mousePressEvent(QMouseEvent* event) {
  // Only presses that reach the barrier itself land here: a press inside the
  // dialog that no control took arrives too, so it is told apart by place.
  pressed_on_mask_ = !(content_ && content_->geometry().contains(event->position().toPoint()));
  event->accept();
}

// A click counts only when press and release both land outside the dialog, so dragging a text
// selection out of the dialog onto the mask does not close it.
void DialogBarrier::mouseReleaseEvent(QMouseEvent* event) {
  const bool outside = !(content_ && content_->geometry().contains(event->position().toPoint()));
  const bool click = pressed_on_mask_ && outside;
  pressed_on_mask_ = false;
  event->accept();
  if (click && on_mask_click_) on_mask_click_();
}

void DialogBarrier::resizeEvent(QResizeEvent*) { place(); }

namespace detail {

// Deletion is deferred because this can run inside the barrier's own mouse handler, whose callback
// the barrier owns. Hiding takes effect at once, and a second call finds the entry cleared and
// does nothing.
void DialogBase::removeEntry() {
  if (!entry) return;
  entry->hide();
  entry->deleteLater();
  entry.clear();
}

}  // namespace detail

OverlayDialogManager::OverlayDialogManager(WindowContext& ctx) : ctx_(&ctx), overlayKeyState_(ctx) {}

OverlayDialogManager::~OverlayDialogManager() {
  // Whoever awaits a dialog of a manager that goes away gets nothing, rather
  // than waiting for ever.
  auto open = std::move(dialogs_);
  dialogs_.clear();
  for (auto& e : open) e.dialog->dismiss();
}

bool OverlayDialogManager::existing(const QString& tag) const {
  return std::ranges::any_of(dialogs_, [&](const Entry& e) { return e.tag == tag; });
}

std::vector<QString> OverlayDialogManager::tags() const {
  std::vector<QString> out;
  for (const auto& e : dialogs_) out.push_back(e.tag);
  return out;
}

DialogBarrier* OverlayDialogManager::entry(const QString& tag) const {
  for (const auto& e : dialogs_) {
    if (e.tag == tag) return e.dialog->entry;
  }
  return nullptr;
}

bool OverlayDialogManager::open(std::shared_ptr<detail::DialogBase> dialog, const ShowOptions& options,
                                const Build& build) {
  QWidget* overlay = overlayKeyState_.state();
  if (!overlay) return false;
  // The counter advances even when the caller supplies a tag: shows with no tag, "x" and no tag
  // get "0", "x" and "2".
  const QString tag = options.tag.value_or(QString::number(tagCount_++));
  auto same = std::ranges::find_if(dialogs_, [&](const Entry& e) { return e.tag == tag; });
  if (same != dialogs_.end()) {
    same->dialog = dialog;
  } else {
    dialogs_.push_back({tag, dialog});
  }
  // The barrier's callback holds the dialog weakly, so the list entry keeps it alive, not the
  // widget. The locked copy then carries it through dismiss() after unregistering has dropped that
  // entry.
  std::weak_ptr<detail::DialogBase> weak = dialog;
  QPointer<OverlayDialogManager> self = this;
  auto* barrier = new DialogBarrier(overlay, [self, tag, weak, mask = options.clickMaskDismiss] {
    auto d = weak.lock();
    if (!mask || !d) return;
    if (self) self->unregister(tag, d.get());
    d->dismiss();
  });
  dialog->entry = barrier;
  QPointer<DialogBarrier> guard = barrier;
  // The change runs even if the barrier is already gone; only the rebuild is skipped then.
  // "rebuild" is looked up by name at run time, so the content must expose it as a slot or
  // invokable method.
  SetState setState = [guard](std::function<void()> change) {
    if (change) change();
    if (guard && guard->content()) QMetaObject::invokeMethod(guard->content(), "rebuild");
  };
  barrier->setContent(build(tag, std::move(setState)));
  barrier->show();
  // Creating this barrier added a child to the overlay, and barriers already open there answer
  // that by raising themselves, so the new one has to be raised afterwards.
  barrier->raise();
  backInterceptors_[tag] = options.backDismiss;
  return true;
}

void OverlayDialogManager::unregister(const QString& tag, const detail::DialogBase* dialog) {
  // A dialog replaced under its tag leaves the newer one registered.
  auto it = std::ranges::find_if(dialogs_, [&](const Entry& e) { return e.tag == tag; });
  if (it == dialogs_.end() || it->dialog.get() != dialog) return;
  dialogs_.erase(it);
  backInterceptors_.erase(tag);
}

void OverlayDialogManager::dismissAll() {
  // The list is moved out before anything is dismissed, since a resumed caller may show a new
  // dialog, which would change the list during the loop and must not be dismissed with the old
  // ones.
  auto open = std::move(dialogs_);
  dialogs_.clear();
  backInterceptors_.clear();
  for (auto& e : open) e.dialog->dismiss();
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  auto it = std::ranges::find_if(dialogs_, [&](const Entry& e) { return e.tag == tag; });
  // This has to precede the erase from the list: handleBack() passes a reference to the tag inside
  // the entry, which is gone after that erase.
  backInterceptors_.erase(tag);
  if (it == dialogs_.end()) return;
  auto dialog = it->dialog;
  dialogs_.erase(it);
  dialog->dismiss();
}

// With A shown with backDismiss and B above it without, a back request closes A and leaves B. If
// neither has it, nothing closes, yet the request is still consumed.
bool OverlayDialogManager::handleBack() {
  if (backInterceptors_.empty()) return false;
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
    auto back = backInterceptors_.find(it->tag);
    if (back != backInterceptors_.end() && back->second) {
      dismissByTag(it->tag);
      // Dismissing has changed the list, so the iterator must not be used again.
      break;
    }
  }
  return true;
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    if (auto b = bind(*ctx_)) {
      [[maybe_unused]] auto stored =
          (*b)->setLocalUiOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"));
    }
  }
  // Storing comes before this check, so the option is written even when the visibility stays the
  // same; the signal is emitted only on a change.
  if (mobileActionsVisible_ == visible) return;
  mobileActionsVisible_ = visible;
  emit mobileActionsOverlayVisibleChanged(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  QString stored;
  if (auto b = bind(*ctx_)) stored = (*b)->getLocalUiOption(QStringLiteral("showMobileActions")).value_or(QString());
  // Anything but "N", a missing option included, means visible. The value was just read, so it is
  // not written back.
  setMobileActionsOverlayVisible(stored != QLatin1String("N"), false);
}

void OverlayDialogManager::hideMobileActionsOverlay(bool) {}

}  // namespace ui
