// libApp_net.so: App's HTTP client, kept out of libApp.so so that the network
// libraries load with the first request instead of at start.

#include <QHostAddress>
#include <QHostInfo>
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

#include "net_module/address_scope.h"
#include "net_module/app_net_api.h"

namespace {

QByteArray bytes(AppNetBytes b) { return b.data ? QByteArray(b.data, static_cast<qsizetype>(b.size)) : QByteArray(); }
AppNetBytes view(const QByteArray& b) { return AppNetBytes{b.constData(), static_cast<size_t>(b.size())}; }

}  // namespace

// One request with its own client, gone once it answered or was cancelled.
struct AppNetCall : QObject {
  AppNetCall(AppNetAnswer answer, void* user) : answer_(answer), user_(user) {}

  void start(const AppNetRequest& in) {
    request_ = QNetworkRequest(QUrl::fromEncoded(bytes(in.url), QUrl::StrictMode));
    for (size_t i = 0; i < in.header_count; ++i) {
      request_.setRawHeader(bytes(in.headers[i].name), bytes(in.headers[i].value));
    }
    method_ = bytes(in.method);
    payload_ = bytes(in.body);
    maxBody_ = in.max_body_bytes;
    // Qt's own check refuses a highly compressed body whole, before any of it is read; with a
    // bound of ours the body is inflated only as far as the bound.
    if (maxBody_ > 0) request_.setDecompressedSafetyCheckThreshold(-1);
    if (in.timeout_ms > 0) {
      timer_.setSingleShot(true);
      connect(&timer_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        if (reply_) {
          reply_->abort();
        } else {
          finished();
        }
      });
      timer_.start(static_cast<int>(std::min<int64_t>(in.timeout_ms, INT32_MAX)));
    }
    if (!in.public_only) {
      send();
      return;
    }
    const QString host = request_.url().host();
    // The lookup fills the process's host cache, which the connection then reads: the
    // addresses checked are the ones connected to.
    QHostInfo::lookupHost(host, this, [this, host](const QHostInfo& info) {
      if (timedOut_) return;
      if (info.error() != QHostInfo::NoError) {
        refusal_ = QStringLiteral("name not found");
        outcome_ = APP_NET_FAILED;
        finished();
        return;
      }
      for (const QHostAddress& address : info.addresses()) {
        if (!app_net::isPublicAddress(address.toString().toStdString())) {
          refusal_ = QStringLiteral("%1 is not a public address").arg(host);
          outcome_ = APP_NET_REFUSED;
          finished();
          return;
        }
      }
      send();
    });
  }

  void send() {
    // Qt's post and put add a form Content-Type of their own when the
    // request names none; a request goes out with the headers it was given.
    const bool typed = request_.hasRawHeader("Content-Type");
    if (method_ == "GET") {
      reply_ = client_.get(request_);
    } else if (method_ == "POST" && typed) {
      reply_ = client_.post(request_, payload_);
    } else if (method_ == "PUT" && typed) {
      reply_ = client_.put(request_, payload_);
    } else {
      reply_ = client_.sendCustomRequest(request_, method_, payload_);
    }
    connect(reply_, &QNetworkReply::finished, this, &AppNetCall::finished);
    if (maxBody_ > 0) {
      // Read as it comes, so that the bound holds for what is kept; the wire count bounds what
      // a compressed body costs before it is inflated.
      connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBody_) tooLarge();
      });
      connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > maxBody_) tooLarge();
      });
      connect(reply_, &QNetworkReply::readyRead, this, &AppNetCall::take);
    }
  }

  void take() {
    // Read until nothing comes: a compressed body is inflated piece by piece as it is read, so
    // bytesAvailable() tells only what has been inflated so far.
    while (outcome_ != APP_NET_TOO_LARGE) {
      const QByteArray piece = reply_->read(std::min<qint64>(maxBody_ - body_.size() + 1, qint64{1} << 16));
      if (piece.isEmpty()) return;
      if (body_.size() + piece.size() > maxBody_) {
        tooLarge();
        return;
      }
      body_ += piece;
    }
  }

  void tooLarge() {
    if (outcome_ == APP_NET_TOO_LARGE) return;
    outcome_ = APP_NET_TOO_LARGE;
    body_.clear();
    reply_->abort();
  }

  // Why no response came, in the words a person reads after "The HTTP request failed: ".
  QByteArray failure() const {
    switch (reply_->error()) {
      case QNetworkReply::ConnectionRefusedError: return "connection refused";
      case QNetworkReply::HostNotFoundError: return "name not found";
      case QNetworkReply::TimeoutError: return "the connection timed out";
      case QNetworkReply::ProxyConnectionRefusedError: return "the proxy refused the connection";
      case QNetworkReply::ProxyNotFoundError: return "the proxy's name was not found";
      default: return reply_->errorString().toUtf8();
    }
  }

  // A status came, but the connection failed before the body was whole. Error statuses are the
  // server's answer and count as a response: Qt reports them as content, protocol (400) and
  // server errors, never as network or proxy ones.
  bool cutShort() const {
    const int error = reply_->error();
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
  }

  void finished() {
    // Aborting a reply past its bound can finish it a second time.
    if (answered_) return;
    answered_ = true;
    timer_.stop();
    AppNetResponse out{};
    std::vector<AppNetHeader> headers;
    QList<QNetworkReply::RawHeaderPair> pairs;
    QByteArray error, reason;
    const QVariant status = reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (timedOut_) {
      out.outcome = APP_NET_TIMED_OUT;
    } else if (!reply_) {
      out.outcome = outcome_;
      error = refusal_.toUtf8();
      out.error = view(error);
    } else if (outcome_ == APP_NET_TOO_LARGE) {
      out.outcome = APP_NET_TOO_LARGE;
    } else if (!status.isValid() || cutShort()) {
      out.outcome = APP_NET_FAILED;
      error = failure();
      out.error = view(error);
    } else {
      out.outcome = APP_NET_RESPONSE;
      out.status = status.toInt();
      pairs = reply_->rawHeaderPairs();
      for (const auto& [name, value] : pairs) headers.push_back(AppNetHeader{view(name), view(value)});
      out.headers = headers.data();
      out.header_count = headers.size();
      if (maxBody_ > 0) {
        take();
        if (outcome_ == APP_NET_TOO_LARGE) {
          out = AppNetResponse{};
          out.outcome = APP_NET_TOO_LARGE;
        }
      } else {
        body_ = reply_->readAll();
      }
      out.body = view(body_);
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
  QNetworkRequest request_;
  QByteArray method_;
  QByteArray payload_;
  qint64 maxBody_ = 0;
  QByteArray body_;
  // Set before any reply exists (a refused or unknown host), or for a body past the bound.
  int32_t outcome_ = APP_NET_RESPONSE;
  QString refusal_;
  QNetworkReply* reply_ = nullptr;
  QTimer timer_;
  bool timedOut_ = false;
  bool answered_ = false;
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
  call->timer_.stop();
  if (call->reply_) {
    // Disconnected first: aborting finishes the reply at once.
    QObject::disconnect(call->reply_, nullptr, call, nullptr);
    call->reply_->abort();
  }
  // A host lookup still running has this call as its context and goes with it.
  delete call;
}

constexpr AppNetApi kApi{APP_NET_ABI_VERSION, &start, &cancel};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AppNetApi* app_net_api(void) { return &kApi; }
