#pragma once
// What the Security, Network, Account and About tabs share (defined in setting_security.cpp):
// the core's option reads and writes, the window's dialogs and the few boxes their rows are
// laid out in.

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>
#include <vector>

class QMouseEvent;

namespace ui {

struct WindowContext;
class OverlayDialogManager;

QString settingOptionText(WindowContext& ctx, const QString& key);
bool settingsInstalled(WindowContext& ctx);
QCoro::Task<void> storeSettingOption(WindowContext& ctx, QString key, QString value);
OverlayDialogManager* settingDialogs(WindowContext& ctx);
QWidget* settingRow(std::vector<QWidget*> children, int indent = 0);
QWidget* settingColumn(std::vector<QWidget*> children);

// A row that runs `tap` when clicked (and only while enabled).
class SettingTapRow : public QWidget {
 public:
  explicit SettingTapRow(std::function<void()> tap) : tap_(std::move(tap)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> tap_;
};

}  // namespace ui
