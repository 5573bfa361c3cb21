// The window operations of a tab frame: its right-click popup, the confirmation before
// closing many tabs, and maximizing and moving the window from the title bar.
#include "desktop/widgets/desktop_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "shell/window_placement.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/overlay_dialog.h"

#include <algorithm>

namespace ui {

namespace {

// The popup of showRightMenu: a click anywhere else closes it and still
// reaches what it was meant for.
class RightMenuPopup : public QWidget {
 public:
  // A top-level window without a parent, so closing it also deletes it. The filter on the
  // application sees presses in all of its widgets, and Qt removes it when the popup is destroyed.
  RightMenuPopup() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("rightMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application filter also sees events for objects that are not widgets, such as native
    // window handles; the type test makes the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      // Closing waits for the next turn of the event loop, so the press first reaches its target.
      // The popup is the timer's context, so nothing runs if it is gone by then.
      if (w != this && !isAncestorOf(w) && w->window() != this) QTimer::singleShot(0, this, [this] { close(); });
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// Kept in the context's state, which is what limits a window to one popup. The pointer clears
// itself when the popup is deleted.
struct RightMenuSlot {
  QPointer<QWidget> popup;
};

}  // namespace

// Closes the popup still in the slot, builds the new one, sizes it and then places it. The
// engine's window must exist, as its theme is read without a check.
std::function<void()> showRightMenu(WindowContext& ctx, const RightMenuBuilder& builder, const QPoint& globalPos) {
  auto& slot = ctx.state<RightMenuSlot>();
  if (slot.popup) slot.popup->close();
  auto* popup = new RightMenuPopup;
  QPointer<QWidget> guard(popup);
  // Handed to the builder and also returned. It may be called late or more than once, as it does
  // nothing after the popup is gone.
  std::function<void()> close = [guard] {
    if (guard) guard->close();
  };
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (QWidget* content = builder(close)) layout->addWidget(content);
  popup->setPalette(MyTheme::of(*ctx.engine.window()).palette());
  // Has to come before the placement, which reads the popup's width and height.
  popup->adjustSize();
  // Right of the point and down from it, kept on the screen.
  QPoint at = globalPos;
  if (auto* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect area = screen->availableGeometry();
    // With an area from 0 to 1919, a popup 200 wide asked for at 1900 moves to 1919 - 200 = 1719.
    // The outer max wins if the popup is wider than the screen, so its left edge stays visible. A
    // point on no screen is used as it is.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() - popup->width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() - popup->height())));
  }
  popup->move(at);
  popup->show();
  slot.popup = popup;
  // Tied to the popup, so the timer lapses if the popup is deleted earlier.
  QTimer::singleShot(ctx.state<RightMenuSettings>().autoCloseMs, popup, [popup] { popup->close(); });
  return close;
}

QWidget* currentRightMenu(WindowContext& ctx) {
  auto* slot = ctx.lookup<RightMenuSlot>();
  // A missing slot and a popup already deleted both give null.
  return slot ? slot->popup.data() : nullptr;
}

QString tablabelGetter(WindowContext& ctx, const QString& peerId) {
  QString alias;
  // Without the bridge or a stored alias, the label is made with an empty alias.
  if (auto b = bind(ctx)) alias = (*b)->mainGetPeerOptionSync(peerId, QStringLiteral("alias")).value_or(QString());
  return getDesktopTabLabel(ctx, peerId, alias);
}

// Submitting yields true; cancelling, a dialog error and a missing global model all end as false,
// so the caller goes ahead only on a clear yes. The context is captured by reference and must
// outlive the dialog.
QCoro::Task<bool> closeConfirmDialog(WindowContext& ctx) {
  QPointer<FFI> global = globalFFI(ctx).get();
  if (!global) co_return false;
  std::optional<bool> result;
  try {
    result = co_await sessionDialogs(*global).show<bool>(
        [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
          auto* body = new QWidget;
          auto* layout = new QVBoxLayout(body);
          layout->setContentsMargins(0, 0, 0, 0);
          layout->addWidget(plainLabel(translate(ctx, QStringLiteral("Disconnect all devices?"))));
          auto* box = new QCheckBox(translate(ctx, QStringLiteral("Confirm before closing multiple tabs")));
          box->setObjectName(QStringLiteral("confirmClosingTabs"));
          box->setChecked(true);
          layout->addWidget(box);
          // The submit callback can outlive the checkbox, so it holds it through a guarded
          // pointer.
          QPointer<QCheckBox> guard = box;
          auto submit = [&ctx, guard, close] {
            const QString key = QStringLiteral("enable-confirm-closing-tabs");
            const bool on = guard && guard->isChecked();
            // The choice is stored only on submit; cancelling leaves the option as it was. Without
            // the bridge nothing is stored, yet the dialog still closes with true.
            if (auto b = bind(ctx)) {
              [[maybe_unused]] auto stored = (*b)->mainSetLocalOption(key, bool2option(ctx, key, on));
            }
            close(true);
          };
          auto cancel = [close] { close(std::nullopt); };
          auto* title = dialogTitleRow(ctx, IconKind::info, QStringLiteral("Warning"), QColor(Qt::red));
          return CustomAlertDialog::make(body,
                                         {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
                                          dialogButton(ctx, QStringLiteral("OK"), submit)},
                                         submit, cancel, title);
        },
        DialogShowOptions::tagged(QStringLiteral("close-confirm")));
  } catch (const DialogError& e) {
    debug_print(QString::fromUtf8(e.what()));
  }
  co_return result.value_or(false);
}

bool toggleMaximize(WindowContext& ctx, bool isMainWindow) {
  Q_UNUSED(isMainWindow);
  auto* window = ctx.engine.window();
  // The present state decides the direction, and the return value tells which state was asked for.
  // The engine must have a window, as it is not checked.
  if (window->isMaximized()) {
    window->showNormal();
    return false;
  }
  window->showMaximized();
  return true;
}

void startDragging(WindowContext& ctx, bool isMainWindow) {
  Q_UNUSED(isMainWindow);
  // Hands the move over to the window system, which follows the pointer from there. The handle is
  // null until the native window has been created, and then nothing happens.
  if (auto* handle = ctx.engine.window()->windowHandle()) handle->startSystemMove();
}

void setMovable(WindowContext& ctx, bool isMainWindow) {
  // Our windows move only by the drag region, never by their background.
  Q_UNUSED(ctx);
  Q_UNUSED(isMainWindow);
}
}  // namespace ui
