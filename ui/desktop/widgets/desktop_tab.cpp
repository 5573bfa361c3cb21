/*
 * Builds the frame of a tabbed desktop window: a title bar with the tab strip and the action
 * panel, over a stack of pages. The controller holds the tabs and the selection; its changed
 * signal rebuilds the strip, and its followUp signal brings a page and its tab into view. One
 * event filter serves the window, the strip and the drag area, turning raw events into focus and
 * maximised state, saved window positions, scrolling, dragging and title double-clicks. Closing is
 * a coroutine that can be refused or outlive the frame, so it checks after its waits that the
 * frame still exists.
 */
#include "desktop/widgets/desktop_tab.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPointer>
#include <QVariantAnimation>
#include <QWindowStateChangeEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/shell_requests.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/model.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/window_placement.h"

#include <algorithm>

namespace ui {

namespace {

constexpr int kMacButtonsSpace = 78;

// The last click on any title bar of the window, for double-click detection.
struct TitleBarClicks {
  qint64 lastMs = 0;
};

}  // namespace

// ---- the frame --------------------------------------------------------------------------------------

DesktopTab::DesktopTab(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller, Params params,
                       QWidget* parent)
    : QWidget(parent), ctx_(ctx), engine_(&ctx.engine), controller_(controller.get()), weak_(controller),
      params_(std::move(params)) {
  setObjectName(QStringLiteral("DesktopTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const DesktopTabType type = controller_->tabType();
  titleBar_ = new QWidget;
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  titleBar_->setFixedHeight(28);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(10);
  dragRegion_ = new QWidget;
  dragRegion_->setObjectName(QStringLiteral("dragRegion"));
  dragRegion_->installEventFilter(this);
  auto* drag = new QHBoxLayout(dragRegion_);
  drag->setContentsMargins(kMacButtonsSpace, 0, 0, 0);
  drag->setSpacing(0);
  strip_ = new QScrollArea;
  // The strip is worked with the mouse: the keys stay with the page (a terminal's typing).
  strip_->setFocusPolicy(Qt::NoFocus);
  strip_->setFrameShape(QFrame::NoFrame);
  strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setWidgetResizable(true);
  strip_->viewport()->setAutoFillBackground(false);
  stripContent_ = new QWidget;
  // The content widget covers the drag area where no tab stands, so it needs the same filter for
  // dragging and double-clicks.
  stripContent_->installEventFilter(this);
  stripLayout_ = new QHBoxLayout(stripContent_);
  stripLayout_->setContentsMargins(0, 0, 0, 0);
  stripLayout_->setSpacing(0);
  strip_->setWidget(stripContent_);
  drag->addWidget(strip_, 1);
  bar->addWidget(dragRegion_, 1);
  panel_ = new WindowActionPanel(ctx_, *this, weak_, params_.tail, params_.labelGetter);
  bar->addWidget(panel_);
  column->addWidget(titleBar_);
  if (type == DesktopTabType::main || type == DesktopTabType::install) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    // One pixel less, so that title bar and divider together keep the usual 28.
    titleBar_->setFixedHeight(27);
  }

  pages_ = new QStackedWidget;
  pages_->setObjectName(QStringLiteral("pageArea"));
  if (type == DesktopTabType::remoteScreen) {
    pages_->setAutoFillBackground(true);
    QPalette pal = pages_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pages_->setPalette(pal);
  }
  column->addWidget(params_.pageViewBuilder ? params_.pageViewBuilder(pages_) : pages_, 1);

  connect(controller_, &DesktopTabController::changed, this, &DesktopTab::rebuildTabs);
  connect(controller_, &DesktopTabController::followUp, this, &DesktopTab::followUp);
  connect(&stateGlobal(ctx_), &StateGlobal::showTabBarChanged, this, &DesktopTab::updateTitleBarVisible);
  // Each tab takes its colours from the theme when it is built: a change of theme builds them anew.
  connect(&shellRequests(ctx_), &ShellRequests::themeModeChanged, this, &DesktopTab::rebuildTabs);
  connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopTab::updateVisibility);
  connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &DesktopTab::updateVisibility);
  strip_->viewport()->installEventFilter(this);

  wheelDebounce_ = new QTimer(this);
  wheelDebounce_->setSingleShot(true);
  wheelDebounce_->setInterval(ctx_.state<WheelScroll>().debounceMs);
  connect(wheelDebounce_, &QTimer::timeout, this, [this] {
    auto* bar = strip_->horizontalScrollBar();
    const auto& wheel = ctx_.state<WheelScroll>();
    wheelAnimation_->stop();
    wheelAnimation_->setDuration(wheel.animationMs);
    wheelAnimation_->setStartValue(double(bar->value()));
    // With the bar at 100, a wheelDelta_ of 20 and a factor of, say, 3, the run ends at 160. The
    // scroll bar clamps values beyond its range.
    wheelAnimation_->setEndValue(bar->value() + wheel.factor * wheelDelta_);
    wheelAnimation_->start();
  });
  wheelAnimation_ = new QVariantAnimation(this);
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  wheelAnimation_->setEasingCurve(ease);
  connect(wheelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    strip_->horizontalScrollBar()->setValue(qRound(value.toDouble()));
  });

  // The window's events, whichever plug-in drives the window.
  if (auto* window = ctx_.engine.window()) {
    window->installEventFilter(this);
    filteredWindow_ = window;
  }
  // Half a second after building, the window's real state is compared with the stored flag, and
  // the flag is corrected if they differ. Tied to this, the timer dies with the frame.
  QTimer::singleShot(500, this, [this] {
    auto* window = ctx_.engine.window();
    if (!window || !controller_) return;
    const bool maximized = window->isMaximized();
    if (!isMainWindowTabType(controller_->tabType())) {
      debug_print(QStringLiteral("isMaximized ") + (maximized ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (maximized != stateGlobal(ctx_).isMaximized()) {
      QTimer::singleShot(0, this, [this, maximized] {
        stateGlobal(ctx_).setMaximized(maximized);
        update();
      });
    }
  });

  // The signals report later changes only, so the first state is applied by hand: tabs and pages
  // first, then the selection that needs them.
  updateTitleBarVisible();
  rebuildTabs();
  followUp(controller_->state().selected);
}

QScrollBar* DesktopTab::stripScrollBar() const { return strip_->horizontalScrollBar(); }

// Keeps invisibleTabKeys_ in step with the strip: a tab counts as invisible when less than three
// quarters of its width shows. Of a tab 100 wide, 70 pixels shown give 0.7 and add the key; 75
// give 0.75 and remove it. The signal is emitted once at the end, and only if the list changed.
void DesktopTab::updateVisibility() {
  const auto views = tabViews();
  const QRect viewport = strip_->viewport()->rect();
  bool changed = false;
  for (auto* view : views) {
    const QRect at(view->mapTo(strip_->viewport(), QPoint()), view->size());
    const QRect shown = at.intersected(viewport);
    const double fraction = view->width() > 0 ? double(shown.width()) / view->width() : 0.0;
    const auto last = visibleFraction_.find(view->key());
    if (last != visibleFraction_.end() && last->second == fraction) continue;
    visibleFraction_[view->key()] = fraction;
    if (fraction < 0.75) {
      if (!invisibleTabKeys_.contains(view->key())) {
        invisibleTabKeys_ << view->key();
        changed = true;
      }
      // Keys of tabs that went meanwhile go now.
      if (controller_) {
        const auto& tabs = controller_->state().tabs;
        const auto before = invisibleTabKeys_.size();
        invisibleTabKeys_.removeIf([&](const QString& key) {
          return std::none_of(tabs.begin(), tabs.end(), [&](const TabInfo& t) { return t.key == key; });
        });
        changed = changed || invisibleTabKeys_.size() != before;
      }
    } else if (invisibleTabKeys_.removeAll(view->key()) > 0) {
      changed = true;
    }
  }
  if (changed) emit invisibleTabKeysChanged();
}

// Each call replaces the delta and restarts the timer, so a burst of wheel events leads to one
// scroll with the last delta, not their sum. Without a scroll range nothing is started.
void DesktopTab::onWheel(double dy) {
  if (strip_->horizontalScrollBar()->maximum() <= 0) return;
  wheelDelta_ = dy;
  wheelDebounce_->start();
}

void DesktopTab::saveFrame(bool flush) {
  // Starts the save without waiting for it. What it needs comes as parameters, kept in the
  // coroutine's frame; captures would live in the temporary lambda, which ends with this
  // statement.
  [[maybe_unused]] auto saving = [](WindowContext& ctx, bool main, bool flush) -> QCoro::Task<void> {
    try {
      if (main) {
        co_await saveWindowPosition(ctx, WindowType::Main, std::nullopt, flush);
      } else if (ctx.currentWindowType && ctx.currentWindowId) {
        co_await saveWindowPosition(ctx, *ctx.currentWindowType, ctx.currentWindowId, flush);
      }
    } catch (const std::exception& e) {
      debug_print(QStringLiteral("Error saving window position: ") + QString::fromUtf8(e.what()));
    }
  }(ctx_, controller_ && controller_->tabType() == DesktopTabType::main, flush);
}

void DesktopTab::setMaximizedFlag(bool maximized) {
  stateGlobal(ctx_).setMaximized(maximized);
  saveFrame(false);
  update();
}

void DesktopTab::onWindowEvent(QEvent* event) {
  auto& state = stateGlobal(ctx_);
  switch (event->type()) {
    case QEvent::WindowActivate:
      state.setFocused(true);
      break;
    case QEvent::WindowDeactivate:
      state.setFocused(false);
      break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = ctx_.engine.window()->windowState();
      // Minimising clears the maximised flag directly and not through setMaximizedFlag(), so this
      // step saves no frame for a minimised window.
      if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
        state.isMinimized = true;
        state.setMaximized(false);
      } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
        state.isMinimized = false;
        setMaximizedFlag(true);
      } else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized) && !(now & Qt::WindowMinimized)) {
        state.isMinimized = false;
        setMaximizedFlag(false);
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
      saveFrame(false);
      break;
    default:
      break;
  }
}

DesktopTab::~DesktopTab() {
  // The window may outlive this frame, or be what is deleting it.
  if (filteredWindow_) filteredWindow_->removeEventFilter(this);
  if (!controller_) return;
  // The pages belong to the controller: they outlive a rebuilt frame.
  for (const auto& tab : controller_->state().tabs) {
    // Only pages still in this frame's stack are released. Taking the parent away keeps the stack
    // from deleting them as its children; a page already moved to another frame is left alone.
    if (tab.page && tab.page->parent() == pages_) {
      pages_->removeWidget(tab.page);
      tab.page->hide();
      tab.page->setParent(nullptr);
    }
  }
}

// Skips the trailing stretch, whose item has no widget. The list is empty while rebuildTabs()
// keeps the tabs hidden.
std::vector<TabView*> DesktopTab::tabViews() const {
  std::vector<TabView*> out;
  for (int i = 0; i < stripLayout_->count(); ++i) {
    if (auto* view = qobject_cast<TabView*>(stripLayout_->itemAt(i)->widget())) out.push_back(view);
  }
  return out;
}

void DesktopTab::updateTitleBarVisible() { titleBar_->setVisible(stateGlobal(ctx_).showTabBar()); }

void DesktopTab::rebuildTabs() {
  // The layout hands over its items, so each is deleted here. Views go through deleteLater(), so
  // one whose own click led to the rebuild survives until its handler has returned.
  while (auto* item = stripLayout_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (!controller_) return;
  const auto& state = controller_->state();
  const DesktopTabType type = controller_->tabType();
  // An install window shows no tabs, and a main window hides a tab that stands alone; the pages
  // are still synchronised below.
  const bool hidden = type == DesktopTabType::install || (type == DesktopTabType::main && state.tabs.size() == 1);
  if (!hidden) {
    for (int i = 0; i < static_cast<int>(state.tabs.size()); ++i) {
      const TabInfo& tab = state.tabs[i];
      const bool selected = i == state.selected;
      // No divider on the selected tab or the one just before it: with tab 2 of four selected,
      // counting from 0, only tabs 0 and 3 get one.
      const bool divider = !selected && i + 1 != state.selected;
      // The handlers capture the index as it is now, which stays right as long as changes to the
      // list reach rebuildTabs().
      auto weak = weak_;
      auto onClick = [weak, i, onTap = tab.onTap] {
        if (auto c = weak.lock()) c->jumpTo(i, true);
        if (onTap) onTap();
      };
      auto onClose = [weak, i, onClose = tab.onClose] {
        // A tab with its own close handler decides for itself: the controller is not asked to
        // remove it here.
        if (onClose) {
          onClose();
        } else if (auto c = weak.lock()) {
          c->remove(i);
        }
      };
      stripLayout_->addWidget(new TabView(ctx_, tab, i, selected, divider, type, params_, onClick, onClose));
    }
  }
  stripLayout_->addStretch(1);
  syncPages();
  // A tab that left the list reports again when it comes back.
  std::erase_if(visibleFraction_, [&](const auto& entry) {
    return std::none_of(state.tabs.begin(), state.tabs.end(), [&](const TabInfo& t) { return t.key == entry.first; });
  });
  // Deferred until the layout has placed the new views; measured now, their positions would not be
  // final.
  QTimer::singleShot(0, this, &DesktopTab::updateVisibility);
}

// Only adds pages the stack lacks. Their order need not match the tabs, because followUp() selects
// by widget and not by index.
void DesktopTab::syncPages() {
  if (!controller_) return;
  const auto& tabs = controller_->state().tabs;
  // Pages of tabs that left the list were taken out by their deletion.
  for (const auto& tab : tabs) {
    if (tab.page && pages_->indexOf(tab.page) < 0) pages_->addWidget(tab.page);
  }
}

// An index outside the list, such as -1, leaves the page as it is. The views are checked
// separately, because hidden tabs have no view even when their page exists.
void DesktopTab::followUp(int index) {
  if (!controller_) return;
  const auto& tabs = controller_->state().tabs;
  if (index >= 0 && index < static_cast<int>(tabs.size()) && tabs[index].page) {
    pages_->setCurrentWidget(tabs[index].page);
  }
  const auto views = tabViews();
  if (index >= 0 && index < static_cast<int>(views.size())) strip_->ensureWidgetVisible(views[index], 0, 0);
  updateVisibility();
}

// Pairs clicks by time and toggles maximise on the second. With an interval of 500, clicks at 1000
// and 1300 ms are 300 apart and toggle; at 1000 and 1600 they do not, and 1600 becomes the start
// of a new pair.
void DesktopTab::handleTitleClick() {
  if (isIncomingOnly(ctx_) && ctx_.currentDesktopType == DesktopType::main) return;
  if (!params_.showMaximize || !controller_) return;
  auto& clicks = ctx_.state<TitleBarClicks>();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  int interval = 500;
  if (auto b = bind(ctx_)) interval = (*b)->getDoubleClickTime().value_or(interval);
  const qint64 last = std::exchange(clicks.lastMs, now);
  if (now - last < interval) {
    stateGlobal(ctx_).setMaximized(toggleMaximize(ctx_, isMainWindowTabType(controller_->tabType())));
  }
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filteredWindow_.data()) {
    // A window that is going has no state left to follow.
    if (!engine_->closing() && engine_->context()) onWindowEvent(event);
    return QWidget::eventFilter(watched, event);
  }
  if (strip_ && watched == strip_->viewport()) {
    if (event->type() == QEvent::Wheel) {
      // A notch down, with an angleDelta y of -120, gives +20. A pixelDelta, where the device
      // sends one, is used unscaled.
      auto* wheel = static_cast<QWheelEvent*>(event);
      // One notch moves 20 pixels' worth; scrolling down runs to the right.
      const double dy = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() / 120.0 * 20.0
                                                     : -double(wheel->pixelDelta().y());
      onWheel(dy);
      // Consumed, so the scroll area does not scroll by itself on top of the animated run.
      return true;
    }
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, &DesktopTab::updateVisibility);
    return QWidget::eventFilter(watched, event);
  }
  if (controller_ && (watched == dragRegion_ || watched == stripContent_)) {
    const bool main = isMainWindowTabType(controller_->tabType());
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
          pressed_ = true;
          pressPos_ = e->globalPosition().toPoint();
        }
        break;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // More than 4 pixels of travel make the press a drag: 3 across and 2 down give 5. Clearing
        // pressed_ keeps the release from counting as a click.
        if (pressed_ && (e->globalPosition().toPoint() - pressPos_).manhattanLength() > 4) {
          pressed_ = false;
          startDragging(ctx_, main);
        }
        break;
      }
      case QEvent::MouseButtonRelease:
        // A double-click arrives as press, release, double-click, release. The second press is no
        // MouseButtonPress, so pressed_ is false at the last release and the pair counts as two
        // clicks, not three.
        if (pressed_) handleTitleClick();
        pressed_ = false;
        setMovable(ctx_, main);
        break;
      case QEvent::MouseButtonDblClick:
        // Every click counts once, the second of a pair too.
        handleTitleClick();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Polls until full screen has ended or maxTicks polls are used up, then waits settleMs more in
// either case. With a tickMs of 100 and a maxTicks of 5, for instance, it stops polling after
// about half a second. It does not report which case occurred or whether the frame is gone, so
// callers check the frame themselves.
QCoro::Task<void> DesktopTab::fullScreenWait(std::function<bool()> stillFullScreen) {
  QPointer<DesktopTab> self(this);
  const auto wait = ctx_.state<FullScreenWait>();
  int counter = 0;
  while (true) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(wait.tickMs));
    if (!self) co_return;
    ++counter;
    if (!stillFullScreen() || counter >= wait.maxTicks) break;
  }
  co_await QCoro::sleepFor(std::chrono::milliseconds(wait.settleMs));
}

QCoro::Task<void> DesktopTab::onWindowClose() {
  // A second close request during the waits does nothing. Paths that leave the window in use reset
  // closing_, or it could not be closed again.
  if (closing_ || !controller_) co_return;
  closing_ = true;
  QPointer<DesktopTab> self(this);
  WindowContext& ctx = ctx_;
  const bool main = isMainWindowTabType(controller_->tabType());
  try {
    if (main) {
      // Flushed and awaited before the window is hidden or reported closed. A failed save is only
      // logged and does not stop the close.
      co_await saveWindowPosition(ctx, WindowType::Main, std::nullopt, true);
    } else if (ctx.currentWindowType && ctx.currentWindowId) {
      co_await saveWindowPosition(ctx, *ctx.currentWindowType, ctx.currentWindowId, true);
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Error saving window position: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  auto* window = ctx.engine.window();

  if (main) {
    // The main window only hides; the application ends once no window shows.
    auto& manager = corvalisWinManager(ctx);
    const auto& active = manager.activeIds();
    if (std::find(active.begin(), active.end(), 0) != active.end()) {
      co_await manager.unregisterActiveWindow(0);
      if (!self) co_return;
    }
    if (window->isFullScreen()) {
      window->set_full_screen(false);
      co_await fullScreenWait([window] { return window->isFullScreen(); });
      if (!self) co_return;
    }
    closing_ = false;
    WindowOps(ctx).hide();
    co_return;
  }

  if (params_.onWindowCloseButton) {
    // The callback may refuse by returning false; closing_ is then reset so that a later attempt
    // gets through.
    const bool close = co_await params_.onWindowCloseButton();
    if (!self) co_return;
    if (!close) {
      closing_ = false;
      co_return;
    }
  }
  const qint64 id = ctx.currentWindowId.value_or(ctx.engine.window_id());
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  auto isFullScreen = [&ctx, id] {
    auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
    // Asks the plug-in first and falls back on the window itself if there is no plug-in or no
    // answer.
    auto answer = mw ? mw->is_full_screen(id) : std::nullopt;
    return answer.value_or(ctx.engine.window()->isFullScreen());
  };
  if (isFullScreen()) {
    if (!mw || !mw->set_full_screen(id, false)) window->showNormal();
    stateGlobal(ctx).setFullscreen(false, false);
    co_await fullScreenWait(isFullScreen);
    if (!self) co_return;
  }
  closing_ = false;
  // The frame does not close the window itself here; it hands over to whatever is connected to
  // this signal.
  emit sessionWindowClosed();
}

}  // namespace ui
