/*
 * Shows one of three pages: a login button, a network error, or the address book with its tag
 * panel beside the peer list. The page is chosen in refresh, which runs once at construction and
 * again when the user model, the address-book model or the panel's hide flag changes. Chips and
 * menu entries do not update the panel themselves; they change the model or a stored option and
 * notify the model, so that the lists and chips read the new state. Tag chips and permission icons
 * are rebuilt on each refresh of the books page, so pointers to them must not be kept.
 */
#include "widgets/address_book.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolTip>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/user_model.h"
#include "widgets/address_book_internal.h"
#include "widgets/address_book_tag.h"
#include "widgets/login.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"
#include "widgets/side_frame.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// On only when the stored text is exactly Y; anything else, including an unset option, counts as
// off.
bool local_option_on(WindowContext& ctx, const char* key) {
  return mainGetLocalOptionText(ctx, QString::fromLatin1(key)) == QLatin1String("Y");
}

// Key and value are taken by value because the coroutine may still be suspended when the caller's
// strings are gone. Without a bridge nothing is stored.
QCoro::Task<void> store_local_option(WindowContext* ctx, QString key, QString value) {
  auto b = bind(*ctx);
  if (!b) co_return;
  co_await (*b)->mainSetLocalOption(key, value);
}

// A coroutine only in form, for a caller that wants a task; it finishes without suspending.
QCoro::Task<bool> read_option(WindowContext* ctx, const char* key) { co_return local_option_on(*ctx, key); }

QCoro::Task<void> store_then_notify(WindowContext* ctx, QString key, QString value) {
  QCoro::Task<void> storing = store_local_option(ctx, key, value);
  // The store must finish before the notification, since whoever is notified reads the option
  // again and could otherwise see the old value.
  co_await std::move(storing);
  if (AbModel* model = globalAbModel(*ctx)) model->notifyPeers();
}

// The circular three-dot button of the tags header: the pointer going down
// reports where, going up opens the menu.
class TagsMoreButton : public QWidget {
 public:
  TagsMoreButton(std::function<void(QPoint)> onDown, std::function<void()> onUp)
      : onDown_(std::move(onDown)), onUp_(std::move(onUp)) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("abTagsMore"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData& theme = MyTheme::of(*this);
    // Inverted: the text colour filled, the dots in the background colour.
    const QColor fill = palette().color(QPalette::WindowText);
    p.setPen(Qt::NoPen);
    // Qt's lighter takes a percentage, and 70 is below 100, so it darkens the idle fill in a dark
    // theme. Under the pointer the plain text colour is used.
    p.setBrush(underMouse() ? fill : fill.lighter(theme.dark ? 70 : 250));
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    p.setBrush(theme.colorScheme.background);
    // Stacks the three dots around the centre: in the 24 pixel button their heights are 7.5, 12
    // and 16.5.
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(width() / 2.0, height() / 2.0 + i * 4.5), 1.6, 1.6);
  }
  // The hover state is read only while painting, so entering and leaving each have to ask for a
  // repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    if (onDown_) onDown_(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onUp_) onUp_();
  }

 private:
  std::function<void(QPoint)> onDown_;
  std::function<void()> onUp_;
};

// A small painted icon with an immediate tooltip.
class PermissionIcon : public QWidget {
 public:
  enum class Kind { personal, readOnly, readWrite, fullControl, owner };
  PermissionIcon(Kind kind, QString tip) : kind_(kind) {
    setFixedSize(16, 16);
    setToolTip(plainToolTip(tip));
    setToolTipDuration(-1);
  }

 protected:
  bool event(QEvent* e) override {
    // Shown at once, not after the usual wait.
    if (e->type() == QEvent::Enter) QToolTip::showText(QCursor::pos(), toolTip(), this);
    // The base class must still get the event, as it dispatches painting and the ordinary tooltip.
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = palette().color(QPalette::WindowText);
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    // An inset of 2 on each side turns the 16 pixel widget into a 12 by 12 area, from which the
    // shapes below are measured.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    switch (kind_) {
      case Kind::personal: {  // a cloud with a slash
        QPainterPath cloud;
        cloud.addEllipse(QRectF(r.left(), r.center().y() - 1, r.width() * 0.5, r.height() * 0.45));
        cloud.addEllipse(QRectF(r.left() + r.width() * 0.25, r.top() + 1, r.width() * 0.55, r.height() * 0.6));
        cloud.addEllipse(QRectF(r.center().x(), r.center().y() - 1, r.width() * 0.5, r.height() * 0.45));
        // Merges the three overlapping ellipses into one outline; otherwise their inner arcs would
        // be drawn too.
        p.drawPath(cloud.simplified());
        p.drawLine(r.topLeft(), r.bottomRight());
        break;
      }
      case Kind::readOnly:
        p.drawEllipse(QRectF(r.left(), r.center().y() - 3, r.width(), 6));
        // The brush is set after the outer ellipse is drawn, so only the pupil of the eye is
        // filled.
        p.setBrush(c);
        p.drawEllipse(r.center(), 1.6, 1.6);
        break;
      case Kind::readWrite:
        p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.right() - 1, r.top() + 1));
        p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.left() + 3, r.bottom() - 1));
        break;
      case Kind::fullControl: {
        QPainterPath shield;
        shield.moveTo(r.center().x(), r.top());
        shield.lineTo(r.right(), r.top() + 2);
        shield.quadTo(r.right(), r.bottom() - 2, r.center().x(), r.bottom());
        shield.quadTo(r.left(), r.bottom() - 2, r.left(), r.top() + 2);
        shield.closeSubpath();
        p.drawPath(shield);
        break;
      }
      case Kind::owner:
        p.drawEllipse(QRectF(r.center().x() - 2.5, r.top(), 5, 5));
        // Qt counts arc angles in sixteenths of a degree, so this is a half turn starting at three
        // o'clock: the upper half, drawn as shoulders under the head.
        p.drawArc(QRectF(r.left() + 1, r.center().y() + 1, r.width() - 2, r.height()), 0, 180 * 16);
        break;
    }
  }

 private:
  Kind kind_;
};

}  // namespace

// Off is an explicit N in a custom client and an empty text elsewhere; local_option_on takes both
// as off.
QString boolOptionValue(WindowContext& ctx, bool on) {
  if (on) return QStringLiteral("Y");
  return isCustomClient(ctx) ? QStringLiteral("N") : QString();
}

// --- The page.

AddressBook::AddressBook(WindowContext& ctx, QMargins, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("AddressBook"));
  // The pages must be added in the order login, network error, books, because refresh selects them
  // by the indexes 0, 1 and 2.
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  auto* loginPage = new QWidget;
  auto* loginLayout = new QVBoxLayout(loginPage);
  login_ = new QPushButton(translate(ctx_, QStringLiteral("Login")));
  login_->setObjectName(QStringLiteral("abLoginButton"));
  // The callbacks hold the context by pointer, so it has to outlive this page.
  WindowContext* c = &ctx_;
  connect(login_, &QPushButton::clicked, this, [c] { [[maybe_unused]] auto opening = loginDialog(*c); });
  loginLayout->addStretch(1);
  loginLayout->addWidget(login_, 0, Qt::AlignCenter);
  loginLayout->addStretch(1);
  stack_->addWidget(loginPage);

  auto global = globalFFI(ctx_);
  if (global) {
    networkError_ = new NetworkErrorWidget(ctx_, global->userModel());
    stack_->addWidget(networkError_);
  } else {
    // An empty page takes index 1, so the books page keeps index 2 when there are no global
    // models.
    stack_->addWidget(new QWidget);
  }

  books_ = new QWidget;
  auto* column = new QVBoxLayout(books_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  loading_ = new QProgressBar;
  loading_->setObjectName(QStringLiteral("abLoading"));
  // A range from 0 to 0 makes Qt show a busy bar instead of a percentage.
  loading_->setRange(0, 0);
  loading_->setTextVisible(false);
  loading_->setFixedHeight(3);
  column->addWidget(loading_);
  pullBanner_ = new ErrorBanner(ctx_, [c] {
    if (AbModel* ab = globalAbModel(*c)) ab->clearPullErrors();
  });
  pullBanner_->setObjectName(QStringLiteral("abPullError"));
  column->addWidget(pullBanner_);
  pushBanner_ = new ErrorBanner(ctx_, [c] {
    if (AbModel* ab = globalAbModel(*c)) {
      // Clearing the field sends no signal of its own, so the notification has to follow for the
      // banner to be updated.
      ab->current().pushError.clear();
      ab->notifyPeers();
    }
  });
  pushBanner_->setObjectName(QStringLiteral("abPushError"));
  column->addWidget(pushBanner_);

  auto* row = new ResizablePanelRow;
  auto* frame = new SideFrame;
  frame->setObjectName(QStringLiteral("abTagsFrame"));
  auto* panelColumn = new QVBoxLayout(frame);
  panelColumn->setContentsMargins(8, 4, 8, 6);
  dropdown_ = new AbDropdown(ctx_);
  panelColumn->addWidget(dropdown_);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 6, 0, 2);
  auto* tagsLabel = plainLabel(translate(ctx_, QStringLiteral("Tags")));
  header->addWidget(tagsLabel);
  header->addStretch(1);
  // The callbacks below hold this guarded pointer and do nothing once the page is destroyed.
  QPointer<AddressBook> self(this);
  header->addWidget(new TagsMoreButton(
      [self](QPoint at) {
        if (!self) return;
        // The press records the place and the release opens the menu, so the menu appears where
        // the pointer went down even if it has moved since.
        self->menuPos_ = at;
        self->menuPosSet_ = true;
      },
      [self] {
        if (self) self->showTagsMenu(self->menuPos_);
      }));
  panelColumn->addLayout(header);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* chipsHolder = new QWidget;
  auto* chipsColumn = new QVBoxLayout(chipsHolder);
  chipsColumn->setContentsMargins(0, 0, 0, 0);
  // This holder stays for the life of the page; refreshTags swaps the box of chips inside it.
  chips_ = chipsHolder;
  scroll->setWidget(chipsHolder);
  panelColumn->addWidget(scroll, 1);
  permission_ = new QWidget;
  permission_->setObjectName(QStringLiteral("abPermission"));
  auto* permRow = new QHBoxLayout(permission_);
  permRow->setContentsMargins(0, 2, 0, 0);
  permRow->setSpacing(4);
  panelColumn->addWidget(permission_);
  panel_ = new ResizableSidePanel(ctx_, QStringLiteral("ab-tags-panel-width"), 200, frame);
  panel_->setObjectName(QStringLiteral("abTagsPanel"));
  row->addWidget(panel_);
  peers_ = AddressBookPeersView(ctx_);
  if (peers_) {
    peers_->setFrameShape(QFrame::NoFrame);
    row->addWidget(peers_, 1);
  } else {
    row->addWidget(new QWidget, 1);
  }
  column->addWidget(row, 1);
  stack_->addWidget(books_);

  if (global) {
    connect(&global->userModel(), &UserModel::changed, this, [this] { refresh(); });
    connect(&global->abModel(), &AbModel::changed, this, [this] { refresh(); });
  }
  peerViewGlobals(ctx_);
  // Held weakly, so the destructor can tell whether the flag it listens to still exists.
  globals_ = ctx_.find<PeerViewGlobals>();
  hideListener_ = peerViewGlobals(ctx_).hideAbTagsPanel.listen([self](bool) {
    if (self) self->refresh();
  });
  // The signals and the listener report only later changes, so the present state has to be read
  // once here.
  refresh();
}

AddressBook::~AddressBook() {
  // If the globals went first there is nothing left to unlisten from, and the step is skipped.
  if (auto globals = globals_.lock()) globals->hideAbTagsPanel.unlisten(hideListener_);
}

// Asks isHidden rather than isVisible, so the panel counts as shown by its own flag even while the
// window around it is not on screen.
QWidget* AddressBook::tagsPanel() const { return panel_ && !panel_->isHidden() ? panel_ : nullptr; }

bool AddressBook::writable() const {
  AbModel* ab = globalAbModel(ctx_);
  return ab && ab->current().canWrite();
}

// The order of the checks sets the precedence: without a user name the login page wins even if
// there is a network error, and a network error in turn hides the books. Without the global models
// the page is left as it is.
void AddressBook::refresh() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  const UserModel& user = global->userModel();
  if (user.userName().isEmpty()) {
    state_ = State::login;
    stack_->setCurrentIndex(0);
    return;
  }
  if (!user.networkError().isEmpty()) {
    state_ = State::networkError;
    stack_->setCurrentIndex(1);
    return;
  }
  state_ = State::books;
  stack_->setCurrentIndex(2);
  AbModel& ab = global->abModel();
  const bool loading = ab.current().abLoading;
  // The bar appears only while an empty book is loading; a book that already has entries reloads
  // without it.
  loading_->setVisible(loading && ab.currentAbEmpty());
  pullBanner_->setLoading(loading);
  pullBanner_->setErrorText(ab.abPullError());
  pushBanner_->setLoading(loading);
  pushBanner_->setErrorText(ab.currentAbPushError());
  panel_->setVisible(!peerViewGlobals(ctx_).hideAbTagsPanel.value());
  refreshPanel();
}

void AddressBook::refreshPanel() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  // A current name that is not among the listed books hides the dropdown, as legacy mode does.
  dropdown_->setVisible(!ab->legacyMode() && ab->addressBookNames().contains(ab->currentName()));
  dropdown_->refresh();
  refreshTags();
  refreshPermission();
}

void AddressBook::refreshTags() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  // The tapped chip may be the one asking for this rebuild.
  if (auto* old = chips_->findChild<QWidget*>(QStringLiteral("abTagChips"), Qt::FindDirectChildrenOnly)) {
    // deleteLater keeps the old box a child until the event loop runs, so its name is cleared now;
    // otherwise tagChips could find it instead of the new box.
    old->setObjectName(QString());
    old->hide();
    old->deleteLater();
  }
  auto* flow = new FlowBox;
  flow->setObjectName(QStringLiteral("abTagChips"));
  // A copy, so that sorting and prepending leave the model's own tag list as it is.
  QStringList names = ab->current().tags;
  if (local_option_on(ctx_, "sync-ab-tags")) std::sort(names.begin(), names.end());
  // Added after the sort so that it stays in front: tags b and a end up as untagged, a, b when
  // sorting is on.
  names.prepend(QString::fromLatin1(kUntagged));
  const bool canWrite = writable();
  WindowContext* c = &ctx_;
  for (const QString& name : names) {
    // The chip gets functions instead of the present selection, and each looks the model up again
    // when called, so neither a stale selection nor a dead model is held.
    auto* chip = new AddressBookTag(
        ctx_, name,
        [c] {
          AbModel* model = globalAbModel(*c);
          return model ? model->current().selectedTags : QStringList();
        },
        [c, name] {
          AbModel* model = globalAbModel(*c);
          if (!model) return;
          // A reference into the model, so the toggle works in place: with a and b selected,
          // tapping a leaves b, and tapping it again gives b, a.
          QStringList& selected = model->current().selectedTags;
          if (selected.contains(name)) {
            selected.removeAll(name);
          } else {
            selected.append(name);
          }
          model->notifyPeers();
        },
        canWrite);
    flow->add(chip);
  }
  auto* column = static_cast<QVBoxLayout*>(chips_->layout());
  // The stretch is added on the first build only. Each new box goes in at index 0 above it, which
  // keeps the chips at the top.
  if (column->count() == 0) column->addStretch(1);
  column->insertWidget(0, flow);
}

void AddressBook::refreshPermission() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  auto* row = static_cast<QHBoxLayout*>(permission_->layout());
  while (row->count() > 0) {
    QLayoutItem* item = row->takeAt(0);
    // Deleted at once, unlike the chips, because these icons have no click callback that could be
    // running now. For the stretch item the widget is null, and deleting null does nothing.
    delete item->widget();
    delete item;
  }
  // The loop above removed the old stretch as well, so it is added again to push the icons to the
  // far end.
  row->addStretch(1);
  if (ab->legacyMode()) return;
  BaseAb& book = ab->current();
  // Only an Ab has the profile with rule and owner read below; for another kind of book the cast
  // gives null and the row stays without icons.
  auto* server = dynamic_cast<Ab*>(&book);
  if (!server) return;
  using Kind = PermissionIcon::Kind;
  if (server->personal()) {
    row->addWidget(new PermissionIcon(Kind::personal, translate(ctx_, QStringLiteral("Personal"))));
    return;
  }
  // A rule outside 1 to 3 adds no permission icon, but the owner icon can still follow.
  const int64_t rule = server->profile().rule;
  if (rule == 1) row->addWidget(new PermissionIcon(Kind::readOnly, ShareRule::desc(ctx_, 1)));
  if (rule == 2) row->addWidget(new PermissionIcon(Kind::readWrite, ShareRule::desc(ctx_, 2)));
  if (rule == 3) row->addWidget(new PermissionIcon(Kind::fullControl, ShareRule::desc(ctx_, 3)));
  if (!server->profile().owner.isEmpty()) {
    row->addWidget(new PermissionIcon(
        Kind::owner, translate(ctx_, QStringLiteral("Owner")) + QStringLiteral(": ") + server->profile().owner));
  }
}

// Finds the chips through the object name of their box; the pointers hold only until the next
// refreshTags.
std::vector<AddressBookTag*> AddressBook::tagChips() const {
  std::vector<AddressBookTag*> chips;
  if (auto* flow = chips_->findChild<QWidget*>(QStringLiteral("abTagChips"))) {
    for (auto* chip : flow->findChildren<AddressBookTag*>(QString(), Qt::FindDirectChildrenOnly)) chips.push_back(chip);
  }
  return chips;
}

// Reads the tips off the icons in the order they were added: with rule 2 and an owner, the
// read-write text comes before the owner's.
QStringList AddressBook::permissionTips() const {
  QStringList tips;
  for (auto* w : permission_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) tips << w->toolTip();
  return tips;
}

// Built anew each time the menu opens, so the entries fit the current book: adding and syncing
// need write access, sorting is offered in legacy mode only, and the web console needs write
// access outside legacy mode.
MenuEntries AddressBook::tagsMenuEntries() {
  MenuEntries entries;
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return entries;
  WindowContext* c = &ctx_;
  const bool canWrite = writable();
  const bool legacy = ab->legacyMode();
  if (canWrite) {
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("Add ID")), [c] { addIdToCurrentAb(*c); }));
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("Add Tag")), [c] { abAddTag(*c); }));
  }
  entries.push_back(getEntry(translate(ctx_, QStringLiteral("Unselect all tags")), [c] {
    if (AbModel* model = globalAbModel(*c)) {
      model->unsetSelectedTags();
      model->notifyPeers();
    }
  }));
  // A fixed option yields false here, but its switch is still put in the menu.
  auto enabledUnlessFixed = [this](const char* key) {
    return std::make_shared<Observable<bool>>(!isOptionFixed(ctx_, QString::fromLatin1(key)));
  };
  auto getter = [c](const char* key) {
    // Only the raw key pointer is kept, so the key must live as long as the menu; the string
    // literals passed below do.
    return [c, key]() { return read_option(c, key); };
  };
  // Stores the option, then lets the lists and chips read it again.
  auto storeThenNotify = [c](const char* key) {
    return [c, key](bool on) { return store_then_notify(c, QString::fromLatin1(key), boolOptionValue(*c, on)); };
  };
  if (legacy) {
    entries.push_back(MenuEntrySwitch::create(SwitchType::scheckbox, translate(ctx_, QStringLiteral("Sort tags")),
                                              getter("sync-ab-tags"), storeThenNotify("sync-ab-tags"), true,
                                              enabledUnlessFixed("sync-ab-tags")));
  }
  if (canWrite) {
    entries.push_back(MenuEntrySwitch::create(
        SwitchType::scheckbox, translate(ctx_, QStringLiteral("Sync with recent sessions")),
        getter("sync-ab-with-recent-sessions"),
        [c](bool on) -> QCoro::Task<void> {
          AbModel* model = globalAbModel(*c);
          // Both branches must have the same type, so a missing model is answered by an empty
          // coroutine called on the spot.
          return model ? model->setShouldAsync(on) : []() -> QCoro::Task<void> { co_return; }();
        },
        true, enabledUnlessFixed("sync-ab-with-recent-sessions")));
  }
  entries.push_back(MenuEntrySwitch::create(
      SwitchType::scheckbox, translate(ctx_, QStringLiteral("Filter by intersection")),
      getter("filter-ab-by-intersection"), storeThenNotify("filter-ab-by-intersection"), true,
      enabledUnlessFixed("filter-ab-by-intersection")));
  if (!legacy && canWrite) {
    entries.push_back(std::make_shared<MenuEntryDivider>());
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("ab_web_console_tip")), [c] {
      // The context is passed as a parameter because parameters are copied into the coroutine
      // frame. Captures would live in the temporary lambda, which is gone by the time the co_await
      // resumes.
      [[maybe_unused]] auto opening = [](WindowContext* c) -> QCoro::Task<void> {
        auto b = bind(*c);
        if (!b) co_return;
        const QString url = (co_await (*b)->mainGetApiServer()).value_or(QString());
        if (auto* launcher = c->engine.plugin<engine::UrlLauncherPlugin>()) launcher->launch(QUrl(url));
      }(c);
    }));
  }
  return entries;
}

void AddressBook::showTagsMenu(QPoint globalPos) {
  MenuEntries entries = tagsMenuEntries();
  QWidget* overlay = popupMenuOverlay(ctx_);
  if (!overlay) return;
  // Before any press has been recorded, a null point means no position and the default rectangle
  // is used; afterwards (0, 0) is accepted as a real screen corner. The point is mapped to the
  // overlay first: with the overlay's corner at (100, 50), a press at (340, 200) becomes (240,
  // 150).
  const RelativeRect where =
      menuPosSet_ || !globalPos.isNull()
          ? RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(globalPos)), QSizeF(overlay->size()))
          : RelativeRect{};
  ShowMenuOptions options;
  options.elevation = 8;
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 3;
  if (auto* route = pushPopupMenu(ctx_, buildMenuEntries(entries, ctx_, config), where, std::move(options))) {
    route->setObjectName(QStringLiteral("abTagsMenu"));
  }
}

}  // namespace ui
