// The connection card of a connection-manager tab and the file-transfer log of the side page.
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/server_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/server_model.h"
#include "widgets/audio_input.h"
#include "widgets/fit_label.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

constexpr QRgb kGrey = 0xFF616161;
constexpr QRgb kGreen = 0xFF388E3C;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kPurple = 0xFF8E24AA;
constexpr QRgb kWhite = 0xFFFFFFFF;

ServerModel* serverOf(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global ? &global->serverModel() : nullptr;
}

const Client* findClient(WindowContext& ctx, int64_t id) {
  ServerModel* server = serverOf(ctx);
  if (!server) return nullptr;
  for (const Client& client : server->clients()) {
    if (client.id == id) return &client;
  }
  return nullptr;
}

// Runs `action` once the click guard let the click through.
void guarded(WindowContext& ctx, int64_t id, std::function<void()> action) {
  if (ServerModel* server = serverOf(ctx)) [[maybe_unused]] auto checked = server->checkClickTime(id, std::move(action));
}

// What a header's line shrinks to at most before it is cut.
constexpr int kSmallestHeaderPixels = 7;

QLabel* whiteLabel(const QString& text, int pixelSize, bool bold = false, double opacity = 1.0) {
  auto* label = plainLabel(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  QColor colour(Qt::white);
  colour.setAlphaF(opacity);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
  return label;
}

// A white line of the header that shrinks to fit the card's width rather than lose its end
// ("Request access to your device..." lost its dots at the narrow width of 300).
QLabel* fittingWhiteLabel(const QString& text, int pixelSize, double opacity = 1.0) {
  auto* label = new FitLabel(nullptr, pixelSize, kSmallestHeaderPixels);
  label->setText(text);
  QColor colour(Qt::white);
  colour.setAlphaF(opacity);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
  return label;
}

void clearLayout(QVBoxLayout* layout, QWidget*& content) {
  if (content) {
    layout->removeWidget(content);
    content->deleteLater();
    content = nullptr;
  }
}

// The rounded box of the header, blue from top left to bottom right.
class HeaderCard : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgb(0x00, 0x87, 0xE6));
    gradient.setColorAt(1, QColor::fromRgb(0x00, 0x4E, 0xC4));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, gradient);
  }
};

// The initial of the name on its own colour, for a client without a picture.
class InitialAvatar : public QWidget {
 public:
  explicit InitialAvatar(const QString& name) : name_(name) { setFixedSize(70, 70); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 15, 15);
    painter.fillPath(path, str2color(name_));
    QFont font = painter.font();
    font.setPixelSize(55);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, name_.isEmpty() ? QStringLiteral("?") : name_.left(1));
  }

 private:
  QString name_;
};

// The small white glyphs of the tiles, buttons and log cards.
enum class Glyph { keyboard, clipboard, speaker, file, restart, camera, eyeOff, chat, fileTransfer, arrow, remove,
                   newFolder, moved, shield, call, callEnd, callOff, reply, brokenLink };

void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  const QRectF r(c.x() - s / 2, c.y() - s / 2, s, s);
  QPen pen(colour, std::max(1.5, s / 12));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
  switch (glyph) {
    case Glyph::keyboard:
      p.drawRoundedRect(QRectF(at(0.1, 0.3), at(0.9, 0.75)), 2, 2);
      for (double x : {0.25, 0.42, 0.58, 0.75}) p.drawPoint(at(x, 0.45));
      p.drawLine(at(0.3, 0.6), at(0.7, 0.6));
      break;
    case Glyph::clipboard:
      p.drawRoundedRect(QRectF(at(0.22, 0.18), at(0.78, 0.88)), 2, 2);
      p.drawRect(QRectF(at(0.38, 0.1), at(0.62, 0.24)));
      break;
    case Glyph::speaker: {
      QPolygonF body{at(0.15, 0.4), at(0.3, 0.4), at(0.5, 0.22), at(0.5, 0.78), at(0.3, 0.6), at(0.15, 0.6)};
      p.drawPolygon(body);
      p.drawArc(QRectF(at(0.45, 0.3), at(0.7, 0.7)), -60 * 16, 120 * 16);
      p.drawArc(QRectF(at(0.45, 0.18), at(0.85, 0.82)), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::file:
    case Glyph::fileTransfer:
      p.drawPolygon(QPolygonF{at(0.25, 0.1), at(0.6, 0.1), at(0.78, 0.28), at(0.78, 0.9), at(0.25, 0.9)});
      p.drawLine(at(0.52, 0.72), at(0.52, 0.42));
      p.drawLine(at(0.52, 0.42), at(0.4, 0.54));
      p.drawLine(at(0.52, 0.42), at(0.64, 0.54));
      break;
    case Glyph::restart:
      p.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 90 * 16, 300 * 16);
      p.drawLine(at(0.5, 0.2), at(0.38, 0.1));
      p.drawLine(at(0.5, 0.2), at(0.38, 0.3));
      break;
    case Glyph::camera:
      p.drawRoundedRect(QRectF(at(0.1, 0.3), at(0.65, 0.72)), 2, 2);
      p.drawPolygon(QPolygonF{at(0.65, 0.45), at(0.9, 0.32), at(0.9, 0.7), at(0.65, 0.57)});
      break;
    case Glyph::eyeOff: {
      QPainterPath eye;
      eye.moveTo(at(0.1, 0.5));
      eye.quadTo(at(0.5, 0.15), at(0.9, 0.5));
      eye.quadTo(at(0.5, 0.85), at(0.1, 0.5));
      p.drawPath(eye);
      p.drawEllipse(c, s * 0.1, s * 0.1);
      p.drawLine(at(0.15, 0.85), at(0.85, 0.15));
      break;
    }
    case Glyph::chat: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(at(0.12, 0.18), at(0.88, 0.7)), s * 0.12, s * 0.12);
      p.drawPath(bubble);
      p.drawLine(at(0.3, 0.7), at(0.25, 0.88));
      p.drawLine(at(0.25, 0.88), at(0.45, 0.7));
      break;
    }
    case Glyph::arrow:
      p.drawLine(at(0.15, 0.5), at(0.85, 0.5));
      p.drawLine(at(0.85, 0.5), at(0.62, 0.28));
      p.drawLine(at(0.85, 0.5), at(0.62, 0.72));
      break;
    case Glyph::remove:
      p.drawLine(at(0.2, 0.25), at(0.8, 0.25));
      p.drawLine(at(0.4, 0.15), at(0.6, 0.15));
      p.drawPolygon(QPolygonF{at(0.28, 0.25), at(0.72, 0.25), at(0.66, 0.88), at(0.34, 0.88)});
      break;
    case Glyph::newFolder:
      p.drawPolygon(QPolygonF{at(0.1, 0.25), at(0.4, 0.25), at(0.48, 0.35), at(0.9, 0.35), at(0.9, 0.82),
                              at(0.1, 0.82)});
      p.drawLine(at(0.5, 0.48), at(0.5, 0.72));
      p.drawLine(at(0.38, 0.6), at(0.62, 0.6));
      break;
    case Glyph::moved:
      p.drawPolygon(QPolygonF{at(0.2, 0.1), at(0.55, 0.1), at(0.7, 0.25), at(0.7, 0.9), at(0.2, 0.9)});
      p.drawLine(at(0.35, 0.55), at(0.9, 0.55));
      p.drawLine(at(0.9, 0.55), at(0.75, 0.42));
      p.drawLine(at(0.9, 0.55), at(0.75, 0.68));
      break;
    case Glyph::shield: {
      QPainterPath shield;
      shield.moveTo(at(0.5, 0.1));
      shield.lineTo(at(0.85, 0.25));
      shield.quadTo(at(0.85, 0.75), at(0.5, 0.92));
      shield.quadTo(at(0.15, 0.75), at(0.15, 0.25));
      shield.closeSubpath();
      p.drawPath(shield);
      break;
    }
    case Glyph::call:
    case Glyph::callEnd:
    case Glyph::callOff: {
      QPainterPath handset;
      handset.moveTo(at(0.2, 0.6));
      handset.quadTo(at(0.5, 0.3), at(0.8, 0.6));
      p.drawPath(handset);
      p.drawLine(at(0.2, 0.6), at(0.28, 0.72));
      p.drawLine(at(0.8, 0.6), at(0.72, 0.72));
      if (glyph == Glyph::callOff) p.drawLine(at(0.15, 0.15), at(0.85, 0.85));
      if (glyph == Glyph::call) p.drawArc(QRectF(at(0.35, 0.1), at(0.65, 0.4)), 20 * 16, 140 * 16);
      break;
    }
    case Glyph::reply:
      p.drawLine(at(0.15, 0.45), at(0.4, 0.2));
      p.drawLine(at(0.15, 0.45), at(0.4, 0.7));
      p.drawArc(QRectF(at(0.15, 0.45), at(0.85, 1.1)), 0, 90 * 16);
      break;
    case Glyph::brokenLink:
      p.drawRoundedRect(QRectF(at(0.08, 0.38), at(0.45, 0.62)), s * 0.1, s * 0.1);
      p.drawRoundedRect(QRectF(at(0.55, 0.38), at(0.92, 0.62)), s * 0.1, s * 0.1);
      p.drawLine(at(0.5, 0.15), at(0.5, 0.28));
      p.drawLine(at(0.5, 0.72), at(0.5, 0.85));
      break;
  }
  p.restore();
}

class GlyphView : public QWidget {
 public:
  GlyphView(Glyph glyph, int size, QColor colour, double rotation = 0)
      : glyph_(glyph), colour_(colour), rotation_(rotation) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation_);
    painter.translate(-width() / 2.0, -height() / 2.0);
    drawGlyph(painter, glyph_, QRectF(rect()), colour_);
  }

 private:
  Glyph glyph_;
  QColor colour_;
  double rotation_;
};

// The side-page button of the header: a chat bubble, or the file log of a file transfer.
class GlyphButton : public QPushButton {
 public:
  explicit GlyphButton(Glyph glyph) : glyph_(glyph) {
    setFixedSize(28, 28);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawGlyph(painter, glyph_, QRectF(rect()).adjusted(3, 3, -3, -3), Qt::white);
  }

 private:
  Glyph glyph_;
};

struct Permission {
  const char* name;
  bool Client::*field;
  const char* label;
  Glyph glyph;
};

constexpr Permission kPermissions[] = {
    {"keyboard", &Client::keyboard, "Enable keyboard/mouse", Glyph::keyboard},
    {"clipboard", &Client::clipboard, "Enable clipboard", Glyph::clipboard},
    {"audio", &Client::audio, "Enable audio", Glyph::speaker},
    {"file", &Client::file, "Enable file copy and paste", Glyph::file},
    {"restart", &Client::restart, "Enable remote restart", Glyph::restart},
    {"recording", &Client::recording, "Enable recording session", Glyph::camera},
    {"privacy_mode", &Client::privacyMode, "Enable privacy mode", Glyph::eyeOff},
};

Glyph glyphOf(const QString& name) {
  for (const auto& p : kPermissions) {
    if (name == QLatin1String(p.name)) return p.glyph;
  }
  return Glyph::keyboard;
}

// A card's column: it follows the server model's record of its client and keeps the header's
// count across rebuilds.
class ConnectionCard : public QWidget {
 public:
  ConnectionCard(WindowContext& ctx, const Client& client) : ctx_(ctx), id_(client.id) {
    setObjectName(QStringLiteral("connectionCard_%1").arg(client.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(new CmHeader(ctx, client.id));
    boardSlot_ = new QVBoxLayout;
    boardSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(boardSlot_);
    column->addStretch(1);
    column->addWidget(new CmControlPanel(ctx, client.id));
    if (ServerModel* server = serverOf(ctx)) connect(server, &ServerModel::changed, this, &ConnectionCard::refreshBoard);
    refreshBoard();
  }

 private:
  // A board for remote-desktop and camera connections that still run.
  void refreshBoard() {
    const Client* client = findClient(ctx_, id_);
    if (!client) return;
    const ClientType type = client->type();
    const bool wanted = !client->disconnected && (type == ClientType::remote || type == ClientType::camera);
    if (wanted && !board_) {
      board_ = new PrivilegeBoard(ctx_, id_);
      boardSlot_->addWidget(board_);
    } else if (!wanted && board_) {
      boardSlot_->removeWidget(board_);
      // Out of the card at once: a deferred delete would leave it findable, and drawn, until then.
      board_->hide();
      board_->setParent(nullptr);
      board_->deleteLater();
      board_ = nullptr;
    }
  }

  WindowContext& ctx_;
  int64_t id_;
  QVBoxLayout* boardSlot_ = nullptr;
  QPointer<PrivilegeBoard> board_;
};

}  // namespace

QWidget* buildConnectionCard(WindowContext& ctx, const Client& client) { return new ConnectionCard(ctx, client); }

// ---- header ------------------------------------------------------------------------------------

CmHeader::CmHeader(WindowContext& ctx, int64_t clientId, QWidget* parent)
    : QWidget(parent), ctx_(ctx), clientId_(clientId) {
  setObjectName(QStringLiteral("cmHeader"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  secondsTimer_ = uiClock(ctx_).createTimer(this);
  secondsTimer_->setCallback([this] {
    const Client* client = findClient(ctx_, clientId_);
    if (client && client->authorized && !client->disconnected) {
      ++connectedSeconds_;
      refreshStatus();
    }
  });
  secondsTimer_->start(std::chrono::seconds(1), true);
  if (ServerModel* server = serverOf(ctx_)) connect(server, &ServerModel::changed, this, &CmHeader::rebuild);
  rebuild();
  // The card just shown decides the chat, the title and the file log, unless
  // another tab was selected before this turn came: the user's choice stands.
  QPointer<CmHeader> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    auto controller = desktopTabController(self->ctx_);
    if (!controller || !controller->onSelected) return;
    const QString key = QString::number(self->clientId_);
    if (controller->selectedKey() == key) controller->onSelected(key);
  });
}

void CmHeader::rebuild() {
  const Client* found = findClient(ctx_, clientId_);
  if (!found) return;
  const Client client = *found;
  // Nothing is fetched for a connection the user has not accepted: until then the initial
  // stands in. The avatar once fetched is kept over later rebuilds instead of fetched again.
  const QString avatarSource = client.authorized ? client.avatar : QString();
  QPointer<QWidget> keptAvatar;
  if (avatar_ && !avatarSource.isEmpty() && avatarSource == avatarSource_) {
    keptAvatar = avatar_;
    keptAvatar->setParent(nullptr);
  }
  clearLayout(column_, content_);
  auto* card = new HeaderCard;
  card->setObjectName(QStringLiteral("cmHeaderCard"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  avatar_ = keptAvatar ? keptAvatar.data()
                       : buildAvatarWidget(avatarSource, 70, 15, new InitialAvatar(client.name),
                                           ctx_.state<AvatarFetch>());
  avatarSource_ = avatarSource;
  avatar_->setObjectName(QStringLiteral("cmAvatar"));
  row->addWidget(avatar_, 0, Qt::AlignTop);
  if (keptAvatar) keptAvatar->show();
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* name = whiteLabel(client.name, 20, true);
  name->setObjectName(QStringLiteral("cmName"));
  name->setMinimumWidth(0);
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(name);
  texts->addWidget(fittingWhiteLabel(QStringLiteral("(") + client.peerId + QStringLiteral(")"), 14));
  const ClientType type = client.type();
  QStringList kinds;
  if (type == ClientType::terminal) kinds << translate(ctx_, QStringLiteral("Terminal"));
  if (type == ClientType::file) kinds << translate(ctx_, QStringLiteral("Transfer file"));
  if (type == ClientType::camera) kinds << translate(ctx_, QStringLiteral("View camera"));
  if (!client.portForward.isEmpty()) kinds << QStringLiteral("Port Forward: ") + client.portForward;
  for (const QString& kind : kinds) {
    texts->addWidget(fittingWhiteLabel(kind, 12, 0.7));
  }
  texts->addSpacing(10);
  status_ = fittingWhiteLabel(QString(), 12);
  status_->setObjectName(QStringLiteral("cmStatus"));
  texts->addWidget(status_);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  sideButton_ = nullptr;
  const bool sideable = type == ClientType::remote || type == ClientType::file || type == ClientType::camera;
  if (client.authorized && sideable) {
    const bool isFile = type == ClientType::file;
    auto* button = new GlyphButton(isFile ? Glyph::fileTransfer : Glyph::chat);
    button->setObjectName(QStringLiteral("cmSideButton"));
    // Only a glyph: the tooltip is what a person, and a screen reader, reads.
    button->setToolTip(translate(ctx_, isFile ? QStringLiteral("Transfer file") : QStringLiteral("Chat")));
    WindowContext* ctx = &ctx_;
    const MessageKey key{client.peerId, client.id};
    const int64_t id = client.id;
    connect(button, &QPushButton::clicked, this, [ctx, id, key, isFile] {
      guarded(*ctx, id, [ctx, key, isFile] {
        auto global = globalFFI(*ctx);
        if (!global) return;
        if (isFile) {
          [[maybe_unused]] auto toggled = global->chatModel().toggleCMFilePage();
        } else {
          [[maybe_unused]] auto toggled = global->chatModel().toggleCMChatPage(key);
        }
      });
    });
    sideButton_ = button;
    row->addWidget(button, 0, Qt::AlignTop);
  }
  content_ = card;
  column_->addWidget(card);
  refreshStatus();
}

void CmHeader::refreshStatus() {
  const Client* client = findClient(ctx_, clientId_);
  if (!client || !status_) return;
  QString text;
  if (!client->authorized && !client->disconnected) {
    text = translate(ctx_, QStringLiteral("Request access to your device")) + QStringLiteral("...");
  } else {
    text = translate(ctx_, client->disconnected ? QStringLiteral("Disconnected") : QStringLiteral("Connected")) +
           QStringLiteral(" ") + formatDurationToTime(std::chrono::seconds(connectedSeconds_));
  }
  status_->setText(text);
}

QStringList CmHeader::texts() const {
  QStringList out;
  if (!content_) return out;
  for (auto* label : content_->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) out << label->text();
  }
  return out;
}

// ---- permission board --------------------------------------------------------------------------

PermissionTile::PermissionTile(QString name, bool value, bool enabled, QString label, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent), name_(std::move(name)), value_(value), enabled_(enabled), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("permission_") + name_);
  setFixedSize(48, 48);
  setToolTip(plainToolTip(label + QStringLiteral(": ") + (value_ ? QStringLiteral("ON") : QStringLiteral("OFF"))));
  if (enabled_) setCursor(Qt::PointingHandCursor);
}

QColor PermissionTile::fill() const {
  if (!value_) return QColor::fromRgba(kGrey);
  QColor accent = QColor::fromRgba(kCmAccent);
  if (!enabled_) accent.setAlphaF(0.6);
  return accent;
}

void PermissionTile::tap() {
  if (enabled_ && onTap_) onTap_();
}

void PermissionTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
  painter.fillPath(path, fill());
  drawGlyph(painter, glyphOf(name_), QRectF(rect()).adjusted(12, 12, -12, -12), Qt::white);
}

void PermissionTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void PermissionTile::enterEvent(QEnterEvent* event) {
  // Without the usual delay.
  QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this);
}

PrivilegeBoard::PrivilegeBoard(WindowContext& ctx, int64_t clientId, QWidget* parent)
    : QWidget(parent), ctx_(ctx), clientId_(clientId) {
  setObjectName(QStringLiteral("privilegeBoard"));
  setFixedHeight(160);
  setAutoFillBackground(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);
  auto* title = plainLabel(translate(ctx_, QStringLiteral("Permissions")));
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title);
  grid_ = new QWidget;
  column->addWidget(grid_, 1);
  new QGridLayout(grid_);
  if (ServerModel* server = serverOf(ctx_)) connect(server, &ServerModel::changed, this, &PrivilegeBoard::rebuild);
  rebuild();
}

std::vector<PermissionTile*> PrivilegeBoard::tiles() const {
  std::vector<PermissionTile*> out;
  auto* grid = static_cast<QGridLayout*>(grid_->layout());
  for (int i = 0; i < grid->count(); ++i) {
    if (auto* tile = qobject_cast<PermissionTile*>(grid->itemAt(i)->widget())) out.push_back(tile);
  }
  return out;
}

PermissionTile* PrivilegeBoard::tile(const QString& name) const {
  for (auto* t : tiles()) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

void PrivilegeBoard::rebuild() {
  const Client* client = findClient(ctx_, clientId_);
  if (!client) return;
  auto* grid = static_cast<QGridLayout*>(grid_->layout());
  while (auto* item = grid->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  auto b = bind(ctx_);
  const bool enabled =
      !b || (*b)->mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")).value_or(QString()) !=
                QLatin1String("N");
  const bool camera = client->type() == ClientType::camera;
  const bool privacy = b && (*b)->mainSupportedPrivacyModeImpls().value_or(QString()) != QLatin1String("[]");
  int index = 0;
  for (const auto& p : kPermissions) {
    const QString name = QString::fromLatin1(p.name);
    if (camera && name != QLatin1String("audio") && name != QLatin1String("recording")) continue;
    if (name == QLatin1String("privacy_mode") && !privacy) continue;
    const bool value = (*client).*p.field;
    WindowContext* ctx = &ctx_;
    const int64_t id = clientId_;
    bool Client::*field = p.field;
    auto onTap = [ctx, id, name, value, field] {
      guarded(*ctx, id, [ctx, id, name, value, field] {
        auto b = bind(*ctx);
        if (b) [[maybe_unused]] auto switched = (*b)->cmSwitchPermission(static_cast<int32_t>(id), name, !value);
        // Shown at once; a later reload shows what the core holds.
        if (ServerModel* server = serverOf(*ctx)) server->updateClient(id, [field, value](Client& c) { c.*field = !value; });
      });
    };
    auto* tile = new PermissionTile(name, value, enabled, translate(ctx_, QString::fromLatin1(p.label)), onTap);
    grid->addWidget(tile, index / 4, index % 4, Qt::AlignLeft | Qt::AlignTop);
    ++index;
  }
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(4, 1);
}

// ---- control panel -----------------------------------------------------------------------------

CmControlPanel::CmControlPanel(WindowContext& ctx, int64_t clientId, QWidget* parent)
    : QWidget(parent), ctx_(ctx), clientId_(clientId) {
  setObjectName(QStringLiteral("cmControlPanel"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  if (ServerModel* server = serverOf(ctx_)) connect(server, &ServerModel::changed, this, &CmControlPanel::rebuild);
  rebuild();
}

QPushButton* CmControlPanel::buildButton(QRgb colour, std::function<void()> action, const QString& text,
                                         QRgb textColour, bool border, std::function<void(QPoint)> onTapDown,
                                         const QString& tooltip) {
  auto* button = new QPushButton(translate(ctx_, text));
  button->setObjectName(text);
  button->setFixedHeight(28);
  button->setCursor(Qt::PointingHandCursor);
  const QColor fill = QColor::fromRgba(colour);
  const QString textCss = textColour ? QColor::fromRgba(textColour).name(QColor::HexArgb) : QStringLiteral("palette(text)");
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 4px; border: %3; }")
                            .arg(fill.name(QColor::HexArgb), textCss,
                                 border ? QStringLiteral("1px solid #9E9E9E") : QStringLiteral("none")));
  if (!tooltip.isEmpty()) button->setToolTip(translate(ctx_, tooltip));
  WindowContext* ctx = &ctx_;
  const int64_t id = clientId_;
  if (action) {
    connect(button, &QPushButton::clicked, button, [ctx, id, action] { guarded(*ctx, id, action); });
  }
  if (onTapDown) {
    connect(button, &QPushButton::pressed, button, [ctx, id, onTapDown, button] {
      const QPoint at = button->mapToGlobal(QPoint(0, button->height()));
      guarded(*ctx, id, [onTapDown, at] { onTapDown(at); });
    });
  }
  return button;
}

void CmControlPanel::rebuild() {
  const Client* found = findClient(ctx_, clientId_);
  if (!found) return;
  const Client client = *found;
  ServerModel* server = serverOf(ctx_);
  if (!server) return;
  clearLayout(column_, content_);
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const auto row = [column](std::initializer_list<QWidget*> widgets) {
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    for (auto* w : widgets) h->addWidget(w, 1);
    column->addLayout(h);
  };
  WindowContext* ctx = &ctx_;
  const int64_t id = clientId_;
  auto b = bind(ctx_);
  const bool canElevate = b && (*b)->cmCanElevate().value_or(false);
  const auto minimize = [ctx] { incomingWindow(*ctx).minimize(); };
  const auto handleAccept = [ctx, id] {
    ServerModel* server = serverOf(*ctx);
    const Client* c = findClient(*ctx, id);
    if (server && c) [[maybe_unused]] auto sent = server->sendLoginResponse(*c, true);
  };
  const auto handleElevate = [ctx, id] {
    if (ServerModel* server = serverOf(*ctx)) server->setShowElevation(false);
    if (auto b = bind(*ctx)) [[maybe_unused]] auto elevating = (*b)->cmElevatePortable(static_cast<int32_t>(id));
  };
  const auto handleDisconnect = [ctx, id] {
    if (auto b = bind(*ctx)) [[maybe_unused]] auto closing = (*b)->cmCloseConnection(static_cast<int32_t>(id));
  };
  const bool remote = client.type() == ClientType::remote;
  // An ended connection offers only Close, a cancelled request too: it is refused for good.
  if (client.disconnected) {
    column->addWidget(buildButton(kCmAccent, [this] { handleClose(); }, QStringLiteral("Close"), kWhite));
  } else if (!client.authorized) {
    auto hideElevate = b && (*b)->mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window"))
                                    .value_or(QString()) == QLatin1String("Y");
    const bool elevation = canElevate && server->showElevation() && remote && !hideElevate;
    const bool clickAccept = server->approveMode() != QLatin1String("password");
    if (elevation && clickAccept) {
      column->addWidget(buildButton(kGreen, [=] { handleAccept(); handleElevate(); minimize(); },
                                    QStringLiteral("Accept and Elevate"), kWhite, false, {},
                                    QStringLiteral("accept_and_elevate_btn_tooltip")));
    }
    auto* cancel = buildButton(0x00000000, handleDisconnect, QStringLiteral("Cancel"), 0, true);
    if (clickAccept) {
      row({buildButton(kCmAccent, [=] { handleAccept(); minimize(); }, QStringLiteral("Accept"), kWhite), cancel});
    } else {
      row({cancel});
    }
  } else {
    if (client.inVoiceCall) {
      row({buildButton(kCmAccent, {}, QStringLiteral("Audio input"), kWhite, false,
                       [this](QPoint at) { openAudioInputMenu(at); }),
           buildButton(kRed, [ctx, id] {
             if (auto b = bind(*ctx)) [[maybe_unused]] auto c = (*b)->cmCloseVoiceCall(static_cast<int32_t>(id));
           }, QStringLiteral("Stop voice call"), kWhite)});
    }
    if (client.incomingVoiceCall) {
      const auto answer = [ctx, id](bool accept) {
        if (auto b = bind(*ctx)) {
          [[maybe_unused]] auto a = (*b)->cmHandleIncomingVoiceCall(static_cast<int32_t>(id), accept);
        }
      };
      row({buildButton(kCmAccent, [answer] { answer(true); }, QStringLiteral("Accept"), kWhite),
           buildButton(kRed, [answer] { answer(false); }, QStringLiteral("Dismiss"), kWhite)});
    }
    if (client.fromSwitch) {
      column->addWidget(buildButton(kPurple, [ctx, id] {
        if (auto b = bind(*ctx)) [[maybe_unused]] auto s = (*b)->cmSwitchBack(static_cast<int32_t>(id));
      }, QStringLiteral("Switch Sides"), kWhite));
    }
    if (canElevate && server->showElevation() && remote) {
      column->addWidget(
          buildButton(kCmAccent, [=] { handleElevate(); minimize(); }, QStringLiteral("Elevate"), kWhite));
    }
    column->addWidget(buildButton(kRed, handleDisconnect, QStringLiteral("Disconnect"), kWhite));
  }
  column_->addWidget(content_);
}

QStringList CmControlPanel::buttonTexts() const {
  QStringList out;
  if (!content_) return out;
  for (auto* button : content_->findChildren<QPushButton*>()) out << button->objectName();
  return out;
}

QPushButton* CmControlPanel::button(const QString& text) const {
  return content_ ? content_->findChild<QPushButton*>(text) : nullptr;
}

void CmControlPanel::handleClose() {
  [[maybe_unused]] auto closing = [](WindowContext& ctx, int64_t id) -> QCoro::Task<void> {
    auto b = bind(ctx);
    if (!b) co_return;
    CorvalisImpl* impl = *b;
    (void)co_await impl->cmRemoveDisconnectedConnection(static_cast<int32_t>(id));
    const auto left = co_await impl->cmGetClientsLength();
    // No connection left: the window, and with it the process, ends.
    if (left && *left == 0) incomingWindow(ctx).close();
  }(ctx_, clientId_);
}

void CmControlPanel::openAudioInputMenu(QPoint globalPos) {
  QPointer<CmControlPanel> self(this);
  [[maybe_unused]] auto opening = [](QPointer<CmControlPanel> self, WindowContext& ctx, QPoint at) -> QCoro::Task<void> {
    const auto info = co_await AudioInput::getDevicesInfo(ctx, true, true);
    if (!self) co_return;
    auto global = globalFFI(ctx);
    if (info.devices.isEmpty()) {
      if (global) {
        msgBox(ctx, global->sessionId(), QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
               QStringLiteral("no_audio_input_device_tip"), QString(), sessionDialogs(*global));
      }
      co_return;
    }
    auto* menu = new QMenu(self);
    menu->setObjectName(QStringLiteral("audioInputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& device : info.devices) {
      auto* action = menu->addAction(menu->fontMetrics().elidedText(device, Qt::ElideRight, 220));
      action->setCheckable(true);
      action->setChecked(device == info.current);
      QObject::connect(action, &QAction::triggered, menu, [&ctx, device] {
        [[maybe_unused]] auto set = AudioInput::setDevice(ctx, device, true, true);
      });
    }
    menu->popup(at);
  }(self, ctx_, globalPos);
}

// ---- file-transfer log -------------------------------------------------------------------------

FileTransferLogPage::FileTransferLogPage(WindowContext& ctx, CmFileModel& model, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(&model) {
  setObjectName(QStringLiteral("fileTransferLogPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  list_ = column;
  connect(&model, &CmFileModel::currentChanged, this, &FileTransferLogPage::rebuild);
  rebuild();
}

namespace {

class LogCard : public QWidget {
 public:
  LogCard() { setObjectName(QStringLiteral("cmFileLogCard")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, MyTheme::of(*this).cardColor);
  }
};

}  // namespace

void FileTransferLogPage::rebuild() {
  clearLayout(list_, content_);
  if (!model_) return;
  const CmFileLogTable* table = model_->currentJobTable();
  const ThemeData& theme = MyTheme::of(*this);
  const QColor iconColour = theme.dark ? QColor(Qt::white) : QColor(0x61, 0x61, 0x61);
  if (!table || table->empty()) {
    auto* card = new LogCard;
    // Not a log entry: cardTexts() leaves it out.
    card->setObjectName(QStringLiteral("cmFileLogEmpty"));
    auto* v = new QVBoxLayout(card);
    v->addStretch(1);
    auto* icon = new GlyphView(Glyph::fileTransfer, 60, iconColour);
    v->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = plainLabel(translate(ctx_, QStringLiteral("No transfers in progress")));
    text->setObjectName(QStringLiteral("noTransfers"));
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    text->setFont(font);
    text->setAlignment(Qt::AlignCenter);
    v->addWidget(text);
    v->addStretch(1);
    content_ = card;
    list_->addWidget(card);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  for (const CmFileLog& entry : *table) {
    auto* card = new LogCard;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(8, 8, 8, 8);
    auto* iconLabel = new QWidget;
    iconLabel->setFixedWidth(50);
    auto* iconColumn = new QVBoxLayout(iconLabel);
    iconColumn->setContentsMargins(0, 0, 0, 0);
    iconColumn->setSpacing(2);
    struct Look {
      std::optional<Glyph> glyph;
      double rotation;
      const char* label;
    };
    Look look{std::nullopt, 0, nullptr};
    switch (entry.action) {
      case CmFileAction::none: break;
      case CmFileAction::remoteToLocal: look = {Glyph::arrow, 0, "Send"}; break;
      case CmFileAction::localToRemote: look = {Glyph::arrow, 180, "Receive"}; break;
      case CmFileAction::remove: look = {Glyph::remove, 0, "Delete"}; break;
      case CmFileAction::createDir: look = {Glyph::newFolder, 0, "Create Folder"}; break;
      case CmFileAction::rename: look = {Glyph::moved, 0, "Rename"}; break;
    }
    if (look.glyph) iconColumn->addWidget(new GlyphView(*look.glyph, 24, iconColour, look.rotation), 0, Qt::AlignHCenter);
    if (look.label) {
      auto* label = plainLabel(translate(ctx_, QString::fromLatin1(look.label)));
      label->setObjectName(QStringLiteral("actionLabel"));
      label->setAlignment(Qt::AlignCenter);
      // The column is 50 wide: a longer label ("Create Folder") breaks between its words.
      label->setWordWrap(true);
      QFont small = label->font();
      small.setPixelSize(11);
      label->setFont(small);
      iconColumn->addWidget(label);
    }
    iconColumn->addStretch(1);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(entry.fileName);
    name->setWordWrap(true);
    name->setObjectName(QStringLiteral("fileName"));
    texts->addWidget(name);
    const bool progress = entry.totalSize > 0 && entry.state == JobState::inProgress;
    const auto grey = [](QLabel* label) {
      QFont small = label->font();
      small.setPixelSize(11);
      label->setFont(small);
      label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
      return label;
    };
    if (entry.totalSize > 0) {
      texts->addWidget(grey(plainLabel(translate(ctx_, QStringLiteral("Total")) + QStringLiteral(" ") +
                                       readableFileSize(static_cast<double>(entry.totalSize)))));
    }
    if (progress) {
      texts->addWidget(grey(plainLabel(translate(ctx_, QStringLiteral("Speed")) + QStringLiteral(" ") +
                                       readableFileSize(entry.speed) + QStringLiteral("/s"))));
    }
    if (entry.isTransfer() && entry.state != JobState::inProgress) {
      auto* state = grey(plainLabel(translate(ctx_, entry.display(ctx_))));
      state->setObjectName(QStringLiteral("state"));
      texts->addWidget(state);
    }
    if (progress) {
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("progress"));
      bar->setRange(0, 1000);
      const double share = static_cast<double>(entry.finishedSize) / static_cast<double>(entry.totalSize);
      bar->setValue(static_cast<int>(std::lround(share * 1000)));
      bar->setFormat(QString::number(std::lround(share * 100)) + QStringLiteral("%"));
      bar->setAlignment(Qt::AlignCenter);
      bar->setFixedHeight(16);
      texts->addWidget(bar);
    }
    row->addLayout(texts, 1);
    v->addWidget(card);
  }
  v->addStretch(1);
  scroll->setWidget(inner);
  content_ = scroll;
  list_->addWidget(scroll);
}

std::vector<QStringList> FileTransferLogPage::cardTexts() const {
  std::vector<QStringList> out;
  if (!content_) return out;
  for (auto* card : content_->findChildren<QWidget*>(QStringLiteral("cmFileLogCard"))) {
    QStringList texts;
    for (auto* label : card->findChildren<QLabel*>()) texts << label->text();
    if (auto* bar = card->findChild<QProgressBar*>()) texts << bar->format();
    out.push_back(texts);
  }
  return out;
}

}  // namespace ui
