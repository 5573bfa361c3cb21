/*
 * Remembers where windows were and puts them back. saveWindowPosition records a frame in the
 * context's SaveState and writes it as JSON, after a debounce or at once on a flush, under a key
 * for the window type; remote desktop and camera windows also store it for each peer they report.
 * restoreWindowPosition prefers the peer's frame to the type's, cascades it, replaces implausible
 * values and then applies the window state. setNewConnectWindowFrame chooses between that and a
 * given screen. Further helpers read screen rectangles, build titles and tab labels, and limit
 * resizing and dragging.
 */
#include "shell/window_placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>

#include "base/common.h"
#include "base/ui_clock.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "models/state_model.h"

namespace ui {

namespace {

// Stored widths and heights from 1 to 6480 inclusive are kept; others give way to the default.
constexpr double kMinWindowSize = 1;
constexpr double kMaxWindowSize = 6480;
// The part of a window that must lie on a screen, across and down, for its position to be kept.
constexpr double kMinScreenOverlap = 10;
// Stands in for the right and bottom limit when Qt reports no screens.
constexpr double kNoScreenLimit = 3840;
// Logged by restoreWindowPosition as well, despite the wording.
constexpr const char* kNoWindowIdError = "Error: windowId cannot be null when saving positions for sub window";

// The kinds whose frames are also stored per peer and cascaded on restoring.
bool is_peer_kind(WindowType type) { return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera; }

QString flag_text(std::optional<bool> v) {
  if (!v) return QStringLiteral("null");
  return *v ? QStringLiteral("true") : QStringLiteral("false");
}

QString number_text(std::optional<double> v) { return v ? QString::number(*v) : QStringLiteral("null"); }

// The last frame handed to a save and the debounced write of this window.
struct SaveState {
  // Set before the write has happened: saveWindowPosition compares against it, and the write takes
  // its values from it.
  std::optional<LastWindowPosition> lastSavedWindowPosition;
  // Turns null when the timer is deleted, after which timer() makes a new one.
  QPointer<UiTimer> debounce;
  // A newer change replaces it, so at most one write is waiting.
  std::function<void()> pending;

  // The callback captures `this`, so the SaveState must stay at the same address for as long as
  // its timer can fire.
  UiTimer& timer(WindowContext& ctx) {
    if (!debounce) {
      debounce = uiClock(ctx).createTimer(ctx.engine.window());
      debounce->setCallback([this] {
        // `pending` is emptied before the call, so a write scheduled while it runs is not wiped
        // out afterwards.
        if (auto run = std::exchange(pending, {})) run();
      });
    }
    return *debounce;
  }
  bool running() const { return debounce && debounce->isActive(); }
};

// Gives keys such as "wm_RemoteDesktop" or "wm_incoming_Main". The same key serves the local
// options and each peer's options.
QString kind_key(WindowContext& ctx, WindowType type) { return windowFramePrefix(ctx) + windowTypeName(type); }

std::optional<LastWindowPosition> stored_kind_frame(WindowContext& ctx, WindowType type) {
  auto b = bind(ctx);
  if (!b) return std::nullopt;
  // A failed read turns into empty text, which loads as "no frame", so callers see one kind of
  // absence.
  return LastWindowPosition::loadFromString((*b)->getLocalUiOption(kind_key(ctx, type)).value_or(QString()));
}

std::optional<LastWindowPosition> stored_peer_frame(WindowContext& ctx, WindowType type, const QString& peerId) {
  auto b = bind(ctx);
  if (!b) return std::nullopt;
  return LastWindowPosition::loadFromString(
      (*b)->mainGetPeerUiOptionSync(peerId, kind_key(ctx, type)).value_or(QString()));
}

// Adds the flag to the current state instead of replacing it, so other state flags survive.
void add_maximized(QWidget& window) { window.setWindowState(window.windowState() | Qt::WindowMaximized); }

// A missing or implausible dimension becomes the default.
std::pair<double, double> adjust_restore_size(std::optional<double> width, std::optional<double> height) {
  // Width and height are judged separately: a stored 0 x 700 becomes the default width with height
  // 700.
  auto fit = [](std::optional<double> v, double fallback) {
    if (!v || *v < kMinWindowSize || *v > kMaxWindowSize) return fallback;
    return *v;
  };
  return {fit(width, kDefaultWindowWidth), fit(height, kDefaultWindowHeight)};
}

// The position is kept only where the window would overlap a screen enough
// to be grabbed.
std::optional<QPointF> adjust_restore_offset(std::optional<double> left, std::optional<double> top, double width,
                                             double height) {
  // Half a position is treated as none, and the callers then centre the window.
  if (!left || !top) return std::nullopt;
  const auto screens = QGuiApplication::screens();
  if (!screens.isEmpty()) {
    const QRectF frame(*left, *top, width, height);
    for (const QScreen* screen : screens) {
      const QRectF overlap = frame.intersected(QRectF(screen->availableGeometry()));
      // The overlap must be reached on a single screen. On one whose available area is 1920 wide
      // from 0, a window at left 1910 shows 10 and is kept, while one at 1915 shows 5 and is
      // refused.
      if (overlap.width() >= kMinScreenOverlap && overlap.height() >= kMinScreenOverlap) return QPointF(*left, *top);
    }
    return std::nullopt;
  }
  // Left 3830 passes and 3831 does not. On the other side an 800 wide window may start at -790 but
  // not at -791. A negative top is refused outright, as the upper edge would be out of sight.
  if (*left + kMinScreenOverlap > kNoScreenLimit || *top + kMinScreenOverlap > kNoScreenLimit ||
      *left + width - kMinScreenOverlap < 0 || *top < 0) {
    return std::nullopt;
  }
  return QPointF(*left, *top);
}

QCoro::Task<QStringList> remote_list_of(WindowContext& ctx, qint64 windowId) {
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  if (!mw) co_return QStringList();
  // Asks the window itself which peers it holds; the answer is one comma-separated text. A failed
  // call gives an empty list, so that no peer frame is written.
  const auto reply = co_await mw->invoke(ctx.engine.window_id(), windowId, QStringLiteral("get_remote_list"));
  if (!reply.is_success() || reply.value.isNull()) co_return QStringList();
  co_return reply.value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QCoro::Task<void> save_session_window_position(WindowContext& ctx, WindowType type, qint64 windowId,
                                               LastWindowPosition pos) {
  const bool maximized = pos.isMaximized.value_or(false);
  const bool fullscreen = pos.isFullscreen.value_or(false);
  const QString key = kind_key(ctx, type);
  const QStringList peers = co_await remote_list_of(ctx, windowId);
  // Bound after the wait, so that the core is looked up in its present state once the peers are
  // known.
  auto b = bind(ctx);
  if (!b) co_return;
  for (const auto& peerId : peers) {
    LastWindowPosition frame = pos;
    if (maximized || fullscreen) {
      // Keep the peer's own normal frame where it has one.
      const auto own = stored_peer_frame(ctx, type, peerId);
      // Each value falls back separately: a peer with a stored size but no offsets keeps its size
      // and takes the offsets of `pos`. Storing the enlarged state thus does not cost the peer its
      // normal frame.
      frame.width = own && own->width ? own->width : pos.width;
      frame.height = own && own->height ? own->height : pos.height;
      frame.offsetWidth = own && own->offsetWidth ? own->offsetWidth : pos.offsetWidth;
      frame.offsetHeight = own && own->offsetHeight ? own->offsetHeight : pos.offsetHeight;
      frame.isMaximized = maximized;
      frame.isFullscreen = fullscreen;
    }
    (void)(*b)->mainSetPeerUiOptionSync(peerId, key, frame.toString());
  }
}

QCoro::Task<void> save_window_position_actual(WindowContext& ctx, WindowType type, std::optional<qint64> windowId) {
  auto& state = ctx.state<SaveState>();
  if (!state.lastSavedWindowPosition) co_return;
  // Read when the write starts, so a delayed write uses the newest frame, and copied because
  // another save may replace the shared one while this coroutine waits.
  const LastWindowPosition pos = *state.lastSavedWindowPosition;
  debug_print(QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                  .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"), number_text(pos.width),
                       number_text(pos.height), number_text(pos.offsetWidth), number_text(pos.offsetHeight),
                       flag_text(pos.isMaximized), flag_text(pos.isFullscreen)));
  auto b = bind(ctx);
  if (!b) co_return;
  // The type's frame is written for any kind of window; it is what a peer without a frame of its
  // own falls back on.
  co_await (*b)->setLocalUiOption(kind_key(ctx, type), pos.toString());
  if (is_peer_kind(type) && windowId) co_await save_session_window_position(ctx, type, *windowId, pos);
}

}  // namespace

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  auto fail = [&](const QString& error) -> std::optional<LastWindowPosition> {
    debug_print(QStringLiteral("Failed to load LastWindowPosition \"%1\" %2").arg(text, error));
    return std::nullopt;
  };
  // Called with exceptions off: broken text yields a discarded value, which is tested next.
  const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(QStringLiteral("not a JSON object"));
  LastWindowPosition pos;
  // Reports true for a missing or null entry and leaves the field empty. False means a wrong type,
  // which rejects the whole text rather than that one field.
  auto read = [&]<class T>(const char* key, std::optional<T>& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    // Whole numbers are accepted for sizes and offsets, so 1280 and 1280.0 load alike.
    if (std::is_same_v<T, bool> ? !it->is_boolean() : !it->is_number()) return false;
    out = it->template get<T>();
    return true;
  };
  if (!read("width", pos.width) || !read("height", pos.height) || !read("offsetWidth", pos.offsetWidth) ||
      !read("offsetHeight", pos.offsetHeight) || !read("isMaximized", pos.isMaximized) ||
      !read("isFullscreen", pos.isFullscreen)) {
    return fail(QStringLiteral("a value of the wrong type"));
  }
  return pos;
}

QString LastWindowPosition::toString() const {
  // Sizes and offsets are written as floating-point numbers (1280.0).
  auto number = [](std::optional<double> v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  auto flag = [](std::optional<bool> v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  // ordered_json keeps the keys in the order they are added. An empty field is written as null,
  // which loadFromString reads back as empty.
  nlohmann::ordered_json json;
  json["width"] = number(width);
  json["height"] = number(height);
  json["offsetWidth"] = number(offsetWidth);
  json["offsetHeight"] = number(offsetHeight);
  json["isMaximized"] = flag(isMaximized);
  json["isFullscreen"] = flag(isFullscreen);
  return QString::fromStdString(json.dump());
}

// The names are part of the storage key, so changing one would cut windows off from the frames
// saved under it.
QString windowTypeName(WindowType type) {
  switch (type) {
    case WindowType::Main: return QStringLiteral("Main");
    case WindowType::RemoteDesktop: return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer: return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera: return QStringLiteral("ViewCamera");
    case WindowType::PortForward: return QStringLiteral("PortForward");
    case WindowType::Terminal: return QStringLiteral("Terminal");
    case WindowType::Unknown: break;
  }
  return QStringLiteral("Unknown");
}

// Keeps the frames of incoming-only and outgoing-only clients apart from those of the full client.
QString windowFramePrefix(WindowContext& ctx) {
  if (isIncomingOnly(ctx)) return QStringLiteral("wm_incoming_");
  if (isOutgoingOnly(ctx)) return QStringLiteral("wm_outgoing_");
  return QStringLiteral("wm_");
}

QCoro::Task<void> saveWindowPosition(WindowContext& ctx, WindowType type, std::optional<qint64> windowId,
                                     std::optional<bool> flush) {
  if (type != WindowType::Main && !windowId) {
    debug_print(QString::fromLatin1(kNoWindowIdError));
    co_return;
  }
  // Taken from this window's shared state, not from the widget that is looked up below.
  const bool fullscreen = stateGlobal(ctx).fullscreen();
  auto* window = type == WindowType::Main ? ctx.engine.window() : windowById(ctx, windowId);
  bool maximized = false;
  if (type == WindowType::Main) {
    // An incoming-only main window is recorded as not maximised, matching the restore, which does
    // not maximise it either.
    maximized = !isIncomingOnly(ctx) && window->isMaximized();
  } else if (window) {
    maximized = window->isMaximized();
  }

  LastWindowPosition pos;
  if (fullscreen || maximized) {
    // The last normal frame stays what the next start restores.
    if (const auto stored = stored_kind_frame(ctx, type)) {
      // Offsets are taken as a pair, and so are width and height. Where nothing usable is stored
      // the fields stay empty, and a later restore uses the default size and centres the window.
      if (stored->offsetWidth && stored->offsetHeight) {
        pos.offsetWidth = stored->offsetWidth;
        pos.offsetHeight = stored->offsetHeight;
      }
      if (stored->width && stored->height) {
        pos.width = stored->width;
        pos.height = stored->height;
      }
    }
  } else {
    // Only a session window can be missing here, since the main window comes straight from the
    // engine.
    if (!window) {
      debug_print(QStringLiteral("Failed to get frame of window %1, it may be hidden")
                      .arg(windowId ? QString::number(*windowId) : QStringLiteral("null")));
      co_return;
    }
    // The main window's position is that of its frame, as it is restored;
    // a session window's frame is its geometry.
    const QRect frame = window->geometry();
    // pos() includes the window decoration and geometry() does not. Restoring uses move() and
    // setGeometry() to match; mixing them would shift a decorated window by its border and title
    // bar.
    const QPoint origin = type == WindowType::Main ? window->pos() : frame.topLeft();
    pos.width = frame.width();
    pos.height = frame.height();
    pos.offsetWidth = origin.x();
    pos.offsetHeight = origin.y();
  }
  pos.isMaximized = maximized;
  pos.isFullscreen = fullscreen;

  auto& state = ctx.state<SaveState>();
  const bool changed = !state.lastSavedWindowPosition || *state.lastSavedWindowPosition != pos;
  const bool pending = state.running();
  // An unchanged frame still goes on while a write is waiting, so that a flush can force that
  // write out.
  if (!changed && !pending) co_return;
  state.lastSavedWindowPosition = pos;
  if (flush.value_or(false)) {
    // The waiting write is dropped because the flush writes the same state now; otherwise it would
    // be stored twice.
    if (state.debounce) state.debounce->stop();
    state.pending = {};
    co_await save_window_position_actual(ctx, type, windowId);
  } else if (changed) {
    // Each change replaces the waiting write and starts the timer again, so a run of quick moves
    // ends in a write of the last frame. An unchanged frame does not get here and leaves the timer
    // alone.
    state.pending = [&ctx, type, windowId] { [[maybe_unused]] auto write = save_window_position_actual(ctx, type, windowId); };
    state.timer(ctx).start(ctx.state<WindowPlacementSettings>().saveDebounce, false);
  }
}

// True means that a stored frame was found and used. Centring the main window for want of one
// still returns false.
QCoro::Task<bool> restoreWindowPosition(WindowContext& ctx, WindowType type, std::optional<qint64> windowId,
                                        std::optional<QString> peerId, std::optional<int> display) {
  auto b = bind(ctx);
  if (!b) co_return false;
  // DISABLE_CORVALIS_RESTORE_WINDOW_POSITION in the core's environment.
  if (!(*b)->mainGetEnv().value_or(QString()).isEmpty()) {
    // Any non-empty value turns restoring off, and the window is not centred either.
    co_return false;
  }
  if (type != WindowType::Main && !windowId) {
    debug_print(QString::fromLatin1(kNoWindowIdError));
    co_return false;
  }

  std::optional<LastWindowPosition> pos;
  bool is_peer_frame = false;
  if (is_peer_kind(type) && windowId && peerId) {
    pos = stored_peer_frame(ctx, type, *peerId);
    // Remembered because a peer's own frame is not cascaded by window ID below.
    is_peer_frame = pos.has_value();
  }
  if (!pos) pos = stored_kind_frame(ctx, type);
  if (!pos) {
    // New windows open centred: the main window here, session windows where
    // the multi-window manager gives them their first frame.
    debug_print(QStringLiteral("No window position saved, trying to center the window."));
    if (type == WindowType::Main) centerWindow(*ctx.engine.window());
    co_return false;
  }

  if (is_peer_kind(type)) {
    // New windows and displays cascade so that they do not hide each other.
    auto shift = [&](double by) {
      if (pos->offsetWidth) *pos->offsetWidth += by;
      if (pos->offsetHeight) *pos->offsetHeight += by;
    };
    // A frame shared by the type would put new windows on top of each other, so window 3 moves by
    // three offsets. Showing display 1 adds one more, four in total, right and down. A peer's own
    // frame gets the display shift alone.
    if (!is_peer_frame && windowId) shift(static_cast<double>(*windowId) * kNewWindowOffset);
    if (display) shift(*display * kNewWindowOffset);
  }

  // Runs after the cascade, so the shifted position is what gets checked. The size comes first
  // because the overlap test needs it.
  const auto [width, height] = adjust_restore_size(pos->width, pos->height);
  const auto position = adjust_restore_offset(pos->offsetWidth, pos->offsetHeight, width, height);
  const bool maximized = pos->isMaximized.value_or(false);
  const bool fullscreen = pos->isFullscreen.value_or(false);
  debug_print(QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                  .arg(width)
                  .arg(height)
                  .arg(position ? QString::number(position->x()) : QStringLiteral("null"),
                       position ? QString::number(position->y()) : QStringLiteral("null"), flag_text(maximized),
                       flag_text(fullscreen)));

  const auto delay = ctx.state<WindowPlacementSettings>().windowStateDelay;
  const QSize size(qRound(width), qRound(height));
  // A QPointer, so that a delayed callback can notice that the window has gone.
  QPointer<engine::EngineWindow> window =
      type == WindowType::Main ? ctx.engine.window() : windowById(ctx, windowId);
  if (!window) co_return false;

  if (type != WindowType::Main) {
    // Without a position the size is set first, since centring depends on it.
    auto restore_frame = [&] {
      if (position) {
        window->setGeometry(QRect(position->toPoint(), size));
      } else {
        window->resize(size);
        centerWindow(*window);
      }
    };
    // Fullscreen wins over maximised when both are stored, and the normal frame is not applied in
    // this branch.
    if (fullscreen) {
      const qint64 id = *windowId;
      uiClock(ctx).singleShot(ctx.engine.window(), delay, [&ctx, id] {
        // This window changes its own state directly; another one has to be told by message. The
        // ID is captured rather than a pointer, so it is resolved when the delay is over.
        if (id == stateGlobal(ctx).windowId) {
          stateGlobal(ctx).setFullscreen(true);
        } else if (auto* mw = engine::MultiWindowPlugin::of(ctx.engine)) {
          mw->invoke_method(ctx.engine.window_id(), id, QStringLiteral("set_fullscreen"), QStringLiteral("true"), {});
        }
      });
    } else if (maximized) {
      // The normal frame is applied before maximising, so that leaving the maximised state returns
      // to it.
      restore_frame();
      uiClock(ctx).singleShot(window, delay, [window] {
        if (window) add_maximized(*window);
      });
    } else {
      restore_frame();
    }
    co_return true;
  }

  auto restore_position = [&] {
    if (position) {
      window->move(position->toPoint());
    } else {
      centerWindow(*window);
    }
  };
  if (maximized) {
    // Positioned first, so that the window is maximised on the screen it was last on.
    restore_position();
    if (!isIncomingOnly(ctx) && !isOutgoingOnly(ctx)) add_maximized(*window);
  } else {
    // An incoming-only main window keeps its present size and gets just its position. Otherwise
    // the size comes first, because centring depends on it.
    if (!isIncomingOnly(ctx)) window->resize(size);
    restore_position();
  }
  co_return true;
}

// The reading side of the "screen_rect" that openMonitorInNewTabOrWindow sends. A missing or
// non-numeric edge makes the whole rectangle none.
std::optional<QRectF> parseParamScreenRect(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto rect = params.find("screen_rect");
  if (rect == params.end() || !rect->is_object()) return std::nullopt;
  double edges[4] = {};
  int i = 0;
  // The order of the keys fills `edges` as two corners: 1920, 0, 3840, 1080 becomes a 1920x1080
  // rectangle at (1920, 0).
  for (const char* key : {"l", "t", "r", "b"}) {
    const auto edge = rect->find(key);
    if (edge == rect->end() || !edge->is_number()) return std::nullopt;
    edges[i++] = edge->get<double>();
  }
  return QRectF(QPointF(edges[0], edges[1]), QPointF(edges[2], edges[3]));
}

QList<QRectF> getScreenRectList(WindowContext& ctx) {
  auto window_system_screens = [] {
    QList<QRectF> out;
    for (const QScreen* screen : QGuiApplication::screens()) out << QRectF(screen->geometry());
    return out;
  };
  auto b = bind(ctx);
  // Qt's own screen list is used under Wayland, without a core and, below, when the core gives no
  // text. Text that is not a list gives an empty result instead.
  if (!b || (*b)->mainCurrentIsWayland().value_or(false)) return window_system_screens();
  const QString displays = (*b)->mainGetDisplays().value_or(QString());
  if (displays.isEmpty()) return window_system_screens();
  QList<QRectF> out;
  const auto json = nlohmann::json::parse(displays.toStdString(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) {
    debug_print(QStringLiteral("Failed to parse displays: not a JSON list"));
    return out;
  }
  for (const auto& d : json) {
    auto number = [&](const char* key) -> std::optional<double> {
      // contains() must come first: on a constant JSON object, operator[] requires the key to
      // exist.
      if (!d.is_object() || !d.contains(key) || !d[key].is_number()) return std::nullopt;
      return d[key].get<double>();
    };
    const auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
    if (!x || !y || !w || !h) {
      // What was read so far stays usable.
      debug_print(QStringLiteral("Failed to parse displays: a display without x, y, w and h"));
      break;
    }
    // Size turned into a corner: x 1920 with w 2560 puts the right edge at 4480.
    out << QRectF(QPointF(*x, *y), QPointF(*x + *w, *y + *h));
  }
  return out;
}

QCoro::Task<void> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, std::optional<QRectF> screenRect) {
  if (!screenRect) co_return;
  auto* window = windowById(ctx, stateGlobal(ctx).windowId);
  if (!window) window = ctx.engine.window();
  constexpr double kTargetWidth = 600;
  constexpr double kTargetHeight = 400;
  // A small frame just inside the wanted screen, so that the later switch to fullscreen happens on
  // that screen.
  const QRectF target(screenRect->left() + kNewWindowOffset, screenRect->top() + kNewWindowOffset, kTargetWidth,
                      kTargetHeight);
  const QRectF frame(window->geometry());
  if (stateGlobal(ctx).fullscreen() && frame.left() <= target.left() && frame.top() <= target.top() &&
      frame.width() >= target.width() && frame.height() >= target.height()) {
    co_return;
  }
  window->setGeometry(target.toRect());
  // Delayed so that the move can take effect before the window goes fullscreen.
  uiClock(ctx).singleShot(window, ctx.state<WindowPlacementSettings>().windowStateDelay,
                          [&ctx] { stateGlobal(ctx).setFullscreen(true); });
}

QCoro::Task<void> setNewConnectWindowFrame(WindowContext& ctx, qint64 windowId, QString peerId, int tabCountBefore,
                                           WindowType type, std::optional<int> display,
                                           std::optional<QRectF> screenRect) {
  // A given screen takes precedence, even in a window that already has tabs.
  if (screenRect) {
    co_await tryMoveToScreenAndSetFullscreen(ctx, screenRect);
  } else if (tabCountBefore == 0) {
    // A window that already had tabs keeps its frame.
    co_await restoreWindowPosition(ctx, type, windowId, peerId, display);
  }
}

QString getWindowName(WindowContext& ctx, std::optional<WindowType> overrideType) {
  const QString name = appName(ctx);
  // The override comes first, then the context's own type. Main, Terminal and Unknown fall to the
  // default and show the bare application name.
  switch (overrideType ? *overrideType : ctx.currentWindowType.value_or(WindowType::Unknown)) {
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + name;
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + name;
    default: return name;
  }
}

// Uses the alias, or the ID without one, and adds the host name where the peer's record has it:
// "Office" and "pc7" give "Office@pc7". A record that is missing, broken or incomplete leaves the
// plain label.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias) {
  const QString label = alias.isEmpty() ? peerId : alias;
  auto b = bind(ctx);
  if (!b) return label;
  const auto peer = (*b)->mainGetPeerSync(peerId);
  if (!peer) {
    debug_print(QStringLiteral("Failed to get hostname:") + peer.error().to_string());
    return label;
  }
  if (peer->isEmpty()) return label;
  const auto record = json_decode(*peer);
  if (!record) {
    debug_print(QStringLiteral("Failed to get hostname:") + record.error());
    return label;
  }
  // A record that is not an object gives end(), so the next test covers it together with a missing
  // "info".
  const auto info = record->is_object() ? record->find("info") : record->end();
  if (info == record->end() || !info->is_object()) return label;
  const auto name = info->find("hostname");
  if (name == info->end() || !name->is_string()) return label;
  const QString hostname = to_qstring(name->get_ref<const std::string&>());
  if (hostname.isEmpty()) return label;
  // Compared without regard to case, so "My PC7" is not extended with "pc7".
  if (label.toLower().contains(hostname.toLower())) return label;
  return label + QLatin1Char('@') + hostname;
}

// Puts the tab label before the window name, as in "Office@pc7 - Remote Desktop - " followed by
// the application name. A failed alias lookup counts as no alias.
QString getWindowNameWithId(WindowContext& ctx, const QString& peerId, std::optional<WindowType> overrideType) {
  auto b = bind(ctx);
  const QString alias = b ? (*b)->mainGetPeerOptionSync(peerId, QStringLiteral("alias")).value_or(QString()) : QString();
  return getDesktopTabLabel(ctx, peerId, alias) + QStringLiteral(" - ") + getWindowName(ctx, overrideType);
}

void setResizable(WindowContext& ctx, bool resizable) {
  auto* window = ctx.engine.window();
  if (resizable) {
    // setFixedSize below sets both limits, so both must be reset here; these values are Qt's
    // defaults.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    // Freezes the window at the size it has now, so any wanted size has to be set before this
    // call.
    window->setFixedSize(window->size());
  }
}

// An ID that matches no window is ignored. The property stays on the window until something sets
// it again.
void disableWindowMovable(WindowContext& ctx, std::optional<qint64> windowId) {
  // The frameless frame's background drag reads this.
  if (auto* window = windowById(ctx, windowId)) window->setProperty("movable", false);
}

}  // namespace ui
