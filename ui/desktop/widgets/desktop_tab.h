#pragma once
// The frame every tabbed window draws around its pages: a title bar with the
// tab strip (the window's drag and maximise handle) and a panel at its end,
// and below it the page of the selected tab. Also the pieces the window pages
// use with it: the close confirmation, the tab context popup, the "New
// Connection" button and the window calls of the title bar.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "desktop/widgets/tabbar_widget.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace ui {

struct WindowContext;

// The hoverable square icon button of the title bar.
class ActionIcon : public QWidget {
  Q_OBJECT
 public:
  using Painter = std::function<void(class QPainter&, const QRectF& box, const QColor& color)>;
  ActionIcon(WindowContext& ctx, QString message, Painter icon, std::function<void()> onTap, bool isClose,
             double iconSize, double boxSize, QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(class QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;

 private:
  Painter icon_;
  std::function<void()> onTap_;
  bool isClose_;
  double iconSize_;
  double boxSize_;
  bool hovered_ = false;
};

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

class TabView;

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

  // The close request of a session window (the user's, or a window asking the
  // plug-in to close it): asks the page, leaves full screen, then clears the
  // tabs, hides the window and tells the main window.
  QCoro::Task<void> onWindowClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildTabs();
  void followUp(int index);
  void syncPages();
  void updateTitleBarVisible();
  void handleTitleClick();

  WindowContext& ctx_;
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
  void enterEvent(class QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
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
