// The permission board and the control panel of a connection-manager card.
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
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
#include "widgets/audio_input.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Colours are 0xAARRGGBB and are read with fromRgba, which keeps the alpha byte. All of these are
// opaque, but the Cancel button passes 0x00000000 and depends on the alpha to come out
// transparent.
constexpr QRgb kGrey = 0xFF616161;
constexpr QRgb kGreen = 0xFF388E3C;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kPurple = 0xFF8E24AA;
constexpr QRgb kWhite = 0xFFFFFFFF;

// One row of the table that drives the board. The member pointer lets one loop read and flip any
// permission, and the name serves as the core's key, the tile's object name suffix and the glyph
// lookup key, so it must not be translated.
struct Permission {
  const char* name;
  bool Client::*field;
  const char* label;
  Glyph glyph;
};

// The order here is the order of the tiles, left to right and then down. Up to eight entries fill
// the two rows of four that the board has room for.
constexpr Permission kPermissions[] = {
    {"keyboard", &Client::keyboard, "Enable keyboard/mouse", Glyph::keyboard},
    {"clipboard", &Client::clipboard, "Enable clipboard", Glyph::clipboard},
    {"audio", &Client::audio, "Enable audio", Glyph::speaker},
    {"file", &Client::file, "Enable file copy and paste", Glyph::file},
    {"restart", &Client::restart, "Enable remote restart", Glyph::restart},
    {"recording", &Client::recording, "Enable recording session", Glyph::camera},
    {"privacy_mode", &Client::privacyMode, "Enable privacy mode", Glyph::eyeOff},
};

// A name outside the table gets the keyboard glyph rather than none.
Glyph glyphOf(const QString& name) {
  for (const auto& p : kPermissions) {
    if (name == QLatin1String(p.name)) return p.glyph;
  }
  return Glyph::keyboard;
}

}  // namespace

// ---- permission board --------------------------------------------------------------------------

PermissionTile::PermissionTile(QString name, bool value, bool enabled, QString label, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent), name_(std::move(name)), value_(value), enabled_(enabled), onTap_(std::move(onTap)) {
  // Name, value and tooltip are set once: a tile never changes its state, the board replaces it
  // with a new one.
  setObjectName(QStringLiteral("permission_") + name_);
  setFixedSize(48, 48);
  setToolTip(plainToolTip(label + QStringLiteral(": ") + (value_ ? QStringLiteral("ON") : QStringLiteral("OFF"))));
  if (enabled_) setCursor(Qt::PointingHandCursor);
}

// Off is plain grey whether or not the tile may be tapped; only a tile that is on but locked shows
// the accent at 60% opacity.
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
  // The 48 pixel tile is inset by 2 on each side to a 44 pixel box, and the glyph below by 12 to a
  // 24 pixel square in its middle.
  path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
  painter.fillPath(path, fill());
  drawGlyph(painter, glyphOf(name_), QRectF(rect()).adjusted(12, 12, -12, -12), Qt::white);
}

// Acts on the release, and only while the pointer is still inside, so a press can be called off by
// dragging away from the tile.
void PermissionTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void PermissionTile::enterEvent(QEnterEvent* event) {
  // Without the usual delay.
  QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this);
}

// Builds the fixed frame, title and empty grid, once; rebuild() then fills the grid now and again
// on every change of the server model. The first call is needed because the signal only reports
// later changes.
PrivilegeBoard::PrivilegeBoard(WindowContext& ctx, int64_t clientId, QWidget* parent)
    : QWidget(parent), ctx_(ctx), clientId_(clientId) {
  setObjectName(QStringLiteral("privilegeBoard"));
  // Less the margins of 8 this leaves 144 for the title, a gap of 6 and the grid. Two rows of
  // tiles take 48 + 6 + 48 = 102; a third would need 156 and not fit.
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
  // The layout installs itself on grid_, which owns it. tiles() and rebuild() cast grid_->layout()
  // back to QGridLayout without a check, so no other kind of layout may be set here.
  new QGridLayout(grid_);
  if (ServerModel* server = serverOf(ctx_)) connect(server, &ServerModel::changed, this, &PrivilegeBoard::rebuild);
  rebuild();
}

// Walks the layout instead of the children of grid_: after a rebuild the old tiles are still
// children until their deferred delete runs, but they have already left the layout.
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

// Throws all tiles away and makes new ones from the client's current record. If the client is
// gone, the last tiles stay as they were.
void PrivilegeBoard::rebuild() {
  const Client* client = findClient(ctx_, clientId_);
  if (!client) return;
  auto* grid = static_cast<QGridLayout*>(grid_->layout());
  // takeAt hands over the layout item but not its widget, so both are released here. The widget
  // goes by deleteLater because a tile's own tap changes the model, and a rebuild may then run
  // while that tile is still handling its mouse event.
  while (auto* item = grid->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  auto b = bind(ctx_);
  // Only an explicit "N" locks the tiles; without a bridge or an answer they stay tappable.
  const bool enabled =
      !b || (*b)->mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")).value_or(QString()) !=
                QLatin1String("N");
  const bool camera = client->type() == ClientType::camera;
  // Only the literal empty list "[]" rules privacy mode out. A bridge that gives no answer yields
  // an empty string, which differs from "[]" and so keeps the tile; no bridge at all drops it.
  const bool privacy = b && (*b)->mainSupportedPrivacyModeImpls().value_or(QString()) != QLatin1String("[]");
  int index = 0;
  for (const auto& p : kPermissions) {
    const QString name = QString::fromLatin1(p.name);
    // A camera connection keeps just audio and recording.
    if (camera && name != QLatin1String("audio") && name != QLatin1String("recording")) continue;
    if (name == QLatin1String("privacy_mode") && !privacy) continue;
    const bool value = (*client).*p.field;
    WindowContext* ctx = &ctx_;
    const int64_t id = clientId_;
    bool Client::*field = p.field;
    // The tap holds copies, not the tile or the board, since either may be replaced before the
    // guard runs the action. The value is the one at build time: a tile built as on sends off at
    // each tap, and only its successor sends on.
    auto onTap = [ctx, id, name, value, field] {
      guarded(*ctx, id, [ctx, id, name, value, field] {
        auto b = bind(*ctx);
        if (b) [[maybe_unused]] auto switched = (*b)->cmSwitchPermission(static_cast<int32_t>(id), name, !value);
        // Shown at once; a later reload shows what the core holds.
        if (ServerModel* server = serverOf(*ctx)) server->updateClient(id, [field, value](Client& c) { c.*field = !value; });
      });
    };
    auto* tile = new PermissionTile(name, value, enabled, translate(ctx_, QString::fromLatin1(p.label)), onTap);
    // The index counts placed tiles, not table rows, so skipped permissions leave no holes. Tile 5
    // lands in row 1, column 1; for a camera, recording follows audio directly in column 1.
    grid->addWidget(tile, index / 4, index % 4, Qt::AlignLeft | Qt::AlignTop);
    ++index;
  }
  // Row 2 and column 4 hold no tile and take up all spare space, which keeps the tiles packed at
  // the top left.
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

// The untranslated text becomes the object name, by which button() and buttonTexts() work in any
// language, while the face shows the translation. The action runs on a full click and onTapDown
// already on the press; both pass the click guard. A text colour of 0 means the palette's own, not
// transparent black.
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
      // The point just under the button's lower left corner, where a menu should drop. It is taken
      // before the guard, while the button surely exists.
      const QPoint at = button->mapToGlobal(QPoint(0, button->height()));
      guarded(*ctx, id, [onTapDown, at] { onTapDown(at); });
    });
  }
  return button;
}

// Replaces the whole content with the buttons for the client's present state: ended, waiting for
// an answer, or accepted. Both lookups come before clearLayout, so when either fails the old
// buttons remain.
void CmControlPanel::rebuild() {
  const Client* found = findClient(ctx_, clientId_);
  if (!found) return;
  // A copy, because the pointer leads into the server model's own list.
  const Client client = *found;
  ServerModel* server = serverOf(ctx_);
  if (!server) return;
  clearLayout(column_, content_);
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Puts widgets side by side with equal stretch, so two buttons share the width in halves and a
  // single one fills it.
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
  // Looks the client up again at click time, as the record read by this rebuild may be outdated or
  // gone by then; with no client nothing is sent.
  const auto handleAccept = [ctx, id] {
    ServerModel* server = serverOf(*ctx);
    const Client* c = findClient(*ctx, id);
    if (server && c) [[maybe_unused]] auto sent = server->sendLoginResponse(*c, true);
  };
  const auto handleElevate = [ctx, id] {
    // The flag belongs to the server model rather than this card, so a later rebuild offers no
    // elevation until it is set again.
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
    // Only an explicit "Y" hides the button, and only in this waiting state: the Elevate button of
    // an accepted connection does not ask this option.
    auto hideElevate = b && (*b)->mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window"))
                                    .value_or(QString()) == QLatin1String("Y");
    const bool elevation = canElevate && server->showElevation() && remote && !hideElevate;
    // In "password" mode a click may not let the peer in, so both accepting buttons are left out
    // and Cancel stands alone.
    const bool clickAccept = server->approveMode() != QLatin1String("password");
    if (elevation && clickAccept) {
      // The handlers are captured by value since they are locals of rebuild() and the click comes
      // long after it returned.
      column->addWidget(buildButton(kGreen, [=] { handleAccept(); handleElevate(); minimize(); },
                                    QStringLiteral("Accept and Elevate"), kWhite, false, {},
                                    QStringLiteral("accept_and_elevate_btn_tooltip")));
    }
    // Refusing a waiting request closes the connection by the same call as Disconnect.
    auto* cancel = buildButton(0x00000000, handleDisconnect, QStringLiteral("Cancel"), 0, true);
    if (clickAccept) {
      row({buildButton(kCmAccent, [=] { handleAccept(); minimize(); }, QStringLiteral("Accept"), kWhite), cancel});
    } else {
      row({cancel});
    }
  } else {
    // The blocks from here on are independent and can appear together; Disconnect always closes
    // the list.
    if (client.inVoiceCall) {
      // No click action is given: the menu opens on the press through onTapDown.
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
      // This Accept shares its object name with the login's, but the two sit in exclusive
      // branches, so button() finds at most one of them.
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
  // The coroutine takes its context and id as parameters instead of captures: its frame keeps
  // parameters over a co_await, while captures would die with the temporary lambda. The context is
  // still a reference and must outlive the calls.
  [[maybe_unused]] auto closing = [](WindowContext& ctx, int64_t id) -> QCoro::Task<void> {
    auto b = bind(ctx);
    if (!b) co_return;
    CorvalisImpl* impl = *b;
    (void)co_await impl->cmRemoveDisconnectedConnection(static_cast<int32_t>(id));
    // Asked only after the removal has finished, so this connection no longer counts. A failed
    // query leaves the window open.
    const auto left = co_await impl->cmGetClientsLength();
    // No connection left: the window, and with it the process, ends.
    if (left && *left == 0) incomingWindow(ctx).close();
  }(ctx_, clientId_);
}

// Fetches the devices first and then shows the menu, or a notice if there are none.
void CmControlPanel::openAudioInputMenu(QPoint globalPos) {
  QPointer<CmControlPanel> self(this);
  [[maybe_unused]] auto opening = [](QPointer<CmControlPanel> self, WindowContext& ctx, QPoint at) -> QCoro::Task<void> {
    const auto info = co_await AudioInput::getDevicesInfo(ctx, true, true);
    // The panel can be destroyed while the query runs; the QPointer is then null and there is no
    // parent for a menu.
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
    // popup() returns at once, so the menu must live on the heap; this frees it on closing instead
    // of keeping one per opening until the panel goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& device : info.devices) {
      // Only the shown text is cut to 220 pixels. The comparison and the choice below use the full
      // device name.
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

}  // namespace ui
