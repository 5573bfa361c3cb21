// The list of a file pane: its rows as painted and as assistive tools see them, and its model.
#include "desktop/files/file_manager_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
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
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// A painted row as assistive tools see it: a list item named after its entry.
class FileRowAccessible : public QAccessibleInterface {
 public:
  FileRowAccessible(FileListArea* list, int row) : list_(list), row_(row) {}
  // The QPointer turns null once the list is destroyed, and the row bound fails once the model
  // holds fewer entries. The overrides that read the list go through this test or check list_
  // themselves, because a tool may still hold the row after either change.
  bool isValid() const override { return list_ && row_ < list_->model().rowCount(); }
  // A row is only painted and has no QObject of its own. Qt therefore cannot tie the interface to
  // an object's lifetime, and the list has to delete it through dropRowAccessibles.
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
  // A row stays selectable even when it is no longer valid, but then carries the invalid flag and
  // nothing else is read from the list.
  QAccessible::State state() const override {
    QAccessible::State state;
    state.selectable = true;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selected = list_->rowSelected(row_);
    // Both rectangles are in screen coordinates, since rect() comes from rowRect. A row scrolled
    // wholly out of the viewport has no overlap and is reported as both invisible and offscreen.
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
  // Comparing pointers works because rowAccessible hands out the same interface for a row until
  // the next model reset. The search creates interfaces for the rows it passes, and gives -1 for
  // anything that is not a row.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < childCount(); ++i) {
      if (area()->rowAccessible(i) == child) return i;
    }
    return -1;
  }
  // The point arrives in screen coordinates and is mapped to the viewport before rowAt adds the
  // scroll offset. Below the last row rowAt gives -1, which rowAccessible turns into null.
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = area()->viewport()->mapFromGlobal(QPoint(x, y));
    return area()->rowAccessible(area()->rowAt(local.y()));
  }

 private:
  FileListArea* area() const { return static_cast<FileListArea*>(widget()); }
};

// Returning null for other objects lets Qt go on to its other factories. Qt owns the interface
// that is returned.
QAccessibleInterface* fileListAccessibleFactory(const QString&, QObject* object) {
  if (auto* list = qobject_cast<FileListArea*>(object)) return new FileListAccessible(list);
  return nullptr;
}

}  // namespace

// --- FileListModel

void FileListModel::setEntries(EntryList entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

// Out-of-range rows give null, so callers can pass the -1 of rowAt straight in and test the result
// once.
EntryPtr FileListModel::entryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
  return entries_[static_cast<size_t>(row)];
}

// The model is flat: a valid parent is itself a row and has no children.
int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QString FileListModel::modifiedText(const Entry& e) {
  if (e.isDrive()) return QStringLiteral(" ");
  return e.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

// Entry types below 4 are the ones painted with a folder or drive icon, and they show no size.
QString FileListModel::sizeText(const Entry& e) {
  if (e.entryType < 4) return QString();
  return readableFileSize(static_cast<double>(e.size));
}

// The name is the one column where the roles differ: the display text goes through nonBreaking,
// while the tool tip gives the name as it is. The other columns return the same text for both
// roles.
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
  // One factory serves every list in the process, so the first list constructed installs it and
  // later ones skip the call.
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(fileListAccessibleFactory); });
  // The order matters. The range is set first so that the offset fits the new row count, and the
  // old row interfaces are dropped before tools are told of the change, so that a tool asking
  // again gets interfaces made for the new entries.
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
    updateRange();
    viewport()->update();
    dropRowAccessibles();
    QAccessibleEvent changed(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&changed);
  });
}

// The row interfaces are registered with Qt by id and not owned by the widget, so they have to be
// deleted here.
FileListArea::~FileListArea() {
  dropRowAccessibles();
}

// Gives screen coordinates, as assistive tools expect. A row above the visible part gets a
// position above the viewport; the result is not clipped.
QRect FileListArea::rowRect(int row) const {
  const QRect local(0, row * kRowHeight - verticalScrollBar()->value(), viewport()->width(),
                    kRowHeight);
  return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

bool FileListArea::rowSelected(int row) const {
  const auto& selected = pane_.selectedItems().items.value();
  return std::find(selected.begin(), selected.end(), model_.entryAt(row)) != selected.end();
}

// Interfaces are made on first request and kept by id, with 0 meaning not made yet. Asking twice
// for a row gives the same pointer, which indexOfChild relies on.
QAccessibleInterface* FileListArea::rowAccessible(int row) {
  if (row < 0 || row >= model_.rowCount()) return nullptr;
  // Growing fills the new places with 0 and keeps the ids already given out.
  if (rowAccessibleIds_.size() < static_cast<size_t>(model_.rowCount()))
    rowAccessibleIds_.resize(model_.rowCount(), 0);
  auto& id = rowAccessibleIds_[static_cast<size_t>(row)];
  if (id == 0) id = QAccessible::registerAccessibleInterface(new FileRowAccessible(this, row));
  return QAccessible::accessibleInterface(id);
}

// An interface knows only its row number, so after a reset it would speak for whatever entry has
// moved into that row. Clearing the ids makes rowAccessible build new ones.
void FileListArea::dropRowAccessibles() {
  for (const auto id : rowAccessibleIds_) {
    if (id != 0) QAccessible::deleteAccessibleInterface(id);
  }
  rowAccessibleIds_.clear();
}

// Takes y in viewport coordinates and gives -1 below the last row. With rows 30 high, an offset of
// 45 and y 20, 65 / 30 gives row 2.
int FileListArea::rowAt(int y) const {
  const int row = (y + verticalScrollBar()->value()) / kRowHeight;
  return row < model_.rowCount() ? row : -1;
}

// Must run whenever the row count or the viewport height changes. Ten rows of 30 in a viewport of
// 200 give a maximum of 100, which puts the last row at the bottom edge; a list that fits gives 0.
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
  // Only rows touching the viewport are painted. With rows 30 high, an offset of 45 and a height
  // of 100, these are rows 1 to 4. An empty model gives a last row of -1, so the loop does not
  // run.
  const int last = std::min(model_.rowCount() - 1, (offset + viewport()->height()) / kRowHeight);
  const auto& selected = pane_.selectedItems().items.value();
  QFont small = font();
  for (int row = first; row <= last; ++row) {
    auto e = model_.entryAt(row);
    const bool isSelected = std::find(selected.begin(), selected.end(), e) != selected.end();
    // The row is inset by one pixel above and below, which leaves a gap of two between
    // neighbouring cards.
    QRectF r(0, row * kRowHeight - offset + 1, viewport()->width(), kRowHeight - 2);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, isSelected ? QColor::fromRgba(kAccent) : theme.cardColor);
    // The outline marks the row whose menu is open, which need not be selected.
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
    // The font is set again for each row because the previous row left the painter with the small
    // one.
    p.setFont(font());
    // The columns follow the widths kept by the pane. With nameW 200 and modW 150 the name runs
    // from 26 to 198, the date from 203 to 351, and the size starts at 354. Each width is held at
    // 0 or more, so a very narrow column gives an empty rectangle instead of a negative one.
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
  // Other buttons only take the focus, so a right click leaves the selection as it was. So does a
  // left click below the last row.
  if (event->button() != Qt::LeftButton) return;
  const int row = rowAt(static_cast<int>(event->position().y()));
  if (row < 0) return;
  pane_.onRowTap(model_.entryAt(row), event->modifiers());
}

void FileListArea::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos().y());
  auto entry = model_.entryAt(row);
  // An empty item list from rowMenuItems means that the entry has no menu at all.
  if (!entry || pane_.rowMenuItems(entry).isEmpty()) return;
  // exec runs its own event loop, so the list is repainted while the menu is open and paintEvent
  // finds the entry to outline. It is reset as soon as the menu closes, and the local copy of
  // entry serves for the rename.
  pane_.contextEntry_ = entry;
  viewport()->update();
  QMenu menu(this);
  QAction* rename = menu.addAction(translate(pane_.ctx(), QStringLiteral("Rename")));
  QAction* chosen = menu.exec(event->globalPos());
  pane_.contextEntry_.reset();
  viewport()->update();
  // Dismissing the menu gives null, which never equals the action.
  if (chosen == rename) {
    [[maybe_unused]] auto t = pane_.controller().renameAction(entry, pane_.isLocal());
  }
}

void FileListArea::keyPressEvent(QKeyEvent* event) {
  // Keys the pane does not take go on to the scroll area's own handling.
  if (!pane_.onFileListKey(event)) QAbstractScrollArea::keyPressEvent(event);
}

// Moving the pointer over the list is enough to give it the keyboard, so keys act on the pane
// under the pointer without a click.
void FileListArea::enterEvent(QEnterEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QAbstractScrollArea::enterEvent(event);
}

}  // namespace ui
