#pragma once
// The content of one terminal tab: the peer's shared terminal session, this tab's terminal
// model and the emulator's view, sized so that whole rows fill the height.

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "desktop/terminal/terminal_connection_manager.h"

namespace ui {

class DesktopTabController;
class FFI;
class TerminalModel;
class TerminalMouseInteraction;
struct WindowContext;

struct TerminalPageArgs {
  TerminalConnectionArgs connection;
  int terminalId = 1;
  QString tabKey;
  std::function<void(const QString&)> onWriteBlocked;
  std::function<void(const QString&)> onWriteSucceeded;
};

class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr QMargins kDefaultPadding{5, 2, 5, 2};

  TerminalPage(WindowContext& ctx, std::shared_ptr<DesktopTabController> tabController, TerminalPageArgs args,
               QWidget* parent = nullptr);
  ~TerminalPage() override;

  std::shared_ptr<FFI> ffi() const { return ffi_; }
  TerminalModel& terminalModel() const { return *model_; }
  TerminalMouseInteraction& interaction() const { return *interaction_; }
  const QString& tabKey() const { return args_.tabKey; }
  // What a further tab of the peer connects with.
  const TerminalConnectionArgs& connectionArgs() const { return args_.connection; }
  // Whole rows fill `height` with the spare pixels split above and below; the default padding
  // without a known cell height or without room for one row.
  static QMargins calculatePadding(double height, std::optional<int> cellHeight);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The right button on the view copies the selection, or pastes without one.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onTabStateChanged();
  void requestFocusIfSelected();
  void firstFrame();
  void secondaryTap();

  WindowContext& ctx_;
  std::weak_ptr<DesktopTabController> tabController_;
  TerminalPageArgs args_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<TerminalModel> model_;
  TerminalMouseInteraction* interaction_ = nullptr;
  std::optional<int> cellHeight_;
  bool focusAllowed_ = false;
};

}  // namespace ui
