/*
 * Shows one remote terminal in a tab, tying its model, its view and the peer's shared session
 * together. The constructor takes a share of the session, hooks the model up and queues
 * firstFrame, which either opens the terminal or shows the connecting prompt. Sizes reported by
 * the model drive two things: the cell height sets the vertical padding, and the first non-empty
 * size allows keyboard focus. Focus then follows the tab selection. The destructor gives the
 * session share back.
 */
#include "desktop/terminal/terminal_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

#include <cmath>

#include "base/common.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/msg_box.h"
#include "widgets/terminal_mouse_interaction.h"
#include "widgets/terminal_view.h"

namespace ui {

// Splits the height left over by whole rows evenly between top and bottom. A height of 105 with
// cells of 18 fits 5 rows, leaves 15 and gives 7 above and 7 below. An unknown or unusable size,
// or less than one row of height, gets the default padding.
QMargins TerminalPage::calculatePadding(double height, std::optional<int> cellHeight) {
  if (!std::isfinite(height) || height <= 0 || !cellHeight || *cellHeight <= 0) return kDefaultPadding;
  const double rows = std::floor(height / *cellHeight);
  if (rows < 1) return kDefaultPadding;
  const double leftover = height - rows * *cellHeight;
  if (!(leftover >= 0)) return kDefaultPadding;
  const int half = static_cast<int>(std::floor(leftover / 2));
  return {kDefaultPadding.left(), half, kDefaultPadding.right(), half};
}

TerminalPage::TerminalPage(WindowContext& ctx, std::shared_ptr<DesktopTabController> tabController,
                           TerminalPageArgs args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), tabController_(tabController), args_(std::move(args)) {
  if (tabController) {
    connect(tabController.get(), &DesktopTabController::changed, this, [this] { onTabStateChanged(); });
  }
  ffi_ = TerminalConnectionManager::getConnection(ctx_, args_.connection);
  // The first page of a peer gives its new session the window's dialogs.
  if (TerminalConnectionManager::getTerminalCount(ctx_, args_.connection.peerId) == 1) installDialogPrompts(*ffi_);
  model_ = std::make_shared<TerminalModel>(*ffi_, args_.terminalId);
  model_->onWriteBlockedHook = args_.onWriteBlocked;
  model_->onWriteSucceededHook = args_.onWriteSucceeded;
  // The hooks and queued calls below may run after the page is gone, so they test this guarded
  // pointer first.
  QPointer<TerminalPage> self(this);
  model_->onResizeHook = [self](int cols, int rows, int, int cellHeight) {
    if (!self) return;
    const bool heightChanged = self->cellHeight_ != cellHeight;
    self->cellHeight_ = cellHeight;
    if (!self->focusAllowed_ && cols > 0 && rows > 0) {
      self->focusAllowed_ = true;
      self->requestFocusIfSelected();
    }
    // The padding follows the cell height: lay out again after this frame.
    if (heightChanged) {
      QMetaObject::invokeMethod(
          self, [self] {
            // The handler ignores its event, so null will do. A report with an unchanged cell
            // height queues nothing, which keeps the new layout from setting off another one
            // endlessly.
            if (self) self->resizeEvent(nullptr);
          },
          Qt::QueuedConnection);
    }
  };
  ffi_->registerTerminalModel(args_.terminalId, model_);
  model_->onClosedHook = [self] {
    if (!self) return;
    if (auto controller = self->tabController_.lock()) controller->closeBy(self->args_.tabKey);
  };
  interaction_ = new TerminalMouseInteraction(ctx_, model_->terminal(), model_->terminalController(),
                                              kDefaultPadding, this);
  interaction_->view().installEventFilter(this);
  // Its cells are painted: a screen reader and a person's tools find it by this name.
  interaction_->view().setAccessibleName(translate(ctx_, QStringLiteral("Terminal")));
  setFocusProxy(interaction_);
  // Neither a click nor the Tab key can focus the view until requestFocusIfSelected lifts this,
  // which it does only after a non-empty size has arrived.
  interaction_->view().setFocusPolicy(Qt::NoFocus);
  QMetaObject::invokeMethod(this, [self] {
    if (self) self->firstFrame();
  }, Qt::QueuedConnection);
}

TerminalPage::~TerminalPage() {
  // The model is unregistered and disposed before the release, because the release may start
  // closing the session.
  if (ffi_) ffi_->unregisterTerminalModel(args_.terminalId);
  if (model_) model_->dispose();
  TerminalConnectionManager::releaseConnection(ctx_, args_.connection.peerId);
}

void TerminalPage::firstFrame() {
  if (auto controller = tabController_.lock()) {
    if (controller->onSelected) controller->onSelected(args_.connection.peerId);
  }
  const QString& peer = args_.connection.peerId;
  // More than one user means an earlier page already started this session, so the terminal is
  // opened directly and no connecting prompt appears.
  if (TerminalConnectionManager::hasConnection(ctx_, peer) && TerminalConnectionManager::getTerminalCount(ctx_, peer) > 1) {
    [[maybe_unused]] auto opening = model_->openTerminal();
    return;
  }
  WindowContext* ctx = &ctx_;
  // The cancel callback holds the window context rather than the page, so it does not depend on
  // the page still existing.
  ffi_->prompts().showLoading(translate(ctx_, QStringLiteral("Connecting...")), [ctx] { closeConnection(*ctx); });
}

void TerminalPage::resizeEvent(QResizeEvent*) {
  if (!interaction_) return;
  interaction_->setGeometry(rect());
  interaction_->view().setPadding(calculatePadding(height(), cellHeight_));
}

void TerminalPage::onTabStateChanged() {
  auto controller = tabController_.lock();
  if (controller && controller->selectedKey() == args_.tabKey) requestFocusIfSelected();
}

void TerminalPage::requestFocusIfSelected() {
  if (!focusAllowed_) return;
  QPointer<TerminalPage> self(this);
  // The focus change waits for the event loop, and the selected tab may have changed by then, so
  // the conditions are checked again inside.
  QMetaObject::invokeMethod(this, [self] {
    if (!self || !self->focusAllowed_) return;
    auto controller = self->tabController_.lock();
    if (!controller || controller->selectedKey() != self->args_.tabKey) return;
    TerminalView& view = self->interaction_->view();
    view.setFocusPolicy(Qt::StrongFocus);
    if (!view.hasFocus()) view.setFocus(Qt::OtherFocusReason);
  }, Qt::QueuedConnection);
}

bool TerminalPage::eventFilter(QObject* watched, QEvent* event) {
  if (interaction_ && watched == &interaction_->view() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    secondaryTap();
    // Consuming the press keeps the view from handling the right button as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TerminalPage::secondaryTap() {
  TerminalController& controller = model_->terminalController();
  // One click does one thing: with a selection it copies and clears it, so a second right click
  // finds none and pastes the copied text.
  if (controller.selection()) {
    QGuiApplication::clipboard()->setText(controller.selectedText(model_->terminal()));
    controller.clearSelection();
    return;
  }
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) model_->terminal().paste(text);
}

}  // namespace ui
