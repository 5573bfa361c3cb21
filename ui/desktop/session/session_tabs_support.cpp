#include "desktop/session/session_tabs_support.h"

#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/theme.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "shell/window_placement.h"
#include "widgets/msg_box.h"

namespace ui {

namespace {

// The one-point border in the theme's border colour around the frame.
class BorderBox : public QWidget {
 public:
  BorderBox(QWidget* child, bool cardBackground) : cardBackground_(cardBackground) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (cardBackground_) painter.fillRect(rect(), MyTheme::of(*this).cardColor);
    const QRegion border = QRegion(rect()).subtracted(QRegion(rect().adjusted(1, 1, -1, -1)));
    for (const QRect& part : border) painter.fillRect(part, MyTheme::color(*this).windowBorder);
  }

 private:
  bool cardBackground_;
};

}  // namespace

SessionTabsBase::~SessionTabsBase() {
  if (!controller_) return;
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
}

QStringList SessionTabsBase::remoteList() const {
  QStringList keys;
  for (const auto& tab : controller_->state().tabs) keys << tab.key;
  return keys;
}

void SessionTabsBase::clear() { controller_->clear(); }

void SessionTabsBase::makeController(DesktopTabType type) {
  controller_ = std::make_shared<DesktopTabController>(ctx_, type);
  registerDesktopTabController(ctx_, controller_);
  // The toolbar's close button and the message boxes (a cancelled password or "Connecting...",
  // an error's OK) close their tab through the window's closer: the tab, or the selected one.
  // The window closes with its last tab. A kind that ends the whole window installs its own.
  std::weak_ptr<DesktopTabController> weak = controller_;
  setConnectionCloser(ctx_, [weak](std::optional<QString> id) {
    if (auto controller = weak.lock()) controller->closeBy(std::move(id));
  });
}

void SessionTabsBase::showTabInTitle(const QString& key) {
  ctx_.engine.window()->setWindowTitle(getWindowNameWithId(ctx_, key));
}

qint64 SessionTabsBase::windowId() const { return ctx_.currentWindowId.value_or(ctx_.engine.window_id()); }

void SessionTabsBase::closeWindow() {
  if (auto* mw = engine::MultiWindowPlugin::of(ctx_.engine)) {
    mw->close(windowId());
  } else {
    ctx_.engine.window()->close();
  }
}

void SessionTabsBase::closeWindowOnceEmpty(std::weak_ptr<const void> owner) {
  if (controller_->length() > 0) return;
  // On the next turn: the window closes once its last tab went. The timer goes with the
  // controller, which the owner holds.
  QTimer::singleShot(0, controller_.get(), [owner = std::move(owner), this] {
    auto self = owner.lock();
    if (!self || controller_->length() > 0 || !ctx_.engine.window()->isVisible()) return;
    closeWindow();
  });
}

TabInfo makeSessionTab(const QString& key, const QString& label, TabIcon::Shape shape) {
  TabInfo tab;
  tab.key = key;
  tab.label = label;
  tab.selectedIcon = TabIcon{shape, false};
  tab.unselectedIcon = TabIcon{shape, true};
  tab.closable = true;
  return tab;
}

DesktopTab* buildBorderedTabFrame(WindowContext& ctx, QWidget* page, SessionTabsBase& state, DesktopTab::Params params,
                                  bool cardBackground) {
  params.selectedBorderColor = QColor::fromRgba(kSessionTabAccent);
  auto* frame = new DesktopTab(ctx, state.controller(), std::move(params));
  QObject::connect(frame, &DesktopTab::sessionWindowClosed, frame, [&ctx] { hideSessionWindow(ctx); });
  state.setFrame(frame);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new BorderBox(frame, cardBackground));
  return frame;
}

}  // namespace ui
