#pragma once
// The dialogs of the security settings: the own ID, the IP and ID
// whitelists, the unlock PIN, two-factor authentication, the notification
// bot and the devices that may skip the two-factor step. Each reads its value
// from the core, checks what the UI can check, hands it back to the core and
// calls the caller's refresh callback. They are shown through `dialogManager`
// (the window's global one).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace ui {

struct WindowContext;
class OverlayDialogManager;

// The whitelist option values of the typed text: the entries joined by ",",
// or the empty text when there are none; else the first refused entry.
// IP: every entry an IPv4 or IPv6 address, optionally with a prefix length.
std::expected<QString, QString> parseIpWhitelist(const QString& text);
// ID: empty entries are dropped; an entry with a control character is refused.
std::expected<QString, QString> parseIdWhitelist(const QString& text);

// The three rules of a new ID, by name (untranslated), and whether `id` passes each.
struct IdRuleResult {
  QString name;
  bool passed;
};
std::vector<IdRuleResult> checkNewId(WindowContext& ctx, const QString& id);

void changeIdDialog(OverlayDialogManager& dialogManager);
void changeWhiteList(OverlayDialogManager& dialogManager, std::function<void()> refresh);
void changeIdWhiteList(OverlayDialogManager& dialogManager, std::function<void()> refresh);
void changeUnlockPinDialog(OverlayDialogManager& dialogManager, const QString& currentPin,
                           std::function<void()> refresh);
void checkUnlockPinDialog(OverlayDialogManager& dialogManager, const QString& storedPin,
                          std::function<void()> onUnlock);
QCoro::Task<void> change2fa(OverlayDialogManager& dialogManager, std::function<void()> refresh);
QCoro::Task<void> changeBot(OverlayDialogManager& dialogManager, std::function<void()> refresh);

// The trust-duration picker of the security page.
QWidget* trustedDeviceExpiration(WindowContext& ctx, bool enabled, std::function<void()> callback,
                                 bool showLabel = true);

struct TrustedDevice {
  std::vector<uint8_t> recordId;
  int64_t time = 0;       // ms since the epoch
  int64_t expiresAt = 0;  // ms since the epoch; 0: never
  QString id;
  QString name;
  QString platform;

  static std::expected<TrustedDevice, QString> fromJson(const nlohmann::json& json);
  // The core's list, newest first.
  static QCoro::Task<std::expected<std::vector<TrustedDevice>, QString>> get(WindowContext& ctx);
  // "Forever" (translated) for no expiry, else whole days left ("0" once passed).
  QString daysRemaining(WindowContext& ctx, int64_t nowMs) const;
};

// The device list and the selected record identifiers that the open dialog
// shows; `changed` whenever either changes.
class TrustedDeviceLists : public QObject {
  Q_OBJECT
 public:
  std::vector<TrustedDevice> devices;
  std::vector<std::vector<uint8_t>> selected;
  void notify() { emit changed(); }
 signals:
  void changed();
};

QCoro::Task<void> manageTrustedDeviceDialog(OverlayDialogManager& dialogManager);
QWidget* trustedDevicesTable(WindowContext& ctx, std::shared_ptr<TrustedDeviceLists> lists);
QCoro::Task<void> renewTrustedDevice(WindowContext& ctx, TrustedDevice device,
                                     std::shared_ptr<TrustedDeviceLists> lists);
void confrimDeleteTrustedDevicesDialog(OverlayDialogManager& dialogManager, std::shared_ptr<TrustedDeviceLists> lists);

// A confirmation without title: Cancel (Escape) and OK (Enter), which closes
// first and then runs `onOk`.
void CommonConfirmDialog(OverlayDialogManager& dialogManager, const QString& content, std::function<void()> onOk);

}  // namespace ui
