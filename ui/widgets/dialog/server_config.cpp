/*
 * Reads, checks, stores, imports and exports the four server settings: ID server, relay server,
 * API server and key. The dialog is filled from the core's options, and both its OK button and the
 * clipboard import end in setServerConfig, which tests the servers before it writes. Check results
 * travel through a shared ServerErrorTexts, whose change signal updates the error lines in the
 * dialog. The controllers are addressed by index, so the order ID, relay, API, key has to be the
 * same throughout. A separate label warns when the API address in effect would use plain http to
 * another machine.
 */
#include "widgets/dialog/server_config.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/user_model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

QString reversed(QString text) {
  std::reverse(text.begin(), text.end());
  return text;
}

// A value of the decoded object: text, or empty for missing and null.
std::expected<QString, QString> text_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return QString();
  if (!it->is_string()) return std::unexpected(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}

// Removes one slash at most, so "host/" and "host" are stored alike.
QString without_trailing_slash(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

}  // namespace

// Trims what was typed. decode and fromOptions fill the fields directly and skip this, which is
// why encode and setServerConfig trim again.
ServerConfig::ServerConfig(const QString& idServer, const QString& relayServer, const QString& apiServer,
                           const QString& key)
    : idServer(idServer.trimmed()), relayServer(relayServer.trimmed()), apiServer(apiServer.trimmed()),
      key(key.trimmed()) {}

// Makes the text for the clipboard: a JSON object, as URL-safe base64, written backwards. decode
// takes the same steps in the opposite order, so a change here needs its counterpart there.
QString ServerConfig::encode() const {
  // Ordered, so the keys appear as inserted and not sorted by name.
  nlohmann::ordered_json object;
  object["host"] = idServer.trimmed().toStdString();
  object["relay"] = relayServer.trimmed().toStdString();
  object["api"] = apiServer.trimmed().toStdString();
  object["key"] = key.trimmed().toStdString();
  const QByteArray base64 = QByteArray::fromStdString(object.dump()).toBase64(QByteArray::Base64UrlEncoding);
  return reversed(QString::fromLatin1(base64));
}

// Accepts plain JSON or the reversed base64 of encode. Plain JSON is tried first, as it needs no
// conversion; a text that fails both ways is refused. Missing keys give empty fields, and it is
// left to the caller to require an ID server.
std::expected<ServerConfig, QString> ServerConfig::decode(const QString& text) {
  nlohmann::json object = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) {
    // Reversing also moves the padding, which stands at the front of an exported text, back to the
    // end. Where it was dropped the loop below restores it: 6 characters get two "=" to reach 8.
    QByteArray bytes = reversed(text).toLatin1();
    // Either alphabet, with or without padding.
    bytes.replace('-', '+').replace('_', '/');
    while (bytes.size() % 4 != 0) bytes.append('=');
    // The strict option matters: by default Qt skips characters outside the alphabet, and
    // unrelated clipboard text would decode to something.
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::unexpected(QStringLiteral("not a server configuration"));
    // Malformed UTF-8 is replaced rather than refused.
    const QString json = QString::fromUtf8(*decoded);
    object = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!object.is_object()) return std::unexpected(QStringLiteral("not a server configuration"));
  }
  auto host = text_at(object, "host");
  auto relay = text_at(object, "relay");
  auto api = text_at(object, "api");
  auto key = text_at(object, "key");
  // Reports the first value of a wrong type, in the order of the list; after the loop all four can
  // be dereferenced.
  for (auto* part : {&host, &relay, &api, &key}) {
    if (!*part) return std::unexpected(part->error());
  }
  ServerConfig config;
  config.idServer = *host;
  config.relayServer = *relay;
  config.apiServer = *api;
  config.key = *key;
  return config;
}

// Option names are the ones setServerConfig writes. A missing option or one that is not text
// becomes an empty field, so an empty object gives an empty configuration.
ServerConfig ServerConfig::fromOptions(const nlohmann::json& options) {
  auto value = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  ServerConfig config;
  config.idServer = value("custom-rendezvous-server");
  config.relayServer = value("relay-server");
  config.apiServer = value("api-server");
  config.key = value("key");
  return config;
}

// Normalises, checks, then writes. The checks run one after the other and the first failure
// returns false before any option is written, so the stored servers don't end up half changed by a
// refused entry. An empty server is not tested and is stored as empty.
QCoro::Task<bool> setServerConfig(WindowContext& ctx, std::optional<ServerControllers> controllers,
                                  std::shared_ptr<ServerErrorTexts> errors, ServerConfig config) {
  config.idServer = without_trailing_slash(config.idServer);
  config.relayServer = without_trailing_slash(config.relayServer);
  config.apiServer = without_trailing_slash(config.apiServer);
  config.key = config.key.trimmed();
  if (controllers) {
    // Same order as ServerControllers. This runs before the checks, so a refused import still
    // shows in the fields, where it can be corrected. Controllers that are gone are skipped.
    const QString values[] = {config.idServer, config.relayServer, config.apiServer, config.key};
    for (std::size_t i = 0; i < 4; ++i) {
      if ((*controllers)[i]) (*controllers)[i]->setText(values[i]);
    }
  }
  auto b = bind(ctx);
  if (!b) co_return false;
  CorvalisImpl* core = *b;
  // Returns whether the server passed; an empty answer from the core means it did. The text is set
  // in both cases, so passing also wipes an earlier message for that field. The references are
  // sound because each call is awaited at once, while this function's frame still holds them.
  auto test = [&](const QString& server, ServerErrorTexts::Field field) -> QCoro::Task<bool> {
    const QString answer = (co_await core->mainTestIfValidServer(server, true)).value_or(QString());
    const QString shown = answer.isEmpty() ? QString() : translate(ctx, answer);
    errors->set(field, shown);
    co_return shown.isEmpty();
  };
  if (!config.idServer.isEmpty()) {
    const bool passed = co_await test(config.idServer, ServerErrorTexts::id);
    if (!passed) co_return false;
  }
  if (!config.relayServer.isEmpty()) {
    const bool passed = co_await test(config.relayServer, ServerErrorTexts::relay);
    if (!passed) co_return false;
  }
  // Only the scheme is checked here; no connection to the API server is tried.
  if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://")) &&
      !config.apiServer.startsWith(QLatin1String("https://"))) {
    errors->set(ServerErrorTexts::api,
                translate(ctx, QStringLiteral("API Server")) + QStringLiteral(": ") +
                    translate(ctx, QStringLiteral("invalid_http")));
    co_return false;
  }
  // Has to be read before the writes, since afterwards the core can only report the new address.
  // Both values come from the core and not from `config`, so the comparison is between addresses
  // in effect.
  const QString oldApiServer = (co_await core->mainGetApiServer()).value_or(QString());
  co_await core->mainSetOption(QStringLiteral("custom-rendezvous-server"), config.idServer);
  co_await core->mainSetOption(QStringLiteral("relay-server"), config.relayServer);
  co_await core->mainSetOption(QStringLiteral("api-server"), config.apiServer);
  co_await core->mainSetOption(QStringLiteral("key"), config.key);
  const QString newApiServer = (co_await core->mainGetApiServer()).value_or(QString());
  // The login belongs to the old API server, so a real change logs the user out there, by the
  // address saved above. Nothing happens if there was no old address or nobody is logged in.
  if (!oldApiServer.isEmpty() && oldApiServer != newApiServer) {
    if (QPointer<FFI> global = globalFFI(ctx).get(); global && global->userModel().isLogin()) {
      co_await global->userModel().logOut(oldApiServer);
    }
  }
  co_return true;
}

// Returns as soon as the text is decoded, while checking and storing go on in the background. A
// returned configuration therefore means that the text could be read, not that it was stored; the
// message shown later tells that.
std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerControllers> controllers,
                                         std::shared_ptr<ServerErrorTexts> errors, const std::optional<QString>& text) {
  const QString trimmed = text.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("Clipboard is empty")));
    return std::nullopt;
  }
  auto config = ServerConfig::decode(trimmed);
  if (!config) {
    showToast(ctx, translate(ctx, QStringLiteral("Invalid server configuration")));
    return std::nullopt;
  }
  // Without an ID server nothing is checked or stored, yet the decoded value is still returned to
  // the caller.
  if (config->idServer.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("Invalid server configuration")));
    return *config;
  }
  // A coroutine that is started and not awaited. Its data are parameters and not captures, because
  // the lambda object does not outlive the call, while parameters stay in the coroutine's frame.
  [[maybe_unused]] auto stored = [](WindowContext& ctx, std::optional<ServerControllers> controllers,
                                    std::shared_ptr<ServerErrorTexts> errors, ServerConfig config) -> QCoro::Task<void> {
    const bool ok = co_await setServerConfig(ctx, controllers, errors, config);
    showToast(ctx, translate(ctx, ok ? QStringLiteral("Import server configuration successfully")
                                     : QStringLiteral("Invalid server configuration")));
  }(ctx, controllers, errors, *config);
  return *config;
}

// Loads the options first, then opens the dialog. Options that can't be read are logged only, and
// the dialog opens with empty fields.
QCoro::Task<void> showServerSettings(OverlayDialogManager& dialogManager, std::function<void()> redraw) {
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  nlohmann::json options = nlohmann::json::object();
  if (auto b = bind(ctx)) {
    auto text = co_await (*b)->mainGetOptions();
    if (!text) {
      debug_print(QStringLiteral("Invalid server config: ") + text.error().to_string());
    } else {
      auto parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
      if (parsed.is_object()) {
        options = std::move(parsed);
      } else {
        debug_print(QStringLiteral("Invalid server config: not a JSON object"));
      }
    }
  }
  // The manager may have gone during the await above.
  if (!dm) co_return;
  showServerSettingsWithValue(ServerConfig::fromOptions(options), *dm, std::move(redraw));
}

namespace {

// One row of the dialog: its field and the error line under it.
struct ServerRow {
  QLineEdit* field;
  ErrorLine* error;
};

// Adds label, field and error line as one grid row and returns the two widgets the caller may need
// later. The error line sits in the same cell as the field, so a message does not shift the row
// numbers.
ServerRow server_row(QGridLayout* grid, int row, const QString& label, TextEditingController& controller,
                     bool autoFocus) {
  auto* name = plainLabel(label);
  // Level with the text of the field beside it.
  name->setContentsMargins(0, 9, 8, 0);
  grid->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
  auto* column = new QVBoxLayout;
  DialogTextField::Options options;
  options.keyboardType = KeyboardType::visiblePassword;
  auto* field = new DialogTextField(QString(), controller, std::nullopt, options);
  // ClickFocus keeps the row from taking the keyboard focus by itself, so typing starts in the row
  // created with autoFocus.
  if (!autoFocus) field->field().setFocusPolicy(Qt::ClickFocus);
  column->addWidget(field);
  auto* error = new ErrorLine;
  column->addWidget(error);
  grid->addLayout(column, row, 1);
  return {&field->field(), error};
}

}  // namespace

// True for a plain http address whose host is another machine. Https and the three loopback names
// give false, and so does text that is no full address, such as one still being typed without a
// scheme.
bool shouldWarnApiServer(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  if (parsed.scheme().toLower() != QLatin1String("http")) return false;
  // QUrl gives an IPv6 literal without its brackets.
  const QString host = parsed.host().toLower();
  return host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1") && host != QLatin1String("::1");
}

// Asks the core which API address results from the two typed texts, before anything is stored. The
// call is synchronous, so the label can use the answer at once. Failures of the bridge, an "error"
// entry and a malformed answer all come back as error text.
std::expected<QString, QString> _resolveApiServer(WindowContext& ctx, const QString& api, const QString& custom) {
  // Sent as a JSON array behind the command name, so quotes, colons or commas in the typed text
  // can't be confused with the separators.
  const nlohmann::json pair = nlohmann::json::array({api.toStdString(), custom.toStdString()});
  auto b = bind(ctx);
  if (!b) return std::unexpected(b.error().to_string());
  auto resolved = (*b)->mainGetCommonSync(QStringLiteral("resolve-api-server:") + QString::fromStdString(pair.dump()));
  if (!resolved) return std::unexpected(resolved.error().to_string());
  const auto answer = nlohmann::json::parse(resolved->toStdString(), nullptr, false);
  if (!answer.is_object()) return std::unexpected(QStringLiteral("Failed to resolve API server: not an object"));
  if (answer.contains("error")) {
    const auto& error = answer["error"];
    // An error that is not text is written out as JSON instead, since reading it as a string would
    // throw.
    return std::unexpected(QStringLiteral("Failed to resolve API server: ") +
                           QString::fromStdString(error.is_string() ? error.get<std::string>() : error.dump()));
  }
  if (!answer.contains("url") || !answer["url"].is_string()) {
    return std::unexpected(QStringLiteral("Failed to resolve API server: no url"));
  }
  return QString::fromStdString(answer["url"].get<std::string>());
}

// Takes guarded pointers because the controllers belong to the dialog and not to this label. The
// resolver is passed in, which keeps the label free of the core.
ApiServerWarning::ApiServerWarning(QPointer<TextEditingController> api, QPointer<TextEditingController> id,
                                   QString tipWhenSet, QString tipWhenEmpty, Resolver resolver, QWidget* parent)
    : QLabel(parent),
      api_(std::move(api)),
      id_(std::move(id)),
      tipWhenSet_(std::move(tipWhenSet)),
      tipWhenEmpty_(std::move(tipWhenEmpty)),
      resolver_(std::move(resolver)) {
  setObjectName(QStringLiteral("apiServerWarning"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Orange, shade 700.
  setStyleSheet(QStringLiteral("color:#F57C00"));
  // Both texts are watched, since the resolved address may depend on the ID server as well as on
  // the API server.
  if (api_) QObject::connect(api_, &TextEditingController::changed, this, &ApiServerWarning::build);
  if (id_) QObject::connect(id_, &TextEditingController::changed, this, &ApiServerWarning::build);
  build();
}

// Works out the label anew from the current texts, so it holds no state that could go stale. It
// hides itself if a controller or the resolver is missing, if resolving fails, or if the address
// needs no warning.
void ApiServerWarning::build() {
  if (!api_ || !id_ || !resolver_) return hide();
  const QString apiText = api_->text().trimmed();
  auto resolved = resolver_(apiText, id_->text().trimmed());
  if (!resolved) {
    // Reported, never in the user's way: the dialog works without the warning.
    debug_print(QStringLiteral("while resolving the API server warning: ") + resolved.error());
    return hide();
  }
  if (!shouldWarnApiServer(*resolved)) return hide();
  // An empty field can still lead to a warning, because the address then comes from the resolver
  // and not from the user; that case has its own text.
  setText(apiText.isEmpty() ? tipWhenEmpty_ : tipWhenSet_);
  show();
}

// The buttons work on the caller's controllers and error texts. An import therefore fills the open
// fields and its check results appear in the dialog, and an export takes what is typed now, stored
// or not.
std::vector<QWidget*> ServerConfigImportExportWidgets(WindowContext& ctx, ServerControllers controllers,
                                                     std::shared_ptr<ServerErrorTexts> errors) {
  auto* import = new IconButton(IconKind::arrowDropDown, 22);
  import->setObjectName(QStringLiteral("importServerConfig"));
  import->setToolTip(translate(ctx, QStringLiteral("Import server config")));
  auto* exportButton = new IconButton(IconKind::checkCircle, 22);
  exportButton->setObjectName(QStringLiteral("exportServerConfig"));
  exportButton->setToolTip(translate(ctx, QStringLiteral("Export Server Config")));
  QObject::connect(import, &IconButton::clicked, import, [&ctx, controllers, errors] {
    const QString text = QGuiApplication::clipboard()->text();
    importConfig(ctx, controllers, errors, text.isNull() ? std::optional<QString>() : std::optional<QString>(text));
  });
  QObject::connect(exportButton, &IconButton::clicked, exportButton, [&ctx, controllers] {
    // Tolerates a controller that is gone and gives empty text for it. The indices 0 to 3 match
    // the constructor's parameters.
    auto text = [&](int i) { return controllers[i] ? controllers[i]->text().trimmed() : QString(); };
    const QString encoded = ServerConfig(text(0), text(1), text(2), text(3)).encode();
    debug_print(QStringLiteral("ServerConfig export: ") + encoded);
    QGuiApplication::clipboard()->setText(encoded);
    showToast(ctx, translate(ctx, QStringLiteral("Export server configuration successfully")));
  });
  return {import, exportButton};
}

// Builds the dialog around one set of controllers, shared by the rows, the warning, the import and
// export buttons and the submit. `redraw` runs only after a successful OK; an import from the
// title row does not call it.
void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> redraw) {
  WindowContext& ctx = dialogManager.context();
  // Shared, because a running check may still write to it after the dialog has been closed.
  auto errors = std::make_shared<ServerErrorTexts>();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, config, errors, redraw](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                         QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(460);
    // Children of `body`, so they go with the dialog. The order is fixed by the index use
    // elsewhere: ID, relay, API, key.
    auto controllers = ServerControllers{
        new TextEditingController(config.idServer, body), new TextEditingController(config.relayServer, body),
        new TextEditingController(config.apiServer, body), new TextEditingController(config.key, body)};
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    const ServerRow id = server_row(grid, 0, translate(ctx, QStringLiteral("ID Server")), *controllers[0], true);
    const ServerRow relay =
        server_row(grid, 1, translate(ctx, QStringLiteral("Relay Server")), *controllers[1], false);
    const ServerRow api = server_row(grid, 2, translate(ctx, QStringLiteral("API Server")), *controllers[2], false);
    // Takes API first and ID second, the reverse of their order in the array.
    auto* apiTip = new ApiServerWarning(
        controllers[2], controllers[0], translate(ctx, QStringLiteral("api_server_connection_tip")),
        translate(ctx, QStringLiteral("api_server_empty_tip")),
        [&ctx](const QString& api, const QString& custom) { return _resolveApiServer(ctx, api, custom); });
    grid->addWidget(apiTip, 3, 1);
    // Row 4, as the warning occupies row 3. The returned widgets are dropped because no check
    // reports an error for the key.
    server_row(grid, 4, QStringLiteral("Key"), *controllers[3], false);
    layout->addLayout(grid);
    auto* bar = busyBar();
    layout->addWidget(bar);
    // Copies all three texts whichever one changed; an empty text clears its line.
    auto reshow = [errors, id, relay, api] {
      id.error->setError(errors->text(ServerErrorTexts::id));
      relay.error->setError(errors->text(ServerErrorTexts::relay));
      api.error->setError(errors->text(ServerErrorTexts::api));
    };
    // With `body` as the context the connection ends with the dialog, so the raw pointers in
    // `reshow` are not used after their widgets are gone.
    QObject::connect(errors.get(), &ServerErrorTexts::changed, body, reshow);

    // Title row: the text and the import and export buttons.
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(dialogTitle(ctx, QStringLiteral("ID/Relay Server")), 1);
    for (QWidget* button : ServerConfigImportExportWidgets(ctx, controllers, errors)) titleRow->addWidget(button);

    QPointer<QProgressBar> busy = bar;
    auto submit = [&ctx, controllers, errors, close, busy, redraw] {
      // Parameters instead of captures for the same reason as in importConfig: they must last
      // beyond the first await, when the lambda object no longer exists.
      [[maybe_unused]] auto run = [](WindowContext& ctx, ServerControllers controllers,
                                     std::shared_ptr<ServerErrorTexts> errors,
                                     OverlayDialogManager::Close<bool> close, QPointer<QProgressBar> busy,
                                     std::function<void()> redraw) -> QCoro::Task<void> {
        if (busy) busy->show();
        auto text = [&](int i) { return controllers[i] ? controllers[i]->text().trimmed() : QString(); };
        // No controllers are passed, so the typed texts stay untouched while they are checked; the
        // import passes them because its values are not in the fields yet.
        const bool ok = co_await setServerConfig(ctx, std::nullopt, errors,
                                                 ServerConfig(text(0), text(1), text(2), text(3)));
        if (busy) busy->hide();
        // On failure the dialog stays open with the typed values and the error lines, ready for
        // another try. On success it closes first, so the message and `redraw` come after it has
        // been dismissed.
        if (ok) {
          close(true);
          showToast(ctx, translate(ctx, QStringLiteral("Successful")));
          if (redraw) redraw();
        } else {
          showToast(ctx, translate(ctx, QStringLiteral("Failed")));
        }
      }(ctx, controllers, errors, close, busy, redraw);
    };
    return CustomAlertDialog::make(
        body,
        {cancelButton(ctx, close),
         dialogButton(ctx, QStringLiteral("OK"), submit)},
        {}, {}, title);
  });
}

}  // namespace ui
