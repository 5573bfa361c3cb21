// App's HTTP client in its own module: loaded with dlopen on the first
// request, carrying requests to a loopback server, and failing cleanly when
// it cannot be loaded.

#include <httplib.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <link.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/net_module.h"
#include "net_module/address_scope.h"
#include "png_support.h"
#include "qt_test_support.h"
#include "widgets/small_widgets.h"

namespace {

using namespace std::chrono_literals;

// Drives the network client against an HTTP server inside the test process and checks what each
// reply reports. A request goes from get() or a hand-filled Request through sent(), which starts
// ui::net::send and waits until a Reply is stored; the tests then compare outcome, status, body
// and error. LoopbackServer answers on its own threads and counts requests, so a test can also
// prove that nothing arrived. The first test has to run before any other request in the process,
// because its opening check needs Qt's network library to be still unloaded.
bool networkLibraryLoaded() {
  bool found = false;
  // Walks the shared objects mapped at this moment, so a library brought in later by dlopen is
  // found as well as one linked at start.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The null test comes first because building a std::string from a null pointer is
        // undefined. A substring match ignores the directory and version suffix around the library
        // name.
        if (info->dlpi_name && std::string(info->dlpi_name).find("libQt6Network") != std::string::npos) {
          *static_cast<bool*>(data) = true;
        }
        // Zero tells dl_iterate_phdr to go on to the next object; any other value would end the
        // walk.
        return 0;
      },
      &found);
  return found;
}

// Handlers run on httplib's threads while the test thread reads the counters and sets the release
// flag, which is why those members are atomic. The constructor returns once the server is
// accepting, so a test can send at once.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Reflects the probe header and the body, so one reply shows that both went out and came back.
    // Status 201 differs from the usual 200, so a client that assumed success without reading the
    // status would be noticed.
    server_.Put("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      res.status = 201;
      res.set_header("X-Seen", req.get_header_value("X-Probe"));
      res.set_content("echo:" + req.body, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"nothing here"})", "application/json");
    });
    // Holds its worker thread until the destructor sets released_, so a client can't get this
    // answer while the server object is in use.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      while (!released_) std::this_thread::sleep_for(5ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/avatar.png", [this](const httplib::Request&, httplib::Response& res) {
      ++avatars_;
      res.set_content(ui_test::solid_png(QSize(8, 8), QColor(0xff, 0x00, 0x00)).toStdString(), "image/png");
    });
    // "/bytes/<n>": n bytes, of a type sent as it is.
    server_.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The route admits digits alone, so stoul fails only on a number too large for unsigned
      // long. "/bytes/3" gives "bbb".
      res.set_content(std::string(std::stoul(req.matches[1].str()), 'b'), "application/octet-stream");
    });
    // Binding happens before the thread starts, so port_ is already set when the constructor
    // returns and url() can use it. The system picks a free port, which avoids clashes between
    // test runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    // Must come before stop and join: a /slow handler still looping would keep the listening
    // thread from finishing, and join would hang.
    released_ = true;
    server_.stop();
    thread_.join();
  }
  QUrl url(const char* path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)));
  }
  int requests() const { return requests_; }
  int avatars() const { return avatars_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<int> avatars_{0};
  std::atomic<bool> released_{false};
};

ui::net::Request get(QUrl url) {
  ui::net::Request request;
  request.url = std::move(url);
  return request;
}

// Turns the asynchronous send into a blocking call. An empty result means no reply came within 10
// seconds, so callers assert on it before reading the reply.
std::optional<ui::net::Reply> sent(ui::net::Request request) {
  std::optional<ui::net::Reply> out;
  // The request and the result slot are parameters rather than captures, because the lambda object
  // is a temporary that is gone after this statement, while the coroutine may still be suspended.
  auto task = [](ui::net::Request r, std::optional<ui::net::Reply>& into) -> QCoro::Task<void> {
    into = co_await ui::net::send(std::move(r));
  }(std::move(request), out);
  crv_test::run_until([&] { return out.has_value(); }, 10s);
  return out;
}

// First in this program: nothing before it asked for the network.
TEST(NetModule, TheNetworkLibrariesComeWithTheFirstRequestThroughTheModule) {
  EXPECT_FALSE(networkLibraryLoaded()) << "linked, not loaded on first use";
  LoopbackServer server;
  ui::net::Request request;
  request.url = server.url("/echo");
  request.method = "PUT";
  request.headers = {{"X-Probe", "seen"}, {"Content-Type", "text/plain"}};
  request.body = "hello";
  const auto reply = sent(request);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(networkLibraryLoaded());
  EXPECT_TRUE(ui::net::modulePath().endsWith(QLatin1String("/libApp_net.so"))) << ui::net::modulePath().toStdString();
  ASSERT_EQ(reply->outcome, ui::net::Reply::Outcome::response) << reply->error.toStdString();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "echo:hello");
  EXPECT_EQ(reply->reasonPhrase, QStringLiteral("Created"));
  bool seen = false;
  // Headers may come in any order, so the whole list is searched. The comparison is case-sensitive
  // and needs the name exactly as the server wrote it.
  for (const auto& [name, value] : reply->headers) seen = seen || (name == "X-Seen" && value == "seen");
  EXPECT_TRUE(seen);
}

TEST(NetModule, ErrorStatusesAreResponsesAndSilenceTimesOut) {
  LoopbackServer server;
  const auto missing = sent(get(server.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->outcome, ui::net::Reply::Outcome::response);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":"nothing here"})");

  ui::net::Request slow = get(server.url("/slow"));
  // The handler won't answer while the server lives, so the timeout has to end this call. 100 ms
  // is also far below the 10 seconds sent() waits, so a reply should be there to inspect.
  slow.timeout = 100ms;
  const auto late = sent(slow);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->outcome, ui::net::Reply::Outcome::timedOut);

  // Nobody listens on a port just released.
  QUrl closed = server.url("/none");
  const int port = closed.port();
  { LoopbackServer gone; closed.setPort(QUrl(gone.url("/")).port()); }
  // Were the released port the same as the live server's, the request would be answered instead of
  // refused and the next checks would mean nothing.
  ASSERT_NE(closed.port(), port);
  const auto refused = sent(get(closed));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->outcome, ui::net::Reply::Outcome::failed);
  EXPECT_FALSE(refused->error.isEmpty());
}

TEST(NetModule, ACallDroppedBeforeItsAnswerIsCancelled) {
  LoopbackServer server;
  auto call = std::make_unique<ui::net::Call>(get(server.url("/slow")));
  bool answered = false;
  QObject::connect(call.get(), &ui::net::Call::finished, [&] { answered = true; });
  // Destroys the call before the test next waits for events, while its request is still
  // unanswered.
  call.reset();
  // A later request's answer shows that the dropped one never answered.
  ASSERT_TRUE(sent(get(server.url("/missing"))));
  EXPECT_FALSE(answered);
}

// Covers three ways a candidate can fail: no file at the path, a file the loader rejects, and a
// real library that lacks the expected symbol.
TEST(NetModule, AModuleThatCannotBeLoadedIsAnErrorNamingEachCandidate) {
  QTemporaryDir dir;
  const QString notALibrary = dir.filePath(QStringLiteral("libApp_net.so"));
  QFile file(notALibrary);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not an ELF file");
  // Closing flushes the text to disk, so the loader meets a file with wrong contents rather than
  // an empty one.
  file.close();
  const QString absent = dir.filePath(QStringLiteral("absent/libApp_net.so"));
  const auto result = ui::net::loadModule({absent, notALibrary});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().startsWith(QLatin1String("Failed to load the network module: ")));
  EXPECT_TRUE(result.error().contains(absent));
  EXPECT_TRUE(result.error().contains(notALibrary));
  // A library without the entry is refused too.
  const auto wrong = ui::net::loadModule({QStringLiteral("libz.so.1")});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().contains(QLatin1String("no entry \"app_net_api\"")));
}

TEST(NetModule, AnAvatarAtAnAddressIsFetchedThroughTheModule) {
  LoopbackServer server;
  for (const auto& [path, loads] : {std::pair{"/avatar.png", true}, std::pair{"/missing", false}}) {
    SCOPED_TRACE(path);
    auto* fallback = new QWidget;
    // This server is on loopback, which an avatar reaches only when asked to.
    std::unique_ptr<QWidget> shown(ui::buildAvatarWidget(server.url(path).toString(), 16, 0.0, fallback,
                                                         ui::AvatarFetch{.localAddresses = true}));
    // The builder must return a widget of its own; were it the fallback itself, the visibility
    // checks below would prove nothing about the fetch.
    ASSERT_NE(shown.get(), fallback);
    if (loads) {
      // grab() renders the widget without it being on screen. Pixel (8, 8) is the middle of a
      // 16-pixel avatar, away from its edges.
      ASSERT_TRUE(crv_test::run_until([&] { return shown->grab().toImage().pixelColor(8, 8) == QColor(0xff, 0, 0); }));
      // isHidden() is asked because the parent isn't shown in this branch, so isVisible() would be
      // false whatever the fallback's state.
      EXPECT_TRUE(fallback->isHidden());
    } else {
      // A child counts as visible only when its ancestors are shown, so without this the wait
      // could not succeed.
      shown->show();
      ASSERT_TRUE(crv_test::run_until([&] { return fallback->isVisible(); }));
    }
  }
}

// Which addresses a request for someone outside may reach.
TEST(NetModule, OnlyPublicAddressesArePublic) {
  const std::pair<const char*, bool> rows[] = {
      {"127.0.0.1", false},       {"127.255.0.9", false},     {"10.20.30.40", false},
      {"172.15.255.255", true},   {"172.16.0.0", false},      {"172.31.255.255", false},
      {"172.32.0.0", true},       {"192.168.7.7", false},     {"169.254.10.1", false},
      {"100.63.255.255", true},   {"100.64.0.0", false},      {"100.127.255.255", false},
      {"100.128.0.0", true},      {"0.0.0.0", false},         {"224.0.0.1", false},
      {"255.255.255.255", false}, {"198.18.0.1", false},      {"203.0.113.9", true},
      {"::1", false},             {"::", false},              {"fe80::1%eth0", false},
      {"fd12:3456::1", false},    {"fec0::1", false},         {"ff02::1", false},
      {"::ffff:192.168.1.1", false}, {"::ffff:203.0.113.9", true}, {"64:ff9b::a00:1", false},
      {"2001:db8::5", true},      {"localhost", false},       {"", false},
  };
  for (const auto& [address, isPublic] : rows) {
    SCOPED_TRACE(address);
    EXPECT_EQ(app_net::isPublicAddress(address), isPublic);
  }
}

// A request for someone outside is not sent to loopback, whether named by address or by name;
// the refusal names the host.
TEST(NetModule, APublicOnlyRequestToALocalHostIsRefusedUnsent) {
  LoopbackServer server;
  const int port = server.url("/").port();
  for (const QString host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
    SCOPED_TRACE(host.toStdString());
    ui::net::Request request = get(QUrl(QStringLiteral("http://%1:%2/avatar.png").arg(host).arg(port)));
    request.publicOnly = true;
    const auto reply = sent(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->outcome, ui::net::Reply::Outcome::refused);
    EXPECT_EQ(reply->error, host + QStringLiteral(" is not a public address"));
  }
  // Allowed, the same request reaches the server: it was the address that kept the others back.
  const auto allowed = sent(get(server.url("/avatar.png")));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  // Exactly one hit, from the allowed request, proves that neither refused one reached the server.
  EXPECT_EQ(server.avatars(), 1);
}

TEST(NetModule, ABodyIsHeldUpToItsBoundAndNoFurther) {
  LoopbackServer server;
  // 512 << 10 is 524288 bytes. The bound is inclusive: a body of 524288 arrives whole, while
  // 524289 is too large.
  constexpr qint64 kBound = qint64{512} << 10;
  for (const auto& [size, whole] : {std::pair{kBound, true}, std::pair{kBound + 1, false},
                                    std::pair{qint64{64} << 20, false}}) {
    SCOPED_TRACE(size);
    ui::net::Request request = get(server.url(("/bytes/" + std::to_string(size)).c_str()));
    request.maxBodyBytes = kBound;
    const auto reply = sent(request);
    ASSERT_TRUE(reply);
    if (whole) {
      ASSERT_EQ(reply->outcome, ui::net::Reply::Outcome::response) << reply->error.toStdString();
      EXPECT_EQ(reply->body.size(), size);
    } else {
      EXPECT_EQ(reply->outcome, ui::net::Reply::Outcome::tooLarge);
      // Nothing of an oversized body is handed on, not even the part that would have fitted.
      EXPECT_TRUE(reply->body.isEmpty());
    }
  }
}

}  // namespace
