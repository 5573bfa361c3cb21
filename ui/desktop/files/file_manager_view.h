#pragma once
// One pane of the file-transfer window: its head (side badge, navigation,
// path bar, search, tools and the transfer button) and the list of the
// pane's folder with a sortable header, resizable columns, selection by mouse
// and keys, type-to-search and the row menu. The pane owns no file data: the
// listing, the selection and the sort belong to its FileController.

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "models/file_directory.h"

class QAccessibleInterface;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace ui {

struct WindowContext;
class FFI;
class FileController;
class TimeoutStringBuffer;
class FileManagerView;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// The new selection after a key move of `delta` rows (extending the range
// from its first entry with `extend`); empty when `entries` is.
EntryList navigateSelection(const EntryList& entries, const EntryList& selected, int delta, bool extend);

// The visible entries of a pane: three columns, name, modified time and size.
class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit FileListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setEntries(EntryList entries);
  const EntryList& entries() const { return entries_; }
  EntryPtr entryAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // "yyyy-MM-dd HH:mm:ss" and three spaces; one space for a drive.
  static QString modifiedText(const Entry& entry);
  static QString sizeText(const Entry& entry);

 private:
  EntryList entries_;
};

// The rows of the list, 30 high, drawn from the model.
class FileListArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 30;
  FileListArea(FileManagerView& pane, FileListModel& model);
  ~FileListArea() override;
  int rowAt(int y) const;
  void updateRange();

  // What assistive tools read of a row: its entry, its place on the screen (global), whether it
  // is selected. The row interfaces live until the listing changes.
  const FileListModel& model() const { return model_; }
  QRect rowRect(int row) const;
  bool rowSelected(int row) const;
  QAccessibleInterface* rowAccessible(int row);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The second press of a quick pair comes as this event, which a scroll area drops: the list
  // takes it as the press it is, and the pair of taps opens the entry.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void dropRowAccessibles();

  FileManagerView& pane_;
  FileListModel& model_;
  std::vector<unsigned> rowAccessibleIds_;  // QAccessible::Id by row, 0 while none was asked for
};

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(WindowContext& ctx, FileController& controller, FFI& ffi, QWidget* parent = nullptr);
  ~FileManagerView() override;

  WindowContext& ctx() const;
  FileController& controller() const { return controller_; }
  bool isLocal() const;
  SelectedItems& selectedItems() const;

  void onSearchText(const QString& text);
  const QString& filterText() const { return _filterText; }
  LocationStatus locationState() const { return _locationState; }
  void setLocationState(LocationStatus state);
  EntryList filteredEntries() const;
  // Column widths and the smallest width a divider may leave.
  double nameWidth() const { return _nameWidth; }
  double modifiedWidth() const { return _modifiedWidth; }
  double sizeWidth() const { return _sizeWidth; }
  double minColumnWidth() const { return _minColumnWidth; }
  // `which` 0: the divider between name and modified, 1: between modified and size.
  void onDrag(int which, double dx);
  // Runs the proportion check against a window `width` wide.
  void handleColumnProportions(double width);
  // The header's sort arrow of a column: +1 up, -1 down, 0 none.
  int sortArrow(SortBy column) const;
  void onHeaderTap(SortBy column);

  // A tap on the row of `entry`, with the modifiers held.
  void onRowTap(const EntryPtr& entry, Qt::KeyboardModifiers modifiers);
  // The row menu's items for `entry` (only "Rename", or none).
  QStringList rowMenuItems(const EntryPtr& entry) const;
  const EntryPtr& contextMenuEntry() const { return contextEntry_; }
  // True when the key was taken.
  bool onFileListKey(QKeyEvent* event);
  void moveSelectionByKey(int delta, bool extend);
  int pageDelta(bool forward) const;
  void typeAhead(const QString& character);

  FileListArea* list() const { return list_; }
  QWidget* head() const { return head_; }
  QWidget* header() const { return header_; }
  QPushButton* button(const QString& name) const;
  QPushButton* transferButton() const { return transfer_; }
  QLineEdit* pathField() const { return pathField_; }
  // The texts of the breadcrumb's crumbs.
  QStringList crumbTexts() const;
  void pressCrumb(int index);
  // The root menu's items; drives end with the drive's name. Empty texts are dividers.
  QCoro::Task<QStringList> rootMenuItems();
  void tapPathBar();
  QCoro::Task<void> showCreateFolder();
  // What the Create Folder dialog does with `name`: the error to show, or none (created, or ignored when empty).
  std::optional<QString> submitFolderName(const QString& name);
  void selectAll();
  QString platform() const { return platform_; }

 signals:
  void rendered();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class FileListArea;
  // The head in the order it is laid out: the side row, the navigation row with the path
  // bar in it, and the tools row.
  void buildHead();
  QHBoxLayout* buildSideRow();
  QHBoxLayout* buildNavRow();
  void buildPathBar();
  QPushButton* buildRootMenuButton();
  QHBoxLayout* buildToolsRow();
  void rebuildList();
  void rebuildHeader();
  void rebuildPathBar();
  QString crumbStyle() const;
  void refreshTools();
  void openSelected();
  void jumpToEntry(const EntryPtr& entry, int index);
  void scrollToRow(int index);
  void askPlatform();

  WindowContext& ctx_;
  FileController& controller_;
  QPointer<FFI> ffi_;
  FileListModel model_;
  LocationStatus _locationState = LocationStatus::bread;
  QString _filterText;
  std::unique_ptr<TimeoutStringBuffer> _typeAheadBuffer;
  double _nameWidth = 0;
  double _modifiedWidth = 0;
  double _sizeWidth = 0;
  std::optional<double> _lastWindowWidth;
  double _minColumnWidth = 0;
  qint64 _lastTapTime = 0;
  EntryPtr _lastTapEntry;
  EntryPtr contextEntry_;
  QString platform_;

  QWidget* head_ = nullptr;
  QWidget* header_ = nullptr;
  FileListArea* list_ = nullptr;
  QWidget* pathBar_ = nullptr;
  QHBoxLayout* pathBarLayout_ = nullptr;
  QScrollArea* crumbScroll_ = nullptr;
  QLineEdit* pathField_ = nullptr;
  QPushButton* searchSlot_ = nullptr;
  QPushButton* transfer_ = nullptr;
  QLabel* badge_ = nullptr;
  std::vector<QPushButton*> crumbs_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ui
