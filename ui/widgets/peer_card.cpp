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

const QString kForceRelayKey = QStringLiteral("force-always-relay");
const QColor kOffline(0xF5, 0x85, 0x3B);
const QColor kOnline(0x4C, 0xAF, 0x50);

// Read once per window: a build option cannot change while it runs.
struct PeerCardWindowState {
  std::optional<bool> hideUsername;
};

bool hideUsernameOnCard(WindowContext& ctx) {
  auto& state = ctx.state<PeerCardWindowState>();
  if (!state.hideUsername) {
    auto b = bind(ctx);
    state.hideUsername =
        b &&
        (*b)->mainGetBuildinOption(QStringLiteral("hide-username-on-card")).value_or(QString()) ==
            QLatin1String("Y");
  }
  return *state.hideUsername;
}

OverlayDialogManager* globalDialogs(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global ? &sessionDialogs(*global) : nullptr;
}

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
      p.drawPath(can.subtracted(stroker.createStroke(cross)));
      return;
    }
    QPolygonF star;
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
    layout->addStretch(1);
    layout->addWidget(new MenuGlyph(kind, color.value_or(style.color)));
    return row;
  };
}

// Pictures drawn once per size and kept: every card of a list repaints them
// on each keystroke of a search.
const QImage& platformPicture(const QString& platform, int size, qreal ratio) {
  static std::map<std::tuple<QString, int, int>, QImage> pictures;
  const int scaled = static_cast<int>(std::ceil(size * ratio));
  auto key = std::make_tuple(platformImageName(platform), size, scaled);
  auto found = pictures.find(key);
  if (found != pictures.end()) return found->second;
  QImage image;
  if (!std::get<0>(key).isEmpty()) {
    AssetImage asset(QStringLiteral("assets/") + std::get<0>(key) + QStringLiteral(".svg"), scaled);
    image = asset.render();
    image.setDevicePixelRatio(ratio);
  }
  return pictures.emplace(key, std::move(image)).first->second;
}

const QPixmap& keyPicture(int size) {
  static std::map<int, QPixmap> pictures;
  auto found = pictures.find(size);
  if (found != pictures.end()) return found->second;
  IconView icon(IconKind::key, 24, Qt::white);
  icon.resize(24, 24);
  QPixmap full(24 * 2, 24 * 2);
  full.setDevicePixelRatio(2);
  full.fill(Qt::transparent);
  icon.render(&full, QPoint(), QRegion(), QWidget::DrawChildren);
  QPixmap scaled = full.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(2);
  return pictures.emplace(size, std::move(scaled)).first->second;
}

QPainterPath sideRounded(const QRectF& r, double radius, bool left) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  QPainterPath square;
  square.addRect(left ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
  return path.united(square);
}

QPainterPath topOrBottomRounded(const QRectF& r, double radius, bool top) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  QPainterPath square;
  square.addRect(top ? r.adjusted(0, r.height() / 2, 0, 0) : r.adjusted(0, 0, 0, -r.height() / 2));
  return path.united(square);
}

QColor largeTitle(const ThemeData& theme, const QWidget& w) {
  return theme.text.color.value_or(w.palette().color(QPalette::WindowText));
}

QColor background(const ThemeData& theme, const QWidget& w) {
  if (theme.colorScheme.background.isValid()) return theme.colorScheme.background;
  return w.palette().color(QPalette::Base);
}

QColor scaffold(const ThemeData& theme, const QWidget& w) {
  return theme.scaffoldBackground.isValid() ? theme.scaffoldBackground
                                            : w.palette().color(QPalette::Window);
}

}  // namespace

PeerTabPassword peerTabPassword(const AbModel* ab, const Peer& peer, PeerTabIndex tab) {
  if (tab != PeerTabIndex::ab || !ab || ab->current().isPersonal()) return {};
  if (!peer.password.isEmpty()) return {peer.password, true};
  if (auto fallback = ab->getdefaultSharedPassword()) return {*fallback, true};
  return {};
}

QCoro::Task<void> adoptBookAlias(WindowContext& ctx, Peer peer) {
  if (peer.alias.isEmpty()) co_return;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* bridge = *b;
  const QString id = peer.id;
  const QString key = QStringLiteral("alias");
  auto stored = co_await bridge->mainGetPeerOption(id, key);
  if (!stored || !stored->isEmpty()) co_return;
  // The window may have gone while the option was read.
  auto again = bind(ctx);
  if (!again) co_return;
  const QString alias = peer.alias;
  co_await (*again)->mainSetPeerAlias(id, alias);
}

QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab,
                                   PeerConnectFlags flags) {
  if (tab == PeerTabIndex::ab) co_await adoptBookAlias(ctx, peer);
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

QCoro::Task<MenuEntries> BasePeerCard::buildMenuItems(WindowContext&) {
  co_return MenuEntries{};
}

QCoro::Task<std::vector<PopupMenuEntry*>> BasePeerCard::buildPopupMenuEntry(WindowContext& ctx) {
  MenuEntries items = co_await buildMenuItems(ctx);
  co_return buildMenuEntries(
      items, ctx, MenuConfig{.height = 20, .dividerHeight = 3, .boxWidth = std::nullopt});
}

QWidget* BasePeerCard::build(WindowContext& ctx, QWidget* parent) {
  return new PeerCardWidget(ctx, clone(), parent);
}

QCoro::Task<QString> BasePeerCard::getAlias(WindowContext& ctx, QString id) {
  auto b = bind(ctx);
  if (!b) co_return QString();
  const QString key = QStringLiteral("alias");
  auto alias = co_await (*b)->mainGetPeerOption(id, key);
  co_return alias.value_or(QString());
}

QCoro::Task<void> BasePeerCard::update(WindowContext&) {
  co_return;
}

std::shared_ptr<MenuEntryBase> BasePeerCard::button(const QString& label,
                                                    std::function<void()> action) const {
  auto entry = std::make_shared<MenuEntryButton>(textLabel(label), std::move(action), menuPadding_);
  entry->dismissOnClicked = true;
  return entry;
}

std::shared_ptr<MenuEntryBase> BasePeerCard::connectCommonAction(WindowContext& ctx,
                                                                 const QString& label,
                                                                 CardConnectFlags flags) {
  WindowContext* window = &ctx;
  Peer peer = peer_;
  const PeerTabIndex tab = tab_;
  return button(label, [window, peer, tab, flags] {
    if (flags.isTerminalRunAsAdmin) setEnvTerminalAdmin(*window);
    PeerConnectFlags connectFlags{.isFileTransfer = flags.isFileTransfer,
                                  .isViewCamera = flags.isViewCamera,
                                  .isTcpTunneling = flags.isTcpTunneling,
                                  .isRDP = false,
                                  .isTerminal = flags.isTerminal || flags.isTerminalRunAsAdmin,
                                  .loginMethod = flags.loginMethod};
    [[maybe_unused]] auto opening = connectInPeerTab(*window, peer, tab, connectFlags);
  });
}

std::shared_ptr<MenuEntryBase> BasePeerCard::connectAction(WindowContext& ctx) {
  QString label = translate(ctx, QStringLiteral("Connect"));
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

std::shared_ptr<MenuEntryBase> BasePeerCard::forceAlwaysRelayAction(WindowContext& ctx) {
  WindowContext* window = &ctx;
  const QString id = peer_.id;
  auto getter = [window, id]() -> QCoro::Task<bool> {
    auto b = bind(*window);
    if (!b) co_return false;
    const QString peerId = id;
    const QString key = kForceRelayKey;
    auto value = co_await (*b)->mainGetPeerOption(peerId, key);
    co_return option2bool(key, value.value_or(QString()));
  };
  auto setter = [window, id](bool on) -> QCoro::Task<void> {
    WindowContext* w = window;
    auto b = bind(*w);
    if (!b) co_return;
    const QString peerId = id;
    const QString key = kForceRelayKey;
    const QString value = bool2option(*w, key, on);
    auto written = co_await (*b)->mainSetPeerOption(peerId, key, value);
    if (!written) co_return;
    toast(*w, QStringLiteral("Successful"));
  };
  return MenuEntrySwitch::create(SwitchType::scheckbox,
                                 translate(ctx, QStringLiteral("Always connect via relay")), getter,
                                 setter, true, nullptr, menuPadding_);
}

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
    [[maybe_unused]] auto opening = [](WindowContext* window,
                                       std::shared_ptr<BasePeerCard> self) -> QCoro::Task<void> {
      const QString id = self->peer().id;
      const QString oldName = co_await self->getAlias(*window, id);
      OverlayDialogManager* dialogs = globalDialogs(*window);
      if (!dialogs) co_return;
      renameDialog(*dialogs, oldName, [window, self, oldName](QString submitted) {
        [[maybe_unused]] auto renaming = self->rename(*window, oldName, submitted.trimmed());
      });
    }(window, self);
  });
}

QCoro::Task<void> BasePeerCard::rename(WindowContext& ctx, QString oldName, QString newName) {
  auto self = shared_from_this();
  if (newName == oldName) co_return;
  const QString id = peer_.id;
  if (tab_ == PeerTabIndex::ab) {
    QPointer<FFI> global = globalFFI(ctx).get();
    if (!global) co_return;
    QPointer<AbModel> ab = &global->abModel();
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
      if (auto again = bind(ctx)) [[maybe_unused]]
        auto reload = (*again)->mainLoadRecentPeers();
      toast(ctx, QStringLiteral("Successful"));
      break;
    }
    case PeerTabIndex::fav: {
      auto favs = co_await bridge->mainGetFav();
      if (!favs) co_return;
      if (favs->contains(id)) {
        QStringList kept = *favs;
        kept.removeAll(id);
        auto again = bind(ctx);
        if (!again) co_return;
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

void BasePeerCard::appendAbAndRemove(WindowContext& ctx, MenuEntries& items) {
  if (isLogin(ctx)) items.push_back(addToAb(ctx));
  items.push_back(std::make_shared<MenuEntryDivider>());
  items.push_back(removeAction(ctx));
}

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
  if (!again) co_return MenuEntries{};
  auto hasPassword = co_await (*again)->mainPeerHasPassword(id);
  if (hasPassword.value_or(false)) items.push_back(unrememberPasswordAction(ctx));
  items.push_back(favToggleAction(ctx, favs && favs->contains(id)));
  appendAbAndRemove(ctx, items);
  co_return items;
}

QCoro::Task<void> RecentPeerCard::update(WindowContext& ctx) {
  if (auto b = bind(ctx)) co_await (*b)->mainLoadRecentPeers();
}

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

QCoro::Task<MenuEntries> AddressBookPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  auto global = globalFFI(ctx);
  if (!global) co_return items;
  const AbModel& ab = global->abModel();
  const bool writable = currentAbWritable(ab);
  const bool personal = ab.current().isPersonal();
  items.push_back(std::make_shared<MenuEntryDivider>());
  if (writable) {
    items.push_back(renameAction(ctx));
    if (personal && !peer().hash.isEmpty()) items.push_back(unrememberPasswordAction(ctx));
    if (!personal) items.push_back(changeSharedAbPassword(ctx));
    if (!ab.current().tags.empty()) items.push_back(editTagAction(ctx));
    items.push_back(editNoteAction(ctx));
  }
  QStringList others = ab.addressBooksCanWrite();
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

QCoro::Task<QString> AddressBookPeerCard::getAlias(WindowContext& ctx, QString id) {
  auto global = globalFFI(ctx);
  if (!global) co_return QString();
  const Peer* found = global->abModel().find(id);
  co_return found ? found->alias : QString();
}

std::shared_ptr<MenuEntryBase> AddressBookPeerCard::changeSharedAbPassword(WindowContext& ctx) {
  WindowContext* window = &ctx;
  auto self = shared_from_this();
  const QString label = peer().password.isEmpty() ? QStringLiteral("Set shared password")
                                                  : QStringLiteral("Change Password");
  return button(translate(ctx, label), [window, self] {
    OverlayDialogManager* dialogs = globalDialogs(*window);
    auto global = globalFFI(*window);
    if (!dialogs || !global) return;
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
    QPointer<AbModel> ab = &global->abModel();
    QStringList current;
    for (const auto& tag : ab->getPeerTags(id)) {
      if (tag.is_string()) current << QString::fromStdString(tag.get<std::string>());
    }
    editAbTagDialog(*dialogs, current, [ab, id](QStringList chosen) -> QCoro::Task<void> {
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

QCoro::Task<MenuEntries> MyGroupPeerCard::buildMenuItems(WindowContext& ctx) {
  auto self = shared_from_this();
  MenuEntries items = co_await buildConnectionMenuItems(ctx);
  if (isLogin(ctx)) {
    items.push_back(std::make_shared<MenuEntryDivider>());
    items.push_back(addToAb(ctx));
  }
  co_return items;
}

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
  return std::make_shared<BasePeerCard>(std::move(peer), tab);
}

// ---------------------------------------------------------------- widget

namespace {

constexpr int kGridBar = 40;
constexpr int kPlatformBlock = 42;
constexpr int kMoreRadius = 14;
constexpr int kCheckBox = 18;
constexpr double kCardRadius = 16;
constexpr double kTileRadius = 5;
constexpr double kHoverBorder = 2;

// The round more button: hover and `invert` choose its colours.
void paintMore(QPainter& p, const QRectF& r, const ThemeData& theme, const QWidget& w, bool hovered,
               bool invert) {
  const bool plain = hovered == invert;
  p.setPen(Qt::NoPen);
  p.setBrush(plain ? background(theme, w) : scaffold(theme, w));
  p.drawEllipse(r.center(), kMoreRadius, kMoreRadius);
  p.setBrush(withAlpha(largeTitle(theme, w), hovered ? 1.0 : 0.5));
  // The vertical dots of an 18 icon.
  for (int i = -1; i <= 1; ++i) p.drawEllipse(r.center() + QPointF(0, i * 5.0), 1.7, 1.7);
}

}  // namespace

MoreButton::MoreButton(bool invert, QWidget* parent) : QWidget(parent), invert_(invert) {
  setObjectName(QStringLiteral("moreButton"));
  setFixedSize(2 * kMoreRadius, 2 * kMoreRadius);
  setAttribute(Qt::WA_Hover);
}

void MoreButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintMore(p, QRectF(rect()), MyTheme::of(*this), *this, hovered_, invert_);
}

void MoreButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void MoreButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

QWidget* buildMore(bool invert, QWidget* parent) {
  return new MoreButton(invert, parent);
}

PeerCardWidget::PeerCardWidget(WindowContext& ctx, std::shared_ptr<BasePeerCard> card,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), card_(std::move(card)) {
  setObjectName(QStringLiteral("peerCard"));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // The card and its more button are painted: assistive tools and the acceptance suite find
  // them by what a person reads, the card's title, and by the more button's place.
  setAccessibleName(title());
  moreSpot_ = new QWidget(this);
  moreSpot_->setObjectName(QStringLiteral("moreSpot"));
  moreSpot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  moreSpot_->setAccessibleName(translate(ctx_, QStringLiteral("More")));
  if (auto global = globalFFI(ctx_)) {
    tabs_ = &global->peerTabModel();
    ab_ = &global->abModel();
    QObject::connect(tabs_, &PeerTabModel::changed, this, [this] {
      hovered_ = false;
      look_.valid = false;
      update();
    });
    // Tag colours follow the current book.
    QObject::connect(ab_, &AbModel::changed, this, [this] { update(); });
  }
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(500);
  QObject::connect(longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    select();
  });
}

PeerCardWidget::~PeerCardWidget() = default;

PeerTabModel* PeerCardWidget::tabs() const {
  return tabs_.data();
}

void PeerCardWidget::connectPeer() {
  [[maybe_unused]] auto started = connectInPeerTab(ctx_, card_->peer(), card_->tab());
}

void PeerCardWidget::select() {
  if (auto* t = tabs()) t->select(card_->peer());
}

Observable<PeerUiType>& windowPeerCardUiType(WindowContext& ctx) {
  return ctx.state<PeerCardLayout>().peerCardUiType;
}

PeerUiType PeerCardWidget::uiType() const {
  return windowPeerCardUiType(ctx_).value();
}

bool PeerCardWidget::grid() const {
  return uiType() == PeerUiType::grid;
}

QString PeerCardWidget::title() const {
  const Peer& peer = card_->peer();
  return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

QString PeerCardWidget::subtitle() const {
  const Peer& peer = card_->peer();
  if (hideUsernameOnCard(ctx_)) return peer.hostname;
  QString line = peer.username;
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) line += QLatin1Char('@');
  return line + peer.hostname;
}

QString PeerCardWidget::shownNote() const {
  const PeerTabIndex tab = card_->tab();
  if (tab != PeerTabIndex::ab && tab != PeerTabIndex::group) return {};
  return card_->peer().note;
}

QColor PeerCardWidget::onlineColor() const {
  return card_->peer().online ? kOnline : kOffline;
}

std::vector<QColor> PeerCardWidget::tagColors() const {
  std::vector<QColor> colors;
  const auto& tags = card_->peer().tags;
  if (!tags.is_array()) return colors;
  for (const auto& tag : tags) {
    if (static_cast<int>(colors.size()) == kMaxTagDots) break;
    const QString name =
        tag.is_string() ? QString::fromStdString(tag.get<std::string>()) : QString();
    const int64_t argb = ab_ ? ab_->getCurrentAbTagColor(name) : int64_t(0xFF9E9E9E);
    colors.push_back(QColor::fromRgba(static_cast<QRgb>(argb & 0xFFFFFFFF)));
  }
  return colors;
}

QString PeerCardWidget::tagsToolTip() const {
  const auto& tags = card_->peer().tags;
  if (!tags.is_array() || tags.empty()) return {};
  QStringList names;
  for (const auto& tag : tags) {
    if (tag.is_string()) names << QString::fromStdString(tag.get<std::string>());
  }
  return translate(ctx_, QStringLiteral("Tags")) + QStringLiteral(": ") +
         names.join(QStringLiteral(", "));
}

bool PeerCardWidget::showsPasswordKey() const {
  // Only a shared book's own password: a personal book's hash never counts.
  if (!tabs_ || !ab_) return false;
  return tabs_->currentTab() == static_cast<int>(PeerTabIndex::ab) &&
         !ab_->current().isPersonal() && !card_->peer().password.isEmpty();
}

bool PeerCardWidget::showsCheckBox() const {
  return tabs_ && tabs_->multiSelectionMode();
}

bool PeerCardWidget::checkBoxFramed() const {
  return showsCheckBox() && tabs_->isShiftDown() && tabs_->lastId() == card_->peer().id;
}

QRect PeerCardWidget::actionRect() const {
  const bool isGrid = grid();
  const int mid = isGrid ? height() - kGridBar / 2 : height() / 2;
  if (showsCheckBox()) {
    const int right = width() - 8 - (isGrid ? 0 : 4);
    return QRect(right - kCheckBox, mid - kCheckBox / 2, kCheckBox, kCheckBox);
  }
  const int right = width() - 6;
  return QRect(right - 2 * kMoreRadius, mid - kMoreRadius, 2 * kMoreRadius, 2 * kMoreRadius);
}

QRect PeerCardWidget::onlineDotRect() const {
  // The dot with its 4 above and below.
  if (grid()) return QRect(12, height() - kGridBar / 2 - 7, 6, 14);
  return QRect(kPlatformBlock + 10, height() / 4 - 5, 6, 14);
}

QRect PeerCardWidget::subtitleRect() const {
  if (grid()) {
    const int upper = height() - kGridBar;
    const bool note = !shownNote().isEmpty();
    const int block = 60 + 18 + (note ? 14 : 0);
    const int top = std::max(0, (upper - block) / 2) + 60 + 2;
    return QRect(8, top, width() - 16, 16);
  }
  const int left = kPlatformBlock + 10;
  const int avail = actionRect().left() - 4 - left;
  const QString note = shownNote();
  QFont small = font();
  small.setPixelSize(11);
  const int wanted = QFontMetrics(small).horizontalAdvance(subtitle()) + 2;
  const int w = note.isEmpty() ? avail : std::min(wanted, avail * 3 / 5);
  return QRect(left, height() / 2 + 1, std::max(0, w), height() / 2 - 4);
}

QRect PeerCardWidget::noteRect() const {
  const QRect sub = subtitleRect();
  if (grid()) return QRect(8, sub.bottom() + 1, width() - 16, 14);
  const int margin = uiType() == PeerUiType::list ? 32 : 4;
  const int left = sub.right() + 1 + margin;
  return QRect(left, sub.top(), std::max(0, actionRect().left() - 4 - left), sub.height());
}

QString PeerCardWidget::toolTipAt(QPoint pos) const {
  if (onlineDotRect().contains(pos)) {
    return translate(ctx_,
                     card_->peer().online ? QStringLiteral("Online") : QStringLiteral("Offline"));
  }
  if (!subtitle().isEmpty() && subtitleRect().contains(pos)) return subtitle();
  if (!shownNote().isEmpty() && noteRect().contains(pos)) return shownNote();
  return tagsToolTip();
}

bool PeerCardWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), plainToolTip(tip), this);
    }
    return true;
  }
  return QWidget::event(event);
}

void PeerCardWidget::paintAction(QPainter& p, const QRect& r) {
  const auto& theme = MyTheme::of(*this);
  if (!showsCheckBox()) {
    paintMore(p, QRectF(r), theme, *this, moreHovered_, false);
    return;
  }
  const QRectF box = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
  if (tabs_->isPeerSelected(card_->peer().id)) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kAccent));
    p.drawRoundedRect(box, 2.5, 2.5);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    p.drawPolyline(
        QPolygonF({c + QPointF(-4.5, 0), c + QPointF(-1.2, 3.3), c + QPointF(4.8, -3.2)}));
  } else {
    p.setPen(QPen(withAlpha(largeTitle(theme, *this), 0.6), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 2, 2);
  }
  if (checkBoxFramed()) {
    p.setPen(QPen(QColor(kAccent), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r).adjusted(-1.5, -1.5, 1.5, 1.5));
  }
}

const PeerCardWidget::Look& PeerCardWidget::look() {
  const auto& theme = MyTheme::of(*this);
  const PeerUiType type = uiType();
  if (look_.valid && look_.type == type && look_.size == size() && look_.theme == &theme)
    return look_;
  Look l;
  l.valid = true;
  l.type = type;
  l.size = size();
  l.theme = &theme;
  const Peer& peer = card_->peer();
  l.platformColor = str2color(peer.id + peer.platform, 127);
  l.textBackground = background(theme, *this);
  l.titleColor = largeTitle(theme, *this);
  const bool isGrid = type == PeerUiType::grid;
  l.lineColor = isGrid ? withAlpha(Qt::white, 0.7) : withAlpha(l.titleColor, 0.6);
  l.titleFont = font();
  l.titleFont.setPixelSize(static_cast<int>(theme.text.titleSmall));
  l.lineFont = font();
  l.lineFont.setPixelSize(isGrid ? 12 : 11);
  l.noteFont = font();
  l.noteFont.setPixelSize(isGrid ? 10 : 11);
  l.dot = onlineDotRect();
  l.action = actionRect();
  moreSpot_->setGeometry(l.action);
  moreSpot_->setVisible(!showsCheckBox());
  l.sub = subtitleRect();
  const QString note = shownNote();
  if (!note.isEmpty()) l.noteBox = noteRect();
  const int titleLeft = l.dot.right() + 1 + 8;
  l.titleBox =
      isGrid ? QRect(titleLeft, height() - kGridBar, std::max(0, l.action.left() - 6 - titleLeft),
                     kGridBar)
             : QRect(titleLeft, 2, std::max(0, l.action.left() - 4 - titleLeft), height() / 2 - 2);
  l.title = QFontMetrics(l.titleFont).elidedText(title(), Qt::ElideRight, l.titleBox.width());
  l.subtitle = QFontMetrics(l.lineFont).elidedText(subtitle(), Qt::ElideRight, l.sub.width());
  if (!note.isEmpty())
    l.note = QFontMetrics(l.noteFont).elidedText(note, Qt::ElideRight, l.noteBox.width());
  if (isGrid) {
    const int upper = height() - kGridBar;
    l.colorArea = topOrBottomRounded(QRectF(0, 0, width(), upper), 14, true);
    l.textArea = topOrBottomRounded(QRectF(0, upper, width(), kGridBar), 14, false);
  } else {
    l.colorArea = sideRounded(QRectF(0, 0, kPlatformBlock, height()), kTileRadius, true);
    l.textArea = sideRounded(QRectF(kPlatformBlock, 0, width() - kPlatformBlock, height()),
                             kTileRadius, false);
  }
  look_ = std::move(l);
  return look_;
}

void PeerCardWidget::resizeEvent(QResizeEvent* event) {
  look_.valid = false;
  QWidget::resizeEvent(event);
}

void PeerCardWidget::paintGrid(QPainter& p, const Look& l) {
  const Peer& peer = card_->peer();
  const int upper = height() - kGridBar;
  // The two parts rounded on their outer corners: cheaper than a clip.
  p.setPen(Qt::NoPen);
  p.setBrush(l.platformColor);
  p.drawPath(l.colorArea);
  p.setBrush(l.textBackground);
  p.drawPath(l.textArea);
  const int block = 60 + 18 + (l.note.isEmpty() ? 0 : 14);
  const int top = std::max(0, (upper - block) / 2);
  const QImage& picture = platformPicture(peer.platform, 60, devicePixelRatioF());
  if (!picture.isNull()) p.drawImage(QPointF((width() - 60) / 2.0, top), picture);
  p.setFont(l.lineFont);
  p.setPen(l.lineColor);
  p.drawText(l.sub, Qt::AlignCenter, l.subtitle);
  if (!l.note.isEmpty()) {
    p.setFont(l.noteFont);
    p.setPen(withAlpha(Qt::white, 0.38));
    p.drawText(l.noteBox, Qt::AlignCenter, l.note);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(onlineColor());
  p.drawEllipse(QRectF(l.dot).center(), 3, 3);
  p.setFont(l.titleFont);
  p.setPen(l.titleColor);
  p.drawText(l.titleBox, Qt::AlignVCenter | Qt::AlignLeft, l.title);
  paintAction(p, l.action);
  if (showsPasswordKey()) p.drawPixmap(QPointF(12, 4), keyPicture(12));
  const auto colors = tagColors();
  if (!colors.empty()) {
    p.save();
    p.translate(width() - 12, 4);
    TagPainter(colors, 4).paint(p);
    p.restore();
  }
}

void PeerCardWidget::paintRow(QPainter& p, const Look& l) {
  const Peer& peer = card_->peer();
  p.setPen(Qt::NoPen);
  p.setBrush(l.platformColor);
  p.drawPath(l.colorArea);
  p.setBrush(l.textBackground);
  p.drawPath(l.textArea);
  const QImage& picture = platformPicture(peer.platform, 30, devicePixelRatioF());
  if (!picture.isNull())
    p.drawImage(QPointF((kPlatformBlock - 30) / 2.0, (height() - 30) / 2.0), picture);
  if (showsPasswordKey()) p.drawPixmap(QPointF(1, 1), keyPicture(6));
  p.setBrush(onlineColor());
  p.drawEllipse(QRectF(l.dot).center(), 3, 3);
  p.setFont(l.titleFont);
  p.setPen(l.titleColor);
  p.drawText(l.titleBox, Qt::AlignVCenter | Qt::AlignLeft, l.title);
  p.setFont(l.lineFont);
  p.setPen(l.lineColor);
  p.drawText(l.sub, Qt::AlignVCenter | Qt::AlignLeft, l.subtitle);
  if (!l.note.isEmpty()) p.drawText(l.noteBox, Qt::AlignVCenter | Qt::AlignLeft, l.note);
  paintAction(p, l.action);
  const auto colors = tagColors();
  if (!colors.empty()) {
    p.save();
    p.translate(width() - 10, 2);
    TagPainter(colors, 3).paint(p);
    p.restore();
  }
}

void PeerCardWidget::paintEvent(QPaintEvent*) {
  const Look& l = look();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool isGrid = l.type == PeerUiType::grid;
  if (isGrid) {
    paintGrid(p, l);
  } else {
    paintRow(p, l);
  }
  if (hovered_) {
    const double radius = isGrid ? kCardRadius : kTileRadius;
    p.setPen(QPen(MyTheme::of(*this).colorScheme.primary, kHoverBorder));
    p.setBrush(Qt::NoBrush);
    const double inset = kHoverBorder / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  }
}

void PeerCardWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (tabs_ && tabs_->multiSelectionMode()) {
    // Not a double click in this mode: a second click, which selects again.
    mousePressEvent(event);
    return;
  }
  if (actionRect().contains(event->position().toPoint())) {
    mousePressEvent(event);
    return;
  }
  longPress_->stop();
  connectPeer();
}

void PeerCardWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  longPressed_ = false;
  if (!showsCheckBox() && actionRect().contains(event->position().toPoint())) {
    // The menu opens where the press was, whenever the release comes.
    morePressed_ = true;
    menuAt_ = event->globalPosition().toPoint();
    return;
  }
  longPress_->start();
}

void PeerCardWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (morePressed_) {
    morePressed_ = false;
    [[maybe_unused]] auto opening = openMenu(menuAt_);
    return;
  }
  if (!longPress_->isActive()) return;
  longPress_->stop();
  if (!longPressed_ && rect().contains(event->position().toPoint())) select();
}

void PeerCardWidget::mouseMoveEvent(QMouseEvent* event) {
  const bool over = !showsCheckBox() && actionRect().contains(event->position().toPoint());
  if (over != moreHovered_) {
    moreHovered_ = over;
    update(actionRect());
  }
  QWidget::mouseMoveEvent(event);
}

void PeerCardWidget::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PeerCardWidget::leaveEvent(QEvent* event) {
  hovered_ = false;
  moreHovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

QCoro::Task<void> PeerCardWidget::openMenu(QPoint at) {
  QPointer<PeerCardWidget> self(this);
  std::shared_ptr<BasePeerCard> card = card_;
  WindowContext& ctx = ctx_;
  std::vector<PopupMenuEntry*> rows = co_await card->buildPopupMenuEntry(ctx);
  QWidget* overlay = self ? popupMenuOverlay(ctx) : nullptr;
  if (!overlay || rows.empty()) {
    qDeleteAll(rows);
    co_return;
  }
  const RelativeRect position =
      RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(at)), QSizeF(overlay->size()));
  co_await showMenu(ctx, std::move(rows), position, ShowMenuOptions{.elevation = 8});
}

}  // namespace ui
