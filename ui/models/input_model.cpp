#include "models/input_model.h"

#include <QJsonDocument>

#include <cmath>

#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/ffi_model.h"
#include "models/relative_mouse_model.h"
#include "models/state_model.h"

namespace ui {

InputModel::InputModel(FFI* parent) : parent_(parent), sessionId_(parent->sessionId()) {
  RelativeMouseModel::Callbacks callbacks{
      .keyboardPermission = [this] { return keyboardPerm(); },
      .isViewCamera = [this] { return isViewCamera(); },
      .peerVersion = [this] { return peerVersion(); },
      .peerPlatform = [this] { return peerPlatform(); },
      .addModifiers = [this](QJsonObject msg) { return modify(std::move(msg)); },
      .getPointerInside = [this] { return _insideImage; },
      .setPointerInside = [this](bool inside) { _insideImage = inside; },
  };
  _relativeMouse =
      std::make_unique<RelativeMouseModel>(parent->context(), sessionId_, relativeMouseMode, std::move(callbacks));
  _relativeMouse->onDisabled = [this] {
    if (onPointerLockCenterCancel) onPointerLockCenterCancel();
  };
  relativeModeWatcher_ = relativeMouseMode.listen([this](const bool& on) {
    if (!parent_ || parent_->id().isEmpty()) return;
    stateGlobal(parent_->context()).setRelativeMouseModeState(parent_->id(), on);
  });
}

InputModel::~InputModel() = default;

void InputModel::resetModifiers() {
  command = false;
  alt = false;
  ctrl = false;
  shift = false;
}

bool InputModel::keyboardPerm() const {
  if (!parent_) return false;
  const auto& permissions = parent_->ffiModel().permissions();
  auto it = permissions.find(QStringLiteral("keyboard"));
  return it == permissions.end() || it->second;
}

bool InputModel::isViewCamera() const { return parent_ && parent_->connType() == ConnType::viewCamera; }

std::optional<QString> InputModel::peerPlatform() const {
  if (!parent_) return std::nullopt;
  return parent_->ffiModel().peerInfo().platform;
}

QString InputModel::peerVersion() const { return parent_ ? parent_->ffiModel().peerInfo().version : QString(); }

QJsonObject InputModel::modify(QJsonObject msg) const {
  const QString on = QStringLiteral("true");
  if (ctrl) msg.insert(QStringLiteral("ctrl"), on);
  if (shift) msg.insert(QStringLiteral("shift"), on);
  if (alt) msg.insert(QStringLiteral("alt"), on);
  if (command) msg.insert(QStringLiteral("command"), on);
  return msg;
}

namespace {
// "x" and "y" first, then the modifiers in the order modify() adds them.
QString moveText(const QJsonObject& msg) {
  QString out = QStringLiteral("{\"x\":\"%1\",\"y\":\"%2\"").arg(msg.value(QStringLiteral("x")).toString(),
                                                                 msg.value(QStringLiteral("y")).toString());
  for (const char* key : {"ctrl", "shift", "alt", "command"}) {
    if (msg.contains(QLatin1String(key))) out += QStringLiteral(",\"%1\":\"true\"").arg(QLatin1String(key));
  }
  return out + QLatin1Char('}');
}
}  // namespace

QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isViewCamera() || !parent_) co_return;
  QJsonObject msg{{QStringLiteral("x"), QString::number(static_cast<qint64>(std::trunc(x)))},
                  {QStringLiteral("y"), QString::number(static_cast<qint64>(std::trunc(y)))}};
  const QString text = moveText(modify(std::move(msg)));
  auto bridge = bind(parent_->context());
  if (!bridge) co_return;
  co_await (*bridge)->sessionSendMouse(sessionId_, text);
}

bool InputModel::setRelativeMouseMode(bool on) { return _relativeMouse->setRelativeMouseMode(on); }
void InputModel::toggleRelativeMouseMode() { _relativeMouse->toggleRelativeMouseMode(); }
bool InputModel::isRelativeMouseModeSupported() const { return _relativeMouse->isSupported(); }
QCoro::Task<void> InputModel::updatePointerLockCenter() { return _relativeMouse->updatePointerLockCenter(); }
void InputModel::updateImageWidgetSize(QSizeF size) { _relativeMouse->updateImageWidgetSize(size); }
void InputModel::onWindowFocus() { _relativeMouse->onWindowFocus(); }
void InputModel::onWindowBlur() { _relativeMouse->onWindowBlur(); }

void InputModel::disposeRelativeMouseMode() {
  _relativeMouse->dispose();
  onPointerLockCenterCancel = nullptr;
  if (relativeModeWatcher_) {
    relativeMouseMode.unlisten(*relativeModeWatcher_);
    relativeModeWatcher_.reset();
  }
  if (parent_ && !parent_->id().isEmpty()) stateGlobal(parent_->context()).removeRelativeMouseModeState(parent_->id());
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.value() || !parent_) return;
  if (auto bridge = bind(parent_->context())) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      [[maybe_unused]] auto task = (*bridge)->sessionInputKey(sessionId_, QString::fromLatin1(name), false, false,
                                                              false, false, false, false);
    }
  }
  resetModifiers();
  _relativeMouse->setRelativeMouseMode(false);
}

QCoro::Task<void> InputModel::updateTrackpadSpeed() {
  QPointer<FFI> ffi = parent_;
  if (!ffi) co_return;
  auto bridge = bind(ffi->context());
  if (!bridge) co_return;
  auto answer = co_await (*bridge)->sessionGetTrackpadSpeed(ffi->sessionId());
  if (!ffi) co_return;
  int speed = answer.value_or(std::nullopt).value_or(100);
  if (speed < 10 || speed > 1000) speed = 100;
  trackpadSpeed = speed;
  trackpadSpeedInner = speed / 100.0;
}

}  // namespace ui
