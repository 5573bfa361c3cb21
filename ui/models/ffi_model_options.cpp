/*
 * Reads and flips named boolean options of one session through the core, at once or as coroutines.
 * The FfiModel methods look up the window context through parent_ at the call and pass it on with
 * copies of the session id and the key, so nothing that runs after a wait touches the model. A
 * missing parent or a failed bind turns into false or nullopt, not an error.
 */
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/ffi_model.h"
#include "models/session_models.h"

namespace ui {

namespace {

// Free coroutines over copied values: the model that started one may be gone
// when it resumes, the window's context is not.
QCoro::Task<std::optional<bool>> readToggle(WindowContext* ctx, QUuid sessionId, QString key) {
  if (!ctx) co_return std::nullopt;
  CorvalisImpl* core = bind(*ctx).value_or(nullptr);
  if (!core) co_return std::nullopt;
  auto reading = core->sessionGetToggleOption(sessionId, key);
  auto answer = co_await std::move(reading);
  // Two cases fold into nullopt here: a call that failed and an option without a value. Callers
  // can't tell them apart.
  co_return answer.value_or(std::nullopt);
}

// True means the request was made and waited for; what the core answered to it is not looked at.
QCoro::Task<bool> flipToggle(WindowContext* ctx, QUuid sessionId, QString key) {
  if (!ctx) co_return false;
  CorvalisImpl* core = bind(*ctx).value_or(nullptr);
  if (!core) co_return false;
  auto toggling = core->sessionToggleOption(sessionId, key);
  co_await std::move(toggling);
  co_return true;
}

// The read starts only once the flip has been waited for, so the answer is the state after it.
QCoro::Task<std::optional<bool>> flipAndRead(WindowContext* ctx, QUuid sessionId, QString key) {
  auto flipping = flipToggle(ctx, sessionId, key);
  const bool flipped = co_await std::move(flipping);
  if (!flipped) co_return std::nullopt;
  auto reading = readToggle(ctx, sessionId, std::move(key));
  auto answer = co_await std::move(reading);
  co_return answer;
}

}  // namespace

CorvalisImpl* FfiModel::sessionCore() const {
  SessionModels* owner = parent_.data();
  return owner ? bind(owner->context()).value_or(nullptr) : nullptr;
}

bool FfiModel::toggleOption(const QString& key) const {
  CorvalisImpl* core = sessionCore();
  return core && core->sessionGetToggleOptionSync(sessionId_, key).value_or(false);
}

bool FfiModel::isMultiUiSession() const {
  CorvalisImpl* core = sessionCore();
  return core && core->sessionIsMultiUiSession(sessionId_).value_or(false);
}

bool FfiModel::isKeyboardModeSupported(const QString& mode) const {
  CorvalisImpl* core = sessionCore();
  return core && core->sessionIsKeyboardModeSupported(sessionId_, mode).value_or(false);
}

QCoro::Task<std::optional<bool>> FfiModel::readToggleOption(QString key) const {
  SessionModels* owner = parent_.data();
  return readToggle(owner ? &owner->context() : nullptr, sessionId_, std::move(key));
}

QCoro::Task<void> FfiModel::flipToggleOption(QString key) const {
  SessionModels* owner = parent_.data();
  auto flipping = flipToggle(owner ? &owner->context() : nullptr, sessionId_, std::move(key));
  // The task goes in as a parameter because the coroutine frame keeps parameters; a capture would
  // die with the temporary lambda at the end of this statement.
  return [](QCoro::Task<bool> flipping) -> QCoro::Task<void> { co_await std::move(flipping); }(std::move(flipping));
}

QCoro::Task<std::optional<bool>> FfiModel::flipAndReadToggleOption(QString key) const {
  SessionModels* owner = parent_.data();
  return flipAndRead(owner ? &owner->context() : nullptr, sessionId_, std::move(key));
}

}  // namespace ui
