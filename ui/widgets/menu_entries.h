#pragma once
// Context menus described as lists of entries rather than widgets: buttons,
// dividers, check entries and sub-menus. Each entry builds its rows of the
// popup menu for a MenuConfig; the caller flattens them in order and shows
// them with showMenu or in an inline PopupMenu. A sub-menu opens beside its
// row in a panel over the same window, after 200 ms of hover or on a click,
// and closes 400 ms after the pointer went on to another row of its menu.

#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"
#include "widgets/popup_menu.h"

namespace ui {

class UiTimer;
struct WindowContext;
class PopupSubMenuItem;

struct MenuConfig {
  int height = 20;
  int dividerHeight = 3;
  // A fixed width for button and check rows; none: as wide as they need.
  std::optional<int> boxWidth;
};

enum class SwitchType { scheckbox };

struct MenuTextStyle {
  QColor color;
  double size = 14;
  int weight = 400;
  friend bool operator==(const MenuTextStyle&, const MenuTextStyle&) = default;
};

using LabelBuilder = std::function<QWidget*(const MenuTextStyle&)>;
// A label of `text` in the style it is given.
LabelBuilder textLabel(QString text);
void applyTextStyle(QWidget& label, const MenuTextStyle& style);

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;

  // The rows of this entry, for the window `ctx` (its theme and clock).
  virtual std::vector<PopupMenuEntry*> build(WindowContext& ctx, const MenuConfig& config) = 0;

  // The theme's large-title colour, 14, weight 400.
  static MenuTextStyle enabledStyle(const WindowContext& ctx);
  // Grey, 14, weight 400.
  static MenuTextStyle disabledStyle();

  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // Owned by the caller; none means enabled.
  std::shared_ptr<Observable<bool>> enabled;
};

using MenuEntries = std::vector<std::shared_ptr<MenuEntryBase>>;

// Every entry's rows, in order.
std::vector<PopupMenuEntry*> buildMenuEntries(const MenuEntries& entries, WindowContext& ctx,
                                              const MenuConfig& config);

class MenuEntryButton : public MenuEntryBase {
 public:
  MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> onActivate, QMargins padding = {});
  std::vector<PopupMenuEntry*> build(WindowContext& ctx, const MenuConfig& config) override;
  // What a click does: the menu closes first when the entry says so, then
  // the dismiss callback, then the action. `row` is the clicked row.
  void click(const QWidget& row);

  LabelBuilder labelBuilder;
  std::function<void()> onActivate;
  QMargins padding;
};

class MenuEntryDivider : public MenuEntryBase {
 public:
  std::vector<PopupMenuEntry*> build(WindowContext& ctx, const MenuConfig& config) override;
};

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  MenuEntrySwitchBase(SwitchType switchType, QString text) : switchType(switchType), text(std::move(text)) {}
  std::vector<PopupMenuEntry*> build(WindowContext& ctx, const MenuConfig& config) override;

  virtual std::shared_ptr<Observable<bool>> currentValue() const = 0;
  // Stores the value; nothing for none.
  virtual QCoro::Task<void> setOption(std::optional<bool> value) = 0;
  bool isEnabled() const { return !enabled || enabled->value(); }
  // Closes the menu when the entry says so and it can, then the dismiss
  // callback.
  void tryPop(const QWidget& row);

  SwitchType switchType;
  QString text;
  std::optional<QMargins> padding;
  // Set at the first build to the enabled style.
  std::shared_ptr<Observable<MenuTextStyle>> textStyle;
};

// A check entry that reads its value from a store once made and again after
// every change, so it shows what the store really holds.
class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  using Getter = std::function<QCoro::Task<bool>()>;
  using Setter = std::function<QCoro::Task<void>(bool)>;
  // Starts the first read of the value, without waiting for it.
  static std::shared_ptr<MenuEntrySwitch> create(SwitchType switchType, QString text, Getter getter, Setter setter,
                                                 bool dismissOnClicked = false,
                                                 std::shared_ptr<Observable<bool>> enabled = nullptr,
                                                 std::optional<QMargins> padding = std::nullopt);
  MenuEntrySwitch(SwitchType switchType, QString text, Getter getter, Setter setter);

  std::shared_ptr<Observable<bool>> currentValue() const override { return current_; }
  QCoro::Task<void> setOption(std::optional<bool> value) override;

  Getter valueGetter;
  Setter valueSetter;

 private:
  std::shared_ptr<Observable<bool>> current_ = std::make_shared<Observable<bool>>(false);
};

// A check entry over a value the caller keeps.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
 public:
  using Setter = std::function<QCoro::Task<void>(bool)>;
  MenuEntrySwitchSync(SwitchType switchType, QString text, std::shared_ptr<Observable<bool>> currentValue,
                      Setter setter);

  std::shared_ptr<Observable<bool>> currentValue() const override { return current_; }
  QCoro::Task<void> setOption(std::optional<bool> value) override;

  Setter valueSetter;

 private:
  std::shared_ptr<Observable<bool>> current_;
};

class MenuEntrySubMenu : public MenuEntryBase {
 public:
  MenuEntrySubMenu(QString text, MenuEntries entries, QMargins padding = {}, double arrowScale = 1);
  std::vector<PopupMenuEntry*> build(WindowContext& ctx, const MenuConfig& config) override;

  QString text;
  MenuEntries entries;
  QMargins padding;
  double arrowScale;
};

// How long the pointer rests on a sub-menu's row before it opens, and how
// long after it moved on to another row the sub-menu closes.
inline constexpr std::chrono::milliseconds kSubmenuOpenDelay{200};
inline constexpr std::chrono::milliseconds kSubmenuCloseDelay{400};

// The panel of an open sub-menu: placed beside its row, on the left when
// the right has no room.
class PopupMenuOverlay : public QWidget {
  Q_OBJECT
 public:
  PopupMenuOverlay(PopupSubMenuItem& owner, QRectF anchorRect, std::vector<PopupMenuEntry*> entries, QWidget* layer,
                   PopupMenuStyle style = {});
  PopupMenuBody* body() const { return body_; }
  QRectF anchorRect() const { return anchorRect_; }
  // The card, in the layer's coordinates.
  QRect cardRect() const;
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<PopupSubMenuItem> owner_;
  QRectF anchorRect_;
  PopupMenuBody* body_;
};

// The row of a sub-menu. Its sub-entries are built each time it opens.
class PopupSubMenuItem : public PopupMenuItem {
  Q_OBJECT
 public:
  using EntriesBuilder = std::function<std::vector<PopupMenuEntry*>()>;
  PopupSubMenuItem(WindowContext& ctx, QWidget* row, QMargins padding, int height, EntriesBuilder entries,
                   bool hasEntries,
                   std::shared_ptr<Observable<bool>> enabled, QWidget* parent = nullptr);
  ~PopupSubMenuItem() override;

  WindowContext& context() const { return ctx_; }
  bool submenuOpen() const { return panel_ != nullptr; }
  PopupMenuOverlay* panel() const { return panel_; }
  bool isItemEnabled() const { return !enabled_ || enabled_->value(); }
  // The sub-menu's dismiss: it closes, and so does the menu when its route
  // is current.
  void dismissSubmenu();
  void openSubmenu();
  void closeSubmenu();
  void handleTap() override;

  // The look of the panel's card.
  PopupMenuStyle panelStyle;

 protected:
  void onClicked() override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  QColor overlayColor() const override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hoverTrigger(bool entered);
  bool routeIsCurrent() const;
  // The parent menu's visible list, in the panel layer's coordinates.
  QRect menuArea(QWidget* layer) const;

  WindowContext& ctx_;
  EntriesBuilder entries_;
  bool hasEntries_;
  std::shared_ptr<Observable<bool>> enabled_;
  uint64_t enabledListener_ = 0;
  UiTimer* timer_ = nullptr;
  QPointer<PopupMenuOverlay> panel_;
};

// The nearest open sub-menu around `widget` (it lies in its panel); null when none.
PopupSubMenuItem* enclosingSubmenu(const QWidget* widget);
// Closes the sub-menu `widget` is in, and its menu, when that menu's route
// is current; false when there is no such sub-menu or route.
bool dismissSubmenuScope(const QWidget* widget);

}  // namespace ui
