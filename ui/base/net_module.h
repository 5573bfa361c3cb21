#pragma once
// App's HTTP client lives in a module of its own (libApp_net.so), loaded on
// the first request: starting the application then loads no network library.
// A module that cannot be loaded makes every request fail with the reason.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

struct AppNetApi;
struct AppNetCall;
struct AppNetResponse;

namespace ui::net {

struct Request {
  QUrl url;
  QByteArray method = "GET";
  // Sent in this order.
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // For the whole request; zero waits as long as the transport does.
  std::chrono::milliseconds timeout{0};
  // The most the body may hold, as received and once decompressed; zero: no bound.
  qint64 maxBodyBytes = 0;
  // Sent only when every address of the host is a public one (see address_scope.h), for
  // requests made on behalf of someone outside.
  bool publicOnly = false;
};

struct Reply {
  // `tooLarge`: the body grew past maxBodyBytes; `refused`: not sent, the host is not public.
  enum class Outcome { response, failed, timedOut, tooLarge, refused };
  Outcome outcome = Outcome::failed;
  // Set for a response, error statuses included.
  int status = 0;
  // Why no response came, for `failed` and `refused`.
  QString error;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  std::optional<QString> reasonPhrase;
};

// The module's table, loaded on the first call from beside the library that
// holds App (found with dladdr), else by name from the library search path.
// Thread-safe; a failure is logged once and kept.
std::expected<const AppNetApi*, QString> module();
// The file the module was loaded from; empty before or without it.
QString modulePath();
// Loads from the first of `candidates` that opens and carries a table of this
// ABI; the error names every candidate's failure. Does not touch module().
std::expected<std::pair<const AppNetApi*, QString>, QString> loadModule(const QStringList& candidates);

// One running request. It answers from the event loop (finished), never from
// the constructor; destroying it earlier cancels the request.
class Call : public QObject {
  Q_OBJECT
 public:
  explicit Call(const Request& request, QObject* parent = nullptr);
  ~Call() override;
  bool done() const { return done_; }
  const Reply& reply() const { return reply_; }

 signals:
  void finished();

 private:
  static void answered(void* user, const AppNetResponse* response);

  const AppNetApi* api_ = nullptr;
  AppNetCall* call_ = nullptr;
  bool done_ = false;
  Reply reply_;
};

// Sends the request and waits for its answer.
QCoro::Task<Reply> send(Request request);

}  // namespace ui::net
