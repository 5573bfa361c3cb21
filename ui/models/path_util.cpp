/*
 * Treats paths as text in posix or Windows style; only ensureNoLinks looks at the file system.
 * rootPrefix decides where a root ends, and split, dirname and normalComponents build on that
 * answer. relative compares two normalised component lists, and equals and isWithin read their
 * result off it, so all three agree on "..", letter case and roots. mapDirectory uses those tests
 * to turn a remote folder into a local one, checking each component on the way.
 */
#include "models/path_util.h"

#include <QFile>

#include <sys/stat.h>

namespace ui {

// On Windows the order of the tests matters: a drive first, then two separators, then one, because
// a UNC path would also pass the last test. "C:\a" gives "C:\", while "C:a" gives only "C:".
QString PathContext::rootPrefix(const QString& path) const {
  if (!windows_) return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  const qsizetype n = path.size();
  if (n >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':')) {
    return n >= 3 && isSep(path[2]) ? path.left(3) : path.left(2);
  }
  if (n >= 2 && isSep(path[0]) && isSep(path[1])) {
    // "\\server\share\": the server and the share are both part of the root.
    qsizetype i = 2;
    // Each pass skips one name and the separator after it. For "\\srv\pub\a", i goes from 2 to 6
    // to 10, so the root is "\\srv\pub\". If the text ends early, i stops at n and the whole path
    // is the root.
    for (int part = 0; part < 2; ++part) {
      while (i < n && !isSep(path[i])) ++i;
      if (i < n) ++i;
    }
    return path.left(i);
  }
  if (n >= 1 && isSep(path[0])) return path.left(1);
  return QString();
}

bool PathContext::isAbsolute(const QString& path) const {
  const QString root = rootPrefix(path);
  if (root.isEmpty()) return false;
  // "C:" alone names the current folder of a drive: not absolute.
  return !(windows_ && root.size() == 2 && root[1] == QLatin1Char(':'));
}

QString PathContext::join(const QString& path, const QString& name) const {
  if (name.isEmpty()) return path;
  if (path.isEmpty() || isAbsolute(name)) return name;
  // Absolute names have already returned, so this catches a drive-relative name such as "D:x",
  // which cannot be placed below another path.
  if (windows_ && !rootPrefix(name).isEmpty()) return name;
  if (isSep(path.back())) return path + name;
  // A drive-relative prefix takes the name directly: "C:" + "x" is "C:x".
  if (windows_ && path.size() == 2 && path[1] == QLatin1Char(':')) return path + name;
  return path + separator() + name;
}

// Since join returns an absolute name unchanged, an absolute part discards everything gathered
// before it.
QString PathContext::joinAll(const QStringList& parts) const {
  QString result;
  for (const QString& part : parts) result = join(result, part);
  return result;
}

QStringList PathContext::split(const QString& path) const {
  QStringList out;
  const QString root = rootPrefix(path);
  if (!root.isEmpty()) out.push_back(root);
  QString current;
  // The loop runs one step past the last character so that a final component without a trailing
  // separator is flushed too; the size test comes first and keeps path[i] in range. "/a//./b"
  // gives "/", "a", "b".
  for (qsizetype i = root.size(); i <= path.size(); ++i) {
    if (i == path.size() || isSep(path[i])) {
      if (!current.isEmpty() && current != QLatin1String(".")) out.push_back(current);
      current.clear();
    } else {
      current.push_back(path[i]);
    }
  }
  return out;
}

QString PathContext::dirname(const QString& path) const {
  const QString root = rootPrefix(path);
  // Three cuts follow, none of them going into the root: trailing separators, the last name, then
  // the separators before it. For "/a/b/", end goes from 5 to 4, cut goes to 3 and then 2, and the
  // result is "/a".
  qsizetype end = path.size();
  while (end > root.size() && isSep(path[end - 1])) --end;
  if (end <= root.size()) return root.isEmpty() ? QStringLiteral(".") : root;
  qsizetype cut = end;
  while (cut > root.size() && !isSep(path[cut - 1])) --cut;
  if (cut <= root.size()) return root.isEmpty() ? QStringLiteral(".") : root;
  while (cut > root.size() && isSep(path[cut - 1])) --cut;
  return cut <= root.size() ? root : path.left(cut);
}

// Returns the components without the root, which goes out through `root`. Any ".." that remains
// stands at the front of the list, and only for a path without a root; relative depends on this.
QStringList PathContext::normalComponents(const QString& path, QString& root) const {
  root = rootPrefix(path);
  // One spelling of the separators lets "C:/" and "C:\" compare as the same root.
  if (windows_) root.replace(QLatin1Char('/'), QLatin1Char('\\'));
  QStringList parts = split(path);
  // split puts the root first as an entry of its own; left in, it would be taken for a folder name
  // that ".." could remove.
  if (!rootPrefix(path).isEmpty()) parts.pop_front();
  QStringList out;
  for (const QString& part : parts) {
    if (part == QLatin1String("..")) {
      // A kept ".." must not be cancelled by the next one: "a/../../b" becomes "..", "b", and
      // "../.." keeps both steps.
      if (!out.isEmpty() && out.back() != QLatin1String("..")) {
        out.pop_back();
      } else if (root.isEmpty()) {
        // Above a relative start the ".." stays; above a root there is nothing.
        out.push_back(part);
      }
    } else {
      out.push_back(part);
    }
  }
  return out;
}

QString PathContext::normalize(const QString& path) const {
  QString root;
  const QStringList parts = normalComponents(path, root);
  QString out = root;
  for (const QString& part : parts) out = join(out, part);
  return out.isEmpty() ? QStringLiteral(".") : out;
}

bool PathContext::sameName(const QString& a, const QString& b) const {
  return a.compare(b, windows_ ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

std::expected<QString, QString> PathContext::relative(const QString& path, const QString& from) const {
  QString pathRoot, fromRoot;
  const QStringList target = normalComponents(path, pathRoot);
  const QStringList base = normalComponents(from, fromRoot);
  // An absolute and a relative path also end here, because one of the two roots is empty.
  if (!sameName(pathRoot, fromRoot)) {
    return std::unexpected(QStringLiteral("Unable to find a path to \"%1\" from \"%2\"").arg(path, from));
  }
  qsizetype common = 0;
  while (common < target.size() && common < base.size() && sameName(target[common], base[common])) ++common;
  // The way back out of an unresolved ".." would need the name of a folder that the text does not
  // give, as for "a" seen from "../b". Testing this one entry is enough, since ".." occurs only at
  // the front of base.
  if (common < base.size() && base[common] == QLatin1String("..")) {
    return std::unexpected(QStringLiteral("Unable to find a path to \"%1\" from \"%2\"").arg(path, from));
  }
  QStringList parts;
  // One step up for each base component that is not shared, then down into the target: "/a/b/c"
  // seen from "/a/d" shares one component and gives "../b/c".
  for (qsizetype i = common; i < base.size(); ++i) parts.push_back(QStringLiteral(".."));
  for (qsizetype i = common; i < target.size(); ++i) parts.push_back(target[i]);
  return parts.isEmpty() ? QStringLiteral(".") : joinAll(parts);
}

bool PathContext::equals(const QString& a, const QString& b) const {
  auto rel = relative(a, b);
  return rel && *rel == QLatin1String(".");
}

bool PathContext::isWithin(const QString& base, const QString& path) const {
  auto rel = relative(path, base);
  if (!rel || *rel == QLatin1String(".")) return false;
  // Comparing the first whole component, not the first characters, keeps a child folder named
  // "..x" inside the base.
  const QStringList parts = split(*rel);
  return !parts.isEmpty() && parts.front() != QLatin1String("..");
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const PathContext& PathUtil::posixContext() {
  static const PathContext context(false);
  return context;
}

const PathContext& PathUtil::windowsContext() {
  static const PathContext context(true);
  return context;
}

QString PathUtil::join(const QString& path, const QString& name, bool isWindows) {
  return context(isWindows).join(path, name);
}

QStringList PathUtil::split(const QString& path, bool isWindows) { return context(isWindows).split(path); }

QString PathUtil::dirname(const QString& path, bool isWindows) { return context(isWindows).dirname(path); }

bool PathUtil::validName(const QString& name, bool isWindows) {
  if (name.isEmpty()) return false;
  if (!isWindows) return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
  static const QString kRefused = QStringLiteral("<>:\"/\\|?*");
  for (QChar c : name) {
    if (kRefused.contains(c)) return false;
  }
  return true;
}

QString PathUtil::getOtherSidePath(const QString& fromBase, const QString& path, bool fromIsWindows,
                                   const QString& toBase, bool toIsWindows) {
  const PathContext& from = context(fromIsWindows);
  const PathContext& to = context(toIsWindows);
  // When no relative path exists, "." stands in; split drops it, so the result is toBase itself.
  // Otherwise "C:\a\b\c" below "C:\a" maps to "/x/b/c" for the posix base "/x".
  const QString rel = from.relative(path, fromBase).value_or(QStringLiteral("."));
  QString result = toBase;
  for (const QString& part : from.split(rel)) result = to.join(result, part);
  return result;
}

// Stricter than PathUtil::validName: "." and ".." are refused in both styles, and so is a trailing
// dot or space on Windows, which drops them and would end up with a different name.
bool DownloadPaths::validName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (name.contains(QChar(0)) || name.contains(QLatin1Char('/'))) return false;
  if (!isWindows) return true;
  static const QString kRefused = QStringLiteral("<>:\"\\|?*");
  for (QChar c : name) {
    if (kRefused.contains(c)) return false;
  }
  return !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' '));
}

std::expected<QString, FormatError> DownloadPaths::mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                                                const QString& localRoot, bool localIsWindows,
                                                                bool remoteIsWindows) {
  const PathContext& remote = PathUtil::context(remoteIsWindows);
  const PathContext& local = PathUtil::context(localIsWindows);
  const FormatError refused{QStringLiteral("Invalid download directory: ") + remoteDir};
  if (remoteDir.contains(QChar(0))) return std::unexpected(refused);
  // This has to look at the path as given. The comparisons below resolve ".." first, so
  // "root/a/../b" would pass them as "root/b".
  for (const QString& part : remote.split(remoteDir)) {
    if (part == QLatin1String("..")) return std::unexpected(refused);
  }
  if (!remote.equals(remoteDir, remoteRoot) && !remote.isWithin(remoteRoot, remoteDir)) {
    return std::unexpected(refused);
  }
  const auto rel = remote.relative(remoteDir, remoteRoot);
  if (!rel) return std::unexpected(refused);
  if (*rel == QLatin1String(".")) return localRoot;
  QString result = localRoot;
  for (const QString& part : remote.split(*rel)) {
    // The check follows the local style, not the remote one: a posix peer may have a folder named
    // "a\b", which on a Windows side would become two levels.
    if (!validName(part, localIsWindows)) return std::unexpected(refused);
    result = local.join(result, part);
  }
  return result;
}

// The paths are taken by value so that the coroutine holds its own copies.
QCoro::Task<std::expected<void, FormatError>> DownloadPaths::ensureNoLinks(QString base, QString target) {
  const PathContext& local = PathUtil::posixContext();
  if (!local.isWithin(base, target)) {
    co_return std::unexpected(FormatError{QStringLiteral("Invalid download directory: ") + target});
  }
  const auto rel = local.relative(target, base);
  QString current = base;
  for (const QString& part : local.split(rel.value_or(QString()))) {
    current = local.join(current, part);
    struct stat info {};
    // lstat reports on the link itself, where stat would follow it. It still follows links in the
    // leading folders, which is why each step is tested from the top down. A step that does not
    // exist makes lstat fail and is passed over.
    if (::lstat(QFile::encodeName(current).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
      co_return std::unexpected(FormatError{QStringLiteral("Download directory contains a link: ") + current});
    }
  }
  co_return {};
}

}  // namespace ui
