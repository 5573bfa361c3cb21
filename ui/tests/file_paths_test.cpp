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

// The path stays empty, as sorting does not need one; tests that select or reconcile entries set
// it themselves.
EntryPtr entry(const char* name, int type = 4, int64_t size = 0, int64_t modified = 0) {
  return std::make_shared<Entry>(Entry{.entryType = type, .name = QString::fromUtf8(name), .path = {}, .size = size,
                                       .modifiedTime = modified});
}

QStringList names(const EntryList& list) {
  QStringList out;
  for (const auto& e : list) out << e->name;
  return out;
}

// Types 0, 1 and 3 sort as directories, 4 and 5 as files. File sizes and all times differ, so each
// key has exactly one right order. The entries are new on every call, so no row sees the result of
// another.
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
  // Names compare without regard to case: alpha, C:, Zeta. Under size and type the directories
  // still go by name, and descending reverses each group while directories stay on top. By type
  // the files follow bin, doc, txt; by modified the times run 500, 400, 300, 200, 100, 50.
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
  // An empty list has to come back empty under every key.
  for (SortBy key : {SortBy::name, SortBy::modified, SortBy::type, SortBy::size}) {
    EXPECT_TRUE(ui::_sortList({}, key, true).empty());
  }
}

TEST(FileSort, TypeRanksByExtensionAndAWholeNameWithoutOne) {
  // The keys are "" for "z.", "readme" for the name without a dot and "txt" for the other two, so
  // case is ignored in the extension as well.
  auto sorted = names(ui::_sortList({entry("readme.TXT"), entry("Readme"), entry("a.txt"), entry("z.")}, SortBy::type,
                                    true));
  // "z." has the empty extension, "Readme" ranks as "readme", the two .txt files in either order.
  ASSERT_EQ(sorted.size(), 4);
  EXPECT_EQ(sorted[0], "z.");
  EXPECT_EQ(sorted[1], "Readme");
  // Equal keys leave the order of these two open, so they are compared as a set.
  EXPECT_EQ(QSet<QString>(sorted.begin() + 2, sorted.end()), (QSet<QString>{"readme.TXT", "a.txt"}));
}

TEST(FileDirectory, DecodesListingsAndRefusesMissingOrMistypedKeys) {
  // The text is a raw literal, so the doubled backslash is JSON's own escape and the decoded path
  // is "C:\Users".
  auto dir = ui::FileDirectory::fromJsonText(
      R"({"id":3,"path":"C:\\Users","entries":[{"entry_type":0,"name":"docs","size":0,"modified_time":7}]})");
  ASSERT_TRUE(dir.has_value()) << dir.error().toStdString();
  // The listing carries no path for its entries. Formatting in Windows style joins the folder and
  // the name, giving "C:\Users\docs".
  dir->format(true, SortBy::name);
  ASSERT_EQ(dir->entries.size(), 1u);
  EXPECT_EQ(dir->entries[0]->path, "C:\\Users\\docs");
  EXPECT_EQ(dir->id, 3);

  // In order: no id, an id given as text, an entry without modified_time, and a name given as a
  // number. One bad entry is enough to refuse the whole listing.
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
  // Adding a drive is ignored without an error; the selection just stays empty.
  selection.add(drive);
  EXPECT_TRUE(selection.items.value().empty());
  EXPECT_FALSE(ui::SelectedItems::valid({drive}));

  auto file = entry("report");
  file->path = "/home/u/report";
  auto folder = entry("photos", 0);
  folder->path = "/home/u/photos";
  selection.add(file);
  // The same entry again changes nothing, so the count below is 2 after three calls.
  selection.add(file);
  selection.add(folder);
  EXPECT_EQ(selection.items.value().size(), 2u);

  // After the reload "report" became a folder: dropped; "photos" is the new object.
  auto newReport = entry("report", 0);
  newReport->path = "/home/u/report";
  auto newPhotos = entry("photos", 0);
  newPhotos->path = "/home/u/photos";
  // An old item survives only if the new list has an entry with the same path and the same kind.
  // "report" keeps its path but turns from file to folder, so it is dropped.
  selection.reconcile({newReport, newPhotos});
  ASSERT_EQ(selection.items.value().size(), 1u);
  // This compares pointers: the selection must hold the reloaded object, not the equal-looking one
  // from before.
  EXPECT_EQ(selection.items.value()[0], newPhotos);
}

TEST(PathUtil, JoinsSplitsAndMapsInBothStyles) {
  EXPECT_EQ(ui::PathUtil::join("/a/", "b", false), "/a/b");
  // An absolute second part replaces the first, here and with another drive below.
  EXPECT_EQ(ui::PathUtil::join("/a", "/b", false), "/b");
  EXPECT_EQ(ui::PathUtil::join("C:\\", "x", true), "C:\\x");
  EXPECT_EQ(ui::PathUtil::join("C:\\a", "D:\\b", true), "D:\\b");
  // Both separators split in Windows style, while the root keeps the slash it was written with.
  EXPECT_EQ(ui::PathUtil::split("C:/a\\b", true), (QStringList{"C:/", "a", "b"}));
  // The parent of a root is the root itself, so climbing stops there.
  EXPECT_EQ(ui::PathUtil::dirname("/", false), "/");
  EXPECT_EQ(ui::PathUtil::dirname("C:\\a", true), "C:\\");
  // What lies below the first path, "x\y.txt", is split in the source style and joined to
  // "/home/me" with the target's separator.
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("C:\\Users\\u", "C:\\Users\\u\\x\\y.txt", true, "/home/me", false),
            "/home/me/x/y.txt");
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("/srv", "/srv/a/b", false, "D:\\in", true), "D:\\in\\a\\b");
}

// Every operation in both styles, with separators doubled, dots, roots alone, drive-relative
// prefixes and share roots, where a slip in one branch changes one row only.
TEST(PathContextRows, JoinsSplitsParentsAndRelativesWithRootsDotsAndSeparators) {
  struct Row {
    const char* name;
    bool windows;
    // The first path is the one split, cut to its parent and tested for being below; the second is
    // the part joined on and the start of the relative path.
    const char *a, *b;
    const char* join;
    QStringList split;  // of a
    const char* dirname;  // of a
    const char* relative;  // of a from b; null: no path
    bool within;  // a below b
  };
  const ui::PathContext posix(false), windows(true);
  // "/srv/a" from "/srv/b/c" climbs two levels and then enters "a": "../../a". dirname only cuts
  // text, so "/srv/./a" gives "/srv/.". No relative path exists between two drives, nor from
  // "../y" to "x", where the name of the folder to come back into is unknown.
  const Row rows[] = {
      {"posix nested", false, "/srv/a/b.txt", "/srv", "/srv", {"/", "srv", "a", "b.txt"}, "/srv/a",
       "a/b.txt", true},
      {"posix trailing separators", false, "/srv/a//", "/srv/", "/srv/", {"/", "srv", "a"}, "/srv",
       "a", true},
      {"posix equal", false, "/srv/./a", "/srv/a", "/srv/a", {"/", "srv", "a"}, "/srv/.", ".", false},
      {"posix root", false, "/", "/x", "/x", {"/"}, "/", "..", false},
      {"posix up and over", false, "/srv/a", "/srv/b/c", "/srv/b/c", {"/", "srv", "a"}, "/srv",
       "../../a", false},
      {"posix relative", false, "a/b", "a", "a/b/a", {"a", "b"}, "a", "b", true},
      {"posix relative single", false, "file", "x", "file/x", {"file"}, ".", "../file", false},
      {"posix dot-dot above a relative start", false, "../up", "here", "../up/here", {"..", "up"}, "..",
       "../../up", false},
      {"posix backslash is a name", false, "/a\\b", "/", "/", {"/", "a\\b"}, "/", "a\\b", true},
      {"windows drive", true, "C:\\Users\\u", "C:\\Users", "C:\\Users", {"C:\\", "Users", "u"}, "C:\\Users",
       "u", true},
      {"windows mixed separators", true, "C:/Users\\u/x", "c:\\users", "c:\\users", {"C:/", "Users", "u", "x"},
       "C:/Users\\u", "u\\x", true},
      {"windows other drive", true, "D:\\x", "C:\\x", "C:\\x", {"D:\\", "x"}, "D:\\", nullptr, false},
      {"windows drive root", true, "C:\\", "C:\\", "C:\\", {"C:\\"}, "C:\\", ".", false},
      {"windows drive-relative", true, "C:", "x", "C:x", {"C:"}, "C:", nullptr, false},
      {"windows share", true, "\\\\srv\\share\\dir\\f", "\\\\srv\\share\\", "\\\\srv\\share\\",
       {"\\\\srv\\share\\", "dir", "f"}, "\\\\srv\\share\\dir", "dir\\f", true},
      {"windows relative", true, "a\\b", "c", "a\\b\\c", {"a", "b"}, "a", "..\\a\\b", false},
      {"windows drive-relative with a name", true, "C:x\\y", "C:", "C:", {"C:", "x", "y"}, "C:x",
       "x\\y", true},
      {"posix from above a relative start", false, "x", "../y", "x/../y", {"x"}, ".", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ui::PathContext& context = row.windows ? windows : posix;
    EXPECT_EQ(context.join(row.a, row.b), QString::fromUtf8(row.join));
    EXPECT_EQ(context.split(row.a), row.split);
    EXPECT_EQ(context.dirname(row.a), QString::fromUtf8(row.dirname));
    const auto relative = context.relative(row.a, row.b);
    if (row.relative) {
      // The error text is added to the failure message; the assertion also guards the dereference
      // that follows.
      ASSERT_TRUE(relative.has_value()) << relative.error().toStdString();
      EXPECT_EQ(*relative, QString::fromUtf8(row.relative));
    } else {
      ASSERT_FALSE(relative.has_value());
      // The message quotes both paths as they were passed in, not their normal forms.
      EXPECT_EQ(relative.error(), QStringLiteral("Unable to find a path to \"%1\" from \"%2\"").arg(row.a, row.b));
    }
    // The parent comes first, so the arguments are swapped against relative(). A path is not
    // within itself: the rows whose relative path is "." expect false.
    EXPECT_EQ(context.isWithin(row.b, row.a), row.within);
    // Two paths are equal exactly where the relative path is ".", as for "/srv/./a" and "/srv/a",
    // so the table needs no column for it.
    EXPECT_EQ(context.equals(row.a, row.b), row.relative && QLatin1String(row.relative) == QLatin1String("."));
  }
}

TEST(PathContextRows, JoinsAndNormalFormsOfEveryRootKind) {
  struct Row {
    const char* name;
    bool windows;
    // The normal form is that of the path alone, without the part joined on.
    const char *path, *part, *joined, *normal;
  };
  // Joining leaves dots alone: "/a/./b/../c" with "d" keeps them all, while its normal form is
  // "/a/c". In "a/../../b" the first ".." cancels "a" and the second stays, giving "../b"; above a
  // root it is dropped, so "/../a" becomes "/a". A share root keeps its closing separator.
  const Row rows[] = {
      {"empty base", false, "", "x", "x", "."},
      {"empty name", false, "/a", "", "/a", "/a"},
      {"posix absolute name", false, "/a", "/b", "/b", "/a"},
      {"posix dots resolved", false, "/a/./b/../c", "d", "/a/./b/../c/d", "/a/c"},
      {"posix above the root", false, "/../a", "b", "/../a/b", "/a"},
      {"posix relative keeps its dot-dots", false, "a/../../b", "c", "a/../../b/c", "../b"},
      {"windows drive root", true, "C:\\", "x", "C:\\x", "C:\\"},
      {"windows forward root made backward", true, "C:/a/./b", "c", "C:/a/./b\\c", "C:\\a\\b"},
      {"windows drive-relative takes the name directly", true, "C:", "x", "C:x", "C:"},
      {"windows rooted name replaces", true, "C:\\a", "\\b", "\\b", "C:\\a"},
      {"windows drive-relative name replaces", true, "C:\\a", "D:b", "D:b", "C:\\a"},
      {"windows trailing separator", true, "C:\\a\\", "b", "C:\\a\\b", "C:\\a"},
      {"windows share", true, "\\\\s\\h\\x\\..", "y", "\\\\s\\h\\x\\..\\y", "\\\\s\\h\\"},
  };
  const ui::PathContext posix(false), windows(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ui::PathContext& context = row.windows ? windows : posix;
    EXPECT_EQ(context.join(row.path, row.part), QString::fromUtf8(row.joined));
    EXPECT_EQ(context.normalize(row.path), QString::fromUtf8(row.normal));
  }
  // The empty part adds no separator of its own.
  EXPECT_EQ(windows.joinAll({"C:\\", "a", "", "b"}), "C:\\a\\b");
  // An absolute part starts the result anew, so the "x" before it is lost.
  EXPECT_EQ(posix.joinAll({"x", "/y", "z"}), "/y/z");
  // Without a separator "C:" refers to the current folder on that drive, so it does not count as
  // absolute.
  EXPECT_FALSE(windows.isAbsolute("C:"));
  EXPECT_TRUE(windows.isAbsolute("C:/"));
  EXPECT_TRUE(windows.isAbsolute("\\x"));
  // In posix style a drive prefix and a backslash are ordinary characters of a name.
  EXPECT_FALSE(posix.isAbsolute("C:\\x"));
}

TEST(PathContextRows, TheOtherSidesPathKeepsEachComponentInTheTargetsStyle) {
  // The closing separator of the base, the doubled one and the "." all vanish, leaving the
  // components a, b and c.
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("/srv/", "/srv/a//b/./c", false, "C:\\in\\", true), "C:\\in\\a\\b\\c");
  // The base matches despite its different case, but "Sub" keeps the case it has in the path.
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("C:\\Base", "c:\\base\\Sub\\f.txt", true, "/home/me", false),
            "/home/me/Sub/f.txt");
  // With nothing below the base, the result is the target itself, without a trailing separator or
  // a dot.
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("/srv", "/srv", false, "/dst", false), "/dst");
  // A name with a backslash from a posix peer stays one name on a posix machine.
  EXPECT_EQ(ui::PathUtil::getOtherSidePath("/srv", "/srv/a\\b", false, "/dst", false), "/dst/a\\b");
}

TEST(PathContextRows, ADownloadFolderWhoseNameHoldsABackslashIsRefusedOnWindowsOnly) {
  // The first flag is the style of this machine, the second that of the peer. To the posix peer
  // "a\b" is a single name; on Windows it would turn into two folders.
  auto toWindows = ui::DownloadPaths::mapDirectory("/srv", "/srv/x/a\\b", "D:\\dl", true, false);
  ASSERT_FALSE(toWindows.has_value());
  EXPECT_EQ(toWindows.error().message, "Invalid download directory: /srv/x/a\\b");
  // value_or("") makes a refusal show up as a failed comparison instead of reading a value that is
  // not there.
  EXPECT_EQ(ui::DownloadPaths::mapDirectory("/srv", "/srv/x/a\\b", "/dl", false, false).value_or(""), "/dl/x/a\\b");
  for (const char* name : {"a\\b", "\\", "b\\"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ui::DownloadPaths::validName(name, true));
    EXPECT_TRUE(ui::DownloadPaths::validName(name, false));
  }
  // From a Windows peer the backslash separates: the folder maps component by component.
  EXPECT_EQ(ui::DownloadPaths::mapDirectory("C:\\r", "C:\\r\\x\\y", "/dl", false, true).value_or(""), "/dl/x/y");
  // The first resolves to a folder below the root but is refused for its "..". The second only
  // shares leading characters with "C:\r", and the third lies on another drive.
  for (const char* dir : {"C:\\r\\..\\r\\x", "C:\\rx", "D:\\r\\x"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(ui::DownloadPaths::mapDirectory("C:\\r", dir, "/dl", false, true).has_value());
  }
}

TEST(PathUtil, NameRulesPerSide) {
  struct Row {
    const char* name;
    // Two rule sets, each asked for both systems: PathUtil judges a name in a path, DownloadPaths
    // a name about to be created here.
    bool pathWindows, pathPosix, downloadWindows, downloadPosix;
  };
  // The download rules are the stricter ones: "." and ".." pass as path names but not as downloads
  // on either system, and a dot or space at the end is refused for Windows downloads only. The
  // empty name and "a/b" fail everywhere.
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
  // Built separately, since a C string ends at its first NUL and such a name could not be carried
  // by the table.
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
  // Components are compared rather than characters, so "/srv/database" is not below "/srv/data". A
  // ".." is refused even where it would lead back inside. The Windows row matches the root without
  // regard to case and keeps the case of "Sub" and "Deep".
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
      // The message names the peer's folder exactly as received, dots included.
      EXPECT_EQ(mapped.error().message, QStringLiteral("Invalid download directory: ") + row.remoteDir);
    }
  }
  // A posix peer's folder name that a Windows machine cannot hold.
  auto bad = ui::DownloadPaths::mapDirectory("/srv", "/srv/a:b", "D:\\dl", true, false);
  // A colon is legal in a posix name but not in a Windows one, so being below the root is not
  // enough.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Invalid download directory: /srv/a:b");
  EXPECT_EQ(ui::DownloadPaths::mapDirectory("/srv", "/srv/x/y", "D:\\dl", true, false).value_or(""), "D:\\dl\\x\\y");
}

TEST(DownloadPaths, EnsureNoLinksRefusesALinkOnTheWayAndTheBaseItself) {
  // The folder with all its contents is deleted when this object goes out of scope, so the test
  // needs no cleanup.
  QTemporaryDir dir;
  const QString base = dir.path() + "/dl";
  QDir().mkpath(base + "/real/inner");
  QDir().mkpath(dir.path() + "/elsewhere");
  // The first argument is what the link points to, the second the link itself. Without the link
  // the refusal below would have nothing to find, hence the assertion.
  ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", base + "/link"));

  // No event loop is run here, so the check has to be complete when launch() returns; the result
  // is read straight away and copied out.
  auto run = [](QString b, QString t) {
    auto r = file_jobs_test::launch(ui::DownloadPaths::ensureNoLinks(b, t));
    EXPECT_TRUE(r->has_value());
    return **r;
  };
  EXPECT_TRUE(run(base, base + "/real/inner").has_value());
  // Folders that do not exist yet are accepted, so the check can run before the target is created.
  EXPECT_TRUE(run(base, base + "/real/not-yet/deeper").has_value());
  auto viaLink = run(base, base + "/link/sub");
  ASSERT_FALSE(viaLink.has_value());
  // The message names the link itself, not the folder below it that was asked for.
  EXPECT_EQ(viaLink.error().message, "Download directory contains a link: " + base + "/link");
  // The target has to lie below the base; the base itself is refused as an invalid folder, not as
  // a link.
  auto same = run(base, base);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message, "Invalid download directory: " + base);
}

}  // namespace
