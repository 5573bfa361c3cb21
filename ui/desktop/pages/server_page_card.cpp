// The connection card of a connection-manager tab: its column and its header.
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/server_page.h"
#include "desktop/pages/server_page_card_internal.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/server_model.h"
#include "widgets/fit_label.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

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

void clearLayout(QVBoxLayout* layout, QWidget*& content) {
  if (content) {
    layout->removeWidget(content);
    content->deleteLater();
    content = nullptr;
  }
}

namespace {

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
}  // namespace ui
