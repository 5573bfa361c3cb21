// libApp_net.so: App's HTTP client, kept out of libApp.so so that the network
// libraries load with the first request instead of at start.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net_module/app_net_api.h"

namespace {

QByteArray bytes(AppNetBytes b) { return b.data ? QByteArray(b.data, static_cast<qsizetype>(b.size)) : QByteArray(); }
AppNetBytes view(const QByteArray& b) { return AppNetBytes{b.constData(), static_cast<size_t>(b.size())}; }

}  // namespace

// One request with its own client, gone once it answered or was cancelled.
struct AppNetCall : QObject {
  AppNetCall(AppNetAnswer answer, void* user) : answer_(answer), user_(user) {}

  void start(const AppNetRequest& in) {
    QNetworkRequest request(QUrl::fromEncoded(bytes(in.url), QUrl::StrictMode));
    for (size_t i = 0; i < in.header_count; ++i) {
      request.setRawHeader(bytes(in.headers[i].name), bytes(in.headers[i].value));
    }
    const QByteArray method = bytes(in.method);
    const QByteArray payload = bytes(in.body);
    // Qt's post and put add a form Content-Type of their own when the
    // request names none; a request goes out with the headers it was given.
    const bool typed = request.hasRawHeader("Content-Type");
    if (method == "GET") {
      reply_ = client_.get(request);
    } else if (method == "POST" && typed) {
      reply_ = client_.post(request, payload);
    } else if (method == "PUT" && typed) {
      reply_ = client_.put(request, payload);
    } else {
      reply_ = client_.sendCustomRequest(request, method, payload);
    }
    connect(reply_, &QNetworkReply::finished, this, &AppNetCall::finished);
    if (in.timeout_ms > 0) {
      timer_.setSingleShot(true);
      connect(&timer_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        reply_->abort();
      });
      timer_.start(static_cast<int>(std::min<int64_t>(in.timeout_ms, INT32_MAX)));
    }
  }

  void finished() {
    timer_.stop();
    AppNetResponse out{};
    std::vector<AppNetHeader> headers;
    QList<QNetworkReply::RawHeaderPair> pairs;
    QByteArray error, body, reason;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut_) {
      out.outcome = APP_NET_TIMED_OUT;
    } else if (!status.isValid()) {
      out.outcome = APP_NET_FAILED;
      error = reply_->errorString().toUtf8();
      out.error = view(error);
    } else {
      out.outcome = APP_NET_RESPONSE;
      out.status = status.toInt();
      pairs = reply_->rawHeaderPairs();
      for (const auto& [name, value] : pairs) headers.push_back(AppNetHeader{view(name), view(value)});
      out.headers = headers.data();
      out.header_count = headers.size();
      body = reply_->readAll();
      out.body = view(body);
      const QVariant phrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
      if (phrase.isValid()) {
        reason = phrase.toString().toUtf8();
        out.has_reason = 1;
        out.reason = view(reason);
      }
    }
    const AppNetAnswer answer = answer_;
    void* user = user_;
    // The answer may start further calls; this one is done either way.
    deleteLater();
    answer(user, &out);
  }

  AppNetAnswer answer_;
  void* user_;
  QNetworkAccessManager client_;
  QNetworkReply* reply_ = nullptr;
  QTimer timer_;
  bool timedOut_ = false;
};

namespace {

AppNetCall* start(const AppNetRequest* request, AppNetAnswer answer, void* user) {
  if (!request || !answer) return nullptr;
  auto* call = new AppNetCall(answer, user);
  call->start(*request);
  return call;
}

void cancel(AppNetCall* call) {
  if (!call) return;
  // Disconnected first: aborting finishes the reply at once.
  QObject::disconnect(call->reply_, nullptr, call, nullptr);
  call->timer_.stop();
  call->reply_->abort();
  delete call;
}

constexpr AppNetApi kApi{APP_NET_ABI_VERSION, &start, &cancel};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AppNetApi* app_net_api(void) { return &kApi; }
