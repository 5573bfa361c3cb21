/*
 * Sets up one file pane and keeps its list, header and columns in step with a FileController. The
 * constructor builds the widgets and then subscribes: a directory change puts the filtered entries
 * into the model and renews the path bar, a selection change repaints the rows and refreshes the
 * tools. Input on the header goes the other way, as a new sort order for the controller or as a
 * column width kept in the pane. The widths scale with the window and not with the pane, and stay
 * zero until the first resize or show.
 */
#include "desktop/files/file_manager_view.h"

#include <QDateTime>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/files/file_manager_view_internal.h"
#include "ground/window_context.h"
#include "models/file_controller.h"
#include "models/file_fetcher.h"
#include "models/model.h"
#include "models/path_util.h"
#include "widgets/small_widgets.h"

namespace ui {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

int doubleClickTime(WindowContext& ctx) {
  if (auto b = bind(ctx)) {
    if (auto t = (*b)->getDoubleClickTime()) return *t;
  }
  // Used when there is no bridge or it gives no time. The unit is milliseconds, as in nowMs.
  return 500;
}

namespace {

constexpr int kHeaderHeight = 25;

// The header's items and the two dividers.
class ListHeader : public QWidget {
 public:
  explicit ListHeader(FileManagerView& pane) : pane_(pane) { setFixedHeight(kHeaderHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Each divider takes one pixel. With name and modified both 115 wide the dividers lie at 115
    // and 231, and Size runs from 232 to the right edge. The mouse handlers below compute the same
    // two positions and must change together with these.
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
      // The 22 pixels held back leave room for the arrow. In a column 115 wide the label gets at
      // most 93, so the arrow's centre lies at 105 or less and its right tip at 109, still inside
      // the column.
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
    // Within 3 pixels of a divider a press starts a drag and does not sort; for a divider at 115
    // that is 112 to 118.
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
    // The step is measured from the last event and not from the press, so lastX_ moves on even
    // when the pane refuses the step. Moves without a button arrive too, as the pane turns mouse
    // tracking on for the header, and they just choose the cursor.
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

}  // namespace

// --- FileManagerView

FileManagerView::FileManagerView(WindowContext& ctx, FileController& controller, FFI& ffi, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller), ffi_(&ffi) {
  setObjectName(controller.isLocal ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
  _typeAheadBuffer = std::make_unique<TimeoutStringBuffer>(uiClock(ctx));
  // Places the last tap further back than the double-click time, so the first tap on a row cannot
  // pass for the second of a pair.
  _lastTapTime = nowMs() - doubleClickTime(ctx) - 1000;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(8);
  // Head, header and list have to be made before the rebuild and refresh calls at the end, which
  // use their widgets without a null check.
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
  // The listener holds a bare this, so it is taken off when the pane is destroyed. The controller
  // is captured by reference and has to outlive the pane.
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
  // The values are parameters and not captures because they must survive the wait in the
  // coroutine's frame. The pane may be closed before the answer comes, hence the QPointer. An
  // error or an empty answer leaves the badge's text unchanged.
  [](QPointer<FileManagerView> self, CorvalisImpl* bridge, QUuid sid, bool isRemote) -> QCoro::Task<void> {
    auto asked = bridge->sessionGetPlatform(sid, isRemote);
    auto answer = co_await asked;
    if (!self) co_return;
    self->platform_ = answer.value_or(QString());
    if (self->badge_ && !self->platform_.isEmpty()) {
      // A platform other than these three is shown as win.
      const QString name = self->platform_ == QLatin1String("Mac OS") ? QStringLiteral("mac")
                           : self->platform_ == QLatin1String("Linux") || self->platform_ == QLatin1String("Android")
                               ? self->platform_.toLower()
                               : QStringLiteral("win");
      self->badge_->setText(name);
      self->badge_->setToolTip(plainToolTip(self->platform_));
    }
  }(self, &**b, controller_.sessionId(), !isLocal());
}

EntryList FileManagerView::filteredEntries() const {
  const auto& all = controller_.directory.entries;
  if (_filterText.isEmpty()) return all;
  EntryList out;
  for (const auto& e : all) {
    // Case counts: "doc" finds mydoc.txt but not Doc.txt.
    if (e->name.contains(_filterText, Qt::CaseSensitive)) out.push_back(e);
  }
  return out;
}

void FileManagerView::rebuildList() {
  model_.setEntries(filteredEntries());
  header_->update();
  emit rendered();
}

void FileManagerView::selectAll() {
  selectedItems().selectAll(controller_.directory.entries);
  list_->viewport()->update();
}

// --- Columns and header

void FileManagerView::handleColumnProportions(double width) {
  // The first call sets the widths and then leaves at the next test, as the stored width equals
  // the given one. At 1000 pixels each column gets 115 and the minimum is about 38.3. Widening to
  // 1200 multiplies them by 1.2, to 138 and 46, so columns moved by dragging keep their share.
  if (!_lastWindowWidth) {
    _lastWindowWidth = width;
    _nameWidth = _modifiedWidth = _sizeWidth = 0.115 * width;
    _minColumnWidth = 0.115 * width / 3;
  }
  // A stored width of 0 has to stop here, as it is the divisor below.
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
  // A step that would take either column down to the minimum is refused whole and not cut short:
  // with both at 115 and a minimum of 38.3, a dx of -80 would leave 35, so nothing moves. An
  // accepted step gives one column what the other loses.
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
  // A column that is not sorted yet starts ascending; the sorted one flips, so an arrow of 1 asks
  // for descending and -1 for ascending.
  controller_.changeSortStyle(column, arrow == 0 ? true : arrow < 0);
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window()) handleColumnProportions(window()->width());
}

void FileManagerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window may have been resized while the pane was hidden, so the widths are checked again on
  // show.
  if (window()) handleColumnProportions(window()->width());
}
}  // namespace ui
