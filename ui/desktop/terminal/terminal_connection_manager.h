#pragma once
// The terminal sessions of one window: one aggregate per peer, shared by every terminal page of
// that peer in the window and closed when the last of them lets go.

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace ui {

class FFI;
struct WindowContext;

struct TerminalConnectionArgs {
  QString peerId;
  std::optional<QString> password{};
  QString loginMethod{};
  std::optional<bool> isSharedPassword{};
  std::optional<bool> forceRelay{};
  std::optional<QString> connToken{};
};

class TerminalConnectionManager {
 public:
  // The peer's open aggregate with one more user, or a new one started for a terminal session
  // (count 1), also filed in the window's registry under "terminal_" + peer ID.
  static std::shared_ptr<FFI> getConnection(WindowContext& ctx, const TerminalConnectionArgs& args);
  // One user fewer; the last one starts closing the aggregate and forgets it.
  static void releaseConnection(WindowContext& ctx, const QString& peerId);
  static bool hasConnection(WindowContext& ctx, const QString& peerId);
  static int getTerminalCount(WindowContext& ctx, const QString& peerId);
  // Closed or not.
  static std::shared_ptr<FFI> getExistingConnection(WindowContext& ctx, const QString& peerId);
  static QString registryTag(const QString& peerId) { return QStringLiteral("terminal_") + peerId; }
};

}  // namespace ui
