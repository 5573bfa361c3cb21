#pragma once
// The application's own popup menu, in place of the toolkit's: it appears and
// goes without any transition, puts its top-left corner exactly at the point
// asked for, keeps off the window edges only by the window's own padding, and
// can sit beside an anchor rectangle, flipping to its left when there is no
// room on the right (sub-menus rely on that).
//
// Two forms: a route that showMenu pushes over the window (a click outside
// or Escape closes it), and the inline PopupMenu that its owner places
// itself. Both show a card of PopupMenuEntry rows that scrolls when it is
// taller than the room it has.

#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/one_shot.h"

class QScrollArea;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class PopupMenuRoute;

// Distances of a rectangle's edges from those of its container.
struct RelativeRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  static RelativeRect fromRect(const QRectF& rect, const QSizeF& container) {
    return {rect.left(), rect.top(), container.width() - rect.right(), container.height() - rect.bottom()};
  }
  static RelativeRect fromPoint(const QPointF& point, const QSizeF& container) {
    return fromRect(QRectF(point, QSizeF(0, 0)), container);
  }
  friend bool operator==(const RelativeRect&, const RelativeRect&) = default;
};

// Per window: the window's padding (the room its frame or notch takes at
// each edge), which menus keep clear of.
struct PopupMenuSettings {
  QMargins windowPadding;
};

// Where a menu goes in the room it has.
struct PopupMenuLayout {
  RelativeRect position;
  std::optional<QRectF> anchorRect;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  QMarginsF padding;

  // The largest the menu may be in `available`.
  QSizeF maxSize(const QSizeF& available) const;
  // The top-left corner of a menu of `menu` size in `available`.
  QPointF place(const QSizeF& available, const QSizeF& menu) const;
};

// One row of a popup menu. The rows report their laid-out size.
class PopupMenuEntry : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::function<void(QSize)> onLayout;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// A row that runs its tap callback and then closes the menu it is in.
class PopupMenuItem : public PopupMenuEntry {
  Q_OBJECT
 public:
  // Without padding the row takes 16 at its start and end.
  PopupMenuItem(QWidget* child, std::function<void()> onTap = {}, std::optional<QMargins> padding = std::nullopt,
                int height = 20, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  int rowHeight() const { return height_; }
  bool hovered() const { return hovered_; }
  // The tap callback, then the menu closes when it can.
  virtual void handleTap();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // What a click on the row does; handleTap unless a subclass says otherwise.
  virtual void onClicked() { handleTap(); }
  // The highlight colour over the row, transparent when none.
  virtual QColor overlayColor() const;
  void setChild(QWidget* child);

  bool pressed_ = false;

 private:
  QWidget* child_ = nullptr;
  std::function<void()> onTap_;
  int height_;
  bool hovered_ = false;
};

// A horizontal line of its height.
class PopupMenuDivider : public PopupMenuEntry {
  Q_OBJECT
 public:
  explicit PopupMenuDivider(int height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The look of a menu's card beyond the theme's: toolbar menus have a border
// and padding of their own.
struct PopupMenuStyle {
  std::optional<QColor> borderColor;
  std::optional<double> radius;
  QMargins padding{0, 8, 0, 8};
};

// The card with the rows, as wide as its widest row, scrolling when it is
// given less height than its rows need.
class PopupMenuBody : public QWidget {
  Q_OBJECT
 public:
  PopupMenuBody(std::vector<PopupMenuEntry*> items, PopupMenuStyle style = {}, QWidget* parent = nullptr);
  const std::vector<PopupMenuEntry*>& items() const { return items_; }
  // Replaces the rows; the old ones go.
  void setItems(std::vector<PopupMenuEntry*> items);
  // The size the rows want, limited to `max`.
  QSize menuSize(const QSize& max) const;
  QSize sizeHint() const override;
  QScrollArea* scrollArea() const { return scroll_; }
  // The rectangle of the visible list, in this card's coordinates.
  QRect listArea() const;
  // Each row's laid-out size, by index; empty until it was laid out.
  const std::vector<std::optional<QSize>>& itemSizes() const { return itemSizes_; }
  std::function<void()> onItemsChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::vector<PopupMenuEntry*> items_;
  std::vector<std::optional<QSize>> itemSizes_;
  PopupMenuStyle style_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

// The inline form: its owner puts it where the menu must appear. `close`,
// when given, is how its rows close it.
class PopupMenu : public QWidget {
  Q_OBJECT
 public:
  PopupMenu(std::vector<PopupMenuEntry*> items, std::function<void()> close = {}, QWidget* parent = nullptr);
  PopupMenuBody* body() const { return body_; }
  bool canClose() const { return static_cast<bool>(close_); }
  void close() const {
    if (close_) close_();
  }

 private:
  PopupMenuBody* body_;
  std::function<void()> close_;
};

struct ShowMenuOptions {
  std::optional<double> elevation;  // 8 when none
  std::optional<QRectF> anchorRect;
  PopupMenuStyle style;
};

// The route form: covers the window's overlay, shows the card where the
// layout puts it and goes at a click outside, at Escape, or when a row
// closes it. It deletes itself once closed.
class PopupMenuRoute : public QWidget {
  Q_OBJECT
 public:
  PopupMenuRoute(WindowContext& ctx, QWidget* overlay, std::vector<PopupMenuEntry*> items, RelativeRect position,
                 ShowMenuOptions options);
  ~PopupMenuRoute() override;
  PopupMenuBody* body() const { return body_; }
  double elevation() const { return elevation_; }
  bool isOpen() const { return open_; }
  // Whether no other menu route lies above this one.
  bool isCurrent() const;
  // Closes the menu; the awaiting showMenu resumes.
  void pop();
  engine::OneShot<bool> closed() const { return closed_; }
  void setPosition(RelativeRect position, std::optional<QRectF> anchorRect);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  WindowContext& ctx_;
  // The window's list of open menus.
  std::weak_ptr<void> stack_;
  std::weak_ptr<PopupMenuSettings> settings_;
  QPointer<QWidget> overlay_;
  QPointer<QWidget> previousFocus_;
  PopupMenuBody* body_;
  RelativeRect position_;
  std::optional<QRectF> anchorRect_;
  double elevation_;
  bool open_ = true;
  engine::OneShot<bool> closed_;
};

// The overlay menus of the window are shown in; null before its shell runs.
QWidget* popupMenuOverlay(WindowContext& ctx);

// Pushes a menu route over the window; null when the window has no overlay
// (the items are deleted then).
PopupMenuRoute* pushPopupMenu(WindowContext& ctx, std::vector<PopupMenuEntry*> items, RelativeRect position,
                              ShowMenuOptions options = {});

// Shows a menu and completes, without a value, once it is closed by a row,
// a click outside or Escape.
QCoro::Task<void> showMenu(WindowContext& ctx, std::vector<PopupMenuEntry*> items, RelativeRect position,
                           ShowMenuOptions options = {});

// The menu routes open in the window, bottom first; the newest is current.
std::vector<PopupMenuRoute*> openPopupMenus(WindowContext& ctx);
PopupMenuRoute* currentPopupMenu(WindowContext& ctx);

// The route or inline menu a widget is in.
PopupMenuRoute* enclosingMenuRoute(const QWidget* widget);
PopupMenu* enclosingInlineMenu(const QWidget* widget);
// Whether the menu holding `widget` can be closed by its rows, and closing it.
bool menuCanPop(const QWidget* widget);
void popMenu(const QWidget* widget);

// The widget a sub-menu's panel of a row in `widget`'s menu is shown in: the
// route, else the window of the inline menu.
QWidget* menuPanelLayer(const QWidget* widget);

// A panel that other code attaches to a row sets this property on itself,
// pointing at the row's menu, so that its rows find their route.
inline constexpr const char* kMenuPanelOwner = "menuPanelOwner";

}  // namespace ui
