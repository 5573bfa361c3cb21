#pragma once
// The tab list of a tabbed window: which tabs it holds, which one is
// selected, and the callbacks that tell the window's pages about selections
// and removals. The tabbed frame (desktop_tab.h) draws it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

struct WindowContext;

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };
// "DesktopTabType." followed by the value's name.
QString toString(DesktopTabType type);
// main, cm and install: the first window of a process.
bool isMainWindowTabType(DesktopTabType type);

// The icon of a tab, drawn by the frame.
struct TabIcon {
  enum class Shape { desktopWindows, terminal };
  Shape shape = Shape::desktopWindows;
  bool outlined = false;
};

// One tab; a changed tab is a new record.
struct TabInfo {
  QString key;
  QString label;
  std::optional<TabIcon> selectedIcon;
  std::optional<TabIcon> unselectedIcon;
  bool closable = true;
  std::function<void()> onClose;
  std::function<void()> onTap;
  // Owned by the controller while the tab is in its list; deleted (later)
  // once the tab leaves it.
  QPointer<QWidget> page;
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  // May point past the end.
  int selected = 0;
  // The number of items the tab strip scrolls over.
  int scrollItemCount = 0;
};

class DesktopTabController;

// The end-of-session audit a window asks before one of its tabs closes; true
// when the user cancelled the close. Without one nothing is asked.
struct TabCloseAudit {
  std::function<QCoro::Task<bool>(QString key, DesktopTabController& controller)> closeCancelled;
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  // How long after a jump the page area and the strip follow it.
  static constexpr int kFollowUpMs = 100;

  DesktopTabController(WindowContext& ctx, DesktopTabType tabType);
  ~DesktopTabController() override;

  const DesktopTabState& state() const { return state_; }
  DesktopTabType tabType() const { return tabType_; }
  WindowContext& context() const { return ctx_; }

  std::function<void(const QString& key)> onSelected;
  std::function<void(int index, const QString& key)> onRemoved;
  // Never called by the controller (terminal windows).
  std::function<void()> onCloseWindow;

  // Appends the tab unless one with its key exists; selects it either way.
  void add(TabInfo tab);
  // Out of range: nothing.
  void remove(int index);
  // No key: the selected tab.
  void closeBy(std::optional<QString> key = std::nullopt);
  // False for a negative index; an index past the end is selected all the
  // same, without onSelected.
  bool jumpTo(int index, bool callOnSelected = true);
  // Empties the list; neither callback runs, `selected` stays.
  void clear();
  // As clear(), the pages deleted at once: the window is going.
  void disposePages();
  int length() const { return static_cast<int>(state_.tabs.size()); }
  bool jumpToByKey(const QString& key);
  // The first tab of the peer whose page's session shows `display`; the
  // page is asked through `displayOfPage`, set by the window's tab page.
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  QWidget* widget(const QString& key) const;
  // The selected tab's key; none past the end.
  std::optional<QString> selectedKey() const;

  // The current display of a session page; none when the page has none.
  std::function<std::optional<int>(QWidget* page, bool isCamera)> displayOfPage;

 signals:
  // The state changed; views rebuild.
  void changed();
  // The follow-up of a jump: the page area and the strip go to `index`.
  void followUp(int index);

 private:
  void notify() { emit changed(); }
  void release(TabInfo& tab);

  WindowContext& ctx_;
  DesktopTabType tabType_;
  DesktopTabState state_;
  // Pages of tabs that left the list, until their deletion ran.
  std::vector<QPointer<QWidget>> released_;
};

// The window's controller, registered by the page that made it; null in a
// window without one.
std::shared_ptr<DesktopTabController> desktopTabController(WindowContext& ctx);
void registerDesktopTabController(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller);

}  // namespace ui
