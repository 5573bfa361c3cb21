/*
 * Implements what peer cards do: choose the password to pass, take over an address book's alias,
 * open the session, and paint a plain card with its popup menu. A double click on the widget runs
 * connectInPeerTab, which settles the alias before it picks the password and connects. A right
 * click runs openMenu, which waits for the card description to build its rows and then shows them.
 * Both paths are coroutines, so whatever they need after a wait is held by the coroutine itself
 * and not by the widget.
 */
#include "common/widgets/peer_card.h"

#include <QMouseEvent>
#include <algorithm>
#include <QPainter>
#include <QPointer>

#include "common.h"
#include "common/formatter/id_formatter.h"
#include "common/open_connection.h"
#include "common/theme.h"
#include "common/window_context.h"
#include "common/widgets/popup_menu.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"

namespace ui {

PeerTabPassword peerTabPassword(const AbModel* ab, const Peer& peer, PeerTabIndex tab) {
  // Leaving early for a personal book or a missing model keeps stored passwords out of every other
  // kind of connection; the tab is tested first, so `ab` may be null.
  if (tab != PeerTabIndex::ab || !ab || ab->current().isPersonal()) return {};
  if (!peer.password.isEmpty()) return {peer.password, true};
  if (auto fallback = ab->getdefaultSharedPassword()) return {*fallback, true};
  return {};
}

QCoro::Task<void> adoptBookAlias(WindowContext& ctx, Peer peer) {
  // An empty alias ends the work before the bridge is asked for anything. `peer` is taken by value
  // because the caller's card can be destroyed while the option is being read.
  if (peer.alias.isEmpty()) co_return;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* bridge = *b;
  const QString id = peer.id;
  const QString key = QStringLiteral("alias");
  auto stored = co_await bridge->mainGetPeerOption(id, key);
  // A failed read counts like an alias that is already there: only a successful, empty answer lets
  // the book's alias be written, so an alias the user has set is not replaced.
  if (!stored || !stored->isEmpty()) co_return;
  // The window may have gone while the option was read.
  auto again = bind(ctx);
  if (!again) co_return;
  const QString alias = peer.alias;
  co_await (*again)->mainSetPeerAlias(id, alias);
}

QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab, PeerConnectFlags flags) {
  // Awaited before connecting, so the core already has the alias, if one is to be stored, when the
  // session is opened.
  if (tab == PeerTabIndex::ab) co_await adoptBookAlias(ctx, peer);
  auto global = globalFFI(ctx);
  // The model is looked up after the wait above. Without a global session a null book is passed,
  // which gives an empty, unshared password.
  const PeerTabPassword chosen = peerTabPassword(global ? &global->abModel() : nullptr, peer, tab);
  ConnectOptions options{.isFileTransfer = flags.isFileTransfer,
                         .isViewCamera = flags.isViewCamera,
                         .isTcpTunneling = flags.isTcpTunneling,
                         .isRDP = flags.isRDP,
                         .isTerminal = flags.isTerminal,
                         .password = chosen.password,
                         .isSharedPassword = chosen.isShared,
                         .connToken = std::nullopt,
                         .loginMethod = flags.loginMethod};
  const QString id = peer.id;
  co_await connect(ctx, id, std::move(options));
}

BasePeerCard::BasePeerCard(Peer peer, PeerTabIndex tab, QMargins menuPadding)
    : peer_(std::move(peer)), tab_(tab), menuPadding_(menuPadding) {}

QCoro::Task<MenuEntries> BasePeerCard::buildMenuItems(WindowContext&) { co_return MenuEntries{}; }

QCoro::Task<std::vector<PopupMenuEntry*>> BasePeerCard::buildPopupMenuEntry(WindowContext& ctx) {
  MenuEntries items = co_await buildMenuItems(ctx);
  co_return buildMenuEntries(items, ctx, MenuConfig{.height = 20, .dividerHeight = 3, .boxWidth = std::nullopt});
}

QWidget* BasePeerCard::build(WindowContext& ctx, QWidget* parent) {
  // The widget owns the card description; a copy keeps this one free.
  return new PeerCardWidget(ctx, std::make_shared<BasePeerCard>(*this), parent);
}

PeerCardWidget::PeerCardWidget(WindowContext& ctx, std::shared_ptr<BasePeerCard> card, QWidget* parent)
    : QWidget(parent), ctx_(ctx), card_(std::move(card)) {
  setObjectName(QStringLiteral("peerCard"));
  setToolTip(card_->peer().id);
}

void PeerCardWidget::connectPeer() {
  // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
  // Peer and tab are copied into it, so it does not depend on this widget.
  [[maybe_unused]] auto started = connectInPeerTab(ctx_, card_->peer(), card_->tab());
}

void PeerCardWidget::paintEvent(QPaintEvent*) {
  const auto& theme = MyTheme::of(*this);
  const Peer& peer = card_->peer();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(128, 128, 128, 60), 1));
  p.setBrush(theme.cardColor.isValid() ? theme.cardColor : palette().color(QPalette::Base));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  const int pad = 10;
  // Below 60 pixels everything goes on one line. Otherwise the lines stack from the dot: with dotY
  // at 18 the name takes 8 to 28, the user and host 28 to 46, and the ID 46 to 64.
  const bool row = height() < 60;
  p.setPen(Qt::NoPen);
  p.setBrush(peer.online ? QColor(0x00, 0xB8, 0x48) : QColor(0xA0, 0xA0, 0xA0));
  const int dotY = row ? height() / 2 : pad + 8;
  p.drawEllipse(QPointF(pad + 4, dotY), 4, 4);
  QFont title = font();
  title.setPixelSize(14);
  title.setBold(true);
  QFont small = font();
  small.setPixelSize(12);
  const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
  QString sub = peer.username;
  // The separator needs both parts: "ann" and "desk" give "ann@desk", while either one alone
  // stands without it.
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) sub += QLatin1Char('@');
  sub += peer.hostname;
  p.setPen(palette().color(QPalette::WindowText));
  const int textLeft = pad + 16;
  const int width = this->width() - textLeft - pad;
  if (row) {
    p.setFont(title);
    const QFontMetrics tm = p.fontMetrics();
    // The name may take three fifths of the line when there is a second text. A card 200 wide
    // leaves 164 for text, so the name gets at most 98 and the rest 164 - 98 - 8 = 58.
    const int titleWidth = std::min(tm.horizontalAdvance(name) + 2, sub.isEmpty() ? width : width * 3 / 5);
    p.drawText(QRect(textLeft, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
               tm.elidedText(name, Qt::ElideRight, titleWidth));
    p.setFont(small);
    const int rest = width - titleWidth - 8;
    p.drawText(QRect(textLeft + titleWidth + 8, 0, rest, height()), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(sub, Qt::ElideRight, rest));
    return;
  }
  p.setFont(title);
  p.drawText(QRect(textLeft, dotY - 10, width, 20), Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(name, Qt::ElideRight, width));
  p.setFont(small);
  const QFontMetrics sm = p.fontMetrics();
  p.drawText(QRect(textLeft, dotY + 10, width, 18), Qt::AlignVCenter | Qt::AlignLeft,
             sm.elidedText(sub, Qt::ElideRight, width));
  // With an alias as the title the ID would not be visible, so it gets its own line; without one
  // the title is already the ID.
  if (!peer.alias.isEmpty()) {
    p.drawText(QRect(textLeft, dotY + 28, width, 18), Qt::AlignVCenter | Qt::AlignLeft,
               sm.elidedText(formatID(peer.id), Qt::ElideRight, width));
  }
}

void PeerCardWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) connectPeer();
}

void PeerCardWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) [[maybe_unused]] auto opening = openMenu(event->globalPosition().toPoint());
  QWidget::mousePressEvent(event);
}

QCoro::Task<void> PeerCardWidget::openMenu(QPoint at) {
  // The widget can be deleted while the rows are built. The shared pointer keeps the card
  // description alive for its own coroutine, and the context is bound now because ctx_ cannot be
  // read once the widget is gone.
  QPointer<PeerCardWidget> self(this);
  std::shared_ptr<BasePeerCard> card = card_;
  WindowContext& ctx = ctx_;
  std::vector<PopupMenuEntry*> rows = co_await card->buildPopupMenuEntry(ctx);
  QWidget* overlay = self ? popupMenuOverlay(ctx) : nullptr;
  // The rows have no other owner yet, so they must be deleted here when there is nowhere to show
  // them. Otherwise they move on to pushPopupMenu.
  if (!overlay || rows.empty()) {
    qDeleteAll(rows);
    co_return;
  }
  pushPopupMenu(ctx, std::move(rows),
                RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(at)), QSizeF(overlay->size())));
}

}  // namespace ui
