// The HTTP service against the loopback account server, over the core's
// transport and the UI's own client: what reaches the server, what comes
// back, and how failures, time limits, parallel requests and certificates
// are handled.
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <optional>

#include "account_server.h"
#include "base/http_service.h"
#include "log_capture.h"
#include "models/account_requests.h"
#include "models_test_support.h"

using account_test::AccountServer;
using account_test::Override;
using app_test::calls_of;
using models_test::ModelsFixture;
using models_test::Transport;
using models_test::run_task;
using ui::HttpHeaders;
using ui::HttpMethod;
using ui::HttpResult;
using ui::HttpService;
using namespace std::chrono_literals;

namespace {

// Sends requests over two transports, the core's and the UI's own client, and holds both to the
// same expectations wherever the behaviour is shared. A local option picks the transport, and the
// fixture's send helper runs one request to its end on the event loop. Overrides shape what the
// server answers, its journal shows what arrived, and the recorded bridge calls tell which
// transport carried the request. Three tables cover ordinary exchanges, unreachable servers and
// reply bounds; the single tests cover polling, time limits, parallel requests, certificates, the
// proxy and the log.
std::string transport_name(Transport t) { return t == Transport::core ? "core" : "client"; }

class AccountAccess : public ModelsFixture {
 protected:
  // The core's access settings and proxy are set through free functions and outlive the fixture.
  // Resetting them here also covers a test that returned early from a failed assertion.
  void TearDown() override {
    server_.reset();
    corvalis_core::test::reset_account_access();
    corvalis_core::test::set_proxy("", "", "");
    ModelsFixture::TearDown();
  }

  // Started at first use, so tests that bring their own server or need none do not pay for one.
  // Code that must not start it looks at server_ directly.
  AccountServer& server() {
    if (!server_) server_ = std::make_unique<AccountServer>();
    return *server_;
  }

  // Must be called before the request is sent. The choice of the client holds only while no proxy
  // is configured, as the proxy test below shows.
  void use(Transport transport) { set_local_option("enable-ui-http-on-core", transport == Transport::core ? "" : "N"); }

  // The result has two layers: an empty optional means the task did not finish within the limit,
  // while a held error means the request itself failed. The limit belongs to the test's wait; the
  // service's own time limits come from the settings.
  std::optional<HttpResult> send(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt,
                                 std::optional<QString> body = std::nullopt, HttpService::Settings settings = {},
                                 std::chrono::milliseconds limit = 10s) {
    std::optional<HttpResult> out;
    auto task = [&]() -> QCoro::Task<void> {
      out = co_await HttpService(ctx(), settings).sendRequest(std::move(url), method, std::move(headers),
                                                             std::move(body));
    };
    EXPECT_TRUE(run_task(task(), limit));
    return out;
  }

  QUrl url(const std::string& path) { return QUrl(QString::fromStdString(server().url(path))); }

  std::unique_ptr<AccountServer> server_;
};

struct RequestRow {
  const char* label;
  HttpMethod method;
  const char* path;
  // None and a map without a content type differ: with none the service adds the JSON type, with a
  // map it adds no type of its own.
  std::optional<HttpHeaders> headers;
  std::optional<QString> body;
  // None: the server's own handler answers, which is where the 401 for the unknown token comes
  // from.
  std::optional<Override> answer;
  // What the server must have got.
  const char* sentMethod;
  std::optional<std::string> contentType;  // none: no such header
  std::string sentBody;
  // What the caller must get.
  int status;
  std::string replyBody;  // "*": anything
};

// GoogleTest finds this by argument lookup and prints the label in place of the row's raw bytes.
[[maybe_unused]] void PrintTo(const RequestRow& r, std::ostream* os) { *os << r.label; }

const HttpHeaders kBearerOnly{{QStringLiteral("Authorization"), QStringLiteral("Bearer nobody")}};

// Where a row has an override, the expected status and body repeat it, so the row checks that the
// reply is passed on unchanged. For the gzip row the expected body is the text before compression.
const RequestRow kRows[] = {
    {"no_header_map_sends_json_type", HttpMethod::get, "/api/login-options", std::nullopt, std::nullopt, std::nullopt,
     "GET", "application/json", "", 200, "[]"},
    {"authorization_only_sends_no_type", HttpMethod::get, "/api/currentUser", kBearerOnly, std::nullopt, std::nullopt,
     "GET", std::nullopt, "", 401, "*"},
    {"authorization_only_post_sends_no_type", HttpMethod::post, "/api/ab/personal", kBearerOnly,
     QStringLiteral("{}"), std::nullopt, "POST", std::nullopt, "{}", 401, "*"},
    {"not_found_with_empty_body", HttpMethod::post, "/api/ab/personal", std::nullopt, QStringLiteral("{}"),
     Override{.status = 404, .body = ""}, "POST", "application/json", "{}", 404, ""},
    {"put_carries_body", HttpMethod::put, "/api/ab/tag/rename/g1", std::nullopt, QStringLiteral(R"({"old":"a"})"),
     Override{.status = 200, .body = ""}, "PUT", "application/json", R"({"old":"a"})", 200, ""},
    {"delete_carries_body", HttpMethod::delete_, "/api/ab/peer/g1", std::nullopt, QStringLiteral(R"(["1"])"),
     Override{.status = 200, .body = ""}, "DELETE", "application/json", R"(["1"])", 200, ""},
    {"gzip_reply_is_inflated", HttpMethod::get, "/api/login-options", std::nullopt, std::nullopt,
     Override{.status = 200, .body = R"(["oidc/Team"])", .gzip = true}, "GET", "application/json", "", 200,
     R"(["oidc/Team"])"},
    {"server_error_is_a_response", HttpMethod::post, "/api/currentUser", std::nullopt, QStringLiteral("{}"),
     Override{.status = 503, .body = R"({"error":"busy"})"}, "POST", "application/json", "{}", 503,
     R"({"error":"busy"})"},
};

// Eight rows on two transports make sixteen cases.
class RequestTable : public AccountAccess, public ::testing::WithParamInterface<std::tuple<Transport, RequestRow>> {};

TEST_P(RequestTable, TheServerGetsWhatWasAskedAndTheCallerWhatCameBack) {
  const auto& [transport, row] = GetParam();
  use(transport);
  // The override is keyed by method and path and must be in place before the request leaves.
  if (row.answer) server().override(row.sentMethod, row.path, *row.answer);
  auto result = send(url(row.path), row.method, row.headers, row.body);
  ASSERT_TRUE(result);
  // Any status counts as a response here, so the 401, 404 and 503 rows must pass this check too;
  // an error is kept for requests that got no usable reply.
  ASSERT_TRUE(*result) << result->error().toStdString();
  EXPECT_EQ((*result)->statusCode, row.status);
  if (row.replyBody != "*") EXPECT_EQ((*result)->body.toStdString(), row.replyBody);

  auto journal = server().journal();
  // Exactly one entry: a failing status must not lead to a second attempt.
  ASSERT_EQ(journal.size(), 1u);
  const auto& got = journal.front();
  EXPECT_EQ(got.method, row.sentMethod);
  EXPECT_EQ(got.path, row.path);
  // The core knows a request by its URL with a suffix after '#', and that suffix has to be gone by
  // the time the request is on the wire.
  EXPECT_EQ(got.target.find('#'), std::string::npos) << "the request's own name is never sent";
  if (row.contentType) {
    EXPECT_EQ(got.header("Content-Type"), *row.contentType);
  } else {
    EXPECT_FALSE(got.has_header("Content-Type")) << got.header("Content-Type");
  }
  if (row.headers) {
    for (const auto& [name, value] : *row.headers) EXPECT_EQ(got.header(name.toStdString()), value.toStdString());
  }
  EXPECT_EQ(got.body, row.sentBody);
  // Without this count both halves of the table could run over the same transport unnoticed.
  EXPECT_EQ(calls_of("wire_main_http_request").size(), transport == Transport::core ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RequestTable,
                         ::testing::Combine(::testing::Values(Transport::core, Transport::client),
                                            ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                           // Gives names such as core_put_carries_body. GoogleTest requires them
                           // to be unique and made of letters, digits and underscores.
                           return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
                         });

TEST_F(AccountAccess, ThroughTheCoreAPostWithoutBodyPassesNoneAndNamesTheRequestApart) {
  auto result = send(url("/api/ab/personal"), HttpMethod::post, kBearerOnly);
  ASSERT_TRUE(result && *result);
  auto started = calls_of("wire_main_http_request");
  ASSERT_EQ(started.size(), 1u);
  const auto& args = started.front().args;  // url, method, body, header
  EXPECT_EQ(args[1], "post");
  EXPECT_TRUE(args[2].is_null()) << "no body is none, not an empty text: " << args[2];
  // The headers cross the bridge as JSON text, so they are parsed before comparing; spacing and
  // key order do not matter.
  EXPECT_EQ(nlohmann::json::parse(args[3].get<std::string>()),
            nlohmann::json({{"Authorization", "Bearer nobody"}}));
  const std::string named = args[0];
  EXPECT_TRUE(named.starts_with(server().url("/api/ab/personal") + "#")) << named;
  // Polling has to use the very name the request was started under, or the core could not match
  // the two.
  for (const auto& poll : calls_of("wire_main_get_http_status")) EXPECT_EQ(poll.args[0], named);
  auto journal = server().journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal.front().body, "");
}

TEST_F(AccountAccess, TheCoreIsAskedWhileItAnswersRunningAndTheReplyIsReadOnce) {
  // The delay is far longer than the waits below, so an answer within them can only come from
  // releasing it.
  server().override("GET", "/api/login-options", Override{.status = 200, .body = R"(["oidc/A"])", .delay = 120s});
  std::optional<HttpResult> result;
  // Named: the running coroutine reads its captures from this object.
  auto ask = [&]() -> QCoro::Task<void> {
    result = co_await HttpService(ctx()).sendRequest(url("/api/login-options"), HttpMethod::get, std::nullopt);
  };
  // The coroutine starts running at the call, and the returned task is kept while the test drives
  // the event loop.
  auto task = ask();
  // The server holds the answer until the service has been told "running" three times.
  // The service polls about once a second; a loaded sanitizer build needs more than the bare three.
  // The release waits for the request itself too: one that reaches the server after it is held
  // for the whole delay, and a loaded machine lets the polls run ahead of the core's send.
  ASSERT_TRUE(crv_test::run_until([&] {
    return calls_of("wire_main_get_http_status").size() >= 3 && !server().requests("GET", "/api/login-options").empty();
  }, 25s));
  // Three polls have gone by and the caller still has nothing: a running status must not be taken
  // for a reply.
  EXPECT_FALSE(result);
  server().releaseDelays();
  ASSERT_TRUE(crv_test::run_until([&] { return result.has_value(); }, 25s));
  ASSERT_TRUE(*result) << result->error().toStdString();
  EXPECT_EQ((*result)->body.toStdString(), R"(["oidc/A"])");
  EXPECT_FALSE((*result)->reasonPhrase) << "a relayed response has no reason phrase";

  // Read once: the core no longer holds it.
  const std::string named = calls_of("wire_main_http_request").front().args[0];
  // The outer layer says whether the bridge call itself worked, the inner one whether the core
  // still has a status under that name.
  std::optional<std::optional<QString>> again;
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    auto polled = co_await bridge().mainGetHttpStatus(QString::fromStdString(named));
    if (polled) again = *polled;
  }()));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// Where a request cannot reach its server, the failure says which server and why.
struct UnreachableRow {
  const char* label;
  // closedPort is refused at once, unknownName fails in the lookup, and silent accepts the request
  // but holds its answer past the time limit.
  enum { closedPort, unknownName, silent } kind;
  // What follows "The HTTP request failed: " on each transport, before " (<server>)".
  const char* coreCause;
  const char* clientCause;
};

[[maybe_unused]] void PrintTo(const UnreachableRow& r, std::ostream* os) { *os << r.label; }

class UnreachableTable : public AccountAccess,
                         public ::testing::WithParamInterface<std::tuple<Transport, UnreachableRow>> {};

TEST_P(UnreachableTable, TheFailureNamesTheServerAndTheCause) {
  const auto& [transport, row] = GetParam();
  use(transport);
  QString server;
  HttpService::Settings settings;
  switch (row.kind) {
    case UnreachableRow::closedPort: {
      // The temporary server below takes a port and is gone at the end of its statement, which
      // leaves a port number that nobody listens on.
      int closed_port = 0;
      { closed_port = AccountServer().port(); }
      server = QStringLiteral("http://127.0.0.1:%1").arg(closed_port);
      break;
    }
    // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
    case UnreachableRow::unknownName: server = QStringLiteral("http://nonexistent.invalid:21114"); break;
    case UnreachableRow::silent:
      // The local string hides the fixture's method of the same name, hence the explicit this.
      server = QString::fromStdString(this->server().url(""));
      this->server().override("POST", "/api/login", Override{.body = "{}", .delay = 60s});
      // Each transport has its own limit, and both are set because the row runs on either. 300 ms
      // is far below the 60 s for which the answer is held.
      corvalis_core::test::account_access_settings().http_timeout = 300ms;
      settings.clientTimeout = 300ms;
      break;
  }
  auto result = send(QUrl(server + QStringLiteral("/api/login")), HttpMethod::post, std::nullopt, std::nullopt,
                     settings);
  // Looks at the pointer so that rows without a server do not start one now. For the silent row it
  // lets the held answer go before the server is torn down.
  if (server_) server_->releaseDelays();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  const QString cause = QString::fromLatin1(transport == Transport::core ? row.coreCause : row.clientCause);
  // A cause that starts with "The " is already a sentence and gets no prefix: "The request timed
  // out after 300 ms (<server>)". Others do: "The HTTP request failed: connection refused
  // (<server>)".
  const QString expected = cause.startsWith(QLatin1String("The "))
                               ? cause + QStringLiteral(" (") + server + QStringLiteral(")")
                               : QStringLiteral("The HTTP request failed: ") + cause + QStringLiteral(" (") + server +
                                     QStringLiteral(")");
  EXPECT_EQ(result->error().toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    BothTransports, UnreachableTable,
    ::testing::Combine(::testing::Values(Transport::core, Transport::client),
                       ::testing::Values(UnreachableRow{"closed_port", UnreachableRow::closedPort,
                                                        "connection refused", "connection refused"},
                                         UnreachableRow{"unknown_name", UnreachableRow::unknownName,
                                                        "name not found", "name not found"},
                                         UnreachableRow{"silent_server", UnreachableRow::silent,
                                                        "no answer within 300 ms",
                                                        "The request timed out after 300 ms"})),
    [](const auto& info) {
      return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });

// What an account-server answer may cost: its body, as received and once inflated, and its depth.
// The body is made when its case runs: rows of 64 MiB built at start-up cost every run of
// the program, a listing of its tests included, seconds of page faults.
struct BoundRow {
  const char* label;
  std::function<std::string()> body;
  // With compression, the body's size is the one before compressing, which is also what the caller
  // must get back.
  bool gzip;
  // tooLarge fails the request itself; tooDeep arrives as a normal reply and fails only when it is
  // decoded.
  enum { decodes, tooLarge, tooDeep } expect;
};

[[maybe_unused]] void PrintTo(const BoundRow& r, std::ostream* os) { *os << r.label; }

// 8 MiB, or 8388608 bytes. A reply of exactly this size still passes; one byte more is refused.
constexpr size_t kReplyBound = size_t{8} << 20;

// A JSON object of exactly `size` bytes.
std::string object_of_size(size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }
// A JSON object whose lists nest `depth` levels deep, the object counted.
std::string nested(size_t depth) {
  // The object counts as one level, so depth 3 gives {"a":[[]]}, with two lists. The depth must be
  // at least 1, since the unsigned subtraction would wrap at 0.
  return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Nine bodies on two transports make eighteen cases. The 64 MiB of spaces compress to far less
// than the bound, so only counting the inflated bytes can refuse them. The 200000 levels take just
// 400004 bytes, so depth alone is what refuses those.
class BoundTable : public AccountAccess, public ::testing::WithParamInterface<std::tuple<Transport, BoundRow>> {};

TEST_P(BoundTable, AReplyPastItsBoundFailsNamingTheBound) {
  const auto& [transport, row] = GetParam();
  use(transport);
  const std::string body = row.body();
  // Sent as it is, or compressed by the server itself.
  server().override("GET", "/api/peers",
                    Override{.body = body, .gzip = row.gzip, .type = "application/octet-stream"});
  // A longer wait than the default, since the largest bodies have to be built, sent and perhaps
  // inflated.
  auto result = send(url("/api/peers"), HttpMethod::get, std::nullopt, std::nullopt, {}, 60s);
  ASSERT_TRUE(result);
  if (row.expect == BoundRow::tooLarge) {
    // The message gives sizes, not the body, which could run to megabytes.
    ASSERT_FALSE(*result) << "status " << (*result)->statusCode << ", " << (*result)->body.size() << " bytes";
    EXPECT_EQ(result->error().toStdString(), "The HTTP request failed: the reply is larger than 8 MiB (" +
                                                 server().url("") + ")");
    // There is no response to decode in this case.
    return;
  }
  ASSERT_TRUE(*result) << result->error().toStdString();
  // Read as the account models read a reply.
  auto decoded = ui::json_decode_resp_map(ui::decode_http_response(**result), (*result)->statusCode);
  // Reaching this point shows that the transfer succeeded and that the limit is enforced by the
  // decoder, the same for both transports.
  if (row.expect == BoundRow::tooDeep) {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), QStringLiteral("The JSON is nested deeper than 128 levels"));
    return;
  }
  ASSERT_TRUE(decoded) << (*result)->body.size()
                       << " bytes: " << decoded.error().left(200).toStdString();
  // The reply's text is counted in UTF-16 units, which equals the byte count only because the
  // bodies are plain ASCII.
  EXPECT_EQ((*result)->body.size(), static_cast<qsizetype>(body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    BothTransports, BoundTable,
    ::testing::Combine(
        ::testing::Values(Transport::core, Transport::client),
        ::testing::Values(
            BoundRow{"valid_1_kib", [] { return object_of_size(1024); }, false, BoundRow::decodes},
            BoundRow{"plain_at_the_bound", [] { return object_of_size(kReplyBound); }, false,
                     BoundRow::decodes},
            BoundRow{"plain_one_past_the_bound", [] { return object_of_size(kReplyBound + 1); },
                     false, BoundRow::tooLarge},
            BoundRow{"plain_64_mib", [] { return object_of_size(size_t{64} << 20); }, false,
                     BoundRow::tooLarge},
            BoundRow{"gzip_at_the_bound", [] { return object_of_size(kReplyBound); }, true,
                     BoundRow::decodes},
            BoundRow{"gzip_bomb_64_mib", [] { return std::string(size_t{64} << 20, ' '); }, true,
                     BoundRow::tooLarge},
            BoundRow{"nested_128", [] { return nested(128); }, false, BoundRow::decodes},
            BoundRow{"nested_129", [] { return nested(129); }, false, BoundRow::tooDeep},
            BoundRow{"nested_200000", [] { return nested(200000); }, false, BoundRow::tooDeep})),
    [](const auto& info) {
      return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });

// Here the service's own limits expire. The core's HTTP timeout is left alone, unlike in the
// silent row above, where that one ends the request first.
TEST_F(AccountAccess, BothTransportsGiveUpAtTheirTimeLimit) {
  for (Transport transport : {Transport::core, Transport::client}) {
    SCOPED_TRACE(transport_name(transport));
    use(transport);
    server().override("GET", "/api/login-options", Override{.body = "[]", .delay = 60s});
    HttpService::Settings shortened;
    shortened.clientTimeout = 300ms;
    shortened.coreTimeout = 300ms;
    auto result = send(url("/api/login-options"), HttpMethod::get, std::nullopt, std::nullopt, shortened);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // Just the shared words are checked, so the rest of the message may differ between the
    // transports.
    EXPECT_TRUE(result->error().contains(QStringLiteral("timed out"))) << result->error().toStdString();
    // Lets go of this round's held answer before the next round sets its own override.
    server().releaseDelays();
  }
}

TEST_F(AccountAccess, TwoRequestsForOneUrlAtOnceEachGetTheirOwnReply) {
  server().addUser({.name = "ann"});
  server().addUser({.name = "bob"});
  const QString ann = QString::fromStdString(server().tokenFor("ann"));
  const QString bob = QString::fromStdString(server().tokenFor("bob"));
  // The first answer waits until both requests are at the server.
  server().override("POST", "/api/currentUser", Override{.delay = 120s});
  std::optional<HttpResult> first;
  std::optional<HttpResult> second;
  // The token is taken by value because the coroutine outlives the call that passed it. The target
  // is a reference, so the two results are declared before the tasks that write to them.
  auto ask = [&](QString token, std::optional<HttpResult>& into) -> QCoro::Task<void> {
    HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    into = co_await HttpService(ctx()).sendRequest(url("/api/currentUser"), HttpMethod::post, headers,
                                                   QStringLiteral("{}"));
  };
  // Generous limits: a sanitizer build on a loaded machine can take seconds to start its first
  // transfer, and each wait ends as soon as its event arrives.
  auto a = ask(ann, first);
  ASSERT_TRUE(crv_test::run_until([&] { return server().journal().size() == 1; }, 25s));
  // Started only once the first request is in the journal, so the held answer is certain to be
  // Ann's.
  auto b = ask(bob, second);
  // Bob's reply comes back while Ann's is still held, so the replies arrive in the reverse order
  // of the requests. If they were matched by URL alone, Bob's could end up in the first result.
  ASSERT_TRUE(crv_test::run_until([&] { return second.has_value(); }, 25s));
  server().releaseDelays();
  ASSERT_TRUE(crv_test::run_until([&] { return first.has_value(); }, 25s));
  ASSERT_TRUE(*first && *second);
  // The name in each reply follows from the token sent, which shows whose reply it is.
  EXPECT_EQ(nlohmann::json::parse((*first)->body.toStdString())["name"], "ann");
  EXPECT_EQ(nlohmann::json::parse((*second)->body.toStdString())["name"], "bob");
}

TEST_F(AccountAccess, AServerWhoseCertificateNobodySignedIsRefusedOnBothTransports) {
  AccountServer unsigned_server(AccountServer::Tls::selfSigned);
  for (Transport transport : {Transport::core, Transport::client}) {
    SCOPED_TRACE(transport_name(transport));
    use(transport);
    auto result = send(QUrl(QString::fromStdString(unsigned_server.url("/api/login-options"))), HttpMethod::get);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << "status " << (*result ? (*result)->statusCode : 0);
  }
  // The handshake fails before any HTTP is spoken, so headers and body never leave the caller.
  EXPECT_TRUE(unsigned_server.journal().empty()) << "no request reached it";
}

TEST_F(AccountAccess, AServerSignedByATrustedCaIsServedOnBothTransports) {
  AccountServer tls_server(AccountServer::Tls::testCa);
  ASSERT_FALSE(tls_server.caFile().empty());
  // The core and Qt keep separate lists of trusted authorities, so the test authority is added to
  // both: to the core as a file, to the client through Qt's default configuration.
  corvalis_core::test::account_access_settings().extra_ca_file = tls_server.caFile();
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  // A configuration is a value: adding the authority to this copy leaves the saved one as it was,
  // ready to be put back.
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(tls_server.caFile())));
  QSslConfiguration::setDefaultConfiguration(trusting);
  for (Transport transport : {Transport::core, Transport::client}) {
    SCOPED_TRACE(transport_name(transport));
    use(transport);
    auto result = send(QUrl(QString::fromStdString(tls_server.url("/api/login-options"))), HttpMethod::get);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().toStdString();
    EXPECT_EQ((*result)->statusCode, 200);
  }
  QSslConfiguration::setDefaultConfiguration(before);
  // One request for each transport.
  EXPECT_EQ(tls_server.journal().size(), 2u);
}

TEST_F(AccountAccess, WithTheCoreSwitchedOffAConfiguredProxyStillSendsThroughTheCore) {
  use(Transport::client);
  // A proxy nobody runs: the request fails in the core, which shows the core carried it.
  int closed_port = 0;
  { closed_port = AccountServer().port(); }
  corvalis_core::test::set_proxy("socks5://127.0.0.1:" + std::to_string(closed_port), "", "");
  auto result = send(url("/api/login-options"), HttpMethod::get);
  ASSERT_TRUE(result);
  // The service asks for the proxy state first, and the answer overrides the option set above.
  EXPECT_EQ(calls_of("wire_main_get_proxy_status").size(), 1u);
  EXPECT_EQ(calls_of("wire_main_http_request").size(), 1u);
  ASSERT_FALSE(*result);
  // The message names the server and the proxy, since the refused connection was the one to the
  // proxy.
  EXPECT_EQ(result->error().toStdString(), "The HTTP request failed: connection refused (" + server().url("") +
                                               " through the proxy socks5://127.0.0.1:" +
                                               std::to_string(closed_port) + ")");
  // A direct attempt after the proxy failed would show up here.
  EXPECT_TRUE(server().journal().empty());

  corvalis_core::test::set_proxy("", "", "");
  // Drops the calls of the first request, so the count below covers just the second.
  corvalis_core::test::clear_recorded_calls();
  result = send(url("/api/login-options"), HttpMethod::get);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(calls_of("wire_main_http_request").size(), 0u) << "no proxy: the UI's own client";
}

TEST_F(AccountAccess, AReplyWithATokenReachesTheLogOnlyMasked) {
  // The capture must exist before the parse, which is when the lines are logged.
  ui_test::LogCapture log;
  // The status code is text where a number is expected, so parsing fails although the JSON itself
  // is well formed. The token sits inside the body, a JSON text within the JSON, so its quotes are
  // escaped when the masking meets it.
  auto parsed = ui::_parseHttpResponse(
      QStringLiteral(R"({"status_code": "200", "headers": {}, "body": "{\"access_token\": \"secret-tok\"}"})"));
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().startsWith(QStringLiteral("Failed to parse response.\n")));
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("Failed to parse response\n")));
  // The previous check shows that the failure was logged, so the token's absence is not due to an
  // empty log.
  EXPECT_FALSE(log.mentions(QStringLiteral("secret-tok")));
}

}  // namespace
