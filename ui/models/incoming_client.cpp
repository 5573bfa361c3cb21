/*
 * Turns the JSON record of an incoming connection into a Client and back, keeps a plain list of
 * tabs for such clients, and supplies the window actions that go with them. The tab list stores
 * only each client's id as decimal text, so the Client records have to be looked up elsewhere by
 * that key. The window actions are callables filled in at construction. They all work through the
 * one WindowContext given there, so it must outlive them.
 */
#include "models/incoming_client.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "base/window_ops.h"
#include "engine/engine.h"
#include "engine/plugins/window_manager_plugin.h"
#include "ground/json_read.h"
#include "models/state_model.h"

namespace ui {

// The first field that cannot be read ends the parse with its error, so a half-filled Client is
// never returned.
std::expected<Client, QString> Client::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(QStringLiteral("a client is not an object"));
  Client client;
  auto id = json_integer(object, "id", std::nullopt);
  if (!id) return std::unexpected(id.error());
  client.id = *id;
  struct BoolField {
    const char* key;
    bool Client::*field;
    std::optional<bool> fallback;
  };
  // Each row ties a JSON key to the member it fills. The last column is the value handed to
  // json_bool as fallback; only "is_terminal" and "privacy_mode" have one.
  const BoolField bools[] = {
      {"authorized", &Client::authorized, std::nullopt},
      {"is_file_transfer", &Client::isFileTransfer, std::nullopt},
      {"is_view_camera", &Client::isViewCamera, std::nullopt},
      {"is_terminal", &Client::isTerminal, false},
      {"keyboard", &Client::keyboard, std::nullopt},
      {"clipboard", &Client::clipboard, std::nullopt},
      {"audio", &Client::audio, std::nullopt},
      {"file", &Client::file, std::nullopt},
      {"restart", &Client::restart, std::nullopt},
      {"recording", &Client::recording, std::nullopt},
      {"block_input", &Client::blockInput, std::nullopt},
      {"privacy_mode", &Client::privacyMode, false},
      {"disconnected", &Client::disconnected, std::nullopt},
      {"from_switch", &Client::fromSwitch, std::nullopt},
      {"in_voice_call", &Client::inVoiceCall, std::nullopt},
      {"incoming_voice_call", &Client::incomingVoiceCall, std::nullopt},
  };
  for (const auto& b : bools) {
    auto value = json_bool(object, b.key, b.fallback);
    if (!value) return std::unexpected(value.error());
    client.*b.field = *value;
  }
  struct TextField {
    const char* key;
    QString Client::*field;
    bool required;
  };
  const TextField texts[] = {
      {"port_forward", &Client::portForward, true},
      {"name", &Client::name, true},
      {"avatar", &Client::avatar, false},
      {"peer_id", &Client::peerId, true},
  };
  for (const auto& t : texts) {
    auto it = object.find(t.key);
    // Absent and null count the same here. An empty text passes this test, which matters for
    // "port_forward": the key must be there, while type() reads an empty value as no forwarding.
    if (t.required && (it == object.end() || it->is_null())) {
      return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QString::fromLatin1(t.key)));
    }
    auto value = json_text(object, t.key);
    if (!value) return std::unexpected(value.error());
    client.*t.field = *value;
  }
  return client;
}

// Writes the same keys that fromJson reads, so a new field belongs in both. The ordered type keeps
// them in the sequence listed.
nlohmann::ordered_json Client::toJson() const {
  return {{"id", id},
          {"authorized", authorized},
          {"is_file_transfer", isFileTransfer},
          {"is_view_camera", isViewCamera},
          {"is_terminal", isTerminal},
          {"port_forward", portForward.toStdString()},
          {"name", name.toStdString()},
          {"avatar", avatar.toStdString()},
          {"peer_id", peerId.toStdString()},
          {"keyboard", keyboard},
          {"clipboard", clipboard},
          {"audio", audio},
          {"file", file},
          {"restart", restart},
          {"recording", recording},
          {"block_input", blockInput},
          {"privacy_mode", privacyMode},
          {"disconnected", disconnected},
          {"from_switch", fromSwitch},
          {"in_voice_call", inVoiceCall},
          {"incoming_voice_call", incomingVoiceCall}};
}

// The order decides when several marks are set: a client with both isFileTransfer and a non-empty
// portForward is a file client. Remote is what remains when none is set.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

// Adding an id that already has a tab only selects that tab. The index is taken after the
// insertion, from the iterator insert returned, since growing the vector invalidates older ones.
void PlainCmTabs::add(const Client& client) {
  const QString key = QString::number(client.id);
  auto it = std::ranges::find(keys_, key);
  if (it == keys_.end()) it = keys_.insert(keys_.end(), key);
  selected_ = static_cast<int>(it - keys_.begin());
}

// An index outside the list is ignored. With three tabs and the last selected (2), removing it
// leaves two, and the selection steps back to 1.
void PlainCmTabs::remove(int index) {
  if (index < 0 || index >= length()) return;
  keys_.erase(keys_.begin() + index);
  // The neighbour takes the selection, as the tabbed window's list does.
  if (selected_ >= length() && selected_ > 0) --selected_;
}

bool PlainCmTabs::jumpTo(int index) {
  if (index < 0) return false;
  selected_ = index;
  return true;
}

QString PlainCmTabs::keyAt(int index) const { return index >= 0 && index < length() ? keys_[index] : QString(); }

// The selection can point past the list: it stays 0 once the last tab is removed. The range check
// turns that into no key.
std::optional<QString> PlainCmTabs::selectedKey() const {
  if (selected_ < 0 || selected_ >= length()) return std::nullopt;
  return keys_[selected_];
}

IncomingWindow::IncomingWindow(WindowContext& ctx) {
  WindowContext* window = &ctx;
  // Given an id, only that window is brought up, and an unknown id does nothing; without one, this
  // context's own window is raised.
  onTop = [window](std::optional<int64_t> windowId) {
    if (windowId) {
      if (auto* other = windowById(*window, *windowId)) {
        other->show();
        other->raise();
        other->activateWindow();
      }
      return;
    }
    raiseWindow(*window);
  };
  isMinimized = [window](int64_t windowId) {
    auto* native = windowById(*window, windowId);
    // An id with no window counts as not minimized.
    return native && native->isMinimized();
  };
  minimize = [window] { WindowOps(*window).minimize(); };
  close = [window] {
    if (auto* wm = window->engine.plugin<engine::WindowManagerPlugin>()) {
      wm->close();
    } else {
      window->engine.window()->close();
    }
  };
  showAtTopRight = [window](QSize size) -> QCoro::Task<void> {
    WindowOps ops(*window);
    ops.show();
    // The connection manager is not resizable by the user, but widens for its side page.
    ops.set_size_of_fixed(size);
    // Placed after the resize, because the left edge of a window held to the right depends on its
    // width.
    ops.place_top_right();
    co_return;
  };
}

IncomingWindow& incomingWindow(WindowContext& ctx) { return ctx.state<IncomingWindow>(); }

}  // namespace ui
