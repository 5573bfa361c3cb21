/*
 * Keeps a window's sessions as a list of tabs and one selected index, and changes both as other
 * windows add, activate, take or clear sessions. A new session passes through add(), which may
 * first ask another window to hand the session over, then makes a tab or selects an existing one.
 * Keys carry the peer ID, with a number behind it for terminals, so lookups differ by window kind.
 * The object has to be owned by a shared_ptr, because add() checks through a weak one whether it
 * survived a wait.
 */
#include "desktop/session/pending_session_tabs.h"

#include <QUuid>

#include <algorithm>

#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "shell/open_connection.h"

namespace ui {

namespace {

// What a session that has seen no event yet hands over to another window.
constexpr const char* kEmptyHandOver =
    R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})";

}  // namespace

QCoro::Task<void> PendingSessionTabs::openFirstSession(SessionWindowArgs args) {
  co_await add(std::move(args), false);
}

// Unlike the first session, one handed over later also brings the window to the top.
QCoro::Task<void> PendingSessionTabs::addSession(SessionWindowArgs args) { co_await add(std::move(args), true); }

QCoro::Task<void> PendingSessionTabs::add(SessionWindowArgs args, bool raise_window) {
  // The window may go while the owner of a taken-over session answers.
  std::weak_ptr<PendingSessionTabs> alive = weak_from_this();
  if (args.tabWindowId) {
    // Taking a running session over: a moved tab leaves its window, a single
    // display opened here stays there too.
    if (auto* mw = engine::MultiWindowPlugin::of(ctx_.engine)) {
      const bool close = !args.display.has_value();
      const nlohmann::json question{{"id", args.id.toStdString()}, {"close", close}};
      // The answer's content is not used; the wait lets the other window answer before the tab is
      // made here.
      co_await mw->invoke(ctx_.engine.window_id(), *args.tabWindowId, QStringLiteral("get_cached_session_data"),
                          to_qstring(question.dump()));
      if (alive.expired()) co_return;
    }
  }
  // A session that comes with an ID keeps it; otherwise it gets a fresh UUID.
  const QString sessionId =
      args.sessionId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (kind_ == WindowType::Terminal) {
    int number = 1;
    // The number is one more than the peer's tabs: with "123_1" open, peer "123" gets "123_2". The
    // "_" in the prefix keeps "1234_1" from counting for it.
    for (const auto& tab : tabs_) number += tab.key.startsWith(args.id + QLatin1Char('_')) ? 1 : 0;
    append({args.id + QLatin1Char('_') + QString::number(number), sessionId, 0});
  } else {
    const auto existing = std::find_if(tabs_.begin(), tabs_.end(), [&](const Tab& t) { return t.key == args.id; });
    if (existing == tabs_.end()) {
      append({args.id, sessionId, args.display.value_or(0)});
    } else if (kind_ == WindowType::PortForward) {
      debug_print(QStringLiteral("port forward ") + args.id + QStringLiteral(" exists"));
    } else {
      // A second request for an open peer only selects its tab; the new session ID and display are
      // dropped.
      selected_ = static_cast<int>(existing - tabs_.begin());
    }
  }
  if (raise_window) co_await raise();
}

void PendingSessionTabs::append(Tab tab) {
  tabs_.push_back(std::move(tab));
  selected_ = static_cast<int>(tabs_.size()) - 1;
}

QCoro::Task<void> PendingSessionTabs::raise() { co_await windowOnTop(ctx_, ctx_.engine.window_id()); }

QCoro::Task<bool> PendingSessionTabs::activeSession(QString peerId) {
  // A terminal window answers only for its selected tab, even if another tab belongs to the peer.
  if (kind_ == WindowType::Terminal) {
    if (selected_ < 0) co_return false;
    const QString& key = tabs_[selected_].key;
    const auto cut = key.lastIndexOf(QLatin1Char('_'));
    // Cutting at the last "_" allows one inside the peer ID: "a_b_2" belongs to "a_b". A cut below
    // 1 means no separator or no peer ID.
    if (cut < 1 || key.left(cut) != peerId) co_return false;
    co_await raise();
    co_return true;
  }
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != peerId) continue;
    selected_ = static_cast<int>(i);
    co_await raise();
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> PendingSessionTabs::activeDisplaySession(QString peerId, int display) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != peerId || tabs_[i].display != display) continue;
    selected_ = static_cast<int>(i);
    co_await raise();
    co_return true;
  }
  co_return false;
}

QStringList PendingSessionTabs::remoteList() const {
  QStringList keys;
  for (const auto& tab : tabs_) keys << tab.key;
  return keys;
}

std::optional<QString> PendingSessionTabs::cachedSessionData(const QString& peerId, bool close) {
  const auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const Tab& t) { return t.key == peerId; });
  if (it == tabs_.end()) return std::nullopt;
  if (close) {
    // The index is taken before erase() makes the iterator invalid.
    const int index = static_cast<int>(it - tabs_.begin());
    tabs_.erase(it);
    // Keeps the selection in range: closing tab 1 with tab 2 selected gives 1, closing tab 0 while
    // selected stays at 0 if tabs remain, and closing the last one gives -1.
    if (selected_ >= index) selected_ = std::max(selected_ - 1, tabs_.empty() ? -1 : 0);
  }
  return QString::fromLatin1(kEmptyHandOver);
}

void PendingSessionTabs::clear() {
  tabs_.clear();
  selected_ = -1;
}

void PendingSessionTabs::restoreTerminalSessions(const QString& peerId, const std::vector<int>& terminalIds) {
  for (int id : terminalIds) {
    const QString key = peerId + QLatin1Char('_') + QString::number(id);
    // Terminals already open are skipped, so repeating a restore adds no second tab. The last one
    // added ends up selected.
    if (std::none_of(tabs_.begin(), tabs_.end(), [&](const Tab& t) { return t.key == key; })) {
      append({key, QUuid::createUuid().toString(QUuid::WithoutBraces), 0});
    }
  }
}

}  // namespace ui
