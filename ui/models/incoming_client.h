#pragma once
// The incoming connections as the models of the connection manager share them: the client
// record, the window's tab list of clients, and what the chat model reads of the server
// model's list. The server model implements the list; the connection-manager window gives it
// the tab list it draws.

#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/observable.h"

namespace ui {

struct WindowContext;

enum class ClientType { remote, file, camera, portForward, terminal };

// One incoming connection as the core reports it.
struct Client {
  int64_t id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Chat messages and file-log entries not seen yet; shared by the copies of one record and
  // never written to JSON.
  std::shared_ptr<Observable<int>> unreadChatCount = std::make_shared<Observable<int>>(0);

  // Fails on a missing required key or a value of the wrong type.
  static std::expected<Client, QString> fromJson(const nlohmann::json& object);
  nlohmann::ordered_json toJson() const;
  ClientType type() const;
};

// The tab list of the connection-manager window, one tab per client in the order of the
// clients; a tab's key is the client id in decimal.
class CmTabs {
 public:
  virtual ~CmTabs() = default;
  // Appends the client's tab unless one has its key; selects that tab either way.
  virtual void add(const Client& client) = 0;
  // Out of range: nothing. The window hears of the removal (and closes with its last tab).
  virtual void remove(int index) = 0;
  // Empties the list without telling the window.
  virtual void clear() = 0;
  // False for a negative index.
  virtual bool jumpTo(int index) = 0;
  virtual int length() const = 0;
  virtual QString keyAt(int index) const = 0;
  // None when the selection is past the end.
  virtual std::optional<QString> selectedKey() const = 0;
};

// A tab list that only keeps the keys, for a server model no window draws.
class PlainCmTabs : public CmTabs {
 public:
  void add(const Client& client) override;
  void remove(int index) override;
  void clear() override { keys_.clear(); }
  bool jumpTo(int index) override;
  int length() const override { return static_cast<int>(keys_.size()); }
  QString keyAt(int index) const override;
  std::optional<QString> selectedKey() const override;

 private:
  std::vector<QString> keys_;
  int selected_ = 0;
};

// What the chat model reads and changes of the server model's clients.
class IncomingClients {
 public:
  virtual const std::vector<Client>& clients() const = 0;
  virtual CmTabs& tabs() = 0;
  // Selects the tab of the client `id`; nothing when it is not listed.
  virtual void jumpTo(int64_t id) = 0;
  // Runs `action` when the click that asks for it came from the local user (see ServerModel).
  virtual QCoro::Task<void> checkClickTime(int64_t id, std::function<void()> action) = 0;

 protected:
  ~IncomingClients() = default;
};

// What the incoming side's models ask of the window they live in. Each acts on this window by
// default; the window's shell may put its own in place.
struct IncomingWindow {
  explicit IncomingWindow(WindowContext& ctx);

  // To the front: this window without an id, else the session window `id`.
  std::function<void(std::optional<int64_t> windowId)> onTop;
  std::function<bool(int64_t windowId)> isMinimized;
  std::function<void()> minimize;
  std::function<void()> close;
  // Shown at `size`, aligned to the top-right corner of its screen.
  std::function<QCoro::Task<void>(QSize size)> showAtTopRight;
  // The window's session tabs, where a tab list is registered: the index of the tab of `key`
  // (-1 when none) and the selected index. None without one.
  std::function<std::optional<std::pair<int, int>>(const QString& key)> sessionTab;
  std::function<void(int index)> jumpToSessionTab;
};

// The window's hooks, made at the first call.
IncomingWindow& incomingWindow(WindowContext& ctx);

}  // namespace ui
