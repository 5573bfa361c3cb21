/*
 * Holds the table of English texts and finds the one for a key. `english_text` tries the key as it
 * stands first; only when that misses does it empty the first pair of braces, look up the general
 * key and put the removed part into the text found. Both tries go through `lookup`, a binary
 * search that relies on the order of the rows, which is checked when the file is compiled. Nothing
 * here changes at run time, so calls from several threads need no lock.
 */
#include "english_texts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvalis_core {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Kept sorted by key: looked up by binary search.
constexpr auto kTexts = std::to_array<Row>({
    {"About Corvalis", "About Amberlyn"},
    {"Continue with {}", "Continue with {}"},
    {"Downloading {}", "Downloading {}"},
    {"Install {} Printer", "Install {} Printer"},
    {"Read-only", "Read only"},
    {"Slogan_tip", "Made with care in a chaotic world!"},
    {"ab_web_console_tip", "Web console"},
    {"accept_and_elevate_btn_tooltip", "Accept the connection and give it administrator rights"},
    {"agreement_tip", "By installing, you accept the end-user license agreement."},
    {"allow-insecure-tls-fallback-tip", "When the server's certificate cannot be verified, connect anyway without checking it."},
    {"allow-only-conn-window-open-tip", "Only allow connections while the Amberlyn window is open"},
    {"allow-remote-toolbar-docking-any-edge", "Allow the remote toolbar to dock at any edge"},
    {"api_server_connection_tip",
     "This API server is reached over plain HTTP: your account data and password travel unencrypted. Use an https address."},
    {"api_server_empty_tip",
     "Without an API server, the account server beside the ID server is used, over plain HTTP: your account data and password travel unencrypted."},
    {"auto_disconnect_option_tip", "Close incoming sessions automatically after a time without user input"},
    {"cancel-2fa-confirm-tip", "Do you want to turn off two-factor authentication?"},
    {"cancel-bot-confirm-tip", "Do you want to stop using the bot?"},
    {"clear_Wayland_screen_selection_tip", "Forget the screen chosen for sharing; you will be asked again next time."},
    {"config_acc", "To control this computer from another one, allow Amberlyn under Accessibility in the system's privacy settings."},
    {"config_input", "To send keystrokes from this computer, allow Amberlyn under Input Monitoring in the system's privacy settings."},
    {"config_screen", "To share this screen, allow Amberlyn under Screen Recording in the system's privacy settings."},
    {"confirm_clear_Wayland_screen_selection_tip", "Do you want to clear the stored screen selection?"},
    {"default_proxy_tip", "The default scheme is socks5, the default port 1080."},
    {"desk_tip", "Your desktop can be reached with this ID and password."},
    {"disable-udp-tip", "Use TCP only; connections may become slower."},
    {"display_is_plugged_out_msg", "The display you were viewing was unplugged. Showing the first display instead."},
    {"doc_mac_permission", "https://amberlyn.example/docs/macos-permissions"},
    {"dont-show-again-tip", "Don't show this again"},
    {"download-new-version-failed-tip", "The new version could not be downloaded. Download it from the release page, try again, or close this box."},
    {"elevation_username_tip", "user name or domain\\user name"},
    {"empty_address_book_tip", "The address book has no peers yet."},
    {"empty_favorite_tip", "No favourite peers yet? Find a peer and add it to your favourites."},
    {"empty_lan_tip", "No peers were discovered on your local network."},
    {"empty_recent_tip", "No recent sessions yet. Connect to a peer and it will show here."},
    {"enable-2fa-desc", "Scan the QR code with an authenticator app, then enter the 6-digit code it shows to turn on two-factor authentication."},
    {"enable-2fa-title", "Turn on two-factor authentication"},
    {"enable-bot-desc", "Get login codes through a Telegram bot: enter the token of your bot below, then send it a message so that it knows your chat."},
    {"enable-bot-tip", "Once set up, the bot sends you the verification code when someone connects to this computer."},
    {"enable-trusted-devices-tip", "Trusted devices may skip the two-factor step when they connect."},
    {"enter-2fa-title", "Two-factor authentication"},
    {"exceed_max_devices", "The address book has reached its limit of devices."},
    {"id_change_tip", "Use 6 to 16 characters: letters a-z and A-Z, digits 0-9, - and _. The first character must be a letter."},
    {"id_input_tip", "Enter an ID, an IP address, or a domain name with a port (<domain>:<port>).\nTo reach a device on another server, add @<server>, e.g. 9123456234@192.168.16.1:21117.\nTo reach a device on a public server, add @public; no key is needed there."},
    {"id_whitelist_caveat_tip", "Peers not on the list cannot connect, even with the right password."},
    {"id_whitelist_tip", "Only the IDs on the list may connect to this computer."},
    {"id_whitelist_wildcard_tip", "* stands for any characters, e.g. 12345* allows every ID that begins with 12345."},
    {"identical_file_tip", "This file is identical to the one on the other side."},
    {"input_source_1_tip", "Input source 1"},
    {"input_source_2_tip", "Input source 2"},
    {"install-directory-not-empty-tip", "The installation folder is not empty. Files in it may be replaced."},
    {"install_daemon_tip", "Install the system service to allow connections while no one is signed in."},
    {"invalid_http", "The address must begin with http:// or https://"},
    {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
    {"keep-awake-during-outgoing-sessions-label", "Keep this computer awake during outgoing sessions"},
    {"logout_tip", "Do you want to log out?"},
    {"network_error_tip", "Check your network connection, then click Retry."},
    {"new-version-of-{}-tip", "A new version of {} is available."},
    {"no_audio_input_device_tip", "No audio input device was found."},
    {"not_close_tcp_tip", "Keep this window open while you use the tunnel."},
    {"note-at-conn-end-tip", "Ask for a note when a connection ends"},
    {"outgoing_only_desk_tip", "This build can only connect to other devices; others cannot connect to it."},
    {"password-hidden-tip", "A permanent password is set and hidden."},
    {"port-forward-mux-tip", "Port forwards to the same peer share one connection."},
    {"preset-password-in-use-tip", "The preset password is in use."},
    {"preset_password_warning", "This build comes with a preset password. Anyone who knows it can take control of this computer. Change it if you did not set it yourself."},
    {"print-incoming-job-confirm-tip", "The remote side sent a print job. Print it here?"},
    {"privacy_mode_impl_mag_tip", "Screen overlay"},
    {"privacy_mode_impl_virtual_display_tip", "Virtual display"},
    {"pull_ab_failed_tip", "The address book could not be refreshed"},
    {"pull_group_failed_tip", "The accessible devices could not be refreshed"},
    {"push_ab_failed_tip", "The address book could not be saved to the server"},
    {"rel-mouse-exit-{}-tip", "Press {} to leave relative mouse mode."},
    {"rel-mouse-lock-failed-tip", "Relative mouse mode could not capture the pointer."},
    {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet. Try again in a moment."},
    {"rel-mouse-not-supported-peer-tip", "The remote device does not support relative mouse mode."},
    {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn, so relative mouse mode has ended."},
    {"relay-fallback-delay-tip", "How long to wait for a direct WebRTC connection before the relay is used."},
    {"relay_hint_tip", "A direct connection may not be possible; you can try connecting through the relay server."},
    {"remember-wayland-keyboard-choice-tip", "Remember my choice for this device"},
    {"request_elevation_tip", "You can also ask for elevation when someone is at the remote side."},
    {"resolution_custom_tip", "Custom resolution"},
    {"resolution_fit_local_tip", "Fit local resolution"},
    {"resolution_original_tip", "Original resolution"},
    {"save-settings-tip", "Remember these settings"},
    {"screenshot-action-tip", "Choose what to do with the screenshot."},
    {"screenshot-merged-screen-not-supported-tip", "A screenshot of all displays at once is not supported. Switch to a single display first."},
    {"server-oss-not-support-tip", "Not every server supports this."},
    {"setup_server_tip", "For a faster connection, set up your own server"},
    {"share_warning_tip", "This password is kept in the shared address book: everyone who can open the book can see it."},
    {"shortcut-already-bound-to", "Already used by"},
    {"shortcut-key-not-supported", "The key {} cannot be used in a shortcut."},
    {"shortcut-must-include-modifiers", "A shortcut must include at least one of {}."},
    {"shortcut-page-description", "These shortcuts act in remote sessions while the session window has the focus. Each one needs at least one of Cmd, Control, Option or Shift."},
    {"shortcut-passthrough-tip", "Keys bound to a shortcut also reach the remote computer."},
    {"shortcut-recording-instruction", "Press the key combination for this action."},
    {"shortcut-recording-press-keys-tip", "Press a key combination"},
    {"shortcut-reset-confirm-tip", "Replace all keyboard shortcuts with the defaults?"},
    {"show_monitors_tip", "Show monitors in the toolbar"},
    {"still_click_uac_tip", "The remote user still has to click OK in the elevation prompt."},
    {"swap-left-right-mouse", "Swap left and right mouse buttons"},
    {"sync-clipboard-between-sessions-tip", "Text copied in one session can be pasted in another."},
    {"synced_peer_readded_tip", "A device you removed is among your recent sessions, so syncing adds it back. Turn off syncing with recent sessions to keep it out."},
    {"terminal-admin-login-tip", "Enter the user name and password of the remote computer's administrator."},
    {"terminal-clipboard-write-tip", "A program in the remote terminal wants to put text on your clipboard."},
    {"texture_render_tip", "Draws the remote screen through the graphics card, which can make it smoother."},
    {"upgrade_server_for_accessible_users_tip", "The account server is too old to list accessible devices. Ask your administrator to upgrade it."},
    {"use-the-default-printer-tip", "Use the default printer"},
    {"use-the-selected-printer-tip", "Use the selected printer"},
    {"username-login-disabled-oidc-unavailable", "Signing in with a user name is turned off, and the account server offers no other way to sign in."},
    {"verification_tip", "A verification code has been sent to your email address. Enter it to sign in."},
    {"verify_corvalis_password_tip", "Enter the password of the remote device."},
    {"wait_accept_uac_tip", "Waiting for the remote user to accept the elevation prompt."},
    {"wayland-keyboard-input-consent-tip", "The remote device runs Wayland, where typed keys go to whichever window has the focus, without the remote user seeing a prompt. Allow typing into the remote device?"},
    {"wayland-keyboard-input-disabled-tip", "Typing on a Wayland device"},
    {"wayland-keyboard-input-reset-choice-tip", "Ask again before typing on this Wayland device"},
    {"websocket_tip", "Only relayed connections are possible over WebSocket."},
    {"whitelist_cidr_tip", "An IP address, or a network such as 192.168.1.0/24."},
    {"whitelist_sep", "One entry a line, or several separated by commas, semicolons or spaces."},
    {"whitelist_tip", "Only the IP addresses on the list may connect to this computer."},
    {"wrong-2fa-code", "The code is not correct. Check it and the time on this computer."},
    {"{} Update", "{} Update"},
    {"{}-to-update-tip", "{} will close now and install the new version."},
});

// A row put in the wrong place stops the build here instead of making the binary search miss keys
// at run time. The order is by character code, not alphabetical: capitals come before small
// letters, "-" before digits, "_" between capitals and small letters, and "{" after "z". So
// "not_close_tcp_tip" stands before "note-at-conn-end-tip", and the keys that begin with "{}"
// close the table. Equal neighbours pass this check; `lookup` would then answer with the first of
// them.
static_assert(std::is_sorted(kTexts.begin(), kTexts.end(),
                             [](const Row& a, const Row& b) { return a.first < b.first; }));

// Matches the whole key exactly, with regard to case, and knows nothing of braces: "{}" in a key
// is plain text here. The view returned points into a string literal of the table, so it stays
// valid for the life of the program, whatever becomes of `key`.
std::optional<std::string_view> lookup(std::string_view key) {
  // Finds the first row whose key is not less than `key`. The comparison must order keys in the
  // same way as the check above, or the search could step past a row that is there.
  const auto it = std::lower_bound(kTexts.begin(), kTexts.end(), key,
                                   [](const Row& row, std::string_view k) { return row.first < k; });
  // `lower_bound` gives a position even for an unknown key, so the row has to be compared.
  // "wrong-code" sorts after "wrong-2fa-code" and lands on "{} Update", which is not equal, so
  // nothing is returned. A key that sorts after the last row, such as "~", gives `end()`, which
  // must be tested first because it can't be read.
  if (it == kTexts.end() || it->first != key) return std::nullopt;
  return it->second;
}

}  // namespace

// Returns a string of its own, so the caller may keep it after `key` is gone. Nothing, as opposed
// to an empty text, tells the caller that the table has no row for the key.
std::optional<std::string> english_text(std::string_view key) {
  // The exact key goes first, so a row always wins over the brace handling. A text found here is
  // returned as it is, with any "{}" still in it: "shortcut-key-not-supported" keeps the "{}" in
  // its text, since its key carries no part to put there.
  if (auto text = lookup(key)) return std::string(*text);
  // Only the first "{" counts. In a key with two filled pairs the second stays as it is in the
  // general key, so such a key is found only if a row spells that second pair out.
  const auto open = key.find('{');
  // The search for "}" begins at the opening brace, so a "}" earlier in the key is not taken for
  // its partner. Without an opening brace `close` becomes `npos` too, and the single test below
  // covers both a missing "{" and a missing "}".
  const auto close = open == std::string_view::npos ? open : key.find('}', open);
  // Empty braces end the search as well: emptying them would give the same key that has just been
  // missed. This also keeps `part` from being empty further down.
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  // The text between the braces, without them. For "rel-mouse-exit-{Cmd+G}-tip", `open` is 15 and
  // `close` is 21, so this takes 5 characters from position 16: "Cmd+G". It is a view into `key`,
  // which holds as long as this call runs.
  const std::string_view part = key.substr(open + 1, close - open - 1);
  // Builds the general key from everything up to and including "{", then everything from "}" on.
  // The example gives "rel-mouse-exit-{" and "}-tip", joined to "rel-mouse-exit-{}-tip". A part at
  // the very start works too: "{Amberlyn}-to-update-tip" has `open` 0 and becomes
  // "{}-to-update-tip".
  std::string general(key.substr(0, open + 1));
  general.append(key.substr(close));
  auto text = lookup(general);
  // Braces alone don't make a key known. "Hello {name}" becomes "Hello {}", which has no row, so
  // the answer is nothing rather than a half-filled text.
  if (!text) return std::nullopt;
  std::string shown(*text);
  // The part goes in once, at the first "{}", and unchanged. "Press {} to leave relative mouse
  // mode." has it at position 6 and becomes "Press Cmd+G to leave relative mouse mode."; the 2 is
  // the length of "{}". A text without "{}" would be returned without the part, so a row whose key
  // has braces needs them in its text as well.
  if (const auto at = shown.find("{}"); at != std::string::npos) shown.replace(at, 2, part);
  return shown;
}

}  // namespace corvalis_core
