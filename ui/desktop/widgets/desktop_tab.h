#pragma once
// The frame every tabbed window draws around its pages: a title bar with the
// tab strip (the window's drag and maximise handle) and a panel at its end,
// and below it the page of the selected tab. Also the pieces the window pages
// use with it: the close confirmation, the tab context popup, the "New
// Connection" button and the window calls of the title bar.

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "desktop/widgets/tabbar_widget.h"
#include "widgets/action_icon.h"

class QHBoxLayout;
class QLabel;
class QScrollBar;
class QVariantAnimation;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace engine {
class Engine;
}

namespace ui {

struct WindowContext;

// Asks the main window to come to the front, where a new connection starts.
ActionIcon* addButton(WindowContext& ctx);

// The shown text of a peer tab: the peer's tab label with its alias.
QString tablabelGetter(WindowContext& ctx, const QString& peerId);

// "Disconnect all devices?" with a box that, cleared, stores "N" in
// "enable-confirm-closing-tabs"; true only when confirmed.
QCoro::Task<bool> closeConfirmDialog(WindowContext& ctx);

// The running window, through the window manager for a main-window kind,
// else as this engine's session window. True when now maximised.
bool toggleMaximize(WindowContext& ctx, bool isMainWindow);
void startDragging(WindowContext& ctx, bool isMainWindow);
void setMovable(WindowContext& ctx, bool isMainWindow);

// Shows the content `builder` makes (handed the function that closes it) as
// a popup whose top left is at `globalPos`: no animation, clicks elsewhere go
// through to what lies behind and close it, one such popup a window at a
// time, closed by itself after `autoCloseMs` (300 s). Yields the closer.
using RightMenuBuilder = std::function<QWidget*(std::function<void()> close)>;
std::function<void()> showRightMenu(WindowContext& ctx, const RightMenuBuilder& builder, const QPoint& globalPos);
struct RightMenuSettings {
  int autoCloseMs = 300 * 1000;
};
// The popup showRightMenu shows now in this window; null when none.
QWidget* currentRightMenu(WindowContext& ctx);

class TabView;
class DesktopTab;

// The drop-down at the end of the bar with the tabs scrolled out of sight.
class TabDropDownButton : public ActionIcon {
  Q_OBJECT
 public:
  TabDropDownButton(WindowContext& ctx, std::weak_ptr<DesktopTabController> controller, QStringList keys,
                    std::function<QString(const QString& label)> labelGetter, QWidget* parent = nullptr);
  // The strip's tabs, in strip order, that the button offers.
  QStringList offeredKeys() const;
  // "<1-based position>. <label>"; position 0 for a key no tab has.
  QString itemText(const QString& key) const;
  // The menu a tap opens at the last press; the caller owns it.
  QMenu* buildMenu();
  QMenu* openMenu() const { return menu_; }
  const QStringList& keys() const { return keys_; }

 private:
  WindowContext& ctx_;
  std::weak_ptr<DesktopTabController> controller_;
  QStringList keys_;
  std::function<QString(const QString&)> labelGetter_;
  QPoint tapDown_;
  QPointer<QMenu> menu_;
};

// The right end of the title bar: the hidden-tabs drop-down, then the tail.
// The system's own window buttons serve for minimise, maximise and close.
class WindowActionPanel : public QWidget {
  Q_OBJECT
 public:
  WindowActionPanel(WindowContext& ctx, DesktopTab& frame, std::weak_ptr<DesktopTabController> controller,
                    QWidget* tail, std::function<QString(const QString&)> labelGetter, QWidget* parent = nullptr);
  // Two or more tabs in a session or connection-manager strip.
  bool showTabDowndown() const;
  // The hidden keys, in their list's order, that a tab still has.
  QStringList existingInvisibleTab() const;
  // Null while the drop-down is not shown.
  TabDropDownButton* dropDown() const { return dropDown_; }

 private:
  void refresh();
  WindowContext& ctx_;
  DesktopTab& frame_;
  std::weak_ptr<DesktopTabController> controller_;
  std::function<QString(const QString&)> labelGetter_;
  class QHBoxLayout* row_ = nullptr;
  QPointer<TabDropDownButton> dropDown_;
};

class DesktopTab : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    bool showMaximize = true;
    // Builds the content of a tab from its key, icon and label; none: the
    // icon and label side by side.
    std::function<QWidget*(const QString& key, QWidget* icon, QWidget* label)> tabBuilder;
    // The shown text of a tab label; none: the label itself.
    std::function<QString(const QString& label)> labelGetter;
    // Opens the context menu of a tab at a global position; none: no menu.
    std::function<void(const QString& key, const QPoint& globalPos)> tabMenu;
    // At the right end of the title bar.
    QWidget* tail = nullptr;
    // Asked before a session window closes; false keeps it open.
    std::function<QCoro::Task<bool>()> onWindowCloseButton;
    int maxLabelWidth = 200;
    std::optional<QColor> selectedBorderColor;
    // Puts the page view (the selected tab's page) into what stands below the title bar; none:
    // the page view alone.
    std::function<QWidget*(QWidget* pageView)> pageViewBuilder;
  };

  // A frame whose session-window close requests wait this long for full
  // screen to end, and then this much longer.
  struct FullScreenWait {
    int tickMs = 30;
    int maxTicks = 30;
    int settleMs = 700;
  };

  DesktopTab(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller, Params params,
             QWidget* parent = nullptr);
  ~DesktopTab() override;

  // Null once the window's controller is gone.
  DesktopTabController* controller() const { return controller_; }
  QWidget* titleBar() const { return titleBar_; }
  QStackedWidget* pageArea() const { return pages_; }
  const QStringList& invisibleTabKeys() const { return invisibleTabKeys_; }
  std::vector<TabView*> tabViews() const;
  WindowActionPanel* actionPanel() const { return panel_; }
  class QScrollBar* stripScrollBar() const;

  // How long the wheel must rest before the strip scrolls, and how.
  struct WheelScroll {
    int debounceMs = 50;
    int animationMs = 200;
    double factor = 2.5;
  };

  // The close request of a session window (the user's, or a window asking the
  // plug-in to close it): asks the page, leaves full screen, then tells
  // sessionWindowClosed, on which the page clears the tabs, hides the window
  // and tells the main window.
  QCoro::Task<void> onWindowClose();

 signals:
  void invisibleTabKeysChanged();
  // A session window's close went through: nothing stopped it.
  void sessionWindowClosed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window's events: focus, minimise, maximise, moves and resizes.
  void onWindowEvent(QEvent* event);
  void setMaximizedFlag(bool maximized);
  // Saves the window's frame, debounced unless flushed.
  void saveFrame(bool flush);
  QCoro::Task<void> fullScreenWait(std::function<bool()> stillFullScreen);
  // Each tab's visible share, reported when it changed.
  void updateVisibility();
  void onWheel(double dy);
  void rebuildTabs();
  void followUp(int index);
  void syncPages();
  void updateTitleBarVisible();
  void handleTitleClick();

  WindowContext& ctx_;
  // Outlives the context: the window's last events come after the context went.
  engine::Engine* engine_;
  // Not owned: the window's pages go with the window's state, not with a view.
  QPointer<DesktopTabController> controller_;
  std::weak_ptr<DesktopTabController> weak_;
  Params params_;
  QWidget* titleBar_ = nullptr;
  QWidget* dragRegion_ = nullptr;
  QScrollArea* strip_ = nullptr;
  QWidget* stripContent_ = nullptr;
  QHBoxLayout* stripLayout_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QStringList invisibleTabKeys_;
  std::map<QString, double> visibleFraction_;
  WindowActionPanel* panel_ = nullptr;
  QPointer<QWidget> filteredWindow_;
  QTimer* wheelDebounce_ = nullptr;
  double wheelDelta_ = 0;
  class QVariantAnimation* wheelAnimation_ = nullptr;
  bool closing_ = false;
  QPoint pressPos_;
  bool pressed_ = false;
};

// One tab of the strip.
class TabView : public QWidget {
  Q_OBJECT
 public:
  TabView(WindowContext& ctx, const TabInfo& tab, int index, bool selected, bool dividerShown, DesktopTabType type,
          const DesktopTab::Params& params, std::function<void()> onClick, std::function<void()> onClose,
          QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  bool selected() const { return selected_; }
  bool dividerShown() const { return dividerShown_; }
  bool closeButtonShown() const;
  QString shownLabel() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(class QMouseEvent* event) override;

 private:
  QString key_;
  bool selected_;
  bool dividerShown_;
  bool closable_;
  std::optional<QColor> borderColor_;
  std::function<void()> onClick_;
  std::function<void(const QPoint&)> onMenu_;
  QLabel* label_ = nullptr;
  ActionIcon* close_ = nullptr;
};

}  // namespace ui
