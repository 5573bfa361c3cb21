// A peer list from one load event, of 1,000, 3,000 and 10,000 peers: the time to the first painted
// list, to a search keystroke and to an online update, each with the view repainted; beside the
// keystroke, in the same run, a plain case-insensitive substring scan of the same texts for the
// same needle, and their ratio (the target is a keystroke at most 3 times the scan); the
// keystroke's share before its repaint is shown apart.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>

#include "models/global_ffi.h"
#include "models/model.h"
#include "ui_bench_support.h"
#include "widgets/peers_view.h"

namespace {

int g_argc = 1;
char g_name[] = "bench_peer_lists";
char* g_argv[] = {g_name, nullptr};

// One load event of `count` peers, and the text of each peer that a search looks in.
struct PeerLoad {
  explicit PeerLoad(int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      const std::string id = std::to_string(100'000'000 + i * 7919);
      const std::string host = "host-" + std::to_string(i);
      const std::string user = "user" + std::to_string(i % 97);
      const std::string alias = i % 3 == 0 ? "Desk " + std::to_string(i) : "";
      list.push_back({{"id", id}, {"hostname", host}, {"username", user}, {"alias", alias}, {"platform", "Linux"}});
      texts.push_back(QString::fromStdString(id + " " + host + " " + user + " " + alias));
    }
    event = nlohmann::json{{"name", "load_fav_peers"}, {"peers", list.dump()}};
  }
  nlohmann::json event;
  std::vector<QString> texts;
};

struct PeerLists {
  PeerLists() { bench_support::run_task(ui::initGlobalFFI(ui.ctx())); }
  ui::FFI& ffi() { return *ui::globalFFI(ui.ctx()); }
  std::unique_ptr<ui::PeersView> view() {
    auto made = std::make_unique<ui::PeersView>(ui.ctx(), ffi().favoritePeersModel(), ui::PeerTabIndex::fav);
    made->resize(1024, 640);
    made->show();
    QCoreApplication::processEvents();
    return made;
  }
  const PeerLoad& load(int count) {
    auto it = loads.find(count);
    if (it == loads.end()) it = loads.emplace(count, PeerLoad(count)).first;
    return it->second;
  }

  bench_support::OffscreenUi ui{g_argc, g_argv};
  std::map<int, PeerLoad> loads;
};

// Made by the first benchmark that needs it and destroyed by main before it returns: the Qt
// application must end while the libraries it uses still stand, not among the exit handlers.
std::unique_ptr<PeerLists> g_peers;

PeerLists& peers() {
  if (!g_peers) g_peers = std::make_unique<PeerLists>();
  return *g_peers;
}

void BM_FirstPaintedList(benchmark::State& state) {
  auto& f = peers();
  const PeerLoad& load = f.load(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.ffi().favoritePeersModel().onLoad(nlohmann::json{{"peers", "[]"}});
    auto view = f.view();
    state.ResumeTiming();
    f.ffi().favoritePeersModel().onLoad(load.event);
    view->viewport()->repaint();
    state.PauseTiming();
    benchmark::DoNotOptimize(view->shownPeers().size());
    view.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}

void BM_SearchKeystroke(benchmark::State& state) {
  auto& f = peers();
  const PeerLoad& load = f.load(static_cast<int>(state.range(0)));
  f.ffi().favoritePeersModel().onLoad(load.event);
  auto view = f.view();
  auto& search = ui::peerViewGlobals(f.ui.ctx()).peerSearchText;
  // Typing "host-42" and a digit more, then erasing it all again.
  const QStringList typed{"h", "ho", "hos", "host", "host-", "host-4", "host-42", "host-421", "host-42", "host-4",
                          "host-", "host", "hos", "ho", "h", ""};
  qint64 keystrokeNs = 0;
  qint64 matchNs = 0;
  qint64 scanNs = 0;
  int64_t keystrokes = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    for (const QString& text : typed) {
      clock.start();
      search.set(text);
      const qint64 matched = clock.nsecsElapsed();
      view->viewport()->repaint();
      keystrokeNs += clock.nsecsElapsed();
      matchNs += matched;
      clock.start();
      int hits = 0;
      for (const QString& peer : load.texts) hits += peer.contains(text, Qt::CaseInsensitive) ? 1 : 0;
      benchmark::DoNotOptimize(hits);
      scanNs += clock.nsecsElapsed();
      ++keystrokes;
    }
  }
  search.set(QString());
  state.counters["keystroke_us"] = static_cast<double>(keystrokeNs) / 1e3 / static_cast<double>(keystrokes);
  state.counters["scan_us"] = static_cast<double>(scanNs) / 1e3 / static_cast<double>(keystrokes);
  state.counters["keystroke_per_scan"] = static_cast<double>(keystrokeNs) / static_cast<double>(scanNs);
  // The keystroke without its repaint: the search, the layout and the cards made.
  state.counters["match_us"] = static_cast<double>(matchNs) / 1e3 / static_cast<double>(keystrokes);
}

void BM_OnlineUpdate(benchmark::State& state) {
  auto& f = peers();
  f.ffi().favoritePeersModel().onLoad(f.load(static_cast<int>(state.range(0))).event);
  auto view = f.view();
  QStringList ids;
  for (const QString& id : view->visibleIds()) ids.push_back(id);
  const std::string shown = ids.mid(0, 20).join(QLatin1Char(',')).toStdString();
  bool online = false;
  for (auto _ : state) {
    online = !online;
    f.ffi().favoritePeersModel().onOnlines(nlohmann::json{{"name", "callback_query_onlines"},
                                                          {"onlines", online ? shown : std::string()},
                                                          {"offlines", online ? std::string() : shown}});
    view->viewport()->repaint();
  }
}

BENCHMARK(BM_FirstPaintedList)
    ->ArgName("peers")
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)
    ->ArgName("peers")
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnlineUpdate)
    ->ArgName("peers")
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peers.reset();
  return 0;
}
