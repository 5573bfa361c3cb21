// The head of a file pane: the side badge, the navigation row with the path bar, and the tools.
#include "desktop/files/file_manager_view.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/file_controller.h"
#include "models/file_fetcher.h"
#include "models/model.h"
#include "models/path_util.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Makes a square icon button for the navigation and tools rows. The name is both the object name
// and the translation key of the tooltip, and button() finds the widget by it, so changing the
// text here also breaks lookups such as the one for "Delete" in refreshTools. The button has no
// parent until a layout takes it in.
QPushButton* toolButton(WindowContext& ctx, const QString& name, QStyle::StandardPixmap icon, std::function<void()> act) {
  auto* b = new QPushButton;
  b->setObjectName(name);
  b->setToolTip(translate(ctx, name));
  b->setIcon(QApplication::style()->standardIcon(icon));
  b->setFixedSize(30, 30);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  QObject::connect(b, &QPushButton::clicked, b, [act] { act(); });
  return b;
}

}  // namespace

// Fills the members that later calls rely on, among them the path bar, the search button and the
// transfer button, so it has to run before rebuildPathBar and refreshTools. The head itself gets
// its parent when the constructor adds it to the pane's layout.
void FileManagerView::buildHead() {
  head_ = new QWidget;
  head_->setObjectName(QStringLiteral("fileHead"));
  auto* col = new QVBoxLayout(head_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  col->addLayout(buildSideRow());
  col->addSpacing(7);

  col->addLayout(buildNavRow());

  col->addLayout(buildToolsRow());
}

// The platform badge and the name of the computer whose files the pane lists.
QHBoxLayout* FileManagerView::buildSideRow() {
  auto* side = new QHBoxLayout;
  // The dots stand until askPlatform has an answer.
  badge_ = plainLabel(QStringLiteral("…"));
  badge_->setObjectName(QStringLiteral("platformBadge"));
  badge_->setFixedSize(50, 50);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setStyleSheet(QStringLiteral("background:#EA4928;color:white;border-radius:8px;font-weight:bold;"));
  side->addWidget(badge_);
  side->addSpacing(8);
  auto* sideLabel = plainLabel(translate(ctx_, isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")));
  QFont f = sideLabel->font();
  f.setPixelSize(16);
  sideLabel->setFont(f);
  side->addWidget(sideLabel, 1);
  return side;
}

// Back, up, the path bar, search and refresh.
QHBoxLayout* FileManagerView::buildNavRow() {
  auto* nav = new QHBoxLayout;
  nav->setSpacing(4);
  nav->addWidget(toolButton(ctx_, QStringLiteral("Back"), QStyle::SP_ArrowBack, [this] {
    // The selection belongs to the folder being left, so it is cleared before the move. The button
    // for the parent directory does the same.
    selectedItems().clear();
    controller_.goBack();
  }));
  nav->addWidget(toolButton(ctx_, QStringLiteral("Parent directory"), QStyle::SP_ArrowUp, [this] {
    selectedItems().clear();
    controller_.goToParentDirectory();
  }));
  buildPathBar();
  nav->addWidget(pathBar_, 1);
  searchSlot_ = new QPushButton;
  searchSlot_->setObjectName(QStringLiteral("Search"));
  searchSlot_->setFixedSize(30, 30);
  searchSlot_->setFlat(true);
  // Opens the search from the crumbs and closes it from the search field. In the third state, the
  // typed path, a click would do nothing, and rebuildPathBar disables the button there.
  connect(searchSlot_, &QPushButton::clicked, this, [this] {
    if (_locationState == LocationStatus::bread) {
      setLocationState(LocationStatus::fileSearchBar);
      // Focus is set from the event loop, once the click on the button has been dealt with. The
      // field is the timer's context, so the call is dropped if the field goes first.
      QTimer::singleShot(0, pathField_, [f = pathField_] { f->setFocus(); });
    } else if (_locationState == LocationStatus::fileSearchBar) {
      // Empties the filter before leaving the search, so the full listing is back when the crumbs
      // show again.
      onSearchText(QString());
      setLocationState(LocationStatus::bread);
    }
  });
  nav->addWidget(searchSlot_);
  nav->addWidget(toolButton(ctx_, QStringLiteral("Refresh File"), QStyle::SP_BrowserReload,
                            [this] { [[maybe_unused]] auto t = controller_.refresh(); }));
  return nav;
}

// The crumbs or the typed path, and the drop-down of the roots.
void FileManagerView::buildPathBar() {
  pathBar_ = new QWidget;
  pathBar_->setObjectName(QStringLiteral("pathBar"));
  pathBar_->setAutoFillBackground(true);
  pathBar_->setFixedHeight(30);
  // Presses that the bar's children leave unhandled reach the bar, and eventFilter turns them into
  // tapPathBar.
  pathBar_->installEventFilter(this);
  pathBarLayout_ = new QHBoxLayout(pathBar_);
  pathBarLayout_->setContentsMargins(4, 0, 0, 0);
  pathBarLayout_->setSpacing(0);
  crumbScroll_ = new QScrollArea;
  crumbScroll_->setWidgetResizable(true);
  crumbScroll_->setFrameShape(QFrame::NoFrame);
  crumbScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pathBarLayout_->addWidget(crumbScroll_, 1);
  // The field shares its place in the layout with the crumbs; rebuildPathBar shows one and hides
  // the other.
  pathField_ = new QLineEdit;
  pathField_->setObjectName(QStringLiteral("pathField"));
  pathField_->setFrame(false);
  pathField_->hide();
  pathBarLayout_->addWidget(pathField_, 1);
  pathBarLayout_->addWidget(buildRootMenuButton());
  connect(pathField_, &QLineEdit::returnPressed, this, [this] {
    [[maybe_unused]] auto t = controller_.openDirectory(pathField_->text());
    // Giving up the focus sends a FocusOut, which eventFilter uses to go from the typed path back
    // to the crumbs.
    pathField_->clearFocus();
  });
  // textEdited reports typing but not setText, so the text that rebuildPathBar writes into the
  // field does not start another search.
  connect(pathField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (_locationState == LocationStatus::fileSearchBar) onSearchText(text);
  });
  pathField_->installEventFilter(this);
}

QPushButton* FileManagerView::buildRootMenuButton() {
  auto* drop = new QPushButton(QStringLiteral("▾"));
  drop->setObjectName(QStringLiteral("rootMenu"));
  drop->setFlat(true);
  drop->setFixedSize(27, 27);
  connect(drop, &QPushButton::clicked, this, [this, drop] {
    // Reading the roots may wait on the peer, and the pane or the button may be gone by then. Both
    // are passed as QPointer parameters, which live in the coroutine's frame, and are checked
    // before the menu is built.
    [](QPointer<FileManagerView> self, QPointer<QPushButton> at) -> QCoro::Task<void> {
      auto reading = self->rootMenuItems();
      auto items = co_await reading;
      if (!self || !at) co_return;
      QMenu menu(self);
      menu.setFixedWidth(self->pathBar_->width());
      for (const QString& item : items) {
        // An empty text marks a divider in what rootMenuItems returns.
        if (item.isEmpty()) {
          menu.addSeparator();
          continue;
        }
        menu.addAction(item == QLatin1String("/") ? item : item, [self, item] {
          if (!self) return;
          const bool windows = self->controller_.options.isWindows;
          const QString target = item == QLatin1String("/") || item == translate(self->ctx_, QStringLiteral("This PC"))
                                     ? QStringLiteral("/")
                                     : (windows ? item + QLatin1Char('\\') : item);
          [[maybe_unused]] auto t = self->controller_.openDirectory(target);
        });
      }
      // exec returns when the menu closes, so the menu can live on the coroutine's frame. It opens
      // one pixel below the bar and as wide as the bar.
      menu.exec(self->pathBar_->mapToGlobal(QPoint(0, self->pathBar_->height() + 1)));
    }(this, drop);
  });
  return drop;
}

// Home, new folder, delete, more, and the transfer to the other pane.
QHBoxLayout* FileManagerView::buildToolsRow() {
  auto* tools = new QHBoxLayout;
  tools->setSpacing(4);
  // Collected first and laid out at the end, since the two sides place the same four buttons at
  // opposite ends of the row.
  QList<QWidget*> four{
      toolButton(ctx_, QStringLiteral("Home"), QStyle::SP_DirHomeIcon, [this] { controller_.goToHomeDirectory(); }),
      toolButton(ctx_, QStringLiteral("Create Folder"), QStyle::SP_FileDialogNewFolder,
                 [this] { [[maybe_unused]] auto t = showCreateFolder(); }),
      toolButton(ctx_, QStringLiteral("Delete"), QStyle::SP_TrashIcon,
                 [this] {
                   [](QPointer<FileManagerView> self) -> QCoro::Task<void> {
                     // A copy, because the selection can change while the removal waits.
                     // Afterwards the selection is cleared whatever the outcome, provided the pane
                     // still exists.
                     EntryList items = self->selectedItems().items.value();
                     auto removed = self->controller_.removeAction(items, self->isLocal());
                     co_await removed;
                     if (self) self->selectedItems().clear();
                   }(this);
                 }),
      toolButton(ctx_, QStringLiteral("More"), QStyle::SP_FileDialogDetailedView, [this] {
        // Built anew at each click, so the check mark shows the option's present value.
        QMenu menu(this);
        QAction* hidden = menu.addAction(translate(ctx_, QStringLiteral("Show Hidden Files")));
        hidden->setCheckable(true);
        hidden->setChecked(controller_.options.showHidden);
        connect(hidden, &QAction::triggered, this, [this] { controller_.toggleShowHidden(); });
        menu.addAction(translate(ctx_, QStringLiteral("Select All")), this, [this] { selectAll(); });
        menu.addAction(translate(ctx_, QStringLiteral("Unselect All")), this, [this] { selectedItems().clear(); });
        menu.exec(QCursor::pos());
      })};
  transfer_ = new QPushButton(isLocal() ? translate(ctx_, QStringLiteral("Send")) + QStringLiteral("  →")
                                        : QStringLiteral("←  ") + translate(ctx_, QStringLiteral("Receive")));
  transfer_->setObjectName(QStringLiteral("transfer"));
  transfer_->setFixedHeight(30);
  connect(transfer_, &QPushButton::clicked, this, [this] {
    const DirectoryData otherSide = controller_.otherSideDirectoryData();
    // The selection waits for the other pane's folder, as the send does.
    if (!otherSide.directory || otherSide.directory->path.isEmpty()) return;
    // Copied out because the selection is cleared as soon as the transfer has been started,
    // without waiting for it to finish.
    EntryList items = selectedItems().items.value();
    [[maybe_unused]] auto t = controller_.sendFiles(items, isLocal(), otherSide);
    selectedItems().clear();
  });
  // The transfer button sits at the end its arrow points to: right for the local pane's →, left
  // for the remote pane's ←.
  if (isLocal()) {
    for (auto* w : four) tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(transfer_);
  } else {
    tools->addWidget(transfer_);
    tools->addStretch(1);
    for (auto* w : four) tools->addWidget(w);
  }
  return tools;
}

// Searches the head and its nested widgets by object name, not by the visible text, and gives null
// when there is no such button.
QPushButton* FileManagerView::button(const QString& name) const {
  return head_->findChild<QPushButton*>(name);
}

// Runs at construction and after each selection change. Whether the buttons can be pressed depends
// on SelectedItems::valid, while the colours depend just on whether something is selected.
void FileManagerView::refreshTools() {
  const auto& items = selectedItems().items.value();
  const bool valid = SelectedItems::valid(items);
  if (auto* del = button(QStringLiteral("Delete"))) del->setEnabled(valid);
  transfer_->setEnabled(valid);
  const bool dark = MyTheme::of(*this).dark;
  const QString text = !items.empty() ? QStringLiteral("white") : dark ? QStringLiteral("#949494") : QStringLiteral("#EFEFF2");
  // Qt reads eight hex digits with the alpha first, so the fill is opaque with a selection and at
  // 170 of 255, about two thirds, without one.
  const QString fill = !items.empty() ? QStringLiteral("#FFEA4928") : QStringLiteral("#AAEA4928");
  transfer_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:6px;%3}")
                               .arg(fill, text, isLocal() ? QStringLiteral("padding:0 12px 0 10px;")
                                                          : QStringLiteral("padding:0 10px 0 12px;")));
  transfer_->setProperty("translucent", items.empty());
}

void FileManagerView::setLocationState(LocationStatus state) {
  _locationState = state;
  rebuildPathBar();
}

// Clears the selection first, so no entry stays selected that the new filter hides. The text has
// to be stored before rebuildList, which reads it through filteredEntries.
void FileManagerView::onSearchText(const QString& text) {
  selectedItems().clear();
  _filterText = text;
  rebuildList();
}

QStringList FileManagerView::crumbTexts() const {
  QStringList out;
  for (auto* c : crumbs_) out << c->text();
  return out;
}

void FileManagerView::pressCrumb(int index) {
  // Uses click(), so it takes the same route as a press with the mouse. An index outside the
  // crumbs is ignored.
  if (index >= 0 && index < static_cast<int>(crumbs_.size())) crumbs_[static_cast<size_t>(index)]->click();
}

// Brings the whole bar in line with the location state, the folder and the options. It runs on a
// state change as well as when the controller reports a new directory or new options, and it
// renews the crumbs even while they are hidden, so they are current when the field closes.
void FileManagerView::rebuildPathBar() {
  const bool bread = _locationState == LocationStatus::bread;
  crumbScroll_->setVisible(bread);
  pathField_->setVisible(!bread);
  searchSlot_->setEnabled(_locationState != LocationStatus::pathLocation);
  searchSlot_->setIcon(QApplication::style()->standardIcon(_locationState == LocationStatus::bread
                                                               ? QStyle::SP_FileDialogContentsView
                                                               : QStyle::SP_DialogCloseButton));
  searchSlot_->setToolTip(_locationState == LocationStatus::bread          ? translate(ctx_, QStringLiteral("Search"))
                          : _locationState == LocationStatus::fileSearchBar ? translate(ctx_, QStringLiteral("Clear"))
                                                                            : QString());
  if (!bread) {
    const QString text = _locationState == LocationStatus::pathLocation ? controller_.directory.path : _filterText;
    // A focused field that already holds the text is left alone, so a directory change during
    // typing does not move the cursor. Otherwise the text is written and the cursor goes to its
    // end.
    if (pathField_->text() != text || !pathField_->hasFocus()) {
      pathField_->setText(text);
      pathField_->setCursorPosition(static_cast<int>(text.size()));
    }
  }
  // Emptied before the new row goes in, since the old buttons are deleted with the old row and
  // these are bare pointers to them.
  crumbs_.clear();
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  const QString path = controller_.directory.path;
  const bool windows = controller_.options.isWindows;
  QStringList parts;
  // On Windows the root has no path parts to show, so it gets one named crumb. An empty path, as
  // before the first listing, gives no crumbs at all.
  if (windows && path == QLatin1String("/")) {
    parts << translate(ctx_, QStringLiteral("This PC"));
  } else if (!path.isEmpty()) {
    parts = PathUtil::split(path, windows);
  }
  for (int i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      auto* sep = plainLabel(QStringLiteral("›"));
      l->addWidget(sep);
    }
    auto* crumb = new QPushButton(parts[i]);
    crumb->setFlat(true);
    crumb->setStyleSheet(crumbStyle());
    crumb->setCursor(Qt::PointingHandCursor);
    const bool thisPc = windows && path == QLatin1String("/");
    // The parts and the index are copied, so a crumb keeps to the path it was built from.
    connect(crumb, &QPushButton::clicked, this, [this, parts, i, windows, thisPc] {
      QString target;
      if (thisPc) {
        target = QStringLiteral("/");
      } else {
        // Joins the parts up to and including this crumb. With three parts the crumb at index 1
        // joins parts 0 and 1 and so opens the middle folder.
        for (int j = 0; j <= i; ++j) target = PathUtil::join(target, parts[j], windows);
      }
      [[maybe_unused]] auto t = controller_.openDirectory(target);
    });
    crumbs_.push_back(crumb);
    l->addWidget(crumb);
  }
  l->addStretch(1);
  // The scroll area takes ownership of the row and deletes the one it held before.
  crumbScroll_->setWidget(row);
  // Scrolls to the right end, where the deepest folder is. This waits because the scroll bar's
  // maximum is not up to date until the new row has been laid out.
  QTimer::singleShot(200, crumbScroll_, [s = QPointer<QScrollArea>(crumbScroll_)] {
    if (s) s->horizontalScrollBar()->setValue(s->horizontalScrollBar()->maximum());
  });
}

// A widget with a style sheet takes its colours from the application, not from the window's
// theme: the crumbs name the theme's colour themselves, and again when the theme changes.
QString FileManagerView::crumbStyle() const {
  return QStringLiteral("QPushButton{border:none;padding:0 4px;color:%1;}")
      .arg(palette().color(QPalette::ButtonText).name(QColor::HexArgb));
}

void FileManagerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Crumbs made later read the palette in rebuildPathBar, so just the existing ones need the new
  // colour here.
  if (event->type() != QEvent::PaletteChange) return;
  const QString style = crumbStyle();
  for (QPushButton* crumb : crumbs_) crumb->setStyleSheet(style);
}

void FileManagerView::tapPathBar() {
  // Toggles between the crumbs and the typed path; from the search field it also goes to the
  // crumbs.
  setLocationState(_locationState == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
  if (_locationState == LocationStatus::pathLocation) {
    QTimer::singleShot(0, pathField_, [f = QPointer<QLineEdit>(pathField_)] {
      if (f) f->setFocus();
    });
  }
}

bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pathBar_ && event->type() == QEvent::MouseButtonPress) {
    tapPathBar();
    // The press ends here and is not passed on to the bar.
    return true;
  }
  if (watched == pathField_ && event->type() == QEvent::FocusOut) {
    qDebug().noquote() << "focus changed on local";
    // Leaving the typed path brings the crumbs back, but the search field stays open, so the found
    // rows can be used while the filter holds. The event goes on to the field in either case,
    // which needs it for its own focus handling.
    if (_locationState == LocationStatus::pathLocation) setLocationState(LocationStatus::bread);
  }
  return QWidget::eventFilter(watched, event);
}

// Off Windows the answer is "/" and a divider, without a wait. On Windows the entries of "/" are
// the drives, so C: and D: give five items: This PC, a divider, C:, D: and a divider. If the read
// fails, This PC and its divider remain and the menu still opens.
QCoro::Task<QStringList> FileManagerView::rootMenuItems() {
  const bool windows = controller_.options.isWindows;
  QStringList items{windows ? translate(ctx_, QStringLiteral("This PC")) : QStringLiteral("/"), QString()};
  if (!windows) co_return items;
  QPointer<FileManagerView> self(this);
  // Just the remote pane shows a waiting prompt, as its listing has to come from the peer.
  SessionPrompts* prompts = isLocal() ? nullptr : controller_.dialogManager();
  QString tag;
  if (prompts) tag = prompts->showLoading(translate(ctx_, QStringLiteral("Waiting")), {});
  auto read = controller_.fileFetcher.fetchDirectory(QStringLiteral("/"), isLocal(), controller_.options.showHidden);
  auto listing = co_await read;
  // Once the pane is gone its members cannot be used, so what was gathered so far is returned.
  if (!self) co_return items;
  if (listing) {
    for (const auto& e : listing->entries) items << e->name;
    items << QString();
  } else {
    qWarning().noquote() << "buildBread fetchDirectory err=" + listing.error();
  }
  if (prompts && !tag.isEmpty()) {
    // The prompt manager is asked for again, because the pointer from before the wait may no
    // longer hold.
    if (SessionPrompts* now = controller_.dialogManager()) now->dismiss(tag);
  }
  co_return items;
}

std::optional<QString> FileManagerView::submitFolderName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  const bool windows = controller_.options.isWindows;
  if (!PathUtil::validName(name, windows)) return translate(ctx_, QStringLiteral("Invalid folder name"));
  // The folder is made in the directory open at this moment, not the one open when the dialog
  // appeared. What becomes of the request is not reported here; an invalid name is the one error
  // the dialog can show.
  controller_.createDir(PathUtil::join(controller_.directory.path, name, windows));
  return std::nullopt;
}

QCoro::Task<void> FileManagerView::showCreateFolder() {
  // ffi_ turns null when the session object is destroyed, and without it there is no place to show
  // the dialog.
  if (!ffi_) co_return;
  WindowContext& ctx = ctx_;
  QPointer<FileManagerView> self(this);
  // The builder gets a QPointer to the pane, since the dialog belongs to the session's dialogs and
  // may still be open when the pane goes.
  auto shown = sessionDialogs(*ffi_).show<bool>([&ctx, self](auto, OverlayDialogManager::Close<bool> close,
                                                             QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("createFolderDialog"));
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(plainLabel(translate(ctx, QStringLiteral("Please enter the folder name"))));
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("folderName"));
    l->addWidget(field);
    auto* error = plainLabel();
    error->setObjectName(QStringLiteral("folderError"));
    error->setStyleSheet(QStringLiteral("color:red;"));
    error->hide();
    l->addWidget(error);
    // The error vanishes at the next change of the text, as it spoke of the old name.
    QObject::connect(field, &QLineEdit::textChanged, error, [error] { error->hide(); });
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    // Shared by the Ok button and the dialog's own submit. An empty name does nothing, an invalid
    // one shows the error and keeps the dialog open, and close(true) is reached once the folder
    // has been requested.
    auto submit = [self, field, error, close] {
      if (!self || field->text().isEmpty()) return;
      if (auto problem = self->submitFolderName(field->text())) {
        error->setText(*problem);
        error->show();
        return;
      }
      close(true);
    };
    auto* title = plainLabel(translate(ctx, QStringLiteral("Create Folder")));
    std::vector<QWidget*> actions{
        dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(false); }, DialogButton::outlined()),
        dialogButton(ctx, QStringLiteral("Ok"), submit)};
    return CustomAlertDialog::make(body, std::move(actions), submit, [close] { close(false); }, title);
  });
  // The folder is requested inside submit, so the dialog's result is not needed. A DialogError
  // ends the wait just as a cancel does.
  try {
    co_await shown;
  } catch (const DialogError&) {
  }
}

}  // namespace ui
