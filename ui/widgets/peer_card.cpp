/*
 * Builds the context menu of a peer card and carries out what its entries do: connecting,
 * renaming, deleting, favourites, and address book edits. makePeerCard() picks the class for a
 * tab, whose buildMenuItems() adds its own entries to the shared connection entries;
 * buildPopupMenuEntry() then turns them into menu widgets. Work started from an entry runs as a
 * coroutine that outlives the click, so it keeps the card alive through a shared pointer or copies
 * the values it needs. The window's bridge and global model may vanish during any wait, which is
 * why they are fetched again after a co_await before further use. Cards must therefore be owned by
 * a shared_ptr.
 */
#include "widgets/peer_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <map>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/user_model.h"
#include "shell/open_connection.h"
#include "shell/uni_links.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/small_widgets.h"
#include "widgets/tag_painter.h"

namespace ui {

namespace {

// Serves both as the option's name and as the key by which option2bool() and bool2option() convert
// its value, so reading and writing must use the same one.
const QString kForceRelayKey = QStringLiteral("force-always-relay");

// Null when the window has no global model; the callers then give up without showing a dialog.
OverlayDialogManager* globalDialogs(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global ? &sessionDialogs(*global) : nullptr;
}

// Without a global model the message is dropped, so callers need no check of their own.
void toast(WindowContext& ctx, const QString& key) {
  if (auto global = globalFFI(ctx)) global->prompts().toast(translate(ctx, key), std::nullopt);
}

bool isLogin(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global && global->userModel().isLogin();
}

// The menus' star and delete pictures, drawn at 0.8 of an icon's size.
class MenuGlyph : public QWidget {
 public:
  enum Kind { starOutline, starFilled, deleteForever };
  MenuGlyph(Kind kind, QColor color) : kind_(kind), color_(color) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, 15, 15);
    if (kind_ == deleteForever) {
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawRect(QRectF(3, 2.5, 10, 1.6));
      p.drawRect(QRectF(6, 1, 4, 1.6));
      QPainterPath can;
      can.addRoundedRect(QRectF(4, 5, 8, 10), 1.2, 1.2);
      QPainterPath cross;
      cross.moveTo(6, 8);
      cross.lineTo(10, 12);
      cross.moveTo(10, 8);
      cross.lineTo(6, 12);
      QPainterPathStroker stroker;
      stroker.setWidth(1.3);
      // The cross is cut out of the can, so the menu's background shows through it. Subtracting
      // needs an area, and the stroker turns the two bare lines into one 1.3 wide.
      p.drawPath(can.subtracted(stroker.createStroke(cross)));
      return;
    }
    QPolygonF star;
    // Ten points 36 degrees apart, starting straight up, with outer and inner radius taking turns.
    // The 0.6 shift balances the shape: the top point lies at 8.6 - 7.2 = 1.4 and the two lowest
    // at about 8.6 + 5.8 = 14.4, nearly even margins within 16.
    for (int i = 0; i < 10; ++i) {
      const double angle = -M_PI / 2 + i * M_PI / 5;
      const double radius = (i % 2 == 0) ? 7.2 : 3.0;
      star << QPointF(r.center().x() + radius * std::cos(angle),
                      r.center().y() + 0.6 + radius * std::sin(angle));
    }
    p.setPen(QPen(color_, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kind_ == starFilled ? QBrush(color_) : Qt::NoBrush);
    p.drawPolygon(star);
  }

 private:
  Kind kind_;
  QColor color_;
};

// Returns a builder that makes a fresh row each time it is called, so text and colour are captured
// by value. A given colour replaces the menu's own for both the text and the picture; without one
// both follow the style passed in.
LabelBuilder glyphLabel(QString text, MenuGlyph::Kind kind,
                        std::optional<QColor> color = std::nullopt) {
  return [text, kind, color](const MenuTextStyle& style) -> QWidget* {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("menuEntryLabel"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = plainLabel(text);
    MenuTextStyle shown = style;
    if (color) shown.color = *color;
    applyTextStyle(*label, shown);
    layout->addWidget(label);
    // The stretch takes the spare width and pushes the picture to the far end of the row.
    layout->addStretch(1);
    layout->addWidget(new MenuGlyph(kind, color.value_or(style.color)));
    return row;
  };
}

}  // namespace

// Only a book that is not personal supplies a password here, and the result is then marked as
// shared. The peer's own password wins over the book's default; with neither, or on another tab,
// the result is empty and not shared.
PeerTabPassword peerTabPassword(const AbModel* ab, const Peer& peer, PeerTabIndex tab) {
  if (tab != PeerTabIndex::ab || !ab || ab->current().isPersonal()) return {};
  if (!peer.password.isEmpty()) return {peer.password, true};
  if (auto fallback = ab->getdefaultSharedPassword()) return {*fallback, true};
  return {};
}

// Copies the book's alias into the local peer option, but only where none is stored yet, so an
// alias set on this device is not overwritten.
QCoro::Task<void> adoptBookAlias(WindowContext& ctx, Peer peer) {
  if (peer.alias.isEmpty()) co_return;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* bridge = *b;
  const QString id = peer.id;
  const QString key = QStringLiteral("alias");
  auto stored = co_await bridge->mainGetPeerOption(id, key);
  // A failed read also ends here: without knowing the stored value, writing could replace an
  // existing alias. Only a successful read of an empty value goes on.
  if (!stored || !stored->isEmpty()) co_return;
  // The window may have gone while the option was read.
  auto again = bind(ctx);
  if (!again) co_return;
  const QString alias = peer.alias;
  co_await (*again)->mainSetPeerAlias(id, alias);
}

// Opens a session for a card with the options its tab implies. The peer comes in by value, so it
// stays valid in the coroutine even when the menu entry that started it is gone.
QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab,
                                   PeerConnectFlags flags) {
  if (tab == PeerTabIndex::ab) co_await adoptBookAlias(ctx, peer);
  // Looked up only after the alias step, which may have waited long enough for the model to go. A
  // null model simply means that no shared password is sent.
  QPointer<FFI> global = globalFFI(ctx).get();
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

bool currentAbWritable(const AbModel& ab) {
  // The placeholder answers false as well.
  return ab.current().canWrite();
}

// ---------------------------------------------------------------- entries

BasePeerCard::BasePeerCard(Peer peer, PeerTabIndex tab, QMargins menuPadding)
    : peer_(std::move(peer)), tab_(tab), menuPadding_(menuPadding) {}

// The plain card has no entries; the per-tab classes override this.
QCoro::Task<MenuEntries> BasePeerCard::buildMenuItems(WindowContext&) {
  co_return MenuEntries{};
}

// Works in two stages: the first gathers entry descriptions and may wait on the bridge, the second
// turns the finished list into widgets.
QCoro::Task<std::vector<PopupMenuEntry*>> BasePeerCard::buildPopupMenuEntry(WindowContext& ctx) {
  MenuEntries items = co_await buildMenuItems(ctx);
  co_return buildMenuEntries(
      items, ctx, MenuConfig{.height = 20, .dividerHeight = 3, .boxWidth = std::nullopt});
}

QWidget* BasePeerCard::build(WindowContext& ctx, QWidget* parent) {
  return new PeerCardWidget(ctx, clone(), parent);
}

// Reads the alias stored on this device. No bridge, a failed read and an unset alias all give an
// empty string, so a caller cannot tell them apart.
QCoro::Task<QString> BasePeerCard::getAlias(WindowContext& ctx, QString id) {
  auto b = bind(ctx);
  if (!b) co_return QString();
  const QString key = QStringLiteral("alias");
  auto alias = co_await (*b)->mainGetPeerOption(id, key);
  co_return alias.value_or(QString());
}

// Called by rename() after a local alias has changed, so that a tab can reload its list. The plain
// card has no list of its own to reload.
QCoro::Task<void> BasePeerCard::update(WindowContext&) {
  co_return;
}

// Makes a text-only entry that closes the menu when clicked. Entries with a picture build their
// MenuEntryButton themselves and must set dismissOnClicked too.
std::shared_ptr<MenuEntryBase> BasePeerCard::button(const QString& label,
                                                    std::function<void()> action) const {
  auto entry = std::make_shared<MenuEntryButton>(textLabel(label), std::move(action), menuPadding_);
  entry->dismissOnClicked = true;
  return entry;
}

// The common path of every connecting entry. The entry holds copies of the peer and the tab, so it
// does not depend on this card, but it keeps a bare pointer to the window context, which must
// outlive the menu.
std::shared_ptr<MenuEntryBase> BasePeerCard::connectCommonAction(WindowContext& ctx,
                                                                 const QString& label,
                                                                 CardConnectFlags flags) {
  WindowContext* window = &ctx;
  Peer peer = peer_;
  const PeerTabIndex tab = tab_;
  return button(label, [window, peer, tab, flags] {
    // Must come before the connection starts. The administrator variant is announced by this call
    // alone; below it is passed on as an ordinary terminal.
    if (flags.isTerminalRunAsAdmin) setEnvTerminalAdmin(*window);
    PeerConnectFlags connectFlags{.isFileTransfer = flags.isFileTransfer,
                                  .isViewCamera = flags.isViewCamera,
                                  .isTcpTunneling = flags.isTcpTunneling,
                                  .isRDP = false,
                                  .isTerminal = flags.isTerminal || flags.isTerminalRunAsAdmin,
                                  .loginMethod = flags.loginMethod};
    // The coroutine starts at once and goes on after its task object is dropped, so the click
    // returns without waiting for the connection.
    [[maybe_unused]] auto opening = connectInPeerTab(*window, peer, tab, connectFlags);
  });
}

std::shared_ptr<MenuEntryBase> BasePeerCard::connectAction(WindowContext& ctx) {
  QString label = translate(ctx, QStringLiteral("Connect"));
  // With an alias set, the ID is added to the text: a peer "Office" with ID 123456789 gets
  // "Connect 123456789", one without an alias just "Connect".
  if (!peer_.alias.isEmpty()) label += QLatin1Char(' ') + peer_.id;
  return connectCommonAction(ctx, label);
}

std::shared_ptr<MenuEntryBase> BasePeerCard::transferFileAction(WindowContext& ctx) {
  return connectCommonAction(ctx, translate(ctx, QStringLiteral("Transfer file")),
                             {.isFileTransfer = true});
}

std::shared_ptr<MenuEntryBase> BasePeerCard::viewCameraAction(WindowContext& ctx) {
  return connectCommonAction(ctx, translate(ctx, QStringLiteral("View camera")),
                             {.isViewCamera = true});
}

std::shared_ptr<MenuEntryBase> BasePeerCard::terminalAction(WindowContext& ctx) {
  return connectCommonAction(ctx,
                             translate(ctx, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"),
                             {.isTerminal = true});
}

std::shared_ptr<MenuEntryBase> BasePeerCard::terminalRunAsAdminAction(WindowContext& ctx) {
  return connectCommonAction(
      ctx,
      translate(ctx, QStringLiteral("Terminal (Run as administrator)")) + QStringLiteral(" (beta)"),
      {.isTerminalRunAsAdmin = true});
}

std::shared_ptr<MenuEntryBase> BasePeerCard::tcpTunnelingAction(WindowContext& ctx) {
  return connectCommonAction(ctx, translate(ctx, QStringLiteral("TCP tunneling")),
                             {.isTcpTunneling = true});
}

// Repeats the connecting entries in a submenu, each carrying the login method "request-approval".
// The platform conditions match those in buildConnectionMenuItems(), so a new kind of connection
// or a changed condition belongs in both places.
std::shared_ptr<MenuEntryBase> BasePeerCard::requestApprovalAction(WindowContext& ctx) {
  const QString method = QStringLiteral("request-approval");
  const QString beta = QStringLiteral(" (beta)");
  MenuEntries entries;
  entries.push_back(
      connectCommonAction(ctx, translate(ctx, QStringLiteral("Connect")), {.loginMethod = method}));
  entries.push_back(connectCommonAction(ctx, translate(ctx, QStringLiteral("Transfer file")),
                                        {.isFileTransfer = true, .loginMethod = method}));
  entries.push_back(connectCommonAction(ctx, translate(ctx, QStringLiteral("View camera")),
                                        {.isViewCamera = true, .loginMethod = method}));
  entries.push_back(connectCommonAction(ctx, translate(ctx, QStringLiteral("Terminal")) + beta,
                                        {.isTerminal = true, .loginMethod = method}));
  if (peer_.platform == QLatin1String("Windows")) {
    entries.push_back(connectCommonAction(
        ctx, translate(ctx, QStringLiteral("Terminal (Run as administrator)")) + beta,
        {.isTerminalRunAsAdmin = true, .loginMethod = method}));
  }
  if (peer_.platform != QLatin1String("Android")) {
    entries.push_back(connectCommonAction(ctx, translate(ctx, QStringLiteral("TCP tunneling")),
                                          {.isTcpTunneling = true, .loginMethod = method}));
  }
  return std::make_shared<MenuEntrySubMenu>(translate(ctx, QStringLiteral("Request approval")),
                                            std::move(entries), menuPadding_);
}

// A checkbox whose state lives in the peer's stored option. The getter reads it through the bridge
// and the setter writes it back, so nothing is cached in the card.
std::shared_ptr<MenuEntryBase> BasePeerCard::forceAlwaysRelayAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  const QString id = peer_.id;
  auto getter = [window, id]() -> QCoro::Task<bool> {
    auto b = bind(*window);
    if (!b) co_return false;
    // Captures belong to the lambda object, not to the coroutine. Copying them to locals before
    // the first wait keeps them valid even if the entry is destroyed meanwhile.
    const QString peerId = id;
    const QString key = kForceRelayKey;
    auto value = co_await (*b)->mainGetPeerOption(peerId, key);
    // A failed read is converted like an empty option value; only a missing bridge answers false
    // directly.
    co_return option2bool(key, value.value_or(QString()));
  };
  auto setter = [window, id](bool on) -> QCoro::Task<void> {
    // The window pointer is used again after the write, so it too is copied out of the capture
    // first.
    WindowContext* w = window;
    auto b = bind(*w);
    if (!b) co_return;
    const QString peerId = id;
    const QString key = kForceRelayKey;
    const QString value = bool2option(*w, key, on);
    auto written = co_await (*b)->mainSetPeerOption(peerId, key, value);
    // Success is reported only for a completed write; otherwise the setter ends without a message.
    if (!written) co_return;
    toast(*w, QStringLiteral("Successful"));
  };
  return MenuEntrySwitch::create(SwitchType::scheckbox,
                                 translate(ctx, QStringLiteral("Always connect via relay")), getter,
                                 setter, true, nullptr, menuPadding_);
}

// The entries every tab's menu starts with, in display order. An unknown or empty platform gets
// TCP tunneling but no administrator terminal, because one condition asks for Windows and the
// other only rules out Android. Nothing in here waits, and callers that wait later hold the card
// themselves.
QCoro::Task<MenuEntries> BasePeerCard::buildConnectionMenuItems(WindowContext& ctx) {
  MenuEntries items;
  items.push_back(connectAction(ctx));
  items.push_back(transferFileAction(ctx));
  items.push_back(viewCameraAction(ctx));
  items.push_back(terminalAction(ctx));
  if (peer_.platform == QLatin1String("Windows")) items.push_back(terminalRunAsAdminAction(ctx));
  if (peer_.platform != QLatin1String("Android")) items.push_back(tcpTunnelingAction(ctx));
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(requestApprovalAction(ctx));
  items.push_back(forceAlwaysRelayAction(ctx));
  co_return items;
}

std::shared_ptr<MenuEntryBase> BasePeerCard::renameAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  return button(translate(ctx, QStringLiteral("Rename")), [window, self] {
    // The lambda takes its values as parameters because those are copied into the coroutine,
    // whereas captures would die with the temporary lambda as soon as the click handler returns.
    [[maybe_unused]] auto opening = [](WindowContext* window,
                                       std::shared_ptr<BasePeerCard> self) -> QCoro::Task<void> {
      const QString id = self->peer().id;
      // Read at the click and not when the menu is built, so the dialog opens with the current
      // alias. The virtual call lets a card of the address book answer from its book instead.
      const QString oldName = co_await self->getAlias(*window, id);
      OverlayDialogManager* dialogs = globalDialogs(*window);
      if (!dialogs) co_return;
      // The old name goes along so that rename() can recognise an unchanged one. Blanks around the
      // new name are removed first, so adding only blanks counts as no change.
      renameDialog(*dialogs, oldName, [window, self, oldName](QString submitted) {
        [[maybe_unused]] auto renaming = self->rename(*window, oldName, submitted.trimmed());
      });
    }(window, self);
  });
}

// Stores a new alias; an empty one is passed on like any other name. On the address book tab the
// book is changed and then the local option; on the other tabs only the local option is written,
// and a successful write is followed by a message and the tab's reload.
QCoro::Task<void> BasePeerCard::rename(WindowContext& ctx, QString oldName, QString newName) {
  // Holds the card across the waits below, as update() is called on it at the very end, when the
  // menu and its entries may be long gone.
  auto self = shared_from_this();
  if (newName == oldName) co_return;
  const QString id = peer_.id;
  if (tab_ == PeerTabIndex::ab) {
    QPointer<FFI> global = globalFFI(ctx).get();
    if (!global) co_return;
    QPointer<AbModel> ab = &global->abModel();
    // The book comes first and the local copy after it. The bridge is fetched only after this
    // wait, so a closed window ends the work with the book's change already made.
    co_await ab->changeAlias(newName, id);
    auto b = bind(ctx);
    if (!b) co_return;
    co_await (*b)->mainSetPeerAlias(id, newName);
    co_return;
  }
  auto b = bind(ctx);
  if (!b) co_return;
  auto set = co_await (*b)->mainSetPeerAlias(id, newName);
  if (!set) co_return;
  toast(ctx, QStringLiteral("Successful"));
  co_await self->update(ctx);
}

// The entry only opens a confirmation; remove() runs from the dialog's callback.
std::shared_ptr<MenuEntryBase> BasePeerCard::removeAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  const QString text = translate(ctx, QStringLiteral("Delete"));
  auto entry = std::make_shared<MenuEntryButton>(
      glyphLabel(text, MenuGlyph::deleteForever, QColor(Qt::red)),
      [window, self] {
        OverlayDialogManager* dialogs = globalDialogs(*window);
        if (!dialogs) return;
        const Peer& peer = self->peer();
        // The question names the peer by its alias, as in Delete "Office"?, or by its formatted ID
        // when it has none.
        const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
        const QString title = translate(*window, QStringLiteral("Delete")) + QStringLiteral(" \"") +
                              name + QStringLiteral("\"?");
        deleteConfirmDialog(
            *dialogs, [window, self]() { return self->remove(*window); }, title);
      },
      menuPadding_);
  entry->dismissOnClicked = true;
  return entry;
}

// What deleting means depends on the tab: the recent and discovered lists drop the peer, the
// favourites lose its ID, and the address book deletes it through its model. The first three
// reload their list and show a message themselves.
QCoro::Task<void> BasePeerCard::remove(WindowContext& ctx) {
  auto self = shared_from_this();
  const QString id = peer_.id;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* bridge = *b;
  switch (tab_) {
    case PeerTabIndex::recent: {
      auto removed = co_await bridge->mainRemovePeer(id);
      if (!removed) co_return;
      // The reload is started but not awaited, so the message can appear before the list has been
      // refreshed. A window that closed during the removal merely skips the reload.
      if (auto again = bind(ctx)) [[maybe_unused]]
        auto reload = (*again)->mainLoadRecentPeers();
      toast(ctx, QStringLiteral("Successful"));
      break;
    }
    case PeerTabIndex::fav: {
      auto favs = co_await bridge->mainGetFav();
      if (!favs) co_return;
      // A peer that is no longer a favourite needs no write or reload, yet the result is the one
      // asked for, so the message still appears.
      if (favs->contains(id)) {
        QStringList kept = *favs;
        kept.removeAll(id);
        auto again = bind(ctx);
        if (!again) co_return;
        // The whole list is written back, not just the change. The earlier read must have
        // succeeded, since storing a list built from a failed read would lose the other
        // favourites.
        auto stored = co_await (*again)->mainStoreFav(kept);
        if (!stored) co_return;
        if (auto third = bind(ctx)) [[maybe_unused]]
          auto reload = (*third)->mainLoadFavPeers();
      }
      toast(ctx, QStringLiteral("Successful"));
      break;
    }
    case PeerTabIndex::lan: {
      auto removed = co_await bridge->mainRemoveDiscovered(id);
      if (!removed) co_return;
      if (auto again = bind(ctx)) [[maybe_unused]]
        auto reload = (*again)->mainLoadLanPeers();
      toast(ctx, QStringLiteral("Successful"));
      break;
    }
    case PeerTabIndex::ab: {
      QPointer<FFI> global = globalFFI(ctx).get();
      if (!global) co_return;
      QStringList ids{id};
      co_await global->abModel().deletePeers(ids);
      break;
    }
    // Nothing can be deleted from a group; the case is listed so that the switch covers each tab.
    case PeerTabIndex::group:
      break;
  }
}

std::shared_ptr<MenuEntryBase> BasePeerCard::unrememberPasswordAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  return button(translate(ctx, QStringLiteral("Forget Password")), [window, self] {
    [[maybe_unused]] auto forgetting = self->forgetPassword(*window);
  });
}

// Clears the password in two places: the hash in the personal address book, then the one
// remembered on this device. The second step runs whatever the first returned, but the message
// depends on both.
QCoro::Task<void> BasePeerCard::forgetPassword(WindowContext& ctx) {
  auto self = shared_from_this();
  const QString id = peer_.id;
  bool succeeded = false;
  if (auto global = globalFFI(ctx)) {
    const QString none;
    succeeded = co_await global->abModel().changePersonalHashPassword(id, none);
  }
  auto b = bind(ctx);
  if (!b) co_return;
  auto forgotten = co_await (*b)->mainForgetPassword(id);
  if (!forgotten) co_return;
  // Reached only when the local password was forgotten. A successful book change is reported on
  // any tab, a failed one only on the address book tab.
  if (succeeded) {
    toast(ctx, QStringLiteral("Successful"));
  } else if (tab_ == PeerTabIndex::ab) {
    if (QPointer<FFI> global = globalFFI(ctx).get())
      global->prompts().errorToast(translate(ctx, QStringLiteral("Failed")));
  }
}

std::shared_ptr<MenuEntryBase> BasePeerCard::addFavAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  auto entry = std::make_shared<MenuEntryButton>(
      glyphLabel(translate(ctx, QStringLiteral("Add to Favorites")), MenuGlyph::starOutline),
      [window, self] { [[maybe_unused]] auto adding = self->addFavorite(*window); }, menuPadding_);
  entry->dismissOnClicked = true;
  return entry;
}

QCoro::Task<void> BasePeerCard::addFavorite(WindowContext& ctx) {
  auto self = shared_from_this();
  const QString id = peer_.id;
  auto b = bind(ctx);
  if (!b) co_return;
  auto favs = co_await (*b)->mainGetFav();
  if (!favs) co_return;
  // Appending only when absent keeps the list free of duplicates. If the ID is already there, the
  // write is skipped and success is still reported.
  if (!favs->contains(id)) {
    QStringList more = *favs;
    more.append(id);
    auto again = bind(ctx);
    if (!again) co_return;
    auto stored = co_await (*again)->mainStoreFav(more);
    if (!stored) co_return;
  }
  toast(ctx, QStringLiteral("Successful"));
}

// The caller may pass a reload for a tab whose list changes when a favourite goes; without one,
// only the stored favourites change.
std::shared_ptr<MenuEntryBase> BasePeerCard::rmFavAction(
    WindowContext& ctx, std::function<QCoro::Task<void>()> reload) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  auto entry = std::make_shared<MenuEntryButton>(
      glyphLabel(translate(ctx, QStringLiteral("Remove from Favorites")), MenuGlyph::starFilled),
      [window, self, reload] {
        [[maybe_unused]] auto removing = self->removeFavorite(*window, reload);
      },
      menuPadding_);
  entry->dismissOnClicked = true;
  return entry;
}

// The reload function is taken by value, so its closure stays in this coroutine while the task it
// returns is awaited.
QCoro::Task<void> BasePeerCard::removeFavorite(WindowContext& ctx,
                                               std::function<QCoro::Task<void>()> reload) {
  auto self = shared_from_this();
  const QString id = peer_.id;
  auto b = bind(ctx);
  if (!b) co_return;
  auto favs = co_await (*b)->mainGetFav();
  if (!favs) co_return;
  if (favs->contains(id)) {
    QStringList kept = *favs;
    kept.removeAll(id);
    auto again = bind(ctx);
    if (!again) co_return;
    auto stored = co_await (*again)->mainStoreFav(kept);
    if (!stored) co_return;
    // Runs only after the shortened list has been stored, so the tab reads the new state. It is
    // awaited, so the message follows the reload.
    if (reload) co_await reload();
  }
  toast(ctx, QStringLiteral("Successful"));
}

std::shared_ptr<MenuEntryBase> BasePeerCard::addToAb(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  return button(translate(ctx, QStringLiteral("Add to address book")), [window, self] {
    OverlayDialogManager* dialogs = globalDialogs(*window);
    if (!dialogs) return;
    auto global = globalFFI(*window);
    // Copied out of the book the list shows: that book is not offered.
    const bool abTabShown =
        self->tab() == PeerTabIndex::ab && global &&
        global->peerTabModel().currentTab() == static_cast<int>(PeerTabIndex::ab);
    std::vector<Peer> peers{self->peer().copy()};
    [[maybe_unused]] auto adding = addPeersToAbDialog(*dialogs, std::move(peers), abTabShown);
  });
}

// Needs only the ID, so the card is not kept alive. The result is not awaited and no message is
// shown.
std::shared_ptr<MenuEntryBase> BasePeerCard::wolAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  const QString id = peer_.id;
  return button(translate(ctx, QStringLiteral("WOL")), [window, id] {
    if (auto b = bind(*window)) [[maybe_unused]]
      auto waking = (*b)->mainWol(id);
  });
}

// ---------------------------------------------------------------- kinds

std::shared_ptr<MenuEntryBase> BasePeerCard::favToggleAction(WindowContext& ctx, bool favorite) {
  return favorite ? rmFavAction(ctx) : addFavAction(ctx);
}

// Ends a menu: the address book entry appears only for a logged-in user, and a divider sets the
// delete entry apart.
void BasePeerCard::appendAbAndRemove(WindowContext& ctx, MenuEntries& items) {
  if (isLogin(ctx)) items.push_back(addToAb(ctx));
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(removeAction(ctx));
}

// Menu of a recent peer. It waits several times, so it holds the card itself and fetches the
// bridge anew before the password query.
QCoro::Task<MenuEntries> RecentPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  auto b = bind(ctx);
  if (!b) co_return MenuEntries{};
  auto favs = co_await (*b)->mainGetFav();
  const QString id = peer().id;
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(renameAction(ctx));
  auto again = bind(ctx);
  // A window that has gone yields an empty menu instead of the entries gathered so far.
  if (!again) co_return MenuEntries{};
  auto hasPassword = co_await (*again)->mainPeerHasPassword(id);
  // A failed query counts as no password, so the entry stays hidden.
  if (hasPassword.value_or(false)) items.push_back(unrememberPasswordAction(ctx));
  // A failed read of the favourites counts as not being one, and the menu then offers to add the
  // peer.
  items.push_back(favToggleAction(ctx, favs && favs->contains(id)));
  appendAbAndRemove(ctx, items);
  co_return items;
}

QCoro::Task<void> RecentPeerCard::update(WindowContext& ctx) {
  if (auto b = bind(ctx)) co_await (*b)->mainLoadRecentPeers();
}

// Menu of a favourite. The peer is known to be one from its tab, so the favourites are not read
// and the entry to remove it is always offered.
QCoro::Task<MenuEntries> FavoritePeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  const QString id = peer().id;
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(renameAction(ctx));
  auto b = bind(ctx);
  if (!b) co_return MenuEntries{};
  auto hasPassword = co_await (*b)->mainPeerHasPassword(id);
  if (hasPassword.value_or(false)) items.push_back(unrememberPasswordAction(ctx));
  WindowContext* window = &ctx;
  // The peer should leave the visible list, so this tab passes a reload. The bridge is fetched
  // when the reload runs, long after the menu was built.
  items.push_back(rmFavAction(ctx, [window]() -> QCoro::Task<void> {
    auto again = bind(*window);
    if (again) co_await (*again)->mainLoadFavPeers();
  }));
  appendAbAndRemove(ctx, items);
  co_return items;
}

QCoro::Task<void> FavoritePeerCard::update(WindowContext& ctx) {
  if (auto b = bind(ctx)) co_await (*b)->mainLoadFavPeers();
}

// Menu of a discovered peer: a WOL entry takes the place of renaming and forgetting the password.
QCoro::Task<MenuEntries> DiscoveredPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  auto b = bind(ctx);
  if (!b) co_return MenuEntries{};
  auto favs = co_await (*b)->mainGetFav();
  const QString id = peer().id;
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(wolAction(ctx));
  items.push_back(favToggleAction(ctx, favs && favs->contains(id)));
  appendAbAndRemove(ctx, items);
  co_return items;
}

// Menu of an address book peer, shaped by the rights on the current book and by whether it is
// personal. A read-only book loses the editing entries and the delete entry but keeps the
// connecting ones and "Exist in".
QCoro::Task<MenuEntries> AddressBookPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  auto global = globalFFI(ctx);
  if (!global) co_return items;
  // Nothing below waits, so this reference into the model and the values read from it hold until
  // the menu is complete.
  const AbModel& ab = global->abModel();
  const bool writable = currentAbWritable(ab);
  const bool personal = ab.current().isPersonal();
  items.push_back(std::make_shared<MenuEntryDivider>());
  if (writable) {
    items.push_back(renameAction(ctx));
    // The two kinds of book differ in what they keep: in a personal one a stored hash can be
    // forgotten, in a shared one the password can be set or changed.
    if (personal && !peer().hash.isEmpty()) items.push_back(unrememberPasswordAction(ctx));
    if (!personal) items.push_back(changeSharedAbPassword(ctx));
    if (!ab.current().tags.empty()) items.push_back(editTagAction(ctx));
    items.push_back(editNoteAction(ctx));
  }
  QStringList others = ab.addressBooksCanWrite();
  // While the address book tab is in front, its own book is no target. With writable books A and B
  // and A shown, B is left and the entry appears; with only A the list is empty and it does not.
  if (global->peerTabModel().currentTab() == static_cast<int>(PeerTabIndex::ab))
    others.removeAll(ab.currentName());
  if (!others.isEmpty()) items.push_back(addToAb(ctx));
  items.push_back(existIn(ctx));
  if (writable) {
    items.push_back(std::make_shared<MenuEntryDivider>());
    items.push_back(removeAction(ctx));
  }
  co_return items;
}

// Answers from the book's entry instead of the local option, so renaming starts from the name the
// book holds. A peer missing from the book gives an empty string.
QCoro::Task<QString> AddressBookPeerCard::getAlias(WindowContext& ctx, QString id) {
  auto global = globalFFI(ctx);
  if (!global) co_return QString();
  const Peer* found = global->abModel().find(id);
  co_return found ? found->alias : QString();
}

std::shared_ptr<MenuEntryBase> AddressBookPeerCard::changeSharedAbPassword(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  // The label is settled when the menu is built: "Set shared password" for a peer without one,
  // "Change Password" otherwise.
  const QString label = peer().password.isEmpty() ? QStringLiteral("Set shared password")
                                                  : QStringLiteral("Change Password");
  return button(translate(ctx, label), [window, self] {
    OverlayDialogManager* dialogs = globalDialogs(*window);
    auto global = globalFFI(*window);
    if (!dialogs || !global) return;
    // The book's name is read at the click, so the dialog gets the book that is current at that
    // moment.
    setSharedAbPasswordDialog(*dialogs, global->abModel().currentName(), self->peer());
  });
}

std::shared_ptr<MenuEntryBase> AddressBookPeerCard::editTagAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  const QString id = peer().id;
  return button(translate(ctx, QStringLiteral("Edit Tag")), [window, id] {
    OverlayDialogManager* dialogs = globalDialogs(*window);
    auto global = globalFFI(*window);
    if (!dialogs || !global) return;
    // The dialog's callback may run after the model has been destroyed; the guarded pointer then
    // turns null and the change is dropped.
    QPointer<AbModel> ab = &global->abModel();
    QStringList current;
    for (const auto& tag : ab->getPeerTags(id)) {
      // Tags arrive as JSON values, and calling get<std::string>() on another type would throw, so
      // other types are skipped.
      if (tag.is_string()) current << QString::fromStdString(tag.get<std::string>());
    }
    editAbTagDialog(*dialogs, current, [ab, id](QStringList chosen) -> QCoro::Task<void> {
      // Captures are copied before the wait, as the dialog may destroy the callback while the
      // change is still running.
      QPointer<AbModel> model = ab;
      QStringList ids{id};
      if (!model) co_return;
      co_await model->changeTagForPeers(ids, chosen);
    });
  });
}

std::shared_ptr<MenuEntryBase> AddressBookPeerCard::editNoteAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  const QString id = peer().id;
  return button(translate(ctx, QStringLiteral("Edit note")), [window, id] {
    if (OverlayDialogManager* dialogs = globalDialogs(*window)) editAbPeerNoteDialog(*dialogs, id);
  });
}

// The list of books is gathered while the menu is built, and the dialog shows that text even if
// the books have changed since.
std::shared_ptr<MenuEntryBase> AddressBookPeerCard::existIn(WindowContext& ctx) {
  WindowContext* window = &ctx;
  QString books;
  if (auto global = globalFFI(ctx))
    books = global->abModel().idExistIn(peer().id).join(QStringLiteral(", "));
  return button(translate(ctx, QStringLiteral("Exist in")), [window, books] {
    OverlayDialogManager* dialogs = globalDialogs(*window);
    if (!dialogs) return;
    [[maybe_unused]] auto shown = dialogs->show<bool>(
        [window, books](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                        QWidget*) -> QWidget* {
          auto* title = plainLabel(translate(*window, QStringLiteral("Exist in")));
          title->setObjectName(QStringLiteral("existInTitle"));
          auto* content = plainLabel(books);
          content->setObjectName(QStringLiteral("existInText"));
          content->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
          content->setWordWrap(true);
          // One handler serves the button, submitting and cancelling, so each way out closes the
          // dialog with the same result, which nobody reads.
          auto done = [close] { close(true); };
          return CustomAlertDialog::make(CustomAlertDialog::Params{
              .title = title,
              .content = content,
              .actions = {dialogButton(*window, QStringLiteral("OK"), done,
                                       DialogButton::Options{.icon = IconKind::checkCircle})},
              .contentMaxWidth = 500,
              .onSubmit = done,
              .onCancel = done});
        });
  });
}

// Menu of a group peer: the connecting entries, and for a logged-in user the copy into an address
// book. It has no rename, favourite or delete entry.
QCoro::Task<MenuEntries> MyGroupPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  if (isLogin(ctx)) {
    items.push_back(std::make_shared<MenuEntryDivider>());
    items.push_back(addToAb(ctx));
  }
  co_return items;
}

// The place that ties a tab to its card class. It creates the card through make_shared, without
// which shared_from_this() in the actions would throw.
std::shared_ptr<BasePeerCard> makePeerCard(Peer peer, PeerTabIndex tab) {
  switch (tab) {
    case PeerTabIndex::recent:
      return std::make_shared<RecentPeerCard>(std::move(peer));
    case PeerTabIndex::fav:
      return std::make_shared<FavoritePeerCard>(std::move(peer));
    case PeerTabIndex::lan:
      return std::make_shared<DiscoveredPeerCard>(std::move(peer));
    case PeerTabIndex::ab:
      return std::make_shared<AddressBookPeerCard>(std::move(peer));
    case PeerTabIndex::group:
      return std::make_shared<MyGroupPeerCard>(std::move(peer));
  }
  // Reached only for a value outside the listed tabs; such a card has an empty menu. Leaving out a
  // default case lets the compiler warn when a new tab is not handled.
  return std::make_shared<BasePeerCard>(std::move(peer), tab);
}

}  // namespace ui
