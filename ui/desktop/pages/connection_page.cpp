/*
 * Builds the pane where a peer ID is typed and a session is started, and keeps the line edit and
 * two text controllers in step. Typing runs through onFieldEdited, which formats the text, writes
 * both controllers and searches the known peers; a change made to id_controller_ from code comes
 * back to the line edit through fieldFromController. The connect actions read the ID from
 * id_controller_, not from the line edit. Work that waits for an answer holds the page in a
 * QPointer and checks it before use. The suggestion list and the menu are created on demand and
 * held by guarded pointers.
 */
#include "desktop/pages/connection_page.h"
#include "widgets/menu_entries.h"

#include <QEvent>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/peer_tab_page.h"
#include "desktop/widgets/online_status_widget.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/state_model.h"
#include "shell/open_connection.h"
#include "widgets/autocomplete.h"
#include "widgets/msg_box.h"
#include "widgets/peers_view.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// The card around the title, the field and the buttons.
class ConnectCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::of(*this).scaffoldBackground);
    p.drawRoundedRect(rect(), 13, 13);
  }
};

// The line gets no parent here; the layout it is added to takes it over.
QFrame* divider(Qt::Orientation orientation) {
  auto* line = new LineDivider(orientation);
  line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.3);"));
  return line;
}

}  // namespace

QWidget* getConnectionPageTitle(WindowContext& ctx) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* title = plainLabel(translate(ctx, QStringLiteral("Control Remote Desktop")));
  title->setObjectName(QStringLiteral("connectionTitle"));
  QFont f = title->font();
  f.setPixelSize(19);
  f.setBold(true);
  title->setFont(f);
  layout->addWidget(title);
  auto* help = plainLabel(QStringLiteral("?"));
  help->setObjectName(QStringLiteral("idInputTip"));
  help->setToolTip(translate(ctx, QStringLiteral("id_input_tip")));
  help->setFixedSize(16, 16);
  help->setAlignment(Qt::AlignCenter);
  // The radius of 8 is half of the fixed 16 pixels, which turns the border into a circle.
  help->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.9); border: 1px solid rgba(128,128,128,0.5); border-radius: 8px; font-size: 11px;"));
  layout->addWidget(help);
  layout->addStretch(1);
  return row;
}

ConnectMenuButton::ConnectMenuButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connectMenuButton"));
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

// Changes the drawn arrow and nothing else: openMenu sets it once the menu is up and clears it
// when the menu reports that it closed.
void ConnectMenuButton::setMenuOpen(bool open) {
  open_ = open;
  update();
}

void ConnectMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(128, 128, 128, 80), 1));
  p.setBrush(Qt::NoBrush);
  // Moving in by half a pixel puts the one-pixel pen on pixel centres, so the outline is sharp and
  // is not cut off at the widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // The origin moves to the middle so that the rotation turns the arrow in place. QRect::center()
  // gives whole pixels, 13 for a side of 28, and the half makes it 13.5.
  p.translate(rect().center() + QPointF(0.5, 0.5));
  if (open_) p.rotate(180);
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::WindowText));
  const QPointF arrow[] = {{-4, -2}, {4, -2}, {0, 3}};
  p.drawPolygon(arrow, 3);
}

// The press point is kept in screen coordinates and handed out on release, so the menu opens where
// the press began even if the pointer moved a little.
void ConnectMenuButton::mousePressEvent(QMouseEvent* event) { pressed_at_ = event->globalPosition().toPoint(); }

// Letting go outside the button cancels the tap, as with an ordinary push button.
void ConnectMenuButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped(pressed_at_);
}

ConnectionPage::ConnectionPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("ConnectionPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 22, 0, 0);
  column->setSpacing(0);

  auto* card = new ConnectCard;
  card->setMaximumWidth(600);
  card->setMinimumWidth(360);
  // The fixed vertical policy keeps the card at its content's height, which leaves the spare
  // height to the peer tabs with their stretch of 1.
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(20, 24, 20, 22);
  inner->setSpacing(0);
  inner->addWidget(getConnectionPageTitle(ctx));
  inner->addSpacing(15);

  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("remoteIdField"));
  QFont font(QStringLiteral("WorkSans"));
  font.setPixelSize(22);
  field_->setFont(font);
  field_->setTextMargins(15, 13, 15, 13);
  field_->setPlaceholderText(translate(ctx, QStringLiteral("Enter Remote ID")));
  // QLineEdit has no signals for gaining and losing focus, hence the filter. It is active before
  // loader_ exists, which works because the field cannot gain focus until the page is shown.
  field_->installEventFilter(this);
  inner->addWidget(field_);
  inner->addSpacing(13);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  connect_button_ = new QPushButton(translate(ctx, QStringLiteral("Connect")));
  connect_button_->setObjectName(QStringLiteral("connectButton"));
  connect_button_->setFixedHeight(28);
  buttons->addWidget(connect_button_);
  menu_button_ = new ConnectMenuButton;
  buttons->addWidget(menu_button_);
  inner->addLayout(buttons);

  auto* card_row = new QHBoxLayout;
  card_row->setContentsMargins(0, 0, 0, 0);
  card_row->addWidget(card, 1);
  card_row->addStretch(0);
  column->addLayout(card_row);
  column->addSpacing(12);
  auto* line = divider(Qt::Horizontal);
  line->setContentsMargins(0, 0, 12, 0);
  column->addWidget(line);
  column->addSpacing(8);
  column->addWidget(new PeerTabPage(ctx), 1);
  // Without this branch status_line_ stays null, so users of statusLine() have to expect that.
  if (!isOutgoingOnly(ctx)) {
    column->addWidget(divider(Qt::Horizontal));
    status_line_ = new OnlineStatusWidget(ctx);
    column->addWidget(status_line_);
  }

  // textEdited reports edits by the user but not setText, so the setText calls in onFieldEdited
  // and fieldFromController do not lead back here.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { onFieldEdited(text); });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  QObject::connect(connect_button_, &QPushButton::clicked, this, [this] { onConnect(); });
  QObject::connect(menu_button_, &ConnectMenuButton::tapped, this, [this](QPoint at) { openMenu(at); });
  QObject::connect(&id_controller_, &TextEditingController::changed, this, [this] { fieldFromController(); });

  loader_ = std::make_unique<AllPeersLoader>(ctx);
  if (auto global = globalFFI(ctx)) {
    QPointer<ConnectionPage> page(this);
    // The function passed in runs first, so that refreshSuggestions sees the peers as it left
    // them. It also runs when the page is gone; only the refresh is skipped then.
    loader_->init(*global, [page](std::function<void()> change) {
      change();
      if (page) page->refreshSuggestions();
    });
  }

  auto& registered = ctx.state<ConnectionPageControllers>();
  registered.idController = &id_controller_;
  registered.fieldController = &field_controller_;

  auto* window = ctx.engine.window();
  QObject::connect(window, &engine::EngineWindow::closeRequested, this, [this] {
    if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->mainOnMainWindowClose();
  });
  // Stored before the filter is installed, because eventFilter recognises the window by comparing
  // with this pointer.
  window_ = window;
  window->installEventFilter(this);
  // Gaining focus empties the placeholder, so the translated text is kept to put it back when
  // focus leaves.
  hint_ = translate(ctx, QStringLiteral("Enter Remote ID"));

  // The zero timer lets the constructor finish before the coroutine starts. The text is checked
  // again once the answer is there, since it can change in between.
  if (id_controller_.text().isEmpty()) {
    QPointer<ConnectionPage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) [[maybe_unused]] auto loading = self->loadLastRemoteId();
    });
  }
}

// The registrations are guarded pointers that clear themselves; the window's
// context may be gone already when the window's widgets go.
ConnectionPage::~ConnectionPage() {
  if (loader_) loader_->clear();
}

// Yields nothing while the list is hidden, even though the hidden frame still holds the tiles of
// the last search.
std::vector<AutocompletePeerTile*> ConnectionPage::suggestionTiles() const {
  if (!suggestions()) return {};
  auto found = suggestions_->findChildren<AutocompletePeerTile*>();
  return std::vector<AutocompletePeerTile*>(found.begin(), found.end());
}

// Searches and rebuilds the list from scratch on each edit and each notice from the loader. A text
// of digits is searched without its blanks, so "123 456" finds the ID 123456, while "my pc" keeps
// its blank and can match an alias.
void ConnectionPage::refreshSuggestions() {
  QString typed = field_->text().trimmed();
  if (typed.isEmpty() || !focused_) {
    if (suggestions_) suggestions_->hide();
    return;
  }
  // Blanks inside a number are only the grouping.
  if (const QString digits = trimID(typed); !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.isDigit();
      })) {
    typed = digits;
  }
  // Both sides are lowered, so case does not matter. The break below adds a peer once even if,
  // say, its hostname and its alias both match.
  const QString needle = typed.toLower();
  std::vector<Peer> found;
  for (const Peer& peer : loader_->peers()) {
    for (const QString* field : {&peer.id, &peer.username, &peer.hostname, &peer.alias}) {
      if (field->toLower().contains(needle)) {
        found.push_back(peer);
        break;
      }
    }
  }
  // Asks about the whole result, including matches beyond the rows that are built below.
  loader_->queryOnlines(found);
  // The list is a child of the top-level window so that it can lie over the widgets below the card
  // without being clipped. It therefore lives as long as that window, and the guarded pointer
  // notices when it goes.
  QWidget* host = window();
  if (!suggestions_) {
    auto* frame = new QScrollArea(host);
    frame->setObjectName(QStringLiteral("idSuggestions"));
    frame->setWidgetResizable(true);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a row leaves the focus in the field.
    frame->setFocusPolicy(Qt::NoFocus);
    frame->viewport()->setFocusPolicy(Qt::NoFocus);
    suggestions_ = frame;
  }
  // The cast holds because a QScrollArea is the one thing ever stored in suggestions_.
  auto* frame = static_cast<QScrollArea*>(suggestions_.data());
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 4, 0, 0);
  rows->setSpacing(0);
  // While the peers are still being fetched, an empty result says nothing yet, so a waiting row is
  // shown.
  if (found.empty() && !loader_->isPeersLoaded()) {
    auto* waiting = plainLabel(QStringLiteral("…"));
    waiting->setAlignment(Qt::AlignCenter);
    rows->addWidget(waiting);
  }
  // The list scrolls; building a row for every one of thousands of matches
  // would only slow typing down.
  constexpr size_t kMostRows = 100;
  QPointer<ConnectionPage> self(this);
  for (size_t i = 0; i < found.size() && i < kMostRows; ++i) {
    // Copied for the callback, which runs long after the local result vector is gone.
    const QString id = found[i].id;
    rows->addWidget(new AutocompletePeerTile(ctx_, found[i], [self, id] {
      if (!self) return;
      self->id_controller_.setId(id);
      if (self->suggestions_) self->suggestions_->hide();
    }));
  }
  rows->addStretch(1);
  // QScrollArea deletes the widget it held before, so the previous rows and their callbacks end
  // here.
  frame->setWidget(list);
  if (found.empty() && loader_->isPeersLoaded()) {
    frame->hide();
    return;
  }
  const QPoint at = field_->mapTo(host, QPoint(0, field_->height()));
  const int shownRows = static_cast<int>(std::min(found.size(), kMostRows));
  // The 4 is the top margin of the rows. At least one row is counted, so the waiting row has room
  // with no matches, and beyond 200 pixels the list scrolls.
  const int height = std::min(200, std::max(1, shownRows) * (AutocompletePeerTile::kHeight + AutocompletePeerTile::kGap) + 4);
  frame->setGeometry(at.x(), at.y(), field_->width(), height);
  frame->show();
  // Later children of the window would otherwise be stacked above the list.
  frame->raise();
}

// The page can be destroyed during the wait, so self is tested before a member is touched again. A
// failed call and an empty ID both leave the field as it is.
QCoro::Task<void> ConnectionPage::loadLastRemoteId() {
  QPointer<ConnectionPage> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  const auto last = co_await (*b)->mainGetLastRemoteId();
  if (!self || !last) co_return;
  // What the user typed (or a connect showed) meanwhile is kept.
  if (last->isEmpty() || !id_controller_.text().isEmpty()) co_return;
  id_controller_.setId(*last);
}

void ConnectionPage::onFieldEdited(const QString& text) {
  // field_controller_ still holds the text from before this edit, which the formatter needs as the
  // old value; it must not be written earlier.
  const IdEdit formatted = IDTextInputFormatter(field_controller_.text(), {text, field_->cursorPosition()});
  // setText moves the cursor to the end and drops the undo history, so it is called only when
  // formatting changed something, and the cursor is then placed again.
  if (formatted.text != text) {
    field_->setText(formatted.text);
    field_->setCursorPosition(formatted.cursor);
  }
  field_controller_.setText(formatted.text);
  // This can set off fieldFromController, which leaves the line edit alone if it already shows the
  // same text.
  id_controller_.setText(formatID(formatted.text));
  refreshSuggestions();
}

void ConnectionPage::fieldFromController() {
  const QString text = id_controller_.text();
  field_controller_.setText(text);
  if (field_->text() == text) return;
  // setText clears the selection and moves the cursor, so both are read first.
  const bool all_selected = field_->hasSelectedText();
  const int cursor = field_->cursorPosition();
  field_->setText(text);
  if (all_selected) {
    field_->selectAll();
  } else {
    // A shorter text limits the cursor: position 11 becomes 9 in a text of nine characters.
    field_->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
  }
}

// Connecting opens nothing without an ID; the person is told so and taken to the field.
bool ConnectionPage::askForMissingId(const QString& id) {
  // True means the caller must stop. Both callers pass the trimmed ID, so a field with nothing but
  // blanks counts as empty.
  if (!id.isEmpty()) return false;
  showToast(ctx_, translate(ctx_, QStringLiteral("Enter the ID of the device to connect to")));
  field_->setFocus();
  return true;
}

void ConnectionPage::onConnect(ConnectKind kind) {
  const QString id = trimID(id_controller_.text());
  if (askForMissingId(id)) return;
  [[maybe_unused]] auto started = ui::connect(ctx_, id,
                                          {.isFileTransfer = kind.isFileTransfer,
                                           .isViewCamera = kind.isViewCamera,
                                           .isTcpTunneling = kind.isTcpTunneling,
                                           .isTerminal = kind.isTerminal});
}

// Takes the same path as onConnect, with a login method added to the request.
void ConnectionPage::connectForApproval(ConnectKind kind) {
  const QString id = trimID(id_controller_.text());
  if (askForMissingId(id)) return;
  [[maybe_unused]] auto started = ui::connect(ctx_, id,
                                          {.isFileTransfer = kind.isFileTransfer,
                                           .isViewCamera = kind.isViewCamera,
                                           .isTcpTunneling = kind.isTcpTunneling,
                                           .isTerminal = kind.isTerminal,
                                           .loginMethod = QStringLiteral("request-approval")});
}

void ConnectionPage::openMenu(QPoint globalPosition) {
  // A second tap while the menu is open does nothing.
  if (menu()) return;
  QWidget* overlay = popupMenuOverlay(ctx_);
  if (!overlay) return;
  const QString terminal = translate(ctx_, QStringLiteral("Terminal")) + QStringLiteral(" (beta)");
  struct Entry {
    QString label;
    ConnectKind kind;
  };
  const Entry entries[] = {{translate(ctx_, QStringLiteral("Transfer file")), {.isFileTransfer = true}},
                           {translate(ctx_, QStringLiteral("View camera")), {.isViewCamera = true}},
                           {terminal, {.isTerminal = true}},
                           {translate(ctx_, QStringLiteral("TCP tunneling")), {.isTcpTunneling = true}}};
  QPointer<ConnectionPage> self(this);
  // Every entry closes the menu before it acts.
  auto button = [](const QString& label, std::function<void()> proceed) {
    auto entry = std::make_shared<MenuEntryButton>(textLabel(label), std::move(proceed), QMargins(12, 0, 12, 0));
    entry->dismissOnClicked = true;
    return entry;
  };
  // Both menus offer the same kinds. The approval menu also gets a plain "Connect", which the main
  // menu leaves to the button beside it.
  MenuEntries menu;
  MenuEntries approval;
  approval.push_back(button(translate(ctx_, QStringLiteral("Connect")), [self] {
    if (self) self->connectForApproval({});
  }));
  for (const auto& entry : entries) {
    // Copied because the array is local and gone by the time an entry is clicked.
    const ConnectKind kind = entry.kind;
    menu.push_back(button(entry.label, [self, kind] {
      if (self) self->onConnect(kind);
    }));
    approval.push_back(button(entry.label, [self, kind] {
      if (self) self->connectForApproval(kind);
    }));
  }
  menu.push_back(std::make_shared<MenuEntryDivider>());
  menu.push_back(std::make_shared<MenuEntrySubMenu>(translate(ctx_, QStringLiteral("Request approval")), approval,
                                                    QMargins(12, 0, 12, 0), 0.8));
  ShowMenuOptions options;
  options.elevation = 8;
  auto* route = pushPopupMenu(ctx_, buildMenuEntries(menu, ctx_, MenuConfig{}),
                              RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(globalPosition)),
                                                      QSizeF(overlay->size())),
                              std::move(options));
  // The arrow is still unturned at this point, so leaving early needs no undoing.
  if (!route) return;
  route->setObjectName(QStringLiteral("connectMenu"));
  menu_ = route;
  menu_button_->setMenuOpen(true);
  // With or without a choice, the arrow turns back once the menu closed.
  [[maybe_unused]] auto closing = [](QPointer<ConnectionPage> self, engine::OneShot<bool> closed) -> QCoro::Task<void> {
    // The page and the signal come in as parameters, which are kept in the coroutine's frame.
    // Captures would be lost with the temporary lambda at the end of the statement, before this
    // wait is over.
    co_await closed;
    if (self) self->menu_button_->setMenuOpen(false);
  }(self, route->closed());
}

// Watches without consuming: the events go on to their targets.
bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) {
      focused_ = true;
      // The peers are fetched when the field first gains focus, and not again while a fetch is
      // running or after it succeeded.
      if (!loader_->isPeersLoaded() && !loader_->isPeersLoading()) [[maybe_unused]] auto loading = loader_->getAllPeers();
      field_->setPlaceholderText(QString());
      // Delayed because a mouse press that gives the focus is handled after this event and would
      // clear the selection by placing the cursor.
      QTimer::singleShot(0, field_, [field = field_] { field->selectAll(); });
    } else if (event->type() == QEvent::FocusOut) {
      focused_ = false;
      if (suggestions_) suggestions_->hide();
      field_->setPlaceholderText(hint_);
    }
  } else if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const auto now = window_->windowState();
    auto& state = stateGlobal(ctx_);
    // Full screen turns the resize edge off. On leaving it, a maximized window keeps 0 and a
    // normal one gets the default back; a change between normal and maximized alone touches
    // nothing here.
    if (now & Qt::WindowFullScreen) {
      state.setResizeEdgeSize(0);
    } else if (change->oldState() & Qt::WindowFullScreen) {
      state.setResizeEdgeSize(now & Qt::WindowMaximized ? 0 : StateGlobal::kResizeEdgeSize);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
