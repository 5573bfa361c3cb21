#pragma once
// What every peer card shares: its peer and tab, the connect action of a card
// (which password a card of an address book passes), its popup menu built
// from the card kind's items, and a plain card widget that the peer lists
// show until a card kind supplies its own.

#include <QMargins>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

#include "common/widgets/menu_entries.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"

namespace ui {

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
QCoro::Task<void> connectInPeerTab(WindowContext& ctx, Peer peer, PeerTabIndex tab, PeerConnectFlags flags = {});

class BasePeerCard {
 public:
  BasePeerCard(Peer peer, PeerTabIndex tab, QMargins menuPadding = QMargins(12, 0, 3, 0));
  virtual ~BasePeerCard() = default;

  const Peer& peer() const { return peer_; }
  PeerTabIndex tab() const { return tab_; }
  const QMargins& menuPadding() const { return menuPadding_; }

  // The card kind's menu items; none for the base.
  virtual QCoro::Task<MenuEntries> buildMenuItems(WindowContext& ctx);
  // The rows of the card's popup menu: each item built with rows 20 high and
  // dividers 3 high, in order.
  QCoro::Task<std::vector<PopupMenuEntry*>> buildPopupMenuEntry(WindowContext& ctx);
  // The card widget: a double click connects (connectInPeerTab with no
  // flags), a secondary click opens the popup menu.
  QWidget* build(WindowContext& ctx, QWidget* parent = nullptr);

 private:
  Peer peer_;
  PeerTabIndex tab_;
  QMargins menuPadding_;
};

// The plain card: the peer's alias or formatted ID, its user and host, and an
// online dot.
class PeerCardWidget : public QWidget {
  Q_OBJECT
 public:
  PeerCardWidget(WindowContext& ctx, std::shared_ptr<BasePeerCard> card, QWidget* parent = nullptr);
  const BasePeerCard& card() const { return *card_; }
  // What a double click does.
  void connectPeer();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QCoro::Task<void> openMenu(QPoint at);

  WindowContext& ctx_;
  std::shared_ptr<BasePeerCard> card_;
};

}  // namespace ui
