#pragma once
// The peer area of the home page: a 32-pixel top bar with the tab switch on
// the left (reordered by dragging, shown or hidden through its right-click
// menu) and the tools on the right (search, refresh, select, view, sort, web
// console, tag panel), and below it the current tab's view. In
// multi-selection mode the selection bar takes the whole top bar.

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "base/observable.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QHBoxLayout;
class QVariantAnimation;
class QPainter;

namespace ui {

struct WindowContext;
class PeerTabModel;
class PeerViewGlobals;
class PopupMenuRoute;
class HoverTracker;

// The icons of the peer area's bars, painted from simple shapes.
enum class PeerBarIcon {
  clock, star, compass, addressBook, deviceGroup, search, close, refresh, checkbox, grid, tile, list, sort,
  openInNew, tag, remove, selectAll,
};
void paintPeerBarIcon(QPainter& painter, PeerBarIcon icon, const QRectF& box, const QColor& color);

// The icon button of the bars: a tooltip, a rounded background while hovered
// (and while `hoverableWhenfalse`, when given, is false), `onTap` on a tap and
// `onTapDown` with the press's global position.
class HoverAction : public QWidget {
  Q_OBJECT
 public:
  HoverAction(PeerBarIcon icon, const QString& tooltip, std::function<void()> onTap,
              std::shared_ptr<Observable<bool>> hoverableWhenfalse = nullptr,
              std::function<void(QPoint)> onTapDown = {}, QMargins padding = QMargins(4, 4, 4, 4),
              std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
  ~HoverAction() override;
  PeerBarIcon icon() const { return icon_; }
  void setIcon(PeerBarIcon icon);
  // Whether the rounded background shows now.
  bool highlighted() const;
  void tap();
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  void setOnTapDown(std::function<void(QPoint)> onTapDown) { onTapDown_ = std::move(onTapDown); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  PeerBarIcon icon_;
  std::function<void()> onTap_;
  std::shared_ptr<Observable<bool>> hoverableWhenfalse_;
  uint64_t listener_ = 0;
  std::function<void(QPoint)> onTapDown_;
  QMargins padding_;
  std::optional<QColor> color_;
  HoverTracker* hover_;
};

// The refresh icon, turned a whole turn over 200 ms at each tap and, while
// `spinning` holds, again after each turn.
class RefreshWidget : public QWidget {
  Q_OBJECT
 public:
  RefreshWidget(std::function<void()> onPressed, std::shared_ptr<Observable<bool>> spinning, QWidget* parent = nullptr);
  ~RefreshWidget() override;
  double turns() const { return turns_; }
  void tap();
  QSize sizeHint() const override { return {28, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void turn();

  std::function<void()> onPressed_;
  std::shared_ptr<Observable<bool>> spinning_;
  uint64_t listener_ = 0;
  double turns_ = 0;
  double angle_ = 0;
  QVariantAnimation* animation_;
  HoverTracker* hover_;
};

// The search of the peer lists: a search button that expands into a field
// bound to the window's search text.
class PeerSearchBar : public QWidget {
  Q_OBJECT
 public:
  explicit PeerSearchBar(WindowContext& ctx, QWidget* parent = nullptr);
  bool isExpanded() const { return expanded_; }
  void expand();
  QLineEdit* field() const { return field_; }
  // The close button's action.
  void closeSearch();
  HoverAction* searchButton() const { return button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showState();

  WindowContext& ctx_;
  bool expanded_ = false;
  HoverAction* button_;
  QWidget* box_;
  QLineEdit* field_;
};

// The view-layout and sort drop-downs: a button whose menu opens where it was pressed.
class PeerViewDropdown : public HoverAction {
  Q_OBJECT
 public:
  explicit PeerViewDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  ~PeerViewDropdown() override;
  PopupMenuRoute* menu() const;
  void openMenu();

 private:
  WindowContext& ctx_;
  QPoint downAt_;
  QPointer<QWidget> menu_;
  uint64_t listener_ = 0;
  std::weak_ptr<PeerViewGlobals> globals_;
};

class PeerSortDropdown : public HoverAction {
  Q_OBJECT
 public:
  explicit PeerSortDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  PopupMenuRoute* menu() const;
  void openMenu();

 private:
  WindowContext& ctx_;
  QPoint downAt_;
  QPointer<QWidget> menu_;
};

class PeerTabSwitchBar;

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit PeerTabPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  // A click on a tab: clears the cached peers when the tab changes, makes it
  // current and starts its load once. Out-of-range indexes do nothing.
  QCoro::Task<void> handleTabSelection(int index);
  // The tab bar's tap: the selection, then "peer-tab-index" stored.
  QCoro::Task<void> tapTab(int index);
  // The tab's data fetch: forced without a hint, once per run with one.
  QCoro::Task<void> load(int index, std::optional<bool> hint = std::nullopt);
  // The visibility menu at the pointer (opened by a secondary mouse press).
  void visibleContextMenu(QPoint globalPos);

  QWidget* topBar() const { return topBar_; }
  QWidget* multiSelectionBar() const { return selectionBar_; }
  PeerTabSwitchBar* switchBar() const { return switchBar_; }
  // The tools of the top bar by object name; null in multi-selection mode.
  QWidget* tool(const QString& name) const;
  // The view shown below the bar; the empty area when no tab is shown.
  QWidget* currentView() const;
  // The view of tab `index`, built on first use.
  QWidget* view(int index);
  QWidget* emptyArea() const { return empty_; }
  PeerSearchBar* searchBar() const;

 private:
  void onModelChanged();
  void buildTopBar();
  void buildSelectionBar();
  void updateTools();
  void showCurrentView();
  bool showWebConsole() const;
  QCoro::Task<void> toggleTags();
  void loadLocalOptions();

  // The selection bar's actions.
  void deleteSelection();
  QCoro::Task<void> addSelectionToFav();
  void addSelectionToAb();
  void editSelectionTags();

  WindowContext& ctx_;
  PeerTabModel* model_ = nullptr;
  bool isVisibleFixed_ = false;
  QHBoxLayout* barHolder_;
  QPointer<QWidget> topBar_;
  QPointer<QWidget> selectionBar_;
  QPointer<PeerTabSwitchBar> switchBar_;
  QStackedWidget* stack_;
  // In the constructor, which asked for every peer list already.
  bool constructing_ = false;
  std::array<QWidget*, 5> views_{};
  QWidget* empty_;
  std::shared_ptr<Observable<bool>> abLoading_ = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<Observable<bool>> groupLoading_ = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<Observable<bool>> hideTags_ = std::make_shared<Observable<bool>>(false);
  uint64_t hideListener_ = 0;
  // The window's context may go before the page.
  std::weak_ptr<PeerViewGlobals> globals_;
  bool repairScheduled_ = false;
};

// The row of tab icons.
class PeerTabSwitchBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kItemSize = 26;  // icon 18 and 4 each side inside
  static constexpr int kItemMargin = 4;

  PeerTabSwitchBar(WindowContext& ctx, PeerTabModel& model, PeerTabPage& page, QWidget* parent = nullptr);
  // The tab indexes shown, in order.
  std::vector<int> items() const;
  QRect itemRect(int position) const;
  // Whether a tap on an item selects it ("peer-tab-index" not fixed).
  bool tappable() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  int positionAt(QPoint at) const;
  // The items are painted: each gets a named spot over it for assistive tools, placed as the
  // items were last painted; clicks pass through to the bar.
  void placeItemSpots(const std::vector<int>& shown);

  WindowContext& ctx_;
  PeerTabModel& model_;
  PeerTabPage& page_;
  int hovered_ = -1;
  int pressed_ = -1;
  QPoint pressAt_;
  bool dragging_ = false;
  std::vector<QWidget*> spots_;
};

// Whether a press opens the visibility menu: from a mouse, with exactly the
// secondary button held.
bool opensVisibilityMenu(const QMouseEvent& event);

}  // namespace ui
