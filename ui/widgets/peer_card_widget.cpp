// The card widget of a peer: its grid, tile and list looks, painted.
#include "widgets/peer_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <map>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/user_model.h"
#include "shell/open_connection.h"
#include "shell/uni_links.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/small_widgets.h"
#include "widgets/tag_painter.h"

namespace ui {

namespace {

// Used for the online dot; onlineColor() reads them at each paint, so a changed online state needs
// only a repaint, not a new Look.
const QColor kOffline(0xF5, 0x85, 0x3B);
const QColor kOnline(0x4C, 0xAF, 0x50);

// Read once per window: a build option cannot change while it runs.
struct PeerCardWindowState {
  // Empty until the first card of the window asks, which keeps "not read yet" apart from a stored
  // false.
  std::optional<bool> hideUsername;
};

bool hideUsernameOnCard(WindowContext& ctx) {
  auto& state = ctx.state<PeerCardWindowState>();
  if (!state.hideUsername) {
    state.hideUsername = buildinOptionYes(ctx, QStringLiteral("hide-username-on-card"));
  }
  return *state.hideUsername;
}

// Pictures drawn once per size and kept: every card of a list repaints them
// on each keystroke of a search.
const QImage& platformPicture(const QString& platform, int size, qreal ratio) {
  // Shared by all cards and never emptied. A map insertion leaves existing entries where they are,
  // so references returned earlier stay valid.
  static std::map<std::tuple<QString, int, int>, QImage> pictures;
  // Rounded up so that the picture has at least as many pixels as it covers: size 60 at ratio 1.5
  // gives 90, size 30 at 1.25 gives 38 from 37.5.
  const int scaled = static_cast<int>(std::ceil(size * ratio));
  auto key = std::make_tuple(platformImageName(platform), size, scaled);
  auto found = pictures.find(key);
  if (found != pictures.end()) return found->second;
  // A platform without an image name leaves this null. The null image is stored too, so callers
  // must test isNull() before drawing.
  QImage image;
  if (!std::get<0>(key).isEmpty()) {
    AssetImage asset(QStringLiteral("assets/") + std::get<0>(key) + QStringLiteral(".svg"), scaled);
    image = asset.render();
    image.setDevicePixelRatio(ratio);
  }
  return pictures.emplace(key, std::move(image)).first->second;
}

// Draws the key icon once at 24 with ratio 2 (48 by 48 pixels), then scales that down for each
// size asked for. Size 12 yields 24 by 24 pixels, shown 12 wide because the result also carries
// ratio 2.
const QPixmap& keyPicture(int size) {
  static std::map<int, QPixmap> pictures;
  auto found = pictures.find(size);
  if (found != pictures.end()) return found->second;
  IconView icon(IconKind::key, 24, Qt::white);
  icon.resize(24, 24);
  QPixmap full(24 * 2, 24 * 2);
  full.setDevicePixelRatio(2);
  full.fill(Qt::transparent);
  // DrawChildren alone leaves out the widget's window background, so the transparent fill survives
  // around the key.
  icon.render(&full, QPoint(), QRegion(), QWidget::DrawChildren);
  QPixmap scaled = full.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(2);
  return pictures.emplace(size, std::move(scaled)).first->second;
}

// Rounds only the outer corners of one side: a plain rectangle over the other half is united with
// the rounded one and fills its two corners. For the 42 wide platform block with `left` set, the
// rectangle covers x 21 to 42. The radius must not exceed half the width, or the rectangle would
// miss part of the corners.
QPainterPath sideRounded(const QRectF& r, double radius, bool left) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  QPainterPath square;
  square.addRect(left ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
  return path.united(square);
}

// The same union for the upper or lower corners. The 40 high title bar takes its rectangle from
// the top 20, which leaves the radius 14 corners at the bottom round.
QPainterPath topOrBottomRounded(const QRectF& r, double radius, bool top) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  QPainterPath square;
  square.addRect(top ? r.adjusted(0, r.height() / 2, 0, 0) : r.adjusted(0, 0, 0, -r.height() / 2));
  return path.united(square);
}

// A theme may come without a text colour; the widget's palette then supplies it, as it does for
// the two backgrounds below.
QColor largeTitle(const ThemeData& theme, const QWidget& w) {
  return theme.text.color.value_or(w.palette().color(QPalette::WindowText));
}

QColor background(const ThemeData& theme, const QWidget& w) {
  if (theme.colorScheme.background.isValid()) return theme.colorScheme.background;
  return w.palette().color(QPalette::Base);
}

QColor scaffold(const ThemeData& theme, const QWidget& w) {
  return theme.scaffoldBackground.isValid() ? theme.scaffoldBackground
                                            : w.palette().color(QPalette::Window);
}

}  // namespace

// ---------------------------------------------------------------- widget

namespace {

// A grid card of height 140 keeps 100 above this bar for the picture, the user line and the note.
constexpr int kGridBar = 40;
// Equal to kTileHeight, so the block is square on a row of that height.
constexpr int kPlatformBlock = 42;
// Gives both MoreButton its size and actionRect() the clickable area of the button painted on a
// card.
constexpr int kMoreRadius = 14;
constexpr int kCheckBox = 18;
constexpr double kCardRadius = 16;
constexpr double kTileRadius = 5;
constexpr double kHoverBorder = 2;

// The round more button: hover and `invert` choose its colours.
void paintMore(QPainter& p, const QRectF& r, const ThemeData& theme, const QWidget& w, bool hovered,
               bool invert) {
  // The card background is used when both flags agree. With `invert` false, as on the cards, the
  // button blends in until hovered and then takes the scaffold colour; with `invert` true it is
  // the other way round.
  const bool plain = hovered == invert;
  p.setPen(Qt::NoPen);
  p.setBrush(plain ? background(theme, w) : scaffold(theme, w));
  p.drawEllipse(r.center(), kMoreRadius, kMoreRadius);
  p.setBrush(withAlpha(largeTitle(theme, w), hovered ? 1.0 : 0.5));
  // The vertical dots of an 18 icon.
  for (int i = -1; i <= 1; ++i) p.drawEllipse(r.center() + QPointF(0, i * 5.0), 1.7, 1.7);
}

}  // namespace

MoreButton::MoreButton(bool invert, QWidget* parent) : QWidget(parent), invert_(invert) {
  setObjectName(QStringLiteral("moreButton"));
  setFixedSize(2 * kMoreRadius, 2 * kMoreRadius);
  setAttribute(Qt::WA_Hover);
}

void MoreButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintMore(p, QRectF(rect()), MyTheme::of(*this), *this, hovered_, invert_);
}

void MoreButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void MoreButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

QWidget* buildMore(bool invert, QWidget* parent) {
  return new MoreButton(invert, parent);
}

// Sets up a card that keeps shared ownership of its model object. When the window has no global
// FFI, tabs_ and ab_ stay null and the card still paints: no check box, no password key, and grey
// tag dots.
PeerCardWidget::PeerCardWidget(WindowContext& ctx, std::shared_ptr<BasePeerCard> card,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), card_(std::move(card)) {
  setObjectName(QStringLiteral("peerCard"));
  // Without tracking, move events come only while a button is held, and the more button could not
  // light up under a passing pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // The card and its more button are painted: assistive tools and the acceptance suite find
  // them by what a person reads, the card's title, and by the more button's place.
  setAccessibleName(title());
  moreSpot_ = new QWidget(this);
  moreSpot_->setObjectName(QStringLiteral("moreSpot"));
  moreSpot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  moreSpot_->setAccessibleName(translate(ctx_, QStringLiteral("More")));
  if (auto global = globalFFI(ctx_)) {
    tabs_ = &global->peerTabModel();
    ab_ = &global->abModel();
    // Entering or leaving multi-selection swaps the more button for the smaller check box, which
    // changes the cached boxes. look() compares only layout, size and theme, so the cache must be
    // dropped here.
    QObject::connect(tabs_, &PeerTabModel::changed, this, [this] {
      hovered_ = false;
      look_.valid = false;
      update();
    });
    // Tag colours follow the current book.
    QObject::connect(ab_, &AbModel::changed, this, [this] { update(); });
  }
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(500);
  // The timer is single-shot and so already inactive when the button comes up; mouseReleaseEvent
  // then returns early and the card is not selected a second time.
  QObject::connect(longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    select();
  });
}

PeerCardWidget::~PeerCardWidget() = default;

PeerTabModel* PeerCardWidget::tabs() const {
  return tabs_.data();
}

// Dropping the returned task does not cancel it: a QCoro task starts at once and runs on by
// itself. No flags are passed, so the session is a remote desktop.
void PeerCardWidget::connectPeer() {
  [[maybe_unused]] auto started = connectInPeerTab(ctx_, card_->peer(), card_->tab());
}

void PeerCardWidget::select() {
  if (auto* t = tabs()) t->select(card_->peer());
}

// Returns the window's own observable by reference, so setting a value through it changes the
// layout uiType() reads for every card of that window.
Observable<PeerUiType>& windowPeerCardUiType(WindowContext& ctx) {
  return ctx.state<PeerCardLayout>().peerCardUiType;
}

PeerUiType PeerCardWidget::uiType() const {
  return windowPeerCardUiType(ctx_).value();
}

bool PeerCardWidget::grid() const {
  return uiType() == PeerUiType::grid;
}

QString PeerCardWidget::title() const {
  const Peer& peer = card_->peer();
  return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

// "ann" on "pc" reads "ann@pc"; with either part missing the other stands alone without the "@",
// and with neither the line is empty. When the build option hides user names, only the host name
// remains.
QString PeerCardWidget::subtitle() const {
  const Peer& peer = card_->peer();
  if (hideUsernameOnCard(ctx_)) return peer.hostname;
  QString line = peer.username;
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) line += QLatin1Char('@');
  return line + peer.hostname;
}

// An empty result also shapes the layout: subtitleRect() then gives the user line the room the
// note would have taken.
QString PeerCardWidget::shownNote() const {
  const PeerTabIndex tab = card_->tab();
  if (tab != PeerTabIndex::ab && tab != PeerTabIndex::group) return {};
  return card_->peer().note;
}

QColor PeerCardWidget::onlineColor() const {
  return card_->peer().online ? kOnline : kOffline;
}

// One dot for each tag up to kMaxTagDots. A tag that is not a string still gets a dot, looked up
// under an empty name, while tags that are not a JSON array give none.
std::vector<QColor> PeerCardWidget::tagColors() const {
  std::vector<QColor> colors;
  const auto& tags = card_->peer().tags;
  if (!tags.is_array()) return colors;
  for (const auto& tag : tags) {
    if (static_cast<int>(colors.size()) == kMaxTagDots) break;
    const QString name =
        tag.is_string() ? QString::fromStdString(tag.get<std::string>()) : QString();
    const int64_t argb = ab_ ? ab_->getCurrentAbTagColor(name) : int64_t(0xFF9E9E9E);
    // The colour arrives as a 64-bit number holding AARRGGBB in its low 32 bits. fromRgba keeps
    // the alpha byte, which the QColor constructor taking a QRgb would ignore.
    colors.push_back(QColor::fromRgba(static_cast<QRgb>(argb & 0xFFFFFFFF)));
  }
  return colors;
}

// Joins the names as in "Tags: work, home". Entries that are not strings are left out here.
QString PeerCardWidget::tagsToolTip() const {
  const auto& tags = card_->peer().tags;
  if (!tags.is_array() || tags.empty()) return {};
  QStringList names;
  for (const auto& tag : tags) {
    if (tag.is_string()) names << QString::fromStdString(tag.get<std::string>());
  }
  return translate(ctx_, QStringLiteral("Tags")) + QStringLiteral(": ") +
         names.join(QStringLiteral(", "));
}

bool PeerCardWidget::showsPasswordKey() const {
  // Only a shared book's own password: a personal book's hash never counts.
  if (!tabs_ || !ab_) return false;
  // Asks which tab is open now, not the tab the card was made for.
  return tabs_->currentTab() == static_cast<int>(PeerTabIndex::ab) &&
         !ab_->current().isPersonal() && !card_->peer().password.isEmpty();
}

bool PeerCardWidget::showsCheckBox() const {
  return tabs_ && tabs_->multiSelectionMode();
}

// showsCheckBox() comes first because it also proves tabs_ is set before the later conditions use
// it.
bool PeerCardWidget::checkBoxFramed() const {
  return showsCheckBox() && tabs_->isShiftDown() && tabs_->lastId() == card_->peer().id;
}

// Hit tests, painting and the text widths all start from this rectangle. On a 220 by 140 grid card
// the middle of the bar is y 120, so the more button is 28 by 28 at (186, 106) and the check box
// 18 by 18 at (194, 111). Rows centre on half the height and move the check box 4 further in.
QRect PeerCardWidget::actionRect() const {
  const bool isGrid = grid();
  const int mid = isGrid ? height() - kGridBar / 2 : height() / 2;
  if (showsCheckBox()) {
    const int right = width() - 8 - (isGrid ? 0 : 4);
    return QRect(right - kCheckBox, mid - kCheckBox / 2, kCheckBox, kCheckBox);
  }
  const int right = width() - 6;
  return QRect(right - 2 * kMoreRadius, mid - kMoreRadius, 2 * kMoreRadius, 2 * kMoreRadius);
}

QRect PeerCardWidget::onlineDotRect() const {
  // The dot with its 4 above and below.
  if (grid()) return QRect(12, height() - kGridBar / 2 - 7, 6, 14);
  // On a row 42 high this gives y 5 to 19, which puts the dot's centre at y 12, beside the title
  // in the upper half.
  return QRect(kPlatformBlock + 10, height() / 4 - 5, 6, 14);
}

QRect PeerCardWidget::subtitleRect() const {
  if (grid()) {
    const int upper = height() - kGridBar;
    const bool note = !shownNote().isEmpty();
    // Picture, user line and optional note are centred as one block. With 100 above the bar, the
    // block is 78 without a note and starts at 11, so the line is at y 73; with a note it is 92,
    // starts at 4, and the line is at 66. paintGrid() repeats this sum for the picture and must
    // change with it.
    const int block = 60 + 18 + (note ? 14 : 0);
    const int top = std::max(0, (upper - block) / 2) + 60 + 2;
    return QRect(8, top, width() - 16, 16);
  }
  const int left = kPlatformBlock + 10;
  const int avail = actionRect().left() - 4 - left;
  const QString note = shownNote();
  QFont small = font();
  // Must stay the pixel size look() gives the line font of rows, since the width measured here
  // decides where the text is cut.
  small.setPixelSize(11);
  const int wanted = QFontMetrics(small).horizontalAdvance(subtitle()) + 2;
  // Without a note the user line takes all the room. With one it takes its own width, but at most
  // three fifths: on a row 220 wide 130 is available, so a line wanting 100 gets 78 and one
  // wanting 50 gets 50.
  const int w = note.isEmpty() ? avail : std::min(wanted, avail * 3 / 5);
  return QRect(left, height() / 2 + 1, std::max(0, w), height() / 2 - 4);
}

QRect PeerCardWidget::noteRect() const {
  const QRect sub = subtitleRect();
  if (grid()) return QRect(8, sub.bottom() + 1, width() - 16, 14);
  const int margin = uiType() == PeerUiType::list ? 32 : 4;
  const int left = sub.right() + 1 + margin;
  return QRect(left, sub.top(), std::max(0, actionRect().left() - 4 - left), sub.height());
}

// The first area that matches decides. An empty user line or note claims no area, so the tags are
// offered there instead.
QString PeerCardWidget::toolTipAt(QPoint pos) const {
  if (onlineDotRect().contains(pos)) {
    return translate(ctx_,
                     card_->peer().online ? QStringLiteral("Online") : QStringLiteral("Offline"));
  }
  if (!subtitle().isEmpty() && subtitleRect().contains(pos)) return subtitle();
  if (!shownNote().isEmpty() && noteRect().contains(pos)) return shownNote();
  return tagsToolTip();
}

// Tooltip requests are finished here whether or not there is text, because the tip depends on the
// position and not on the widget's own tooltip property. An empty tip also hides one left from a
// neighbouring area.
bool PeerCardWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      // QToolTip renders text that looks like markup as rich text, so names and notes go through
      // plainToolTip first.
      QToolTip::showText(help->globalPos(), plainToolTip(tip), this);
    }
    return true;
  }
  return QWidget::event(event);
}

void PeerCardWidget::paintAction(QPainter& p, const QRect& r) {
  const auto& theme = MyTheme::of(*this);
  if (!showsCheckBox()) {
    paintMore(p, QRectF(r), theme, *this, moreHovered_, false);
    return;
  }
  const QRectF box = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
  // tabs_ can be used unchecked from here on: a visible check box implies that it is set.
  if (tabs_->isPeerSelected(card_->peer().id)) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kAccent));
    p.drawRoundedRect(box, 2.5, 2.5);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    p.drawPolyline(
        QPolygonF({c + QPointF(-4.5, 0), c + QPointF(-1.2, 3.3), c + QPointF(4.8, -3.2)}));
  } else {
    p.setPen(QPen(withAlpha(largeTitle(theme, *this), 0.6), 1.6));
    p.setBrush(Qt::NoBrush);
    // The inset is half the 1.6 pen, so the outline stays inside the area a ticked box fills.
    p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 2, 2);
  }
  if (checkBoxFramed()) {
    p.setPen(QPen(QColor(kAccent), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r).adjusted(-1.5, -1.5, 1.5, 1.5));
  }
}

// Returns the cached look, or rebuilds it when layout, size or theme differ or the cache was
// dropped. Online state, tag colours, selection and the password key are not part of it; the paint
// methods read them each time. The reference stays good until the next rebuild.
const PeerCardWidget::Look& PeerCardWidget::look() {
  const auto& theme = MyTheme::of(*this);
  const PeerUiType type = uiType();
  // Themes are compared by address only, so a theme counts as new when MyTheme::of returns another
  // object.
  if (look_.valid && look_.type == type && look_.size == size() && look_.theme == &theme)
    return look_;
  Look l;
  l.valid = true;
  l.type = type;
  l.size = size();
  l.theme = &theme;
  const Peer& peer = card_->peer();
  // Built from ID and platform together, so renaming a peer or editing its note leaves its colour
  // alone.
  l.platformColor = str2color(peer.id + peer.platform, 127);
  l.textBackground = background(theme, *this);
  l.titleColor = largeTitle(theme, *this);
  const bool isGrid = type == PeerUiType::grid;
  l.lineColor = isGrid ? withAlpha(Qt::white, 0.7) : withAlpha(l.titleColor, 0.6);
  l.titleFont = font();
  l.titleFont.setPixelSize(static_cast<int>(theme.text.titleSmall));
  l.lineFont = font();
  l.lineFont.setPixelSize(isGrid ? 12 : 11);
  l.noteFont = font();
  l.noteFont.setPixelSize(isGrid ? 10 : 11);
  l.dot = onlineDotRect();
  l.action = actionRect();
  // The child widget paints nothing itself; it has to follow the painted button, and each new
  // action rectangle passes through here. It is hidden while a check box takes the button's place.
  moreSpot_->setGeometry(l.action);
  moreSpot_->setVisible(!showsCheckBox());
  l.sub = subtitleRect();
  const QString note = shownNote();
  if (!note.isEmpty()) l.noteBox = noteRect();
  // One past the dot's last pixel plus a gap of 8: in the grid the dot ends at 17, so the title
  // starts at 26.
  const int titleLeft = l.dot.right() + 1 + 8;
  l.titleBox =
      isGrid ? QRect(titleLeft, height() - kGridBar, std::max(0, l.action.left() - 6 - titleLeft),
                     kGridBar)
             : QRect(titleLeft, 2, std::max(0, l.action.left() - 4 - titleLeft), height() / 2 - 2);
  // Texts are cut only now because this needs both the fonts and the final box widths. Tooltips
  // use the uncut text from subtitle() and shownNote().
  l.title = QFontMetrics(l.titleFont).elidedText(title(), Qt::ElideRight, l.titleBox.width());
  l.subtitle = QFontMetrics(l.lineFont).elidedText(subtitle(), Qt::ElideRight, l.sub.width());
  if (!note.isEmpty())
    l.note = QFontMetrics(l.noteFont).elidedText(note, Qt::ElideRight, l.noteBox.width());
  if (isGrid) {
    const int upper = height() - kGridBar;
    l.colorArea = topOrBottomRounded(QRectF(0, 0, width(), upper), 14, true);
    l.textArea = topOrBottomRounded(QRectF(0, upper, width(), kGridBar), 14, false);
  } else {
    l.colorArea = sideRounded(QRectF(0, 0, kPlatformBlock, height()), kTileRadius, true);
    l.textArea = sideRounded(QRectF(kPlatformBlock, 0, width() - kPlatformBlock, height()),
                             kTileRadius, false);
  }
  look_ = std::move(l);
  return look_;
}

void PeerCardWidget::resizeEvent(QResizeEvent* event) {
  look_.valid = false;
  QWidget::resizeEvent(event);
}

void PeerCardWidget::paintGrid(QPainter& p, const Look& l) {
  const Peer& peer = card_->peer();
  const int upper = height() - kGridBar;
  // The two parts rounded on their outer corners: cheaper than a clip.
  p.setPen(Qt::NoPen);
  p.setBrush(l.platformColor);
  p.drawPath(l.colorArea);
  p.setBrush(l.textBackground);
  p.drawPath(l.textArea);
  // The same block as in subtitleRect(); if the two differed, the picture would drift away from
  // the lines below it.
  const int block = 60 + 18 + (l.note.isEmpty() ? 0 : 14);
  const int top = std::max(0, (upper - block) / 2);
  const QImage& picture = platformPicture(peer.platform, 60, devicePixelRatioF());
  if (!picture.isNull()) p.drawImage(QPointF((width() - 60) / 2.0, top), picture);
  p.setFont(l.lineFont);
  p.setPen(l.lineColor);
  p.drawText(l.sub, Qt::AlignCenter, l.subtitle);
  if (!l.note.isEmpty()) {
    p.setFont(l.noteFont);
    p.setPen(withAlpha(Qt::white, 0.38));
    p.drawText(l.noteBox, Qt::AlignCenter, l.note);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(onlineColor());
  // The conversion to QRectF gives the true centre, (15, 120) on a 220 by 140 card;
  // QRect::center() works in whole pixels and would give (14, 119).
  p.drawEllipse(QRectF(l.dot).center(), 3, 3);
  p.setFont(l.titleFont);
  p.setPen(l.titleColor);
  p.drawText(l.titleBox, Qt::AlignVCenter | Qt::AlignLeft, l.title);
  paintAction(p, l.action);
  if (showsPasswordKey()) p.drawPixmap(QPointF(12, 4), keyPicture(12));
  const auto colors = tagColors();
  if (!colors.empty()) {
    // The moved origin must be undone, because paintEvent() goes on to draw the hover border with
    // this same painter.
    p.save();
    p.translate(width() - 12, 4);
    TagPainter(colors, 4).paint(p);
    p.restore();
  }
}

// Follows the order of paintGrid(): coloured areas first, then everything that lies on them. The
// note shares the user line's font and colour here, so neither is set again for it.
void PeerCardWidget::paintRow(QPainter& p, const Look& l) {
  const Peer& peer = card_->peer();
  p.setPen(Qt::NoPen);
  p.setBrush(l.platformColor);
  p.drawPath(l.colorArea);
  p.setBrush(l.textBackground);
  p.drawPath(l.textArea);
  const QImage& picture = platformPicture(peer.platform, 30, devicePixelRatioF());
  if (!picture.isNull())
    p.drawImage(QPointF((kPlatformBlock - 30) / 2.0, (height() - 30) / 2.0), picture);
  if (showsPasswordKey()) p.drawPixmap(QPointF(1, 1), keyPicture(6));
  p.setBrush(onlineColor());
  p.drawEllipse(QRectF(l.dot).center(), 3, 3);
  p.setFont(l.titleFont);
  p.setPen(l.titleColor);
  p.drawText(l.titleBox, Qt::AlignVCenter | Qt::AlignLeft, l.title);
  p.setFont(l.lineFont);
  p.setPen(l.lineColor);
  p.drawText(l.sub, Qt::AlignVCenter | Qt::AlignLeft, l.subtitle);
  if (!l.note.isEmpty()) p.drawText(l.noteBox, Qt::AlignVCenter | Qt::AlignLeft, l.note);
  paintAction(p, l.action);
  const auto colors = tagColors();
  if (!colors.empty()) {
    p.save();
    p.translate(width() - 10, 2);
    TagPainter(colors, 3).paint(p);
    p.restore();
  }
}

void PeerCardWidget::paintEvent(QPaintEvent*) {
  // Taken before the painter opens, since a rebuild may move or hide the child widget.
  const Look& l = look();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool isGrid = l.type == PeerUiType::grid;
  if (isGrid) {
    paintGrid(p, l);
  } else {
    paintRow(p, l);
  }
  if (hovered_) {
    const double radius = isGrid ? kCardRadius : kTileRadius;
    p.setPen(QPen(MyTheme::of(*this).colorScheme.primary, kHoverBorder));
    p.setBrush(Qt::NoBrush);
    // Half the pen width: the border is stroked centred on its path, and without the inset its
    // outer half would fall outside the widget and be cut off.
    const double inset = kHoverBorder / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  }
}

void PeerCardWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (tabs_ && tabs_->multiSelectionMode()) {
    // Not a double click in this mode: a second click, which selects again.
    mousePressEvent(event);
    return;
  }
  // The second press of a quick pair on the more button counts as an ordinary press, so the
  // release that follows opens the menu instead of a session starting.
  if (actionRect().contains(event->position().toPoint())) {
    mousePressEvent(event);
    return;
  }
  // With the timer stopped, the release that ends the double click returns early and selects
  // nothing.
  longPress_->stop();
  connectPeer();
}

void PeerCardWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Each press starts afresh; the flag may still be set from an earlier long press.
  longPressed_ = false;
  if (!showsCheckBox() && actionRect().contains(event->position().toPoint())) {
    // The menu opens where the press was, whenever the release comes.
    morePressed_ = true;
    menuAt_ = event->globalPosition().toPoint();
    return;
  }
  // The running timer also marks a press as pending: mouseReleaseEvent() selects only while it is
  // active.
  longPress_->start();
}

void PeerCardWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The menu opens even if the pointer has left the button since the press.
  if (morePressed_) {
    morePressed_ = false;
    [[maybe_unused]] auto opening = openMenu(menuAt_);
    return;
  }
  // An inactive timer means the long press already selected, a double click connected, or no plain
  // press began on this card.
  if (!longPress_->isActive()) return;
  longPress_->stop();
  // Releasing outside the card abandons the click.
  if (!longPressed_ && rect().contains(event->position().toPoint())) select();
}

void PeerCardWidget::mouseMoveEvent(QMouseEvent* event) {
  const bool over = !showsCheckBox() && actionRect().contains(event->position().toPoint());
  // Repaints only when the pointer crosses the button's edge, and then only the button's area.
  if (over != moreHovered_) {
    moreHovered_ = over;
    update(actionRect());
  }
  QWidget::mouseMoveEvent(event);
}

void PeerCardWidget::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PeerCardWidget::leaveEvent(QEvent* event) {
  hovered_ = false;
  // No move event follows once the pointer has left, so the button's highlight must be cleared
  // here as well.
  moreHovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

QCoro::Task<void> PeerCardWidget::openMenu(QPoint at) {
  // The card widget may be deleted while the menu items are being built, so everything needed
  // after the wait is held in locals: the shared card, the context reference and this guarded
  // pointer. No member may be read past the co_await.
  QPointer<PeerCardWidget> self(this);
  std::shared_ptr<BasePeerCard> card = card_;
  WindowContext& ctx = ctx_;
  std::vector<PopupMenuEntry*> rows = co_await card->buildPopupMenuEntry(ctx);
  QWidget* overlay = self ? popupMenuOverlay(ctx) : nullptr;
  if (!overlay || rows.empty()) {
    // The rows are still owned here when no menu opens, so they are deleted; otherwise they are
    // moved into showMenu().
    qDeleteAll(rows);
    co_return;
  }
  // The press was recorded in screen coordinates, while the menu is placed relative to the
  // overlay's own size.
  const RelativeRect position =
      RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(at)), QSizeF(overlay->size()));
  co_await showMenu(ctx, std::move(rows), position, ShowMenuOptions{.elevation = 8});
}

}  // namespace ui
