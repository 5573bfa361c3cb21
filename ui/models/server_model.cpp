/*
 * Keeps the list of clients of this machine's server side, with the password options shown beside
 * it, current by polling the core and by taking its events. A poll tick reads the connection
 * status, in the connection manager window compares the client count with the core's, and then
 * refreshes the password fields. Client events change clients_ and tabs_ together, in the same
 * order, because a tab is addressed by its client's index. Coroutines that touch the model after a
 * suspension test a QPointer first, since the model can be destroyed while they wait. Listeners
 * learn of new state through changed().
 */
#include "models/server_model.h"

#include <QDateTime>

#include <algorithm>

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/options.h"
#include "base/shell_requests.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/event_record.h"
#include "ground/window_context.h"
#include "models/session_prompts.h"

namespace ui {

namespace {

// The client record carried as JSON text in an event's "client".
std::expected<Client, QString> clientOfEvent(const nlohmann::json& evt) {
  // The event holds the record as JSON text inside JSON, so it is decoded a second time here. Each
  // failure comes back as text for the caller to log.
  const nlohmann::json& text = eventField(evt, "client");
  if (!text.is_string()) return std::unexpected(QStringLiteral("\"client\" is not a text"));
  auto decoded = json_decode(stringOf(text));
  if (!decoded) return std::unexpected(decoded.error());
  return Client::fromJson(*decoded);
}

}  // namespace

ServerModel::ServerModel(WindowContext& ctx, Links links) : ctx_(ctx), links_(std::move(links)) {
  // Stands in until updatePasswordModel first reads a password or finds that none applies.
  passwordText_ = translate(ctx_, QStringLiteral("Generating ..."));
  if (!ctx_.state<ServerModelSettings>().pollTimer) return;
  QPointer<ServerModel> self(this);
  // The zero delay puts the first poll into the event loop, after the constructor has returned.
  QTimer::singleShot(0, this, [this, self]() -> void {
    // The coroutine gets its values as parameters because those live in its frame; captures would
    // die with the closure while it is suspended.
    [[maybe_unused]] auto first = [](QPointer<ServerModel> model, WindowContext& ctx) -> QCoro::Task<void> {
      auto b = bind(ctx);
      if (!b) co_return;
      // A failed call counts as not synced and skips this early poll; the repeating timer below
      // polls regardless.
      const bool synced = (co_await (*b)->optionSynced()).value_or(false);
      if (synced && model) co_await model->timerCallback();
    }(self, ctx_);
  });
  // A child of the model: it stops with the aggregate that owns the model.
  auto* timer = new QTimer(this);
  timer->setInterval(kPollInterval);
  // The tick is not awaited, so a slow answer from the core can let two ticks overlap.
  connect(timer, &QTimer::timeout, this, [this] { [[maybe_unused]] auto tick = timerCallback(); });
  timer->start();
}

ServerModel::~ServerModel() = default;

bool ServerModel::isCm() const { return ctx_.currentDesktopType == DesktopType::cm; }

void ServerModel::setTabs(std::unique_ptr<CmTabs> tabs) {
  // A null argument becomes a plain tab list, because the other methods use tabs_ without a null
  // test.
  tabs_ = tabs ? std::move(tabs) : std::make_unique<PlainCmTabs>();
  // Replaying the clients in list order makes tab index and client index agree from the start.
  for (const Client& client : clients_) tabs_->add(client);
}

QString ServerModel::verificationMethod() const {
  if (verificationMethodOption_ == QLatin1String("use-temporary-password") ||
      verificationMethodOption_ == QLatin1String("use-permanent-password")) {
    return verificationMethodOption_;
  }
  return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const {
  // Any other value, such as "7" or the empty text of an unset option, reads as "6". The field
  // keeps the raw text, which updatePasswordModel needs to notice a change.
  for (const char* allowed : {"6", "8", "10"}) {
    if (temporaryPasswordLengthOption_ == QLatin1String(allowed)) return temporaryPasswordLengthOption_;
  }
  return QStringLiteral("6");
}

namespace {
// Takes the context instead of the model, so a write under way does not depend on the model's
// life. The setters below leave the fields alone; the new value arrives with the next
// updatePasswordModel.
QCoro::Task<void> setServerOption(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return;
  (void)co_await (*b)->mainSetOption(key, value);
}
}  // namespace

QCoro::Task<void> ServerModel::setVerificationMethod(QString value) {
  co_await setServerOption(ctx_, QStringLiteral("verification-method"), std::move(value));
}

QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString value) {
  co_await setServerOption(ctx_, QStringLiteral("temporary-password-length"), std::move(value));
}

QCoro::Task<void> ServerModel::setApproveMode(QString value) {
  co_await setServerOption(ctx_, QStringLiteral("approve-mode"), std::move(value));
}

QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword() {
  // Negates the last polled value; the field itself changes only when updatePasswordModel reads
  // the option back.
  co_await mainSetBoolOption(ctx_, QStringLiteral("allow-numeric-one-time-password"), !allowNumericOneTimePassword_);
}

QCoro::Task<void> ServerModel::fetchID() {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  auto id = co_await (*b)->mainGetMyId();
  if (!self || !id) co_return;
  // The formatted text is what gets stored and compared, so an unchanged id emits nothing.
  const QString shown = formatID(*id);
  if (shown == myId_) co_return;
  myId_ = shown;
  emit changed();
}

QCoro::Task<void> ServerModel::timerCallback() {
  QPointer<ServerModel> self(this);
  WindowContext& ctx = ctx_;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  const auto status = co_await impl->mainGetConnectStatus();
  if (!self) co_return;
  if (status) {
    if (auto decoded = json_decode(*status); decoded && decoded->is_object()) {
      if (auto num = json_integer(*decoded, "status_num", std::nullopt); num && *num != connectStatus_) {
        connectStatus_ = static_cast<int>(*num);
        emit changed();
      }
    }
  }
  if (isCm()) {
    const auto answer = co_await impl->cmCheckClientsLength(clients_.size());
    if (!self) co_return;
    // The answer has two layers: a failed call does nothing this tick, an empty inner value means
    // the counts agree, and a filled one means they differ and the list is reloaded.
    if (answer && !answer->has_value()) {
      if (!clients_.empty()) {
        emptyClientTicks_ = 0;
        if (!hideCm_) emit shellRequests(ctx).cmWindowVisibilityRequested(true);
      } else {
        emit shellRequests(ctx).cmWindowVisibilityRequested(false);
        // Directly connected handlers run inside the emit and could delete the model.
        if (!self) co_return;
        // The old count is compared before it grows: were kEmptyTicksToClose 6, the sixth empty
        // tick would find 5 and close the window. Later ticks pass that value, so the close
        // happens once until a tick with clients resets the count.
        if (emptyClientTicks_++ == kEmptyTicksToClose - 1) incomingWindow(ctx).close();
      }
    } else if (answer) {
      debug_print(QStringLiteral("clients not match!"));
      [[maybe_unused]] auto reload = updateClientState();
    }
  }
  if (!self) co_return;
  // A missing link counts as the global window, so the password is still refreshed.
  if (!links_.isWindowGlobal || links_.isWindowGlobal()) {
    [[maybe_unused]] auto password = updatePasswordModel();
  }
}

QCoro::Task<void> ServerModel::updatePasswordModel() {
  QPointer<ServerModel> self(this);
  WindowContext& ctx = ctx_;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  const QString password = (co_await impl->mainGetTemporaryPassword()).value_or(QString());
  if (!self) co_return;
  const QString method = (co_await impl->mainGetOption(QStringLiteral("verification-method"))).value_or(QString());
  if (!self) co_return;
  const QString length =
      (co_await impl->mainGetOption(QStringLiteral("temporary-password-length"))).value_or(QString());
  if (!self) co_return;
  const QString approve = (co_await impl->mainGetOption(QStringLiteral("approve-mode"))).value_or(QString());
  if (!self) co_return;
  const bool numeric = co_await mainGetBoolOption(ctx, QStringLiteral("allow-numeric-one-time-password"));
  if (!self) co_return;
  bool update = false;
  // Stored ahead of the other options because the choice of password text below reads the field.
  if (approve != approveMode_) {
    approveMode_ = approve;
    update = true;
  }
  const bool stopped = co_await mainGetBoolOption(ctx, QStringLiteral("stop-service"));
  if (!self) co_return;
  const QString before = passwordText_;
  // No one-time password applies while the service is stopped, with permanent passwords only, or
  // with approval by click, so a dash is shown.
  if (stopped || method == QLatin1String("use-permanent-password") || approveMode_ == QLatin1String("click")) {
    passwordText_ = QStringLiteral("-");
  } else if (!password.isEmpty() && password != passwordText_) {
    passwordText_ = password;
  }
  if (passwordText_ != before) update = true;
  if (method != verificationMethodOption_) {
    verificationMethodOption_ = method;
    update = true;
  }
  if (length != temporaryPasswordLengthOption_ || !temporaryPasswordLengthRead_) {
    // The first read only learns the length; a later change makes the core follow it, and the
    // password of the new length shows at once rather than at the next ↻. An unset option
    // reads as empty: the first change from it was taken for a first read.
    const bool renew = temporaryPasswordLengthRead_;
    // Both fields are set before the calls below; a tick starting while those wait would otherwise
    // see the same change and renew the password again.
    temporaryPasswordLengthRead_ = true;
    temporaryPasswordLengthOption_ = length;
    update = true;
    if (renew) {
      (void)co_await impl->mainUpdateTemporaryPassword();
      if (!self) co_return;
      const QString fresh = (co_await impl->mainGetTemporaryPassword()).value_or(QString());
      if (!self) co_return;
      // A dash stays, since a renewed password does not make one-time passwords applicable.
      if (passwordText_ != QLatin1String("-") && !fresh.isEmpty()) passwordText_ = fresh;
    }
  }
  if (numeric != allowNumericOneTimePassword_) {
    allowNumericOneTimePassword_ = numeric;
    emit changed();
  } else if (update) {
    emit changed();
  }
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  emit changed();
}

QCoro::Task<void> ServerModel::startService() {
  QPointer<ServerModel> self(this);
  // Announced before the core is called, so listeners need not wait for the start to finish.
  serviceStarted_ = true;
  emit changed();
  if (links_.routeGlobalEvents) links_.routeGlobalEvents();
  auto b = bind(ctx_);
  if (!b) {
    debug_print(QStringLiteral("start service: ") + b.error().to_string());
    co_return;
  }
  auto started = co_await (*b)->mainStartService();
  if (!started) debug_print(QStringLiteral("start service: ") + started.error().to_string());
  if (!self) co_return;
  // Runs on by itself.
  [[maybe_unused]] auto reload = updateClientState();
}

QCoro::Task<void> ServerModel::updateClientState() {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  auto answer = co_await (*b)->cmGetClientsState();
  if (!self) co_return;
  const QString text = answer.value_or(QString());
  auto decoded = answer ? json_decode(text) : std::unexpected(answer.error().to_string());
  // A failed call, bad JSON and a non-list all end in the same error branch, which leaves the
  // current clients and tabs untouched.
  if (decoded && !decoded->is_array()) decoded = std::unexpected(QStringLiteral("not a list"));
  if (!decoded) {
    debug_print(QStringLiteral("Failed to decode clientsJson: '") + text + QStringLiteral("', error ") +
                decoded.error());
    co_return;
  }
  // Emptied and filled again without a suspension: no handler sees half a list.
  const std::size_t before = clients_.size();
  clients_.clear();
  tabs_->clear();
  for (const auto& item : *decoded) {
    auto client = Client::fromJson(item);
    // One unreadable entry is skipped without losing the others.
    if (!client) {
      debug_print(QStringLiteral("Failed to decode clientJson '") + to_qstring(item.dump()) +
                  QStringLiteral("', error ") + client.error());
      continue;
    }
    // The list was just cleared, so the limit counts only entries already taken from this answer:
    // were it 2, the third waiting client would be refused. Authorized clients are not limited.
    if (!client->authorized && refusedAsTooMany(*client)) continue;
    clients_.push_back(*client);
    _addTab(*client);
  }
  if (isCm()) {
    if (clients_.empty()) {
      emit shellRequests(ctx_).cmWindowVisibilityRequested(false);
    } else if (!hideCm_) {
      emit shellRequests(ctx_).cmWindowVisibilityRequested(true);
    }
    // The emits above may have run a handler that deleted the model.
    if (!self) co_return;
  }
  if (clients_.size() != before) emit changed();
}

std::size_t ServerModel::pendingClientCount() const {
  // An ended client no longer waits for an answer, so it does not use up a place.
  return static_cast<std::size_t>(
      std::ranges::count_if(clients_, [](const Client& c) { return !c.authorized && !c.disconnected; }));
}

// Must run before the client is added, as the count covers those already listed. A true result
// means the refusal has been sent to the core and the caller has to drop the client.
bool ServerModel::refusedAsTooMany(const Client& client) {
  if (pendingClientCount() < kMaxPendingClients) return false;
  debug_print(QStringLiteral("Refused incoming client %1 (%2): %3 clients already wait for an answer")
                  .arg(client.id)
                  .arg(client.peerId)
                  .arg(kMaxPendingClients));
  if (auto b = bind(ctx_)) [[maybe_unused]] auto refused = (*b)->cmLoginRes(static_cast<int32_t>(client.id), false);
  return true;
}

// Returns -1 for an unknown id. The index holds only until clients_ next changes, so it must be
// looked up again after a suspension.
int ServerModel::indexOfClient(int64_t id) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void ServerModel::_addTab(const Client& client) {
  tabs_->add(client);
  QPointer<ServerModel> self(this);
  // Raising waits for the event loop, and hideCm_ is read when the shot fires, so a change made in
  // between counts.
  QTimer::singleShot(0, this, [this, self] {
    if (self && !hideCm_) incomingWindow(ctx_).onTop(std::nullopt);
  });
  // An authorized client needs no answer, so the window is minimized again after kCmHideDelay.
  if (client.authorized) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kCmHideDelay);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      if (!hideCm_) incomingWindow(ctx_).minimize();
      cmHideTimer_ = nullptr;
      timer->deleteLater();
    });
    // An older timer runs on; the field keeps the newest.
    cmHideTimer_ = timer;
    timer->start();
  }
  if (links_.updateConnIdOfKey) links_.updateConnIdOfKey(client.peerId, client.id);
}

void ServerModel::cancelCmHideTimer() {
  if (!cmHideTimer_) return;
  cmHideTimer_->stop();
  cmHideTimer_->deleteLater();
  cmHideTimer_ = nullptr;
}

void ServerModel::dismissLoginDialog(int64_t id) {
  if (links_.prompts) links_.prompts().dismiss(getLoginDialogTag(id));
}

// An unknown client is appended, unless it is unauthorized and too many already wait. A pending
// one that becomes authorized is upgraded in place. Any other event for a known client updates
// only privacyMode, so an unauthorized event never takes an authorization back.
void ServerModel::addConnection(const nlohmann::json& evt) {
  auto read = clientOfEvent(evt);
  if (!read) {
    debug_print(QStringLiteral("Failed to call loginRequest,error:") + read.error());
    return;
  }
  const Client& client = *read;
  const int index = indexOfClient(client.id);
  if (client.authorized) {
    dismissLoginDialog(client.id);
    if (index < 0) {
      clients_.push_back(client);
    } else if (clients_[index].authorized) {
      clients_[index].privacyMode = client.privacyMode;
      emit changed();
      return;
    } else {
      // The pending record, and the card built on it, stay.
      clients_[index].authorized = true;
      clients_[index].privacyMode = client.privacyMode;
    }
  } else {
    if (index >= 0) {
      clients_[index].privacyMode = client.privacyMode;
      emit changed();
      return;
    }
    if (refusedAsTooMany(client)) return;
    clients_.push_back(client);
  }
  // Must come before the ended entry is removed: if that were the only tab, taking it out first
  // would close the window.
  _addTab(client);
  // A peer that comes back replaces its ended entry.
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].disconnected && clients_[i].peerId == client.peerId) {
      // The same index leaves both lists, which keeps them aligned: with ended A, B and new A,
      // index 0 goes and the new A moves from 2 to 1. The loop stops there because the indexes
      // have shifted.
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      tabs_->remove(static_cast<int>(i));
      break;
    }
  }
  if (isCm() && !hideCm_) emit shellRequests(ctx_).cmWindowVisibilityRequested(true);
  emit changed();
}

void ServerModel::onClientRemove(const nlohmann::json& evt) {
  const nlohmann::json& idValue = eventField(evt, "id");
  const nlohmann::json& closeValue = eventField(evt, "close");
  bool numeric = false;
  // The id travels as text: "12" gives 12, while "" or "x" leaves numeric false and the event is
  // dropped before any state changes.
  const int64_t id = idValue.is_string() ? stringOf(idValue).toLongLong(&numeric) : 0;
  if (!idValue.is_string() || !closeValue.is_string() || !numeric) {
    debug_print(QStringLiteral("onClientRemove failed,error:") +
                (!numeric && idValue.is_string() ? QStringLiteral("\"id\" is not a number")
                                                : QStringLiteral("\"id\" or \"close\" is not a text")));
    return;
  }
  // Only the exact text "true" removes the entry; any other text marks it as ended.
  const bool close = stringOf(closeValue) == QLatin1String("true");
  const int index = indexOfClient(id);
  if (index >= 0) {
    if (close) {
      // The client goes before its tab, so code run by the tab's removal already sees the shorter
      // list.
      clients_.erase(clients_.begin() + index);
      // Removing the last tab closes the window.
      tabs_->remove(index);
    } else {
      // The ended entry keeps its tab until addConnection sees the same peerId again.
      clients_[index].disconnected = true;
    }
    dismissLoginDialog(id);
  }
  if (isCm() && clients_.empty()) emit shellRequests(ctx_).cmWindowVisibilityRequested(false);
  emit changed();
}

void ServerModel::updateVoiceCallState(const nlohmann::json& evt) {
  auto read = clientOfEvent(evt);
  if (!read) {
    debug_print(QStringLiteral("updateVoiceCallState failed: ") + read.error());
    return;
  }
  const int index = indexOfClient(read->id);
  if (index < 0) return;
  // Only the two call flags are copied; the rest of the decoded record is ignored, so an event
  // cannot alter the authorization.
  clients_[index].inVoiceCall = read->inVoiceCall;
  clients_[index].incomingVoiceCall = read->incomingVoiceCall;
  if (read->incomingVoiceCall) {
    QPointer<ServerModel> self(this);
    QTimer::singleShot(0, this, [this, self] {
      if (self) incomingWindow(ctx_).onTop(std::nullopt);
    });
  }
  emit changed();
}

// The client is taken by value because it is read again after the suspension, when the caller's
// object may be gone.
QCoro::Task<void> ServerModel::sendLoginResponse(Client client, bool accept) {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  (void)co_await (*b)->cmLoginRes(static_cast<int32_t>(client.id), accept);
  if (!self) co_return;
  // Looked up after the call, since events may have moved or removed the entry meanwhile.
  const int index = indexOfClient(client.id);
  if (accept) {
    if (index >= 0) clients_[index].authorized = true;
    emit changed();
    co_return;
  }
  // The tab list tells its window by itself; removing the last tab closes it.
  tabs_->remove(index);
  if (index >= 0) clients_.erase(clients_.begin() + index);
}

// The change is applied to the listed entry itself; it must not add or remove clients, which would
// invalidate its reference.
void ServerModel::updateClient(int64_t id, const std::function<void(Client&)>& change) {
  const int index = indexOfClient(id);
  if (index < 0) return;
  change(clients_[index]);
  emit changed();
}

void ServerModel::jumpTo(int64_t id) { tabs_->jumpTo(indexOfClient(id)); }

QCoro::Task<void> ServerModel::closeAll(bool byOperator) {
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (b) {
    CorvalisImpl* impl = *b;
    // All calls are started before the first is awaited, so they can overlap and clients_ is not
    // iterated across a suspension, during which events could change it.
    std::vector<decltype(impl->cmCloseConnection(0))> calls;
    for (const Client& client : clients_) {
      const auto id = static_cast<int32_t>(client.id);
      calls.push_back(byOperator ? impl->cmCloseConnection(id) : impl->cmCloseConnectionWindow(id));
    }
    for (auto& call : calls) (void)co_await std::move(call);
  }
  if (!self) co_return;
  // Runs even when there is no binding to the core, so the local lists end up empty either way.
  clients_.clear();
  tabs_->clear();
}

bool ServerModel::allowRemoteCMModification() const {
  auto b = bind(ctx_);
  if (!b) return false;
  return option2bool(QStringLiteral("allow-remote-cm-modification"),
                     (*b)->mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")).value_or(QString()));
}

// Runs the action at once when the option allows remote changes; otherwise only if the last click
// the core reports is old enough.
QCoro::Task<void> ServerModel::checkClickTime(int64_t id, std::function<void()> action) {
  if (allowRemoteCMModification()) {
    action();
    co_return;
  }
  QPointer<ServerModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  CorvalisImpl* impl = *b;
  // Taken before the calls and the wait, so their duration does not count towards the click's age.
  const double t0 = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  (void)co_await impl->cmCheckClickTime(static_cast<int32_t>(id));
  if (!self) co_return;
  co_await QCoro::sleepFor(kClickGuard);
  if (!self) co_return;
  const auto clickTime = co_await impl->cmGetClickTime();
  if (!self || !clickTime) co_return;
  // With a guard of 1000 ms and t0 at 50000, a click at 48500 is 1500 old and the action runs; one
  // at 49200 is only 800 old and blocks it. A click after t0 gives a negative age and blocks it
  // too.
  if (t0 - *clickTime > static_cast<double>(kClickGuard.count())) action();
}

}  // namespace ui
