// The incoming side: the connections the connection-manager window lists, the local user's answers
// to them, their chat and voice calls, and the sound inputs this machine records from. Nobody
// connects to a simulated machine by the network: connections are scripted, by tests through the
// test interface and by hand through the environment (see the README).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "corvalis_core/test_interface.h"
#include "global_events.h"
#include "wire_api.h"

namespace corvalis_core {

namespace {

// The window that lists incoming connections subscribes under this app type.
constexpr std::string_view kCmAppType = "cm";

// The permission switches of a connection, by the name the window passes.
constexpr const char* kPermissions[] = {"keyboard", "clipboard", "audio",        "file",
                                        "restart",  "recording", "block_input", "privacy_mode"};

struct IncomingState {
  std::mutex mutex;
  std::vector<nlohmann::json> clients;  // in the order they came
  std::map<int32_t, double> click_times;  // per connection, ms since the epoch
  double checked_click_time = 0;  // what the last cm_check_click_time fetched
  std::map<bool, std::string> voice_call_devices;  // by side: true for the connection manager
  bool scripted_from_environment = false;
  bool can_elevate = false;
};

IncomingState& state() {
  static IncomingState s;
  return s;
}

// The client of `id` in `s`; null when none. `s.mutex` is held.
nlohmann::json* find_client(IncomingState& s, int32_t id) {
  auto it = std::ranges::find_if(s.clients, [id](const nlohmann::json& c) { return c.value("id", -1) == id; });
  return it == s.clients.end() ? nullptr : &*it;
}

void announce_voice_call_state(const nlohmann::json& client) {
  send_global_event(kCmAppType, {{"name", "update_voice_call_state"}, {"client", client.dump()}});
}

// Hand-made connections for trying the connection-manager window without a test: the environment
// variable holds a JSON list of records, each completing incoming_client_record. A record with
// "arrives_after_ms" comes that long after the window subscribed, as a connection comes to a
// window that is already open (and hidden once the earlier ones went).
void script_from_environment() {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.scripted_from_environment) return;
    s.scripted_from_environment = true;
  }
  const char* text = std::getenv("AMBERLYN_INCOMING_CONNECTIONS");
  if (text == nullptr || *text == '\0') return;
  const auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return;
  int32_t next_id = 1;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    auto record = test::incoming_client_record(next_id, item.value("peer_id", std::to_string(100000000 + next_id)),
                                               item.value("authorized", false));
    record.update(item);
    next_id = std::max(next_id, record.value("id", next_id)) + 1;
    const auto& after = record["arrives_after_ms"];
    const int64_t delay = after.is_number_integer() ? after.get<int64_t>() : 0;
    record.erase("arrives_after_ms");
    if (delay <= 0) {
      test::add_incoming_connection(record);
      continue;
    }
    // Detached: a hand-made arrival that the process may outlive is simply never delivered.
    std::thread([record = std::move(record), delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(delay, 3'600'000)));
      test::add_incoming_connection(record);
    }).detach();
  }
}

}  // namespace

namespace test {

nlohmann::json incoming_client_record(int32_t id, const std::string& peer_id, bool authorized) {
  return {{"id", id},
          {"authorized", authorized},
          {"is_file_transfer", false},
          {"is_view_camera", false},
          {"is_terminal", false},
          {"port_forward", ""},
          {"name", "User " + std::to_string(id)},
          {"avatar", ""},
          {"peer_id", peer_id},
          {"keyboard", true},
          {"clipboard", true},
          {"audio", true},
          {"file", true},
          {"restart", true},
          {"recording", true},
          {"block_input", true},
          {"privacy_mode", false},
          {"disconnected", false},
          {"from_switch", false},
          {"in_voice_call", false},
          {"incoming_voice_call", false}};
}

bool add_incoming_connection(const nlohmann::json& client) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    const int32_t id = client.value("id", -1);
    if (auto* known = find_client(s, id)) {
      *known = client;
    } else {
      s.clients.push_back(client);
    }
  }
  return send_global_event(kCmAppType, {{"name", "add_connection"}, {"client", client.dump()}});
}

bool remove_incoming_connection(int32_t id, bool close) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (close) {
      std::erase_if(s.clients, [id](const nlohmann::json& c) { return c.value("id", -1) == id; });
    } else if (auto* client = find_client(s, id)) {
      (*client)["disconnected"] = true;
    }
  }
  return send_global_event(kCmAppType,
                           {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
}

void set_incoming_connections_silently(std::vector<nlohmann::json> clients) {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  s.clients = std::move(clients);
}

std::vector<nlohmann::json> incoming_connections() {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  return s.clients;
}

void set_incoming_click_time(int32_t id, double ms_since_epoch) {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  s.click_times[id] = ms_since_epoch;
}

bool request_incoming_voice_call(int32_t id) {
  IncomingState& s = state();
  nlohmann::json client;
  {
    std::lock_guard lock(s.mutex);
    auto* known = find_client(s, id);
    if (!known) return false;
    (*known)["incoming_voice_call"] = true;
    client = *known;
  }
  announce_voice_call_state(client);
  return true;
}

SimulatedSound& simulated_sound() {
  static SimulatedSound sound;
  return sound;
}

void reset_incoming() {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  s.clients.clear();
  s.click_times.clear();
  s.checked_click_time = 0;
  s.voice_call_devices.clear();
  s.scripted_from_environment = false;
  s.can_elevate = false;
  simulated_sound() = {};
}

bool send_incoming_file_log(const std::string& key, const nlohmann::json& record) {
  return send_global_event(kCmAppType, {{"name", "cm_file_transfer_log"}, {key, record.dump()}});
}

void set_incoming_can_elevate(bool can) {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  s.can_elevate = can;
}

void set_privacy_mode_impls(const std::string& json_list) { simulated_machine().privacy_mode_impls = json_list; }

}  // namespace test

namespace api {

void cm_init(Reply<Unit> reply) {
  script_from_environment();
  reply.ok();
}

void cm_get_clients_state(Reply<std::string> reply) {
  reply.ok(nlohmann::json(test::incoming_connections()).dump());
}

// Null while the window's count is the core's.
void cm_check_clients_length(Reply<std::optional<std::string>> reply, uint64_t length) {
  const auto count = test::incoming_connections().size();
  if (count == length) return reply.ok(std::nullopt);
  reply.ok(std::to_string(count));
}

void cm_get_clients_length(Reply<uint64_t> reply) { reply.ok(test::incoming_connections().size()); }

// A refused connection ends at once; an accepted one goes on authorised.
void cm_login_res(Reply<Unit> reply, int32_t connId, bool res) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (res) {
      // A request the user cancelled (or whose peer left) stays refused: nobody comes in by it.
      auto* client = find_client(s, connId);
      if (client && !client->value("disconnected", false)) (*client)["authorized"] = true;
    } else {
      std::erase_if(s.clients, [connId](const nlohmann::json& c) { return c.value("id", -1) == connId; });
    }
  }
  reply.ok();
}

// The connection ends; the window keeps its entry as disconnected until the user closes it.
void cm_close_connection(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  bool known = false;
  {
    std::lock_guard lock(s.mutex);
    if (auto* client = find_client(s, connId)) {
      (*client)["disconnected"] = true;
      known = true;
    }
  }
  if (known) {
    send_global_event(kCmAppType, {{"name", "on_client_remove"}, {"id", std::to_string(connId)}, {"close", "false"}});
  }
  reply.ok();
}

// The window goes with its connection: nothing is left to list.
void cm_close_connection_window(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.clients, [connId](const nlohmann::json& c) { return c.value("id", -1) == connId; });
  }
  reply.ok();
}

// The ended entry goes; the window hears of it as of any closed connection, before the answer.
void cm_remove_disconnected_connection(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  std::size_t removed = 0;
  {
    std::lock_guard lock(s.mutex);
    removed = std::erase_if(s.clients, [connId](const nlohmann::json& c) {
      return c.value("id", -1) == connId && c.value("disconnected", false);
    });
  }
  if (removed > 0) {
    send_global_event(kCmAppType, {{"name", "on_client_remove"}, {"id", std::to_string(connId)}, {"close", "true"}});
  }
  reply.ok();
}

SyncResult<bool> cm_can_elevate() {
  IncomingState& s = state();
  std::lock_guard lock(s.mutex);
  return s.can_elevate;
}

// The process runs elevated from now on: there is nothing left to elevate, and the window stops
// offering it.
void cm_elevate_portable(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  bool known = false;
  {
    std::lock_guard lock(s.mutex);
    known = find_client(s, connId) != nullptr;
    if (known) s.can_elevate = false;
  }
  if (known) send_global_event(kCmAppType, {{"name", "show_elevation"}, {"show", "false"}});
  reply.ok();
}

// The peer that had switched sides takes control back: this incoming connection ends.
void cm_switch_back(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  bool known = false;
  {
    std::lock_guard lock(s.mutex);
    if (auto* client = find_client(s, connId); client && client->value("from_switch", false)) {
      (*client)["disconnected"] = true;
      known = true;
    }
  }
  if (known) {
    send_global_event(kCmAppType, {{"name", "on_client_remove"}, {"id", std::to_string(connId)}, {"close", "false"}});
  }
  reply.ok();
}

// Unknown permission names change nothing.
void cm_switch_permission(Reply<Unit> reply, int32_t connId, std::string name, bool enabled) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    auto* client = find_client(s, connId);
    if (client && std::ranges::find(kPermissions, name) != std::end(kPermissions)) (*client)[name] = enabled;
  }
  reply.ok();
}

// The simulated remote user answers with the same words.
void cm_send_chat(Reply<Unit> reply, int32_t connId, std::string msg) {
  bool known = false;
  {
    IncomingState& s = state();
    std::lock_guard lock(s.mutex);
    known = find_client(s, connId) != nullptr;
  }
  if (known) send_global_event(kCmAppType, {{"name", "chat_server_mode"}, {"id", std::to_string(connId)}, {"text", msg}});
  reply.ok();
}

// Fetches when the user of the connection last clicked on this machine, for cm_get_click_time.
void cm_check_click_time(Reply<Unit> reply, int32_t connId) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    auto it = s.click_times.find(connId);
    s.checked_click_time = it == s.click_times.end() ? 0 : it->second;
  }
  reply.ok();
}

void cm_get_click_time(Reply<double> reply) {
  IncomingState& s = state();
  double value = 0;
  {
    std::lock_guard lock(s.mutex);
    value = s.checked_click_time;
  }
  reply.ok(value);
}

void cm_handle_incoming_voice_call(Reply<Unit> reply, int32_t id, bool accept) {
  IncomingState& s = state();
  std::optional<nlohmann::json> client;
  {
    std::lock_guard lock(s.mutex);
    if (auto* known = find_client(s, id)) {
      (*known)["incoming_voice_call"] = false;
      (*known)["in_voice_call"] = accept;
      client = *known;
    }
  }
  if (client) announce_voice_call_state(*client);
  reply.ok();
}

void cm_close_voice_call(Reply<Unit> reply, int32_t id) {
  IncomingState& s = state();
  std::optional<nlohmann::json> client;
  {
    std::lock_guard lock(s.mutex);
    if (auto* known = find_client(s, id)) {
      (*known)["incoming_voice_call"] = false;
      (*known)["in_voice_call"] = false;
      client = *known;
    }
  }
  if (client) announce_voice_call_state(*client);
  reply.ok();
}

// The simulated peer's user answers with the same words.
void session_send_chat(Reply<Unit> reply, SessionId sessionId, std::string text) {
  test::inject_session_event(sessionId, nlohmann::json{{"name", "chat_client_mode"}, {"text", text}}.dump());
  reply.ok();
}

void main_get_sound_inputs(Reply<std::vector<std::string>> reply) { reply.ok(test::simulated_sound().inputs); }

SyncResult<bool> main_audio_support_loopback() { return test::simulated_sound().loopback; }

void get_voice_call_input_device(Reply<std::string> reply, bool isCm) {
  IncomingState& s = state();
  std::string device;
  {
    std::lock_guard lock(s.mutex);
    device = s.voice_call_devices[isCm];
  }
  reply.ok(device);
}

void set_voice_call_input_device(Reply<Unit> reply, bool isCm, std::string device) {
  IncomingState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.voice_call_devices[isCm] = std::move(device);
  }
  reply.ok();
}

}  // namespace api
}  // namespace corvalis_core
