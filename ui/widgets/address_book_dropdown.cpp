/*
 * Orders and filters the address-book names, draws the closed drop-down and runs its pop-up list.
 * Each opening builds a new pop-up, and its rows are rebuilt from the model's names at every edit
 * of the search. Rows show the translated name but carry the stored one, which a click passes on
 * to be made current in the model and saved as a local option.
 */
#include "widgets/address_book.h"

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"

namespace ui {

namespace {


constexpr int kItemHeight = 36;

QString personalName() { return QString::fromLatin1(kPersonalAddressBookName); }

}  // namespace

// With books zoo, the personal one and Bar, the result is personal, divider, Bar, zoo. Repeated
// personal names collapse into one row.
std::vector<AbDropdownItem> abDropdownItems(const QStringList& names) {
  QStringList others = names;
  const bool hadPersonal = others.removeAll(personalName()) > 0;
  // The sort is stable, so names that differ only in case keep their incoming order.
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  std::vector<AbDropdownItem> items;
  if (hadPersonal) items.push_back({personalName(), false});
  // The added 1 stands for the personal book, taken out above; a lone personal book gets no
  // divider.
  const bool divider = hadPersonal && others.size() + 1 >= 2;
  if (divider) items.push_back({QString(), true});
  for (const QString& name : others) items.push_back({name, false});
  return items;
}

// An empty search is contained in every name, so it keeps all books.
bool abDropdownMatches(const QString& name, const QString& search) {
  return name.toLower().contains(search.toLower());
}

// --- The book drop-down.

AbDropdown::AbDropdown(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("abDropdown"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  refresh();
}

QSize AbDropdown::sizeHint() const { return {160, 34}; }

void AbDropdown::refresh() {
  // When the option is fixed the user may not switch books, so the control is disabled; painting
  // dims it and opening refuses.
  setEnabled(!isOptionFixed(ctx_, QStringLiteral("current-ab-name")));
  if (AbModel* ab = globalAbModel(ctx_)) setToolTip(plainToolTip(ab->translatedName(ab->currentName())));
  update();
}

void AbDropdown::paintEvent(QPaintEvent*) {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor text = palette().color(QPalette::WindowText);
  if (!isEnabled()) text.setAlphaF(0.5);
  // Leaves 22 pixels at the right for the arrow, centred 12 from the edge, and 2 at the bottom for
  // the line.
  const QRect area = rect().adjusted(4, 0, -22, -2);
  p.setPen(text);
  p.drawText(area, Qt::AlignCenter,
             fontMetrics().elidedText(ab->translatedName(ab->currentName()), Qt::ElideRight, area.width()));
  // The drop-down arrow.
  QPainterPath arrow;
  const QPointF c(width() - 12, height() / 2.0);
  arrow.moveTo(c + QPointF(-5, -2));
  arrow.lineTo(c + QPointF(5, -2));
  arrow.lineTo(c + QPointF(0, 3));
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(text);
  p.drawPath(arrow);
  QColor line = text;
  line.setAlphaF(0.3);
  p.fillRect(QRectF(0, height() - 1, width(), 1), line);
}

void AbDropdown::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) openList();
}

void AbDropdown::openList() {
  // Tested here as well as on the click, because this method can be called directly.
  if (!isEnabled()) return;
  if (popup_) popup_->close();
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("abDropdownList"));
  // The pop-up deletes itself on closing, also when a click outside dismisses it, and popup_ then
  // becomes null.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(4, 4, 4, 4);
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("abDropdownSearch"));
  search_->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
  column->addWidget(search_);
  list_ = new QListWidget;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(list_);
  popup_ = popup;
  connect(search_, &QLineEdit::textChanged, this, [this] { fillList(); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Copied out of the item, since choosing closes the pop-up that owns it. The divider carries
    // an empty name and so picks nothing.
    const QString name = item->data(Qt::UserRole).toString();
    if (!name.isEmpty()) choose(name);
  });
  fillList();
  // Counts the rows just filled in, the divider included. Three rows give 3 * 36 + 56 = 164
  // pixels; from eight on the height stays at 344 and the list scrolls.
  const int rows = std::min(list_->count(), 8);
  popup->resize(std::max(width(), 180), rows * kItemHeight + 56);
  popup->move(mapToGlobal(QPoint(0, height())));
  popup->show();
  search_->setFocus(Qt::PopupFocusReason);
}

void AbDropdown::fillList() {
  AbModel* ab = globalAbModel(ctx_);
  if (!list_ || !ab) return;
  list_->clear();
  const QString search = search_ ? search_->text() : QString();
  for (const AbDropdownItem& item : abDropdownItems(ab->addressBookNames())) {
    auto* row = new QListWidgetItem;
    if (item.divider) {
      // Only between entries that the search keeps.
      if (!search.isEmpty()) {
        // The row is not in the list yet, so nothing else would free it.
        delete row;
        continue;
      }
      row->setFlags(Qt::NoItemFlags);
      row->setSizeHint(QSize(10, 4));
      row->setData(Qt::UserRole, QString());
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      list_->addItem(row);
      // The line can be set only once the row belongs to the list, which then owns the widget.
      list_->setItemWidget(row, line);
      continue;
    }
    // Matches the stored name, not the translated text that the row shows.
    if (!abDropdownMatches(item.name, search)) {
      delete row;
      continue;
    }
    const QString shown = ab->translatedName(item.name);
    row->setText(fontMetrics().elidedText(shown, Qt::ElideRight, std::max(60, width() - 24)));
    row->setToolTip(plainToolTip(shown));
    // The stored name travels with the row because its text may be translated and shortened.
    row->setData(Qt::UserRole, item.name);
    row->setSizeHint(QSize(10, kItemHeight));
    list_->addItem(row);
  }
}

QStringList AbDropdown::listedRows() const {
  QStringList rows;
  if (!list_) return rows;
  for (int i = 0; i < list_->count(); ++i) rows << list_->item(i)->data(Qt::UserRole).toString();
  return rows;
}

// Closes the list first, even if the globals turn out to be missing. The model's switch is started
// but not awaited, so the option is stored without waiting for its outcome.
void AbDropdown::choose(const QString& name) {
  if (popup_) popup_->close();
  auto global = globalFFI(ctx_);
  if (!global) return;
  [[maybe_unused]] auto setting = global->abModel().setCurrentName(name);
  if (auto b = bind(ctx_)) [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("current-ab-name"), name);
  update();
}

}  // namespace ui
