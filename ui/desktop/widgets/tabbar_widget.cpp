/*
 * Keeps the tab list of one window and its selection, and passes changes to the views through
 * signals and optional callbacks. Adding and removing a tab both end in jumpTo, which stores the
 * index, emits changed at once and followUp a little later. Pages of tabs that leave the list wait
 * in released_ until the event loop deletes them, so code still running inside a page can finish.
 * Registering the controller also gives the window's chat side lookups into the list.
 */
#include "desktop/widgets/tabbar_widget.h"

#include <QTimer>

#include <algorithm>
#include <exception>

#include "base/common.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/incoming_client.h"

namespace ui {

QString toString(DesktopTabType type) {
  // Indexed by the enum's value, so the names must stay in the order of DesktopTabType, with one
  // entry for each value.
  static constexpr const char* kNames[] = {"main",     "cm",         "remoteScreen", "fileTransfer",
                                           "viewCamera", "portForward", "terminal",     "install"};
  return QStringLiteral("DesktopTabType.") + QLatin1String(kNames[static_cast<int>(type)]);
}

bool isMainWindowTabType(DesktopTabType type) {
  return type == DesktopTabType::main || type == DesktopTabType::cm || type == DesktopTabType::install;
}

DesktopTabController::DesktopTabController(WindowContext& ctx, DesktopTabType tabType)
    : ctx_(ctx), tabType_(tabType) {}

DesktopTabController::~DesktopTabController() { disposePages(); }

void DesktopTabController::disposePages() {
  // The list is moved out first, so code that runs while a page is destroyed sees an empty list.
  // Pages already gone are null in their QPointer, and deleting null does nothing.
  auto tabs = std::move(state_.tabs);
  state_.tabs.clear();
  for (auto& tab : tabs) delete tab.page.data();
  for (auto& page : std::exchange(released_, {})) delete page.data();
}

void DesktopTabController::release(TabInfo& tab) {
  if (!tab.page) return;
  // Entries whose page has been deleted are dropped here, which keeps the vector from growing with
  // each closed tab.
  std::erase_if(released_, [](const QPointer<QWidget>& page) { return page.isNull(); });
  released_.push_back(tab.page);
  // Once the current event is done, whatever event loop runs it.
  QTimer::singleShot(0, this, [page = tab.page] { delete page.data(); });
}

void DesktopTabController::add(TabInfo tab) {
  const auto it = std::find_if(state_.tabs.begin(), state_.tabs.end(), [&](const TabInfo& t) { return t.key == tab.key; });
  int index = 0;
  // For a known key nothing of the new record is taken over; comparing the pages keeps the widget
  // that is still in use from being deleted.
  if (it != state_.tabs.end()) {
    index = static_cast<int>(it - state_.tabs.begin());
    // The new record's page is not kept.
    if (tab.page && tab.page != it->page) release(tab);
  } else {
    state_.tabs.push_back(std::move(tab));
    notify();
    state_.scrollItemCount = length();
    index = length() - 1;
  }
  try {
    jumpTo(index, false);
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to jumpTo: ") + QString::fromUtf8(e.what()));
  }
}

void DesktopTabController::remove(int index) {
  const int last = length() - 1;
  if (index < 0 || index > last) return;
  const QString key = state_.tabs[index].key;
  const int sel = state_.selected;
  // A tab removed after the selected one leaves the selection on that tab;
  // the selected tab itself gives way to its left neighbour when it was the
  // last one, else to the first tab.
  int toIndex = 0;
  // With four tabs and tab 2 selected, removing tab 1 gives 1, the same tab one place further
  // left; removing tab 3 keeps 2. With tab 3 selected, removing it gives 2.
  if (index < sel) {
    toIndex = std::max(sel - 1, 0);
  } else if (index > sel) {
    toIndex = sel;
  } else if (index == last) {
    toIndex = std::max(sel - 1, 0);
  }
  TabInfo removed = std::move(state_.tabs[index]);
  state_.tabs.erase(state_.tabs.begin() + index);
  state_.scrollItemCount = length();
  release(removed);
  // Removing the only tab jumps to 0 in an empty list: the change is announced, but the length
  // check in jumpTo skips onSelected.
  jumpTo(toIndex, true);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(std::optional<QString> key) {
  if (!key) {
    if (state_.selected < length()) remove(state_.selected);
    return;
  }
  const auto it = std::find_if(state_.tabs.begin(), state_.tabs.end(), [&](const TabInfo& t) { return t.key == *key; });
  remove(it == state_.tabs.end() ? -1 : static_cast<int>(it - state_.tabs.begin()));
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  state_.selected = index;
  notify();
  // The index is captured, so two quick jumps give two follow-ups, each with its own index. The
  // timer dies with the controller.
  QTimer::singleShot(kFollowUpMs, this, [this, index] {
    state_.scrollItemCount = length();
    emit followUp(index);
  });
  const bool call = callOnSelected || isIncomingOnly(ctx_) || isOutgoingOnly(ctx_);
  if (call && index < length() && onSelected) onSelected(state_.tabs[index].key);
  return true;
}

void DesktopTabController::clear() {
  auto tabs = std::move(state_.tabs);
  state_.tabs.clear();
  for (auto& tab : tabs) release(tab);
  notify();
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  for (int i = 0; i < length(); ++i) {
    if (state_.tabs[i].key == key) return jumpTo(i, true);
  }
  return false;
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    if (state_.tabs[i].key != key || !displayOfPage) continue;
    // A page without a display gives an empty optional, which equals no number.
    if (displayOfPage(state_.tabs[i].page, isCamera) == display) return jumpTo(i, true);
  }
  return false;
}

QWidget* DesktopTabController::widget(const QString& key) const {
  for (const auto& tab : state_.tabs) {
    if (tab.key == key) return tab.page;
  }
  return nullptr;
}

std::optional<QString> DesktopTabController::selectedKey() const {
  if (state_.selected < 0 || state_.selected >= length()) return std::nullopt;
  return state_.tabs[state_.selected].key;
}

namespace {
struct ControllerSlot {
  std::shared_ptr<DesktopTabController> controller;
};
}  // namespace

std::shared_ptr<DesktopTabController> desktopTabController(WindowContext& ctx) {
  auto slot = ctx.find<ControllerSlot>();
  return slot ? slot->controller : nullptr;
}

void registerDesktopTabController(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller) {
  ctx.state<ControllerSlot>().controller = std::move(controller);
  // The chat model finds the session tabs of a peer whose message arrives through here.
  WindowContext* window = &ctx;
  IncomingWindow& incoming = incomingWindow(ctx);
  // The controller is looked up at each call and not captured, so a later registration is the one
  // used. No controller gives nullopt; an unknown key gives index -1 beside the selected index.
  incoming.sessionTab = [window](const QString& key) -> std::optional<std::pair<int, int>> {
    auto registered = desktopTabController(*window);
    if (!registered) return std::nullopt;
    const auto& tabs = registered->state().tabs;
    const auto it = std::ranges::find_if(tabs, [&key](const TabInfo& tab) { return tab.key == key; });
    const int index = it == tabs.end() ? -1 : static_cast<int>(it - tabs.begin());
    return std::pair{index, registered->state().selected};
  };
  incoming.jumpToSessionTab = [window](int index) {
    if (auto registered = desktopTabController(*window)) registered->jumpTo(index);
  };
}

}  // namespace ui
