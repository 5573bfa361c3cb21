#pragma once
// The pages of the settings tab: General and Display, and a plain page for
// the tabs whose pages come later. Each page is a scrolling list of cards
// that it rebuilds, reading every option afresh, whenever a change asks it
// to redraw.

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QVBoxLayout;

namespace ui {

struct WindowContext;
class StopServiceState;
class UiTimer;

// A tab page: a vertical list of cards in a scrolling view.
class SettingTabPage : public QWidget {
  Q_OBJECT
 public:
  SettingTabPage(WindowContext& ctx, const QString& name, QWidget* parent = nullptr);
  // Rebuilds the cards once the current event is done (several requests make
  // one rebuild).
  void redraw();
  // Rebuilds now.
  void rebuild();
  int buildCount() const { return build_count_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  QWidget* content() const { return content_; }

 signals:
  void rebuilt();

 protected:
  virtual void build(QVBoxLayout& column) = 0;

  WindowContext& ctx_;

 private:
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  bool redraw_pending_ = false;
  int build_count_ = 0;
};

// Settings of the tabs that have no page of their own yet: their title.
class PlaceholderSettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  PlaceholderSettingTab(WindowContext& ctx, const QString& title, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QString title_;
};

// Where the General tab's "Configure shortcuts..." row shows the
// keyboard-shortcut page; unset, the row logs that it cannot.
struct SettingsSubPageHost {
  std::function<void(QWidget* page)> push;
};

// Asks the user to log in; true once logged in. Unset, the window's login dialog asks.
struct SettingsLoginHook {
  std::function<QCoro::Task<bool>()> loginDialog;
};

// The service, theme, language, hardware codec, audio input, recording,
// stored screen selection, the "Other" preferences and the keyboard-shortcut
// switches.
class GeneralSettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit GeneralSettingTab(WindowContext& ctx, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* serviceCard();
  QWidget* themeCard();
  QWidget* languageCard();
  QWidget* hwcodecCard();
  QWidget* audioInputCard();
  QWidget* recordingCard();
  QWidget* waylandCard();
  QWidget* otherCard();
  QWidget* relayFallbackDelay(bool webrtcOn);
  QWidget* shortcutsCard();

  QPointer<StopServiceState> stopped_;
  std::unique_ptr<StopServiceState> own_stopped_;
  bool service_button_enabled_ = true;
};

// The defaults every new remote session starts with, and the machine's
// privacy-mode implementation.
class DisplaySettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit DisplaySettingTab(WindowContext& ctx, QWidget* parent = nullptr);

  // The keyboard-mode card shows: the core lists an input source other than
  // the UI's own ("Input source 2").
  static bool shouldShowKeyboardModeSetting(WindowContext& ctx);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* radioCard(const QString& title, const QString& key, const std::vector<std::pair<QString, QString>>& rows,
                     QWidget* below = nullptr);
  QWidget* codecCard();
  QWidget* trackpadCard();
  QWidget* keyboardModeCard();
  QWidget* privacyModeCard();
  QWidget* otherDefaultsCard();
  QCoro::Task<void> store(QString key, QString value);
};

// The on/off default session options of the Display tab's last card, as
// (label, option key).
const std::vector<std::pair<QString, QString>>& otherDefaultSettings();

// A small count-down button: pressed, it runs its action and stays disabled
// for `seconds` + 1 seconds, reading the seconds left.
class SettingCountDownButton : public QPushButton {
  Q_OBJECT
 public:
  SettingCountDownButton(WindowContext& ctx, const QString& label, int seconds, std::function<void()> action,
                   QWidget* parent = nullptr);
  bool counting() const { return counting_; }

 private:
  void tick();
  QString label_;
  int seconds_;
  int left_;
  bool counting_ = false;
  std::function<void()> action_;
  UiTimer* timer_;
};

}  // namespace ui

#include "widgets/remote_block.h"

namespace ui {

// Who may connect to this machine and what an incoming session may do. On an
// installed system it opens locked; once unlocked it stays so while the page lives.
class SafetySettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit SafetySettingTab(WindowContext& ctx, QWidget* parent = nullptr);
  bool locked() const { return locked_; }
  void unlock();

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* permissions();
  QWidget* password();
  QWidget* tfa();
  QWidget* changeId();
  QWidget* more();
  QWidget* numericApplyRow(const QString& label, const QString& parentKey, const QString& valueKey,
                           const QString& hint);
  QWidget* whitelistRow(const QString& label, const QString& key, const QString& tip, bool inUse,
                        std::function<void()> open);

  bool locked_;
  BlockFlag block_;
};

// The servers, the proxy and the transport switches. Locked like SafetySettingTab.
class NetworkSettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit NetworkSettingTab(WindowContext& ctx, QWidget* parent = nullptr);
  bool locked() const { return locked_; }
  void unlock();

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* network();
  QCoro::Task<void> askPublicServer();

  bool locked_;
  BlockFlag block_;
  // Unknown until the core answers; the last two rows wait for it.
  std::optional<bool> publicServer_;
  bool asking_ = false;
};

// Who is logged in to the account server, with login or logout.
class AccountSettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit AccountSettingTab(WindowContext& ctx, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout& column) override;
};

// Version, build date, key fingerprint, ID, links and the licence.
class AboutSettingTab : public SettingTabPage {
  Q_OBJECT
 public:
  explicit AboutSettingTab(WindowContext& ctx, QWidget* parent = nullptr);
  bool loaded() const { return loaded_; }

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QCoro::Task<void> load();
  bool loaded_ = false;
  QString license_, version_, buildDate_, fingerprint_, myId_;
};

// The proxy dialog; completes once it is shown.
QCoro::Task<void> changeSocks5Proxy(WindowContext& ctx);

// The part of a proxy address the server test is given: what stands between
// the first "://" and the next one, or the whole address without a scheme.
QString proxyHostPart(const QString& address);

}  // namespace ui
