#pragma once
// The four texts that point the application at self-hosted servers, their
// one-line text form that users pass around, the import of such a text, the
// check-and-store routine and the "ID/Relay Server" dialog. The values belong
// to the core: they are read and written as its options.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QLabel;

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace ui {

struct WindowContext;
class OverlayDialogManager;
class TextEditingController;

struct ServerConfig {
  QString idServer;     // "custom-rendezvous-server"
  QString relayServer;  // "relay-server"
  QString apiServer;    // "api-server"
  QString key;          // "key"

  ServerConfig() = default;
  // Each text trimmed.
  ServerConfig(const QString& idServer, const QString& relayServer, const QString& apiServer, const QString& key);

  // Base64 (URL-safe, padded) of the JSON object {"host","relay","api","key"}, reversed.
  QString encode() const;
  // A text form or a plain JSON object; values are not trimmed. Fails when
  // neither reading works or a present key is not a text (null reads as empty).
  static std::expected<ServerConfig, QString> decode(const QString& text);
  // From the core's option map; missing keys are empty, values untrimmed.
  static ServerConfig fromOptions(const nlohmann::json& options);
};

// The error texts of the ID, relay and API fields; `changed` on every set.
class ServerErrorTexts : public QObject {
  Q_OBJECT
 public:
  enum Field { id, relay, api };
  const QString& text(Field f) const { return texts_[f]; }
  void set(Field f, const QString& text) {
    texts_[f] = text;
    emit changed();
  }
 signals:
  void changed();

 private:
  std::array<QString, 3> texts_;
};

// ID, relay, API and key fields, in that order.
using ServerControllers = std::array<QPointer<TextEditingController>, 4>;

// Cleans the four values (trimmed, one trailing "/" taken from the three
// servers), tests the ID and relay servers with the core and the API
// server's scheme, and only when all pass stores the four options. A changed
// API server signs the logged-in user out at the old one. False when a check
// failed; its message is in `errors`.
QCoro::Task<bool> setServerConfig(WindowContext& ctx, std::optional<ServerControllers> controllers,
                                  std::shared_ptr<ServerErrorTexts> errors, ServerConfig config);

// Imports a copied text: toasts what happened and returns the decoded
// record (stored in the background when its ID server is set), or nothing.
std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerControllers> controllers,
                                         std::shared_ptr<ServerErrorTexts> errors, const std::optional<QString>& text);

// Whether the account server at `url` is reached over plain http on a host
// other than this machine.
bool shouldWarnApiServer(const QString& url);
// The account server the core resolves the API and ID server texts to; the
// error text when it cannot.
std::expected<QString, QString> _resolveApiServer(WindowContext& ctx, const QString& api, const QString& custom);

// The line under the API field, in orange while the API server the two
// fields lead to is plain http to another host: `tipWhenSet` or
// `tipWhenEmpty` as the API text is set or not. Checked again on every edit
// of either field.
class ApiServerWarning : public QLabel {
  Q_OBJECT
 public:
  using Resolver = std::function<std::expected<QString, QString>(const QString& api, const QString& custom)>;
  ApiServerWarning(QPointer<TextEditingController> api, QPointer<TextEditingController> id, QString tipWhenSet,
                   QString tipWhenEmpty, Resolver resolver, QWidget* parent = nullptr);
  void build();

 private:
  QPointer<TextEditingController> api_;
  QPointer<TextEditingController> id_;
  QString tipWhenSet_;
  QString tipWhenEmpty_;
  Resolver resolver_;
};

// The "ID/Relay Server" dialog with the core's current values; `redraw`
// runs after a successful store.
// The import and export buttons of the server settings: the four fields to
// and from the clipboard as one text.
std::vector<QWidget*> ServerConfigImportExportWidgets(WindowContext& ctx, ServerControllers controllers,
                                                     std::shared_ptr<ServerErrorTexts> errors);

QCoro::Task<void> showServerSettings(OverlayDialogManager& dialogManager, std::function<void()> redraw = {});
void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> redraw = {});

}  // namespace ui
