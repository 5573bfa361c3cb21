#pragma once
// The toolbar's ways to choose which of the peer's displays the session
// shows: the cycle buttons of the expanded toolbar and of the collapsed
// handle, and the selector (a row of display buttons, or a sub-menu with a
// small map of the displays). A chosen display replaces the one in the tab,
// or opens in a window of its own when the peer serves several UI sessions
// and the session asks for individual windows.

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models/peer_info.h"
#include "widgets/popup_menu.h"

namespace ui {

class FFI;
class IconSubmenuButton;

// The edges of the session view the toolbar docks at, in this order.
enum class ToolbarEdge { top, right, bottom, left };

// Whether a display switch keeps the privacy mode `implKey` working.
bool allowDisplaySwitchInPrivacyMode(const PeerInfo& peerInfo, const QString& implKey);
// The display items' rule: privacy mode off, or on with an implementation
// that a display switch keeps working.
bool displaySwitchAllowed(FFI& ffi);
// The display (-1: all of them) the session shows now.
int currentDisplayOf(FFI& ffi);
// Shows display `index` (-1: all): in its own window or tab when the peer
// serves several UI sessions and the session's individual-windows setting
// is "Y", else in this session's tab.
void showDisplay(FFI& ffi, int index, bool updateCursorPos);

// Steps through the displays one after the other.
class MonitorCycle {
 public:
  explicit MonitorCycle(FFI& ffi) : ffi_(ffi) {}
  int total() const;
  int current() const;
  bool inRange() const;
  // The current display's number, or "*" when all (or none) are shown.
  QString label() const;
  // "Switch display (2/3)" in English.
  QString tooltip() const;
  // The display after the current one, wrapping; the first from "all".
  // Nothing with fewer than two displays.
  void next();

 private:
  FFI& ffi_;
};

// The display map's drawing: k scales the peer's coordinates so that all
// displays together are 24 high on a strip 32 high, m is the margin around
// them; one box per display, in list order.
struct MonitorMapLayout {
  double k = 0;
  double m = 0;
  std::vector<QRectF> boxes;
  QSizeF size;
};
// Empty (no boxes, size 0) without a bounding rectangle.
MonitorMapLayout monitorMapLayout(const std::vector<Display>& displays, std::optional<QRectF> bounds);

// A widget of the toolbar that builds its content again whenever the
// displays, the current display or the privacy mode change. It hides itself
// while its content is empty.
class DisplayItem : public QWidget {
  Q_OBJECT
 public:
  ~DisplayItem() override;
  // Builds the content again now.
  void rebuild();

 protected:
  // `peerId`: the session's peer, which the session may not know yet.
  DisplayItem(FFI& ffi, const QString& peerId, QWidget* parent);
  // The content for the state of now; none shows nothing.
  virtual QWidget* build() = 0;
  FFI& ffi_;
  QString peerId_;

 private:
  QWidget* content_ = nullptr;
  uint64_t displaysListener_ = 0;
  uint64_t currentListener_ = 0;
  uint64_t privacyListener_ = 0;
};

// The display-cycle button of the expanded toolbar: shown with two or more
// displays.
class MainMonitorSwitchButton : public DisplayItem {
  Q_OBJECT
 public:
  MainMonitorSwitchButton(FFI& ffi, const QString& peerId, QWidget* parent = nullptr);

 protected:
  QWidget* build() override;
};

// The display-cycle button of the collapsed handle: shown with two or more
// displays when both "allow-monitor-switch-main-toolbar" and
// "allow-monitor-switch-min-toolbar" are on and privacy mode allows it.
class MinimizedMonitorSwitchButton : public DisplayItem {
  Q_OBJECT
 public:
  MinimizedMonitorSwitchButton(FFI& ffi, const QString& peerId, QWidget* parent = nullptr);

 protected:
  QWidget* build() override;
};

// A flat button of the handle: no padding, its content on a background
// tinted while hovered, a left click released over it presses it.
class ToolbarTextButton : public QWidget {
  Q_OBJECT
 public:
  // `background`: the normal background; the hover tint is it (or the
  // accent colour without one) at 15 % opacity.
  ToolbarTextButton(QWidget* content, QString tooltip, std::function<void()> onPressed,
                    std::optional<QColor> background = std::nullopt, QWidget* parent = nullptr);
  bool hovered() const { return hover_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPressed_;
  std::optional<QColor> background_;
  bool hover_ = false;
};

// The map of the peer's displays, the current one filled with `highlight`.
class MonitorMap : public QWidget {
  Q_OBJECT
 public:
  MonitorMap(FFI& ffi, QColor highlight, QWidget* parent = nullptr);
  const MonitorMapLayout& layout() const { return layout_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  FFI& ffi_;
  QColor highlight_;
  MonitorMapLayout layout_;
};

// The display selector.
class MonitorMenu : public DisplayItem {
  Q_OBJECT
 public:
  MonitorMenu(FFI& ffi, const QString& peerId, ToolbarEdge edge, QWidget* parent = nullptr);

  // The default session option "show_monitors_toolbar" is "Y": the display
  // buttons stand in the toolbar instead of a sub-menu.
  bool showMonitorsToolbar() const;
  // The peer serves several session windows at once.
  bool supportIndividualWindows() const;
  // One button per display, then the all-monitors button (-1) when the peer
  // serves several sessions and has more than one display.
  std::vector<QWidget*> buildMonitorList(bool isMulti);
  // The sub-menu's rows: the buttons, and the individual-windows check row
  // below a divider when the peer serves several sessions.
  std::vector<PopupMenuEntry*> buildMonitorSubmenuWidget();
  void onPressed(int index, bool isMulti);
  // The sub-menu button; none in the row form.
  IconSubmenuButton* submenuButton() const { return submenu_; }

 protected:
  QWidget* build() override;

 private:
  ToolbarEdge edge_;
  IconSubmenuButton* submenu_ = nullptr;
};

}  // namespace ui
