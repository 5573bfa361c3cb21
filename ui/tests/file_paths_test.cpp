// Listings, the sort, the selection and the path rules of the file panes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "file_jobs_support.h"
#include "models/file_directory.h"
#include "models/path_util.h"

namespace {

using ui::Entry;
using ui::EntryList;
using ui::EntryPtr;
using ui::SortBy;

EntryPtr entry(const char* name, int type = 4, int64_t size = 0, int64_t modified = 0) {
  return std::make_shared<Entry>(Entry{.entryType = type, .name = QString::fromUtf8(name), .path = {}, .size = size,
                                       .modifiedTime = modified});
}

QStringList names(const EntryList& list) {
  QStringList out;
  for (const auto& e : list) out << e->name;
  return out;
}

EntryList mixed() {
  return {entry("b.txt", 4, 10, 300), entry("Zeta", 0, 0, 100), entry("a.bin", 5, 900, 200),
          entry("alpha", 1, 0, 500),  entry("C:", 3, 0, 50),    entry("c.doc", 4, 50, 400)};
}

TEST(FileSort, KeysAndDirectionsKeepDirectoriesAboveFilesExceptByModified) {
  struct Row {
    const char* name;
    SortBy key;
    bool ascending;
    QStringList expected;
  };
  const Row rows[] = {
      {"name ascending", SortBy::name, true, {"alpha", "C:", "Zeta", "a.bin", "b.txt", "c.doc"}},
      {"name descending", SortBy::name, false, {"Zeta", "C:", "alpha", "c.doc", "b.txt", "a.bin"}},
      // Ascending size puts the largest file first.
      {"size ascending", SortBy::size, true, {"alpha", "C:", "Zeta", "a.bin", "c.doc", "b.txt"}},
      {"size descending", SortBy::size, false, {"Zeta", "C:", "alpha", "b.txt", "c.doc", "a.bin"}},
      {"type ascending", SortBy::type, true, {"alpha", "C:", "Zeta", "a.bin", "c.doc", "b.txt"}},
      // Newest first when ascending, directories and files mixed.
      {"modified ascending", SortBy::modified, true, {"alpha", "c.doc", "b.txt", "a.bin", "Zeta", "C:"}},
      {"modified descending", SortBy::modified, false, {"C:", "Zeta", "a.bin", "b.txt", "c.doc", "alpha"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names(ui::_sortList(mixed(), row.key, row.ascending)), row.expected);
  }
  for (SortBy key : {SortBy::name, SortBy::modified, SortBy::type, SortBy::size}) {
    EXPECT_TRUE(ui::_sortList({}, key, true).empty());
  }
}

TEST(FileSort, TypeRanksByExtensionAndAWholeNameWithoutOne) {
  auto sorted = names(ui::_sortList({entry("readme.TXT"), entry("Readme"), entry("a.txt"), entry("z.")}, SortBy::type,
                                    true));
  // "z." has the empty extension, "Readme" ranks as "readme", the two .txt files in either order.
  ASSERT_EQ(sorted.size(), 4);
  EXPECT_EQ(sorted[0], "z.");
  EXPECT_EQ(sorted[1], "Readme");
  EXPECT_EQ(QSet<QString>(sorted.begin() + 2, sorted.end()), (QSet<QString>{"readme.TXT", "a.txt"}));
}

TEST(FileDirectory, DecodesListingsAndRefusesMissingOrMistypedKeys) {
  auto dir = ui::FileDirectory::fromJsonText(
      R"({"id":3,"path":"C:\\Users","entries":[{"entry_type":0,"name":"docs","size":0,"modified_time":7}]})");
  ASSERT_TRUE(dir.has_value()) << dir.error().toStdString();
  dir->format(true, SortBy::name);
  ASSERT_EQ(dir->entries.size(), 1u);
  EXPECT_EQ(dir->entries[0]->path, "C:\\Users\\docs");
  EXPECT_EQ(dir->id, 3);

  const char* broken[] = {
      R"({"path":"/","entries":[]})",
      R"({"id":"1","path":"/","entries":[]})",
      R"({"id":0,"path":"/","entries":[{"entry_type":4,"name":"a","size":1}]})",
      R"({"id":0,"path":"/","entries":[{"entry_type":4,"name":7,"size":1,"modified_time":0}]})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ui::FileDirectory::fromJsonText(QString::fromUtf8(text)).has_value());
  }
}

TEST(SelectedItems, AddsNoDriveAndReconcilesByPathAndKind) {
  ui::SelectedItems selection(true);
  auto drive = entry("C:", 3);
  selection.add(drive);
  EXPECT_TRUE(selection.items.value().empty());
  EXPECT_FALSE(ui::SelectedItems::valid({drive}));

  auto file = entry("report");
  file->path = "/home/u/report";
  auto folder = entry("photos", 0);
  folder->path = "/home/u/photos";
  selection.add(file);
  selection.add(file);
  selection.add(folder);
  EXPECT_EQ(selection.items.value().size(), 2u);

  // After the reload "report" became a folder: dropped; "photos" is the new object.
  auto newReport = entry("report", 0);
  newReport->path = "/home/u/report";
  auto newPhotos = entry("photos", 0);
  newPhotos->path = "/home/u/photos";
  selection.reconcile({newReport, newPhotos});
  ASSERT_EQ(selection.items.value().size(), 1u);
  EXPECT_EQ(selection.items.value()[0], newPhotos);
}

TEST(PathUtil, JoinsSplitsAndMapsInBothStyles) {
  EXPECT_EQ(ui::PathUtil::join("/a/", "b", false), "/a/b");
  EXPECT_EQ(ui::PathUtil::join("/a", "/b", false), "/b");
  EXPECT_EQ(ui::PathUtil::join("C:\\", "x", true), "C:\\x");
  EXPECT_EQ(ui::PathUtil::join("C:\\a", "D:\\b", true), "D:\\b");
  EXPECT_EQ(ui::PathUtil::split("C:/a\\b", true), (QStringList{"C:/", "a", "b"}));
  EXPECT_EQ(ui::PathUtil::dirname("/", false), "/");
  EXPECT_EQ(ui::PathUtil::dirname("C:\\a", true), "C:\\");
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("C:\\Users\\u", "C:\\Users\\u\\x\\y.txt", true, "/home/me", false),
            "/home/me/x/y.txt");
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("/srv", "/srv/a/b", false, "D:\\in", true), "D:\\in\\a\\b");
}

TEST(PathUtil, NameRulesPerSide) {
  struct Row {
    const char* name;
    bool pathWindows, pathPosix, downloadWindows, downloadPosix;
  };
  const Row rows[] = {
      {"a:", false, true, false, true},        {"report.", true, true, false, true},
      {"report ", true, true, false, true},    {"..", true, true, false, false},
      {".", true, true, false, false},         {"", false, false, false, false},
      {"a/b", false, false, false, false},     {"a\\b", false, true, false, true},
      {"what?", false, true, false, true},     {"plain.txt", true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString name = QString::fromUtf8(row.name);
    EXPECT_EQ(ui::PathUtil::validName(name, true), row.pathWindows);
    EXPECT_EQ(ui::PathUtil::validName(name, false), row.pathPosix);
    EXPECT_EQ(ui::DownloadPaths::validName(name, true), row.downloadWindows);
    EXPECT_EQ(ui::DownloadPaths::validName(name, false), row.downloadPosix);
  }
  const QString withNul = QStringLiteral("a") + QChar(0);
  EXPECT_FALSE(ui::PathUtil::validName(withNul, false));
  EXPECT_FALSE(ui::DownloadPaths::validName(withNul, false));
}

TEST(DownloadPaths, MapDirectoryStaysBelowTheLocalRoot) {
  struct Row {
    const char* name;
    const char* remoteRoot;
    const char* remoteDir;
    bool remoteWindows;
    const char* expected;  // null: refused
  };
  const Row rows[] = {
      {"the root itself", "/srv/data", "/srv/data", false, "/home/me/data"},
      {"one level", "/srv/data", "/srv/data/a", false, "/home/me/data/a"},
      {"windows below", "C:\\Data", "c:\\data\\Sub\\Deep", true, "/home/me/data/Sub/Deep"},
      {"outside", "/srv/data", "/srv/other", false, nullptr},
      {"dot-dot", "/srv/data", "/srv/data/../data/a", false, nullptr},
      {"sibling prefix", "/srv/data", "/srv/database", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto mapped = ui::DownloadPaths::mapDirectory(row.remoteRoot, row.remoteDir, "/home/me/data", false,
                                                  row.remoteWindows);
    if (row.expected) {
      ASSERT_TRUE(mapped.has_value()) << mapped.error().message.toStdString();
      EXPECT_EQ(*mapped, row.expected);
    } else {
      ASSERT_FALSE(mapped.has_value());
      EXPECT_EQ(mapped.error().message, QStringLiteral("Invalid download directory: ") + row.remoteDir);
    }
  }
  // A posix peer's folder name that a Windows machine cannot hold.
  auto bad = ui::DownloadPaths::mapDirectory("/srv", "/srv/a:b", "D:\\dl", true, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Invalid download directory: /srv/a:b");
  EXPECT_EQ(ui::DownloadPaths::mapDirectory("/srv", "/srv/x/y", "D:\\dl", true, false).value_or(""), "D:\\dl\\x\\y");
}

TEST(DownloadPaths, EnsureNoLinksRefusesALinkOnTheWayAndTheBaseItself) {
  QTemporaryDir dir;
  const QString base = dir.path() + "/dl";
  QDir().mkpath(base + "/real/inner");
  QDir().mkpath(dir.path() + "/elsewhere");
  ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", base + "/link"));

  auto run = [](QString b, QString t) {
    auto r = file_jobs_test::launch(ui::DownloadPaths::ensureNoLinks(b, t));
    EXPECT_TRUE(r->has_value());
    return **r;
  };
  EXPECT_TRUE(run(base, base + "/real/inner").has_value());
  EXPECT_TRUE(run(base, base + "/real/not-yet/deeper").has_value());
  auto viaLink = run(base, base + "/link/sub");
  ASSERT_FALSE(viaLink.has_value());
  EXPECT_EQ(viaLink.error().message, "Download directory contains a link: " + base + "/link");
  auto same = run(base, base);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message, "Invalid download directory: " + base);
}

}  // namespace
