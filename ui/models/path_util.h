#pragma once
// Path arithmetic of the file panes in two styles: posix (the local side and
// most peers) and Windows (a peer that reports the platform "Windows"), and
// the checks that keep a download's re-created folders inside its target.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <expected>

namespace ui {

// One style's conventions. Windows writes "\" and also reads "/"; it knows
// drive roots ("C:\"), drive-relative prefixes ("C:"), UNC roots
// ("\\server\share\") and the root of the current drive ("\"); names compare
// without regard to letter case.
class PathContext {
 public:
  explicit PathContext(bool windows) : windows_(windows) {}

  bool isWindows() const { return windows_; }
  QChar separator() const { return windows_ ? QLatin1Char('\\') : QLatin1Char('/'); }
  // The root prefix of `path`, empty for a relative path.
  QString rootPrefix(const QString& path) const;
  bool isAbsolute(const QString& path) const;
  // `name` when it is absolute; no doubled separator between the two.
  QString join(const QString& path, const QString& name) const;
  QString joinAll(const QStringList& parts) const;
  // The root (as written) first when there is one, then every non-empty
  // component, "." components left out.
  QStringList split(const QString& path) const;
  // A root is its own parent; a bare name's parent is ".".
  QString dirname(const QString& path) const;
  // "." and ".." resolved where they can be, separators made uniform.
  QString normalize(const QString& path) const;
  // The path of `path` seen from `from` ("." when equal); an error when the
  // two have different roots.
  std::expected<QString, QString> relative(const QString& path, const QString& from) const;
  bool equals(const QString& a, const QString& b) const;
  // Strictly below `base`; not when equal.
  bool isWithin(const QString& base, const QString& path) const;

 private:
  bool isSep(QChar c) const { return c == QLatin1Char('/') || (windows_ && c == QLatin1Char('\\')); }
  QStringList normalComponents(const QString& path, QString& root) const;
  bool sameName(const QString& a, const QString& b) const;

  bool windows_;
};

struct PathUtil {
  static const PathContext& posixContext();
  static const PathContext& windowsContext();
  static const PathContext& context(bool isWindows) { return isWindows ? windowsContext() : posixContext(); }

  static QString join(const QString& path, const QString& name, bool isWindows);
  static QStringList split(const QString& path, bool isWindows);
  static QString dirname(const QString& path, bool isWindows);
  // Whether a name the user typed for a new or renamed item is acceptable on
  // that side.
  static bool validName(const QString& name, bool isWindows);
  // `path` below `fromBase` on one side, mapped below `toBase` on the other.
  static QString getOtherSidePath(const QString& fromBase, const QString& path, bool fromIsWindows,
                                  const QString& toBase, bool toIsWindows);
};

// A refused download path; callers tell it apart from every other failure.
struct FormatError {
  QString message;
};

struct DownloadPaths {
  // Whether one path component may become a local name.
  static bool validName(const QString& name, bool isWindows);
  // The local folder for `remoteDir`, a folder found at or below the
  // downloaded `remoteRoot`; refused for a path outside the root, with a ".."
  // component, a NUL, or a component that is no valid local name.
  static std::expected<QString, FormatError> mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                                          const QString& localRoot, bool localIsWindows,
                                                          bool remoteIsWindows);
  // Completes without error when no existing step from `base` (not examined)
  // down to `target` is a symbolic link and `target` lies strictly below
  // `base`; local (posix) paths.
  static QCoro::Task<std::expected<void, FormatError>> ensureNoLinks(QString base, QString target);
};

}  // namespace ui
