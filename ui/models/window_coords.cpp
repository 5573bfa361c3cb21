/*
 * Turns window, canvas and cursor geometry into compact JSON and back, and finds which other
 * window lies under a point. The main window hands over the records as texts; each is decoded,
 * given its offset from this window's current frame and appended to the caller's list, which the
 * hit test can then search. Writer and readers depend on each other: finite numbers are written
 * with a fraction or an exponent and plain integers are refused, so a change on one side needs its
 * match on the other.
 */
#include "models/window_coords.h"

#include <cmath>

#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// A number written without a fraction or exponent is an integer, which the
// records refuse.
std::optional<double> realOf(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number_float()) return std::nullopt;
  return it->get<double>();
}

// A missing key or a non-object gives a shared null, so lookups can be chained without checks and
// realOf then finds nothing. The static keeps that reference valid; a found member lives only as
// long as the JSON passed in.
const nlohmann::json& member(const nlohmann::json& json, const char* key) {
  static const nlohmann::json kNull;
  if (!json.is_object()) return kNull;
  const auto it = json.find(key);
  return it == json.end() ? kNull : *it;
}

// Always as a real: 1 is written 1.0.
QString realText(double v) {
  // Seventeen significant digits bring back the same double when parsed. A large value such as
  // 1e+20 already reads as a real through its exponent and gets no suffix.
  QString text = QString::number(v, 'g', 17);
  if (std::isfinite(v) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

QString rectText(const QRectF& r) {
  return QStringLiteral("{\"l\":%1,\"t\":%2,\"w\":%3,\"h\":%4}")
      .arg(realText(r.left()), realText(r.top()), realText(r.width()), realText(r.height()));
}

}  // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& model) {
  return CanvasCoords{model.x(),       model.y(),           model.scale(), model.scrollX(),
                      model.scrollY(), model.scrollStyle(), model.size()};
}

QString CanvasCoords::toJsonText() const {
  return QStringLiteral("{\"x\":%1,\"y\":%2,\"scale\":%3,\"scrollX\":%4,\"scrollY\":%5,\"scrollStyle\":\"%6\","
                        "\"size\":{\"w\":%7,\"h\":%8}}")
      .arg(realText(x), realText(y), realText(scale), realText(scrollX), realText(scrollY), ui::toString(scrollStyle),
           realText(size.width()), realText(size.height()));
}

std::optional<CanvasCoords> CanvasCoords::fromJson(const nlohmann::json& json) {
  CanvasCoords c;
  const auto x = realOf(json, "x"), y = realOf(json, "y"), scale = realOf(json, "scale"),
             sx = realOf(json, "scrollX"), sy = realOf(json, "scrollY");
  const auto& size = member(json, "size");
  const auto w = realOf(size, "w"), h = realOf(size, "h");
  if (!x || !y || !scale || !sx || !sy || !w || !h) return std::nullopt;
  c.x = *x;
  c.y = *y;
  c.scale = *scale;
  c.scrollX = *sx;
  c.scrollY = *sy;
  const auto& style = member(json, "scrollStyle");
  // Unlike the numbers, a missing or unknown scroll style does not refuse the record; it falls
  // back to scrollauto.
  c.scrollStyle = style.is_string()
                      ? scrollStyleFromString(QString::fromStdString(style.get<std::string>()))
                            .value_or(ScrollStyle::scrollauto)
                      : ScrollStyle::scrollauto;
  c.size = QSizeF(*w, *h);
  return c;
}

QString CursorCoords::toJsonText() const {
  return QStringLiteral("{\"offset_x\":%1,\"offset_y\":%2}").arg(realText(offset.x()), realText(offset.y()));
}

std::optional<CursorCoords> CursorCoords::fromJson(const nlohmann::json& json) {
  const auto x = realOf(json, "offset_x"), y = realOf(json, "offset_y");
  if (!x || !y) return std::nullopt;
  return CursorCoords{QPointF(*x, *y)};
}

std::optional<QRectF> rectFromJson(const nlohmann::json& json) {
  const auto l = realOf(json, "l"), t = realOf(json, "t"), w = realOf(json, "w"), h = realOf(json, "h");
  if (!l || !t || !w || !h) return std::nullopt;
  return QRectF(*l, *t, *w, *h);
}

QString RemoteWindowCoords::toJsonText() const {
  return QStringLiteral("{\"canvas\":%1,\"cursor\":%2,\"windowRect\":%3,\"remoteRect\":%4}")
      .arg(canvas.toJsonText(), cursor.toJsonText(), rectText(windowRect), rectText(remoteRect));
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromJson(const nlohmann::json& json) {
  for (const char* key : {"canvas", "cursor", "windowRect", "remoteRect"}) {
    if (!member(json, key).is_object()) return std::nullopt;
  }
  auto canvas = CanvasCoords::fromJson(member(json, "canvas"));
  auto cursor = CursorCoords::fromJson(member(json, "cursor"));
  auto windowRect = rectFromJson(member(json, "windowRect"));
  auto remoteRect = rectFromJson(member(json, "remoteRect"));
  if (!canvas || !cursor || !windowRect || !remoteRect) return std::nullopt;
  // The braces follow the order in which the members are declared, not that of the JSON keys. The
  // offset stays zero until fillRemoteCoordsAndGetCurFrame compares the record with this window's
  // frame.
  return RemoteWindowCoords{*windowRect, *canvas, *cursor, *remoteRect, QPointF(0, 0)};
}

const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y) {
  for (const auto& record : list) {
    const QPointF o = record.relativeOffset;
    // An offset of (800, 0) and a 640 by 480 window match x from 800 to 1440 and y from 0 to 480.
    // Where windows overlap or share an edge, the earlier record wins. The returned pointer refers
    // into the list and is invalid once the list reallocates.
    if (o.x() <= x && x <= o.x() + record.windowRect.width() && o.y() <= y &&
        y <= o.y() + record.windowRect.height()) {
      return &record;
    }
  }
  return nullptr;
}

// All or nothing: the records gather in a local list and reach the caller's only when the frame is
// known too, so a failure leaves it as it was. The list is held by reference across the wait, so
// the caller must keep it alive until the task ends.
QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(WindowContext& ctx, MainWindowCall askMain,
                                                                  std::vector<RemoteWindowCoords>& list) {
  // Read here from the main window's texts: the records must tell reals
  // from integers.
  const QString own = QString::number(ctx.currentWindowId.value_or(ctx.engine.window_id()));
  if (!askMain) co_return std::nullopt;
  const QVariant answer = co_await askMain(QStringLiteral("remote_window_coords"), own);
  if (answer.typeId() != QMetaType::QString) co_return std::nullopt;
  const auto texts = json_decode(answer.toString());
  if (!texts || !texts->is_array()) co_return std::nullopt;
  std::vector<RemoteWindowCoords> decoded;
  for (const auto& text : *texts) {
    if (!text.is_string()) co_return std::nullopt;
    const auto inner = json_decode(to_qstring(text.get<std::string>()));
    // Unreadable text is passed on as null, which fromJson refuses, so both kinds of bad record
    // leave through one exit.
    auto record = RemoteWindowCoords::fromJson(inner ? *inner : nlohmann::json());
    if (!record) co_return std::nullopt;
    decoded.push_back(std::move(*record));
  }
  const qint64 windowId = ctx.currentWindowId.value_or(ctx.engine.window_id());
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  // Read after the answer has arrived, so that a window moved during the wait gets offsets from
  // its new place.
  const auto frame = mw ? mw->frame(windowId) : std::nullopt;
  if (!frame) {
    debug_print(QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId));
    co_return std::nullopt;
  }
  const QRectF current(*frame);
  for (auto& record : decoded) {
    // Another window at left 1000 and this one at left 200 give an x offset of 800; a window
    // further left gives a negative one.
    record.relativeOffset = QPointF(record.windowRect.left() - current.left(), record.windowRect.top() - current.top());
    list.push_back(std::move(record));
  }
  co_return current;
}

}  // namespace ui
