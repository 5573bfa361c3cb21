// The trusted devices: their list, its table and dialogs, and how long a trust lasts.
#include "widgets/dialog/security_dialogs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/password_strength.h"

namespace ui {

namespace {

// Writes the identifiers as arrays of numbers, the same form in which fromJson reads "record_id":
// {1, 2} and {255} become [[1,2],[255]].
QString ids_json(const std::vector<std::vector<uint8_t>>& ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : ids) list.push_back(id);
  return QString::fromStdString(list.dump());
}
}  // namespace

// Builds the row from the stored option and writes each new choice back through the core. The
// combo box is disabled if the caller says so or if the option is fixed.
QWidget* trustedDeviceExpiration(WindowContext& ctx, bool enabled, std::function<void()> callback, bool showLabel) {
  const QString key = QStringLiteral("trusted-device-expiration-days");
  // Parallel to `labels`: the entry at the same index is what the user sees. "0" is stored for a
  // trust that does not expire, so the order of both lists has to change together.
  const QStringList keys{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                         QStringLiteral("0")};
  const QStringList labels{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                           translate(ctx, QStringLiteral("Forever"))};
  const QString stored = mainGetOptionText(ctx, key);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (showLabel) layout->addWidget(plainLabel(translate(ctx, QStringLiteral("Trust duration (days)"))));
  // A stored value outside the list, including an empty one, is displayed as 90 days; nothing is
  // written until the user picks an entry.
  auto* combo = new ComboBox(
      keys, labels, keys.contains(stored) ? stored : QStringLiteral("90"),
      [&ctx, key, callback](const QString& chosen) {
        [[maybe_unused]] auto run = [](WindowContext& ctx, QString key, QString chosen,
                                       std::function<void()> callback) -> QCoro::Task<void> {
          auto b = bind(ctx);
          if (b) {
            auto stored = co_await (*b)->mainSetOption(key, chosen);
            if (!stored) showToast(ctx, stored.error().message);
          }
          // Runs after a failed write too, so the caller can redraw from what is really stored.
          if (callback) callback();
        }(ctx, key, chosen, callback);
      },
      enabled && !isOptionFixed(ctx, key));
  combo->setObjectName(QStringLiteral("trustDuration"));
  layout->addWidget(combo, 1);
  return row;
}

// Strict about shape: a missing key or a wrong type makes the JSON library throw, and the catch
// below turns that into the error text. No partly filled device gets out.
std::expected<TrustedDevice, QString> TrustedDevice::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(QStringLiteral("not an object"));
  try {
    TrustedDevice device;
    for (const auto& b : json.at("record_id")) {
      const int v = b.get<int>();
      // Checked before the cast, which would wrap: 256 would become 0 and the identifier would
      // name a different record.
      if (v < 0 || v > 255) return std::unexpected(QStringLiteral("record_id out of range"));
      device.recordId.push_back(static_cast<uint8_t>(v));
    }
    // Tested explicitly because reading a fraction as int64_t does not throw but silently cuts it,
    // 1.5 to 1.
    if (!json.at("time").is_number_integer() || !json.at("expires_at").is_number_integer())
      return std::unexpected(QStringLiteral("time is not an integer"));
    device.time = json.at("time").get<int64_t>();
    device.expiresAt = json.at("expires_at").get<int64_t>();
    device.id = QString::fromStdString(json.at("id").get<std::string>());
    device.name = QString::fromStdString(json.at("name").get<std::string>());
    device.platform = QString::fromStdString(json.at("platform").get<std::string>());
    return device;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(QString::fromUtf8(e.what()));
  }
}

// Fetches and parses the whole list. One malformed entry refuses all of it, so the user is not
// shown a list that silently lacks devices.
QCoro::Task<std::expected<std::vector<TrustedDevice>, QString>> TrustedDevice::get(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(b.error().message);
  auto text = co_await (*b)->mainGetTrustedDevices();
  if (!text) co_return std::unexpected(text.error().message);
  // With exceptions off, malformed text gives a discarded value, which fails the is_object test
  // below.
  auto parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("devices") || !parsed["devices"].is_array())
    co_return std::unexpected(QStringLiteral("Invalid trusted device list"));
  std::vector<TrustedDevice> devices;
  for (const auto& item : parsed["devices"]) {
    auto device = fromJson(item);
    if (!device) co_return std::unexpected(device.error());
    devices.push_back(std::move(*device));
  }
  // Stable, so devices with the same time keep the core's order and rows don't swap places between
  // two fetches.
  std::ranges::stable_sort(devices, [](const TrustedDevice& a, const TrustedDevice& b) { return a.time > b.time; });
  co_return devices;
}

// Rounds to the nearest day, halves upwards: 36 hours left is 1.5 and shows "2", 11 hours is about
// 0.46 and shows "0" although the trust has not yet run out.
QString TrustedDevice::daysRemaining(WindowContext& ctx, int64_t nowMs) const {
  if (expiresAt == 0) return translate(ctx, QStringLiteral("Forever"));
  const int64_t left = expiresAt - nowMs;
  if (left < 0) return QStringLiteral("0");
  return QString::number(std::llround(static_cast<double>(left) / 86'400'000.0));
}

// A view of `lists`: boxes and buttons change the lists and call notify, and the `changed` signal
// then refills the table from them. The table keeps no selection of its own, so code outside it
// can change the lists and the rows follow.
QWidget* trustedDevicesTable(WindowContext& ctx, std::shared_ptr<TrustedDeviceLists> lists) {
  auto* table = new QTableWidget;
  table->setObjectName(QStringLiteral("trustedDevicesTable"));
  table->setColumnCount(5);
  table->verticalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setMinimumSize(480, 200);
  auto* selectAll = new QCheckBox;
  selectAll->setObjectName(QStringLiteral("selectAll"));
  table->setHorizontalHeaderLabels({QString(), translate(ctx, QStringLiteral("Platform")),
                                    translate(ctx, QStringLiteral("ID")), translate(ctx, QStringLiteral("Username")),
                                    translate(ctx, QStringLiteral("Days remaining"))});
  // The select-all box sits over the first heading.
  selectAll->setParent(table->horizontalHeader());
  selectAll->move(6, 4);
  table->setColumnWidth(0, 32);
  QPointer<QTableWidget> guard = table;
  // Held by the `changed` connection made at the end, which has the table as its context. The
  // lists captured here therefore live at least as long as the table.
  auto fill = std::make_shared<std::function<void()>>();
  *fill = [&ctx, guard, lists, selectAll] {
    if (!guard) return;
    QTableWidget* t = guard;
    // An empty list is not "all selected", though both sizes are then 0.
    const bool all = !lists->selected.empty() && lists->selected.size() == lists->devices.size();
    {
      // Without the blocker this would act like a click. With three of three devices selected,
      // unticking one sets this box to false, and its toggled handler would then clear the other
      // two.
      QSignalBlocker block(selectAll);
      selectAll->setChecked(all);
    }
    t->setRowCount(static_cast<int>(lists->devices.size()));
    // Read once per fill, so all rows are measured against the same moment.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int row = 0; row < static_cast<int>(lists->devices.size()); ++row) {
      const TrustedDevice& device = lists->devices[static_cast<size_t>(row)];
      auto* box = new QCheckBox;
      box->setObjectName(QStringLiteral("rowCheck"));
      // Set before toggled is connected, so filling the table does not change the selection or
      // cause another redraw.
      box->setChecked(std::ranges::find(lists->selected, device.recordId) != lists->selected.end());
      // Keyed by record identifier and not by row, because a refill may put another device in this
      // row. Both branches look first, so an identifier is neither added twice nor erased when
      // absent.
      QObject::connect(box, &QCheckBox::toggled, t, [lists, id = device.recordId](bool on) {
        auto it = std::ranges::find(lists->selected, id);
        if (on && it == lists->selected.end()) lists->selected.push_back(id);
        if (!on && it != lists->selected.end()) lists->selected.erase(it);
        lists->notify();
      });
      t->setCellWidget(row, 0, box);
      t->setItem(row, 1, new QTableWidgetItem(device.platform));
      t->setItem(row, 2, new QTableWidgetItem(device.id));
      t->setItem(row, 3, new QTableWidgetItem(device.name));
      auto* days = new QWidget;
      auto* daysRow = new QHBoxLayout(days);
      daysRow->setContentsMargins(4, 0, 4, 0);
      daysRow->addWidget(plainLabel(device.daysRemaining(ctx, now)));
      // A trust without expiry has nothing to renew, so its row gets no button.
      if (device.expiresAt != 0) {
        auto* renew = new IconButton(IconKind::hourglass, 16);
        renew->setObjectName(QStringLiteral("renewTrust"));
        renew->setToolTip(translate(ctx, QStringLiteral("Renew trust")));
        // Takes a copy of the device: the `device` reference points into a vector that a renewal
        // or deletion replaces or shrinks.
        QObject::connect(renew, &IconButton::clicked, t, [&ctx, device, lists] {
          [[maybe_unused]] auto run = renewTrustedDevice(ctx, device, lists);
        });
        daysRow->addWidget(renew);
      }
      daysRow->addStretch(1);
      t->setCellWidget(row, 4, days);
    }
  };
  // Reached by the user's clicks only, as the fill blocks the signal. Ticking it on an empty list
  // selects nothing, and the refill unticks it again.
  QObject::connect(selectAll, &QCheckBox::toggled, table, [lists](bool on) {
    lists->selected.clear();
    if (on) {
      for (const auto& d : lists->devices) lists->selected.push_back(d.recordId);
    }
    lists->notify();
  });
  // Redrawn after the current signal delivery: a row's own box may be what changed the lists.
  QObject::connect(lists.get(), &TrustedDeviceLists::changed, table,
                   [fill] { (*fill)(); }, Qt::QueuedConnection);
  (*fill)();
  return table;
}

// Renews one device, then fetches the list again instead of working out the new expiry itself. If
// either call fails, a message is shown and the displayed list stays as it was. The device and the
// shared pointer are taken by value, so both survive the closing of the dialog during an await.
QCoro::Task<void> renewTrustedDevice(WindowContext& ctx, TrustedDevice device,
                                     std::shared_ptr<TrustedDeviceLists> lists) {
  auto b = bind(ctx);
  if (!b) co_return;
  std::vector<std::vector<uint8_t>> ids;
  ids.push_back(device.recordId);
  const QString json = ids_json(ids);
  auto renewed = co_await (*b)->mainRenewTrustedDevices(json);
  if (!renewed) {
    showToast(ctx, renewed.error().message);
    co_return;
  }
  auto devices = co_await TrustedDevice::get(ctx);
  if (!devices) {
    showToast(ctx, devices.error());
    co_return;
  }
  lists->devices = std::move(*devices);
  // The new list may lack records that were selected before. A stale identifier would upset the
  // size comparisons that decide whether everything is selected.
  lists->selected.clear();
  lists->notify();
}
// Asks first, then deletes what is selected at the moment of confirming, not at the moment of
// asking. The local lists change only after the core has accepted, so a failed call leaves the
// devices and the selection in place.
void confrimDeleteTrustedDevicesDialog(OverlayDialogManager& dialogManager,
                                       std::shared_ptr<TrustedDeviceLists> lists) {
  WindowContext& ctx = dialogManager.context();
  CommonConfirmDialog(dialogManager, translate(ctx, QStringLiteral("Confirm Delete")) + QLatin1Char('?'), [&ctx, lists] {
    if (lists->selected.empty()) return;
    [[maybe_unused]] auto run = [](WindowContext& ctx, std::shared_ptr<TrustedDeviceLists> lists) -> QCoro::Task<void> {
      auto b = bind(ctx);
      if (!b) co_return;
      // Equal sizes mean the whole list is selected, which goes to the core as one clear call
      // instead of a list of identifiers.
      if (lists->selected.size() == lists->devices.size()) {
        auto cleared = co_await (*b)->mainClearTrustedDevices();
        if (!cleared) {
          showToast(ctx, cleared.error().message);
          co_return;
        }
        lists->devices.clear();
      } else {
        auto removed = co_await (*b)->mainRemoveTrustedDevices(ids_json(lists->selected));
        if (!removed) {
          showToast(ctx, removed.error().message);
          co_return;
        }
        std::erase_if(lists->devices, [&](const TrustedDevice& d) {
          return std::ranges::find(lists->selected, d.recordId) != lists->selected.end();
        });
      }
      // Comes after the erase above, which still looks the devices up in the selection. The notify
      // then refills the table and disables Delete.
      lists->selected.clear();
      lists->notify();
    }(ctx, lists);
  });
}

// Fetches the devices before showing anything, so a failure gives a message and no empty dialog.
// The table, the Delete button and the confirmation share one TrustedDeviceLists and stay in step
// through its `changed` signal.
QCoro::Task<void> manageTrustedDeviceDialog(OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  auto devices = co_await TrustedDevice::get(ctx);
  if (!devices) {
    showToast(ctx, devices.error());
    co_return;
  }
  if (!dm) co_return;
  auto lists = std::make_shared<TrustedDeviceLists>();
  lists->devices = std::move(*devices);
  [[maybe_unused]] auto shown = dm->show<bool>([&ctx, dm, lists](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(trustedDevicesTable(ctx, lists));
    // Leaves this dialog open: the confirmation opens through the same manager, and the table
    // shows the result afterwards.
    auto* remove = dialogButton(ctx, QStringLiteral("Delete"), [dm, lists] {
      if (dm) confrimDeleteTrustedDevicesDialog(*dm, lists);
    });
    remove->setEnabled(!lists->selected.empty());
    QPointer<DialogButton> removeGuard = remove;
    // `body` as the context ends this connection together with the dialog; a running renewal or
    // deletion may hold the lists longer and still notify.
    QObject::connect(lists.get(), &TrustedDeviceLists::changed, body, [removeGuard, lists] {
      if (removeGuard) removeGuard->setEnabled(!lists->selected.empty());
    });
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("Manage trusted devices")),
         .content = body,
         .actions = {remove, dialogButton(
                                 ctx, QStringLiteral("Close"), [close] { close(false); },
                                 DialogButton::outlined())},
         .contentMaxWidth = 640,
         .onCancel = [close] { close(false); }});
  });
}

}  // namespace ui
