/*
 * Runs single sign-on inside the login dialog: a tap on a provider's button starts the core's
 * account authentication, which the row then polls once a second until it brings a login, a
 * failure or an address to open. OidcAuthController passes starts and cancels to the core one at a
 * time, in call order, from state that its coroutines share and keep alive. The rows and buttons
 * all follow one observable, curOP, which names the running login and is empty when none runs.
 * Since a row can be deleted or tapped again during a wait, attempt numbers and guarded pointers
 * are checked after the waits, before an answer is used.
 */
#include "widgets/login_op.h"

#include <QBuffer>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/one_shot.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/user_model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/icons.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

using Shared = OidcAuthController::Shared;
using Link = engine::OneShot<bool>;

// Turns both a missing bridge and an error answered by the core into AccountAuthError, so callers
// have a single failure path.
QCoro::Task<void> coreCancel(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) throw AccountAuthError(b.error().message.toStdString());
  QCoro::Task<BridgeResult<Unit>> call = (*b)->mainAccountAuthCancel();
  auto done = co_await std::move(call);
  if (!done) throw AccountAuthError(done.error().message.toStdString());
}

// Returning normally means only that the core accepted the start; how the login goes is read later
// through mainAccountAuthResult.
QCoro::Task<void> coreStart(WindowContext& ctx, QString name) {
  auto b = bind(ctx);
  if (!b) throw AccountAuthError(b.error().message.toStdString());
  QCoro::Task<BridgeResult<Unit>> call = (*b)->mainAccountAuth(name);
  auto done = co_await std::move(call);
  if (!done) throw AccountAuthError(done.error().message.toStdString());
}

// Runs what `work` makes after every request queued before it; the next one
// waits for this one whether it succeeds or throws.
QCoro::Task<bool> queued(std::shared_ptr<Shared> s, std::function<QCoro::Task<bool>()> work) {
  // The tail is replaced before the first wait, so requests line up in the order of their calls.
  // If A runs and B and C are added, B waits for A's link and C for B's. The local pointer keeps
  // the earlier link alive once the tail no longer holds it.
  auto previous = std::static_pointer_cast<Link>(s->tail);
  auto mine = std::make_shared<Link>();
  s->tail = mine;
  if (previous) co_await *previous;
  std::exception_ptr error;
  bool result = false;
  try {
    QCoro::Task<bool> running = work();
    result = co_await std::move(running);
  } catch (...) {
    error = std::current_exception();
  }
  // Set on failure too, and before the rethrow; otherwise one failed request would block all the
  // later ones.
  mine->set(true);
  if (error) std::rethrow_exception(error);
  co_return result;
}

// The core is told to cancel before each start, so an earlier authentication does not run on
// beside the new one. If that cancel throws, nothing is started and the error reaches the caller.
// False means the request was overtaken.
QCoro::Task<bool> startWork(std::shared_ptr<Shared> s, int g, QString name) {
  if (!s->isCurrent(g, name)) co_return false;
  QCoro::Task<void> cancelled = coreCancel(*s->ctx);
  co_await std::move(cancelled);
  // Asked again because another start, a cancel or a close may have raised the generation while
  // the cancel was under way.
  if (!s->isCurrent(g, name)) co_return false;
  QCoro::Task<void> started = coreStart(*s->ctx, name);
  co_await std::move(started);
  co_return s->isCurrent(g, name);
}

QCoro::Task<bool> cancelWork(std::shared_ptr<Shared> s, int g, QString name) {
  std::exception_ptr error;
  try {
    QCoro::Task<void> cancelled = coreCancel(*s->ctx);
    co_await std::move(cancelled);
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared whether or not the core accepted the cancel: while it is set, start and cancelCurrent
  // refuse all calls.
  s->cancelling.set(false);
  if (error) std::rethrow_exception(error);
  co_return s->isCurrent(g, name);
}

// Work that does nothing: queued last, it finishes once everything queued before it has finished,
// which is how close drains the queue.
QCoro::Task<bool> nothing() { co_return true; }

// A cancel that may fail without stopping the caller.
QCoro::Task<void> guardedCancel(WindowContext& ctx) {
  QString failure;
  try {
    QCoro::Task<void> cancelled = coreCancel(ctx);
    co_await std::move(cancelled);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  if (!failure.isNull()) debug_print(QStringLiteral("Failed to cancel account authentication ") + failure);
}

// Provider logos the application knows by name.
bool knownProvider(const QString& key) {
  static const QStringList known{QStringLiteral("github"),   QStringLiteral("gitlab"), QStringLiteral("google"),
                                 QStringLiteral("apple"),    QStringLiteral("okta"),   QStringLiteral("facebook"),
                                 QStringLiteral("azure"),    QStringLiteral("auth0"),  QStringLiteral("microsoft")};
  // The comparison is case-sensitive, so the key must already be in lower case, as
  // _oidcProviderBranding delivers it.
  return known.contains(key);
}

// Selectable by mouse and keyboard, so that a user can copy a status or an error text.
QLabel* smallText(const QString& text, int pixelSize) {
  auto* label = plainLabel(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

// ---- controller ------------------------------------------------------------

OidcAuthController::OidcAuthController(WindowContext& ctx) : shared_(std::make_shared<Shared>()) {
  // The context is only pointed to, not owned, and queued work still uses it, so it has to outlive
  // that work.
  shared_->ctx = &ctx;
}

// The result is true only if this request is still the current one when the core has accepted it.
// A call after close, or while a cancel is pending, returns false and leaves curOP alone.
QCoro::Task<bool> OidcAuthController::start(QString name) {
  auto s = shared_;
  if (s->closed || s->cancelling.value()) co_return false;
  const int g = ++s->generation;
  // Set before the queue is waited on, so the buttons and rows switch to the new provider at once,
  // even if an older request is still running.
  s->curOP.set(name);
  QCoro::Task<bool> run = queued(s, [s, g, name] { return startWork(s, g, name); });
  co_return co_await std::move(run);
}

// Cancels only when `name` is the login now running, so a late cancel from one row cannot stop
// another provider. It leaves curOP set; a caller that gets true clears it, as _handleAuthFailure
// does.
QCoro::Task<bool> OidcAuthController::cancelCurrent(QString name) {
  auto s = shared_;
  if (s->closed || s->cancelling.value() || s->curOP.value() != name) co_return false;
  const int g = ++s->generation;
  s->cancelling.set(true);
  QCoro::Task<bool> run = queued(s, [s, g, name] { return cancelWork(s, g, name); });
  co_return co_await std::move(run);
}

// Ends the controller for good. A second call returns at once, without waiting for the first to
// finish draining.
QCoro::Task<void> OidcAuthController::close() {
  auto s = shared_;
  if (s->closed) co_return;
  // Read before curOP is cleared below. A password login does not run through the core's account
  // authentication, so it needs no cancel there.
  const QString op = s->curOP.value();
  const bool providerRuns = !op.isEmpty() && op != kPasswordLoginOp;
  s->closed = true;
  ++s->generation;
  s->curOP.set(QString());
  WindowContext& ctx = *s->ctx;
  // This cancel bypasses the queue, so that it reaches the core without waiting for a request that
  // is still running.
  if (providerRuns) {
    QCoro::Task<void> first = guardedCancel(ctx);
    co_await std::move(first);
  }
  QCoro::Task<bool> drained = queued(s, [] { return nothing(); });
  co_await std::move(drained);
  // Cancelled a second time because a start that had already passed its last check may have
  // reached the core after the first cancel. With the queue drained, no start is left to follow
  // this one.
  if (providerRuns) {
    QCoro::Task<void> last = guardedCancel(ctx);
    co_await std::move(last);
  }
}

// ---- branding and icons ----------------------------------------------------

OidcProviderBranding _oidcProviderBranding(const QString& name) {
  // The label is for the button text, the key for choosing the picture. "azure" gives Microsoft
  // and microsoft, "okta" gives Okta and okta, and "myIdP" gives MyIdP and myidp, which later
  // falls back to the default picture. An empty name stays empty.
  const QString lower = name.toLower();
  if (lower == QLatin1String("azure")) return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
  QString label;
  if (lower == QLatin1String("github")) {
    label = QStringLiteral("GitHub");
  } else if (lower == QLatin1String("gitlab")) {
    label = QStringLiteral("GitLab");
  } else {
    label = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
  }
  return {label, lower};
}

bool OidcIconOp::isSafeSvg(const QString& svg) {
  // Large enough for any logo; a bigger text is not a logo.
  constexpr int kMaxSvgBytes = 32 * 1024;
  // Measured in UTF-8 bytes, not characters, so a letter outside ASCII counts for more than one.
  if (svg.toUtf8().size() > kMaxSvgBytes) return false;
  const QString lower = svg.toLower();
  if (!lower.contains(QLatin1String("<svg"))) return false;
  for (const char* banned : {"<!entity", "<!doctype", "<script", "<foreignobject", "<image", "@import",
                             "javascript:"}) {
    if (lower.contains(QLatin1String(banned))) return false;
  }
  // References may only point inside the picture.
  static const QRegularExpression href(QStringLiteral("href\\s*=\\s*[\"']\\s*([^\"'\\s])"));
  // The pattern captures the first character of the reference: href="#a" yields # and passes,
  // while href="https:..." yields h and the whole picture is refused.
  for (auto it = href.globalMatch(lower); it.hasNext();) {
    if (it.next().captured(1) != QLatin1String("#")) return false;
  }
  static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*[\"']?\\s*([^\"'\\s)])"));
  // The same test for style references, where quotes are optional: url(#grad) passes and
  // url(data:...) does not.
  for (auto it = url.globalMatch(lower); it.hasNext();) {
    if (it.next().captured(1) != QLatin1String("#")) return false;
  }
  return true;
}

OidcIconOp::OidcIconOp(const QString& iconKey, const QString& svg, int margin, QWidget* parent) : QWidget(parent) {
  setFixedSize(30, 30);
  setContentsMargins(0, 0, margin, 0);
  if (!svg.isEmpty() && isSafeSvg(svg)) {
    // Through Qt's SVG image plug-in, which brings the SVG library with it when a provider's
    // picture is first drawn: App does not link it, so that starting the application does not
    // load it.
    QByteArray data = svg.toUtf8();
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "svg");
    // Twice the 20 by 20 box it is painted into, so the logo stays sharp on a screen with a scale
    // of two.
    reader.setScaledSize(QSize(40, 40));
    const QImage picture = reader.read();
    if (!picture.isNull()) image_ = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Reached with no picture, with one that isSafeSvg refused and with one that could not be
  // decoded. Exactly one of image_ and assetKey_ therefore decides what is painted.
  if (image_.isNull()) assetKey_ = knownProvider(iconKey) ? iconKey : QStringLiteral("default");
}

void OidcIconOp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(5, 5, 20, 20);
  if (!image_.isNull()) {
    p.drawImage(box, image_);
    return;
  }
  // The built-in pictures: a white badge with the provider's initial, or a
  // key for a provider the application has no picture of.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(box);
  if (assetKey_ == QLatin1String("default")) {
    QPen pen(QColor(0xFF424242), 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The ring of the key spans x 9 to 15, so the shaft starts at its right edge, at half its
    // height; the short line down from the shaft is the tooth.
    p.drawEllipse(QRectF(9, 11, 6, 6));
    p.drawLine(QPointF(15, 14), QPointF(21.5, 14));
    p.drawLine(QPointF(19.5, 14), QPointF(19.5, 17));
    return;
  }
  QFont f = font();
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0xFF212121));
  // Only the first letter is drawn, so github, gitlab and google all show a G; the label beside
  // the icon tells them apart.
  p.drawText(box, Qt::AlignCenter, assetKey_.left(1).toUpper());
}

ButtonOP::ButtonOP(WindowContext& ctx, const QString& name, std::shared_ptr<Observable<QString>> curOP, const QString& svgIcon,
                   QColor primaryColor, int height, std::function<void()> onTap, std::function<bool()> canStart,
                   QWidget* parent)
    : QWidget(parent), curOP_(std::move(curOP)), canStart_(std::move(canStart)) {
  const OidcProviderBranding branding = _oidcProviderBranding(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new QPushButton;
  button_->setObjectName(QStringLiteral("buttonOP"));
  button_->setFixedSize(200, height);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:6px;color:white}"
                                        "QPushButton:disabled{color:rgba(255,255,255,140)}")
                             .arg(primaryColor.name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(button_);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(0);
  icon_ = new OidcIconOp(branding.iconKey, svgIcon, 5);
  row->addWidget(icon_);
  auto* label = plainLabel(translate(ctx, QStringLiteral("Continue with {") + branding.label + QStringLiteral("}")));
  label->setObjectName(QStringLiteral("buttonOPLabel"));
  label->setAlignment(Qt::AlignCenter);
  // Lets clicks on the text through to the button underneath, which would otherwise not receive
  // them.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setStyleSheet(QStringLiteral("color:white"));
  // Scaled down until it fits beside the icon.
  QFont f = label->font();
  f.setPixelSize(14);
  // The button's 200 less 8 of margin on each side and 30 for the icon leaves 154. The font
  // shrinks from 14 pixels one at a time and stops at 8, even if the text is still too wide.
  const int room = 200 - 16 - 30;
  while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(label->text()) > room) f.setPixelSize(f.pixelSize() - 1);
  label->setFont(f);
  row->addWidget(label, 1);
  layout->addWidget(button_);
  QObject::connect(button_, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  listener_ = curOP_->listen([this](const QString&) { refresh(); });
  refresh();
}

// curOP_ is shared and can outlive the button, and the listener holds a bare `this`, so it has to
// be removed here.
ButtonOP::~ButtonOP() { curOP_->unlisten(listener_); }

// Disabled while a password login runs, but not while another provider does, so the user can
// switch providers. canStart_ may change without curOP_ changing, which is why WidgetOP::onTap
// asks it again.
void ButtonOP::refresh() {
  button_->setEnabled(curOP_->value() != kPasswordLoginOp && (!canStart_ || canStart_()));
}

// ---- status ----------------------------------------------------------------

OidcAuthFallback::OidcAuthFallback(const QString& hint, const QString& url, const QString& copyTooltip,
                                     std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  hint_ = plainLabel();
  hint_->setObjectName(QStringLiteral("oidcFallbackHint"));
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignCenter);
  QFont f = hint_->font();
  f.setPixelSize(12);
  hint_->setFont(f);
  hint_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(hint_);
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("oidcUrlBox"));
  box->setMinimumHeight(28);
  box->setStyleSheet(QStringLiteral("#oidcUrlBox{border:1px solid rgba(128,128,128,90);border-radius:4px}"));
  auto* inBox = new QHBoxLayout(box);
  inBox->setContentsMargins(8, 0, 8, 0);
  link_ = new QPushButton;
  link_->setObjectName(QStringLiteral("oidcUrlLink"));
  link_->setFlat(true);
  link_->setCursor(Qt::PointingHandCursor);
  full_ = plainLabel();
  full_->setObjectName(QStringLiteral("oidcUrlText"));
  full_->setWordWrap(true);
  full_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  inBox->addWidget(link_, 1);
  inBox->addWidget(full_, 1);
  column->addWidget(box);
  // The first click both reveals the whole address and copies it, so the user can still select it
  // by hand if the copy fails.
  QObject::connect(link_, &QPushButton::clicked, this, [this] {
    expanded_ = true;
    show_state();
    if (onCopy_) onCopy_();
  });
  update(hint, url, copyTooltip, std::move(onCopy));
}

void OidcAuthFallback::update(const QString& hint, const QString& url, const QString& copyTooltip,
                               std::function<void()> onCopy) {
  // A new address starts collapsed again; a repeated update with the same one keeps it open, so a
  // change of status text does not fold it up under the user.
  if (url != url_) expanded_ = false;
  url_ = url;
  onCopy_ = std::move(onCopy);
  hint_->setText(hint);
  const bool dark = MyTheme::of(*this).dark;
  link_->setStyleSheet(QStringLiteral("QPushButton{border:none;text-align:left;text-decoration:underline;color:%1}")
                           .arg(dark ? QStringLiteral("#64B5F6") : QStringLiteral("#1565C0")));
  link_->setToolTip(plainToolTip(onCopy_ ? copyTooltip : QString()));
  // The provider column is 200 wide; the box takes 8 on each side.
  link_->setText(fontMetrics().elidedText(url, Qt::ElideRight, 200 - 2 * 8 - 8));
  // Both widgets always hold the current address, shortened in the link and whole here, so
  // expanding only has to swap which one is visible.
  full_->setText(url);
  show_state();
}

void OidcAuthFallback::show_state() {
  link_->setVisible(!expanded_);
  full_->setVisible(expanded_);
}

OidcAuthStatus::OidcAuthStatus(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  state_ = smallText(QString(), 12);
  state_->setObjectName(QStringLiteral("oidcStateMsg"));
  state_->setAlignment(Qt::AlignCenter);
  column_->addWidget(state_);
}

// The address part is created only when the first address arrives and is reused afterwards, which
// preserves whether the user had expanded it.
void OidcAuthStatus::update(const QString& stateMsg, const QString& fallbackHint, const QString& url,
                            const QString& copyTooltip, std::function<void()> onCopy) {
  state_->setText(stateMsg);
  if (url.isEmpty()) {
    if (fallback_) fallback_->hide();
    return;
  }
  if (!fallback_) {
    fallback_ = new OidcAuthFallback(fallbackHint, url, copyTooltip, std::move(onCopy));
    column_->addWidget(fallback_);
  } else {
    fallback_->update(fallbackHint, url, copyTooltip, std::move(onCopy));
  }
  // Needed for a reused part, which an earlier update without an address may have hidden.
  fallback_->show();
}

// ---- provider row ----------------------------------------------------------

WidgetOP::WidgetOP(WindowContext& ctx, ConfigOP config, std::shared_ptr<Observable<QString>> curOP,
                   std::function<bool(nlohmann::json)> onAuthBody, std::function<QCoro::Task<bool>(QString)> startAuth,
                   std::function<QCoro::Task<bool>(QString)> cancelAuth, std::function<bool()> canStartAuth,
                   QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      config_(std::move(config)),
      curOP_(std::move(curOP)),
      onAuthBody_(std::move(onAuthBody)),
      startAuth_(std::move(startAuth)),
      cancelAuth_(std::move(cancelAuth)),
      canStartAuth_(std::move(canStartAuth)) {
  setObjectName(QStringLiteral("widgetOP-") + config_.name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Built from the members because the constructor's parameters have already been moved from.
  button_ = new ButtonOP(ctx, config_.name, curOP_, config_.icon, str2color(config_.name, 127), 36,
                         [this] { onTap(); }, canStartAuth_);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  status_ = new OidcAuthStatus;
  // This and the failure box start hidden; rebuild is what shows one or the other later.
  status_->hide();
  column->addWidget(status_);
  failure_ = new QFrame;
  failure_->setObjectName(QStringLiteral("oidcFailure"));
  const ThemeData& theme = MyTheme::of(ctx);
  QColor fill = theme.colorScheme.error;
  fill.setAlphaF(0.12);
  failure_->setStyleSheet(QStringLiteral("#oidcFailure{background:%1;border-radius:4px}").arg(fill.name(QColor::HexArgb)));
  auto* failureRow = new QHBoxLayout(failure_);
  failureRow->setContentsMargins(8, 6, 8, 6);
  failureRow->addWidget(new IconView(IconKind::errorOutline, 16, theme.colorScheme.error), 0, Qt::AlignTop);
  failureText_ = smallText(QString(), 13);
  failureText_->setObjectName(QStringLiteral("oidcFailureText"));
  failureText_->setStyleSheet(QStringLiteral("color:%1").arg(theme.colorScheme.error.name()));
  failureRow->addWidget(failureText_, 1);
  failure_->hide();
  column->addWidget(failure_);
  updateTimer_ = uiClock(ctx).createTimer(this);
  listener_ = curOP_->listen([this](const QString&) { rebuild(); });
}

WidgetOP::~WidgetOP() { curOP_->unlisten(listener_); }

bool WidgetOP::polling() const { return updateTimer_->isActive(); }

// Both conditions are needed: the number rules out an earlier tap on this same row, and curOP_
// rules out a switch to another login. If attempt 3 is polling and the user taps again, its late
// answer no longer matches attempt 4.
bool WidgetOP::_isCurrentAuthAttempt(int attempt) const {
  return attempt == authAttemptId_ && curOP_->value() == config_.name;
}

// Clearing the address matters as well as the number: handleReply treats an address as new, and
// opens the browser, only while url_ is empty.
void WidgetOP::_invalidateAuthAttempt() {
  ++authAttemptId_;
  url_.clear();
}

// The waiting text is set here but stays hidden until curOP_ holds this provider's name.
void WidgetOP::_resetState() {
  updateTimer_->stop();
  _invalidateAuthAttempt();
  stateMsg_ = QStringLiteral("Waiting account auth");
  failedMsg_.clear();
  rebuild();
}

void WidgetOP::onTap() {
  if (canStartAuth_ && !canStartAuth_()) return;
  _resetState();
  // The number is read after _resetState has raised it, so the coroutine carries the new attempt.
  // Nobody waits for the task; runStart handles its own failures.
  [[maybe_unused]] auto run = runStart(authAttemptId_);
}

QCoro::Task<void> WidgetOP::runStart(int attempt) {
  QPointer<WidgetOP> self = this;
  // The callback and the name are copied because the row may be deleted during the wait, taking
  // its members with it.
  auto start = startAuth_;
  const QString name = config_.name;
  bool started = false;
  QString failure;
  try {
    QCoro::Task<bool> call = start(name);
    started = co_await std::move(call);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  if (!self) co_return;
  // Handled after the catch block because C++ does not allow co_await inside one.
  if (!failure.isNull()) {
    QCoro::Task<void> handled = self->_handleAuthFailure(attempt, failure, QStringLiteral("start account authentication"));
    co_await std::move(handled);
    co_return;
  }
  // False is not an error: the request was refused or overtaken, so the row stays quiet and
  // whoever came later decides what is shown.
  if (!started) co_return;
  if (self->_isCurrentAuthAttempt(attempt)) self->_beginQueryState(attempt);
}

void WidgetOP::_beginQueryState(int attempt) {
  updateTimer_->stop();
  // The timer first: a query that ends the attempt at once stops it again.
  updateTimer_->setCallback([this, attempt] { _runAuthStatusQuery(attempt); });
  updateTimer_->start(std::chrono::seconds(1), true);
  // Asks at once instead of leaving the user waiting a second for the first answer.
  _runAuthStatusQuery(attempt);
}

void WidgetOP::_runAuthStatusQuery(int attempt) {
  // One query at a time: if an answer takes three seconds, the ticks in between are dropped. A new
  // attempt can also meet an older query here, and is then first asked about on a later tick.
  if (queryInFlight_) return;
  queryInFlight_ = true;
  // The pointer and the number are parameters, not captures: parameters are copied into the
  // coroutine, whereas captures would die with the temporary lambda at the end of this statement.
  [[maybe_unused]] auto run = [](QPointer<WidgetOP> self, int attempt) -> QCoro::Task<void> {
    QCoro::Task<void> query = self->_updateState(attempt);
    co_await std::move(query);
    if (self) self->queryInFlight_ = false;
  }(this, attempt);
}

// A missing bridge, a failed call and a reply that cannot be read all end in `failure`, which is
// null when nothing went wrong, and so share one way out through _handleAuthFailure.
QCoro::Task<void> WidgetOP::_updateState(int attempt) {
  QPointer<WidgetOP> self = this;
  if (!_isCurrentAuthAttempt(attempt)) {
    updateTimer_->stop();
    co_return;
  }
  WindowContext& ctx = ctx_;
  QString failure;
  QString text;
  if (auto b = bind(ctx)) {
    QCoro::Task<BridgeResult<QString>> call = (*b)->mainAccountAuthResult();
    auto answer = co_await std::move(call);
    if (!self) co_return;
    if (answer) {
      text = *answer;
    } else {
      failure = answer.error().message;
    }
  } else {
    failure = b.error().message;
  }
  if (failure.isNull()) {
    try {
      self->handleReply(attempt, text);
    } catch (const std::exception& e) {
      failure = QString::fromStdString(e.what());
    }
  }
  // The row is checked again because handling the reply notifies the listeners of curOP_ and may
  // run the login callback, either of which can delete it.
  if (failure.isNull() || !self) co_return;
  QCoro::Task<void> handled = self->_handleAuthFailure(attempt, failure, QStringLiteral("query account authentication"));
  co_await std::move(handled);
}

void WidgetOP::handleReply(int attempt, const QString& text) {
  // The attempt may have been overtaken while the answer was on its way. An empty text means no
  // progress yet, and the next tick asks again.
  if (!_isCurrentAuthAttempt(attempt) || text.isEmpty()) return;
  const auto reply = nlohmann::json::parse(text.toStdString());
  if (reply.is_null()) return;
  if (!reply.is_object()) throw std::runtime_error("the progress is not an object");
  // A missing or mistyped field throws, which _updateState turns into a failure of the attempt.
  // The url is looser: it may be absent or null, but not of another type.
  auto requiredText = [&](const char* key) {
    if (!reply.contains(key) || !reply[key].is_string()) throw std::runtime_error(std::string(key) + " is missing");
    return QString::fromStdString(reply[key].get<std::string>());
  };
  QString state = requiredText("state_msg");
  const QString failed = requiredText("failed_msg");
  QString url;
  if (reply.contains("url") && !reply["url"].is_null()) {
    if (!reply["url"].is_string()) throw std::runtime_error("url is not a text");
    url = QString::fromStdString(reply["url"].get<std::string>());
  }
  const bool launched = reply.contains("url_launched") && reply["url_launched"].is_boolean() &&
                        reply["url_launched"].get<bool>();
  // The same text _resetState has set, so this early answer counts as no change and causes no
  // rebuild.
  if (state == QLatin1String("Requesting account auth") && url.isEmpty()) state = QStringLiteral("Waiting account auth");

  // The attempt is closed before the callback runs: polling has stopped, the number has moved on
  // and curOP_ is empty, so one login cannot be delivered twice. If the callback refuses the body,
  // the row shows the failure itself.
  if (reply.contains("auth_body")) {
    updateTimer_->stop();
    _invalidateAuthAttempt();
    curOP_->set(QString());
    if (onAuthBody_ && !onAuthBody_(reply["auth_body"])) {
      failedMsg_ = QStringLiteral("Failed, bad response from server");
      rebuild();
    }
    return;
  }
  const bool changed = state != stateMsg_ || failed != failedMsg_;
  // Only the first address of an attempt is kept; a different one in a later reply is ignored, so
  // the browser is not opened again.
  const bool urlNew = url_.isEmpty() && !url.isEmpty();
  if (!changed && !urlNew) return;
  stateMsg_ = state;
  failedMsg_ = failed;
  if (urlNew) url_ = url;
  // The core has already given up here, so the attempt ends without a cancel. The message survives
  // the clearing of curOP_ because rebuild drops it only when another login is named.
  if (!failed.isEmpty()) {
    _invalidateAuthAttempt();
    updateTimer_->stop();
    // Rebuilds through the listener.
    curOP_->set(QString());
  }
  rebuild();
  // Skipped when the core reports that it has opened the browser itself, which would otherwise
  // give the user two pages.
  if (urlNew && failed.isEmpty() && !launched) _launchAuthUrl(url);
}

// The user sees a plain "Failed" and the details go to the debug output. A failure of an overtaken
// attempt is only logged, so it cannot disturb the one now running.
QCoro::Task<void> WidgetOP::_handleAuthFailure(int attempt, QString error, QString action) {
  QPointer<WidgetOP> self = this;
  debug_print(QStringLiteral("Failed to ") + action + QStringLiteral(" ") + error);
  if (!_isCurrentAuthAttempt(attempt)) co_return;
  updateTimer_->stop();
  failedMsg_ = QStringLiteral("Failed");
  rebuild();
  auto cancel = cancelAuth_;
  const QString name = config_.name;
  bool cancelled = false;
  QString failure;
  try {
    QCoro::Task<bool> call = cancel(name);
    cancelled = co_await std::move(call);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  if (!failure.isNull()) {
    debug_print(QStringLiteral("Failed to cancel account authentication ") + failure);
    co_return;
  }
  // Checked again after the wait: if the user has meanwhile started another provider, clearing
  // curOP_ would wipe out that login's name.
  if (cancelled && self && self->_isCurrentAuthAttempt(attempt)) {
    self->_invalidateAuthAttempt();
    self->curOP_->set(QString());
  }
}

void WidgetOP::_launchAuthUrl(const QString& url) {
  const QUrl target(url);
  const QString scheme = target.scheme().toLower();
  // Only a web page: the server's answer must not make the system run anything else.
  const bool web = target.isValid() && !target.host().isEmpty() &&
                   (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
  auto* launcher = ctx_.engine.plugin<engine::UrlLauncherPlugin>();
  // A failure here is only logged, and the attempt goes on, because the row still shows the
  // address for the user to copy.
  if (!web || !launcher || !launcher->launch(target)) debug_print(QStringLiteral("Failed to open OIDC authentication URL"));
}

void WidgetOP::_copyAuthUrl(const QString& url) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    debug_print(QStringLiteral("Failed to copy OIDC authentication URL (no clipboard)"));
    showToast(ctx_, translate(ctx_, QStringLiteral("Failed")));
    return;
  }
  clipboard->setText(url);
  showToast(ctx_, translate(ctx_, QStringLiteral("Copied")));
}

// The click carries the attempt and address of the build that made it. If either has changed
// since, nothing is copied, so the clipboard does not receive the address of a finished attempt.
void WidgetOP::_runCurrentAuthUrlAction(int attempt, const QString& url) {
  if (attempt != authAttemptId_ || curOP_->value() != config_.name || url.isEmpty() || url != url_) return;
  _copyAuthUrl(url);
}

// Derives what is visible from curOP_ and the two messages, showing at most one of status and
// failure. With this provider named and no failure, the status shows; with curOP_ empty, a failure
// stays readable; with another login named, the row goes quiet.
void WidgetOP::rebuild() {
  ++builds_;
  const QString& op = curOP_->value();
  if (!op.isEmpty() && op != config_.name) failedMsg_.clear();
  const bool shown = !failedMsg_.isEmpty() || op == config_.name;
  if (shown && !stateMsg_.isEmpty() && failedMsg_.isEmpty()) {
    std::function<void()> copy;
    if (!url_.isEmpty()) {
      // Holds a guarded pointer and copies of the current values, since the link can be clicked
      // after the row has moved on to another attempt.
      copy = [self = QPointer<WidgetOP>(this), attempt = authAttemptId_, url = url_] {
        if (self) self->_runCurrentAuthUrlAction(attempt, url);
      };
    }
    status_->update(translate(ctx_, stateMsg_),
                    translate(ctx_, QStringLiteral("Browser didn't open? Use the url below to sign in.")), url_,
                    translate(ctx_, QStringLiteral("Copy to clipboard")), std::move(copy));
    status_->show();
  } else {
    status_->hide();
  }
  if (shown && !failedMsg_.isEmpty()) {
    failureText_->setText(translate(ctx_, failedMsg_));
    failure_->show();
  } else {
    failure_->hide();
  }
}

// ---- provider column -------------------------------------------------------

LoginWidgetOP::LoginWidgetOP(WindowContext& ctx, const std::vector<WidgetOP::ConfigOP>& ops,
                             std::shared_ptr<Observable<QString>> curOP, std::function<bool(nlohmann::json)> cbLogin,
                             std::function<QCoro::Task<bool>(QString)> onStart,
                             std::function<QCoro::Task<bool>(QString)> onCancel, std::function<bool()> canStart,
                             QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("loginWidgetOPColumn"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    layout->addWidget(new WidgetOP(ctx, ops[i], curOP, cbLogin, onStart, onCancel, canStart));
    // Dividers go between rows only: three providers get two, one gets none.
    if (i + 1 == ops.size()) break;
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("opDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setContentsMargins(5, 0, 5, 0);
    layout->addWidget(divider);
  }
  column->setFixedWidth(200);
  scroll->setWidget(column);
  // The scroll bar's width is added so that it does not cover part of the 200 wide rows when it
  // appears.
  scroll->setFixedWidth(200 + scroll->verticalScrollBar()->sizeHint().width());
  outer->addWidget(scroll, 0, Qt::AlignHCenter);
  // As tall as the rows, up to a height where the column scrolls instead;
  // a row's status grows and shrinks it.
  auto fit = [scroll, column] { scroll->setFixedHeight(std::min(column->sizeHint().height(), 360)); };
  fit();
  // The column receives a layout request when a row shows or hides its status, which is the signal
  // to measure it again.
  column->installEventFilter(this);
  fit_ = fit;
}

bool LoginWidgetOP::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && fit_) {
    // Queued because the filter sees the event before the column has handled it; the height is
    // measured after that. Tying the call to `this` drops it if the widget is deleted first.
    QMetaObject::invokeMethod(this, [this] {
      if (fit_) fit_();
    }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

// Searches all levels, since the rows sit inside the scroll area's column and not directly under
// this widget.
std::vector<WidgetOP*> LoginWidgetOP::rows() const {
  auto found = findChildren<WidgetOP*>();
  return {found.begin(), found.end()};
}

int LoginWidgetOP::dividers() const { return static_cast<int>(findChildren<QFrame*>(QStringLiteral("opDivider")).size()); }

// ---- sign-out --------------------------------------------------------------

void logOutConfirmDialog(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) return;
  OverlayDialogManager& dialogs = sessionDialogs(*global);
  [[maybe_unused]] auto shown = dialogs.show<bool>([&ctx](OverlayDialogManager::SetState,
                                                          OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    // Shared by the OK button and by submitting the dialog. It closes first, then looks up the
    // global object again, because that may have gone while the dialog was open; in that case
    // nothing is logged out.
    auto logOut = [&ctx, close] {
      close(true);
      if (auto ffi = globalFFI(ctx)) [[maybe_unused]] auto run = ffi->userModel().logOut();
    };
    return CustomAlertDialog::make({.content = dialogTip(ctx, QStringLiteral("logout_tip")),
                                    .actions = {cancelButton(ctx, close), new DialogButton(ctx, QStringLiteral("OK"), logOut, {})},
                                    .contentMaxWidth = 500,
                                    .onSubmit = logOut,
                                    .onCancel = [close] { close(false); }});
  });
}

}  // namespace ui
