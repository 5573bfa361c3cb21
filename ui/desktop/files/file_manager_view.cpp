#include "desktop/files/file_manager_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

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

constexpr int kHeaderHeight = 25;

int indexOf(const EntryList& list, const EntryPtr& e) {
  const auto it = std::find(list.begin(), list.end(), e);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

int doubleClickTime(WindowContext& ctx) {
  if (auto b = bind(ctx)) {
    if (auto t = (*b)->getDoubleClickTime()) return *t;
  }
  return 500;
}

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

// The header's items and the two dividers.
class ListHeader : public QWidget {
 public:
  explicit ListHeader(FileManagerView& pane) : pane_(pane) { setFixedHeight(kHeaderHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const struct {
      SortBy by;
      const char* label;
      double x, w;
    } items[] = {{SortBy::name, "Name", 0, pane_.nameWidth()},
                 {SortBy::modified, "Modified", pane_.nameWidth() + 1, pane_.modifiedWidth()},
                 {SortBy::size, "Size", pane_.nameWidth() + pane_.modifiedWidth() + 2,
                  width() - pane_.nameWidth() - pane_.modifiedWidth() - 2}};
    const QColor text = palette().color(QPalette::WindowText);
    for (const auto& item : items) {
      QRectF r(item.x + 4, 0, std::max(0.0, item.w - 22), height());
      p.setPen(text);
      const QString label = fontMetrics().elidedText(translate(pane_.ctx(), QString::fromLatin1(item.label)),
                                                      Qt::ElideRight, static_cast<int>(r.width()));
      p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, label);
      const int arrow = pane_.sortArrow(item.by);
      if (arrow != 0) {
        const double ax = item.x + 4 + fontMetrics().horizontalAdvance(label) + 8;
        const double cy = height() / 2.0;
        QPolygonF tri;
        if (arrow > 0) {
          tri << QPointF(ax - 4, cy + 2) << QPointF(ax + 4, cy + 2) << QPointF(ax, cy - 3);
        } else {
          tri << QPointF(ax - 4, cy - 2) << QPointF(ax + 4, cy - 2) << QPointF(ax, cy + 3);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(text);
        p.setPen(Qt::NoPen);
        p.drawPolygon(tri);
      }
    }
    p.setPen(QColor::fromRgba(0xC8B1AFAF));
    for (double x : {pane_.nameWidth(), pane_.nameWidth() + pane_.modifiedWidth() + 1}) p.drawLine(QPointF(x, 4), QPointF(x, height() - 4));
  }
  void mousePressEvent(QMouseEvent* e) override {
    const double x = e->position().x();
    const double d1 = pane_.nameWidth();
    const double d2 = pane_.nameWidth() + pane_.modifiedWidth() + 1;
    if (std::abs(x - d1) <= 3) {
      drag_ = 0;
    } else if (std::abs(x - d2) <= 3) {
      drag_ = 1;
    } else {
      drag_ = -1;
      pane_.onHeaderTap(x < d1 ? SortBy::name : x < d2 ? SortBy::modified : SortBy::size);
    }
    lastX_ = x;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const double x = e->position().x();
    const double d1 = pane_.nameWidth();
    const double d2 = pane_.nameWidth() + pane_.modifiedWidth() + 1;
    if (e->buttons() & Qt::LeftButton && drag_ >= 0) {
      pane_.onDrag(drag_, x - lastX_);
      lastX_ = x;
      return;
    }
    setCursor(std::abs(x - d1) <= 3 || std::abs(x - d2) <= 3 ? Qt::SizeHorCursor : Qt::ArrowCursor);
  }

 private:
  FileManagerView& pane_;
  int drag_ = -1;
  double lastX_ = 0;
};

// A painted row as assistive tools see it: a list item named after its entry.
class FileRowAccessible : public QAccessibleInterface {
 public:
  FileRowAccessible(FileListArea* list, int row) : list_(list), row_(row) {}
  bool isValid() const override { return list_ && row_ < list_->model().rowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(list_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return list_->model().entryAt(row_)->name;
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return isValid() ? list_->rowRect(row_) : QRect(); }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.selectable = true;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selected = list_->rowSelected(row_);
    const QRect shown(list_->viewport()->mapToGlobal(QPoint(0, 0)), list_->viewport()->size());
    state.invisible = !list_->isVisible() || !shown.intersects(rect());
    state.offscreen = state.invisible;
    return state;
  }

 private:
  QPointer<FileListArea> list_;
  int row_;
};

// The list itself: its children are its rows, not the scroll area's parts.
class FileListAccessible : public QAccessibleWidget {
 public:
  explicit FileListAccessible(FileListArea* list) : QAccessibleWidget(list, QAccessible::List) {}
  int childCount() const override { return area()->model().rowCount(); }
  QAccessibleInterface* child(int index) const override { return area()->rowAccessible(index); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < childCount(); ++i) {
      if (area()->rowAccessible(i) == child) return i;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = area()->viewport()->mapFromGlobal(QPoint(x, y));
    return area()->rowAccessible(area()->rowAt(local.y()));
  }

 private:
  FileListArea* area() const { return static_cast<FileListArea*>(widget()); }
};

QAccessibleInterface* fileListAccessibleFactory(const QString&, QObject* object) {
  if (auto* list = qobject_cast<FileListArea*>(object)) return new FileListAccessible(list);
  return nullptr;
}

}  // namespace

// --- navigateSelection

EntryList navigateSelection(const EntryList& entries, const EntryList& selected, int delta, bool extend) {
  if (entries.empty()) return {};
  const int n = static_cast<int>(entries.size());
  const int anchor = selected.empty() ? -1 : indexOf(entries, selected.back());
  const int current = anchor >= 0 ? anchor : (delta > 0 ? -1 : n);
  const int target = std::clamp(current + delta, 0, n - 1);
  if (!extend || anchor < 0) return {entries[static_cast<size_t>(target)]};
  int start = indexOf(entries, selected.front());
  if (start < 0) start = anchor;
  const int step = target < start ? -1 : 1;
  EntryList out;
  for (int i = start;; i += step) {
    out.push_back(entries[static_cast<size_t>(i)]);
    if (i == target) break;
  }
  return out;
}

// --- FileListModel

void FileListModel::setEntries(EntryList entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

EntryPtr FileListModel::entryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
  return entries_[static_cast<size_t>(row)];
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QString FileListModel::modifiedText(const Entry& e) {
  if (e.isDrive()) return QStringLiteral(" ");
  return e.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

QString FileListModel::sizeText(const Entry& e) {
  if (e.entryType < 4) return QString();
  return readableFileSize(static_cast<double>(e.size));
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  auto e = entryAt(index.row());
  if (!e || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  switch (index.column()) {
    case 0:
      return role == Qt::DisplayRole ? nonBreaking(e->name) : e->name;
    case 1:
      return modifiedText(*e);
    default:
      return sizeText(*e);
  }
}

// --- FileListArea

FileListArea::FileListArea(FileManagerView& pane, FileListModel& model) : pane_(pane), model_(model) {
  setObjectName(QStringLiteral("fileList"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  verticalScrollBar()->setSingleStep(kRowHeight);
  viewport()->setMouseTracking(true);
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(fileListAccessibleFactory); });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
    updateRange();
    viewport()->update();
    dropRowAccessibles();
    QAccessibleEvent changed(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&changed);
  });
}

FileListArea::~FileListArea() {
  dropRowAccessibles();
}

QRect FileListArea::rowRect(int row) const {
  const QRect local(0, row * kRowHeight - verticalScrollBar()->value(), viewport()->width(),
                    kRowHeight);
  return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

bool FileListArea::rowSelected(int row) const {
  const auto& selected = pane_.selectedItems().items.value();
  return std::find(selected.begin(), selected.end(), model_.entryAt(row)) != selected.end();
}

QAccessibleInterface* FileListArea::rowAccessible(int row) {
  if (row < 0 || row >= model_.rowCount()) return nullptr;
  if (rowAccessibleIds_.size() < static_cast<size_t>(model_.rowCount()))
    rowAccessibleIds_.resize(model_.rowCount(), 0);
  auto& id = rowAccessibleIds_[static_cast<size_t>(row)];
  if (id == 0) id = QAccessible::registerAccessibleInterface(new FileRowAccessible(this, row));
  return QAccessible::accessibleInterface(id);
}

void FileListArea::dropRowAccessibles() {
  for (const auto id : rowAccessibleIds_) {
    if (id != 0) QAccessible::deleteAccessibleInterface(id);
  }
  rowAccessibleIds_.clear();
}

int FileListArea::rowAt(int y) const {
  const int row = (y + verticalScrollBar()->value()) / kRowHeight;
  return row < model_.rowCount() ? row : -1;
}

void FileListArea::updateRange() {
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, model_.rowCount() * kRowHeight - viewport()->height()));
}

void FileListArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
}

void FileListArea::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = MyTheme::of(*this);
  const int offset = verticalScrollBar()->value();
  const int first = offset / kRowHeight;
  const int last = std::min(model_.rowCount() - 1, (offset + viewport()->height()) / kRowHeight);
  const auto& selected = pane_.selectedItems().items.value();
  QFont small = font();
  for (int row = first; row <= last; ++row) {
    auto e = model_.entryAt(row);
    const bool isSelected = std::find(selected.begin(), selected.end(), e) != selected.end();
    QRectF r(0, row * kRowHeight - offset + 1, viewport()->width(), kRowHeight - 2);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, isSelected ? QColor::fromRgba(kAccent) : theme.cardColor);
    if (e == pane_.contextMenuEntry()) {
      p.setPen(QPen(QColor::fromRgba(kAccent), 1));
      p.drawPath(path);
    }
    const QIcon icon = QApplication::style()->standardIcon(e->isDrive()       ? QStyle::SP_DriveHDIcon
                                                           : e->entryType < 4 ? QStyle::SP_DirIcon
                                                                              : QStyle::SP_FileIcon);
    const double nameW = pane_.nameWidth();
    const double modW = pane_.modifiedWidth();
    icon.paint(&p, QRect(4, static_cast<int>(r.top()) + 6, 16, 16));
    p.setPen(isSelected ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    p.setFont(font());
    const QRectF nameRect(26, r.top(), std::max(0.0, nameW - 28), r.height());
    p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(nonBreaking(e->name), Qt::ElideRight, static_cast<int>(nameRect.width())));
    QColor sub = isSelected ? QColor(255, 255, 255, 178) : QColor::fromRgba(0xFF949494);
    p.setPen(sub);
    small.setPointSizeF(9);
    p.setFont(small);
    const QRectF modRect(nameW + 3, r.top(), std::max(0.0, modW - 2), r.height());
    p.drawText(modRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(small).elidedText(FileListModel::modifiedText(*e), Qt::ElideRight,
                                              static_cast<int>(modRect.width())));
    const QRectF sizeRect(nameW + modW + 4, r.top(), std::max(0.0, r.width() - nameW - modW - 4), r.height());
    p.drawText(sizeRect, Qt::AlignVCenter | Qt::AlignLeft, FileListModel::sizeText(*e));
  }
}

void FileListArea::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const int row = rowAt(static_cast<int>(event->position().y()));
  if (row < 0) return;
  pane_.onRowTap(model_.entryAt(row), event->modifiers());
}

void FileListArea::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos().y());
  auto entry = model_.entryAt(row);
  if (!entry || pane_.rowMenuItems(entry).isEmpty()) return;
  pane_.contextEntry_ = entry;
  viewport()->update();
  QMenu menu(this);
  QAction* rename = menu.addAction(translate(pane_.ctx(), QStringLiteral("Rename")));
  QAction* chosen = menu.exec(event->globalPos());
  pane_.contextEntry_.reset();
  viewport()->update();
  if (chosen == rename) {
    [[maybe_unused]] auto t = pane_.controller().renameAction(entry, pane_.isLocal());
  }
}

void FileListArea::keyPressEvent(QKeyEvent* event) {
  if (!pane_.onFileListKey(event)) QAbstractScrollArea::keyPressEvent(event);
}

void FileListArea::enterEvent(QEnterEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QAbstractScrollArea::enterEvent(event);
}

// --- FileManagerView

FileManagerView::FileManagerView(WindowContext& ctx, FileController& controller, FFI& ffi, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller), ffi_(&ffi) {
  setObjectName(controller.isLocal ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
  _typeAheadBuffer = std::make_unique<TimeoutStringBuffer>(uiClock(ctx));
  _lastTapTime = nowMs() - doubleClickTime(ctx) - 1000;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(8);
  buildHead();
  outer->addWidget(head_);
  header_ = new ListHeader(*this);
  header_->setObjectName(QStringLiteral("fileListHeader"));
  header_->setMouseTracking(true);
  outer->addWidget(header_);
  list_ = new FileListArea(*this, model_);
  outer->addWidget(list_, 1);
  connections_.push_back(connect(&controller_, &FileController::directoryChanged, this, [this] {
    rebuildList();
    rebuildPathBar();
  }));
  connections_.push_back(connect(&controller_, &FileController::optionsChanged, this, [this] { rebuildPathBar(); }));
  const uint64_t listening = controller_.selectedItems().items.listen([this](const EntryList&) {
    list_->viewport()->update();
    refreshTools();
  });
  QPointer<FileManagerView> self(this);
  connect(this, &QObject::destroyed, [&controller, listening] { controller.selectedItems().items.unlisten(listening); });
  rebuildList();
  rebuildPathBar();
  refreshTools();
  askPlatform();
}

FileManagerView::~FileManagerView() = default;

WindowContext& FileManagerView::ctx() const { return ctx_; }

bool FileManagerView::isLocal() const { return controller_.isLocal; }

SelectedItems& FileManagerView::selectedItems() const { return controller_.selectedItems(); }

void FileManagerView::askPlatform() {
  auto b = bind(ctx_);
  if (!b) return;
  QPointer<FileManagerView> self(this);
  [](QPointer<FileManagerView> self, CorvalisImpl* bridge, QUuid sid, bool isRemote) -> QCoro::Task<void> {
    auto asked = bridge->sessionGetPlatform(sid, isRemote);
    auto answer = co_await asked;
    if (!self) co_return;
    self->platform_ = answer.value_or(QString());
    if (self->badge_ && !self->platform_.isEmpty()) {
      const QString name = self->platform_ == QLatin1String("Mac OS") ? QStringLiteral("mac")
                           : self->platform_ == QLatin1String("Linux") || self->platform_ == QLatin1String("Android")
                               ? self->platform_.toLower()
                               : QStringLiteral("win");
      self->badge_->setText(name);
      self->badge_->setToolTip(plainToolTip(self->platform_));
    }
  }(self, &**b, controller_.sessionId(), !isLocal());
}

void FileManagerView::buildHead() {
  head_ = new QWidget;
  head_->setObjectName(QStringLiteral("fileHead"));
  auto* col = new QVBoxLayout(head_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  auto* side = new QHBoxLayout;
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
  col->addLayout(side);
  col->addSpacing(7);

  auto* nav = new QHBoxLayout;
  nav->setSpacing(4);
  nav->addWidget(toolButton(ctx_, QStringLiteral("Back"), QStyle::SP_ArrowBack, [this] {
    selectedItems().clear();
    controller_.goBack();
  }));
  nav->addWidget(toolButton(ctx_, QStringLiteral("Parent directory"), QStyle::SP_ArrowUp, [this] {
    selectedItems().clear();
    controller_.goToParentDirectory();
  }));
  pathBar_ = new QWidget;
  pathBar_->setObjectName(QStringLiteral("pathBar"));
  pathBar_->setAutoFillBackground(true);
  pathBar_->setFixedHeight(30);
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
  pathField_ = new QLineEdit;
  pathField_->setObjectName(QStringLiteral("pathField"));
  pathField_->setFrame(false);
  pathField_->hide();
  pathBarLayout_->addWidget(pathField_, 1);
  auto* drop = new QPushButton(QStringLiteral("▾"));
  drop->setObjectName(QStringLiteral("rootMenu"));
  drop->setFlat(true);
  drop->setFixedSize(27, 27);
  connect(drop, &QPushButton::clicked, this, [this, drop] {
    [](QPointer<FileManagerView> self, QPointer<QPushButton> at) -> QCoro::Task<void> {
      auto reading = self->rootMenuItems();
      auto items = co_await reading;
      if (!self || !at) co_return;
      QMenu menu(self);
      menu.setFixedWidth(self->pathBar_->width());
      for (const QString& item : items) {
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
      menu.exec(self->pathBar_->mapToGlobal(QPoint(0, self->pathBar_->height() + 1)));
    }(this, drop);
  });
  pathBarLayout_->addWidget(drop);
  connect(pathField_, &QLineEdit::returnPressed, this, [this] {
    [[maybe_unused]] auto t = controller_.openDirectory(pathField_->text());
    pathField_->clearFocus();
  });
  connect(pathField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (_locationState == LocationStatus::fileSearchBar) onSearchText(text);
  });
  pathField_->installEventFilter(this);
  nav->addWidget(pathBar_, 1);
  searchSlot_ = new QPushButton;
  searchSlot_->setObjectName(QStringLiteral("Search"));
  searchSlot_->setFixedSize(30, 30);
  searchSlot_->setFlat(true);
  connect(searchSlot_, &QPushButton::clicked, this, [this] {
    if (_locationState == LocationStatus::bread) {
      setLocationState(LocationStatus::fileSearchBar);
      QTimer::singleShot(0, pathField_, [f = pathField_] { f->setFocus(); });
    } else if (_locationState == LocationStatus::fileSearchBar) {
      onSearchText(QString());
      setLocationState(LocationStatus::bread);
    }
  });
  nav->addWidget(searchSlot_);
  nav->addWidget(toolButton(ctx_, QStringLiteral("Refresh File"), QStyle::SP_BrowserReload,
                            [this] { [[maybe_unused]] auto t = controller_.refresh(); }));
  col->addLayout(nav);

  auto* tools = new QHBoxLayout;
  tools->setSpacing(4);
  QList<QWidget*> four{
      toolButton(ctx_, QStringLiteral("Home"), QStyle::SP_DirHomeIcon, [this] { controller_.goToHomeDirectory(); }),
      toolButton(ctx_, QStringLiteral("Create Folder"), QStyle::SP_FileDialogNewFolder,
                 [this] { [[maybe_unused]] auto t = showCreateFolder(); }),
      toolButton(ctx_, QStringLiteral("Delete"), QStyle::SP_TrashIcon,
                 [this] {
                   [](QPointer<FileManagerView> self) -> QCoro::Task<void> {
                     EntryList items = self->selectedItems().items.value();
                     auto removed = self->controller_.removeAction(items, self->isLocal());
                     co_await removed;
                     if (self) self->selectedItems().clear();
                   }(this);
                 }),
      toolButton(ctx_, QStringLiteral("More"), QStyle::SP_FileDialogDetailedView, [this] {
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
    EntryList items = selectedItems().items.value();
    [[maybe_unused]] auto t = controller_.sendFiles(items, isLocal(), otherSide);
    selectedItems().clear();
  });
  if (isLocal()) {
    for (auto* w : four) tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(transfer_);
  } else {
    tools->addWidget(transfer_);
    tools->addStretch(1);
    for (auto* w : four) tools->addWidget(w);
  }
  col->addLayout(tools);
}

QPushButton* FileManagerView::button(const QString& name) const {
  return head_->findChild<QPushButton*>(name);
}

void FileManagerView::refreshTools() {
  const auto& items = selectedItems().items.value();
  const bool valid = SelectedItems::valid(items);
  if (auto* del = button(QStringLiteral("Delete"))) del->setEnabled(valid);
  transfer_->setEnabled(valid);
  const bool dark = MyTheme::of(*this).dark;
  const QString text = !items.empty() ? QStringLiteral("white") : dark ? QStringLiteral("#949494") : QStringLiteral("#EFEFF2");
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

void FileManagerView::onSearchText(const QString& text) {
  selectedItems().clear();
  _filterText = text;
  rebuildList();
}

EntryList FileManagerView::filteredEntries() const {
  const auto& all = controller_.directory.entries;
  if (_filterText.isEmpty()) return all;
  EntryList out;
  for (const auto& e : all) {
    if (e->name.contains(_filterText, Qt::CaseSensitive)) out.push_back(e);
  }
  return out;
}

void FileManagerView::rebuildList() {
  model_.setEntries(filteredEntries());
  header_->update();
  emit rendered();
}

QStringList FileManagerView::crumbTexts() const {
  QStringList out;
  for (auto* c : crumbs_) out << c->text();
  return out;
}

void FileManagerView::pressCrumb(int index) {
  if (index >= 0 && index < static_cast<int>(crumbs_.size())) crumbs_[static_cast<size_t>(index)]->click();
}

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
    if (pathField_->text() != text || !pathField_->hasFocus()) {
      pathField_->setText(text);
      pathField_->setCursorPosition(static_cast<int>(text.size()));
    }
  }
  crumbs_.clear();
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  const QString path = controller_.directory.path;
  const bool windows = controller_.options.isWindows;
  QStringList parts;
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
    crumb->setStyleSheet(QStringLiteral("QPushButton{border:none;padding:0 4px;}"));
    crumb->setCursor(Qt::PointingHandCursor);
    const bool thisPc = windows && path == QLatin1String("/");
    connect(crumb, &QPushButton::clicked, this, [this, parts, i, windows, thisPc] {
      QString target;
      if (thisPc) {
        target = QStringLiteral("/");
      } else {
        for (int j = 0; j <= i; ++j) target = PathUtil::join(target, parts[j], windows);
      }
      [[maybe_unused]] auto t = controller_.openDirectory(target);
    });
    crumbs_.push_back(crumb);
    l->addWidget(crumb);
  }
  l->addStretch(1);
  crumbScroll_->setWidget(row);
  QTimer::singleShot(200, crumbScroll_, [s = QPointer<QScrollArea>(crumbScroll_)] {
    if (s) s->horizontalScrollBar()->setValue(s->horizontalScrollBar()->maximum());
  });
}

void FileManagerView::tapPathBar() {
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
    return true;
  }
  if (watched == pathField_ && event->type() == QEvent::FocusOut) {
    qDebug().noquote() << "focus changed on local";
    if (_locationState == LocationStatus::pathLocation) setLocationState(LocationStatus::bread);
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<QStringList> FileManagerView::rootMenuItems() {
  const bool windows = controller_.options.isWindows;
  QStringList items{windows ? translate(ctx_, QStringLiteral("This PC")) : QStringLiteral("/"), QString()};
  if (!windows) co_return items;
  QPointer<FileManagerView> self(this);
  SessionPrompts* prompts = isLocal() ? nullptr : controller_.dialogManager();
  QString tag;
  if (prompts) tag = prompts->showLoading(translate(ctx_, QStringLiteral("Waiting")), {});
  auto read = controller_.fileFetcher.fetchDirectory(QStringLiteral("/"), isLocal(), controller_.options.showHidden);
  auto listing = co_await read;
  if (!self) co_return items;
  if (listing) {
    for (const auto& e : listing->entries) items << e->name;
    items << QString();
  } else {
    qWarning().noquote() << "buildBread fetchDirectory err=" + listing.error();
  }
  if (prompts && !tag.isEmpty()) {
    if (SessionPrompts* now = controller_.dialogManager()) now->dismiss(tag);
  }
  co_return items;
}

std::optional<QString> FileManagerView::submitFolderName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  const bool windows = controller_.options.isWindows;
  if (!PathUtil::validName(name, windows)) return translate(ctx_, QStringLiteral("Invalid folder name"));
  controller_.createDir(PathUtil::join(controller_.directory.path, name, windows));
  return std::nullopt;
}

QCoro::Task<void> FileManagerView::showCreateFolder() {
  if (!ffi_) co_return;
  WindowContext& ctx = ctx_;
  QPointer<FileManagerView> self(this);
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
    QObject::connect(field, &QLineEdit::textChanged, error, [error] { error->hide(); });
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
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
  try {
    co_await shown;
  } catch (const DialogError&) {
  }
}

void FileManagerView::selectAll() {
  selectedItems().selectAll(controller_.directory.entries);
  list_->viewport()->update();
}

// --- Columns and header

void FileManagerView::handleColumnProportions(double width) {
  if (!_lastWindowWidth) {
    _lastWindowWidth = width;
    _nameWidth = _modifiedWidth = _sizeWidth = 0.115 * width;
    _minColumnWidth = 0.115 * width / 3;
  }
  if (width == *_lastWindowWidth || *_lastWindowWidth == 0) return;
  const double f = width / *_lastWindowWidth;
  _lastWindowWidth = width;
  _minColumnWidth *= f;
  _nameWidth *= f;
  _modifiedWidth *= f;
  _sizeWidth *= f;
  header_->update();
  list_->viewport()->update();
}

void FileManagerView::onDrag(int which, double dx) {
  double& left = which == 0 ? _nameWidth : _modifiedWidth;
  double& right = which == 0 ? _modifiedWidth : _sizeWidth;
  if (_minColumnWidth >= left + dx || _minColumnWidth >= right - dx) return;
  left = std::max(left + dx, _minColumnWidth);
  right = std::max(right - dx, _minColumnWidth);
  header_->update();
  list_->viewport()->update();
}

int FileManagerView::sortArrow(SortBy column) const {
  if (controller_.sortBy != column) return 0;
  return controller_.sortAscending ? 1 : -1;
}

void FileManagerView::onHeaderTap(SortBy column) {
  const int arrow = sortArrow(column);
  controller_.changeSortStyle(column, arrow == 0 ? true : arrow < 0);
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window()) handleColumnProportions(window()->width());
}

void FileManagerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window()) handleColumnProportions(window()->width());
}

// --- Selection by mouse

void FileManagerView::onRowTap(const EntryPtr& entry, Qt::KeyboardModifiers modifiers) {
  list_->setFocus(Qt::MouseFocusReason);
  const qint64 now = nowMs();
  const qint64 previous = _lastTapTime;
  _lastTapTime = now;
  bool isDouble = false;
  if (entry == _lastTapEntry && now - previous < doubleClickTime(ctx_)) {
    isDouble = true;
  } else if (entry != _lastTapEntry) {
    _lastTapEntry = entry;
  }
  if (isDouble) {
    [[maybe_unused]] auto t = controller_.openDirectory(entry->path);
    selectedItems().clear();
    return;
  }
  auto& sel = selectedItems();
  if (modifiers & Qt::ControlModifier) {
    const auto& items = sel.items.value();
    if (std::find(items.begin(), items.end(), entry) != items.end()) {
      sel.remove(entry);
    } else {
      sel.add(entry);
    }
  } else if (modifiers & Qt::ShiftModifier) {
    const EntryList visible = filteredEntries();
    std::vector<int> idx;
    for (const auto& e : sel.items.value()) {
      const int i = indexOf(visible, e);
      if (i >= 0) idx.push_back(i);
    }
    const int tapped = indexOf(visible, entry);
    if (tapped >= 0) idx.push_back(tapped);
    sel.clear();
    if (!idx.empty()) {
      const auto [lo, hi] = std::minmax_element(idx.begin(), idx.end());
      EntryList range;
      for (int i = *lo; i <= *hi; ++i) {
        const auto& e = visible[static_cast<size_t>(i)];
        if (!e->isDrive()) range.push_back(e);
      }
      sel.items.replace(range);
    }
  } else {
    sel.clear();
    sel.add(entry);
  }
  list_->viewport()->update();
}

QStringList FileManagerView::rowMenuItems(const EntryPtr& entry) const {
  if (!entry || entry->isDrive()) return {};
  if (versionCmp(ctx_, controller_.peerVersion(), QStringLiteral("1.3.0")) < 0) return {};
  return {translate(ctx_, QStringLiteral("Rename"))};
}

// --- Keyboard

bool FileManagerView::onFileListKey(QKeyEvent* event) {
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  const int n = static_cast<int>(controller_.directory.entries.size());
  const bool shift = mods == Qt::ShiftModifier;
  const bool plain = mods == Qt::NoModifier || (mods == Qt::NoModifier && (event->modifiers() & Qt::KeypadModifier));
  if (!plain && !shift) return false;
  switch (event->key()) {
    case Qt::Key_Up:
      moveSelectionByKey(-1, shift);
      return true;
    case Qt::Key_Down:
      moveSelectionByKey(1, shift);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return plain;
    case Qt::Key_PageUp:
      moveSelectionByKey(pageDelta(false), shift);
      return true;
    case Qt::Key_PageDown:
      moveSelectionByKey(pageDelta(true), shift);
      return true;
    case Qt::Key_Home:
      moveSelectionByKey(-n, shift);
      return true;
    case Qt::Key_End:
      moveSelectionByKey(n, shift);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!plain) return false;
      openSelected();
      return true;
    default:
      break;
  }
  if (!event->text().isEmpty() && !shift && plain) {
    typeAhead(event->text());
    return true;
  }
  if (shift && !event->text().isEmpty()) {
    typeAhead(event->text());
    return true;
  }
  return false;
}

void FileManagerView::moveSelectionByKey(int delta, bool extend) {
  const EntryList entries = filteredEntries();
  EntryList result = navigateSelection(entries, selectedItems().items.value(), delta, extend);
  if (result.empty()) return;
  EntryList kept;
  for (const auto& e : result) {
    if (!e->isDrive()) kept.push_back(e);
  }
  selectedItems().items.replace(kept);
  scrollToRow(indexOf(entries, result.back()));
  list_->viewport()->update();
}

void FileManagerView::scrollToRow(int i) {
  if (i < 0) return;
  auto* bar = list_->verticalScrollBar();
  const int top = FileListArea::kRowHeight * i;
  const int p = bar->value();
  const int h = list_->viewport()->height();
  if (p > top) {
    bar->setValue(top);
  } else if (top + FileListArea::kRowHeight > p + h) {
    bar->setValue(top + FileListArea::kRowHeight - h);
  }
}

int FileManagerView::pageDelta(bool forward) const {
  const double p = list_->verticalScrollBar()->value();
  const double h = list_->viewport()->height();
  const int first = static_cast<int>(std::ceil(p / FileListArea::kRowHeight));
  const int last = static_cast<int>(std::floor((p + h) / FileListArea::kRowHeight)) - 1;
  const int page = std::max(last - first, 1);
  const EntryList visible = filteredEntries();
  const auto& sel = selectedItems().items.value();
  int anchor = sel.empty() ? -1 : indexOf(visible, sel.back());
  if (anchor < 0) anchor = forward ? -1 : static_cast<int>(visible.size());
  if (forward) return anchor < last ? last - anchor : page;
  return anchor > first ? first - anchor : -page;
}

void FileManagerView::openSelected() {
  const auto& sel = selectedItems().items.value();
  if (sel.size() != 1 || sel.front()->entryType >= 4) return;
  const QString path = sel.front()->path;
  [[maybe_unused]] auto t = controller_.openDirectory(path);
  selectedItems().clear();
}

void FileManagerView::typeAhead(const QString& character) {
  if (character.size() == 1) {
    const ushort c = character.at(0).unicode();
    if (c <= 31 || (c >= 127 && c <= 159)) return;
  }
  const ListSearchAction action = _typeAheadBuffer->input(character.toLower());
  const QString buffer = _typeAheadBuffer->buffer();
  const EntryList& all = controller_.directory.entries;
  auto matches = [&](const EntryPtr& e) { return e->name.toLower().startsWith(buffer); };
  if (action == ListSearchAction::search) {
    qDebug().noquote() << "searching for " + buffer;
    selectedItems().clear();
    for (size_t i = 0; i < all.size(); ++i) {
      if (matches(all[i])) {
        jumpToEntry(all[i], static_cast<int>(i));
        return;
      }
    }
    return;
  }
  qDebug().noquote() << "searching next for " + buffer;
  const auto& sel = selectedItems().items.value();
  int start = 0;
  if (!sel.empty()) {
    const int at = indexOf(all, sel.front());
    if (at < 0) return;
    start = at + 1;
  }
  for (size_t i = static_cast<size_t>(start); i < all.size(); ++i) {
    if (matches(all[i])) {
      jumpToEntry(all[i], static_cast<int>(i));
      return;
    }
  }
  qDebug().noquote() << "restart search from head";
  for (size_t i = 0; i < all.size(); ++i) {
    if (matches(all[i])) {
      jumpToEntry(all[i], static_cast<int>(i));
      return;
    }
  }
  selectedItems().clear();
}

void FileManagerView::jumpToEntry(const EntryPtr& entry, int index) {
  selectedItems().clear();
  auto* bar = list_->verticalScrollBar();
  bar->setValue(std::clamp(FileListArea::kRowHeight * index, bar->minimum(), bar->maximum()));
  selectedItems().add(entry);
  qDebug().noquote() << "focused on " + entry->name;
  list_->viewport()->update();
}

}  // namespace ui
