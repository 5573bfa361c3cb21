#pragma once
// Sessions opened from outside the UI: launch arguments, the link of the
// application's scheme that launched it, and links that reach it while it
// runs. All end in handleUriLink, which opens the session through the
// multi-window manager.

#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "ground/window_context.h"

namespace ui {

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// A link split into its parts; the authority is lower-cased, path and query
// are kept as written.
struct UriLink {
  QString scheme;
  QString authority;
  QString path;
  QString query;

  // None when the text is not a URI.
  static std::optional<UriLink> parse(const QString& text);
};

// The command-line form of a link: the empty list asks only for the main
// window; none when the link names no session.
std::optional<QStringList> urlLinkToCmdArgs(const UriLink& uri);

struct UriLinkRequest {
  std::optional<QStringList> cmdArgs;
  std::optional<UriLink> uri;
  std::optional<QString> uriString;
};

// True when the arguments (or the link) name a session, which then opens on
// the next turn of the event loop, or ask only for the main window.
bool handleUriLink(WindowContext& ctx, const UriLinkRequest& request);

// Hands the link that launched the application to handleUriLink; false when
// there was none.
QCoro::Task<bool> initUniLinks(WindowContext& ctx);

class UniLinksSubscription {
 public:
  UniLinksSubscription() = default;
  UniLinksSubscription(QMetaObject::Connection links, QMetaObject::Connection errors)
      : links_(links), errors_(errors) {}
  bool active() const { return static_cast<bool>(links_); }
  void cancel();

 private:
  QMetaObject::Connection links_;
  QMetaObject::Connection errors_;
};

// Every link received while running goes to handleUriLink, or with
// `handleByUi` false to the core. Ends with the window.
UniLinksSubscription listenUniLinks(WindowContext& ctx, bool handleByUi = true);

void setEnvTerminalAdmin(WindowContext& ctx);

}  // namespace ui
