// Selection in a file pane: by mouse, by keys, and by typing the start of a name.
#include "desktop/files/file_manager_view.h"

#include <QDebug>
#include <QKeyEvent>
#include <QScrollBar>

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

namespace {

// Compares the entry pointers, not names or paths, and gives -1 when the entry is absent.
int indexOf(const EntryList& list, const EntryPtr& e) {
  const auto it = std::find(list.begin(), list.end(), e);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

}  // namespace

// --- navigateSelection

EntryList navigateSelection(const EntryList& entries, const EntryList& selected, int delta, bool extend) {
  if (entries.empty()) return {};
  const int n = static_cast<int>(entries.size());
  const int anchor = selected.empty() ? -1 : indexOf(entries, selected.back());
  // Without a usable anchor the start lies just outside the list, so one step down lands on the
  // first row and one step up on the last.
  const int current = anchor >= 0 ? anchor : (delta > 0 ? -1 : n);
  const int target = std::clamp(current + delta, 0, n - 1);
  if (!extend || anchor < 0) return {entries[static_cast<size_t>(target)]};
  int start = indexOf(entries, selected.front());
  if (start < 0) start = anchor;
  const int step = target < start ? -1 : 1;
  EntryList out;
  // The test comes after the push, so the target is included in either direction, and a target
  // equal to the start gives one entry.
  for (int i = start;; i += step) {
    out.push_back(entries[static_cast<size_t>(i)]);
    if (i == target) break;
  }
  return out;
}

// --- Selection by mouse

void FileManagerView::onRowTap(const EntryPtr& entry, Qt::KeyboardModifiers modifiers) {
  list_->setFocus(Qt::MouseFocusReason);
  const qint64 now = nowMs();
  // The earlier time is kept before it is overwritten. With an interval of 500, taps on one entry
  // at 1000 and 1400 make a double click, while taps at 1000 and 1500 do not.
  const qint64 previous = _lastTapTime;
  _lastTapTime = now;
  bool isDouble = false;
  if (entry == _lastTapEntry && now - previous < doubleClickTime(ctx_)) {
    isDouble = true;
  } else if (entry != _lastTapEntry) {
    _lastTapEntry = entry;
  }
  // This is decided before the modifiers are looked at, so a double click opens the entry even
  // with Ctrl or Shift held.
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
    // Shift selects everything from the lowest to the highest position among the selected rows and
    // the tapped one. With 2 and 5 selected, a tap on 3 still gives 2 to 5, so Shift never shrinks
    // the span. Selected entries that the filter hides do not count.
    const EntryList visible = filteredEntries();
    std::vector<int> idx;
    for (const auto& e : sel.items.value()) {
      const int i = indexOf(visible, e);
      if (i >= 0) idx.push_back(i);
    }
    const int tapped = indexOf(visible, entry);
    if (tapped >= 0) idx.push_back(tapped);
    // The positions were collected above because clearing empties the list they come from.
    sel.clear();
    if (!idx.empty()) {
      const auto [lo, hi] = std::minmax_element(idx.begin(), idx.end());
      EntryList range;
      for (int i = *lo; i <= *hi; ++i) {
        const auto& e = visible[static_cast<size_t>(i)];
        // Drives inside the span are skipped.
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

// An empty list tells the caller to show no menu. Drives have none, nor does any entry when the
// peer's version compares below 1.3.0.
QStringList FileManagerView::rowMenuItems(const EntryPtr& entry) const {
  if (!entry || entry->isDrive()) return {};
  if (versionCmp(ctx_, controller_.peerVersion(), QStringLiteral("1.3.0")) < 0) return {};
  return {translate(ctx_, QStringLiteral("Rename"))};
}

// --- Keyboard

bool FileManagerView::onFileListKey(QKeyEvent* event) {
  // The keypad flag is masked out, so keypad keys count as plain ones.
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
      // Plain Left and Right are taken without doing anything, which keeps them from the scroll
      // area.
      return plain;
    case Qt::Key_PageUp:
      moveSelectionByKey(pageDelta(false), shift);
      return true;
    case Qt::Key_PageDown:
      moveSelectionByKey(pageDelta(true), shift);
      return true;
    case Qt::Key_Home:
      // A step of the whole entry count reaches past the end from any row, and navigateSelection
      // clamps it to the first or last one.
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

// Drives are taken out of the new selection, but scrolling still follows the row the step landed
// on. Nothing changes when no entries are shown.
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

// Scrolls no further than needed to show the whole row. With rows 30 high and a viewport of 200 at
// offset 0, row 7 ends at 240, so the offset becomes 40. A row already in full view moves nothing.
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

// The first press goes to the edge of the fully visible rows and the next one moves a page. With
// rows 30 high, an offset of 45 and a height of 200, those rows are 2 to 7: from row 4 forward
// gives 3, and from row 7 it gives 5.
int FileManagerView::pageDelta(bool forward) const {
  const double p = list_->verticalScrollBar()->value();
  const double h = list_->viewport()->height();
  const int first = static_cast<int>(std::ceil(p / FileListArea::kRowHeight));
  const int last = static_cast<int>(std::floor((p + h) / FileListArea::kRowHeight)) - 1;
  // At least one row, so that paging still moves in a very low pane.
  const int page = std::max(last - first, 1);
  const EntryList visible = filteredEntries();
  const auto& sel = selectedItems().items.value();
  int anchor = sel.empty() ? -1 : indexOf(visible, sel.back());
  // These are the same outside positions that navigateSelection starts from, so the step lands on
  // the intended row when nothing is selected.
  if (anchor < 0) anchor = forward ? -1 : static_cast<int>(visible.size());
  if (forward) return anchor < last ? last - anchor : page;
  return anchor > first ? first - anchor : -page;
}

void FileManagerView::openSelected() {
  const auto& sel = selectedItems().items.value();
  // Only a single entry of a type below 4 is opened; several entries or a file leave the selection
  // alone.
  if (sel.size() != 1 || sel.front()->entryType >= 4) return;
  // The path is copied because sel refers to the list that is cleared below.
  const QString path = sel.front()->path;
  [[maybe_unused]] auto t = controller_.openDirectory(path);
  selectedItems().clear();
}

void FileManagerView::typeAhead(const QString& character) {
  if (character.size() == 1) {
    const ushort c = character.at(0).unicode();
    // Control characters, including 127 to 159, must not enter the search buffer.
    if (c <= 31 || (c >= 127 && c <= 159)) return;
  }
  // The buffer decides between a new search from the top and a step to the next match. Its input
  // is lowered here, as the names are in matches, so case does not count.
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
    // The step starts after the selected entry and wraps round. With apple, avocado and banana and
    // the buffer "a", apple leads to avocado, and avocado leads back to apple.
    start = at + 1;
  }
  for (size_t i = static_cast<size_t>(start); i < all.size(); ++i) {
    if (matches(all[i])) {
      jumpToEntry(all[i], static_cast<int>(i));
      return;
    }
  }
  qDebug().noquote() << "restart search from head";
  // Starting from the head also covers the selected entry, so a sole match is selected again.
  for (size_t i = 0; i < all.size(); ++i) {
    if (matches(all[i])) {
      jumpToEntry(all[i], static_cast<int>(i));
      return;
    }
  }
  selectedItems().clear();
}

// Puts the row at the top of the viewport as far as the range allows, unlike scrollToRow. The
// entry must not be a reference into the selection, which is cleared before it is added.
void FileManagerView::jumpToEntry(const EntryPtr& entry, int index) {
  selectedItems().clear();
  auto* bar = list_->verticalScrollBar();
  bar->setValue(std::clamp(FileListArea::kRowHeight * index, bar->minimum(), bar->maximum()));
  selectedItems().add(entry);
  qDebug().noquote() << "focused on " + entry->name;
  list_->viewport()->update();
}

}  // namespace ui
