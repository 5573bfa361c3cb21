// Linux starts a second process for every launch; macOS would hand the launch
// to the running application itself. The running instance's link endpoint
// (in the core) takes the launch instead.
#include <QCoreApplication>
#include <QUrl>

#include "corvalis_core/host_entries.h"
#include "single_instance.h"

namespace host {

namespace {

// Switch names without their dashes; the one given becomes the first part of the link, as in
// "connect/123".
const QStringList kKinds{QStringLiteral("connect"),      QStringLiteral("play"),        QStringLiteral("file-transfer"),
                         QStringLiteral("view-camera"),  QStringLiteral("port-forward"), QStringLiteral("rdp"),
                         QStringLiteral("terminal"),     QStringLiteral("terminal-admin")};

// Encoding keeps a value from breaking the query: "a b&c" becomes "a%20b%26c", so its ampersand
// does not start a new option.
QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

// Reads the arguments from left to right, collecting options in the order given. A single argument
// it does not know voids the whole link.
std::optional<QString> link_for_running_instance(const QStringList& args, const QString& scheme) {
  const QString prefix = scheme + QStringLiteral("://");
  if (args.isEmpty()) return prefix;
  if (args.size() == 1 && args.front().startsWith(prefix)) return args.front();
  std::optional<QString> kind, id;
  QStringList query;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    // An argument without leading dashes leaves the name empty, which matches no branch and ends
    // in nullopt.
    const QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(2) : QString();
    const bool isKind = kKinds.contains(name);
    if (isKind || name == QLatin1String("password") || name == QLatin1String("switch_uuid")) {
      if (i + 1 >= args.size()) return std::nullopt;
      // Stepping the index here keeps the loop from reading the value as a switch of its own.
      const QString& value = args[++i];
      if (isKind) {
        // A later session switch replaces an earlier one: "--connect 1 --play 2" asks for
        // "play/2".
        kind = name;
        id = value;
      } else {
        query << name + QLatin1Char('=') + encoded(value);
      }
    } else if (name == QLatin1String("request-approval")) {
      query << QStringLiteral("request-approval=true");
    } else if (name == QLatin1String("relay")) {
      query << QStringLiteral("relay=true");
    } else {
      return std::nullopt;
    }
  }
  if (!kind || !id || id->isEmpty()) return std::nullopt;
  QString link = prefix + *kind + QLatin1Char('/') + *id;
  if (!query.isEmpty()) link += QLatin1Char('?') + query.join(QLatin1Char('&'));
  return link;
}

bool hand_over_to_running_instance(const QStringList& args) {
  const auto link = link_for_running_instance(args, QCoreApplication::applicationName().toLower());
  // Without a link the core is not called and the result is false. The scheme is the application
  // name in lower case, so the name must be set before this runs.
  return link && corvalis_core_hand_over_link(link->toUtf8().constData());
}

}  // namespace host
