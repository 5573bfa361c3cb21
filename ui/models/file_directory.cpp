/*
 * Turns the core's JSON listings into entries, sorts them and keeps a selection in step with a
 * reloaded listing. Parsing stops at the first bad field and hands its error up, so a listing is
 * either whole or refused. A parsed entry has no path yet: format must run before reconcile, which
 * matches by path. The lists hold shared pointers, so sorting only moves pointers, and a selection
 * that holds entries by identity still matches after a re-sort.
 */
#include "models/file_directory.h"

#include <algorithm>
#include <map>
#include <ranges>

#include "ground/json_read.h"
#include "models/path_util.h"

namespace ui {

namespace {

// Presence and kind are checked before the value is taken, so bad input gives an error value
// instead of an exception. A number written with a fraction, such as 3.0, is refused too.
std::expected<int64_t, QString> required_integer(const nlohmann::json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
  const auto& value = map.at(key);
  if (!value.is_number_integer()) return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
  return value.get<int64_t>();
}

std::expected<QString, QString> required_text(const nlohmann::json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
  const auto& value = map.at(key);
  if (!value.is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
  return to_qstring(value.get_ref<const std::string&>());
}

// The part after the last "."; the whole name without one.
QString extension(const QString& lowerName) {
  // "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." gives an empty text.
  const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

}  // namespace

// The path stays empty here, since the JSON of an entry carries only its name;
// FileDirectory::format joins the two.
std::expected<Entry, QString> Entry::fromJson(const nlohmann::json& map) {
  auto type = required_integer(map, "entry_type");
  if (!type) return std::unexpected(type.error());
  auto name = required_text(map, "name");
  if (!name) return std::unexpected(name.error());
  auto size = required_integer(map, "size");
  if (!size) return std::unexpected(size.error());
  auto modified = required_integer(map, "modified_time");
  if (!modified) return std::unexpected(modified.error());
  return Entry{.entryType = static_cast<int>(*type), .name = *name, .path = {}, .size = *size,
               .modifiedTime = *modified};
}

QString sortByText(SortBy sortBy) {
  switch (sortBy) {
    case SortBy::name: return QStringLiteral("Name");
    case SortBy::modified: return QStringLiteral("Modified");
    case SortBy::type: return QStringLiteral("Type");
    case SortBy::size: return QStringLiteral("Size");
  }
  return QString();
}

// With `ascending` true, names and types run from A up, but dates and sizes run from the newest
// and the largest down; false reverses this. The sort is not stable, so entries that tie may come
// out in any order.
EntryList _sortList(const EntryList& entries, SortBy sortBy, bool ascending) {
  if (sortBy == SortBy::modified) {
    // Every entry of one name ranks as the newest of them.
    std::map<QString, int64_t> newest;
    // With "a" at 10 and at 30 and "b" at 20, both "a" entries rank as 30 and come before "b".
    // Directories and files are mixed under this key.
    for (const auto& e : entries) {
      auto [it, added] = newest.emplace(e->name, e->modifiedTime);
      if (!added) it->second = std::max(it->second, e->modifiedTime);
    }
    EntryList out = entries;
    std::ranges::sort(out, [&](const EntryPtr& a, const EntryPtr& b) { return newest[a->name] > newest[b->name]; });
    if (!ascending) std::ranges::reverse(out);
    return out;
  }
  EntryList dirs, files;
  // Code 3, a drive, falls in with the directories.
  for (const auto& e : entries) (e->entryType < 4 ? dirs : files).push_back(e);
  const auto byName = [](const EntryPtr& a, const EntryPtr& b) { return a->name.toLower() < b->name.toLower(); };
  // Directories go by name even when the files go by type or size.
  std::ranges::sort(dirs, byName);
  switch (sortBy) {
    case SortBy::name:
      std::ranges::sort(files, byName);
      break;
    case SortBy::type:
      std::ranges::sort(files, [](const EntryPtr& a, const EntryPtr& b) {
        return extension(a->name.toLower()) < extension(b->name.toLower());
      });
      break;
    case SortBy::size: {
      // Sizes are looked up by name: of two entries of one name the later counts.
      std::map<QString, int64_t> sizes;
      for (const auto& e : files) sizes[e->name] = e->size;
      std::ranges::sort(files, [&](const EntryPtr& a, const EntryPtr& b) { return sizes[a->name] > sizes[b->name]; });
      break;
    }
    case SortBy::modified:
      break;
  }
  // Each group is reversed on its own, which keeps directories above files in both directions.
  if (!ascending) {
    std::ranges::reverse(dirs);
    std::ranges::reverse(files);
  }
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

// One bad entry refuses the whole listing, while an empty "entries" list is accepted.
std::expected<FileDirectory, QString> FileDirectory::fromJson(const nlohmann::json& map) {
  auto id = required_integer(map, "id");
  if (!id) return std::unexpected(id.error());
  auto path = required_text(map, "path");
  if (!path) return std::unexpected(path.error());
  if (!map.contains("entries")) return std::unexpected(QStringLiteral("\"entries\" is missing"));
  const auto& list = map.at("entries");
  if (!list.is_array()) return std::unexpected(QStringLiteral("\"entries\" is not a list"));
  FileDirectory dir{.id = static_cast<int>(*id), .path = *path, .entries = {}};
  dir.entries.reserve(list.size());
  for (const auto& item : list) {
    auto entry = Entry::fromJson(item);
    if (!entry) return std::unexpected(entry.error());
    dir.entries.push_back(std::make_shared<Entry>(std::move(*entry)));
  }
  return dir;
}

std::expected<FileDirectory, QString> FileDirectory::fromJsonText(const QString& text) {
  auto decoded = json_decode(text);
  if (!decoded) return std::unexpected(decoded.error());
  return fromJson(*decoded);
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  // The paths are written into the shared entries, so anyone else holding one of them sees the
  // path as well.
  for (auto& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort);
}

void FileDirectory::changeSortStyle(SortBy sortBy, bool ascending) { entries = _sortList(entries, sortBy, ascending); }

void FileDirectory::clear() {
  id = 0;
  path.clear();
  entries.clear();
}

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive()) return;
  // Pointers are compared: an entry read anew for the same path counts as a different one.
  if (std::ranges::find(items.value(), entry) != items.value().end()) return;
  EntryList next = items.value();
  next.push_back(entry);
  items.replace(std::move(next));
}

void SelectedItems::remove(const EntryPtr& entry) {
  EntryList next = items.value();
  // An entry that is not held leaves the selection as it is, without a replace.
  if (auto it = std::ranges::find(next, entry); it != next.end()) {
    next.erase(it);
    items.replace(std::move(next));
  }
}

bool SelectedItems::valid(const EntryList& list) {
  return std::ranges::any_of(list, [](const EntryPtr& e) { return !e->isDrive(); });
}

// The new entries must already have their full paths. The order of the selection is kept, and if
// two new entries share a path the later one counts.
void SelectedItems::reconcile(const EntryList& newEntries) {
  if (items.value().empty()) return;
  std::map<QString, EntryPtr> byPath;
  for (const auto& e : newEntries) byPath[e->path] = e;
  EntryList kept;
  for (const auto& selected : items.value()) {
    auto it = byPath.find(selected->path);
    // A selected "/a/x" of code 4 that is now a directory of code 0 is dropped. The new pointer is
    // kept rather than the old, because add and remove compare by identity and would not match the
    // old object with the listing now shown.
    if (it != byPath.end() && it->second->entryType == selected->entryType) kept.push_back(it->second);
  }
  items.replace(std::move(kept));
}

}  // namespace ui
