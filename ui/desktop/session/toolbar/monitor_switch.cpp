/*
 * Provides the toolbar controls that switch between the remote peer's displays: two buttons that
 * step to the next one, and a selector shown either as a row of buttons or as a submenu with a
 * small map. The widgets derive from DisplayItem, which listens to the display list, the current
 * display and the privacy mode and calls the subclass's build again on each change; a null result
 * hides the item. Presses end in showDisplay, which opens the display in the same tab or in one of
 * its own. Display indexes count from 0 and labels from 1, while -1 stands for all monitors.
 */
#include "desktop/session/toolbar/monitor_switch.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "shell/open_connection.h"

namespace ui {

namespace {

const std::vector<Display>& displaysOf(FFI& ffi) { return ffi.ffiModel().peerInfo().displays.value(); }

// Versions compared number by number; a missing part counts as 0.
bool versionAtLeast(const QString& version, std::initializer_list<int> want) {
  // Numbers, not text, are compared, so 1.4.10 ranks above 1.4.8. A part that is not a number also
  // becomes 0, as toInt returns 0 on failure.
  const QStringList parts = version.split(QLatin1Char('.'));
  int i = 0;
  for (int w : want) {
    const int have = i < parts.size() ? parts[i].toInt() : 0;
    // The first differing part decides: against 1.4.8, version 1.5 passes at the second part
    // although its third is missing, while 1.4 fails at the third with 0 against 8.
    if (have != w) return have > w;
    ++i;
  }
  return true;
}

}  // namespace

// Tells whether displays may be switched while the privacy mode named by implKey is on. A Mac OS
// peer always allows it, a Windows peer only with one of two implementations and from version
// 1.4.8, other platforms never.
bool allowDisplaySwitchInPrivacyMode(const PeerInfo& peerInfo, const QString& implKey) {
  if (peerInfo.platform == QLatin1String("Mac OS")) return true;
  if (peerInfo.platform != QLatin1String("Windows")) return false;
  const bool mode1 = implKey == QLatin1String("privacy_mode_impl_mag") ||
                     implKey == QLatin1String("privacy_mode_impl_exclude_from_capture");
  return mode1 && versionAtLeast(peerInfo.version, {1, 4, 8});
}

// An empty or absent privacy state means the mode is off, and then switching is allowed on every
// platform.
bool displaySwitchAllowed(FFI& ffi) {
  auto state = PrivacyModeState::find(ffi.context(), ffi.id());
  const QString mode = state ? state->value() : QString();
  return mode.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi.ffiModel().peerInfo(), mode);
}

// The shared state wins over the peer info, which serves only as a fallback when no state exists
// for this session. The result can lie outside the display list, so callers must not index with it
// unchecked.
int currentDisplayOf(FFI& ffi) {
  if (auto state = CurrentDisplayState::find(ffi.context(), ffi.id())) return state->value();
  return ffi.ffiModel().peerInfo().currentDisplay;
}

// updateCursorPos matters only in the same-tab branch; a display opened in its own tab or window
// ignores it.
void showDisplay(FFI& ffi, int index, bool updateCursorPos) {
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  auto b = bind(ffi.context());
  // A missing bridge or a failed or unset option compares unequal to "Y", so the same tab is the
  // default.
  const bool ownWindows =
      b && (*b)->sessionGetDisplaysAsIndividualWindows(ffi.sessionId()).value_or(std::nullopt) == QStringLiteral("Y");
  if (pi.isSupportMultiUiSession && ownWindows) {
    openMonitorInNewTabOrWindow(ffi.context(), index, ffi.id(), static_cast<int>(pi.displays.value().size()));
  } else {
    openMonitorInTheSameTab(index, ffi, true, updateCursorPos);
  }
}

// ---- the cycle ------------------------------------------------------------------------------------

int MonitorCycle::total() const { return static_cast<int>(displaysOf(ffi_).size()); }
int MonitorCycle::current() const { return currentDisplayOf(ffi_); }
// False for -1, the all-monitors index, and for an index left over after displays were removed.
bool MonitorCycle::inRange() const { return current() >= 0 && current() < total(); }

// Index 1 gives "2"; an index out of range gives "*".
QString MonitorCycle::label() const { return inRange() ? QString::number(current() + 1) : QStringLiteral("*"); }

// With the second of three displays shown, the text ends in "(2/3)".
QString MonitorCycle::tooltip() const {
  return translate(ffi_.context(), QStringLiteral("Switch display")) + QStringLiteral(" (") + label() +
         QLatin1Char('/') + QString::number(total()) + QLatin1Char(')');
}

// Steps to the next display and wraps around: with three displays, index 2 leads to 0. From
// outside the range, such as all monitors, it starts at 0. With fewer than two displays it does
// nothing.
void MonitorCycle::next() {
  const int n = total();
  if (n < 2) return;
  showDisplay(ffi_, inRange() ? (current() + 1) % n : 0, false);
}

// ---- the map --------------------------------------------------------------------------------------

MonitorMapLayout monitorMapLayout(const std::vector<Display>& displays, std::optional<QRectF> bounds) {
  // Scales the desktop to a map 32 pixels high, with a margin on every side. For two 1920x1080
  // displays side by side, k is 24/1080, about 0.0222, and m is 4; the second box starts at x =
  // 46.67 and the map measures 93.33 by 32.
  MonitorMapLayout out;
  // Without bounds, or with no height to divide by, the layout has no boxes.
  if (!bounds || bounds->height() <= 0) return out;
  const QRectF r = *bounds;
  // Only the height sets the scale, so a wide arrangement makes the map wider rather than its
  // boxes lower.
  out.k = 32 / r.height() * 0.75;
  out.m = (32 - r.height() * out.k) / 2;
  for (const Display& d : displays) {
    // Scales of 1 or below count as 1. A 2880 pixel wide display at scale 1.5 is drawn 1920 wide;
    // its position is used undivided.
    const double s = d.scale > 1 ? d.scale : 1;
    const double w = std::trunc(d.width / s);
    const double h = std::trunc(d.height / s);
    // Subtracting the top left corner of the bounds keeps boxes inside the map even when a display
    // lies at negative coordinates.
    out.boxes.emplace_back((d.x - r.left()) * out.k + out.m, (d.y - r.top()) * out.k + out.m, w * out.k, h * out.k);
  }
  out.size = QSizeF(r.width() * out.k + 2 * out.m, r.height() * out.k + 2 * out.m);
  return out;
}

// The layout is computed once here, so a map does not follow later changes to the displays; its
// owner has to create a new one. Only the highlight is looked up at each paint.
MonitorMap::MonitorMap(FFI& ffi, QColor highlight, QWidget* parent)
    : QWidget(parent), ffi_(ffi), highlight_(highlight) {
  setObjectName(QStringLiteral("monitorMap"));
  // Lets clicks and hover pass to the button that carries the map as its icon.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  layout_ = monitorMapLayout(displaysOf(ffi), ffi.ffiModel().globalDisplaysRect());
  // Takes effect at once, which matters because MonitorMenu reads width() right after construction
  // to size its buttons.
  setFixedSize(sizeHint());
}

QSize MonitorMap::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(layout_.size.width())), static_cast<int>(std::ceil(layout_.size.height())));
}

void MonitorMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int current = currentDisplayOf(ffi_);
  for (size_t i = 0; i < layout_.boxes.size(); ++i) {
    const QRectF box = layout_.boxes[i];
    // No box matches when the index is -1, so the all-monitors view highlights none.
    const bool isCurrent = static_cast<int>(i) == current;
    p.fillRect(box, isCurrent ? highlight_ : QColor(Qt::white));
    p.setPen(QPen(QColor(material::grey), 1));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen width so that the one pixel border stays within the box.
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = p.font();
    font.setBold(true);
    // The number takes 65 percent of the shorter side: a box of 42.67 by 24 gives 15 pixels. The
    // minimum of 1 is there because Qt rejects a pixel size of 0.
    font.setPixelSize(std::max(1, static_cast<int>(std::min(box.width(), box.height()) * 0.65)));
    p.setFont(font);
    p.setPen(isCurrent ? QColor(Qt::white) : QColor(ToolbarTheme::inactiveColor));
    p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
  }
}

// ---- flat button ----------------------------------------------------------------------------------

ToolbarTextButton::ToolbarTextButton(QWidget* content, QString tooltip, std::function<void()> onPressed,
                                     std::optional<QColor> background, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), background_(background) {
  setObjectName(QStringLiteral("toolbarTextButton"));
  setAttribute(Qt::WA_Hover);
  setToolTip(plainToolTip(tooltip));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content) {
    // The content would otherwise receive the mouse events itself and the button would miss them.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(content);
  }
}

void ToolbarTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (background_) p.fillRect(rect(), *background_);
  // Painted over the background as a translucent layer, in the same colour if one is set and in
  // the accent colour if not.
  if (hover_) p.fillRect(rect(), withAlpha(background_.value_or(QColor(ToolbarTheme::accentColor)), 0.15));
}

void ToolbarTextButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QWidget::enterEvent(event);
}

void ToolbarTextButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QWidget::leaveEvent(event);
}

// Accepting the press makes this widget the mouse grabber, so the release comes here; QWidget's
// default would ignore it and pass it to the parent.
void ToolbarTextButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

// The action runs on release, and only with the left button and the pointer still inside, so
// dragging off the button cancels it.
void ToolbarTextButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPressed_) {
    // The press may rebuild what holds this button.
    auto onPressed = onPressed_;
    // Runs the local copy and comes last, so no member is used after a press that removes this
    // button.
    onPressed();
  }
}

// ---- items that follow the displays ---------------------------------------------------------------

DisplayItem::DisplayItem(FFI& ffi, const QString& peerId, QWidget* parent)
    : QWidget(parent), ffi_(ffi), peerId_(peerId) {
  // The constructor only sets up the layout and the listeners. It cannot call rebuild, because
  // build is virtual and the subclass does not exist yet; each subclass calls rebuild at the end
  // of its own constructor.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QPointer<DisplayItem> self(this);
  // Generic because the three listened values differ in type; the value itself is ignored, as
  // build reads the current state anew.
  auto again = [self](const auto&) {
    if (self) self->rebuild();
  };
  displaysListener_ = ffi.ffiModel().peerInfo().displays.listen(again);
  if (auto current = CurrentDisplayState::find(ffi.context(), peerId)) currentListener_ = current->listen(again);
  if (auto privacy = PrivacyModeState::find(ffi.context(), peerId)) privacyListener_ = privacy->listen(again);
}

// The shared states are looked up again rather than kept, since either may have been removed by
// now. ffi_ is a plain reference, so the session must outlive this item.
DisplayItem::~DisplayItem() {
  ffi_.ffiModel().peerInfo().displays.unlisten(displaysListener_);
  if (auto current = CurrentDisplayState::find(ffi_.context(), peerId_)) current->unlisten(currentListener_);
  if (auto privacy = PrivacyModeState::find(ffi_.context(), peerId_)) privacy->unlisten(privacyListener_);
}

// Replaces the content with whatever build returns for the present state, or hides the item if
// that is null.
void DisplayItem::rebuild() {
  // The old content may be the button whose press led here.
  if (content_) {
    // Deletion waits for the event loop, so the old content is hidden now to keep it from taking
    // up layout space beside the new one.
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
  }
  content_ = build();
  if (content_) {
    // Also makes this item the content's parent, so the show below cannot open a separate window.
    layout()->addWidget(content_);
    content_->show();
  }
  // A new item has no parent yet: showing it would make it a window of its
  // own; the layout it joins shows it.
  if (!content_) {
    hide();
  } else if (parentWidget()) {
    show();
  }
}

MainMonitorSwitchButton::MainMonitorSwitchButton(FFI& ffi, const QString& peerId, QWidget* parent)
    : DisplayItem(ffi, peerId, parent) {
  setObjectName(QStringLiteral("MainMonitorSwitchButton"));
  rebuild();
}

// Null, and so hidden, with fewer than two displays, while privacy mode forbids switching, or when
// the local option is off.
QWidget* MainMonitorSwitchButton::build() {
  MonitorCycle cycle(ffi_);
  if (cycle.total() < 2 || !displaySwitchAllowed(ffi_) ||
      !mainGetLocalBoolOptionSync(ffi_.context(), QStringLiteral("allow-monitor-switch-main-toolbar"))) {
    return nullptr;
  }
  QPointer<FFI> ffi(&ffi_);
  IconMenuButton::Params params;
  params.icon = new ToolbarGlyph(ToolbarGlyphKind::displaySwitcher, Qt::white, 0,
                                 GlyphLabel{cycle.label(), 11, Qt::black, -0.125});
  params.color = QColor(ToolbarTheme::accentColor);
  params.hoverColor = QColor(ToolbarTheme::accentColor);
  params.topLevel = true;
  // Creates a fresh cycle at the press, so the step starts from the display shown then and not
  // from the one known at build time.
  params.onPressed = [ffi] {
    if (ffi) MonitorCycle(*ffi).next();
  };
  auto* button = new IconMenuButton(ffi_.context(), std::move(params));
  button->setToolTip(plainToolTip(cycle.tooltip()));
  return button;
}

MinimizedMonitorSwitchButton::MinimizedMonitorSwitchButton(FFI& ffi, const QString& peerId, QWidget* parent)
    : DisplayItem(ffi, peerId, parent) {
  setObjectName(QStringLiteral("MinimizedMonitorSwitchButton"));
  rebuild();
}

// Needs both local options: switching off the main toolbar's button removes this one as well,
// whatever its own option says.
QWidget* MinimizedMonitorSwitchButton::build() {
  WindowContext& ctx = ffi_.context();
  MonitorCycle cycle(ffi_);
  if (!mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-monitor-switch-main-toolbar")) ||
      !mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-monitor-switch-min-toolbar")) || cycle.total() < 2 ||
      !displaySwitchAllowed(ffi_)) {
    return nullptr;
  }
  QPointer<FFI> ffi(&ffi_);
  auto* glyph = new ToolbarGlyph(ToolbarGlyphKind::displaySwitcher, QColor(ToolbarTheme::accentColor), 20,
                                 GlyphLabel{cycle.label(), 9, Qt::white, -0.125});
  return new ToolbarTextButton(glyph, cycle.tooltip(), [ffi] {
    if (ffi) MonitorCycle(*ffi).next();
  });
}

// ---- the selector ---------------------------------------------------------------------------------

namespace {

// The sub-menu's row of display buttons.
class MonitorRowEntry : public PopupMenuEntry {
 public:
  explicit MonitorRowEntry(const std::vector<QWidget*>& buttons) {
    setObjectName(QStringLiteral("monitorRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* button : buttons) layout->addWidget(button);
    // The size is fixed after the buttons are added, as the layout's hint depends on them.
    setFixedSize(layout->sizeHint());
  }
};

}  // namespace

MonitorMenu::MonitorMenu(FFI& ffi, const QString& peerId, ToolbarEdge edge, QWidget* parent)
    : DisplayItem(ffi, peerId, parent), edge_(edge) {
  setObjectName(QStringLiteral("MonitorMenu"));
  // Called after edge_ is set, because build uses it to choose the direction of the row.
  rebuild();
}

bool MonitorMenu::showMonitorsToolbar() const {
  return mainGetUserDefaultOptionText(ffi_.context(), QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y");
}

bool MonitorMenu::supportIndividualWindows() const { return ffi_.ffiModel().peerInfo().isSupportMultiUiSession; }

// Makes one button per display, plus one for all monitors if the peer supports several UI sessions
// and has more than one display. isMulti is true for the row in the toolbar and false for the
// submenu, where tooltips and wider margins are added. The buttons have no parent, so the caller
// must put them in a layout.
std::vector<QWidget*> MonitorMenu::buildMonitorList(bool isMulti) {
  std::vector<QWidget*> buttons;
  const int n = static_cast<int>(displaysOf(ffi_).size());
  const int current = currentDisplayOf(ffi_);
  QPointer<MonitorMenu> self(this);
  auto button = [&](int index) {
    const bool isCurrent = index == current;
    IconMenuButton::Params params;
    params.color = QColor(isCurrent ? ToolbarTheme::accentColor : ToolbarTheme::inactiveColor);
    params.hoverColor = QColor(isCurrent ? ToolbarTheme::accentColor : ToolbarTheme::hoverInactiveColor);
    if (!isMulti) {
      // Index 1 yields "#{2} monitor".
      params.tooltip = index == -1 ? QStringLiteral("All monitors")
                                   : QStringLiteral("#{") + QString::number(index + 1) + QStringLiteral("} monitor");
      params.hMargin = 6;
      params.vMargin = 12;
    }
    if (index == -1) {
      auto* map = new MonitorMap(ffi_, QColor(ToolbarTheme::accentColor));
      params.width = map->width();
      params.icon = map;
    } else {
      auto* glyph = new ToolbarGlyph(
          ToolbarGlyphKind::screen, Qt::white, 0,
          GlyphLabel{QString::number(index + 1), 12,
                     QColor(isCurrent ? ToolbarTheme::accentColor : ToolbarTheme::inactiveColor), 0});
      glyph->setMinimumHeight(20);
      params.icon = glyph;
    }
    params.onPressed = [self, index, isMulti] {
      if (self) self->onPressed(index, isMulti);
    };
    auto* widget = new IconMenuButton(ffi_.context(), std::move(params));
    // Records which display the button stands for, with -1 for all monitors.
    widget->setProperty("display", index);
    buttons.push_back(widget);
  };
  for (int i = 0; i < n; ++i) button(i);
  if (supportIndividualWindows() && n > 1) button(-1);
  return buttons;
}

// Peers without support for several UI sessions get only the row of buttons; others also get a
// checkbox for opening displays in separate windows. showDisplay reads that option at each press,
// so a change counts from the next switch on.
std::vector<PopupMenuEntry*> MonitorMenu::buildMonitorSubmenuWidget() {
  std::vector<PopupMenuEntry*> rows{new MonitorRowEntry(buildMonitorList(false))};
  if (!supportIndividualWindows()) return rows;
  rows.push_back(new PopupMenuDivider(ToolbarTheme::dividerSpaceToAction));
  WindowContext& ctx = ffi_.context();
  auto b = bind(ctx);
  const bool individual =
      b && (*b)->sessionGetDisplaysAsIndividualWindows(ffi_.sessionId()).value_or(std::nullopt) ==
               QStringLiteral("Y");
  QPointer<FFI> ffi(&ffi_);
  auto* label = plainLabel(translate(ctx, QStringLiteral("Show displays as individual windows")));
  rows.push_back(new CkbMenuButton(
      ffi_, individual,
      [ffi](bool v) {
        // The session and the value are parameters, not captures, so they live in the coroutine
        // frame after this handler has returned.
        [[maybe_unused]] auto stored = [](QPointer<FFI> ffi, bool v) -> QCoro::Task<void> {
          if (!ffi) co_return;
          auto b = bind(ffi->context());
          if (!b) co_return;
          co_await (*b)->sessionSetDisplaysAsIndividualWindows(ffi->sessionId(),
                                                              v ? QStringLiteral("Y") : QStringLiteral("N"));
        }(ffi, v);
      },
      label));
  return rows;
}

// Handles a press from either form of the selector. The menu is dismissed first, so it closes even
// if the chosen display is already shown and no switch follows. The cursor position is updated
// only for presses made in the menu.
void MonitorMenu::onPressed(int index, bool isMulti) {
  if (!isMulti) menuDismissCallback(ffi_);
  if (index == currentDisplayOf(ffi_)) return;
  showDisplay(ffi_, index, !isMulti);
}

QWidget* MonitorMenu::build() {
  // rebuild has already scheduled the old button for deletion, so the pointer is cleared before
  // any return that creates no new one.
  submenu_ = nullptr;
  if (displaysOf(ffi_).size() < 2 || !displaySwitchAllowed(ffi_)) return nullptr;
  const bool alongSide = edge_ == ToolbarEdge::left || edge_ == ToolbarEdge::right;
  if (showMonitorsToolbar()) {
    // The row runs along the edge the toolbar is docked at.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("monitorButtons"));
    auto* layout = new QBoxLayout(alongSide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* button : buildMonitorList(true)) layout->addWidget(button);
    return row;
  }
  // The selector's icon is the map itself, with the current display darkened; rebuild makes a new
  // one when the displays change.
  auto* map = new MonitorMap(ffi_, withAlpha(Qt::black, 0.38));
  QPointer<MonitorMenu> self(this);
  IconSubmenuButton::Params params;
  params.tooltip = QStringLiteral("Select Monitor");
  params.width = map->width();
  params.icon = map;
  PopupMenuStyle style;
  style.borderColor = MyTheme::of(ffi_.context()).colors.toolbarBorder;
  style.radius = ToolbarTheme::menuBorderRadius;
  style.padding = QMargins(6, 0, 6, 0);
  params.menuStyle = style;
  // Rows are created on each request, so they show the display and the checkbox state of that
  // moment; if this item is gone, the menu is empty.
  params.menuChildrenGetter = [self](IconSubmenuButton&) {
    return self ? self->buildMonitorSubmenuWidget() : std::vector<PopupMenuEntry*>{};
  };
  submenu_ = new IconSubmenuButton(ffi_.context(), ffi_, std::move(params));
  return submenu_;
}

}  // namespace ui
