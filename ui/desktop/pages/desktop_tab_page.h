#pragma once
// The main window's tab strip: the permanent "Home" tab with the home page
// and, on request, a closable "Settings" tab.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

#include "desktop/pages/desktop_home_page.h"

class QStackedWidget;
class QHBoxLayout;

namespace ui {

struct WindowContext;

// The incoming-only build's window size while the settings tab is selected.
inline constexpr QSize kIncomingOnlySettingsSize{768, 600};

class DesktopTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopTabPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  // Adds the "Settings" tab opened at `initialPage`, or selects it when it
  // exists. Nothing happens (but a log line) without a main tab page.
  static void onAddSetting(WindowContext& ctx, SettingsTabKey initialPage = SettingsTabKey::general);

  QStringList tabKeys() const;
  int selectedIndex() const { return selected_; }
  QString selectedKey() const;
  // False when no tab has the key.
  bool jumpToByKey(const QString& key);
  // Closes a closable tab; the home tab stays.
  void closeByKey(const QString& key);
  bool closable(const QString& key) const;
  QWidget* page(const QString& key) const;
  // The settings icon after the tabs; hidden in incoming-only builds and
  // when settings are disabled.
  QWidget& settingsButton() const { return *settings_button_; }

 signals:
  void selectedChanged(const QString& key);

 private:
  struct Tab {
    QString key;
    bool closable;
    QWidget* button;
    QWidget* page;
  };
  void addTab(const QString& key, bool closable, QWidget* page);
  void select(int index);
  void onSelected(const QString& key);

  WindowContext& ctx_;
  // Held from the start: the page may end with its window's context, when that can no longer be asked.
  std::shared_ptr<void> settings_memory_;
  std::shared_ptr<void> setting_registration_;
  std::vector<Tab> tabs_;
  int selected_ = -1;
  bool on_selected_installed_ = false;
  QHBoxLayout* strip_;
  QStackedWidget* stack_;
  QWidget* settings_button_;
  DesktopHomePage* home_ = nullptr;
};

// The main window's tab page, registered while it exists.
struct MainTabRegistration {
  QPointer<DesktopTabPage> page;
};

// Whether the main window shows its home tab.
bool isInHomePage(WindowContext& ctx);

}  // namespace ui
