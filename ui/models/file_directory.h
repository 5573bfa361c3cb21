#pragma once
// The value types of the file panes: one entry and one listing as the core
// reports them, a pane's listing options and selection, and the sort.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "base/observable.h"

namespace ui {

// Codes below 3 are kinds of directory, 3 a drive, 4 and above kinds of file.
struct Entry {
  int entryType = 4;
  QString name;
  // Filled in by FileDirectory::format.
  QString path;
  int64_t size = 0;
  // Whole seconds since the epoch.
  int64_t modifiedTime = 0;

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }

  // An error naming the key for a missing or mistyped field.
  static std::expected<Entry, QString> fromJson(const nlohmann::json& map);
};

// Entries are the same only when they are the same object: the selection
// holds them by identity.
using EntryPtr = std::shared_ptr<Entry>;
using EntryList = std::vector<EntryPtr>;

enum class SortBy { name, modified, type, size };
// "Name", "Modified", "Type", "Size".
QString sortByText(SortBy sortBy);

// Directories (and drives) above files for every key but `modified`; see the
// file's test for the orders each key and direction give.
EntryList _sortList(const EntryList& entries, SortBy sortBy, bool ascending);

struct FileDirectory {
  int id = 0;
  QString path;
  EntryList entries;

  // Every key is required.
  static std::expected<FileDirectory, QString> fromJson(const nlohmann::json& map);
  static std::expected<FileDirectory, QString> fromJsonText(const QString& text);

  // Gives every entry its full path, then sorts with the default direction
  // when `sort` is given.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sortBy, bool ascending = true);
  void clear();
};

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;

  void clear() { *this = DirectoryOptions{}; }
};

// The live objects of a pane, handed to the other pane as a destination.
struct DirectoryData {
  DirectoryOptions* options = nullptr;
  FileDirectory* directory = nullptr;
};

class SelectedItems {
 public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}

  const bool isLocal;
  Observable<EntryList> items;

  // Drives and entries already held are not added.
  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear() { items.replace({}); }
  void selectAll(EntryList entries) { items.replace(std::move(entries)); }
  // Not empty and holding at least one entry that is not a drive.
  static bool valid(const EntryList& list);
  // After a reload: each selected entry is replaced by the new entry of its
  // path when that has the same kind code, else dropped.
  void reconcile(const EntryList& newEntries);
};

}  // namespace ui
