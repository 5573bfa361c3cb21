#pragma once
// The pieces the session toolbar and its menus are made of: the toolbar's
// colours and menu style, the square icon button, the icon button and the
// text row that open a sub-menu, the check and radio rows, the dismiss
// callback with the pointer tracking of menu rows, the edge-thickness
// slider, and the tab-menu entries that send Ctrl+Alt+Del or lock the peer.

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/theme.h"
#include "widgets/menu_entries.h"
#include "widgets/popup_menu.h"

namespace ui {

class FFI;
struct WindowContext;

namespace ToolbarTheme {
// Active toggles, the current display, every sub-menu button, and the
// default hover tint.
inline constexpr QRgb accentColor = 0xFFEA4928;
inline constexpr QRgb inactiveColor = 0xFF424242;       // grey 800
inline constexpr QRgb hoverInactiveColor = 0xFF303030;  // grey 850
// Close and stop actions.
inline constexpr QRgb redColor = 0xFFF44336;
inline constexpr QMargins menuPadding{6, 14, 6, 14};
inline constexpr double menuBorderRadius = 7;
inline constexpr int dividerSpaceToAction = 14;

QColor borderColor(const QWidget& context);
QColor dividerColor(const QWidget& context);
// A one-pixel border, rounded by menuBorderRadius, padded by menuPadding.
PopupMenuStyle defaultMenuStyle(const QWidget& context);
}  // namespace ToolbarTheme

// Sends the peer a pointer move without buttons at the last known position,
// so the peer's cursor catches up once a menu row was chosen.
void menuDismissCallback(FFI& ffi);
// Every move of the pointer over `child` becomes the session's last known
// pointer position (window coordinates); returns `child`.
QWidget* buildPointerTrackWidget(QWidget* child, FFI& ffi);

// What the toolbar's icon buttons share: the icon (a widget, or the asset
// drawn) on a box of radius 8 inside fixed margins, hover tracking, and a
// left click released over the button.
class ToolbarIconBox : public QWidget {
  Q_OBJECT
 public:
  bool hovered() const { return hover_; }
  QRect box() const { return box_; }
  // The box's colour at this moment.
  virtual QColor boxColor() const = 0;

 protected:
  ToolbarIconBox(WindowContext& ctx, const QString& tooltip, const QString& asset, QWidget* icon, int width,
                 int hMargin, int vMargin, QWidget* parent);
  virtual void clicked() = 0;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect box_;
  bool drawAsset_;
  bool hover_ = false;
};

// A square icon button of the toolbar whose box takes `hoverColor` while
// hovered.
class IconMenuButton : public ToolbarIconBox {
  Q_OBJECT
 public:
  struct Params {
    QString assetName;           // drawn when no icon is given
    QWidget* icon = nullptr;     // used instead of the asset
    QString tooltip;             // translated when shown
    QColor color;
    QColor hoverColor;
    std::function<void()> onPressed;
    std::optional<int> hMargin;  // 2 when none
    std::optional<int> vMargin;  // 6 when none
    bool topLevel = false;       // stands on its own in the toolbar
    std::optional<int> width;    // 32 when none
  };
  IconMenuButton(WindowContext& ctx, Params params, QWidget* parent = nullptr);
  bool topLevel() const { return params_.topLevel; }
  QColor boxColor() const override { return hovered() ? params_.hoverColor : params_.color; }

 protected:
  void clicked() override;

 private:
  Params params_;
};

// An icon button on an accent box that opens a sub-menu below itself. The
// rows come from the getter each time the button builds; a row may call
// setState to have them built again.
class IconSubmenuButton : public ToolbarIconBox {
  Q_OBJECT
 public:
  using ChildrenGetter = std::function<std::vector<PopupMenuEntry*>(IconSubmenuButton& state)>;
  struct Params {
    ChildrenGetter menuChildrenGetter;
    QString tooltip;
    QString svg;
    QWidget* icon = nullptr;
    std::optional<int> width;  // 32 when none
    std::optional<PopupMenuStyle> menuStyle;
  };
  IconSubmenuButton(WindowContext& ctx, FFI& ffi, Params params, QWidget* parent = nullptr);
  ~IconSubmenuButton() override;
  // Runs `change`, then builds the open menu's rows again.
  void setState(const std::function<void()>& change = {});
  void openMenu();
  PopupMenuRoute* menu() const { return menu_; }
  QColor boxColor() const override { return QColor(ToolbarTheme::accentColor); }

 protected:
  void clicked() override { openMenu(); }

 private:
  std::vector<PopupMenuEntry*> children();

  WindowContext& ctx_;
  QPointer<FFI> ffi_;
  Params params_;
  QPointer<PopupMenuRoute> menu_;
};

// A text row that opens its rows in a sub-menu with the toolbar's style.
class SubmenuButton : public PopupSubMenuItem {
  Q_OBJECT
 public:
  using Children = std::function<std::vector<PopupMenuEntry*>()>;
  SubmenuButton(WindowContext& ctx, FFI& ffi, Children menuChildren, QWidget* child, QWidget* parent = nullptr);
};

// A row of the toolbar's menus: the menu closes when it is chosen (unless
// it says otherwise), then the dismiss callback, then its action. Without an
// action it is disabled.
class ToolbarMenuRow : public PopupMenuItem {
  Q_OBJECT
 public:
  ToolbarMenuRow(FFI& ffi, QWidget* lead, QWidget* child, std::function<void()> onChosen, bool closeOnActivate,
                 bool dismissWhenKept);

 protected:
  void onClicked() override;
  QColor overlayColor() const override;

 private:
  QPointer<FFI> ffi_;
  std::function<void()> onChosen_;
  bool closeOnActivate_;
  bool dismissWhenKept_;
};

// A check row; `value` none shows an empty box.
class CkbMenuButton : public ToolbarMenuRow {
  Q_OBJECT
 public:
  CkbMenuButton(FFI& ffi, std::optional<bool> value, std::function<void(bool)> onChanged, QWidget* child);
  std::optional<bool> value() const { return value_; }

 private:
  std::optional<bool> value_;
};

// A radio row, not generic: RdoMenuButton<T> makes it.
class RadioMenuRow : public ToolbarMenuRow {
  Q_OBJECT
 public:
  RadioMenuRow(FFI& ffi, bool selected, std::function<void()> onChosen, QWidget* child, bool closeOnActivate);
  bool selected() const { return selected_; }

 private:
  bool selected_;
};

template <class T>
class RdoMenuButton : public RadioMenuRow {
 public:
  RdoMenuButton(FFI& ffi, T value, T groupValue, std::function<void(T)> onChanged, QWidget* child,
                bool closeOnActivate)
      : RadioMenuRow(ffi, value == groupValue,
                     onChanged ? std::function<void()>([onChanged, value] { onChanged(value); })
                               : std::function<void()>(),
                     child, closeOnActivate) {}
};

// The slider of the toolbar's edge thickness, 20 to 150 pixels in steps of
// one, with the value on its thumb.
class EdgeThicknessControl : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMin = 20;
  static constexpr double kMax = 150;
  EdgeThicknessControl(double value, std::function<void(double)> onChanged = {},
                       std::optional<ThemeData::ColorScheme> colorScheme = std::nullopt, QWidget* parent = nullptr);
  double value() const { return value_; }
  void setValue(double value);
  // What a screen reader announces: the whole pixels, cut off.
  int announcedValue() const;
  // The value's text for accessibility and on the thumb: the nearest whole
  // pixels and "px".
  QString semanticValueText() const;
  QString thumbText() const;
  QRect thumbRect() const;
  QSize sizeHint() const override { return {240, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double valueAt(double x) const;
  void change(double value);
  QColor primary() const;

  double value_;
  std::function<void(double)> onChanged_;
  std::optional<ThemeData::ColorScheme> colorScheme_;
  bool dragging_ = false;
};

// The entries of a remote-desktop tab's menu that send Ctrl+Alt+Del or lock
// the peer's screen, then run `dismiss`; and what they send, for the
// toolbar's menu that builds entries of its own kind.
struct RemoteMenuEntry {
  static void sendCtrlAltDel(WindowContext& ctx, const QUuid& sessionId);
  static void sendLockScreen(WindowContext& ctx, const QUuid& sessionId);
  static std::shared_ptr<MenuEntryButton> insertCtrlAltDel(WindowContext& ctx, QUuid sessionId,
                                                           std::function<void()> dismiss);
  static std::shared_ptr<MenuEntryButton> insertLock(WindowContext& ctx, QUuid sessionId,
                                                     std::function<void()> dismiss);
};

}  // namespace ui
