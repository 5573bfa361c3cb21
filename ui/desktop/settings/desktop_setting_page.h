#pragma once
// The main window's settings tab: a left column with the header and the list
// of this build's settings tabs, a one-pixel divider and the page of the
// selected tab. Other code opens it at a tab with switch2page. While this
// machine has an incoming video connection and the access rules keep the
// controlling side from changing local settings, the whole page is dimmed and
// takes no input.

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "desktop/settings/settings_tab_key.h"

namespace ui {

struct WindowContext;
class RemoteBlock;
class UiTimer;
class GeneralSettingTab;
class DisplaySettingTab;

// The settings page registered while it lives: its selected tab and its page
// area; both empty once it is gone.
struct SettingPageRegistration {
  std::shared_ptr<Observable<SettingsTabKey>> settingPageTabKey;
  QPointer<QStackedWidget> settingPageController;
};

// How the main window adds (or selects) its settings tab; set by the
// window's tab page.
struct SettingsTabOpener {
  std::function<void(SettingsTabKey initialPage)> onAddSetting;
};

// The translation key of a tab's label.
QString settingsTabLabel(SettingsTabKey key);

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kRefreshInterval{1000};

  explicit DesktopSettingPage(WindowContext& ctx, SettingsTabKey initialPage = SettingsTabKey::general,
                              QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // The tabs of this build, in order; worked out at the window's first ask
  // and kept while it lives.
  static const std::vector<SettingsTabKey>& tabKeys(WindowContext& ctx);
  // Opens the settings tab at `page`: selects the open one and shows the
  // page there, or adds one that starts on it. A tab this build does not
  // show is ignored.
  static void switch2page(WindowContext& ctx, SettingsTabKey page);

  SettingsTabKey selectedTab() const { return selected_->value(); }
  int currentIndex() const { return controller_->currentIndex(); }
  // The tab page shown for `key`; null when the build has no such tab or it
  // was not shown yet.
  QWidget* tabPage(SettingsTabKey key) const;
  // The list item of `key`; null when absent.
  QWidget* tabItem(SettingsTabKey key) const;
  // What a tap on a list item does.
  void onTabTapped(SettingsTabKey key);

  // The dark layer is shown: a video connection exists and the page may be
  // blocked.
  bool masked() const;
  bool mayBeBlocked() const { return may_be_blocked_->value(); }
  RemoteBlock& pointerBlock() const { return *pointer_block_; }
  // One refresh of the may-be-blocked flag.
  QCoro::Task<void> refreshMayBeBlocked();

  // A page that covers the settings until it is closed with popPage (the
  // keyboard-shortcut page).
  void pushPage(QWidget* page);
  void popPage();
  QWidget* pushedPage() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildTabList();
  void showIndex(int index);
  void applyMask();

  WindowContext& ctx_;
  // Held from the start: the page may end with its window's context, when that can no longer be asked.
  std::shared_ptr<SettingPageRegistration> registration_;
  std::shared_ptr<Observable<SettingsTabKey>> selected_;
  std::shared_ptr<Observable<bool>> may_be_blocked_;
  std::shared_ptr<Observable<bool>> blocked_by_pointer_;
  std::shared_ptr<Observable<bool>> mask_;
  QStackedWidget* outer_;
  QStackedWidget* controller_;
  std::vector<QWidget*> pages_;
  std::vector<QWidget*> items_;
  RemoteBlock* pointer_block_;
  UiTimer* refresh_timer_;
  bool refresh_started_ = false;
  QMetaObject::Connection video_connection_;
  QPointer<QWidget> pushed_;
};

}  // namespace ui
