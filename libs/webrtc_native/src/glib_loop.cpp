#include "glib_loop.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace webrtc_native {
namespace {

thread_local std::vector<std::pair<void (*)(uintptr_t), uintptr_t>> t_before_wait;

// A source that is never ready: GLib asks it before every wait, which is
// when the work left for that moment runs.
GSourceFuncs before_wait_funcs = {
    [](GSource*, gint* timeout) -> gboolean {
      *timeout = -1;
      while (!t_before_wait.empty()) {
        auto due = std::move(t_before_wait);
        t_before_wait.clear();
        for (const auto& [run, id] : due) run(id);
      }
      return FALSE;
    },
    [](GSource*) -> gboolean { return FALSE; },
    [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
    nullptr, nullptr, nullptr};

}  // namespace

void GlibLoop::before_next_wait(void (*run)(uintptr_t), uintptr_t id) { t_before_wait.emplace_back(run, id); }

GlibLoop& GlibLoop::next() {
  static std::mutex lock;
  static std::vector<GlibLoop*> loops;  // each lives as long as the process
  static size_t turn = 0;
  const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::lock_guard guard(lock);
  const size_t at = turn++ % count;
  if (at == loops.size()) loops.push_back(new GlibLoop());  // a thread only once a connection needs it
  return *loops[at];
}

void GlibLoop::invoke(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GlibLoop::GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  GSource* before_wait = g_source_new(&before_wait_funcs, sizeof(GSource));
  g_source_attach(before_wait, context_);
  g_source_unref(before_wait);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "webrtc-glib");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
  });
  thread_.detach();
}

}  // namespace webrtc_native
