/*
 * Shows one port-forward session as a tab page: it starts the session, lists the peer's stored
 * rules and lets the user add or remove them, or offers a single button for an RDP tunnel. The
 * stored list is the only source for the rows: adding and removing send a call to the core, then
 * read the peer's JSON again, replace the rules and rebuild the rows. The constructor starts the
 * session at once, but the reading and the widgets wait for the event loop, so the widget pointers
 * are null at first. An RDP page leaves the inputs and the row layout null for good, which is why
 * the methods test them. The coroutines can outlive a closed tab, so they hold what they still
 * need across each wait.
 */
#include "desktop/pages/port_forward_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/json_values.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/model.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

constexpr int kPortForwardHeaderHeight = 25;
constexpr int kRowHeight = 60;
constexpr int kActionWidth = 100;
constexpr int kGap = 30;

// The rows' three data columns share the width; the action column is fixed.
void addColumns(QHBoxLayout* row, QWidget* local, QWidget* host, QWidget* remote, QWidget* action,
                QWidget* arrow = nullptr) {
  row->addWidget(local, 1);
  if (arrow) {
    // An arrow is exactly kGap wide, so the header, which has a gap here, lines up with the rows.
    // With no layout spacing, a 730 pixel row keeps 730 - 30 - 100 = 600 for the data, or 200 a
    // column unless a cell needs more.
    row->addWidget(arrow);
  } else {
    row->addSpacing(kGap);
  }
  row->addWidget(host, 1);
  row->addWidget(remote, 1);
  if (action) row->addWidget(action);
}

QLabel* cellText(const QString& text, int pixelSize) {
  auto* label = plainLabel(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The arrow between the local port and where it leads.
class ForwardArrow : public QWidget {
 public:
  ForwardArrow() { setFixedSize(kGap, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::WindowText), 2));
    const double y = height() / 2.0;
    // With a width of 30 and a height of 24 the shaft runs from x = 6 to x = 23 at y = 12, and the
    // two head strokes go back from its tip to (18, 7) and (18, 17).
    p.drawLine(QPointF(6, y), QPointF(width() - 7, y));
    p.drawLine(QPointF(width() - 7, y), QPointF(width() - 12, y - 5));
    p.drawLine(QPointF(width() - 7, y), QPointF(width() - 12, y + 5));
  }
};

// A flat button drawn as a cross: removes the rule of its row.
class RemoveRuleButton : public QPushButton {
 public:
  RemoveRuleButton() {
    setFixedSize(kActionWidth, kRowHeight);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The base class is not called, so the button shows the cross alone, with no frame, text or
  // focus mark of the style.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::WindowText), 2));
    const QPointF c = rect().center();
    p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
    p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
  }
};

// Takes the pointer by value: the coroutine's own copy keeps the session object alive until
// close() has finished, even when the page that started it is gone.
QCoro::Task<void> closeAndRelease(std::shared_ptr<FFI> ffi) { co_await ffi->close(); }

}  // namespace

// The alternatives go by number of digits, then split the five-digit range at 60000, 65000, 65500
// and 65530. So 65535 passes through the last one, while 65536, 007 and the empty text match none.
bool isPortText(const QString& text) {
  static const QRegularExpression kPort(QStringLiteral(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));
  return kPort.match(text).hasMatch();
}

// No value and an empty list mean different things to refreshTunnelConfig(): the first keeps the
// rules on show, the second clears them.
std::optional<std::vector<PortForwardRule>> parsePortForwards(const QString& peerJson) {
  const auto peer = json_decode(peerJson);
  if (!peer || !peer->is_object()) return std::nullopt;
  const auto list = peer->find("port_forwards");
  if (list == peer->end() || !list->is_array()) return std::nullopt;
  std::vector<PortForwardRule> rules;
  for (const auto& fields : *list) {
    // A malformed entry is dropped alone and the others are kept: [[8080, "db", 5432], ["x", "db",
    // 1]] gives one rule. Fields after the third are ignored.
    if (!fields.is_array() || fields.size() < 3 || !fields[0].is_number() || !fields[1].is_string() ||
        !fields[2].is_number()) {
      continue;
    }
    rules.push_back({json_int_or(fields[0], 0), to_qstring(fields[1].get_ref<const std::string&>()),
                     json_int_or(fields[2], 0)});
  }
  return rules;
}

TunnelInputCell::TunnelInputCell(bool portOnly, const QString& hint, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(hint);
  setAlignment(Qt::AlignCenter);
  QFont f = font();
  f.setPixelSize(20);
  setFont(f);
  if (portOnly) {
    // Filtered away entirely: a field never holds a part of a port that is not one.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
      // Typing 6 after 6553 makes 65536 and empties the field. textEdited reports edits by the
      // user only, so clear() does not come back here, and text set by code is not checked. The
      // empty text is let through, though isPortText() refuses it.
      if (!text.isEmpty() && !isPortText(text)) clear();
    });
  }
}

PortForwardPage::PortForwardPage(WindowContext& ctx, PortForwardPageArgs args,
                                 QPointer<DesktopTabController> tabController, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)), tabController_(std::move(tabController)) {
  setObjectName(QStringLiteral("PortForwardPage"));
  ffi_ = std::make_shared<FFI>(ctx_);
  // The prompts go in before start(), so that they are in place when the session begins.
  installDialogPrompts(*ffi_);
  ffi_->start(args_.id, {.isPortForward = true,
                         .isRdp = args_.isRDP,
                         .password = args_.password,
                         .isSharedPassword = args_.isSharedPassword,
                         .forceRelay = args_.forceRelay,
                         .connToken = args_.connToken,
                         .loginMethod = args_.loginMethod});
  // The map holds a weak pointer: it lets others find the session but does not keep it alive. A
  // later page for the same peer replaces the entry.
  ctx_.state<PortForwardFfis>().byTag[QStringLiteral("pf_") + args_.id] = ffi_;
  debug_print(QStringLiteral("Port forward page init success with id ") + args_.id);
  // The window title follows the newest tab.
  QTimer::singleShot(0, this, [this] {
    // Put off by a turn because this constructor runs before the tab is added to the controller.
    // By then the controller may be gone or have no handler, hence both tests.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
  });
  // Stays empty until build(), which casts layout() back to this type. A different layout class
  // here must be changed there too.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Nothing shows until the rules were read once.
  QTimer::singleShot(0, this, [this] {
    // Read before build(), so that the first showing already has the stored rules. If the read
    // yields nothing, the page is still built, with an empty list.
    refreshTunnelConfig();
    build();
  });
}

PortForwardPage::~PortForwardPage() {
  sessionDialogs(*ffi_).dismissAll();
  // The task is not awaited, as a destructor cannot wait. The copy of ffi_ passed in carries the
  // session through its closing.
  [[maybe_unused]] auto closing = closeAndRelease(ffi_);
  // Looked up, not made: the window's state may be going already.
  if (auto* ffis = ctx_.lookup<PortForwardFfis>()) {
    const auto it = ffis->byTag.find(QStringLiteral("pf_") + args_.id);
    // Erased only while the entry still leads to this page's session. If a newer page for the same
    // peer has taken the tag, its entry has to stay.
    if (it != ffis->byTag.end() && it->second.lock() == ffi_) ffis->byTag.erase(it);
  }
}

// Walks the layout rather than a separate list, so the order is that of the rows on show. Empty on
// an RDP page and before build().
std::vector<QPushButton*> PortForwardPage::removeButtons() const {
  std::vector<QPushButton*> out;
  if (!rows_) return out;
  for (int i = 0; i < rows_->count(); ++i) {
    auto* row = rows_->itemAt(i)->widget();
    if (!row) continue;
    if (auto* button = row->findChild<QPushButton*>(QStringLiteral("removeRule"))) out.push_back(button);
  }
  return out;
}

// Does nothing on an RDP page, which has no rules. When the core is not bound, or has no entry for
// the peer, the current rules stay.
void PortForwardPage::refreshTunnelConfig() {
  if (args_.isRDP) return;
  auto b = bind(ctx_);
  if (!b) return;
  const auto peer = (*b)->mainGetPeerSync(args_.id);
  if (!peer) return;
  if (auto rules = parsePortForwards(*peer)) setRules(std::move(*rules));
}

// On the first read neither the banner nor the rows exist yet. The rules are then only stored, and
// build() picks them up; rulesChanged is emitted even so, before built() turns true.
void PortForwardPage::setRules(std::vector<PortForwardRule> rules) {
  rules_ = std::move(rules);
  if (banner_) banner_->setVisible(args_.isRDP || !rules_.empty());
  rebuildRows();
  emit rulesChanged();
}

// Runs once, from the constructor's timer. The RDP branch returns early, so anything both kinds of
// page need must be made before it.
void PortForwardPage::build() {
  auto* outer = static_cast<QVBoxLayout*>(layout());
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("portForwardBody"));
  body->setAutoFillBackground(true);
  QPalette pal = body->palette();
  pal.setColor(QPalette::Window, MyTheme::of(*this).scaffoldBackground);
  body->setPalette(pal);
  outer->addWidget(body);
  // Added to a page that shows already: shown now, not on a later turn.
  body->show();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);

  banner_ = new QWidget;
  banner_->setObjectName(QStringLiteral("listeningBanner"));
  banner_->setFixedHeight(45);
  banner_->setAutoFillBackground(true);
  QPalette green = banner_->palette();
  green.setColor(QPalette::Window, QColor(0, 127, 0));
  banner_->setPalette(green);
  auto* bannerText = new QVBoxLayout(banner_);
  bannerText->setContentsMargins(0, 2, 0, 2);
  bannerText->setSpacing(0);
  auto* listening = cellText(translate(ctx_, QStringLiteral("Listening ...")), 16);
  listening->setStyleSheet(QStringLiteral("color: white;"));
  auto* tip = cellText(translate(ctx_, QStringLiteral("not_close_tcp_tip")), 10);
  tip->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
  bannerText->addWidget(listening);
  bannerText->addWidget(tip);
  column->addWidget(banner_);
  // Set only after the banner is in the layout: a widget without a parent would open as a window
  // of its own when shown. An RDP page shows the banner always, a tunnel page while it has rules.
  banner_->setVisible(args_.isRDP || !rules_.empty());

  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("forwardPanel"));
  panel->setStyleSheet(QStringLiteral("#forwardPanel { border: 1px solid #D3D3D3; }"));
  // A plain QWidget draws a style sheet's border only with this attribute. The name in the
  // selector keeps the border off the child widgets, and the margins of 1 below keep them from
  // covering it.
  panel->setAttribute(Qt::WA_StyledBackground);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  panelLayout->setSpacing(0);
  column->addWidget(panel, 1);

  auto* header = new QWidget;
  header->setFixedHeight(kPortForwardHeaderHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(0);
  // Stays null on an RDP page, where the first row has no action cell either, so both are divided
  // alike.
  QWidget* action = nullptr;
  if (!args_.isRDP) {
    action = cellText(translate(ctx_, QStringLiteral("Action")), 13);
    action->setFixedWidth(kActionWidth);
  }
  addColumns(headerRow, cellText(translate(ctx_, QStringLiteral("Local Port")), 13),
             cellText(translate(ctx_, QStringLiteral("Remote Host")), 13),
             cellText(translate(ctx_, QStringLiteral("Remote Port")), 13), action);
  panelLayout->addWidget(header);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  scroll->setWidget(list);
  panelLayout->addWidget(scroll, 1);

  auto* first = new QWidget;
  first->setFixedHeight(kRowHeight);
  auto* firstRow = new QHBoxLayout(first);
  firstRow->setContentsMargins(0, 0, 0, 0);
  firstRow->setSpacing(0);
  if (args_.isRDP) {
    newRdp_ = new QPushButton(translate(ctx_, QStringLiteral("New RDP")));
    newRdp_->setObjectName(QStringLiteral("newRdp"));
    newRdp_->setFixedWidth(120);
    connect(newRdp_, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto opened = newRdp(); });
    auto* cell = new QWidget;
    auto* cellRow = new QHBoxLayout(cell);
    cellRow->addStretch(1);
    cellRow->addWidget(newRdp_);
    cellRow->addStretch(1);
    addColumns(firstRow, cell, cellText(QStringLiteral("localhost"), 20), cellText(QStringLiteral("RDP"), 20), nullptr,
               new ForwardArrow);
    listLayout->addWidget(first);
    listLayout->addStretch(1);
    // Ends the RDP page here: rows_, the inputs and add_ remain null, and rebuildRows() and
    // addRule() return at once on that.
    built_ = true;
    return;
  }
  localPort_ = new TunnelInputCell(true, QString());
  localPort_->setObjectName(QStringLiteral("localPort"));
  remoteHost_ = new TunnelInputCell(false, QStringLiteral("localhost"));
  remoteHost_->setObjectName(QStringLiteral("remoteHost"));
  remotePort_ = new TunnelInputCell(true, QString());
  remotePort_->setObjectName(QStringLiteral("remotePort"));
  // The fields are named by the column headers above them.
  localPort_->setAccessibleName(translate(ctx_, QStringLiteral("Local Port")));
  remoteHost_->setAccessibleName(translate(ctx_, QStringLiteral("Remote Host")));
  remotePort_->setAccessibleName(translate(ctx_, QStringLiteral("Remote Port")));
  add_ = new QPushButton(translate(ctx_, QStringLiteral("Add")));
  add_->setObjectName(QStringLiteral("addRule"));
  connect(add_, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto added = addRule(); });
  auto* addCell = new QWidget;
  addCell->setFixedWidth(kActionWidth);
  auto* addLayout = new QHBoxLayout(addCell);
  addLayout->setContentsMargins(8, 0, 8, 0);
  addLayout->addWidget(add_);
  for (auto* input : {localPort_, remoteHost_, remotePort_}) input->setFixedHeight(40);
  auto* localCell = new QWidget;
  (new QHBoxLayout(localCell))->addWidget(localPort_);
  auto* hostCell = new QWidget;
  (new QHBoxLayout(hostCell))->addWidget(remoteHost_);
  auto* remoteCell = new QWidget;
  (new QHBoxLayout(remoteCell))->addWidget(remotePort_);
  addColumns(firstRow, localCell, hostCell, remoteCell, addCell, new ForwardArrow);
  listLayout->addWidget(first);
  auto* rows = new QWidget;
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  listLayout->addWidget(rows);
  listLayout->addStretch(1);
  // The rules were read before rows_ existed, so their rows are made now.
  rebuildRows();
  built_ = true;
}

void PortForwardPage::rebuildRows() {
  if (!rows_) return;
  // takeAt() hands the item over to the caller, and an item does not own its widget, so both are
  // deleted, the widget first while the item still leads to it.
  while (auto* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QColor shade = MyTheme::of(*this).hoverColor;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const PortForwardRule rule = rules_[i];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ruleRow"));
    row->setFixedHeight(kRowHeight);
    // Shades every second row: indexes 1, 3 and so on, while the first row keeps the page's
    // background.
    if (i % 2 == 1) {
      row->setAutoFillBackground(true);
      QPalette pal = row->palette();
      pal.setColor(QPalette::Window, shade);
      row->setPalette(pal);
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* remove = new RemoveRuleButton;
    remove->setObjectName(QStringLiteral("removeRule"));
    // The port is captured by value, since the next refresh replaces rules_ and the index could
    // then mean another rule.
    connect(remove, &QPushButton::clicked, this,
            [this, port = rule.localPort] { [[maybe_unused]] auto removed = removeRule(port); });
    addColumns(layout, cellText(QString::number(rule.localPort), 20), cellText(rule.remoteHost, 20),
               cellText(QString::number(rule.remotePort), 20), remove);
    rows_->addWidget(row);
  }
}

// Sends the rule only when both ports are numbers; otherwise it returns and leaves the inputs as
// they are for the user to complete.
QCoro::Task<void> PortForwardPage::addRule() {
  if (!localPort_) co_return;
  bool localOk = false;
  bool remoteOk = false;
  const int localPort = localPort_->text().toInt(&localOk);
  const int remotePort = remotePort_->text().toInt(&remoteOk);
  if (!localOk || !remoteOk) co_return;
  const QString typed = remoteHost_->text();
  const QString trimmed = typed.trimmed();
  // An empty host means localhost, as the placeholder shows, but one of blanks only is refused. So
  // "" gives localhost, "  " gives no rule and " db " gives db.
  if (!typed.isEmpty() && trimmed.isEmpty()) co_return;
  const QString host = typed.isEmpty() ? QStringLiteral("localhost") : trimmed;
  auto b = bind(ctx_);
  if (!b) co_return;
  // The tab may be closed while the core works. The inputs and the session ID are read before the
  // wait, and no member is touched after it until self has been tested.
  QPointer<PortForwardPage> self(this);
  const QUuid sessionId = ffi_->sessionId();
  co_await (*b)->sessionAddPortForward(sessionId, localPort, host, remotePort);
  if (!self) co_return;
  localPort_->clear();
  remoteHost_->clear();
  remotePort_->clear();
  // The new row comes from the stored list, not from the inputs, so the page shows what the core
  // kept.
  refreshTunnelConfig();
}

// The local port alone names the rule to the core. The row disappears only when the list read
// afterwards no longer holds it.
QCoro::Task<void> PortForwardPage::removeRule(int localPort) {
  auto b = bind(ctx_);
  if (!b) co_return;
  QPointer<PortForwardPage> self(this);
  co_await (*b)->sessionRemovePortForward(ffi_->sessionId(), localPort);
  if (self) refreshTunnelConfig();
}

// No member is used after the wait, so the page needs no check here as it does in addRule().
QCoro::Task<void> PortForwardPage::newRdp() {
  auto b = bind(ctx_);
  if (!b) co_return;
  co_await (*b)->sessionNewRdp(ffi_->sessionId());
}

}  // namespace ui
