/*
 * Builds the main window's tab strip and the stacked pages under it, and keeps the two in step.
 * Tabs are identified by an untranslated key, and adding, jumping to or closing one ends in
 * select(), which switches the page, repaints the buttons, tells the home page whether it is shown
 * and announces the change. The settings tab is reached through a static function that finds the
 * living page by its registration in the window context, so callers need no pointer to it. The
 * settings tab's state is written to that context on destruction and read back by the next page's
 * constructor.
 */
#include "desktop/pages/desktop_tab_page.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/options.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/settings/desktop_setting_page.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "widgets/dialog_inputs.h"

namespace ui {

namespace {

// Shared by the strip and its buttons, so that a selected tab's background fills the whole height
// of the bar.
constexpr int kTabHeight = 28;

// A rebuild of the window (a new language, a toolbar option) makes the tab
// page anew: the settings tab comes back as it was.
struct SettingsTabMemory {
  bool open = false;
  bool selected = false;
  SettingsTabKey page = SettingsTabKey::general;
};


// One tab of the strip: its label, and a close button when closable.
class TabButton : public QWidget {
 public:
  // The layout reserves room for the label with an empty spacer, and paintEvent draws the text
  // over it. The left margin of 12 must therefore match the x of 12 used when painting.
  TabButton(const QString& label, const QString& closeName, bool closable, std::function<void()> onTap,
            std::function<void()> onClose)
      : on_tap_(std::move(onTap)) {
    setObjectName(label);
    // The label is painted: assistive tools read the tab by the name a person reads on it.
    setAccessibleName(label);
    setFixedHeight(kTabHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, closable ? 4 : 12, 0);
    row->setSpacing(6);
    label_ = label;
    // The label's room follows the font the tab ends up with (the shell sets
    // its text size after the tab is made), so that the close mark keeps its gap.
    label_space_ = new QSpacerItem(fontMetrics().horizontalAdvance(label), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addSpacerItem(label_space_);
    if (closable) {
      auto* close = new IconButton(IconKind::close, 12);
      close->setObjectName(QStringLiteral("close"));
      close->setAccessibleName(closeName);
      QObject::connect(close, &IconButton::clicked, this, std::move(onClose));
      row->addWidget(close);
    }
    setCursor(Qt::PointingHandCursor);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TabbarTheme& theme = MyTheme::tabbar(*this);
    QPainter p(this);
    if (selected_) p.fillRect(rect(), theme.selectedTabBackgroundColor);
    p.setPen(selected_ ? theme.selectedTextColor : theme.unSelectedTextColor);
    // One pixel more than the measured advance, so that rounding does not cut off the last glyph.
    p.drawText(QRect(12, 0, fontMetrics().horizontalAdvance(label_) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
               label_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing the button outside the tab does nothing, so a press can be called off by dragging
    // away.
    if (rect().contains(event->position().toPoint()) && on_tap_) on_tap_();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
      label_space_->changeSize(fontMetrics().horizontalAdvance(label_), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      // A layout does not notice changeSize() on its spacer by itself. Without invalidating it the
      // tab would keep the width of the old font.
      if (layout()) layout()->invalidate();
      updateGeometry();
    }
  }

 private:
  QSpacerItem* label_space_;
  std::function<void()> on_tap_;
  QString label_;
  bool selected_ = false;
};

}  // namespace

DesktopTabPage::DesktopTabPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  // The state is requested before find() so that there is an entry to hold; the destructor
  // dereferences both pointers without a null check.
  ctx.state<SettingsTabMemory>();
  settings_memory_ = ctx.find<SettingsTabMemory>();
  ctx.state<SettingPageRegistration>();
  setting_registration_ = ctx.find<SettingPageRegistration>();
  setObjectName(QStringLiteral("DesktopTabPage"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget;
  bar->setFixedHeight(kTabHeight);
  strip_ = new QHBoxLayout(bar);
  strip_->setContentsMargins(0, 0, 4, 0);
  strip_->setSpacing(0);
  // Tabs are inserted before this stretch, which pushes the settings button to the right edge.
  strip_->addStretch(1);
  auto* gear = new QToolButton;
  gear->setObjectName(QStringLiteral("settingsButton"));
  gear->setText(QString(QChar(0x2699)));
  gear->setToolTip(translate(ctx, QStringLiteral("Settings")));
  gear->setAutoRaise(true);
  QObject::connect(gear, &QToolButton::clicked, this, [&ctx] { onAddSetting(ctx); });
  settings_button_ = gear;
  strip_->addWidget(gear);
  const bool settings_disabled = settingsDisabled(ctx);
  gear->setVisible(!isIncomingOnly(ctx) && !settings_disabled);
  column->addWidget(bar);
  stack_ = new QStackedWidget;
  column->addWidget(stack_, 1);

  // The window's frame decides its size; the pages fit into whatever it is.
  setMinimumSize(1, 1);
  // Must be registered before the settings tab is restored below, because onAddSetting() finds
  // this page through the registration and gives up without it.
  ctx.state<MainTabRegistration>().page = this;
  ctx.state<SettingsTabOpener>().onAddSetting = [&ctx](SettingsTabKey initialPage) { onAddSetting(ctx, initialPage); };
  // Must be set before addTab(), since select() calls into home_ for each selection.
  home_ = new DesktopHomePage(ctx);
  QObject::connect(home_, &DesktopHomePage::settingsRequested, this,
                   [&ctx](SettingsTabKey initialPage) { onAddSetting(ctx, initialPage); });
  addTab(QStringLiteral("Home"), false, home_);
  if (const auto* memory = ctx.lookup<SettingsTabMemory>(); memory && memory->open) {
    // Adding the tab also selects it, so a tab that was open but in the background needs the jump
    // back to Home. With open true and selected false, the strip ends with both tabs and Home in
    // front.
    const bool selected = memory->selected;
    onAddSetting(ctx, memory->page);
    if (!selected) jumpToByKey(QStringLiteral("Home"));
  }
  // Selections from now on size an incoming-only window.
  on_selected_installed_ = isIncomingOnly(ctx);
}

// The registration is a guarded pointer that clears itself.
DesktopTabPage::~DesktopTabPage() {
  // The child widgets and tabs_ still exist at this point, so the tabs can be queried. The casts
  // must name the same types that the constructor stored in the void pointers.
  auto& memory = *std::static_pointer_cast<SettingsTabMemory>(settings_memory_);
  memory.open = page(QStringLiteral("Settings")) != nullptr;
  memory.selected = selectedKey() == QLatin1String("Settings");
  const auto registration = std::static_pointer_cast<SettingPageRegistration>(setting_registration_);
  // With no current settings page key, the page remembered earlier is left as it is.
  if (registration->settingPageTabKey) memory.page = registration->settingPageTabKey->value();
}

void DesktopTabPage::onAddSetting(WindowContext& ctx, SettingsTabKey initialPage) {
  auto* registration = ctx.lookup<MainTabRegistration>();
  DesktopTabPage* self = registration ? registration->page.data() : nullptr;
  if (!self) {
    debug_print(QStringLiteral("Failed to add the settings tab: no main tab page"));
    return;
  }
  const QString key = QStringLiteral("Settings");
  // An existing tab is just brought to the front and initialPage is ignored.
  if (self->jumpToByKey(key)) return;
  self->addTab(key, true, new DesktopSettingPage(ctx, initialPage));
}

QStringList DesktopTabPage::tabKeys() const {
  QStringList keys;
  for (const auto& tab : tabs_) keys << tab.key;
  return keys;
}

QString DesktopTabPage::selectedKey() const {
  // Empty while nothing is selected, that is while selected_ is -1.
  return selected_ >= 0 && selected_ < static_cast<int>(tabs_.size()) ? tabs_[selected_].key : QString();
}

bool DesktopTabPage::jumpToByKey(const QString& key) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key == key) {
      select(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

bool DesktopTabPage::closable(const QString& key) const {
  for (const auto& tab : tabs_) {
    if (tab.key == key) return tab.closable;
  }
  return false;
}

QWidget* DesktopTabPage::page(const QString& key) const {
  for (const auto& tab : tabs_) {
    if (tab.key == key) return tab.page;
  }
  return nullptr;
}

// Takes ownership of the page. For a key that already exists the new page is deleted and the
// existing tab selected, so keys stay unique.
void DesktopTabPage::addTab(const QString& key, bool closable, QWidget* page) {
  if (jumpToByKey(key)) {
    delete page;
    return;
  }
  // The callbacks capture the key and not the index, because closing a tab shifts the indexes
  // after it.
  auto* button = new TabButton(
      translate(ctx_, key), translate(ctx_, QStringLiteral("Close")), closable, [this, key] { jumpToByKey(key); }, [this, key] { closeByKey(key); });
  // tabs_ has not grown yet, so its size is the new tab's position: with Home alone the next
  // button goes to 1, ahead of the stretch.
  strip_->insertWidget(static_cast<int>(tabs_.size()), button);
  stack_->addWidget(page);
  tabs_.push_back({key, closable, button, page});
  select(static_cast<int>(tabs_.size()) - 1);
}

void DesktopTabPage::closeByKey(const QString& key) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != key || !tabs_[i].closable) continue;
    // Copied because erase() destroys the entry whose widgets are deleted next.
    Tab tab = tabs_[i];
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(i));
    delete tab.button;
    delete tab.page;
    const int was = selected_;
    selected_ = -1;
    // Closing Settings at index 1 while it is selected leaves one tab, and min(1, 0) selects Home.
    select(std::min(was, static_cast<int>(tabs_.size()) - 1));
    return;
  }
}

void DesktopTabPage::select(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  selected_ = index;
  stack_->setCurrentWidget(tabs_[index].page);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    // The cast holds because addTab() stores nothing but TabButton objects here.
    static_cast<TabButton*>(tabs_[i].button)->setSelected(static_cast<int>(i) == index);
  }
  home_->setShownInTab(tabs_[index].page == home_);
  onSelected(tabs_[index].key);
  emit selectedChanged(tabs_[index].key);
}

void DesktopTabPage::onSelected(const QString& key) {
  // Stays off during construction and in builds that are not incoming-only, where selecting a tab
  // leaves the window size alone.
  if (!on_selected_installed_) return;
  if (key == QLatin1String("Home")) {
    // Home gets its measured size and cannot be resized; another tab gets 768 x 600 and can be.
    resizeWindow(ctx_, getIncomingOnlyHomeSize(ctx_), false);
  } else {
    resizeWindow(ctx_, kIncomingOnlySettingsSize, true);
  }
}

bool isInHomePage(WindowContext& ctx) {
  auto* registration = ctx.lookup<MainTabRegistration>();
  // Index 0 is Home, because the constructor adds it first and it cannot be closed. A page already
  // destroyed reads as null and gives false.
  return registration && registration->page && registration->page->selectedIndex() == 0;
}

}  // namespace ui
