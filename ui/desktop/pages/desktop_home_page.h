#pragma once
// The page of the main window's "Home" tab: this machine's side on the left
// (its ID, one-time password, a tip and one help card at a time) and the
// connection page on the right. It also polls the core every second for the
// own ID, the service error, the stopped-service option and the permissions
// the user was sent to grant, and takes the deep links that reach the
// running application.

#include <QLineEdit>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "desktop/settings/settings_tab_key.h"
#include "ground/stop_service_state.h"
#include "shell/uni_links.h"

class QVBoxLayout;
class QLabel;

namespace ui {

struct WindowContext;
class ConnectionPage;
class RemoteBlock;
class OnlineStatusWidget;

// The incoming-only build's window size on the home tab: the measured home
// size (280 x 300 at first) plus 2 in width and 38 in height for the frame.
struct IncomingOnlyHomeSize {
  QSize size{280, 300};
};
QSize getIncomingOnlyHomeSize(WindowContext& ctx);
// Gives the window `size`, then lets the user resize it or not.
void resizeWindow(WindowContext& ctx, QSize size, bool resizable);

struct HomePageSettings {
  std::chrono::milliseconds refreshInterval{1000};
  // The incoming-only window fits its content this long after a change.
  std::chrono::milliseconds resizeDelay{300};
  QString downloadUrl = QStringLiteral("https://www.amberlyn.example/download");
  // The version is appended.
  QString releaseNotesBase = QStringLiteral("https://www.amberlyn.example/releases/");
};

// What the home page hands to modules built elsewhere; unset, the action is
// logged as not available.
struct HomePageHooks {
  // Starts the update from the URL.
  std::function<void(const QString& url)> handleUpdate;
};

// A read-only field that copies its text on a double click (when allowed)
// and tells the user so.
class CopyableField : public QLineEdit {
  Q_OBJECT
 public:
  CopyableField(WindowContext& ctx, QWidget* parent = nullptr);
  void setCopyAllowed(bool allowed) { copy_allowed_ = allowed; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The text at 22 pixels, smaller (down to 12) where it would not fit the field: a ten-character
  // password ran under the refresh button and lost its first characters.
  void fitText();

  WindowContext& ctx_;
  bool copy_allowed_ = true;
};

struct InstallCardOptions {
  bool closeButton = false;
  QString help;
  QString link;
};

// Which help card the page shows.
enum class HelpCard { none, update, serviceError, screenRecording, accessibility, inputMonitoring, installDaemon, quit };

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopHomePage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  // A help card: title, text and button label (each left out when empty)
  // with the button's action. With "hide-help-cards" set, any card but the
  // background-service one is an empty box.
  QWidget* buildInstallCard(const QString& title, const QString& content, const QString& btnText,
                            std::function<void()> onPressed, InstallCardOptions options = {});

  // One status tick, in order: own ID, service error, "stop-service", the
  // watched permissions. Rebuilds when any of them changed.
  QCoro::Task<void> refreshStatus();
  // Recomputes the boards and the help card.
  void rebuild();

  HelpCard helpCard() const { return help_card_; }
  QWidget* helpCardWidget() const { return help_card_widget_; }
  CopyableField* idField() const { return id_field_; }
  CopyableField* passwordField() const { return password_field_; }
  QWidget* refreshButton() const { return refresh_button_; }
  QWidget* editButton() const { return edit_button_; }
  QWidget* leftPane() const { return left_; }
  ConnectionPage* connectionPage() const { return connection_page_; }
  OnlineStatusWidget* statusLine() const { return status_line_; }
  StopServiceState& stopService() { return stop_service_; }
  // The freeze of the whole page while this machine is controlled from afar.
  RemoteBlock* remoteBlock() const { return remote_block_; }
  int rebuildCount() const { return rebuild_count_; }
  // Whether the page's tab is the selected one; an incoming-only window
  // fits its size to the page only then.
  void setShownInTab(bool shown) { shown_in_tab_ = shown; }

 signals:
  // The user asked for the settings, opened at `page`.
  void settingsRequested(SettingsTabKey page);

 private:
  QWidget* buildIdBoard();
  QWidget* buildPasswordBoard();
  void updateBoards();
  QWidget* buildHelpCard();
  void updateWindowSize();
  void scheduleWindowSizeUpdate();

  WindowContext& ctx_;
  bool incoming_only_;
  bool outgoing_only_;
  QString service_error_;
  StopServiceState stop_service_;
  bool watch_screen_recording_ = false;
  bool watch_accessibility_ = false;
  bool watch_input_monitoring_ = false;
  bool update_card_closed_ = false;
  bool shown_in_tab_ = false;
  HelpCard help_card_ = HelpCard::none;
  int rebuild_count_ = 0;

  QWidget* left_ = nullptr;
  QWidget* left_content_ = nullptr;
  QVBoxLayout* card_slot_ = nullptr;
  QWidget* help_card_widget_ = nullptr;
  CopyableField* id_field_ = nullptr;
  CopyableField* password_field_ = nullptr;
  QWidget* refresh_button_ = nullptr;
  QWidget* edit_button_ = nullptr;
  ConnectionPage* connection_page_ = nullptr;
  OnlineStatusWidget* status_line_ = nullptr;
  RemoteBlock* remote_block_ = nullptr;
  QTimer* timer_ = nullptr;
  UniLinksSubscription links_;
};

}  // namespace ui
