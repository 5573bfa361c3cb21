#pragma once
// The connection-manager window (`--cm`): one tab per incoming connection with its card (who,
// for how long, what they may do, the decisions to take), and when widened, the chat with the
// selected connection or its file-transfer log beside the cards. Closing the window ends every
// connection and the process.

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "models/incoming_client.h"
#include "widgets/remote_block.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace ui {

struct WindowContext;
class DesktopTab;
class DesktopTabController;
class ServerModel;
class ChatModel;
class CmFileModel;
class UiTimer;

inline constexpr QRgb kCmAccent = 0xFFEA4928;

// The window's root: the border, and the body, which follows the global aggregate's models.
class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopServerPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopServerPage() override;

  class ConnectionManager* body() const { return body_; }
  // The window closes by the user or by the models: every connection is closed, the global
  // aggregate closed, and then the process ends. Runs once.
  void closeWindow();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QCoro::Task<void> onWindowClose();

  WindowContext& ctx_;
  // Outlives the context: the window goes after the window's state.
  engine::Engine* engine_;
  std::shared_ptr<DesktopTabController> tabController_;
  CmTabs* tabs_ = nullptr;
  class ConnectionManager* body_ = nullptr;
  QWidget* border_ = nullptr;
  bool closing_ = false;
};

// The body: "Waiting" with its own title bar while nobody is connected, else the tab strip
// with the cards and, in a wide window, the side page.
class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                    std::function<void()> closeWindow, QWidget* parent = nullptr);
  ~ConnectionManager() override;

  const BlockFlag& cardsBlocked() const { return cardsBlocked_; }
  const BlockFlag& sidePageBlocked() const { return sidePageBlocked_; }
  // Null while no client is listed.
  DesktopTab* tabFrame() const { return frame_; }
  QWidget* waitingPage() const { return waiting_; }
  // The side page's slot and the cards' panel; null while no client is listed.
  QWidget* sideArea() const { return sideArea_; }
  QWidget* cardArea() const { return cardArea_; }
  // What the side page shows now (the chat, the file log or an empty placeholder).
  QWidget* sidePage() const { return sidePage_; }

  // The system's close button of the window: with two tabs or more, asks first unless the
  // user turned the question off. True when the window closes.
  QCoro::Task<bool> handleWindowCloseButton();
  // Both blocks looked at again, as when the application comes back to the front.
  void recheckBlocks();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void rebuildSidePage();
  void onSelected(const QString& key);
  QWidget* buildTitleBar();
  QWidget* buildSidePage();
  // What the side page shows for the selected client: "empty", "file", "chat" or "chat, read only".
  QString sidePageKind() const;

  WindowContext& ctx_;
  engine::Engine* engine_;
  std::shared_ptr<DesktopTabController> controller_;
  std::function<void()> closeWindow_;
  BlockFlag cardsBlocked_;
  BlockFlag sidePageBlocked_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QWidget> waiting_;
  QPointer<DesktopTab> frame_;
  QPointer<QWidget> sideArea_;
  QPointer<QWidget> cardArea_;
  QPointer<QWidget> sidePage_;
  QVBoxLayout* sideLayout_ = nullptr;
  QString sideKind_;
  bool hadClients_ = false;
};

// The page of one client's tab; follows the server model's record of that client.
QWidget* buildConnectionCard(WindowContext& ctx, const Client& client);

// Who is connecting and for how long.
class CmHeader : public QWidget {
  Q_OBJECT
 public:
  CmHeader(WindowContext& ctx, int64_t clientId, QWidget* parent = nullptr);
  int connectedSeconds() const { return connectedSeconds_; }
  // The shown texts, top to bottom, without the avatar.
  QStringList texts() const;
  // The chat or file-log button; null when the client has none.
  QPushButton* sideButton() const { return sideButton_; }

 private:
  void rebuild();
  void refreshStatus();

  WindowContext& ctx_;
  int64_t clientId_;
  int connectedSeconds_ = 0;
  UiTimer* secondsTimer_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* sideButton_ = nullptr;
  // The avatar shown and the text it was built from.
  QPointer<QWidget> avatar_;
  QString avatarSource_;
};

// One permission: the accent colour when granted (dimmed when it cannot be changed), grey when
// not; its tooltip says which and whether it is on.
class PermissionTile : public QWidget {
  Q_OBJECT
 public:
  PermissionTile(QString name, bool value, bool enabled, QString label, std::function<void()> onTap,
                 QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  bool value() const { return value_; }
  bool enabled() const { return enabled_; }
  QColor fill() const;
  void tap();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;

 private:
  QString name_;
  bool value_;
  bool enabled_;
  std::function<void()> onTap_;
};

// What the remote side may do, as tiles the local user turns on and off.
class PrivilegeBoard : public QWidget {
  Q_OBJECT
 public:
  PrivilegeBoard(WindowContext& ctx, int64_t clientId, QWidget* parent = nullptr);
  std::vector<PermissionTile*> tiles() const;
  PermissionTile* tile(const QString& name) const;

 private:
  void rebuild();
  WindowContext& ctx_;
  int64_t clientId_;
  QWidget* grid_ = nullptr;
};

// The decisions on a connection, by its state: pending, authorised or ended.
class CmControlPanel : public QWidget {
  Q_OBJECT
 public:
  CmControlPanel(WindowContext& ctx, int64_t clientId, QWidget* parent = nullptr);
  // The shown buttons' texts, top to bottom, left to right (untranslated).
  QStringList buttonTexts() const;
  QPushButton* button(const QString& text) const;

 private:
  void rebuild();
  QPushButton* buildButton(QRgb colour, std::function<void()> action, const QString& text, QRgb textColour,
                           bool border = false, std::function<void(QPoint globalPos)> onTapDown = {},
                           const QString& tooltip = QString());
  void handleClose();
  void openAudioInputMenu(QPoint globalPos);

  WindowContext& ctx_;
  int64_t clientId_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
};

// The log of the selected file-transfer connection, oldest first.
class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  FileTransferLogPage(WindowContext& ctx, CmFileModel& model, QWidget* parent = nullptr);
  // Per card, its texts top to bottom (the label of the action first).
  std::vector<QStringList> cardTexts() const;

 private:
  void rebuild();
  WindowContext& ctx_;
  QPointer<CmFileModel> model_;
  QVBoxLayout* list_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace ui
