/*
 * Shows one of four stacked pages (login button, network error, loading circle, or a searchable
 * list beside the peers view), chosen from the user and group models. A change signal of either
 * model runs refresh(), which picks the page and, on the last one, updates the banner and search
 * field and has the rows built anew. Taps and typing go the other way: they write the search text
 * or the choice to the group model and leave the widgets alone, and the list follows when that
 * model signals a change. The models are reached through the window's global FFI, which may be
 * absent.
 */
#include "widgets/my_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <map>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/value_helpers.h"
#include "base/zevs/zevs.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/user_model.h"
#include "widgets/login.h"
#include "widgets/peers_view.h"
#include "widgets/side_frame.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Null when the window has no global FFI, so callers must test the result. The handlers look the
// model up again at each event instead of keeping the pointer.
GroupModel* groups_of(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global ? &global->groupModel() : nullptr;
}

// The first grapheme of a text, upper-cased; empty for an empty text.
QString first_grapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // Cutting at the boundary keeps a letter together with its combining marks: "e" plus a combining
  // accent is two QChars, so end is 2 and both are taken. When the finder reports no boundary, one
  // QChar is taken. Upper-casing may lengthen the text, as "ß" becomes "SS".
  return text.left(end > 0 ? end : 1).toUpper();
}

// The device-group glyph: three stacked screens.
class GroupGlyph : public QWidget {
 public:
  GroupGlyph() { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFEA4928));
    p.drawRoundedRect(QRectF(2, 3, 11, 8), 1.5, 1.5);
    p.drawRoundedRect(QRectF(7, 9, 11, 8), 1.5, 1.5);
    // Hollows out the front screen with the window colour: an 8 by 5 hole in the 11 by 8 shape
    // leaves a frame 1.5 wide on each side.
    p.setBrush(palette().color(QPalette::Window));
    p.drawRect(QRectF(8.5, 10.5, 8, 5));
  }
};

class Avatar : public QWidget {
 public:
  Avatar(QString letter, QColor color) : letter_(std::move(letter)), color_(color) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  QString letter_;
  QColor color_;
};

// A rounded tag around a short text. The box is painted first and QLabel then draws the text over
// it, in the colour put into the palette just before.
class MeBadge : public QLabel {
 public:
  explicit MeBadge(const QString& text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setContentsMargins(4, 0, 4, 0);
    setFixedHeight(18);
    setAlignment(Qt::AlignCenter);
    setObjectName(QStringLiteral("meBadge"));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor green = QColor::fromRgba(material::green);
    QColor fill = green, border = green;
    fill.setAlpha(20);
    border.setAlpha(100);
    p.setPen(QPen(border, 0.8));
    p.setBrush(fill);
    // The inset of half a pixel keeps the 0.8 wide outline inside the widget, where its outer edge
    // would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    QColor text = green;
    text.setAlpha(200);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, text);
    setPalette(pal);
    QLabel::paintEvent(e);
  }
};

// One row of the left list: selection background, a thin bottom rule.
class ItemRow : public QWidget {
 public:
  ItemRow(bool selected, std::function<void()> onTap) : selected_(selected), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ThemeData& theme = MyTheme::of(*this);
    // The selection colour wins over the hover colour, so a chosen row looks the same with the
    // pointer on it.
    if (selected_) p.fillRect(rect(), theme.colors.selectedBg);
    else if (underMouse()) p.fillRect(rect(), theme.hoverColor);
    QColor rule = palette().color(QPalette::WindowText);
    rule.setAlphaF(0.1);
    p.setPen(QPen(rule, 0.7));
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
  }
  // The hover fill comes from underMouse() at paint time, so entering and leaving must ask for a
  // repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Qt sends the release to the widget that took the press, so the position is tested: letting
    // go outside the row cancels the tap.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  bool selected_;
  std::function<void()> onTap_;
};

}  // namespace

QString displayNameOrName(const UserPayload& user) {
  // Trimming serves the blank test alone; a display name such as " Ann " is returned with its
  // spaces.
  return user.displayName.trimmed().isEmpty() ? user.name : user.displayName;
}

// With two listed users shown as "Ann", the one named ann1 with a display name becomes "Ann
// (@ann1)". One whose display name is blank is already shown by user name, so it gets no suffix
// even when the count is above 1.
QString groupUserLabel(const UserPayload& user, int sameLabelCount) {
  const QString shown = displayNameOrName(user);
  if (sameLabelCount > 1 && !user.displayName.trimmed().isEmpty()) {
    return shown + QStringLiteral(" (@") + user.name + QStringLiteral(")");
  }
  return shown;
}

MyGroup::MyGroup(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("MyGroup"));
  // The order in which pages are added fixes their index: 0 login, 1 network error, 2 loading, 3
  // the list and peers. refresh() selects by these numbers, so a page added or moved here must be
  // matched there.
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  WindowContext* c = &ctx_;

  auto* loginPage = new QWidget;
  auto* loginLayout = new QVBoxLayout(loginPage);
  login_ = new QPushButton(translate(ctx_, QStringLiteral("Login")));
  login_->setObjectName(QStringLiteral("groupLoginButton"));
  connect(login_, &QPushButton::clicked, this, [c] { [[maybe_unused]] auto opening = loginDialog(*c); });
  loginLayout->addStretch(1);
  loginLayout->addWidget(login_, 0, Qt::AlignCenter);
  loginLayout->addStretch(1);
  stack_->addWidget(loginPage);

  auto global = globalFFI(ctx_);
  if (global) {
    stack_->addWidget(new NetworkErrorWidget(ctx_, global->userModel()));
  } else {
    // An empty page holds index 1, so the loading page and the main page keep indexes 2 and 3.
    stack_->addWidget(new QWidget);
  }

  auto* loadingPage = new QWidget;
  auto* loadingLayout = new QVBoxLayout(loadingPage);
  loadingLayout->addStretch(1);
  auto* circle = new ProgressCircle;
  circle->setObjectName(QStringLiteral("groupLoading"));
  loadingLayout->addWidget(circle, 0, Qt::AlignCenter);
  loadingLayout->addStretch(1);
  stack_->addWidget(loadingPage);

  auto* main = new QWidget;
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  banner_ = new ErrorBanner(ctx_, [c] {
    if (GroupModel* groups = groups_of(*c)) groups->clearLoadError();
  });
  banner_->setObjectName(QStringLiteral("groupLoadError"));
  column->addWidget(banner_);
  auto* row = new ResizablePanelRow;
  auto* side = new SideFrame;
  auto* sideColumn = new QVBoxLayout(side);
  sideColumn->setContentsMargins(6, 6, 6, 6);
  auto* searchRow = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("groupSearch"));
  search_->setFrame(false);
  QFont f = search_->font();
  f.setPixelSize(14);
  search_->setFont(f);
  search_->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
  search_->setClearButtonEnabled(false);
  if (GroupModel* groups = groups_of(ctx_)) search_->setText(groups->searchAccessibleItemNameText());
  // textEdited fires for the user's typing but not for setText(). With textChanged, the setText()
  // in refresh() would come back here and drop the choice.
  connect(search_, &QLineEdit::textEdited, this, [c](const QString& text) {
    GroupModel* groups = groups_of(*c);
    if (!groups) return;
    groups->setSearchText(text);
    // Each keystroke drops the choice; which kind it was stays.
    groups->select(QString(), groups->isSelectedDeviceGroup());
  });
  searchRow->addWidget(search_);
  sideColumn->addLayout(searchRow);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(0);
  // The stretch stays the last item of the column and pushes the rows to the top; rebuildList()
  // inserts before it and leaves it in place.
  listColumn_->addStretch(1);
  scroll->setWidget(list_);
  sideColumn->addWidget(scroll, 1);
  row->addWidget(new ResizableSidePanel(ctx_, QStringLiteral("accessible-devices-panel-width"), 150, side));
  peers_ = MyGroupPeerView(ctx_);
  if (peers_) {
    peers_->setFrameShape(QFrame::NoFrame);
    row->addWidget(peers_, 1);
  } else {
    row->addWidget(new QWidget, 1);
  }
  column->addWidget(row, 1);
  stack_->addWidget(main);

  if (global) {
    connect(&global->userModel(), &UserModel::changed, this, [this] { refresh(); });
    connect(&global->groupModel(), &GroupModel::changed, this, [this] { refresh(); });
  }
  // Sets the first page from what the models hold now. Without a global FFI it returns at once and
  // the stack stays on its first page, the login button.
  refresh();
}

// The tests run in order of precedence: a missing user name hides a network error, and a network
// error hides the loading state. The early returns leave banner, search field and rows as they
// were until the main page is shown again.
void MyGroup::refresh() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  const UserModel& user = global->userModel();
  const GroupModel& groups = global->groupModel();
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
  // The loading page appears only while there is nothing to list. When groups, users or peers are
  // already present, they stay visible and the banner shows the loading instead.
  if (groups.groupLoading() && groups.deviceGroups().empty() && groups.users().empty() && groups.peers().empty()) {
    state_ = State::loading;
    stack_->setCurrentIndex(2);
    return;
  }
  state_ = State::groups;
  stack_->setCurrentIndex(3);
  banner_->setLoading(groups.groupLoading());
  banner_->setErrorText(groups.groupLoadError());
  // setText() moves the cursor to the end, so it is skipped when the texts agree; otherwise typing
  // in the middle of the text would lose its place.
  if (search_->text() != groups.searchAccessibleItemNameText()) search_->setText(groups.searchAccessibleItemNameText());
  rebuildList();
}

// A tap on the chosen name clears the choice: with "ops" selected, tapping "ops" stores an empty
// name, while tapping "dev" stores "dev". The kind of the tapped row is stored in both cases.
void MyGroup::tap(const QString& name, bool deviceGroup) {
  GroupModel* groups = groups_of(ctx_);
  if (!groups) return;
  // On the name alone: a user of a group's name counts as chosen too.
  groups->select(groups->selectedAccessibleItemName() == name ? QString() : name, deviceGroup);
}

void MyGroup::rebuildList() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  const GroupModel& groups = global->groupModel();
  const QString me = global->userModel().userName();
  const QString search = groups.searchAccessibleItemNameText().toLower();
  // Stops at one item, the trailing stretch.
  while (listColumn_->count() > 1) {
    QLayoutItem* item = listColumn_->takeAt(0);
    // The tapped row may be the one asking for this rebuild.
    if (QWidget* w = item->widget()) {
      // takeAt() removes the row from the layout but not from its parent, and deleteLater() waits
      // for the event loop, so without hide() the old row would still be painted among the new
      // ones.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  rows_.clear();
  std::vector<const UserPayload*> users;
  for (const UserPayload& user : groups.users()) {
    if (search.isEmpty() || user.name.toLower().contains(search) || displayNameOrName(user).toLower().contains(search)) {
      users.push_back(&user);
    }
  }
  // Counts over the users that passed the search, so a label can change with it. If ann1 and bob
  // are both shown as "Ann", the search "bob" leaves one of them, the count is 1 and the label is
  // plain "Ann".
  std::map<QString, int> labelCounts;
  for (const UserPayload* user : users) ++labelCounts[displayNameOrName(*user)];
  const QString selected = groups.selectedAccessibleItemName();
  // The insert position runs on through both loops, which puts groups before users and keeps the
  // column in the same order as rows_.
  int at = 0;
  for (const DeviceGroupPayload& group : groups.deviceGroups()) {
    if (!search.isEmpty() && !group.name.toLower().contains(search)) continue;
    // Kind and name must both match, so a user and a group of the same name are not highlighted
    // together.
    Row r{group.name, group.name, true, groups.isSelectedDeviceGroup() && selected == group.name, false, nullptr};
    // The tap handler needs its own copy of the name, because the model's list may have changed by
    // the time of the tap.
    const QString name = group.name;
    auto* rowWidget = new ItemRow(r.selected, [this, name] { tap(name, true); });
    rowWidget->setObjectName(QStringLiteral("group_") + name);
    auto* l = new QHBoxLayout(rowWidget);
    l->setContentsMargins(6, 0, 6, 0);
    l->addWidget(new GroupGlyph);
    auto* label = plainLabel(group.name);
    // A small explicit minimum lets the label shrink below its text width; the list has no
    // horizontal scroll bar to reach a wider row.
    label->setMinimumWidth(10);
    l->addWidget(label, 1);
    r.widget = rowWidget;
    rows_.push_back(r);
    listColumn_->insertWidget(at++, rowWidget);
  }
  for (const UserPayload* user : users) {
    const QString label = groupUserLabel(*user, labelCounts[displayNameOrName(*user)]);
    Row r{user->name, label, false, !groups.isSelectedDeviceGroup() && selected == user->name, user->name == me,
          nullptr};
    const QString name = user->name;
    auto* rowWidget = new ItemRow(r.selected, [this, name] { tap(name, false); });
    rowWidget->setObjectName(QStringLiteral("user_") + name);
    auto* l = new QHBoxLayout(rowWidget);
    l->setContentsMargins(6, 0, 6, 0);
    // The letter follows the shown label, while the colour follows the user name and so survives a
    // change of display name.
    l->addWidget(new Avatar(first_grapheme(label), str2color(user->name, 175)));
    auto* text = plainLabel(label);
    text->setMinimumWidth(10);
    l->addWidget(text);
    if (r.me) l->addWidget(new MeBadge(translate(ctx_, QStringLiteral("Me"))));
    l->addStretch(1);
    r.widget = rowWidget;
    rows_.push_back(r);
    listColumn_->insertWidget(at++, rowWidget);
  }
}

}  // namespace ui
