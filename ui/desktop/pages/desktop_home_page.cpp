/*
 * Lays out the home page: a left pane with the device's ID, its one-time password and one help
 * card, and beside it the connection page unless the client is incoming-only. A timer runs
 * refreshStatus, which asks the bridge for errors, the service state and awaited permissions and
 * calls rebuild when something changed. rebuild refreshes the two text boards and replaces the
 * card with the one buildHelpCard selects. The buttons on the permission cards set watch flags,
 * which later refreshes poll until the permission is there. An incoming-only window is also
 * resized to fit its content whenever that content may have changed.
 */
#include "desktop/pages/desktop_home_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/platform_channel.h"
#include "base/theme.h"
#include "base/window_events.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/connection_page.h"
#include "desktop/widgets/online_status_widget.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/app_name.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "shell/window_placement.h"
#include "widgets/icons.h"
#include "widgets/msg_box.h"
#include "widgets/remote_block.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Wraps by default, so a long translation grows downwards in the narrow pane; buildPasswordBoard
// turns this off for its caption.
QLabel* text_label(const QString& text, int pixelSize, bool bold = false) {
  auto* label = plainLabel(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

// The help card's background: a gradient from blue to violet.
class HelpCardBackground : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Built on each paint because the gradient runs from corner to corner and so depends on the
    // current size.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0x00, 0x71, 0xFF));
    gradient.setColorAt(1, QColor(0x6E, 0x4C, 0xF3));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(rect(), 8, 8);
  }
};

// A small text glyph drawn as a flat button that takes the title colour while hovered.
QToolButton* glyph_button(const QString& glyph, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setText(glyph);
  button->setToolTip(plainToolTip(tooltip));
  button->setAutoRaise(true);
  button->setFixedSize(22, 22);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void open_url(WindowContext& ctx, const QString& url) {
  auto* launcher = ctx.engine.plugin<engine::UrlLauncherPlugin>();
  // A missing launcher and a refused address end the same way: a log line, with nothing shown to
  // the user and nothing returned to the caller.
  if (!launcher || !launcher->launch(QUrl(url))) debug_print(QStringLiteral("Failed to open ") + url);
}

// The system settings' privacy pane at `anchor`; a system address the URL
// launcher of this platform does not open, which is logged.
void open_privacy_settings(WindowContext& ctx, const QString& anchor) {
  open_url(ctx, QStringLiteral("x-apple.systempreferences:com.apple.preference.security?") + anchor);
}

}  // namespace

CopyableField::CopyableField(WindowContext& ctx, QWidget* parent) : QLineEdit(parent), ctx_(ctx) {
  setReadOnly(true);
  setFrame(false);
  QFont f = font();
  f.setPixelSize(22);
  setFont(f);
  QPalette pal = palette();
  // The transparent base lets the pane show through, so the read-only field looks like a label
  // whose text can still be selected.
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  // One of three triggers for fitText, next to resizing and showing; together they cover changes
  // of the text and of the room for it.
  connect(this, &QLineEdit::textChanged, this, &CopyableField::fitText);
}

void CopyableField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  fitText();
}

void CopyableField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  // Text set while the field was hidden was not fitted, so that is made up for here.
  fitText();
}

// Sets the largest font size from 12 to 22 pixels at which the text fits on the line. Text too
// wide even at 12 stays at 12 and scrolls inside the field.
void CopyableField::fitText() {
  // Fitted once the field has the width it is shown at: before that, every size would be tried
  // against a width it never has, and each size tried costs a font engine of its own.
  if (!isVisible()) return;
  constexpr int kLargest = 22, kSmallest = 12;
  // The line edit keeps a few pixels of its own on each side of the text.
  const int room = contentsRect().width() - textMargins().left() - textMargins().right() - 6;
  QFont f = font();
  // Leaves the tried size behind in f, which is why the chosen size is set again before the font
  // is applied.
  auto fits = [&](int size) {
    f.setPixelSize(size);
    return QFontMetrics(f).horizontalAdvance(text()) <= room;
  };
  f.setPixelSize(kLargest);
  const int wide = QFontMetrics(f).horizontalAdvance(text());
  // Without an overflow the largest size stands. Otherwise the start is estimated: with 150 pixels
  // of room and a width of 200 at size 22, 22 * 150 / 200 gives 16, and the loops try 17 and then
  // step down if 16 is too wide. The estimate stops at 21 because 22 has just failed, and no room
  // at all starts at 12.
  int size = kLargest;
  if (wide > room) {
    // Widths grow nearly in proportion to the size: start where it should fit, then correct by
    // the pixel or two that hinting makes up.
    size = std::clamp(room > 0 ? kLargest * room / wide : kSmallest, kSmallest, kLargest - 1);
    while (size < kLargest - 1 && fits(size + 1)) ++size;
    while (size > kSmallest && !fits(size)) --size;
  }
  // Also ends a possible loop: a new font can cause another layout and resize, which calls fitText
  // again and stops here once the size is settled.
  if (font().pixelSize() == size) return;
  f.setPixelSize(size);
  setFont(f);
}

void CopyableField::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class selects the word under the pointer; what is copied below is the whole text, not
  // that selection.
  QLineEdit::mouseDoubleClickEvent(event);
  // updateBoards withdraws the permission for a one-time password that cannot be used to connect.
  if (!copy_allowed_) return;
  QApplication::clipboard()->setText(text());
  showToast(ctx_, translate(ctx_, QStringLiteral("Copied")));
}

// Adds fixed margins to the measured content, so a stored 280 by 500 gives a window of 282 by 538.
QSize getIncomingOnlyHomeSize(WindowContext& ctx) {
  const QSize stored = ctx.state<IncomingOnlyHomeSize>().size;
  return {stored.width() + 2, stored.height() + 38};
}

DesktopHomePage::DesktopHomePage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), incoming_only_(isIncomingOnly(ctx)), outgoing_only_(isOutgoingOnly(ctx)) {
  setObjectName(QStringLiteral("DesktopHomePage"));
  ctx.state<StopServiceRegistration>().state = &stop_service_;

  auto* page_row = new QWidget;
  auto* row = new QHBoxLayout(page_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  left_ = new QWidget;
  left_->setObjectName(QStringLiteral("leftPane"));
  // The 280 has to agree with the width that updateWindowSize measures with.
  left_->setFixedWidth(incoming_only_ ? 280 : 200);
  auto* left_column = new QVBoxLayout(left_);
  left_column->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  left_column->addWidget(scroll, 1);

  left_content_ = new QWidget;
  auto* content = new QVBoxLayout(left_content_);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  auto* padded = new QVBoxLayout;
  padded->setContentsMargins(20, 0, 16, 0);
  padded->setSpacing(0);
  content->addLayout(padded);

  if (!outgoing_only_) padded->addWidget(buildPresetPasswordWarning(ctx));
  auto* logo = new Logo;
  padded->addWidget(logo, 0, Qt::AlignHCenter);

  if (!outgoing_only_) {
    auto* title = text_label(translate(ctx, QStringLiteral("Your Desktop")), 19, true);
    title->setObjectName(QStringLiteral("yourDesktop"));
    padded->addSpacing(10);
    padded->addWidget(title);
  }
  auto* tip = text_label(translate(ctx, outgoing_only_ ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")), 12);
  tip->setObjectName(QStringLiteral("deskTip"));
  padded->addSpacing(10);
  padded->addWidget(tip);
  if (!outgoing_only_) {
    padded->addSpacing(10);
    padded->addWidget(buildIdBoard());
    padded->addWidget(buildPasswordBoard());
  }
  // An empty layout that marks the card's place. It must exist before the first rebuild, which
  // adds the card to it.
  card_slot_ = new QVBoxLayout;
  card_slot_->setContentsMargins(0, 0, 0, 0);
  padded->addLayout(card_slot_);
  if (incoming_only_) {
    content->addWidget(new LineDivider(Qt::Horizontal));
    // The status line reports changes that can alter its height, and the window follows only while
    // this page is the one shown in its tab.
    status_line_ = new OnlineStatusWidget(ctx, [this] {
      if (shown_in_tab_) scheduleWindowSizeUpdate();
    });
    content->addWidget(status_line_);
  }
  content->addStretch(1);
  scroll->setWidget(left_content_);

  // The outgoing-only pane has no ID board and so lacks the settings button there. This one sits
  // outside the scroll area and stays in view at the bottom.
  if (outgoing_only_) {
    auto* gear = glyph_button(QString(QChar(0x2699)), translate(ctx, QStringLiteral("Settings")));
    gear->setObjectName(QStringLiteral("outgoingSettings"));
    QObject::connect(gear, &QToolButton::clicked, this, [this] { emit settingsRequested(SettingsTabKey::general); });
    left_column->addWidget(gear, 0, Qt::AlignLeft | Qt::AlignBottom);
  }
  row->addWidget(left_);
  if (!incoming_only_) {
    auto* divider = new LineDivider(Qt::Vertical);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    connection_page_ = new ConnectionPage(ctx);
    row->addWidget(connection_page_, 1);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  WindowContext* window = &ctx;
  remote_block_ = buildRemoteBlock(ctx, std::make_shared<Observable<bool>>(false), page_row, true,
                                   [window] { return canBeBlocked(*window); });
  outer->addWidget(remote_block_);
  // Coming back to the application is a moment to test again whether the page is to be blocked.
  QObject::connect(&sessionWindowEvents(ctx), &SessionWindowEvents::lifecycleChanged, this, [this](AppLifecycleState state) {
    if (state == AppLifecycleState::resumed) remote_block_->recheck();
  });

  if (auto global = globalFFI(ctx)) {
    // Changes of the ID or password touch the boards alone; the help card is left in place.
    QObject::connect(&global->serverModel(), &ServerModel::changed, this, [this] { updateBoards(); });
  }
  // The update address decides on the first card in buildHelpCard, so a change needs a full
  // rebuild.
  QObject::connect(&stateGlobal(ctx), &StateGlobal::updateUrlChanged, this, [this] { rebuild(); });
  links_ = listenUniLinks(ctx);
  // Fills the page before the first poll answers, so the boards and the card slot do not start out
  // empty.
  rebuild();
  QPointer<DesktopHomePage> self(this);
  timer_ = periodic_immediate(this, ctx.state<HomePageSettings>().refreshInterval, [self]() -> QCoro::Task<void> {
    if (self) co_await self->refreshStatus();
  });
  // Delayed because updateWindowSize does nothing while the content is invisible, as it still is
  // in the constructor.
  if (incoming_only_) QTimer::singleShot(0, this, [this] { updateWindowSize(); });
}

// The stop-service registration is a guarded pointer that clears itself; the
// window's context may be gone already when the window's widgets go.
DesktopHomePage::~DesktopHomePage() { links_.cancel(); }

QWidget* DesktopHomePage::buildIdBoard() {
  auto* board = new QWidget;
  board->setObjectName(QStringLiteral("idBoard"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 10, 0, 0);
  column->setSpacing(2);
  auto* header = new QHBoxLayout;
  auto* label = text_label(translate(ctx_, QStringLiteral("ID")), 12);
  label->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.5);"));
  header->addWidget(label, 1);
  auto* more = glyph_button(QString(QChar(0x22EE)), translate(ctx_, QStringLiteral("Settings")));
  more->setObjectName(QStringLiteral("idSettings"));
  QObject::connect(more, &QToolButton::clicked, this, [this] { emit settingsRequested(SettingsTabKey::general); });
  header->addWidget(more);
  column->addLayout(header);
  // The field stays empty until updateBoards fills it. That method also takes this pointer as the
  // sign that both boards exist, so the two must be built together.
  id_field_ = new CopyableField(ctx_);
  id_field_->setObjectName(QStringLiteral("idField"));
  column->addWidget(id_field_);
  return board;
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  auto* board = new QWidget;
  board->setObjectName(QStringLiteral("passwordBoard"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 10, 0, 0);
  column->setSpacing(2);
  auto* label = text_label(translate(ctx_, QStringLiteral("One-time Password")), 14);
  label->setWordWrap(false);
  column->addWidget(label);
  auto* row = new QHBoxLayout;
  password_field_ = new CopyableField(ctx_);
  password_field_->setObjectName(QStringLiteral("passwordField"));
  row->addWidget(password_field_, 1);
  auto* refresh_icon = text_label(QString(QChar(0x21BB)), 18);
  refresh_icon->setAlignment(Qt::AlignCenter);
  refresh_icon->setFixedSize(22, 22);
  auto* refresh = new AnimatedRotationWidget(
      [this] {
        // Asks for a new password without writing the field; the text comes from the server model
        // through updateBoards.
        if (auto b = bind(ctx_)) [[maybe_unused]] auto asked = (*b)->mainUpdateTemporaryPassword();
      },
      {}, refresh_icon);
  refresh->setObjectName(QStringLiteral("refreshPassword"));
  refresh->setToolTip(translate(ctx_, QStringLiteral("Refresh Password")));
  // Kept so that updateBoards can hide the button when a one-time password is of no use.
  refresh_button_ = refresh;
  row->addWidget(refresh);
  // Read once while building: with the settings disabled the edit button is not created at all.
  const bool settings_disabled = settingsDisabled(ctx_);
  if (!settings_disabled) {
    auto* edit = glyph_button(QString(QChar(0x270E)), translate(ctx_, QStringLiteral("Change Password")));
    edit->setObjectName(QStringLiteral("changePassword"));
    QObject::connect(edit, &QToolButton::clicked, this,
                     [this] { emit settingsRequested(SettingsTabKey::safety); });
    edit_button_ = edit;
    row->addWidget(edit);
  }
  column->addLayout(row);
  return board;
}

void DesktopHomePage::updateBoards() {
  // An outgoing-only page has no boards, and then the password field and its button are missing
  // too.
  if (!id_field_) return;
  auto global = globalFFI(ctx_);
  if (!global) return;
  const ServerModel& model = global->serverModel();
  id_field_->setText(model.myId());
  password_field_->setText(model.serverPasswd());
  // A one-time password is of no use when sessions are approved by click or when only the
  // permanent password is accepted. Either one is enough to block copying and hide the refresh
  // button.
  const bool usable =
      model.approveMode() != QLatin1String("click") && model.verificationMethod() != QLatin1String("use-permanent-password");
  password_field_->setCopyAllowed(usable);
  refresh_button_->setVisible(usable);
}

void DesktopHomePage::rebuild() {
  ++rebuild_count_;
  updateBoards();
  // deleteLater rather than delete, since rebuild can be called from a button on this very card,
  // whose click is still being handled.
  if (help_card_widget_) help_card_widget_->deleteLater();
  // The result is a real widget even when there is nothing to show, so it can be added without a
  // null check.
  help_card_widget_ = buildHelpCard();
  card_slot_->addWidget(help_card_widget_);
  // A different card can change the height of the pane.
  if (incoming_only_ && shown_in_tab_) scheduleWindowSizeUpdate();
}

// Runs one poll in a fixed order and calls rebuild at most once at the end, however many values
// changed. After each wait the page is checked before its members are used, because it can be
// destroyed meanwhile.
QCoro::Task<void> DesktopHomePage::refreshStatus() {
  QPointer<DesktopHomePage> self(this);
  WindowContext& ctx = ctx_;
  if (QPointer<FFI> global = globalFFI(ctx).get()) co_await global->serverModel().fetchID();
  if (!self) co_return;
  auto b = bind(ctx);
  if (!b) co_return;
  auto* impl = *b;
  const auto error = co_await impl->mainGetError();
  if (!self) co_return;
  bool changed = false;
  // A failed call keeps the last known error. An empty answer counts as a change and so takes the
  // error card away.
  if (error && *error != service_error_) {
    service_error_ = *error;
    changed = true;
  }
  const bool stopped = co_await mainGetBoolOption(ctx, QStringLiteral("stop-service"));
  if (!self) co_return;
  // The stored value is also what the registration in the window's state points to, so it is set
  // only when it really differs.
  if (stopped != stop_service_.value()) {
    stop_service_.set(stopped);
    changed = true;
  }
  // Ties each watch flag to the bridge call that answers it, so that one loop serves the three
  // permissions.
  struct Watch {
    bool DesktopHomePage::*flag;
    BridgeResult<bool> (CorvalisImpl::*ask)(bool);
  };
  const Watch watches[] = {{&DesktopHomePage::watch_screen_recording_, &CorvalisImpl::mainIsCanScreenRecording},
                           {&DesktopHomePage::watch_accessibility_, &CorvalisImpl::mainIsProcessTrusted},
                           {&DesktopHomePage::watch_input_monitoring_, &CorvalisImpl::mainIsCanInputMonitoring}};
  for (const auto& watch : watches) {
    // Permissions that no card has asked for are not polled.
    if (!(this->*watch.flag)) continue;
    // No answer counts as not granted, so the watch goes on. Once granted, the flag is dropped and
    // the rebuild moves on to the next card that applies.
    if ((impl->*watch.ask)(false).value_or(false)) {
      this->*watch.flag = false;
      changed = true;
    }
  }
  if (changed) rebuild();
}

// Empty strings leave out their row: the service error, for example, comes without a title, a
// button or a help link. The texts are passed through translate here, so callers can hand over
// plain keys.
QWidget* DesktopHomePage::buildInstallCard(const QString& title, const QString& content, const QString& btnText,
                                           std::function<void()> onPressed, InstallCardOptions options) {
  const bool hidden = buildinOptionYes(ctx_, QStringLiteral("hide-help-cards"));
  // The option hides every card but the daemon one. help_card_ is set by the caller beforehand and
  // so names the selected card even if this returns an empty widget.
  if (hidden && content != QLatin1String("install_daemon_tip")) return new QWidget;
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("helpCard"));
  auto* outer = new QVBoxLayout(holder);
  // The lower margin separates the card from the status line that follows it in an incoming-only
  // pane.
  outer->setContentsMargins(0, 20, 0, incoming_only_ ? 20 : 0);
  auto* card = new HelpCardBackground;
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);
  const QString white = QStringLiteral("color: white;");
  if (options.closeButton) {
    auto* close = glyph_button(QString(QChar(0x2715)), QString());
    close->setObjectName(QStringLiteral("closeCard"));
    close->setStyleSheet(white);
    QObject::connect(close, &QToolButton::clicked, this, [this] {
      // Concerns the update card, the one kind that asks for a close button. The flag is not reset
      // here, so the card stays away for the life of the page and the rebuild shows whatever comes
      // next.
      update_card_closed_ = true;
      rebuild();
    });
    column->addWidget(close, 0, Qt::AlignRight);
  }
  if (!title.isEmpty()) {
    auto* t = text_label(translate(ctx_, title), 14, true);
    t->setObjectName(QStringLiteral("cardTitle"));
    t->setAlignment(Qt::AlignCenter);
    t->setStyleSheet(white);
    column->addWidget(t);
  }
  if (!content.isEmpty()) {
    auto* c = text_label(translate(ctx_, content), 13);
    c->setObjectName(QStringLiteral("cardText"));
    c->setStyleSheet(white);
    column->addWidget(c);
  }
  if (!btnText.isEmpty()) {
    auto* button = new FixedWidthButton(ctx_, translate(ctx_, btnText), std::move(onPressed));
    button->setObjectName(QStringLiteral("cardButton"));
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  if (!options.help.isEmpty()) {
    auto* help = new LinkLabel(translate(ctx_, options.help));
    help->setObjectName(QStringLiteral("cardHelp"));
    help->setAlignment(Qt::AlignCenter);
    help->setStyleSheet(white);
    // Copied by value for the click, which comes after the options are gone.
    const QString link = options.link;
    QObject::connect(help, &LinkLabel::clicked, this, [this, link] { open_url(ctx_, link); });
    column->addWidget(help);
  }
  return holder;
}

// Checks the conditions in order of priority and returns the first card that applies, so one card
// is shown at a time and the others wait until its cause is gone. The order is update, service
// error, three permissions, daemon and, for incoming-only clients, the quit button. help_card_
// records the choice.
QWidget* DesktopHomePage::buildHelpCard() {
  // Reset first, so that the paths returning an empty widget leave no earlier kind behind.
  help_card_ = HelpCard::none;
  auto b = bind(ctx_);
  if (!b) return new QWidget;
  CorvalisImpl* impl = *b;
  const QString update_url = stateGlobal(ctx_).updateUrl();
  const QString product = QString::fromUtf8(kAppName).toLower();
  // A custom client gets no update card. Neither does one whose URI prefix lacks the lower-case
  // application name, and a missing answer is treated as an empty prefix.
  if (!isCustomClient(ctx_) && !update_url.isEmpty() && !update_card_closed_ &&
      impl->mainUriPrefixSync().value_or(QString()).contains(product)) {
    help_card_ = HelpCard::update;
    const QString version = impl->mainGetNewVersion().value_or(QString());
    const QString text = translate(ctx_, QStringLiteral("new-version-of-{") + appName(ctx_) + QStringLiteral("}-tip")) +
                         QStringLiteral(" (") + version + QStringLiteral(").");
    const auto& settings = ctx_.state<HomePageSettings>();
    // An installed client is offered the update itself, any other one the download page. No answer
    // counts as not installed.
    if (impl->mainIsInstalled().value_or(false)) {
      return buildInstallCard(
          QStringLiteral("Status"), text, QStringLiteral("Update"),
          [this, update_url] {
            // Looked up at the click, so a handler registered after the card was built is still
            // found.
            auto* hooks = ctx_.lookup<HomePageHooks>();
            if (hooks && hooks->handleUpdate) {
              hooks->handleUpdate(update_url);
            } else {
              debug_print(QStringLiteral("The update is not available in this build"));
            }
          },
          {.closeButton = true, .help = QStringLiteral("Changelog"), .link = settings.releaseNotesBase + version});
    }
    const QString download = settings.downloadUrl;
    return buildInstallCard(QStringLiteral("Status"), text, QStringLiteral("Download"),
                            [this, download] { open_url(ctx_, download); }, {.closeButton = true});
  }
  // The card has no button or close mark; it goes when refreshStatus receives an empty error.
  if (!service_error_.isEmpty()) {
    help_card_ = HelpCard::serviceError;
    return buildInstallCard(QString(), service_error_, QString(), {});
  }
  // Shared by the three permission cards. The link is itself a translated text, so its target can
  // differ by language.
  const InstallCardOptions permission_help{.closeButton = false,
                                           .help = QStringLiteral("Help"),
                                           .link = translate(ctx_, QStringLiteral("doc_mac_permission"))};
  // No answer counts as granted here, so a failed call does not bring up a card. refreshStatus
  // reads it the other way round, because there a grant must be confirmed before the watch ends.
  if (!outgoing_only_ && !impl->mainIsCanScreenRecording(false).value_or(true)) {
    help_card_ = HelpCard::screenRecording;
    return buildInstallCard(
        QStringLiteral("Permissions"), QStringLiteral("config_screen"), QStringLiteral("Configure"),
        [this] {
          if (auto bound = bind(ctx_)) (void)(*bound)->mainIsCanScreenRecording(true);
          open_privacy_settings(ctx_, QStringLiteral("Privacy_ScreenCapture"));
          // From now on refreshStatus polls this permission, and the card disappears without
          // another click once it is granted.
          watch_screen_recording_ = true;
        },
        permission_help);
  }
  if (!outgoing_only_ && !impl->mainIsProcessTrusted(false).value_or(true)) {
    help_card_ = HelpCard::accessibility;
    return buildInstallCard(
        QStringLiteral("Permissions"), QStringLiteral("config_acc"), QStringLiteral("Configure"),
        [this] {
          // Differs from the screen recording card in that no settings pane is opened from here.
          if (auto bound = bind(ctx_)) (void)(*bound)->mainIsProcessTrusted(true);
          watch_accessibility_ = true;
        },
        permission_help);
  }
  // Unlike the two checks above, this one also applies to an outgoing-only client.
  if (!impl->mainIsCanInputMonitoring(false).value_or(true)) {
    help_card_ = HelpCard::inputMonitoring;
    return buildInstallCard(
        QStringLiteral("Permissions"), QStringLiteral("config_input"), QStringLiteral("Configure"),
        [this] {
          if (auto bound = bind(ctx_)) (void)(*bound)->mainIsCanInputMonitoring(true);
          watch_input_monitoring_ = true;
        },
        permission_help);
  }
  // The daemon is offered if the client is installed and the service was not stopped on purpose
  // through the option. A missing answer to either call suppresses the card.
  if (!outgoing_only_ && !stop_service_.value() && impl->mainIsInstalled().value_or(false) &&
      !impl->mainIsInstalledDaemon(false).value_or(true)) {
    help_card_ = HelpCard::installDaemon;
    return buildInstallCard(QString(), QStringLiteral("install_daemon_tip"), QStringLiteral("Install"), [this] {
      if (auto bound = bind(ctx_)) (void)(*bound)->mainIsInstalledDaemon(true);
    });
  }
  // Other clients end with an empty widget; the quit button belongs to the incoming-only window.
  if (!incoming_only_) return new QWidget;
  help_card_ = HelpCard::quit;
  // The text can be set by a built-in option; one made of blanks alone is trimmed to nothing and
  // falls back to the translated "Quit".
  QString label = impl->mainGetBuildinOption(QStringLiteral("quit-button-text")).value_or(QString()).trimmed();
  if (label.isEmpty()) label = translate(ctx_, QStringLiteral("Quit"));
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 20, 0, 20);
  row->addStretch(1);
  auto* quit = new QPushButton(label);
  quit->setObjectName(QStringLiteral("quitButton"));
  QObject::connect(quit, &QPushButton::clicked, this, [this] {
    [[maybe_unused]] auto asked = platformChannel(ctx_).terminate();
  });
  row->addWidget(quit);
  return holder;
}

// The delay gives the layout time to take in the new content before it is measured. Several
// requests in a row are harmless, since updateWindowSize returns when the size is unchanged.
void DesktopHomePage::scheduleWindowSizeUpdate() {
  QTimer::singleShot(ctx_.state<HomePageSettings>().resizeDelay, this, [this] { updateWindowSize(); });
}

void DesktopHomePage::updateWindowSize() {
  // Content that is not on screen is not measured, so the stored size keeps its last value.
  if (!left_content_ || !left_content_->isVisible()) return;
  const QSize measured(280, left_content_->sizeHint().height());
  auto& stored = ctx_.state<IncomingOnlyHomeSize>();
  if (measured == stored.size) return;
  // Stored before the resize, because getIncomingOnlyHomeSize reads the size from there.
  stored.size = measured;
  resizeWindow(ctx_, getIncomingOnlyHomeSize(ctx_), false);
}

// The order matters: the window is freed, sized and then fixed again if asked. Passing true for
// resizable leaves it free afterwards, whatever it was before.
void resizeWindow(WindowContext& ctx, QSize size, bool resizable) {
  // A fixed window keeps its size: free it first.
  setResizable(ctx, true);
  WindowOps(ctx).set_size(size);
  if (!resizable) setResizable(ctx, false);
}

}  // namespace ui
