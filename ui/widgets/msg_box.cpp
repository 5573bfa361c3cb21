/*
 * Shows a window's message boxes, loading box and toasts, and closes its connection through a
 * callback kept in the window context. The type string steers a message box: msgBoxIcon and
 * msgBoxColor pick its look from it, and msgBox its buttons and what OK does. msgboxContent lays
 * out icon, title and text, with the text passing through msgBoxText for translation and then
 * createDialogContent for links. Dialog callbacks hold the manager by QPointer, as they run long
 * after the call that made them. setConnectionCloser has to run before closeConnection can do more
 * than log.
 */
#include "widgets/msg_box.h"

#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Substring match, for types put together from several words. "re-input-password" also contains
// "input-password", so types that must be told apart that way are compared whole with is().
bool has(const QString& type, const char* part) { return type.contains(QLatin1String(part)); }
bool is(const QString& type, const char* word) { return type == QLatin1String(word); }

// Gives the closer a type of its own, by which ctx.state and ctx.lookup find it in the window's
// context.
struct ConnectionCloserSlot {
  ConnectionCloser closer;
};

// The turning ring of the loading box.
class CircularProgress : public QWidget {
 public:
  explicit CircularProgress(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(36, 36);
    auto* spin = new QVariantAnimation(this);
    spin->setStartValue(0);
    spin->setEndValue(360);
    spin->setDuration(1200);
    // Loops until the animation goes with its parent widget. 360 draws the same arc as 0, so the
    // restart does not show.
    spin->setLoopCount(-1);
    connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toInt();
      update();
    });
    spin->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(MyTheme::of(*this).colorScheme.secondary, 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, hence
    // the factor 16 and the minus that turns the ring clockwise. At angle_ 90 the arc starts at
    // -1440, six o'clock. The 270 degree span leaves a quarter open. The inset of 3 keeps the pen,
    // which reaches 2 pixels past the path, inside the widget.
    p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
  }

 private:
  int angle_ = 0;
};

// A label of the dialog text, selectable.
QLabel* selectable_label(const QString& text, int pixelSize) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

}  // namespace

// The tests are not exclusive and a later match overwrites an earlier one, so "info" beats
// "success", which beats "error". Without a match there is no icon, and msgboxContent gives its
// space to the text.
std::optional<IconKind> msgBoxIcon(const QString& type) {
  std::optional<IconKind> icon;
  if (has(type, "error") || is(type, "re-input-password")) icon = IconKind::cancel;
  if (has(type, "success")) icon = IconKind::checkCircle;
  if (is(type, "wait-uac") || is(type, "wait-remote-accept-nook")) icon = IconKind::hourglass;
  if (is(type, "on-uac") || is(type, "on-foreground-elevated")) icon = IconKind::adminShield;
  if (has(type, "info")) icon = IconKind::info;
  return icon;
}

// Here the first match returns. "success" is tested before "error" so that a type holding both
// gets the colour that fits the icon msgBoxIcon picks for it.
QColor msgBoxColor(const QString& type) {
  if (is(type, "input-password") || is(type, "custom-os-password")) return QColor(0xAD, 0x44, 0x8E);
  if (has(type, "success")) return QColor(0x32, 0xBE, 0xA6);
  if (has(type, "error") || is(type, "re-input-password")) return QColor(0xE0, 0x4F, 0x5F);
  return QColor(0xEA, 0x49, 0x28);
}

QString msgBoxText(WindowContext& ctx, const QString& text) {
  // Translates the pieces one by one, since the joined sentence need not be a translation key
  // itself. "Failed to open: timeout" looks up "Failed to open" and "timeout" and joins them again
  // with ": ".
  if (text.startsWith(QLatin1String("Failed")) && text.contains(QLatin1String(": "))) {
    QStringList parts = text.split(QStringLiteral(": "));
    for (auto& part : parts) part = translate(ctx, part);
    return parts.join(QStringLiteral(": "));
  }
  // A first word ending in "_tip" is a key followed by free text: "some_tip 42" translates
  // "some_tip" and "42" apart. A text without a space, or starting with one, is looked up whole
  // below.
  const qsizetype space = text.indexOf(QLatin1Char(' '));
  if (space > 0 && text.left(space).endsWith(QLatin1String("_tip"))) {
    return translate(ctx, text.left(space)) + QLatin1Char(' ') + translate(ctx, text.mid(space + 1));
  }
  return translate(ctx, text);
}

// Hands a URL to the launcher only when its scheme is http or https, in either case of letters.
// Returns false for other schemes, when the window has no launcher plugin, and when the launch
// fails.
bool launchHttpUrl(WindowContext& ctx, const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  auto* launcher = ctx.engine.plugin<engine::UrlLauncherPlugin>();
  return launcher && launcher->launch(parsed);
}

QWidget* createDialogContent(WindowContext& ctx, const QString& text) {
  static const QRegularExpression link(QStringLiteral("(https?://[^\\s]+)"));
  auto matches = link.globalMatch(text);
  // Without links the text stays in a plain label, so markup in it is not interpreted.
  if (!matches.hasNext()) return selectable_label(text, 15);
  QString html;
  qsizetype at = 0;
  while (matches.hasNext()) {
    const auto m = matches.next();
    // The stretch between two links is escaped because the label below renders rich text; a "<" in
    // the message would otherwise start a tag.
    html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
    const QString url = m.captured(1);
    html += linkHtml(url, url);
    at = m.capturedEnd();
  }
  html += text.mid(at).toHtmlEscaped();
  auto* label = selectable_label(QString(), 15);
  label->setTextFormat(Qt::RichText);
  // Rich text collapses runs of spaces and line breaks; pre-wrap keeps those of the message.
  label->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>").arg(html));
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Clicks must arrive at linkActivated rather than be opened by Qt, so that they pass the scheme
  // check of launchHttpUrl.
  label->setOpenExternalLinks(false);
  QObject::connect(label, &QLabel::linkActivated, label, [&ctx](const QString& href) {
    static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
    QString url = href;
    // The link pattern runs up to the next whitespace, so a full stop ending the sentence is part
    // of the link shown. It is cut off only here, on the click.
    url.remove(trailing);
    launchHttpUrl(ctx, url);
  });
  return label;
}

QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("msgboxContent"));
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  if (auto icon = msgBoxIcon(type)) {
    auto* view = new IconView(*icon, 50, msgBoxColor(type));
    view->setObjectName(QStringLiteral("msgboxIcon"));
    row->addWidget(view, 0, Qt::AlignTop);
    row->addSpacing(16);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  // Wrapped texts take the width they need on one line, up to what the box
  // leaves them, as wide as the dialog may grow before they wrap.
  const int room = 500 - (msgBoxIcon(type) ? 66 : 0);
  auto natural_width = [room](QWidget* label, const QString& shown) {
    // A word-wrapping label would otherwise prefer a narrower width and break early. With an icon,
    // its 50 pixels and the gap of 16 leave 434 of the 500: a text 120 wide gets a minimum of 124,
    // one 900 wide gets 434 and wraps.
    label->setMinimumWidth(std::min(QFontMetrics(label->font()).horizontalAdvance(shown) + 4, room));
    return label;
  };
  const QString shownText = msgBoxText(ctx, text);
  column->addWidget(natural_width(dialogTitle(ctx, title), translate(ctx, title)));
  column->addSpacing(10);
  // Measured on the plain text, as the label's own text may be HTML whose tags would count towards
  // the width.
  column->addWidget(natural_width(createDialogContent(ctx, shownText), shownText));
  row->addLayout(column, 1);
  outer->addLayout(row);
  return box;
}

// Replaces the dialogs on show with one message. An "insecure-connection" type gets its own
// Continue/Disconnect box and ignores onSubmit, reconnect and both timeouts; the other types get
// buttons chosen from type, title and link.
void msgBox(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& dialogManager, std::function<void()> onSubmit,
            ReconnectFn reconnect, std::optional<int> reconnectTimeout, std::optional<int> submitTimeout) {
  dialogManager.dismissAll();
  // The same message for the same session gives the same tag; the parts are the untranslated ones,
  // so the language has no influence.
  const QString tag = QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(QLatin1Char('-'));
  QPointer<OverlayDialogManager> dm = &dialogManager;

  if (has(type, "insecure-connection")) {
    auto keep = [&ctx, dm, sessionId] {
      if (auto b = bind(ctx)) {
        [[maybe_unused]] auto sent =
            (*b)->sessionSetCommon(sessionId, QStringLiteral("Y"));
      }
      if (dm) dm->dismissAll();
    };
    auto disconnect = [&ctx, dm, sessionId] {
      // The coroutine takes its values as parameters, which are kept in its frame. Captures would
      // live in the lambda object, a temporary that is gone once the coroutine first suspends. The
      // connection closes only after the "N" has been sent, or at once when there is no bridge.
      [[maybe_unused]] auto done = [](WindowContext& ctx, QPointer<OverlayDialogManager> dm,
                                      QUuid sessionId) -> QCoro::Task<void> {
        if (auto b = bind(ctx)) {
          co_await (*b)->sessionSetCommon(sessionId, QStringLiteral("N"));
        }
        if (dm) dm->dismissAll();
        closeConnection(ctx);
      }(ctx, dm, sessionId);
    };
    // Submit and cancel of the dialog both disconnect, so only a press on Continue accepts the
    // connection.
    [[maybe_unused]] auto shown = dialogManager.show<bool>(
        [&ctx, type, title, text, keep, disconnect](auto, auto, QWidget*) -> QWidget* {
          return CustomAlertDialog::make(msgboxContent(ctx, type, title, text),
                                         {dialogButton(ctx, QStringLiteral("Continue"), keep, DialogButton::outlined()),
                                          dialogButton(ctx, QStringLiteral("Disconnect"), disconnect)},
                                         disconnect, disconnect);
        },
        DialogShowOptions::tagged(tag));
    return;
  }

  const bool portForward = ctx.currentDesktopType == DesktopType::portForward;
  // The dialogs go first, so one that onSubmit opens is not dismissed with them. Without onSubmit,
  // OK closes the connection, except for "custom" types and in a port-forward window.
  auto submit = [&ctx, dm, onSubmit, type, portForward] {
    if (dm) dm->dismissAll();
    if (onSubmit) {
      onSubmit();
    } else if (!has(type, "custom") && !portForward) {
      closeConnection(ctx);
    }
  };
  // Serves both Close and Cancel: it only takes the dialog away and leaves the connection open.
  auto cancel = [dm] {
    if (dm) dm->dismissAll();
  };
  // "success" is matched whole here, so "custom-nocancel-success" keeps its OK and has no Cancel.
  // "custom-nocancel-nook-hasclose" is left with Close alone, and a plain "error" with OK alone.
  const bool hasOk = !(is(type, "connecting") || is(type, "success") || has(type, "nook"));
  const bool hasCancel = !(has(type, "error") || has(type, "nocancel") || is(type, "restarting"));
  const bool hasClose = has(type, "hasclose");
  // Compares the untranslated title. Requiring reconnectTimeout here is what allows the builder to
  // dereference it.
  const bool hasReconnect = reconnect && title == QLatin1String("Connection Error") && reconnectTimeout;
  const bool hasJump = !link.isEmpty();

  // Captures by copy except for ctx, because the button callbacks run after msgBox has returned
  // and its locals are gone.
  [[maybe_unused]] auto shown = dialogManager.show<bool>(
      [=, &ctx](auto, auto, QWidget*) -> QWidget* {
        // Built left to right: JumpLink, Reconnect, Close, Cancel, OK.
        std::vector<QWidget*> actions;
        if (hasJump) {
          actions.push_back(dialogButton(ctx, QStringLiteral("JumpLink"), [&ctx, link] {
            if (link.startsWith(QLatin1String("http"))) launchHttpUrl(ctx, link);
          }));
        }
        if (hasReconnect) {
          auto* button = new CountDownButton(ctx, QStringLiteral("Reconnect"), {}, *reconnectTimeout, false);
          // Pressed once, it turns disabled and keeps counting: the session
          // model reconnects on its own timer.
          button->setOnPressed([button, reconnect, dm, sessionId] {
            button->setOnPressed({});
            if (dm) reconnect(*dm, sessionId, false);
          });
          actions.push_back(button);
        }
        if (hasClose) actions.push_back(dialogButton(ctx, QStringLiteral("Close"), cancel));
        if (hasCancel) actions.push_back(dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()));
        if (hasOk) {
          if (submitTimeout) {
            actions.push_back(new CountDownButton(ctx, QStringLiteral("OK"), submit, *submitTimeout, true));
          } else {
            actions.push_back(dialogButton(ctx, QStringLiteral("OK"), submit));
          }
        }
        // Without an OK or Cancel button the matching callback is empty too, so the dialog gets no
        // submit or cancel action that its buttons do not offer.
        return CustomAlertDialog::make(msgboxContent(ctx, type, title, text), std::move(actions),
                                       hasOk ? std::function<void()>(submit) : std::function<void()>(),
                                       hasCancel ? std::function<void()>(cancel) : std::function<void()>());
      },
      DialogShowOptions::tagged(tag));
}

// Shows ready-made content and buttons and finishes when the dialog does. The result is dropped,
// and there is no submit callback: cancelling closes with no value, other outcomes are up to the
// buttons. The widgets exist before the builder runs, so they serve one dialog only.
QCoro::Task<void> msgBoxCommon(OverlayDialogManager& dialogManager, const QString& title, QWidget* content,
                               std::vector<QWidget*> buttons) {
  WindowContext& ctx = dialogManager.context();
  // A named builder: the compiler frees the captures of a lambda temporary
  // inside a co_await twice.
  OverlayDialogManager::Builder<bool> builder = [&ctx, title, content, buttons](auto, auto close,
                                                                                QWidget*) -> QWidget* {
    return CustomAlertDialog::make(content, buttons, {}, [close] { close(std::nullopt); }, dialogTitle(ctx, title));
  };
  auto shown = dialogManager.show<bool>(std::move(builder));
  co_await shown;
}

QString OverlayDialogManager::showLoading(const QString& text, std::function<void()> onCancel) {
  // Read before show, so a change show makes to the counter does not alter the tag returned.
  const QString tag = QString::number(tagCount_);
  WindowContext& ctx = *ctx_;
  QPointer<OverlayDialogManager> self = this;
  // Used by the Cancel button and by the dialog's own cancel. Dismissing comes before onCancel so
  // that a dialog opened there stays up.
  auto cancel = [self, onCancel] {
    if (self) self->dismissAll();
    if (onCancel) onCancel();
  };
  [[maybe_unused]] auto shown = show<bool>([&ctx, text, cancel](auto, auto, QWidget*) -> QWidget* {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("loadingBox"));
    column->setMaximumWidth(240);
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addSpacing(30);
    l->addWidget(new CircularProgress, 0, Qt::AlignHCenter);
    l->addSpacing(20);
    auto* label = plainLabel(translate(ctx, text));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(15);
    label->setFont(f);
    l->addWidget(label);
    l->addSpacing(20);
    l->addWidget(dialogButton(ctx, QStringLiteral("Cancel"), cancel), 0, Qt::AlignHCenter);
    return CustomAlertDialog::make(column, {}, {}, cancel);
  });
  return tag;
}

namespace {

// A rounded text bubble on the toast layer, which lets the mouse through to what lies beneath and
// follows the layer's size.
class Toast : public QLabel {
 public:
  Toast(const QString& text, QWidget* layer, QPointF alignment) : QLabel(layer), alignment_(alignment) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(20, 5, 20, 5);
    QFont f = font();
    f.setPixelSize(18);
    f.setWeight(QFont::Light);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, MyTheme::color(*layer).toastText);
    setPalette(pal);
    layer->installEventFilter(this);
    // Comes after font and margins are set, since place() works from the size hint they determine.
    place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // Only observes: returning false lets the layer handle its resize as usual.
    return false;
  }
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(MyTheme::color(*this).toastBg);
      p.drawRoundedRect(QRectF(rect()), 20, 20);
    }
    QLabel::paintEvent(event);
  }

 private:
  // The alignment runs from -1 (left, top) over 0 (centre) to 1 (right, bottom) and shares out the
  // free space. A 200 by 40 toast on an 800 by 600 layer at (0, 0.8) lands at x = 600 * 1 / 2 =
  // 300 and y = 560 * 1.8 / 2 = 504.
  void place() {
    const QSize hint = sizeHint();
    const QSize area = parentWidget()->size();
    const double x = (area.width() - hint.width()) * (alignment_.x() + 1) / 2;
    const double y = (area.height() - hint.height()) * (alignment_.y() + 1) / 2;
    setGeometry(qRound(x), qRound(y), hint.width(), hint.height());
  }

  QPointF alignment_;
};

}  // namespace

// Does nothing when the window has no toast layer. Toasts do not replace each other: each has its
// own three seconds, and two with the same alignment overlap meanwhile.
void showToast(WindowContext& ctx, const QString& text, std::optional<QPointF> alignment,
               std::optional<QColor> textColor) {
  QWidget* layer = windowToastLayer(ctx);
  if (!layer) return;
  auto* toast = new Toast(text, layer, alignment.value_or(QPointF(0, 0.8)));
  if (textColor) {
    QPalette pal = toast->palette();
    pal.setColor(QPalette::WindowText, *textColor);
    toast->setPalette(pal);
  }
  toast->show();
  // The layer owns the toast and may delete it before the time is up; the guard is null then.
  QPointer<Toast> guard = toast;
  uiClock(ctx).singleShot(toast, std::chrono::seconds(3), [guard] {
    if (guard) guard->deleteLater();
  });
}

// Replaces the window's earlier closer. An empty one brings closeConnection back to logging only.
void setConnectionCloser(WindowContext& ctx, ConnectionCloser closer) {
  ctx.state<ConnectionCloserSlot>().closer = std::move(closer);
}

// Passes id on unchanged, so what a missing id means is up to the closer. lookup may find no slot,
// and a slot may hold an empty function, which would throw when called; both end in the log line.
void closeConnection(WindowContext& ctx, std::optional<QString> id) {
  auto* slot = ctx.lookup<ConnectionCloserSlot>();
  if (!slot || !slot->closer) {
    debug_print(QStringLiteral("[closeConnection] no tab controller in this window"));
    return;
  }
  slot->closer(std::move(id));
}

}  // namespace ui
