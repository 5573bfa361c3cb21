#pragma once
// The right pane of the home page: the "Control Remote Desktop" card where
// the user types a peer ID and opens a session (a remote desktop with
// "Connect", other kinds and requests for approval from the menu), the peer
// tabs below it and the service status line at the bottom.

#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

#include "base/formatter/id_formatter.h"
#include "widgets/popup_menu.h"


namespace ui {

struct WindowContext;
class OnlineStatusWidget;
class AllPeersLoader;
class AutocompletePeerTile;

// The card's title row: the translated "Control Remote Desktop" and a help
// icon whose tooltip explains the ID field.
QWidget* getConnectionPageTitle(WindowContext& ctx);

// The kind of session a connect action asks for; none set: a remote desktop.
struct ConnectKind {
  bool isFileTransfer = false;
  bool isTcpTunneling = false;
  bool isTerminal = false;
  bool isViewCamera = false;
};

// The menu button whose arrow turns by half a turn while its menu is open.
class ConnectMenuButton : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectMenuButton(QWidget* parent = nullptr);
  bool menuOpen() const { return open_; }
  void setMenuOpen(bool open);

 signals:
  void tapped(QPoint globalPosition);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool open_ = false;
  QPoint pressed_at_;
};

class ConnectionPage : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // Opens a session of that kind for the ID in the field, without blanks.
  void onConnect(ConnectKind kind = {});

  IDTextEditingController& idController() { return id_controller_; }
  TextEditingController& fieldController() { return field_controller_; }
  QLineEdit& idField() const { return *field_; }
  QPushButton& connectButton() const { return *connect_button_; }
  ConnectMenuButton& menuButton() const { return *menu_button_; }
  // The menu while it is open; null otherwise.
  PopupMenuRoute* menu() const { return menu_ && menu_->isOpen() ? menu_.data() : nullptr; }
  OnlineStatusWidget* statusLine() const { return status_line_; }
  bool focused() const { return focused_; }
  AllPeersLoader& peersLoader() const { return *loader_; }
  // The suggestions under the ID field while it has text; null when hidden.
  QWidget* suggestions() const { return suggestions_ && suggestions_->isVisible() ? suggestions_.data() : nullptr; }
  std::vector<AutocompletePeerTile*> suggestionTiles() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onFieldEdited(const QString& text);
  // The controller's text shown in the field, a whole-text selection kept.
  void fieldFromController();
  void openMenu(QPoint globalPosition);
  void connectForApproval(ConnectKind kind);
  // True (and the person told) when `id` is empty.
  bool askForMissingId(const QString& id);
  QCoro::Task<void> loadLastRemoteId();
  // The known peers that the typed text finds, shown under the field.
  void refreshSuggestions();

  WindowContext& ctx_;
  IDTextEditingController id_controller_;
  TextEditingController field_controller_;
  QLineEdit* field_;
  QPushButton* connect_button_;
  ConnectMenuButton* menu_button_;
  QPointer<PopupMenuRoute> menu_;
  OnlineStatusWidget* status_line_ = nullptr;
  QPointer<QWidget> window_;
  QString hint_;
  bool focused_ = false;
  std::unique_ptr<AllPeersLoader> loader_;
  QPointer<QWidget> suggestions_;
};

}  // namespace ui
