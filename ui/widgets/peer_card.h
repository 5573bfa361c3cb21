#pragma once
// The peer cards of the peer lists: the card of one peer in its three layouts
// (grid card, tile, list row), the five kinds of card with the context menu
// each offers, and the connect action of a card (which password a card of an
// address book passes).

#include <QMargins>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "widgets/menu_entries.h"

class QTimer;

namespace ui {

enum class PeerUiType { grid, tile, list };

// The window's card layout, which every card and every peer list follows.
struct PeerCardLayout {
  Observable<PeerUiType> peerCardUiType{PeerUiType::grid};
};
Observable<PeerUiType>& windowPeerCardUiType(WindowContext& ctx);

class PopupMenuEntry;
struct WindowContext;

// What a card's connect action opens; none set: a remote desktop.
struct PeerConnectFlags {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool isTerminal = false;
  QString loginMethod = QString();
};

class AbModel;

// The password a card of `tab` passes: on the address-book tab with a shared
// current book the entry's password, else the book's default shared password,
// both marked shared; otherwise none (empty, not shared).
struct PeerTabPassword {
  QString password;
  bool isShared = false;
};
PeerTabPassword peerTabPassword(const AbModel* ab, const Peer& peer, PeerTabIndex tab);
// The book's alias of an address-book peer becomes the core's alias for its
// ID when the core has none.
QCoro::Task<void> adoptBookAlias(WindowContext& ctx, Peer peer);

// Opens a session for a card's peer. On the address-book tab the book's alias
// becomes the core's alias when the core has none; a shared book passes the
// entry's password, else the book's default shared password, as shared; a
// personal book and every other tab pass no password.
QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab,
                                   PeerConnectFlags flags = {});

// Whether the current book takes changes: a legacy book, the personal book,
// or a shared book whose rule lets its members write; never the placeholder.
bool currentAbWritable(const AbModel& ab);

// The connection entries' flags; the administrator terminal also sets the
// core's mark for it before the session opens.
struct CardConnectFlags {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTcpTunneling = false;
  bool isTerminal = false;
  bool isTerminalRunAsAdmin = false;
  QString loginMethod = QString();
};

class BasePeerCard : public std::enable_shared_from_this<BasePeerCard> {
 public:
  BasePeerCard(Peer peer, PeerTabIndex tab, QMargins menuPadding = QMargins(12, 0, 3, 0));
  virtual ~BasePeerCard() = default;

  const Peer& peer() const { return peer_; }
  PeerTabIndex tab() const { return tab_; }
  const QMargins& menuPadding() const { return menuPadding_; }
  virtual std::shared_ptr<BasePeerCard> clone() const {
    return std::make_shared<BasePeerCard>(*this);
  }

  // The card kind's menu items, built anew for every opening; none for the
  // base. The card must be held by a shared pointer: the entries keep it.
  virtual QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx);
  // What every kind's menu begins with: the session kinds, "Request
  // approval" and the relay switch.
  QCoro::Task<MenuEntries> buildConnectionMenuItems(WindowContext& ctx);
  // The rows of the card's popup menu: each item built with rows 20 high and
  // dividers 3 high, in order.
  QCoro::Task<std::vector<PopupMenuEntry*>> buildPopupMenuEntry(WindowContext& ctx);
  // The card widget, for the layout the window's peer lists use.
  QWidget* build(WindowContext& ctx, QWidget* parent = nullptr);

  // The alias offered for renaming: the core's for the peer's ID.
  virtual QCoro::Task<QString> getAlias(WindowContext& ctx, QString id);
  // Reloads the card's list after a rename; nothing for kinds without one.
  virtual QCoro::Task<void> update(WindowContext& ctx);

  // The entries, each for this card's peer.
  std::shared_ptr<MenuEntryBase> connectCommonAction(WindowContext& ctx, const QString& label,
                                                     CardConnectFlags flags = {});
  std::shared_ptr<MenuEntryBase> connectAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> transferFileAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> viewCameraAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> terminalAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> terminalRunAsAdminAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> tcpTunnelingAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> requestApprovalAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> forceAlwaysRelayAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> renameAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> unrememberPasswordAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> addFavAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> rmFavAction(WindowContext& ctx,
                                             std::function<QCoro::Task<void>()> reload = {});
  std::shared_ptr<MenuEntryBase> addToAb(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> wolAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> removeAction(WindowContext& ctx);
  // Add to or remove from the favourites, by whether the peer is one.
  std::shared_ptr<MenuEntryBase> favToggleAction(WindowContext& ctx, bool favorite);
  // The end of the recent, favourite and discovered menus: "add to an
  // address book" while logged in, then remove after a divider.
  void appendAbAndRemove(WindowContext& ctx, MenuEntries& items);

  // The actions behind the entries, run after the menu has closed.
  QCoro::Task<void> rename(WindowContext& ctx, QString oldName, QString newName);
  QCoro::Task<void> remove(WindowContext& ctx);
  QCoro::Task<void> forgetPassword(WindowContext& ctx);
  QCoro::Task<void> addFavorite(WindowContext& ctx);
  QCoro::Task<void> removeFavorite(WindowContext& ctx, std::function<QCoro::Task<void>()> reload);

 protected:
  std::shared_ptr<MenuEntryBase> button(const QString& label, std::function<void()> action) const;

 private:
  Peer peer_;
  PeerTabIndex tab_;
  QMargins menuPadding_;
};

class RecentPeerCard : public BasePeerCard {
 public:
  explicit RecentPeerCard(Peer peer, QMargins menuPadding = QMargins(12, 0, 3, 0))
      : BasePeerCard(std::move(peer), PeerTabIndex::recent, menuPadding) {}
  std::shared_ptr<BasePeerCard> clone() const override {
    return std::make_shared<RecentPeerCard>(*this);
  }
  QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx) override;
  QCoro::Task<void> update(WindowContext& ctx) override;
};

class FavoritePeerCard : public BasePeerCard {
 public:
  explicit FavoritePeerCard(Peer peer, QMargins menuPadding = QMargins(12, 0, 3, 0))
      : BasePeerCard(std::move(peer), PeerTabIndex::fav, menuPadding) {}
  std::shared_ptr<BasePeerCard> clone() const override {
    return std::make_shared<FavoritePeerCard>(*this);
  }
  QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx) override;
  QCoro::Task<void> update(WindowContext& ctx) override;
};

class DiscoveredPeerCard : public BasePeerCard {
 public:
  explicit DiscoveredPeerCard(Peer peer, QMargins menuPadding = QMargins(12, 0, 3, 0))
      : BasePeerCard(std::move(peer), PeerTabIndex::lan, menuPadding) {}
  std::shared_ptr<BasePeerCard> clone() const override {
    return std::make_shared<DiscoveredPeerCard>(*this);
  }
  QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx) override;
};

class AddressBookPeerCard : public BasePeerCard {
 public:
  explicit AddressBookPeerCard(Peer peer, QMargins menuPadding = QMargins(12, 0, 3, 0))
      : BasePeerCard(std::move(peer), PeerTabIndex::ab, menuPadding) {}
  std::shared_ptr<BasePeerCard> clone() const override {
    return std::make_shared<AddressBookPeerCard>(*this);
  }
  QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx) override;
  // The current book's alias of the peer; "" when the book has no such peer.
  QCoro::Task<QString> getAlias(WindowContext& ctx, QString id) override;

  std::shared_ptr<MenuEntryBase> changeSharedAbPassword(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> editTagAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> editNoteAction(WindowContext& ctx);
  std::shared_ptr<MenuEntryBase> existIn(WindowContext& ctx);
};

class MyGroupPeerCard : public BasePeerCard {
 public:
  explicit MyGroupPeerCard(Peer peer, QMargins menuPadding = QMargins(12, 0, 3, 0))
      : BasePeerCard(std::move(peer), PeerTabIndex::group, menuPadding) {}
  std::shared_ptr<BasePeerCard> clone() const override {
    return std::make_shared<MyGroupPeerCard>(*this);
  }
  QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx) override;
};

// The round more button (a circle of radius 14 with vertical dots) that
// follows the pointer's hover only; its owner opens the menu. `invert` swaps
// its two background colours.
class MoreButton : public QWidget {
  Q_OBJECT
 public:
  explicit MoreButton(bool invert = false, QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool invert_;
  bool hovered_ = false;
};
QWidget* buildMore(bool invert = false, QWidget* parent = nullptr);

// The card kind of a tab.
std::shared_ptr<BasePeerCard> makePeerCard(Peer peer, PeerTabIndex tab);

// The card widget: painted in one pass, as the lists repaint many at a time.
// Grid: the platform picture over the peer's colour, with the title bar
// below; tile and list: the platform block at the left, two lines of text
// beside it. A double click connects unless multi-selection is on; a click or
// long press selects in that mode; the more button opens the menu where it
// was pressed.
class PeerCardWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGridWidth = 220;
  static constexpr int kGridHeight = 140;
  static constexpr int kTileHeight = 42;
  static constexpr int kMaxTagDots = 25;

  PeerCardWidget(WindowContext& ctx, std::shared_ptr<BasePeerCard> card, QWidget* parent = nullptr);
  ~PeerCardWidget() override;
  const BasePeerCard& card() const { return *card_; }
  std::shared_ptr<BasePeerCard> sharedCard() const { return card_; }
  // What a double click does outside multi-selection.
  void connectPeer();

  // What the card shows, as it paints it.
  QString title() const;
  QString subtitle() const;
  // Empty when the card shows none.
  QString shownNote() const;
  QColor onlineColor() const;
  std::vector<QColor> tagColors() const;
  bool showsPasswordKey() const;
  bool showsCheckBox() const;
  // The anchor of a shift-click range is framed.
  bool checkBoxFramed() const;
  bool grid() const;
  bool hovered() const { return hovered_; }
  // Where the more button or the check box lies.
  QRect actionRect() const;
  QRect onlineDotRect() const;
  QRect subtitleRect() const;
  // The tooltip at `pos`: "Online"/"Offline" on the dot, the whole text on
  // the user line or the note, the tags elsewhere; none on the title.
  QString toolTipAt(QPoint pos) const;
  QString tagsToolTip() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // Where the painted more button lies, named for assistive tools; clicks pass to the card.
  QWidget* moreSpot_ = nullptr;
  QCoro::Task<void> openMenu(QPoint at);
  // What a paint needs that only a new size, layout, theme or model state
  // changes: the lists repaint every card on each keystroke of a search.
  struct Look {
    bool valid = false;
    PeerUiType type{};
    QSize size;
    const void* theme = nullptr;
    QColor platformColor, textBackground, titleColor, lineColor;
    QFont titleFont, lineFont, noteFont;
    QString title, subtitle, note;
    QRect dot, action, sub, noteBox, titleBox;
    // The peer's colour and the text's background.
    QPainterPath colorArea, textArea;
  };
  const Look& look();
  void paintGrid(QPainter& p, const Look& look);
  void paintRow(QPainter& p, const Look& look);
  void paintAction(QPainter& p, const QRect& r);
  QRect noteRect() const;
  PeerUiType uiType() const;
  PeerTabModel* tabs() const;
  void select();

  WindowContext& ctx_;
  std::shared_ptr<BasePeerCard> card_;
  QPointer<PeerTabModel> tabs_;
  QPointer<AbModel> ab_;
  bool hovered_ = false;
  bool moreHovered_ = false;
  bool morePressed_ = false;
  QPoint menuAt_;
  QTimer* longPress_ = nullptr;
  bool longPressed_ = false;
  Look look_;
};

}  // namespace ui
