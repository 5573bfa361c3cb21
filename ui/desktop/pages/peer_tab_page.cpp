/*
 * Shows one peer tab's view at a time under a bar of tools, and keeps both in step with the tab
 * model. Changes of the model arrive in onModelChanged, which puts up the bar for the current mode
 * and then has showCurrentView choose the stacked view; a tap on a tab or on the select button
 * changes the model and leaves the widgets to that path. The tag panel's state belongs to the
 * window's PeerViewGlobals and is mirrored in hideTags_ for the bar. The constructor has to create
 * the stack and its empty area before it first calls onModelChanged.
 */
#include "desktop/pages/peer_tab_page.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "base/common.h"
#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "desktop/pages/peer_tab_page_internal.h"
#include "desktop/widgets/desktop_tab.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "widgets/address_book.h"
#include "widgets/menu_entries.h"
#include "widgets/my_group.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

// The area under the bar while no tab is shown: a secondary press opens the menu.
class EmptyArea : public QWidget {
 public:
  explicit EmptyArea(std::function<void(QPoint)> onMenu) : onMenu_(std::move(onMenu)) {
    setObjectName(QStringLiteral("peerTabEmptyArea"));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (opensVisibilityMenu(*event) && onMenu_) onMenu_(event->globalPosition().toPoint());
  }

 private:
  std::function<void(QPoint)> onMenu_;
};

}  // namespace

// --- The page.

PeerTabPage::PeerTabPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PeerTabPage"));
  auto global = globalFFI(ctx_);
  // Stays null when the window has no global state. The methods that need the model then return
  // early, no bar is built and the empty area remains in view.
  if (global) model_ = &global->peerTabModel();
  isVisibleFixed_ = isOptionFixed(ctx_, QStringLiteral("peer-tab-visible"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  barHolder_ = new QHBoxLayout;
  barHolder_->setContentsMargins(0, 0, 12, 0);
  column->addLayout(barHolder_);
  column->addSpacing(12);
  stack_ = new QStackedWidget;
  column->addWidget(stack_, 1);
  column->addSpacing(12);
  // The peer lists load their peers from the start; every view, the hidden tabs' included, is
  // built when its tab is first shown.
  for (auto tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan}) askForPeersAgain(ctx_, tab);
  // While this is set, showCurrentView does not ask for peer lists, because the loop above has
  // just asked for them. It must be cleared after the onModelChanged call at the end.
  constructing_ = true;
  QPointer<PeerTabPage> self(this);
  empty_ = new EmptyArea([self](QPoint at) {
    if (self) self->visibleContextMenu(at);
  });
  // Added before any tab's view, so it is the stack's current widget until showCurrentView picks
  // another one.
  stack_->addWidget(empty_);
  loadLocalOptions();
  if (global) {
    connect(model_, &PeerTabModel::changed, this, [this] { onModelChanged(); });
    auto updateLoading = [this] {
      auto g = globalFFI(ctx_);
      if (!g) return;
      abLoading_->set(g->abModel().current().abLoading);
      groupLoading_->set(g->groupModel().groupLoading());
      updateTools();
    };
    connect(&global->abModel(), &AbModel::changed, this, updateLoading);
    connect(&global->groupModel(), &GroupModel::changed, this, updateLoading);
    // The user model is listened to as well because showWebConsole depends on the user name, so a
    // login or logout has to refresh the tools.
    connect(&global->userModel(), &UserModel::changed, this, updateLoading);
  }
  globals_ = ctx_.find<PeerViewGlobals>();
  hideListener_ = peerViewGlobals(ctx_).hideAbTagsPanel.listen([self](bool hidden) {
    if (self) self->hideTags_->set(hidden);
  });
  // loadLocalOptions set the shared value before the listener existed, so the first value has to
  // be copied by hand.
  hideTags_->set(peerViewGlobals(ctx_).hideAbTagsPanel.value());
  onModelChanged();
  constructing_ = false;
}

PeerTabPage::~PeerTabPage() {
  // The listener is removed through the weak pointer because the globals may already be gone, and
  // then there is nothing to unlisten from.
  if (auto globals = globals_.lock()) globals->hideAbTagsPanel.unlisten(hideListener_);
}

// Copies the stored card layout and tag panel choice into the window's shared globals, not into
// fields of the page. An empty layout option leaves the layout as it was.
void PeerTabPage::loadLocalOptions() {
  auto b = bind(ctx_);
  if (!b) return;
  auto& globals = peerViewGlobals(ctx_);
  const QString uiType = (*b)->getLocalUiOption(QStringLiteral("peer-card-ui-type")).value_or(QString());
  if (!uiType.isEmpty()) {
    bool ok = false;
    const int value = uiType.trimmed().toInt(&ok);
    // Only this page writes the option, as "0", "1" or "2": anything else unreadable changes nothing.
    if (ok) globals.peerCardUiType.set(ui_type_of(value));
  }
  // The panel is hidden for exactly "Y"; a missing option or any other text shows it.
  globals.hideAbTagsPanel.set((*b)->mainGetLocalOption(QStringLiteral("hideAbTagsPanel")).value_or(QString()) ==
                              QLatin1String("Y"));
}

QCoro::Task<void> PeerTabPage::handleTabSelection(int index) {
  if (!model_ || index < 0 || index >= kPeerTabCount) co_return;
  // A tap on the tab that is already current keeps its cached peers, so the select button, which
  // depends on them, does not vanish.
  if (index != model_->currentTab()) model_->setCurrentTabCachedPeers({});
  model_->setCurrentTab(index);
  if (index == static_cast<int>(PeerTabIndex::ab) || index == static_cast<int>(PeerTabIndex::group)) {
    // The load is started but not awaited, so tapTab can store the index without waiting for the
    // fetch. Dropping the task does not cancel it, as QCoro tasks start at once and run on by
    // themselves.
    [[maybe_unused]] auto loading = load(index, false);
  }
  co_return;
}

QCoro::Task<void> PeerTabPage::tapTab(int index) {
  QPointer<PeerTabPage> self(this);
  // The context is copied to a local so that the code after the first wait does not have to reach
  // through the page, which may be deleted by then.
  WindowContext* c = &ctx_;
  QCoro::Task<void> selecting = handleTabSelection(index);
  co_await std::move(selecting);
  const QString key = QStringLiteral("peer-tab-index");
  const QString value = QString::number(index);
  if (auto b = bind(*c)) co_await (*b)->setLocalUiOption(key, value);
}

// Only the presence of the hint counts, not its value: load(index) forces a pull, while
// load(index, false) and load(index, true) both leave it unforced. Tabs other than the address
// book and the group do nothing here, as their lists are requested through askForPeersAgain.
QCoro::Task<void> PeerTabPage::load(int index, std::optional<bool> hint) {
  QPointer<FFI> global = globalFFI(ctx_).get();
  if (!global) co_return;
  if (index == static_cast<int>(PeerTabIndex::ab)) {
    QPointer<AbModel> ab = &global->abModel();
    std::optional<ForcePullAb> force;
    if (!hint) force = ForcePullAb::listAndCurrent;
    QCoro::Task<void> pulling = ab->pullAb(force);
    co_await std::move(pulling);
  } else if (index == static_cast<int>(PeerTabIndex::group)) {
    QPointer<GroupModel> groups = &global->groupModel();
    QCoro::Task<void> pulling = groups->pull(!hint.has_value());
    co_await std::move(pulling);
  }
}

void PeerTabPage::visibleContextMenu(QPoint globalPos) {
  if (!model_) return;
  // The menu's callbacks hold the model weakly and do not use the page, so an open menu can
  // outlive both.
  QPointer<PeerTabModel> model = model_;
  const bool fixed = isVisibleFixed_;
  WindowContext* c = &ctx_;
  showRightMenu(
      ctx_,
      [c, model, fixed](std::function<void()> close) -> QWidget* {
        MenuEntries entries;
        if (model) {
          const auto visible = model->isVisibleEnabled();
          for (int index : model->tabOrder()) {
            // A tab that is not enabled gets no entry at all, whereas a fixed option keeps the
            // entries and greys them out.
            if (!model->isEnabled()[index]) continue;
            auto value = std::make_shared<Observable<bool>>(visible[index]);
            auto entry = std::make_shared<MenuEntrySwitchSync>(
                SwitchType::scheckbox, model->tabTooltip(index), value, [model, index, value](bool on) -> QCoro::Task<void> {
                  if (model) model->setTabVisible(index, on);
                  value->set(on);
                  co_return;
                });
            // Keeps the menu open after a click, so several tabs can be switched in one visit.
            entry->dismissOnClicked = false;
            if (fixed) entry->enabled = std::make_shared<Observable<bool>>(false);
            entries.push_back(entry);
          }
        }
        MenuConfig config;
        config.height = 20;
        config.dividerHeight = 12;
        auto* menu = new PopupMenu(buildMenuEntries(entries, *c, config), close);
        menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
        return menu;
      },
      globalPos);
}

// Replaces the bar when the selection mode has changed, then refreshes the view. It runs on every
// change of the model, so the normal bar is kept when it already exists.
void PeerTabPage::onModelChanged() {
  if (!model_) return;
  if (model_->multiSelectionMode()) {
    if (topBar_) {
      topBar_->hide();
      // Deletion is deferred because the change may come from a button inside this very bar, whose
      // handler is still running. Hiding it first keeps it from showing until then, and the
      // pointers are cleared by hand because a QPointer resets only on the actual deletion.
      topBar_->deleteLater();
      topBar_ = nullptr;
      switchBar_ = nullptr;
    }
    buildSelectionBar();
  } else {
    if (selectionBar_) {
      selectionBar_->hide();
      selectionBar_->deleteLater();
      selectionBar_ = nullptr;
    }
    if (!topBar_) buildTopBar();
    if (switchBar_) {
      // The shown tabs may have changed, which alters the bar's size hint as well as its picture.
      switchBar_->updateGeometry();
      switchBar_->update();
    }
    updateTools();
  }
  showCurrentView();
}

void PeerTabPage::showCurrentView() {
  const auto shown = model_->visibleEnabledOrderedIndexs();
  if (shown.empty()) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  const int current = model_->currentTab();
  if (std::find(shown.begin(), shown.end(), current) != shown.end()) {
    // Both this and the comparison below must be read before the view is built and made current;
    // afterwards they could no longer tell a first or renewed showing from a change that leaves
    // the same view up.
    const bool built = views_[current] != nullptr;
    QWidget* shownNow = view(current);
    const bool switched = stack_->currentWidget() != shownNow;
    stack_->setCurrentWidget(shownNow);
    // The page keeps its views where each tab once built its own: a view shown, for the first
    // time or again, asks for its list, so that a peer added to the favourites elsewhere shows.
    // The lists asked for at the start are not asked for again by the first view shown.
    if (!constructing_ && (!built || switched)) askForPeersAgain(ctx_, static_cast<PeerTabIndex>(current));
    return;
  }
  debug_print(QStringLiteral("should not happen! currentTab not in visibleIndexs"));
  const bool builtFirst = views_[0] != nullptr;
  stack_->setCurrentWidget(view(0));
  if (!builtFirst && !constructing_) askForPeersAgain(ctx_, PeerTabIndex::recent);
  // One pending repair is enough, however many changes arrive before it runs.
  if (repairScheduled_) return;
  repairScheduled_ = true;
  QPointer<PeerTabPage> self(this);
  // Moving the current tab from here could re-enter this method through the model's change signal,
  // so it waits for the next turn of the event loop.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->model_) return;
    // Cleared before the model is touched, so that a new mismatch can schedule another repair.
    self->repairScheduled_ = false;
    // The list is read afresh since it may have changed in the meantime. With tabs 2 and 4 shown
    // and 0 current, tab 2 becomes current.
    const auto now = self->model_->visibleEnabledOrderedIndexs();
    if (!now.empty()) self->model_->setCurrentTab(now.front());
  });
}

QWidget* PeerTabPage::currentView() const { return stack_->currentWidget(); }

QWidget* PeerTabPage::view(int index) {
  // A reference to the slot, so assigning to it caches the view for later calls. The index is not
  // checked and must lie between 0 and 4.
  QWidget*& built = views_[index];
  if (built) return built;
  switch (static_cast<PeerTabIndex>(index)) {
    // The page asks for the lists itself (see showCurrentView).
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
    case PeerTabIndex::lan:
      built = buildPeersView(ctx_, static_cast<PeerTabIndex>(index));
      break;
    case PeerTabIndex::ab:
      built = new AddressBook(ctx_);
      break;
    case PeerTabIndex::group:
      built = new MyGroup(ctx_);
      break;
  }
  // Guarantees a widget for the stack even if the builder returned none.
  if (!built) built = new QWidget;
  if (auto* frame = qobject_cast<QFrame*>(built)) frame->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(built);
  return built;
}

// Finds a tool by its object name, so the names set in buildTopBar and those used in updateTools
// have to match; a name that is not found is skipped there without notice.
QWidget* PeerTabPage::tool(const QString& name) const {
  return topBar_ ? topBar_->findChild<QWidget*>(name) : nullptr;
}

PeerSearchBar* PeerTabPage::searchBar() const {
  return topBar_ ? topBar_->findChild<PeerSearchBar*>() : nullptr;
}

void PeerTabPage::buildTopBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("peerTabTopBar"));
  bar->setFixedHeight(kTopBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  switchBar_ = new PeerTabSwitchBar(ctx_, *model_, *this);
  row->addWidget(switchBar_, 1);
  auto* search = new PeerSearchBar(ctx_);
  row->addWidget(search);
  row->addSpacing(13);
  QPointer<PeerTabPage> self(this);
  auto refreshOf = [self](int index) {
    return [self, index] {
      if (!self || !self->model_) return;
      // The current tab's own load, forced.
      [[maybe_unused]] auto loading = self->load(self->model_->currentTab());
      (void)index;
    };
  };
  // updateTools shows each refresh button only on its own tab, so loading the current tab loads
  // the list this button stands for.
  auto* abRefresh = new RefreshWidget(refreshOf(3), abLoading_);
  abRefresh->setObjectName(QStringLiteral("abRefresh"));
  abRefresh->setToolTip(translate(ctx_, QStringLiteral("Refresh")));
  row->addWidget(abRefresh);
  auto* groupRefresh = new RefreshWidget(refreshOf(4), groupLoading_);
  groupRefresh->setObjectName(QStringLiteral("groupRefresh"));
  groupRefresh->setToolTip(translate(ctx_, QStringLiteral("Refresh")));
  row->addWidget(groupRefresh);
  auto* select = new HoverAction(PeerBarIcon::checkbox, translate(ctx_, QStringLiteral("Select")), [self] {
    if (self && self->model_) self->model_->setMultiSelectionMode(true);
  });
  select->setObjectName(QStringLiteral("selectButton"));
  row->addWidget(select);
  row->addWidget(new PeerViewDropdown(ctx_));
  row->addWidget(new PeerSortDropdown(ctx_));
  WindowContext* c = &ctx_;
  auto* console = new HoverAction(PeerBarIcon::openInNew, translate(ctx_, QStringLiteral("ab_web_console_tip")), [c] {
    // The context goes in as a parameter because parameters are copied into the coroutine's frame.
    // A capture would live in the temporary lambda, which is gone once the coroutine first
    // suspends.
    [[maybe_unused]] auto opening = [](WindowContext* c) -> QCoro::Task<void> {
      auto b = bind(*c);
      if (!b) co_return;
      const QString url = (co_await (*b)->mainGetApiServer()).value_or(QString());
      if (auto* launcher = c->engine.plugin<engine::UrlLauncherPlugin>()) launcher->launch(QUrl(url));
    }(c);
  });
  console->setObjectName(QStringLiteral("webConsole"));
  row->addWidget(console);
  // hideTags_ is handed over so that the button keeps its highlighted background while the tag
  // panel is showing.
  auto* tags = new HoverAction(PeerBarIcon::tag, translate(ctx_, QStringLiteral("Toggle Tags")), [self] {
    if (self) [[maybe_unused]] auto toggling = self->toggleTags();
  }, hideTags_);
  tags->setObjectName(QStringLiteral("tagsToggle"));
  row->addWidget(tags);
  barHolder_->addWidget(bar);
  topBar_ = bar;
  // Right-clicks anywhere on the tab area, not only on an icon.
  switchBar_->setMinimumWidth(switchBar_->sizeHint().width());
}

// The console button needs the address book tab, a user name, a non-legacy book model and a
// current book that exists. A personal book, or one that is not an Ab, then qualifies; any other
// needs rule 2 or 3, so a shared Ab with rule 1 gets no button.
bool PeerTabPage::showWebConsole() const {
  auto global = globalFFI(ctx_);
  if (!global || !model_ || model_->currentTab() != static_cast<int>(PeerTabIndex::ab)) return false;
  if (global->userModel().userName().isEmpty()) return false;
  const AbModel& ab = global->abModel();
  if (ab.legacyMode()) return false;
  // Checked before current() is called, so the code below works on a book known to exist under the
  // current name.
  if (!ab.book(ab.currentName())) return false;
  BaseAb& book = ab.current();
  auto* server = dynamic_cast<Ab*>(&book);
  return book.isPersonal() || !server || server->profile().rule == 2 || server->profile().rule == 3;
}

void PeerTabPage::updateTools() {
  if (!topBar_ || !model_) return;
  const int current = model_->currentTab();
  auto show = [this](const char* name, bool visible) {
    if (QWidget* w = tool(QString::fromLatin1(name))) w->setVisible(visible);
  };
  show("abRefresh", current == static_cast<int>(PeerTabIndex::ab));
  show("groupRefresh", current == static_cast<int>(PeerTabIndex::group));
  // A tab change empties the cached peers, so the button disappears until the new tab has supplied
  // its own.
  show("selectButton", !model_->currentTabCachedPeers().empty());
  show("sortDropdown", current != static_cast<int>(PeerTabIndex::recent));
  show("webConsole", showWebConsole());
  show("tagsToggle", current == static_cast<int>(PeerTabIndex::ab));
  // The width follows the number of tabs shown, so the layout cannot squeeze the icons when tabs
  // are added.
  if (switchBar_) switchBar_->setMinimumWidth(switchBar_->sizeHint().width());
}

QCoro::Task<void> PeerTabPage::toggleTags() {
  WindowContext* c = &ctx_;
  const bool hiddenNow = peerViewGlobals(*c).hideAbTagsPanel.value();
  // Stores the state after the toggle: a hidden panel is saved as the option's "false" text, a
  // visible one as the "Y" that loadLocalOptions looks for.
  const QString value = hiddenNow ? boolOptionValue(*c, false) : QStringLiteral("Y");
  const QString key = QStringLiteral("hideAbTagsPanel");
  if (auto b = bind(*c)) co_await (*b)->mainSetLocalOption(key, value);
  // The globals are looked up again after the wait, as they may have gone meanwhile. Setting the
  // shared value also updates hideTags_ through the constructor's listener.
  if (auto globals = c->find<PeerViewGlobals>()) globals->hideAbTagsPanel.set(!globals->hideAbTagsPanel.value());
}

}  // namespace ui
