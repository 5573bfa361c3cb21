/*
 * Answers the messages that arrive on an IPC connection. ipc_handle() visits the message with
 * Arms, whose overload for that variant reads or changes state and sends the reply, if there is
 * one. In several messages a missing value asks for a read and a present one for a write; named
 * settings then go through config_read() or config_write(). Store operations that may block run
 * through run_blocking(), while the coroutine waits for them. Writes of options and synchronised
 * records take an option snapshot before storing, because its release compares the state before
 * with the state after.
 */
#include "handler/ipc_handler.h"

#include <spawn.h>
#include <sodium.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/api_sync.h"
#include "common/custom_client.h"
#include "common/nat_test.h"
#include "common/process_role.h"
#include "ipc/blocking_pool.h"
#include "ipc/ipc_auth.h"
#include "ipc/ipc_server_settings.h"
#include "rendezvous_mediator/restart_flags.h"
#include "scrap/hwcodec.h"
#include "server/audio_service.h"
#include "server/connection_state.h"
#include "server/option_effects.h"
#include "ui_interface/ui_cached_options.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/local_config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/permanent_password/permanent_password.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/password_security/password_security.h"
#include "zev_common/utf8_text.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp() so that the
// relaunched program gets this process's environment.
extern char** environ;

namespace handler {

namespace {

namespace asio = boost::asio;
namespace config = zev_common::config;
namespace data = ipc::data;
namespace password_security = zev_common::password_security;
using ipc::Boxed;
using ipc::Data;
using ipc::IpcConnection;
using ipc::kLogIpc;
using ipc::run_blocking;
using ipc::SyncConfigPair;
using Answer = std::optional<Data>;

// A path that is not valid UTF-8 becomes an empty string, so the reply text built from it stays
// valid.
std::string path_text(const std::filesystem::path& path) {
  return zev_common::is_valid_utf8(path.native()) ? path.native() : std::string();
}

// {"a", "b"} gives "a,b" and an empty list gives an empty string. Items are not escaped.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// Suspends the coroutine rather than blocking its thread. The timer lives in the coroutine frame,
// so it lasts until the wait is over.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

server::Uuid new_uuid_v4() {
  server::Uuid uuid;
  randombytes_buf(uuid.data(), uuid.size());
  // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 the
  // variant, binary 10. For example 0xab becomes 0x4b in byte 6, and 0xff becomes 0xbf in byte 8.
  // The other 122 bits stay random.
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::string uuid_text(const server::Uuid& uuid) {
  std::string out;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", uuid[i]);
  }
  return out;
}

// The hyphenated form, the 32 digits alone, braced, or as a URN.
std::optional<server::Uuid> parse_uuid(std::string_view text) {
  // Only the wrapping is removed here; what is left still has to pass the length checks below. A
  // braced text has 38 characters, and cutting the first and last leaves the hyphenated 36.
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects both a missing hyphen at a group border and a stray one elsewhere, so `digits`
      // ends up with exactly 32 characters.
      if ((text[i] == '-') != dash_place) return std::nullopt;
      if (!dash_place) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  server::Uuid uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    int value = 0;
    // Two digits make one byte: "6f" gives 6, then 6 * 16 + 15 = 111. Upper and lower case are
    // both accepted, and any other character rejects the whole text.
    for (char c : digits.substr(2 * i, 2)) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    uuid[i] = static_cast<uint8_t>(value);
  }
  return uuid;
}

// An empty result stands both for an unknown name and for a value that is held back at present;
// the caller sends it as a Config reply without a value, so the two look alike to the client.
std::optional<std::string> config_read(const std::string& name) {
  if (name == "id") return config::get_id();
  if (name == "salt") return config::get_salt();
  if (name == "hide_cm") {
    // Without either condition the setting is reported as having no value, which is different from
    // "false".
    if (!common::api_sync_flag() && !common::custom_client_in_use()) return std::nullopt;
    return password_security::hide_cm_enabled() ? "true" : "false";
  }
  if (name == "unlock-pin") return config::get_unlock_pin();
  if (name == "fingerprint") {
    // The fingerprint is given out only for a confirmed key. The check also comes before
    // load_or_create_key_pair(), so asking about an unconfirmed key does not create one.
    if (!config::get_key_confirmed()) return std::nullopt;
    return server::public_key_fingerprint(config::load_or_create_key_pair().public_key);
  }
  if (name == "permanent-password-set") return config::permanent_password_is_set() ? "Y" : "N";
  if (name == "permanent-password-is-preset")
    return config::permanent_password_is_preset() ? "Y" : "N";
  if (name == "permanent-password-storage-and-salt") {
    // Both parts come from one call and are joined by a newline, with the stored password first
    // and the salt second.
    auto [stored, salt] = config::get_permanent_password_storage();
    return stored + "\n" + salt;
  }
  if (name == "voice-call-input") return server::get_voice_call_input();
  if (name == "rendezvous_server")
    return config::rendezvous_server_address() + "," + join(config::get_rendezvous_servers());
  if (name == "rendezvous_servers") return join(config::get_rendezvous_servers());
  if (name == "temporary-password") return password_security::get_temporary_password();
  return std::nullopt;
}

// The two fields are independent. A failed salt write has an answer but no update, a successful
// one has an update but no answer, and an unknown name leaves both unset.
struct WriteOutcome {
  Answer answer;
  bool updated = false;  // "{} updated" follows the answer
};

// By reference: this compiler mishandles coroutine parameters taken by value.
asio::awaitable<WriteOutcome> config_write(const HandlerServices& services, const std::string& name,
                                           std::string& value) {
  WriteOutcome outcome;
  if (name == "id") {
    if (value.empty()) {
      ZEV_WARN(kLogIpc, "Ignoring empty id write over IPC");
      co_return outcome;
    }
    // The confirmation is withdrawn before the id is stored, so the new id is never paired with a
    // confirmation given earlier.
    config::set_key_confirmed(false);
    config::set_id(value);
    outcome.updated = true;
  } else if (name == "salt") {
    // Has to be worked out before `value` is moved into the closure below.
    const bool changed = value != config::get_permanent_password_storage().second;
    // The closure refers to the function inside `services` instead of copying it, so `services`
    // must outlive the awaited work.
    auto work = [&set_salt = services.trusted_devices.set_salt, value = std::move(value), changed] {
      return set_salt(value, changed);
    };
    auto stored = co_await run_blocking(std::move(work));
    if (!stored) outcome.answer = data::SecurityConfigError{stored.error().message};
    outcome.updated = stored.has_value();
  } else if (name == "unlock-pin") {
    config::set_unlock_pin(value);
    outcome.updated = true;
  } else if (name == "temporary-password") {
    // The value sent with this name is not used; the write merely triggers the update.
    password_security::update_temporary_password();
    outcome.updated = true;
  } else if (name == "permanent-password") {
    bool applied = false;
    if (config::is_permanent_password_change_disabled()) {
      ZEV_WARN(kLogIpc, "Changing permanent password is disabled");
    } else {
      // Compared before the move that follows, since `value` is empty or unspecified after it. The
      // finding is handed to the service, which runs later on the worker pool.
      const bool would_change = password_security::permanent_password_would_change(value);
      auto work = [&set_password = services.trusted_devices.set_permanent_password, value = std::move(value),
                   would_change] { return set_password(value, would_change); };
      auto stored = co_await run_blocking(std::move(work));
      if (!stored) ZEV_ERROR(kLogIpc, "Password change rejected: {}", stored.error().message);
      // Needs both a call without an error and a result of true; a store that succeeds but reports
      // false counts as not applied.
      applied = stored && *stored;
    }
    // Sent in every case, also when changes are disabled. The client sees only "Y" or "N", and the
    // reason for a rejection goes to the log.
    outcome.answer = data::Config{name, applied ? "Y" : "N"};
    outcome.updated = applied;
  } else if (name == "voice-call-input") {
    server::set_voice_call_input(std::move(value), true);
    outcome.updated = true;
  }
  co_return outcome;
}

// Answers and logs a failed send; what follows an answer runs either way.
// Callers pass a named answer, never a temporary of the co_await expression
// (see run_blocking).
asio::awaitable<void> send_answer(IpcConnection& connection, const Answer& answer) {
  // An empty answer means that there is nothing to send, so callers can pass on an outcome without
  // checking it.
  if (!answer) co_return;
  if (auto sent = co_await ipc_send(connection, *answer); !sent) {
    ZEV_DEBUG(kLogIpc, "{}, {}:{}", sent.error().message, __FILE__, __LINE__);
  }
}

// The service's own records for a client that asks for them; the second one
// without "reg_recovery", which belongs to this machine alone.
asio::awaitable<Data> sync_config_answer() {
  // A failure to read the second record is answered with its error message, and neither record is
  // sent.
  auto copy = co_await run_blocking([] { return config::config2_for_sync(); });
  if (!copy) co_return data::SecurityConfigError{copy.error().message};
  server::remove_reg_recovery(copy->options);
  co_return data::SyncConfig{
      Boxed<SyncConfigPair>(SyncConfigPair{config::get_config(), std::move(*copy)})};
}

// std::_Exit() runs no destructors or exit handlers, so lines still buffered would be lost unless
// they are flushed before it. The process may have no logger, hence the check.
void flush_log() {
  if (auto logger = zev_common::process_logger()) logger->flush();
}

// Held keys are released first, because no later step is sure to return to this code. A process
// other than the main one then ends at once; the main process starts a new instance of the
// application before it quits.
asio::awaitable<void> close_process(const NeighbourServices& neighbours) {
  ZEV_INFO(kLogIpc, "Receive close message");
  neighbours.fix_key_down_timeout_at_exit();
  if (common::is_server_process()) neighbours.privacy_mode_turn_off_current();
  if (!common::is_main_process()) {
    flush_log();
    std::_Exit(-1);
  }
  std::error_code ignored;
  // Done before the relaunch so that the new instance does not find this process's socket at the
  // path. A failure is ignored, as it should not stop the restart.
  std::filesystem::remove(config::ipc_socket_path(""), ignored);
  const auto settings = ipc::ipc_server_settings();
  co_await pause(settings.close_relaunch_pause);
  const std::string bundle = "/Applications/" + common::get_app_name() + ".app";
  // argv needs writable character pointers and a closing null, so the arguments are kept in local
  // strings that stay alive across the spawn.
  std::string program = settings.relaunch_program;
  std::string new_instance = "-n";
  std::string bundle_arg = bundle;
  char* argv[] = {program.data(), new_instance.data(), bundle_arg.data(), nullptr};
  pid_t child = -1;
  (void)::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  co_await pause(settings.close_quit_pause);
  neighbours.quit_app();
  flush_log();
  // Reached if quit_app() returns, so the process ends even when the application does not
  // terminate by itself. The parent sees exit status 255, the low eight bits of -1.
  std::_Exit(-1);
}

// The handler's arms, by variant: each sends its own answer, if any, and
// runs what follows it.
struct Arms {
  // Both are references held for the length of one message, so an Arms object must not outlive the
  // handler call that made it.
  const HandlerServices& services;
  IpcConnection& connection;

  asio::awaitable<void> operator()(data::SystemInfo&) {
    Answer reply = data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}",
                                                      path_text(config::log_folder_path()),
                                                      path_text(config::config_file_path("")),
                                                      common::console_user_name())};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::ClickTime&) {
    Answer reply = data::ClickTime{server::CLICK_TIME().load(std::memory_order_acquire)};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::MouseMoveTime&) {
    Answer reply = data::MouseMoveTime{server::MOUSE_MOVE_TIME().load(std::memory_order_acquire)};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::Close&) { co_await close_process(services.neighbours); }
  asio::awaitable<void> operator()(data::OnlineStatus&) {
    Answer reply = data::OnlineStatus{std::pair{
                                         config::rendezvous_online_state(), config::get_key_confirmed()}};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::Config& message) {
    if (!message.value) {
      Answer reply = data::Config{message.name, config_read(message.name)};
      co_await send_answer(connection, reply);
      co_return;
    }
    // config_write() may move the value out, so only message.name is used after this.
    auto outcome = co_await config_write(services, message.name, *message.value);
    co_await send_answer(connection, outcome.answer);
    if (outcome.updated) ZEV_INFO(kLogIpc, "{} updated", message.name);
  }
  asio::awaitable<void> operator()(data::Options& message) {
    if (!message.value) {
      auto options = config::get_options();
      // "reg_recovery" is taken out of the local copy only; the stored options keep it.
      server::remove_reg_recovery(options);
      Answer reply = data::Options{ipc::TextMap(options.begin(), options.end())};
      co_await send_answer(connection, reply);
      co_return;
    }
    // Has to be taken before the options are stored, or there would be no earlier state to compare
    // with.
    auto snapshot = server::take_option_snapshot();
    // Read before the change and given to start_nat_test() after it, so the test gets the earlier
    // state next to the new options.
    const bool udp_allowed = common::direct_udp_allowed();
    if (auto key = server::find_privacy_mode_impl_key(*message.value))
      services.neighbours.switch_privacy_mode_impl(*key);
    auto stored = co_await services.trusted_devices.options_changed(*message.value);
    Answer reply = stored ? Data(data::Options{})
                                            : Data(data::SecurityConfigError{stored.error().message});
    co_await send_answer(connection, reply);
    common::start_nat_test(udp_allowed);
    // The snapshot's release compares and requests the effects.
  }
  asio::awaitable<void> operator()(data::NatType& ) {
    Answer reply = data::NatType{config::get_nat_type()};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::ConfirmedKey& message) {
    // The key pair can only be read through this message; one that carries a pair is ignored
    // without an answer.
    if (message.value) co_return;
    data::ConfirmedKey answer;
    // While the key is unconfirmed the reply is still sent, but without a pair.
    if (config::get_key_confirmed()) {
      auto pair = config::load_or_create_key_pair();
      answer.value = std::pair{std::move(pair.secret_key), std::move(pair.public_key)};
    }
    co_await send_answer(connection, answer);
  }
  asio::awaitable<void> operator()(data::Socks& message) {
    if (!message.value) {
      Answer reply = data::Socks{config::get_socks()};
      co_await send_answer(connection, reply);
      co_return;
    }
    const bool udp_allowed = common::direct_udp_allowed();
    std::optional<ipc::Socks5ServerRecord> socks;
    // A record with an empty proxy stands for removal: `socks` stays empty and set_socks() is
    // called with no value.
    if (!message.value->proxy.empty()) socks = std::move(*message.value);
    // A failed store is only logged. The restart, the refresh and the NAT test below run all the
    // same.
    if (auto stored = config::set_socks(std::move(socks)); !stored)
      ZEV_WARN(kLogIpc, "socks not stored: {}", stored.error().message);
    rendezvous_mediator::request_mediator_restart();
    ui_interface::refresh_ui_cached_options();
    ZEV_INFO(kLogIpc, "socks updated");
    common::start_nat_test(udp_allowed);
  }
  asio::awaitable<void> operator()(data::SyncConfig& message) {
    if (!message.value) {
      Answer reply = co_await sync_config_answer();
      co_await send_answer(connection, reply);
      co_return;
    }
    // Taken before the store is touched and held until the arm ends, so the comparison on its
    // release sees the state from before the synchronisation.
    auto snapshot = server::take_option_snapshot();
    SyncConfigPair pair = std::move(**message.value);
    // The closure is mutable because it moves the captured records on into the service. That makes
    // it good for one call only.
    auto work = [&store = services.trusted_devices.store_synced_config, pair = std::move(pair)]() mutable {
      return store(std::move(pair.first), std::move(pair.second));
    };
    auto stored = co_await run_blocking(std::move(work));
    // The one trace on the service's side that a user's change arrived.
    if (stored) {
      ZEV_INFO(kLogIpc, "Stored the configuration synchronised by the user's server process");
    } else {
      ZEV_WARN(kLogIpc, "The synchronised configuration was not stored: {}", stored.error().message);
    }
    Answer reply = stored ? Data(data::SyncConfig{})
                                            : Data(data::SecurityConfigError{stored.error().message});
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::TestRendezvousServer&) {
    try {
      // std::thread keeps its own copy of the function, so the detached thread does not rely on
      // `services`. The constructor throws std::system_error when no thread can be started, and
      // the message is then dropped with a log line.
      std::thread(services.neighbours.test_rendezvous_servers).detach();
    } catch (const std::system_error& e) {
      ZEV_ERROR(kLogIpc, "Failed to start the rendezvous server test: {}", e.what());
    }
    co_return;
  }
  asio::awaitable<void> operator()(data::Deployed&) {
    // Cleared before the restart is requested, so that the restarted mediator finds the flag
    // already false.
    rendezvous_mediator::MEDIATOR_DEPLOY_FLAG().store(false, std::memory_order_release);
    rendezvous_mediator::request_mediator_restart();
    co_return;
  }
  asio::awaitable<void> operator()(data::SwitchSidesRequest& message) {
    const auto uuid = new_uuid_v4();
    // Recorded before the reply goes out, so a SwitchSidesUuid message that brings this UUID back
    // can be checked against it. The record, the registration and the reply all use the same UUID.
    server::record_switch_sides_request(message.value, uuid);
    services.neighbours.spawn_switch_grant_registration(uuid_text(uuid));
    Answer reply = data::SwitchSidesRequest{uuid_text(uuid)};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::SwitchSidesUuid& message) {
    // A message that already has an answer is a reply, not a question, and is dropped.
    if (message.answer) co_return;
    const auto uuid = parse_uuid(message.uuid);
    // Text that does not parse counts as invalid and is answered with false;
    // check_switch_sides_uuid() is not called for it.
    const bool valid = uuid && server::check_switch_sides_uuid(*uuid, message.action, message.key);
    message.answer = valid;
    Answer reply = std::move(message);
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::CheckHwcodec&) {
    scrap::hwcodec::start_check_hwcodec();
    co_return;
  }
  asio::awaitable<void> operator()(data::VideoConnCount& message) {
    if (message.value) co_return;
    Answer reply = data::VideoConnCount{server::video_connection_count()};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::WaylandScreencastRestoreToken& message) {
    auto& [key, action] = message.value;
    // Any action other than "get" and "clear" gets no answer. "clear" stores an empty string and
    // replies with the key and an empty token.
    if (action == "get") {
      Answer reply = data::WaylandScreencastRestoreToken{
                                           {key, config::read_local_option(key)}};
      co_await send_answer(connection, reply);
    } else if (action == "clear") {
      config::set_local_option(key, "");
      Answer reply = data::WaylandScreencastRestoreToken{{key, ""}};
      co_await send_answer(connection, reply);
    }
  }
  asio::awaitable<void> operator()(data::HwCodecConfig& message) {
    // A message with a value stores the configuration and gets no reply. One without a value is
    // answered from the cache, and the reply stays empty if nothing is cached.
    if (message.value) {
      scrap::hwcodec::set_hwcodec_config(std::move(*message.value));
      co_return;
    }
    data::HwCodecConfig answer;
    if (auto cached = scrap::hwcodec::cached_hwcodec_config())
      answer.value = scrap::hwcodec::hwcodec_config_to_json(*cached);
    co_await send_answer(connection, answer);
  }
  asio::awaitable<void> operator()(data::TrustedDeviceManagement& message) {
    auto work = [&management = services.trusted_devices.management, command = std::move(message.value)]() mutable {
      return management(std::move(command));
    };
    auto reply = co_await run_blocking(std::move(work));
    data::TrustedDeviceResponse answer;
    if (reply) answer.value = std::move(*reply);
    else answer.value = std::unexpected(reply.error().message);
    co_await send_answer(connection, answer);
  }
  asio::awaitable<void> operator()(data::ControllingSessionCount& message) {
    server::CONTROLLING_SESSION_COUNT().store(static_cast<std::size_t>(message.value),
                                              std::memory_order_release);
    co_return;
  }
  asio::awaitable<void> operator()(data::SocksWs& message) {
    if (message.value) co_return;
    // The proxy record and the "allow-websocket" option go out in a single reply, so the client
    // needs no second request.
    Answer reply = data::SocksWs{Boxed<ipc::SocksWsPair>(ipc::SocksWsPair{
                                         config::get_socks(), config::get_option("allow-websocket")})};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::HasNoActiveConns& message) {
    if (message.value) co_return;
    Answer reply = data::HasNoActiveConns{server::has_no_active_connections()};
    co_await send_answer(connection, reply);
  }
  asio::awaitable<void> operator()(data::ControlPermissionsRemoteModify&) {
    Answer reply = data::ControlPermissionsRemoteModify{server::control_permissions_remote_modify()};
    co_await send_answer(connection, reply);
  }
  // Everything else is dropped without an answer or a log.
  template <class Other>
  asio::awaitable<void> operator()(Other&) {
    // Overload resolution prefers the non-template arms, so this one takes just the variants
    // without an arm of their own. A variant added to Data later compiles without an arm and ends
    // up here.
    co_return;
  }
};

}  // namespace

// `message` is not const because arms move its contents out, so callers should not rely on it
// afterwards. All three references have to stay valid until the coroutine finishes.
asio::awaitable<void> ipc_handle(const HandlerServices& services, IpcConnection& connection, Data& message) {
  // The arms live in this frame: each arm's coroutine refers back to them.
  Arms arms{services, connection};
  co_await std::visit([&](auto& content) { return arms(content); }, message);
}

ipc::MessageHandler message_handler(HandlerServices services) {
  // Copies of the returned handler share one HandlerServices. Each coroutine gets only a reference
  // into it, so some copy of the handler has to live until the calls it started have finished.
  auto shared = std::make_shared<const HandlerServices>(std::move(services));
  return [shared](IpcConnection& connection, Data& message) { return ipc_handle(*shared, connection, message); };
}

}  // namespace handler
