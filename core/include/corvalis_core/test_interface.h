// The test interface of the core library: exported functions used only by tests, to record every
// call with its decoded arguments, to inject events and to shorten the core's waits.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalis_core/core_export.h"

namespace corvalis_core {

// What kind of build the UI runs in. A stock build accepts and makes connections; tests switch
// the flags to drive the UI's incoming-only and outgoing-only forms.
struct BuildFlavour {
  bool incoming_only = false;
  bool outgoing_only = false;
  // A build customised by signed settings; also any build running under a name of its own.
  bool custom_client = false;
  // The settings pages are switched off by the build's settings.
  bool disable_settings = false;
  // Accounts (and with them the address books and device groups), the address books alone, or the
  // device-group panel are switched off by the build's settings.
  bool disable_account = false;
  bool disable_ab = false;
  bool disable_group_panel = false;
};

// The machine the core runs on, as far as the UI asks about it.
struct SimulatedMachine {
  bool installed = false;  // the application runs from its installed place
  bool admin_prompt_granted = true;  // how the user answers the administrator prompt
  std::vector<std::string> printer_names;  // the local printers, in the system's order
  // What the system grants this application; asking with a prompt grants what is missing, as a
  // user who accepts the system's request would.
  bool screen_recording_granted = true;
  bool process_trusted = true;
  bool input_monitoring_granted = true;
  bool daemon_installed = true;  // the background service; asking with a prompt installs it
  std::string service_error;  // the service's error text, empty while it runs well
  // "status_num" of the connection status: 0 connecting, 1 ready, -1 not ready.
  int connect_status = 1;
  int video_conn_count = 0;
  bool cursor_placement_works = true;  // whether the cursor can be moved to a given place
  int32_t double_click_time_ms = 500;  // the system's double-click interval
  // When someone controlling this machine from afar last moved its mouse, in milliseconds since
  // the epoch; 0 while nobody has.
  int64_t remote_mouse_time_ms = 0;
  // The core's default keyboard-shortcut bindings, as it hands them to the UI (a JSON array text).
  std::string default_keyboard_shortcuts =
      R"([{"action":"switch_display_next","key":"arrow_right","mods":["primary","alt"]},)"
      R"({"action":"switch_display_prev","key":"arrow_left","mods":["primary","alt"]},)"
      R"({"action":"send_ctrl_alt_del","key":"delete","mods":["primary","alt"]},)"
      R"({"action":"reset_canvas","key":"digit0","mods":["primary","alt"]},)"
      R"({"action":"toggle_fullscreen","key":"f","mods":["primary","ctrl"]},)"
      R"({"action":"close_tab","key":"w","mods":["primary","alt"]}])";
  // The installer's start: its option values ("STARTMENUSHORTCUTS", "DESKTOPSHORTCUTS",
  // "PRINTER", each "0" or "1") as a JSON object text, and where it installs; an empty path is
  // "Applications/<app name>" in the home folder. An installation moves the path to its folder.
  std::string install_options = "{}";
  std::string install_path;
  bool show_run_without_install = false;  // what the core answers when asked to hide that button
  // The answer to "is-printer-installed" and how long the core takes to give it.
  std::string printer_installed = "false";
  std::chrono::milliseconds printer_answer_delay{0};
  // What the settings learn of the machine: its hardware codecs, the decoders it has (a JSON
  // object text), its privacy-mode implementations and keyboard input sources (JSON lists of
  // [key, label] pairs) and whether it can take the wallpaper away during incoming sessions.
  bool has_hwcodec = false;
  bool has_vram = false;
  std::string supported_hwdecodings = R"({"h264":true,"h265":true})";
  std::string privacy_mode_impls = R"([["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]])";
  // This machine's main display, as the core describes it ({"w", "h"}); empty: unknown.
  std::string main_display = R"({"w":1920,"h":1080})";
  std::string supported_input_sources = R"([["Input source 1","input_source_1_tip"],["Input source 2","input_source_2_tip"]])";
  bool remove_wallpaper_supported = false;
  bool file_clipboard = true;  // files can be copied and pasted through this machine's clipboard
  // Where a wake-on-LAN packet goes: the local network's broadcast address, port 9.
  std::string wol_address = "255.255.255.255";
  uint16_t wol_port = 9;
};

// The update download: a download that receives nothing for `stall_timeout` fails, as does a
// server that does not accept the connection within `connect_timeout`.
struct UpdateSettings {
  std::chrono::seconds stall_timeout{30};
  std::chrono::seconds connect_timeout{10};
  // This many of the next download-state answers come back damaged (not JSON), as from a
  // core that lost its way.
  int damaged_state_answers = 0;
};

struct RecordedCall {
  std::string symbol;
  nlohmann::json args;  // array in native order; a session ID as its UUID text
};

// One display of a simulated peer. Its system shows it at `scale` (the UI is told the width
// divided by it as "scaled_width").
struct SimulatedDisplay {
  int32_t width = 1920;
  int32_t height = 1080;
  double scale = 1.0;
  // A display of the peer's virtual-display driver: it has no original size (0 x 0) and takes
  // any resolution asked for.
  bool virtual_display = false;
};

struct SimulatedPeerSettings {
  int32_t width = 1920;  // size of every display while `displays` is empty
  int32_t height = 1080;
  // The peer's displays, side by side from left to right in the order given; empty: one display
  // of width x height, or two for a peer whose ID contains "dual".
  std::vector<SimulatedDisplay> displays;
  // Pace of the frames of each display, unless the session asks for a custom frame rate (image
  // quality "custom" with "custom-fps" 5 to 120).
  std::chrono::microseconds frame_interval{33333};
  // Every frame changes every row of the picture from its first pixel to its last (their red
  // channel steps), not only the moving square's place: the frame path at its most expensive.
  bool whole_picture_changes = false;
  // How often a session with a picture reports its quality status ("update_quality_status").
  std::chrono::milliseconds quality_interval{1000};
  std::vector<std::string> keyboard_modes{"map", "translate", "legacy"};  // the modes the peer supports
  std::string audit_server;  // where the core says audit records go; empty: beside the account server
  // The prompts a new connection meets after its password, in this order whatever the order here:
  //   "insecure": the connection is not secure; the peer waits for the user's answer;
  //   "2fa": the peer asks for the code `two_factor_code`, again after a wrong one;
  //   "windows-session": the peer has the sessions `windows_sessions` and waits for a choice;
  //   "os-password": the peer starts at its sign-in screen, left when `os_password` is typed;
  //   "elevation": the peer's foreground window needs elevation, granted directly or with the
  //   account `elevation_user` / `elevation_password`.
  std::vector<std::string> prompts;
  std::string two_factor_code = "246810";
  // Peers with a password of their own, by peer ID: each asks for a password and takes only its
  // own. A peer not named here asks when its ID contains "password" and takes any password but an
  // empty one and "wrong". Starts as the JSON object in AMBERLYN_PEER_PASSWORDS (ID to password).
  std::map<std::string, std::string> passwords;
  std::vector<std::pair<std::string, std::string>> windows_sessions{{"1", "Console"}, {"2", "RDP-Tcp#3"}};
  std::string os_password = "sign-in";
  std::string elevation_user = "admin";
  std::string elevation_password = "elevate";
  // What peer_info reports of the peer. An empty platform is "Windows" for an ID containing
  // "windows", else "Linux".
  std::string platform;
  std::string version = "1.3.0";
  bool sas_enabled = false;
  // The codecs the peer can switch to besides VP9, as the JSON text the UI reads.
  std::string alternative_codecs = R"({"vp8":true,"av1":true,"h264":false,"h265":false})";
  // The privacy-mode implementations the peer lists, as (key, label key) pairs; none: the peer
  // lists nothing and knows privacy mode only as a session toggle.
  std::optional<std::vector<std::pair<std::string, std::string>>> privacy_mode_impls;
  // The peer's virtual-display driver ("corvalis_idd", "amyuni_idd"); empty: none. Its plugged-in
  // displays are reported with the peer info and after every change.
  std::string virtual_display_driver;
  bool installed = true;  // "is_installed" of a "Windows" peer
  bool has_file_clipboard = true;  // reported among the platform additions
  // The resolutions the peer lists for a display, in its order; empty: the display's own size
  // alone. A change of resolution to a listed one (any one on a virtual display) is carried out.
  std::vector<std::pair<int32_t, int32_t>> resolutions;
};

// What a simulated peer was sent, as its machine took it.
struct PeerState {
  std::optional<std::pair<double, double>> cursor;  // the peer's pointer, in the peer's coordinates
  std::string last_mouse;  // the last mouse message, as sent
  std::string last_pointer;  // the last touch message, as sent
  std::string typed;  // the characters typed, oldest first
  bool entered = false;  // the peer's keyboard capture is on (the pointer is over its view)
  int ctrl_alt_del = 0;  // how often Ctrl+Alt+Del was sent
  bool locked = false;  // the peer shows its lock screen
  std::string privacy_mode;  // the privacy mode's implementation while it is on, else empty
  std::vector<int32_t> virtual_displays;  // the virtual displays plugged in, ascending
  bool voice_call = false;
  std::vector<std::string> printer_answers;  // "id|path|printer name" of each print job answered
  bool trusts_this_device = false;  // the two-factor code came with "Trust this device"
  std::string windows_session;  // the Windows session chosen for the connection
  bool elevated = false;
  bool restart_requested = false;
  bool switch_sides_requested = false;
  std::string codec;  // the codec the peer encodes with, after the UI asked it to change
  std::string notice;  // what the peer's system last did on the session's request, as its picture shows it
  std::chrono::microseconds frame_interval{};  // the pace the peer sends its frames at now
  std::vector<std::filesystem::path> recordings;  // the folders of this session's recordings, oldest first
};

struct UrlEndpointSettings {
  std::filesystem::path socket_path;  // empty: "ipc_url" in the configuration folder
  std::chrono::milliseconds io_timeout{1000};  // a client whose whole link has not come by then is dropped
  std::chrono::milliseconds send_timeout{1000};  // for a sender whose link the endpoint does not take
  size_t max_link_bytes = 64 * 1024;
};

// The simulated peer's file transfers.
struct FileTransferSettings {
  // An overwrite question left unanswered this long counts as Skip.
  std::chrono::milliseconds confirm_timeout{std::chrono::minutes(10)};
  // A job reports its progress at most this often.
  std::chrono::milliseconds progress_interval{100};
  size_t chunk_bytes = 1 << 20;
  // A pause after each chunk, so that a test can stop a job half-way.
  std::chrono::milliseconds chunk_pause{0};
};

// The core's side of the account server.
struct AccountAccessSettings {
  // Simulated peers that the online query reports offline; every other ID is online.
  std::vector<std::string> offline_peers;
  // A CA bundle that replaces the system's for the requests the core carries; empty: the system's.
  std::string extra_ca_file;
  // For the whole of one request the core carries.
  std::chrono::milliseconds http_timeout{30000};
  // The most a reply's body may hold, as received and again once decompressed: an answer is a
  // few kilobytes of JSON, and a body past this fails the request instead of filling memory.
  size_t max_reply_bytes = size_t{8} << 20;
  // Between two questions to the account server whether a single-sign-on login went through.
  std::chrono::milliseconds auth_query_interval{1000};
};

namespace test {

// Brings the library back to its state after loading, as a restart would: every session closed,
// every global stream ended, the call record cleared and off, and the configuration records
// forgotten so that the next use reads them from their files again.
CORVALIS_CORE_EXPORT void reset();

CORVALIS_CORE_EXPORT BuildFlavour& build_flavour();
CORVALIS_CORE_EXPORT SimulatedMachine& simulated_machine();
CORVALIS_CORE_EXPORT UpdateSettings& update_settings();
// Sets a build-time option as the signed custom-client settings would; the empty value removes it.
CORVALIS_CORE_EXPORT void set_buildin_option(const std::string& key, const std::string& value);
// Fixes an option as the signed custom-client settings' overrides would, so that the UI shows it
// unchangeable; the empty value lets it go again.
CORVALIS_CORE_EXPORT void set_fixed_option(const std::string& key, const std::string& value);
// A setting the build came with in its preset settings ("password", "salt", ...); the empty
// value removes it.
CORVALIS_CORE_EXPORT void set_preset_setting(const std::string& key, const std::string& value);

// The record of calls: each entry point reached, with its decoded arguments in native order. Off
// unless a test turns it on, so that nothing (passwords included) is kept in normal runs.
CORVALIS_CORE_EXPORT void set_call_recording(bool on);
CORVALIS_CORE_EXPORT std::vector<RecordedCall> recorded_calls();
CORVALIS_CORE_EXPORT void clear_recorded_calls();
// The entry points answered by their generated default since the last clear, in call order.
CORVALIS_CORE_EXPORT std::vector<std::string> default_answers();

// Returns once every asynchronous reply queued before the call has been posted.
CORVALIS_CORE_EXPORT void wait_for_replies();

// Hands `event_text` (any text) to the global streams of `app_type` as the core would.
CORVALIS_CORE_EXPORT bool inject_global_event(const std::string& app_type, const std::string& event_text);
// Hands `event_text` to every window of a kind: `kind` "remote" reaches "remote" and every
// "remote,<window ID>" stream.
CORVALIS_CORE_EXPORT bool inject_global_broadcast(const std::string& kind, const std::string& event_text);
// The app types that have a global stream open, in subscription order.
CORVALIS_CORE_EXPORT std::vector<std::string> global_stream_app_types();
// Ends every global stream and forgets it.
CORVALIS_CORE_EXPORT void reset_global_streams();

CORVALIS_CORE_EXPORT SimulatedPeerSettings& simulated_peer_settings();
// Posts `event_text` on the stream of the session whose UUID text is `session_id`, as the peer
// would.
CORVALIS_CORE_EXPORT bool inject_session_event(const std::string& session_id, const std::string& event_text);
// A peer whose ID contains "scripted" sends nothing on its own: its events, frames, textures and
// cursors come from the injections here, so that a test decides every item of the stream.
// Makes `pixels` the pending frame of `display` and announces it; with no pixels the frame's size
// reads 0. The frame stays pending until session_next_rgba for that display.
CORVALIS_CORE_EXPORT bool inject_session_frame(const std::string& session_id, int32_t display,
                                               std::vector<uint8_t> pixels);
CORVALIS_CORE_EXPORT bool inject_session_texture(const std::string& session_id, int32_t display, bool gpu);
// A cursor image of width x height opaque white pixels.
CORVALIS_CORE_EXPORT bool inject_session_cursor(const std::string& session_id, const std::string& id, int32_t width,
                                                int32_t height);
// Whether an injected frame of `display` waits for its release.
CORVALIS_CORE_EXPORT bool session_frame_pending(const std::string& session_id, int32_t display);

// What the peer of the session whose UUID text is `session_id` was sent; none for an unknown session.
CORVALIS_CORE_EXPORT std::optional<PeerState> peer_state(const std::string& session_id);
// The session that set_cur_session_id named last: the one keys captured by the system go to.
CORVALIS_CORE_EXPORT std::string current_session_id();

// While on, each simulated frame's time from its announcement to its release is kept.
CORVALIS_CORE_EXPORT void set_frame_latency_recording(bool on);
// The times kept since the last call, in release order.
CORVALIS_CORE_EXPORT std::vector<std::chrono::nanoseconds> take_frame_latencies();

// The system key combinations the session's peer acted on, oldest first: "ctrl_alt_del" and
// "lock_screen". None for an unknown session.
CORVALIS_CORE_EXPORT std::vector<std::string> session_system_keys(const std::string& session_id);

// Closes every session (with "close" and the end of its stream) and forgets it.
CORVALIS_CORE_EXPORT void close_all_sessions();

CORVALIS_CORE_EXPORT UrlEndpointSettings& url_endpoint_settings();

// The terminal ids whose shells the simulated peer `peer_id` runs now, ascending; kept ones
// included.
CORVALIS_CORE_EXPORT std::vector<int32_t> peer_terminals(const std::string& peer_id);
// What the detached shell `terminal_id` of the peer keeps so far; empty for none.
CORVALIS_CORE_EXPORT std::string peer_terminal_kept_output(const std::string& peer_id, int32_t terminal_id);

// Trusts a device as a two-factor login with "Trust this device" would.
CORVALIS_CORE_EXPORT void add_trusted_device(const std::vector<uint8_t>& record_id, int64_t time, int64_t expires_at,
                                             const std::string& id, const std::string& name,
                                             const std::string& platform);
// The code an authenticator shows now for the Base32 secret `secret`.
CORVALIS_CORE_EXPORT std::string totp_now(const std::string& secret);
// Stops the deep-link endpoint of this process and removes its socket.
CORVALIS_CORE_EXPORT void stop_url_endpoint();

CORVALIS_CORE_EXPORT FileTransferSettings& file_transfer_settings();
// The folder that holds the files of the simulated peer `peer_id`; a "Windows" peer (an ID
// containing "windows") keeps its drives C: and D: in the sub-folders "C" and "D".
CORVALIS_CORE_EXPORT std::filesystem::path file_sandbox(const std::string& peer_id);

}  // namespace test

// The sound inputs of the simulated machine.
struct SimulatedSound {
  std::vector<std::string> inputs{"Built-in Microphone", "USB Audio Device"};
  bool loopback = true;  // the system's own sound can be recorded
};

namespace test {

// Incoming connections, as the connection-manager window ("cm") is told of them.
// A complete client record with every permission granted, named "User <id>".
CORVALIS_CORE_EXPORT nlohmann::json incoming_client_record(int32_t id, const std::string& peer_id, bool authorized);
// Lists the client (a record with the id of a listed one replaces it) and announces it with
// "add_connection". False when no connection-manager window listens.
CORVALIS_CORE_EXPORT bool add_incoming_connection(const nlohmann::json& client);
// The connection ended: "on_client_remove"; with `close` its entry goes, else it stays as
// disconnected.
CORVALIS_CORE_EXPORT bool remove_incoming_connection(int32_t id, bool close);
// Replaces the list without telling the window, as a lost event would.
CORVALIS_CORE_EXPORT void set_incoming_connections_silently(std::vector<nlohmann::json> clients);
CORVALIS_CORE_EXPORT std::vector<nlohmann::json> incoming_connections();
// When the remote user of connection `id` last clicked on this machine (ms since the epoch).
CORVALIS_CORE_EXPORT void set_incoming_click_time(int32_t id, double ms_since_epoch);
// The remote user of connection `id` asks for a voice call ("update_voice_call_state").
CORVALIS_CORE_EXPORT bool request_incoming_voice_call(int32_t id);
CORVALIS_CORE_EXPORT SimulatedSound& simulated_sound();
// Forgets every incoming connection, click time and voice-call device.
CORVALIS_CORE_EXPORT void reset_incoming();
// A step of a file transfer that the remote user of an incoming connection runs: the
// "cm_file_transfer_log" event with `key` ("transfer", "remove", "create_dir" or "rename")
// holding `record` as JSON text. False when no connection-manager window listens.
CORVALIS_CORE_EXPORT bool send_incoming_file_log(const std::string& key, const nlohmann::json& record);
// Whether this machine runs unelevated and could elevate for a controller (cm_can_elevate), and
// the privacy-mode implementations it reports (a JSON list text, "[]" for none).
CORVALIS_CORE_EXPORT void set_incoming_can_elevate(bool can);
CORVALIS_CORE_EXPORT void set_privacy_mode_impls(const std::string& json_list);


CORVALIS_CORE_EXPORT AccountAccessSettings& account_access_settings();
// Aborts the requests the core carries, forgets their replies and restores the settings.
CORVALIS_CORE_EXPORT void reset_account_access();
// What the single-sign-on progress query answers in place of the running login's progress;
// none: the running login's own.
CORVALIS_CORE_EXPORT void script_account_auth_progress(std::optional<std::string> text);
// The proxy the core's requests go through, as the network settings store it; empty: none.
CORVALIS_CORE_EXPORT void set_proxy(const std::string& proxy, const std::string& username,
                                    const std::string& password);

// Stores the peer as a finished connection would: its description and the time of the connection
// (seconds since the epoch); an empty text leaves that field as it was.
CORVALIS_CORE_EXPORT void store_connected_peer(const std::string& id, const std::string& username,
                                               const std::string& hostname, const std::string& platform,
                                               int64_t access_time);
// Fixes a local option as the signed custom-client settings would (the user can no longer change
// it); the empty value removes it.
CORVALIS_CORE_EXPORT void set_override_local_setting(const std::string& key, const std::string& value);

// Forgets every machine the discovery rounds found.
CORVALIS_CORE_EXPORT void reset_discovered_peers();

// Remembers `password` for the peer as a login with "Remember password" would; empty forgets it.
CORVALIS_CORE_EXPORT void remember_peer_password(const std::string& id, const std::string& password);

}  // namespace test

}  // namespace corvalis_core
