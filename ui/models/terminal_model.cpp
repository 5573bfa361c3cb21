/*
 * Sits between one emulator and the core: what the emulator emits goes out through the bridge, and
 * the peer's events come in through handleTerminalResponse, which picks a handler by type. Two
 * gates hold traffic back: opened_, set by the opened event and not by the call that asks for it,
 * and viewReady_, set from the event loop once the view has a size. Calls to the core are
 * coroutines, and the model can be destroyed while one waits, so code that uses the model after
 * such a wait checks a QPointer first.
 */
#include "models/terminal_model.h"

#include <QByteArray>
#include <QDebug>
#include <QStringDecoder>

#include <coroutine>

#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/event_record.h"
#include "models/session_models.h"
#include "models/terminal_mouse_handler.h"

namespace ui {

namespace {

constexpr std::chrono::seconds kOpenTimeout{5};
constexpr std::chrono::seconds kCloseTimeout{3};

// Whichever comes first of a call's answer and a timer on the window's clock.
struct Race {
  std::coroutine_handle<> waiter;
  bool done = false;
  bool timedOut = false;
  // The first caller decides the race and a later one returns at done. The fields are set before
  // the resume because the waiting frame runs inside that call and reads timedOut at once.
  void finish(bool byTimer) {
    if (done) return;
    done = true;
    timedOut = byTimer;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

// Holds no share of the race: the awaiting frame keeps it.
struct RaceAwaiter {
  Race* race;
  bool await_ready() const { return race->done; }
  void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
  bool await_resume() const { return race->timedOut; }
};

// The call's failure text, empty on success; "timeout" when the time ran out first.
QCoro::Task<std::optional<QString>> callWithTimeout(WindowContext& ctx, QObject* owner,
                                                    QCoro::Task<BridgeResult<Unit>> call,
                                                    std::chrono::milliseconds limit, bool& timedOut) {
  // Both are shared with the runner, which may go on after this frame has ended: an answer that
  // arrives after the limit still writes into live memory and then finds the race done. For the
  // same reason the runner gets its share as parameters, which live in its own frame.
  auto race = std::make_shared<Race>();
  auto outcome = std::make_shared<std::optional<QString>>();
  auto runner = [](QCoro::Task<BridgeResult<Unit>> task, std::shared_ptr<Race> r,
                   std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
    auto result = co_await std::move(task);
    if (!result) *out = result.error().message;
    r->finish(false);
  };
  // The call starts before the timer exists, so one that is answered at once ends the race here
  // and the await below does not suspend.
  [[maybe_unused]] auto started = runner(std::move(call), race, outcome);
  QPointer<UiTimer> timer = uiClock(ctx).createTimer(owner);
  timer->setCallback([race] { race->finish(true); });
  timer->start(limit, false);
  RaceAwaiter awaiter{race.get()};
  timedOut = co_await awaiter;
  // The owner may have gone meanwhile, and its timer with it.
  if (timer) {
    timer->stop();
    timer->deleteLater();
  }
  // On a timeout the optional holds an empty text, so callers test timedOut before they look at
  // the failure.
  co_return timedOut ? std::optional<QString>(QString()) : *outcome;
}

}  // namespace

// The session is kept twice: as a raw pointer for calls, and as a QPointer to its QObject side,
// which turns null when the session is destroyed. Reach it through session(), which checks the
// second before returning the first. The ids are copied and stay usable without the session.
TerminalModel::TerminalModel(SessionModels& session, int terminalId)
    : ctx_(session.context()),
      session_(&session),
      sessionObject_(dynamic_cast<QObject*>(&session)),
      peerId_(session.id()),
      sessionId_(session.sessionId()),
      terminalId_(terminalId) {
  // The hooks are read when called, so that hooks set later are the ones used.
  terminal_ = std::make_unique<CorvalisTerminal>(
      [this] { return clipboardPermission(); },
      [this](const QString& text) {
        if (onWriteBlockedHook) onWriteBlockedHook(text);
      },
      [this](const QString& text) {
        if (onWriteSucceededHook) onWriteSucceededHook(text);
      });
  terminal_->setMouseHandler(WheelButtonFixMouseHandler());
  terminalController_ = std::make_unique<TerminalController>();
  terminal_->onOutput = [this](const QString& text) {
    if (!outputSuppressed_) handleInput(text);
  };
  terminal_->onResize = [this](int cols, int rows, int cellWidth, int cellHeight) {
    onTerminalResize(cols, rows, cellWidth, cellHeight);
  };
}

TerminalModel::~TerminalModel() = default;

SessionModels* TerminalModel::session() const { return sessionObject_ ? session_ : nullptr; }

// Worked out anew at each call from the local option, the session's permission and whether a
// blocked-write hook is set at that moment.
TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  QString option;
  if (auto b = bind(ctx_)) option = (*b)->mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write")).value_or(QString());
  SessionModels* s = session();
  const bool permitted = s == nullptr || s->facts().clipboardPermission();
  return terminalClipboardWritePermission(option, static_cast<bool>(onWriteBlockedHook), permitted);
}

void TerminalModel::handleInput(const QString& text) {
  if (disposed_) return;
  [[maybe_unused]] auto sending = sendInputPayload(text);
}

// The text is taken by value because this frame can outlive the caller's reference. After the send
// only the local result is read, so no check that the model still exists is needed.
QCoro::Task<void> TerminalModel::sendInputPayload(QString text) {
  if (disposed_) co_return;
  if (!opened_) {
    qDebug().noquote() << "[TerminalModel] Terminal not opened yet, buffering input";
    inputBuffer_.push_back(text);
    co_return;
  }
  auto b = bind(ctx_);
  if (!b) co_return;
  auto sent = co_await (*b)->sessionSendTerminalInput(sessionId_, terminalId_, text);
  if (!sent) qWarning().noquote() << "[TerminalModel] Error sending terminal input: " + sent.error().message;
}

QCoro::Task<void> TerminalModel::openTerminal(bool force) {
  if (opened_ && !force) co_return;
  // A session that comes (back) up while the tab closes would start its
  // terminal again on the peer, where nothing would ever close it.
  if (disposed_ || closeRequested_) co_return;
  QPointer<TerminalModel> self(this);
  // A view without a size yet gets 24 rows and 80 columns, each decided on its own: a view 0 wide
  // and 30 high opens as 80x30.
  const int rows = terminal_->viewHeight() < 1 ? 24 : terminal_->viewHeight();
  const int cols = terminal_->viewWidth() < 1 ? 80 : terminal_->viewWidth();
  qDebug().noquote() << QStringLiteral("[TerminalModel] Opening terminal %1, session %2, size %3x%4")
                            .arg(terminalId_)
                            .arg(sessionId_.toString(QUuid::WithoutBraces))
                            .arg(cols)
                            .arg(rows);
  auto b = bind(ctx_);
  if (!b) {
    qWarning().noquote() << "[TerminalModel] Error calling sessionOpenTerminal: " + b.error().message;
    co_return;
  }
  bool timedOut = false;
  auto failure = co_await callWithTimeout(
      ctx_, this, (*b)->sessionOpenTerminal(sessionId_, terminalId_, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)),
      kOpenTimeout, timedOut);
  if (!self) co_return;
  // A timeout leaves the state as it was, so an opened event that comes later is still accepted.
  // The timeout is also shown in the terminal, while a failure returned by the core is just
  // logged.
  if (timedOut) {
    qWarning().noquote()
        << "[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out after 5 seconds";
    writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  } else if (failure) {
    qWarning().noquote() << "[TerminalModel] Error calling sessionOpenTerminal: " + *failure;
  }
}

QCoro::Task<void> TerminalModel::closeTerminal() {
  // Set before the test of opened_, so that a close asked for while the terminal is still opening
  // also blocks later openTerminal calls, forced ones included.
  closeRequested_ = true;
  if (!opened_) co_return;
  QPointer<TerminalModel> self(this);
  if (auto b = bind(ctx_)) {
    bool timedOut = false;
    auto failure =
        co_await callWithTimeout(ctx_, this, (*b)->sessionCloseTerminal(sessionId_, terminalId_), kCloseTimeout, timedOut);
    if (!self) co_return;
    if (timedOut) {
      qWarning().noquote()
          << "[TerminalModel] Error calling sessionCloseTerminal: sessionCloseTerminal timed out after 3 seconds";
    } else if (failure) {
      qWarning().noquote() << "[TerminalModel] Error calling sessionCloseTerminal: " + *failure;
    }
  }
  // Reached after success, failure and timeout alike, and also when the bridge could not be bound.
  opened_ = false;
  if (!disposed_) emit changed();
}

// Accepts a number or a string holding one, so 7 and "7" both give 7.
int TerminalModel::getTerminalIdFromEvt(const nlohmann::json& evt) {
  const nlohmann::json& value = eventField(evt, "terminal_id");
  if (!eventHas(evt, "terminal_id")) {
    qDebug().noquote() << "[TerminalModel] Event does not contain terminal_id";
    return 0;
  }
  if (value.is_number()) return intOf(value);
  if (value.is_string()) {
    bool ok = false;
    const int id = stringOf(value).toInt(&ok);
    if (ok) return id;
  }
  qDebug().noquote() << "[TerminalModel] terminal_id is not an integer";
  return 0;
}

// Reads its field the way getTerminalIdFromEvt does. A 0 in the closing message can therefore also
// mean that the peer sent no readable code.
int TerminalModel::getExitCodeFromEvt(const nlohmann::json& evt) {
  const nlohmann::json& value = eventField(evt, "exit_code");
  if (!eventHas(evt, "exit_code")) {
    qDebug().noquote() << "[TerminalModel] Event does not contain exit_code";
    return 0;
  }
  if (value.is_number()) return intOf(value);
  if (value.is_string()) {
    bool ok = false;
    const int code = stringOf(value).toInt(&ok);
    if (ok) return code;
  }
  qDebug().noquote() << "[TerminalModel] exit_code is not an integer";
  return 0;
}

// Strings are compared without regard to case, so "True" is true and a string such as "1" is
// false. A number takes the fallback like a missing field, and handleTerminalOpened then treats
// the open as failed.
bool TerminalModel::getSuccessFromEvt(const nlohmann::json& evt) {
  const nlohmann::json& value = eventField(evt, "success");
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return stringOf(value).toLower() == QLatin1String("true");
  qDebug().noquote() << "[TerminalModel] success is missing or not a bool";
  return false;
}

void TerminalModel::handleTerminalResponse(const nlohmann::json& evt) {
  if (disposed_) return;
  const int id = getTerminalIdFromEvt(evt);
  if (id != terminalId_) {
    qDebug().noquote() << QStringLiteral("[TerminalModel] Ignored an event of terminal %1 in terminal %2")
                              .arg(id)
                              .arg(terminalId_);
    return;
  }
  const QString type = eventString(evt, "type");
  if (type == QLatin1String("opened")) {
    handleTerminalOpened(evt);
  } else if (type == QLatin1String("data")) {
    handleTerminalData(evt);
  } else if (type == QLatin1String("closed")) {
    handleTerminalClosed(evt);
  } else if (type == QLatin1String("error")) {
    handleTerminalError(evt);
  }
}

namespace {
// Null gives an empty string, a number goes through double so that 3 reads "3", and objects and
// arrays appear as their JSON text.
QString textOf(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return stringOf(value);
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number()) return QString::number(value.get<double>());
  return to_qstring(value.dump());
}
}  // namespace

void TerminalModel::handleTerminalOpened(const nlohmann::json& evt) {
  const bool success = getSuccessFromEvt(evt);
  const QString message = textOf(eventField(evt, "message"));
  qDebug().noquote() << "[TerminalModel] Terminal opened, service " + textOf(eventField(evt, "service_id"));
  if (!success) {
    writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
    return;
  }
  // Has to come before the flush below: from here on new input goes straight to the core, and
  // listeners of changed see isOpen() true.
  opened_ = true;
  // Marks the next data event as a replay of old output. Either the field or this exact message
  // sets the mark, and an opened event with neither clears one left over.
  replayPending_ = boolOf(eventField(evt, "replay_terminal_output")) ||
                   message == QLatin1String("Reconnected to existing terminal with pending output");
  if (!viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) scheduleMarkViewReady();
  QPointer<TerminalModel> self(this);
  auto flush = [](QPointer<TerminalModel> model) -> QCoro::Task<void> {
    co_await model->processBufferedInputAsync();
    if (model && !model->disposed_) emit model->changed();
  };
  [[maybe_unused]] auto flushing = flush(self);
  requestRestore(evt);
}

// Asks the window plugin to restore the peer's other persistent terminals. Ids that already have a
// model in this session are left out, and so are values that are not whole numbers: from [1, 2,
// 2.5] with terminal 1 present, [2] is sent. With nothing left, no call is made.
void TerminalModel::requestRestore(const nlohmann::json& evt) {
  nlohmann::json remaining = nlohmann::json::array();
  SessionModels* s = session();
  const nlohmann::json& sessions = eventField(evt, "persistent_sessions");
  for (const nlohmann::json& value : sessions.is_array() ? sessions : nlohmann::json::array()) {
    if (!value.is_number() || value.get<double>() != static_cast<double>(intOf(value))) continue;
    const int id = intOf(value);
    if (s && s->terminalModels().contains(id)) continue;
    remaining.push_back(id);
  }
  if (!ctx_.currentWindowId || remaining.empty()) return;
  auto* windows = engine::MultiWindowPlugin::of(ctx_.engine);
  if (!windows) return;
  const nlohmann::json args{{"peer_id", peerId_.toStdString()}, {"persistent_sessions", std::move(remaining)}};
  const QString text = to_qstring(args.dump());
  auto send = [](engine::MultiWindowPlugin* mw, qint64 from, qint64 to, QString arg) -> QCoro::Task<void> {
    co_await mw->invoke(from, to, QStringLiteral("restore_terminal_sessions"), arg);
  };
  [[maybe_unused]] auto sending = send(windows, ctx_.engine.window_id(), *ctx_.currentWindowId, text);
}

QCoro::Task<void> TerminalModel::processBufferedInputAsync() {
  // Taking the whole buffer at once keeps a second flush from sending the same text again. The
  // texts then go out one at a time, each awaited, which keeps them in order among themselves.
  std::vector<QString> pending = std::exchange(inputBuffer_, {});
  QPointer<TerminalModel> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  CorvalisImpl* core = *b;
  const QUuid sessionId = sessionId_;
  const int terminalId = terminalId_;
  for (const QString& text : pending) {
    auto sent = co_await core->sessionSendTerminalInput(sessionId, terminalId, text);
    if (!sent) qWarning().noquote() << "[TerminalModel] Error sending buffered input: " + sent.error().message;
    if (!self) co_return;
  }
}

void TerminalModel::handleTerminalData(const nlohmann::json& evt) {
  if (!eventHas(evt, "data")) return;
  const nlohmann::json& data = eventField(evt, "data");
  // The mark covers a single data event. It is cleared before decoding, so a payload of unknown
  // type uses it up too, while an event without data leaves it set.
  const bool suppress = replayPending_;
  replayPending_ = false;
  QString text;
  if (data.is_string()) {
    const QString raw = stringOf(data);
    // Decoding aborts at the first character that Base64 does not allow, so "aGk=" is written as
    // "hi" while "hi!" stays as it is.
    auto decoded = QByteArray::fromBase64Encoding(raw.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Text that is not Base64 (or not Latin-1, which Base64 always is) is written as it came.
    bool base64 = static_cast<bool>(decoded);
    for (QChar c : raw) base64 = base64 && c.unicode() < 0x80;
    text = base64 ? QString::fromUtf8(*decoded) : raw;
  } else if (data.is_array()) {
    QByteArray bytes;
    // The elements are single bytes, collected first and decoded together, so that a UTF-8
    // character spread over several of them comes out whole.
    for (const nlohmann::json& v : data) bytes.append(static_cast<char>(intOf(v)));
    text = QString::fromUtf8(bytes);
  } else {
    qWarning().noquote() << "[TerminalModel] Unknown data type: " +
                                QString::fromLatin1(data.is_number()                 ? "number"
                                                    : data.is_boolean()                   ? "bool"
                                                    : data.is_object()                 ? "object"
                                                                                      : "null");
    return;
  }
  writeToTerminal(text, suppress);
}

void TerminalModel::handleTerminalClosed(const nlohmann::json& evt) {
  writeToTerminal(QStringLiteral("\r\nTerminal closed with exit code: ") + QString::number(getExitCodeFromEvt(evt)) +
                  QStringLiteral("\r\n"));
  opened_ = false;
  emit changed();
  // Runs last because the hook may take the tab down; nothing of the model is used after it.
  if (onClosedHook) onClosedHook();
}

void TerminalModel::handleTerminalError(const nlohmann::json& evt) {
  const nlohmann::json& message = eventField(evt, "message");
  writeToTerminal(QStringLiteral("\r\nTerminal error: ") +
                  (message.is_string() ? stringOf(message) : QStringLiteral("Unknown error")) + QStringLiteral("\r\n"));
}

// Until the view is ready, a text waits in outputChunks_ with its replay flag at the same index in
// outputChunkFlags_. Both vectors must change together, and bufferedCharacters_ must stay the sum
// of the chunk lengths.
void TerminalModel::writeToTerminal(const QString& text, bool suppressTerminalOutput) {
  if (viewReady_) {
    writeTerminalChunk(text, suppressTerminalOutput);
    return;
  }
  const int length = static_cast<int>(text.size());
  if (length >= kMaxBufferedOutput) {
    outputChunks_.assign(1, text.right(kMaxBufferedOutput));
    outputChunkFlags_.assign(1, suppressTerminalOutput);
    bufferedCharacters_ = kMaxBufferedOutput;
    return;
  }
  outputChunks_.push_back(text);
  outputChunkFlags_.push_back(suppressTerminalOutput);
  bufferedCharacters_ += length;
  // Whole chunks go from the front, never part of one.
  while (bufferedCharacters_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
    // With 8000 characters held and 500 added, 8500 exceeds 8192, so the chunk of 8000 goes and
    // 500 remain. The newest chunk is never removed here, as it is below the limit on its own.
    bufferedCharacters_ -= static_cast<int>(outputChunks_.front().size());
    outputChunks_.erase(outputChunks_.begin());
    outputChunkFlags_.erase(outputChunkFlags_.begin());
  }
}

void TerminalModel::writeTerminalChunk(const QString& text, bool suppress) {
  if (!suppress) {
    terminal_->write(text);
    return;
  }
  // Replies to queries inside replayed output were answered when it first ran.
  const bool previous = std::exchange(outputSuppressed_, true);
  terminal_->write(text);
  // The former value is put back, not false, so that a nested write cannot lift the suppression of
  // an outer one. Only what the emulator emits during the write itself is held back.
  outputSuppressed_ = previous;
}

void TerminalModel::scheduleMarkViewReady() {
  if (disposed_ || viewReady_ || viewReadyScheduled_) return;
  viewReadyScheduled_ = true;
  // After the frame now being laid out: the view has its size by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the size is tested, so that a view still without one can be scheduled
        // again by its next resize. Qt drops the queued call if the model is destroyed first.
        viewReadyScheduled_ = false;
        if (!disposed_ && !viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) markViewReady();
      },
      Qt::QueuedConnection);
}

void TerminalModel::markViewReady() {
  if (viewReady_) return;
  // Set before the flush, so that output arriving from now on is written directly; text buffered
  // after this point would have nothing to flush it.
  viewReady_ = true;
  flushOutputBuffer();
}

void TerminalModel::flushOutputBuffer() {
  if (outputChunks_.empty()) return;
  qDebug().noquote() << QStringLiteral("[TerminalModel] Writing %1 buffered characters in %2 chunks")
                            .arg(bufferedCharacters_)
                            .arg(outputChunks_.size());
  auto chunks = std::exchange(outputChunks_, {});
  auto flags = std::exchange(outputChunkFlags_, {});
  bufferedCharacters_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeTerminalChunk(chunks[i], flags[i]);
}

void TerminalModel::onTerminalResize(int cols, int rows, int cellWidth, int cellHeight) {
  if (cols < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    qDebug().noquote() << QStringLiteral("[TerminalModel] Invalid terminal dimensions %1x%2 (cell %3x%4)")
                              .arg(cols)
                              .arg(rows)
                              .arg(cellWidth)
                              .arg(cellHeight);
    return;
  }
  if (onResizeHook) onResizeHook(cols, rows, cellWidth, cellHeight);
  if (!viewReady_) scheduleMarkViewReady();
  // Before the open there is no remote terminal to resize, and openTerminal reads the view's size
  // itself. The order changes here: the callback has columns first, resizeRemote rows first.
  if (opened_) {
    [[maybe_unused]] auto resizing = resizeRemote(rows, cols);
  }
}

QCoro::Task<void> TerminalModel::resizeRemote(int rows, int cols) {
  auto b = bind(ctx_);
  if (!b) co_return;
  auto resized = co_await (*b)->sessionResizeTerminal(sessionId_, terminalId_, static_cast<uint32_t>(rows),
                                                      static_cast<uint32_t>(cols));
  if (!resized) qWarning().noquote() << "[TerminalModel] Error resizing terminal: " + resized.error().message;
}

// Purely local: the core is not asked to close the terminal, which is closeTerminal's task.
// Clearing the two callbacks keeps the emulator from reaching the model, and disposed_ stops a
// close or an input flush that is still waiting from emitting changed.
void TerminalModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  terminal_->onOutput = nullptr;
  terminal_->onResize = nullptr;
  onResizeHook = nullptr;
  onClosedHook = nullptr;
  onWriteBlockedHook = nullptr;
  onWriteSucceededHook = nullptr;
  inputBuffer_.clear();
  outputChunks_.clear();
  outputChunkFlags_.clear();
  bufferedCharacters_ = 0;
  viewReadyScheduled_ = false;
  replayPending_ = false;
}

}  // namespace ui
