/*
 * Builds the settings page: a tab list on the left and, beside it, a stack with one slot for each
 * tab key. tabKeys fixes the order, and one index serves for the keys, the stack and pages_ alike.
 * A tap moves the stack; the stack's signal then builds the page if needed and sets selected_,
 * whose listener restyles the items. Two blocking layers lie around this, inside an outer stack
 * that can show a pushed page instead. switch2page reaches a live page through the registration
 * that the constructor fills.
 */
#include "desktop/settings/desktop_setting_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/settings/setting_tabs.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/state_model.h"
#include "widgets/remote_block.h"

namespace ui {

namespace {

// The accent of the settings: the header, the selected item and its marker.

struct TabKeysCache {
  // Empty until tabKeys has run once for the context.
  std::optional<std::vector<SettingsTabKey>> keys;
};

// The tab's icon, outlined or (selected) filled, drawn from simple shapes.
class SettingsTabIcon : public QWidget {
 public:
  SettingsTabIcon(SettingsTabKey key, QWidget* parent = nullptr) : QWidget(parent), key_(key) { setFixedSize(20, 20); }
  // The colour is a copy, so the owner must call this again when the palette changes.
  void setSelected(bool selected, QColor colour) {
    selected_ = selected;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_, 1.6);
    p.setPen(pen);
    p.setBrush(selected_ ? QBrush(colour_) : Qt::NoBrush);
    // The 20 by 20 widget less 3 on each side leaves a 14 by 14 area, from 3 to 17, and the shapes
    // are placed relative to it.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    QPainterPath path;
    switch (key_) {
      case SettingsTabKey::general: {
        // Eight teeth, one every 45 degrees. Each is drawn with its origin at the centre and y
        // from -7 to -4; save and restore keep the turns from adding up.
        for (int i = 0; i < 8; ++i) {
          p.save();
          p.translate(r.center());
          p.rotate(45.0 * i);
          p.drawRect(QRectF(-1.5, -r.height() / 2, 3, 3));
          p.restore();
        }
        p.drawEllipse(r.center(), r.width() / 3, r.height() / 3);
        // When the icon is filled, the hub is painted in the window colour so that it looks like a
        // hole.
        p.setBrush(selected_ ? palette().color(QPalette::Window) : Qt::NoBrush);
        p.drawEllipse(r.center(), r.width() / 8, r.height() / 8);
        return;
      }
      case SettingsTabKey::safety:
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.top() + r.height() * 0.2);
        // Two mirrored curves meet at the bottom centre and give the shield its point.
        path.cubicTo(r.right(), r.top() + r.height() * 0.7, r.center().x() + 2, r.bottom(), r.center().x(), r.bottom());
        path.cubicTo(r.center().x() - 2, r.bottom(), r.left(), r.top() + r.height() * 0.7, r.left(),
                     r.top() + r.height() * 0.2);
        path.closeSubpath();
        p.drawPath(path);
        return;
      case SettingsTabKey::network:
        // The two links overlap: each is 8.4 wide, one from 3 to 11.4 and the other from 8.6 to
        // 17. Filling them would hide the overlap, so a thicker pen marks the selection instead.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour_, selected_ ? 2.6 : 1.6));
        p.drawRoundedRect(QRectF(r.left(), r.center().y() - 3, r.width() * 0.6, 6), 3, 3);
        p.drawRoundedRect(QRectF(r.right() - r.width() * 0.6, r.center().y() - 3, r.width() * 0.6, 6), 3, 3);
        return;
      case SettingsTabKey::display:
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.7), 1.5, 1.5);
        p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.7), QPointF(r.center().x(), r.bottom()));
        p.drawLine(QPointF(r.left() + 3, r.bottom()), QPointF(r.right() - 3, r.bottom()));
        return;
      case SettingsTabKey::account:
        p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.28), r.width() * 0.22, r.height() * 0.22);
        path.moveTo(r.left(), r.bottom());
        path.cubicTo(r.left(), r.center().y(), r.right(), r.center().y(), r.right(), r.bottom());
        path.closeSubpath();
        p.drawPath(path);
        return;
      case SettingsTabKey::printer:
        p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.45));
        return;
      case SettingsTabKey::about: {
        p.drawEllipse(r);
        // On the filled disc the strokes need the window colour, as they would vanish in the
        // disc's own.
        p.setPen(QPen(selected_ ? palette().color(QPalette::Window) : colour_, 1.8));
        p.drawLine(QPointF(r.center().x(), r.center().y() - 1), QPointF(r.center().x(), r.bottom() - 3));
        p.drawPoint(QPointF(r.center().x(), r.top() + 3.5));
        return;
      }
    }
  }

 private:
  SettingsTabKey key_;
  bool selected_ = false;
  QColor colour_;
};

// One entry of the tab list: a marker bar, the icon and the label.
class TabItem : public QWidget {
 public:
  // The object name carries the key: the page finds and selects its items by comparing that name.
  TabItem(WindowContext& ctx, SettingsTabKey key, std::function<void()> onTap)
      : key_(key), on_tap_(std::move(onTap)) {
    setObjectName(QStringLiteral("tabItem:") + toString(key));
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    marker_ = new QWidget;
    marker_->setFixedSize(4, 24);
    marker_->setAutoFillBackground(true);
    QPalette mp = marker_->palette();
    mp.setColor(QPalette::Window, kAccent);
    marker_->setPalette(mp);
    row->addWidget(marker_);
    row->addSpacing(16);
    icon_ = new SettingsTabIcon(key);
    row->addWidget(icon_);
    row->addSpacing(12);
    label_ = plainLabel(translate(ctx, settingsTabLabel(key)));
    label_->setObjectName(QStringLiteral("label"));
    row->addWidget(label_, 1);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    marker_->setVisible(selected);
    // The marker keeps its place while hidden, so that the labels line up.
    QSizePolicy sp = marker_->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    marker_->setSizePolicy(sp);
    // An unselected label takes the page's text colour as the theme changes: a colour copied in
    // here stayed that of the theme the page was built in (dark grey on the dark theme).
    if (selected) {
      QPalette lp = label_->palette();
      lp.setColor(QPalette::WindowText, kAccent);
      label_->setPalette(lp);
    } else {
      label_->setPalette(QPalette());
    }
    // The icon paints with a colour handed to it, unlike the label, which can inherit its own from
    // the palette.
    icon_->setSelected(selected, selected ? kAccent : palette().color(QPalette::WindowText));
  }
  bool selected() const { return selected_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the item, after dragging away, does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_tap_) on_tap_();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // Only the unselected icon uses the text colour; the accent stays the same across themes.
    if (event->type() == QEvent::PaletteChange && !selected_) {
      icon_->setSelected(false, palette().color(QPalette::WindowText));
    }
  }

 private:
  SettingsTabKey key_;
  std::function<void()> on_tap_;
  QWidget* marker_;
  SettingsTabIcon* icon_;
  QLabel* label_;
  bool selected_ = false;
};

// The new page has no parent yet; showIndex gives it one by adding it to a slot's layout.
QWidget* makeTabPage(WindowContext& ctx, SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return new GeneralSettingTab(ctx);
    case SettingsTabKey::display:
      return new DisplaySettingTab(ctx);
    case SettingsTabKey::safety:
      return new SafetySettingTab(ctx);
    case SettingsTabKey::network:
      return new NetworkSettingTab(ctx);
    case SettingsTabKey::account:
      return new AccountSettingTab(ctx);
    case SettingsTabKey::about:
      return new AboutSettingTab(ctx);
    default:
      return new PlaceholderSettingTab(ctx, settingsTabLabel(key));
  }
}

}  // namespace

// The text is English and untranslated; TabItem passes it through translate before showing it.
QString settingsTabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return QStringLiteral("General");
    case SettingsTabKey::safety:
      return QStringLiteral("Security");
    case SettingsTabKey::network:
      return QStringLiteral("Network");
    case SettingsTabKey::display:
      return QStringLiteral("Display");
    case SettingsTabKey::account:
      return QStringLiteral("Account");
    case SettingsTabKey::printer:
      return QStringLiteral("Printer");
    case SettingsTabKey::about:
      return QStringLiteral("About");
  }
  return {};
}

// Works out the visible tabs once for each window context and keeps them. Indexes taken from the
// list stay good because it is not rebuilt, so an option changed later does not alter the tabs.
// About is added without a condition, hence the list is never empty. With general hidden and
// nothing else left out, the keys are safety, network, display, account and about, and safety has
// index 0.
const std::vector<SettingsTabKey>& DesktopSettingPage::tabKeys(WindowContext& ctx) {
  auto& cache = ctx.state<TabKeysCache>();
  if (cache.keys) return *cache.keys;
  std::vector<SettingsTabKey> keys;
  auto buildin = [&](const char* key) { return buildinOptionYes(ctx, QString::fromLatin1(key)); };
  const bool settingsDisabled = ui::settingsDisabled(ctx);
  if (!buildin("hide-general-settings")) keys.push_back(SettingsTabKey::general);
  if (!isOutgoingOnly(ctx) && !settingsDisabled && !buildin("hide-security-settings")) {
    keys.push_back(SettingsTabKey::safety);
  }
  if (!settingsDisabled && !buildin("hide-network-settings")) keys.push_back(SettingsTabKey::network);
  if (!isIncomingOnly(ctx)) keys.push_back(SettingsTabKey::display);
  if (!accountDisabled(ctx)) keys.push_back(SettingsTabKey::account);
  keys.push_back(SettingsTabKey::about);
  cache.keys = std::move(keys);
  return *cache.keys;
}

// Does nothing for a tab that is not in the list. If a settings page is registered, it is also
// moved to the tab after the opener has run; otherwise only the opener is told which tab to show.
void DesktopSettingPage::switch2page(WindowContext& ctx, SettingsTabKey page) {
  const auto& keys = tabKeys(ctx);
  const auto found = std::find(keys.begin(), keys.end(), page);
  if (found == keys.end()) return;
  const int index = static_cast<int>(found - keys.begin());
  auto* opener = ctx.lookup<SettingsTabOpener>();
  if (!opener || !opener->onAddSetting) {
    debug_print(QStringLiteral("Failed to open the settings: no main tab page"));
    return;
  }
  auto* registration = ctx.lookup<SettingPageRegistration>();
  if (registration && registration->settingPageTabKey && registration->settingPageController) {
    opener->onAddSetting(page);
    registration->settingPageTabKey->set(page);
    // A change of index runs the page's currentChanged handler, which fills that slot if it is
    // still empty.
    registration->settingPageController->setCurrentIndex(index);
  } else {
    opener->onAddSetting(page);
  }
}

// Works from the inside out: tab list and slots, the two blocks, the outer stack. Only then are
// the signals connected and the page registered for switch2page.
DesktopSettingPage::DesktopSettingPage(WindowContext& ctx, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      may_be_blocked_(std::make_shared<Observable<bool>>(false)),
      blocked_by_pointer_(std::make_shared<Observable<bool>>(false)),
      mask_(std::make_shared<Observable<bool>>(false)) {
  setObjectName(QStringLiteral("DesktopSettingPage"));
  const auto& keys = tabKeys(ctx);
  const auto found = std::find(keys.begin(), keys.end(), initialPage);
  // A tab missing from the list falls back to index 0, which exists because the list holds at
  // least About.
  const int start = found == keys.end() ? 0 : static_cast<int>(found - keys.begin());
  selected_ = std::make_shared<Observable<SettingsTabKey>>(keys[start]);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settingsContent"));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildTabList());
  auto* divider = new QWidget;
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  QPalette dp = divider->palette();
  dp.setColor(QPalette::Window, MyTheme::tabbar(*this).dividerColor);
  divider->setPalette(dp);
  row->addWidget(divider);
  controller_ = new QStackedWidget;
  controller_->setObjectName(QStringLiteral("settingPageController"));
  // Each slot starts as an empty holder with a null entry in pages_, so that the indexes match
  // before any page is built.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    controller_->addWidget(holder);
    pages_.push_back(nullptr);
  }
  row->addWidget(controller_, 1);

  // The dark layer and its freeze, then the pointer-driven freeze around both.
  auto* masked = new RemoteBlock(nullptr, mask_, content, true);
  pointer_block_ = buildRemoteBlock(ctx, blocked_by_pointer_, masked, false, [ctxp = &ctx] { return canBeBlocked(*ctxp); });
  // Index 0 holds the settings themselves; popPage relies on this.
  outer_ = new QStackedWidget;
  outer_->addWidget(pointer_block_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(outer_);

  // Connected after the slots are added. The first addWidget makes index 0 current and emits
  // currentChanged, which would build the first page even when another tab was asked for.
  connect(controller_, &QStackedWidget::currentChanged, this, [this](int index) {
    const auto& keys = tabKeys(ctx_);
    if (index >= 0 && index < static_cast<int>(keys.size())) {
      showIndex(index);
      selected_->set(keys[index]);
    }
  });
  // The registration holds selected_ too, so it can outlive this page; the listeners therefore
  // check a QPointer instead of using this.
  QPointer<DesktopSettingPage> self(this);
  selected_->listen([self](const SettingsTabKey& key) {
    if (!self) return;
    for (auto* item : self->items_) {
      // items_ keeps plain QWidgets, but buildTabList puts only TabItems into it, which makes this
      // cast valid.
      auto* tab = static_cast<TabItem*>(item);
      tab->setSelected(tab->objectName() == QStringLiteral("tabItem:") + toString(key));
    }
  });
  // Styles the first selection, since selected_ got its value before the listener was added.
  for (auto* item : items_) {
    static_cast<TabItem*>(item)->setSelected(item->objectName() == QStringLiteral("tabItem:") + toString(selected_->value()));
  }
  controller_->setCurrentIndex(start);
  // With start at 0 the stack is already there and emits nothing, so this call builds the page.
  // For another start the signal has just built it, and this returns at once.
  showIndex(start);

  may_be_blocked_->listen([self](const bool&) {
    if (self) self->applyMask();
  });
  // The mask depends on two inputs, so a change in either one works it out anew.
  video_connection_ = connect(&stateGlobal(ctx), &StateGlobal::videoConnCountChanged, this, [this] { applyMask(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) pointer_block_->recheck();
  });

  refresh_timer_ = uiClock(ctx).createTimer(this);
  // The timer is only prepared here; showEvent starts it.
  refresh_timer_->setCallback([this] { refreshMayBeBlocked(); });

  auto& registration = ctx.state<SettingPageRegistration>();
  registration.settingPageTabKey = selected_;
  registration.settingPageController = controller_;
  registration_ = ctx.find<SettingPageRegistration>();
  // Whoever calls push gives up the page: if the settings page has gone, the new page is deleted
  // here so that it does not leak.
  ctx.state<SettingsSubPageHost>().push = [self](QWidget* page) {
    if (self) {
      self->pushPage(page);
    } else {
      delete page;
    }
  };
}

DesktopSettingPage::~DesktopSettingPage() {
  // The callback holds a bare this, so the timer must not fire once destruction has begun.
  refresh_timer_->stop();
  // A page built later for the same context has put its own key into the registration; the
  // comparison leaves that one alone.
  if (registration_ && registration_->settingPageTabKey == selected_) {
    registration_->settingPageTabKey.reset();
    registration_->settingPageController = nullptr;
  }
}

QWidget* DesktopSettingPage::buildTabList() {
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("tabList"));
  column->setFixedWidth(200);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 16, 0, 16);
  v->setSpacing(2);
  auto* header = plainLabel(translate(ctx_, QStringLiteral("Settings")));
  header->setObjectName(QStringLiteral("header"));
  QFont f = header->font();
  f.setPixelSize(20);
  header->setFont(f);
  QPalette hp = header->palette();
  hp.setColor(QPalette::WindowText, kAccent);
  header->setPalette(hp);
  header->setContentsMargins(20, 0, 0, 12);
  v->addWidget(header);
  // The items follow the same order as the slots in the stack.
  for (SettingsTabKey key : tabKeys(ctx_)) {
    auto* item = new TabItem(ctx_, key, [this, key] { onTabTapped(key); });
    items_.push_back(item);
    v->addWidget(item);
  }
  v->addStretch(1);
  return column;
}

void DesktopSettingPage::onTabTapped(SettingsTabKey key) {
  if (selected_->value() != key) {
    const auto& keys = tabKeys(ctx_);
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) return;
    // currentChanged builds the page and sets selected_ within this call; the set at the end then
    // repeats the same value.
    controller_->setCurrentIndex(static_cast<int>(found - keys.begin()));
  }
  selected_->set(key);
}

// Fills a slot on first use. An index out of range or a slot already filled is left as it is, so
// repeated calls do no harm.
void DesktopSettingPage::showIndex(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size()) || pages_[index]) return;
  // Each page is made when it is first shown.
  pages_[index] = makeTabPage(ctx_, tabKeys(ctx_)[index]);
  // The layout makes the slot's holder the parent of the page, which is then deleted with it.
  controller_->widget(index)->layout()->addWidget(pages_[index]);
}

// Null for a tab that is not in the list, and also for one not shown yet, as its slot is still
// empty.
QWidget* DesktopSettingPage::tabPage(SettingsTabKey key) const {
  const auto& keys = tabKeys(ctx_);
  const auto found = std::find(keys.begin(), keys.end(), key);
  return found == keys.end() ? nullptr : pages_[found - keys.begin()];
}

QWidget* DesktopSettingPage::tabItem(SettingsTabKey key) const {
  for (auto* item : items_) {
    if (item->objectName() == QStringLiteral("tabItem:") + toString(key)) return item;
  }
  return nullptr;
}

bool DesktopSettingPage::masked() const { return mask_->value(); }

// Dark only while blocking is possible and a video connection is open: with may_be_blocked_ true,
// a count of 0 gives false and a count of 1 gives true.
void DesktopSettingPage::applyMask() { mask_->set(may_be_blocked_->value() && stateGlobal(ctx_).videoConnCount() > 0); }

// The page may be destroyed during the await, so its members are touched afterwards only if self
// is still there.
QCoro::Task<void> DesktopSettingPage::refreshMayBeBlocked() {
  QPointer<DesktopSettingPage> self(this);
  WindowContext* ctx = &ctx_;
  const bool answer = co_await canBeBlocked(*ctx);
  if (self) self->may_be_blocked_->set(answer);
}

void DesktopSettingPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown many times; the first query and the start of the timer belong to the
  // first time only.
  if (refresh_started_) return;
  refresh_started_ = true;
  refreshMayBeBlocked();
  refresh_timer_->start(kRefreshInterval, true);
}

// Shows page in place of the settings, under a Back button. An earlier pushed page is dropped
// first, so there is at most one. The frame becomes the parent of page and so owns it.
void DesktopSettingPage::pushPage(QWidget* page) {
  popPage();
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("pushedPage"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* back = new QPushButton(QStringLiteral("\u2190 ") + translate(ctx_, QStringLiteral("Back")));
  back->setObjectName(QStringLiteral("back"));
  back->setFlat(true);
  back->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(back, &QPushButton::clicked, this, [this] { popPage(); });
  column->addWidget(back);
  column->addWidget(page, 1);
  outer_->addWidget(frame);
  outer_->setCurrentWidget(frame);
  pushed_ = page;
}

void DesktopSettingPage::popPage() {
  // Stops at one widget, so the settings at index 0 are not removed. With nothing pushed the loop
  // does not run.
  while (outer_->count() > 1) {
    QWidget* top = outer_->widget(outer_->count() - 1);
    outer_->removeWidget(top);
    // The Back button lies inside this frame and its click handler leads here, so the frame must
    // outlive the call. The pushed page is its child and goes with it.
    top->deleteLater();
  }
  pushed_ = nullptr;
  outer_->setCurrentIndex(0);
}

QWidget* DesktopSettingPage::pushedPage() const { return pushed_; }

}  // namespace ui
