/*
 * Keeps one process-wide list of subscribed text streams and posts events to those whose app type
 * matches. A subscription appends to the list, and the senders and the test injectors share one
 * posting template, differing only in the match they pass. Every access to the list holds the same
 * mutex.
 */
#include "global_events.h"

#include <mutex>
#include <vector>

#include "wire_api.h"

namespace corvalis_core {
namespace {

struct GlobalStream {
  std::string app_type;
  StreamSink<std::string> sink;
};

std::mutex g_streams_mutex;
std::vector<GlobalStream> g_streams;

bool kind_matches(std::string_view app_type, std::string_view kind) {
  if (app_type == kind) return true;
  // The size test makes the index valid, and the comma ends the kind: "remote" matches "remote,12"
  // but not "remotes".
  return app_type.size() > kind.size() && app_type.starts_with(kind) && app_type[kind.size()] == ',';
}

// Posts to every matching stream; a stream whose UI stopped listening is dropped.
template <typename Match>
bool post_text(const std::string& text, Match match) {
  // Held across every add, so a sink's add must not call back into these functions: the mutex is
  // not recursive.
  std::lock_guard lock(g_streams_mutex);
  bool reached = false;
  // The predicate itself does the sending, once per stream; returning true erases the stream, so a
  // failed add never counts as reached.
  std::erase_if(g_streams, [&](const GlobalStream& stream) {
    if (!match(stream.app_type)) return false;
    if (!stream.sink.add(text)) return true;
    reached = true;
    return false;
  });
  return reached;
}

}  // namespace

bool send_global_event(std::string_view app_type, const nlohmann::json& event) {
  // The event is serialised once, before the lock is taken.
  return post_text(event.dump(), [&](const std::string& type) { return type == app_type; });
}

bool broadcast_global_event(std::string_view kind, const nlohmann::json& event) {
  return post_text(event.dump(), [&](const std::string& type) { return kind_matches(type, kind); });
}

namespace test {

bool inject_global_event(const std::string& app_type, const std::string& event_text) {
  return post_text(event_text, [&](const std::string& type) { return type == app_type; });
}

bool inject_global_broadcast(const std::string& kind, const std::string& event_text) {
  return post_text(event_text, [&](const std::string& type) { return kind_matches(type, kind); });
}

std::vector<std::string> global_stream_app_types() {
  std::lock_guard lock(g_streams_mutex);
  std::vector<std::string> types;
  for (const GlobalStream& stream : g_streams) types.push_back(stream.app_type);
  return types;
}

void reset_global_streams() {
  std::lock_guard lock(g_streams_mutex);
  for (const GlobalStream& stream : g_streams) stream.sink.close();
  g_streams.clear();
}

}  // namespace test

// The stream stays open for the engine's life; it ends only when the UI stops listening.
void api::start_global_event_stream(StreamSink<std::string> sink, std::string appType) {
  std::lock_guard lock(g_streams_mutex);
  g_streams.push_back({std::move(appType), sink});
}

}  // namespace corvalis_core
