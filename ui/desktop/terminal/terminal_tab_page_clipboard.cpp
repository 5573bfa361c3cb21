/*
 * Offers the user a notice when a terminal's clipboard write was blocked, and carries out the
 * answer. A blocked write goes to the coordinator, which keeps the latest request it accepts and
 * says whether a notice must be opened; the notice's buttons lead back to TerminalTabsState, which
 * claims the request, writes the text or stores the option, and closes the notice. The
 * coordinator's visible and busy flags tie these steps together: an action is claimed before it
 * runs and released afterwards, and closing ends in clear(), which makes room for the next notice.
 */
#include "desktop/terminal/terminal_tab_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <coroutine>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "base/shell_requests.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/terminal/terminal_page.h"
#include "desktop/terminal/terminal_tab_page_internal.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/terminal_clipboard_writer.h"
#include "models/terminal_model.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/menu_entries.h"
#include "widgets/msg_box.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

// An empty value means no choice was made yet, and the notice asks for permission; "Y" makes it
// offer a plain copy; with any other value, such as "N", no notice is shown.
const QString kClipboardOption = QStringLiteral("allow-terminal-clipboard-write");

// Stores a local option; false when the core did not take it.
QCoro::Task<bool> storeLocalOption(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return false;
  CorvalisImpl* core = *b;
  auto stored = co_await core->mainSetLocalOption(key, value);
  co_return stored.has_value();
}

}  // namespace

// ---- the clipboard notice's coordinator --------------------------------------------------------

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::recordBlocked(
    const CanWrite& canWrite, const QString& option, const TerminalClipboardSource& source, const QString& text) {
  // The source is checked first, so a tab or terminal that is gone raises no notice; a missing
  // callback counts as a refusal.
  if (!canWrite || !canWrite(source)) return std::nullopt;
  if (option != QLatin1String("Y") && !option.isEmpty()) return std::nullopt;
  // A close or an action is running: the write is dropped.
  if (visible_ && busy_) return std::nullopt;
  // The button labels are fixed when the notice is built, so a request that replaces another under
  // an open notice keeps the first one's needsPermission, even if the option has become "Y"
  // meanwhile.
  const bool needsPermission = visible_ && current_ ? current_->needsPermission : option.isEmpty();
  current_ = TerminalClipboardNoticeRequest{source, text, needsPermission};
  if (visible_) {
    emit changed();
    return std::nullopt;
  }
  visible_ = true;
  return current_;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::currentForSource(
    const TerminalClipboardSource& source) const {
  if (current_ && current_->source == source) return current_;
  return std::nullopt;
}

// Marks the notice busy while it goes away, so no action can be claimed and new blocked writes are
// dropped until clear() resets the flag. Returns false when there is nothing to close.
bool TerminalClipboardNoticeCoordinator::beginClose() {
  if (!visible_) return false;
  busy_ = true;
  emit changed();
  return true;
}

// Hands the request to one action at a time: a second click before releaseAction() gets nullopt.
// The caller receives a copy, so its text stays valid if current_ is reset during the waits.
std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
  if (!visible_ || busy_ || !current_) return std::nullopt;
  busy_ = true;
  emit changed();
  return current_;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
  if (!busy_) return;
  busy_ = false;
  emit changed();
}

void TerminalClipboardNoticeCoordinator::clear() {
  current_.reset();
  visible_ = false;
  busy_ = false;
}

// A fixed option or disabled settings leave nothing to ask the user, so the request is handled
// only if the option already reads "Y".
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option) {
  return canConfigure || option == QLatin1String("Y");
}

// Checks, writes, then stores, and stops at the first step that fails. The result is also false
// when the text reached the clipboard but the option could not be stored. An empty persist means
// there is no choice to store.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<bool>()> persist) {
  if (!canWrite || !canWrite()) co_return false;
  if (!co_await writeTerminalClipboardPlatform(text)) co_return false;
  // The choice is stored only once the clipboard holds the text. Its task is awaited from a named
  // local: GCC 12 at -O2 mishandles a task made in the right operand of && and awaited there, and the
  // storing step's end then resumed this frame as garbage.
  if (!persist) co_return true;
  auto storing = persist();
  if (!co_await std::move(storing)) {
    qWarning().noquote() << "[TerminalTabPage] Failed to complete terminal clipboard write: the option was not stored";
    co_return false;
  }
  co_return true;
}

// ---- the notice ---------------------------------------------------------------------------------

TerminalClipboardNotice::TerminalClipboardNotice(WindowContext& ctx, TerminalClipboardNoticeCoordinator& coordinator,
                                                 bool needsPermission, std::function<void()> onNegative,
                                                 std::function<void()> onPositive, QWidget* parent)
    : QWidget(parent), coordinator_(&coordinator) {
  setObjectName(QStringLiteral("TerminalClipboardNotice"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new QWidget;
  icon->setFixedSize(18, 18);
  icon->setObjectName(QStringLiteral("copyIcon"));
  icon->installEventFilter(this);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* tip = plainLabel(translate(ctx, QStringLiteral("terminal-clipboard-write-tip")));
  tip->setWordWrap(true);
  tip->setMinimumWidth(260);
  row->addWidget(tip, 1);
  negative_ = new QPushButton(translate(ctx, needsPermission ? QStringLiteral("Decline") : QStringLiteral("Dismiss")));
  positive_ = new QPushButton(
      translate(ctx, needsPermission ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard")));
  negative_->setObjectName(QStringLiteral("negative"));
  positive_->setObjectName(QStringLiteral("positive"));
  positive_->setDefault(true);
  for (auto* button : {negative_, positive_}) {
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  connect(negative_, &QPushButton::clicked, this, [onNegative] { onNegative(); });
  connect(positive_, &QPushButton::clicked, this, [onPositive] { onPositive(); });
  connect(&coordinator, &TerminalClipboardNoticeCoordinator::changed, this, [this] { refresh(); });
  // The notice is not in the host's layout, so it watches the host's events to keep its own
  // position.
  if (parent) parent->installEventFilter(this);
  refresh();
  place();
}

void TerminalClipboardNotice::refresh() {
  const bool enabled = coordinator_ && coordinator_->actionsEnabled();
  negative_->setEnabled(enabled);
  positive_->setEnabled(enabled);
}

// Centres the notice 44 pixels below the host's top, at most 640 and at least 200 wide. A host 800
// wide gives min(776, 640) = 640 at x = 80; one 300 wide gives 276 at x = 12.
void TerminalClipboardNotice::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  const int width = std::min(std::max(host->width() - 24, 200), 640);
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((host->width() - width) / 2, 44, width, height);
  raise();
}

bool TerminalClipboardNotice::eventFilter(QObject* watched, QEvent* event) {
  // A child added to the host is stacked above the notice, so place() raises it again. The call
  // waits for the event loop because ChildAdded can arrive while the child is still being
  // constructed.
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    QTimer::singleShot(0, this, [this] { place(); });
  }
  if (watched->objectName() == QLatin1String("copyIcon") && event->type() == QEvent::Paint) {
    auto* icon = static_cast<QWidget*>(watched);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
    const QRectF back(2.5, 1.5, 10, 12);
    const QRectF front(6.5, 5.5, 10, 12);
    p.drawRoundedRect(back, 2, 2);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(front, 2, 2);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TerminalClipboardNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(path, palette().color(QPalette::Window));
  p.setPen(QPen(QColor::fromRgba(kSessionTabAccent), 1));
  p.drawPath(path);
}

// ---- the clipboard notice of the window ---------------------------------------------------------

bool TerminalTabsState::canConfigureClipboardPermission() const {
  return !settingsDisabled(ctx_) && !isOptionFixed(ctx_, kClipboardOption);
}

bool TerminalTabsState::canHandleClipboardWriteRequest() const {
  return canHandleTerminalClipboardWriteRequest(canConfigureClipboardPermission(),
                                                terminalLocalOption(ctx_, kClipboardOption));
}

// Asked before a notice is raised and again just before the write, since the connection, the
// permission, the tab or the terminal may have gone in between.
bool TerminalTabsState::canWriteClipboard(const TerminalClipboardSource& source) const {
  if (!canHandleClipboardWriteRequest()) return false;
  auto ffi = TerminalConnectionManager::getExistingConnection(ctx_, source.peerId);
  if (!ffi || ffi->closed()) return false;
  const auto& permissions = ffi->ffiModel().permissions();
  // Only an explicit false refuses: a missing entry counts as granted.
  if (auto it = permissions.find(QStringLiteral("clipboard")); it != permissions.end() && !it->second) return false;
  if (!controller_->widget(source.tabKey)) return false;
  return ffi->terminalModels().contains(source.terminalId);
}

void TerminalTabsState::handleClipboardWriteBlocked(const TerminalClipboardSource& source, const QString& text) {
  const QString option = terminalLocalOption(ctx_, kClipboardOption);
  auto request = coordinator_.recordBlocked(
      [this](const TerminalClipboardSource& s) { return canWriteClipboard(s); }, option, source, text);
  if (request) showClipboardNotice(*request);
}

// A later write from the same source went through, so the offer of its older text is out of date.
// A notice for another source stays.
void TerminalTabsState::handleClipboardWriteSucceeded(const TerminalClipboardSource& source) {
  if (coordinator_.currentForSource(source)) closeClipboardNotice();
}

void TerminalTabsState::showClipboardNotice(const TerminalClipboardNoticeRequest& request) {
  QWidget* host = windowShell(ctx_);
  if (!host) host = ctx_.engine.window();
  // The callbacks hold weak pointers: noticeClose_ is stored in this object, and a strong one
  // would keep it alive for as long as the notice is open.
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  auto* notice = new TerminalClipboardNotice(
      ctx_, coordinator_, request.needsPermission,
      [weak] {
        if (auto self = weak.lock()) [[maybe_unused]] auto acting = self->handleClipboardNegativeAction();
      },
      [weak] {
        if (auto self = weak.lock()) [[maybe_unused]] auto acting = self->handleClipboardPositiveAction();
      },
      host);
  notice->show();
  notice_ = notice;
  QPointer<TerminalClipboardNotice> guard = notice;
  noticeClose_ = [weak, guard] {
    // deleteLater() because the close can start from a click on the notice's own button. The guard
    // covers a notice already destroyed with its host.
    if (guard) guard->deleteLater();
    if (auto self = weak.lock()) self->handleClipboardNoticeClosed();
  };
}

QCoro::Task<void> TerminalTabsState::handleClipboardPositiveAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  WindowContext* ctx = &ctx_;
  const TerminalClipboardSource source = request->source;
  std::function<bool()> canWrite = [weak, source] {
    auto self = weak.lock();
    return self && self->canWriteClipboard(source);
  };
  std::function<QCoro::Task<bool>()> persist;
  // Only a first-time permission stores "Y"; otherwise persist stays empty and the text is just
  // copied.
  if (request->needsPermission) {
    persist = [ctx]() -> QCoro::Task<bool> {
      auto stored = storeLocalOption(*ctx, kClipboardOption, QStringLiteral("Y"));
      co_return co_await std::move(stored);
    };
  }
  auto writing = completeTerminalClipboardWrite(std::move(canWrite), request->text, std::move(persist));
  const bool written = co_await std::move(writing);
  // The tabs may be gone after the wait, so no member is touched before the lock succeeds.
  auto self = weak.lock();
  if (!self) co_return;
  coordinator_.releaseAction();
  // After a failure the notice stays open with its action released, so the user can try again.
  if (written) closeClipboardNotice();
}

QCoro::Task<void> TerminalTabsState::handleClipboardNegativeAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  if (!request->needsPermission) {
    // "Dismiss": the text is not copied.
    coordinator_.releaseAction();
    closeClipboardNotice();
    co_return;
  }
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  // Declining stores "N", after which recordBlocked() asks for no notice.
  auto storing = storeLocalOption(ctx_, kClipboardOption, QStringLiteral("N"));
  const bool stored = co_await std::move(storing);
  auto self = weak.lock();
  if (!self) co_return;
  coordinator_.releaseAction();
  if (!stored) {
    debug_print(QStringLiteral("[TerminalTabPage] Failed to save terminal clipboard permission: the core did not take it"));
    co_return;
  }
  closeClipboardNotice();
}

void TerminalTabsState::closeClipboardNotice() {
  if (!coordinator_.beginClose()) return;
  if (noticeClose_) {
    // Works on a copy, because the close ends in handleClipboardNoticeClosed(), which empties
    // noticeClose_ while the function is still running.
    auto close = noticeClose_;
    close();
    return;
  }
  debug_print(QStringLiteral("[TerminalTabPage] Clipboard notice controller is missing"));
  // With no closer to call, clear() has to run here, or both flags would stay set and later
  // blocked writes would be dropped.
  coordinator_.clear();
}

void TerminalTabsState::closeClipboardNoticeForTab(const QString& key) {
  const auto& current = coordinator_.current();
  if (current && current->source.tabKey == key) closeClipboardNotice();
}

void TerminalTabsState::handleClipboardNoticeClosed() {
  noticeClose_ = nullptr;
  notice_ = nullptr;
  coordinator_.clear();
}

// Clears the state without going through beginClose(). The member is emptied before the call, and
// handleClipboardNoticeClosed() then clears once more without effect.
void TerminalTabsState::dropClipboardNotice() {
  coordinator_.clear();
  if (auto close = std::exchange(noticeClose_, nullptr)) close();
}

}  // namespace ui
