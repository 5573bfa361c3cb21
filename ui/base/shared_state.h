#pragma once
// Small per-peer pieces of session state that several views of a window
// follow without holding the session's models: each lives in the window's
// registry under a fixed lower-case prefix followed by the peer ID.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "base/observable.h"

namespace ui {

struct WindowContext;

// The window's registry of observable values by tag. A value is found only
// as the type it was put with.
class SharedStateRegistry {
 public:
  template <class T>
  std::shared_ptr<T> find(const QString& tag) const {
    auto it = entries_.find(tag);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  template <class T>
  void put(const QString& tag, std::shared_ptr<T> value) {
    entries_.insert_or_assign(tag, Entry{std::type_index(typeid(T)), std::move(value)});
  }
  bool isRegistered(const QString& tag) const { return entries_.contains(tag); }
  void remove(const QString& tag) { entries_.erase(tag); }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::map<QString, Entry> entries_;
};

SharedStateRegistry& sharedStates(WindowContext& ctx);

// One kind of per-peer value: `init` registers it or resets an existing one
// to the initial value (unless `KeepExisting`); `find` is null when none is
// registered; `remove` does nothing then.
template <class T, const char* Prefix, auto Initial, bool KeepExisting = false>
struct PeerObservableState {
  using Value = Observable<T>;
  static QString tag(const QString& peerId) { return QLatin1String(Prefix) + peerId; }
  static void init(WindowContext& ctx, const QString& peerId) {
    auto& registry = sharedStates(ctx);
    if (auto existing = registry.find<Value>(tag(peerId))) {
      if (!KeepExisting) existing->set(T(Initial));
      return;
    }
    registry.put(tag(peerId), std::make_shared<Value>(T(Initial)));
  }
  static std::shared_ptr<Value> find(WindowContext& ctx, const QString& peerId) {
    return sharedStates(ctx).find<Value>(tag(peerId));
  }
  static void remove(WindowContext& ctx, const QString& peerId) { sharedStates(ctx).remove(tag(peerId)); }
};

namespace shared_state_tags {
inline constexpr char kPrivacyMode[] = "privacy_mode_";
inline constexpr char kBlockInput[] = "block_input_";
inline constexpr char kCurrentDisplay[] = "current_display_";
inline constexpr char kKeyboardEnabled[] = "keyboard_enabled_";
inline constexpr char kShowRemoteCursor[] = "show_remote_cursor_";
inline constexpr char kShowRemoteCursorLock[] = "show_remote_cursor_lock_";
inline constexpr char kRemoteCursorMoved[] = "remote_cursor_moved_";
inline constexpr char kFingerprint[] = "fingerprint_";
inline constexpr char kUnreadChatCount[] = "unread_chat_count_";
inline constexpr char kEmpty[] = "";
}  // namespace shared_state_tags

// The key of the active privacy-mode implementation; empty when off. Kept
// when a further page for the peer is made.
using PrivacyModeState = PeerObservableState<QString, shared_state_tags::kPrivacyMode, shared_state_tags::kEmpty, true>;
using BlockInputState = PeerObservableState<bool, shared_state_tags::kBlockInput, false>;
using CurrentDisplayState = PeerObservableState<int, shared_state_tags::kCurrentDisplay, 0>;
using KeyboardEnabledState = PeerObservableState<bool, shared_state_tags::kKeyboardEnabled, true>;
using ShowRemoteCursorState = PeerObservableState<bool, shared_state_tags::kShowRemoteCursor, false>;
using ShowRemoteCursorLockState = PeerObservableState<bool, shared_state_tags::kShowRemoteCursorLock, false>;
using RemoteCursorMovedState = PeerObservableState<bool, shared_state_tags::kRemoteCursorMoved, false>;
using FingerprintState = PeerObservableState<QString, shared_state_tags::kFingerprint, shared_state_tags::kEmpty>;
using UnreadChatCountState = PeerObservableState<int, shared_state_tags::kUnreadChatCount, 0>;

// A peer's bool option followed by the views, tagged "peer_{<option>}_<peer ID>".
struct PeerBoolOption {
  using Value = Observable<bool>;
  static QString tag(const QString& option, const QString& peerId);
  // The callback gives the value of a newly registered state; an existing
  // one is set false after the callback ran.
  static void init(WindowContext& ctx, const QString& peerId, const QString& option,
                   const std::function<bool()>& initial);
  static std::shared_ptr<Value> find(WindowContext& ctx, const QString& peerId, const QString& option);
  static void remove(WindowContext& ctx, const QString& peerId, const QString& option);
};

// How a session's connection runs; each text is "InvalidValueStr" until set.
class ConnectionType {
 public:
  static constexpr const char* kInvalid = "InvalidValueStr";

  Observable<QString> secure{QString::fromLatin1(kInvalid)};
  Observable<QString> direct{QString::fromLatin1(kInvalid)};
  Observable<QString> streamType{QString::fromLatin1(kInvalid)};

  void setSecure(bool value) { secure.set(value ? QStringLiteral("secure") : QStringLiteral("insecure")); }
  // A direct connection is the empty text, a relayed one "_relay".
  void setDirect(bool value) { direct.set(value ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString& value) { streamType.set(value); }
  bool isValid() const;
};

// Made when a tab for the peer is added; an existing record is kept.
struct ConnectionTypeState {
  static QString tag(const QString& peerId) { return QStringLiteral("connection_type_") + peerId; }
  static void init(WindowContext& ctx, const QString& peerId);
  static std::shared_ptr<ConnectionType> find(WindowContext& ctx, const QString& peerId);
  static void remove(WindowContext& ctx, const QString& peerId);
};

// The number of remote sessions of the window; one per window, 1 at start.
struct RemoteCountState {
  static QString tag() { return QStringLiteral("remote_count_"); }
  static void init(WindowContext& ctx);
  static std::shared_ptr<Observable<int>> find(WindowContext& ctx);
};

// The states a remote-desktop or camera page of the peer reads; made (or
// reset, privacy mode kept) when such a page is created.
void initSharedStates(WindowContext& ctx, const QString& peerId);
void removeSharedStates(WindowContext& ctx, const QString& peerId);

}  // namespace ui
