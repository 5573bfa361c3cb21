// The simulated peer's terminals and port forwards as a session sees them: the bytes a shell
// sends, what a detached shell keeps, and the connections a forward relays.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <fstream>
#include <future>

#include "core_fixture.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

// Each base64 character adds 6 bits and a byte leaves once 8 are waiting. "QUI=" gives 16, 20 and
// 8: after "U" 12 bits are held and 'A' goes out, after "I" 10 bits are held and 'B' goes out. The
// last 2 bits are dropped, and characters outside the alphabet, such as '=' and line breaks, are
// skipped.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    // Old bits may fall off the top: at most 12 are pending at any time, so the low end holds what
    // is still to be written.
    bits = (bits << 6) | static_cast<uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Whether `bytes` is whole UTF-8: no sequence cut at either end.
bool whole_utf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length of its sequence. A continuation byte or anything from 0xF8 up
    // gives 0, which is how a string that starts inside a character is caught.
    size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence that runs past the end is cut: "\xe2\x82" needs 3 bytes and has 2. The empty
    // string never enters the loop and counts as whole.
    if (need == 0 || i + need > bytes.size()) return false;
    for (size_t k = 1; k < need; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += need;
  }
  return true;
}

class CorePeerTerminals : public CoreLibrary {
 protected:
  // Adds and starts a session with the fifth flag set, where the port forward fixture sets the
  // third. The returned port is the key to this run's events, so a session that is started again
  // gets a new port and an empty history.
  int64_t start_terminal_session(const char* session, const char* peer) {
    EXPECT_EQ(sync_payload(wire_session_add_sync(raw::session_id(session), raw::text(peer), false, false, false, false,
                                                 true, raw::text(""), false, raw::text(""), false, nullptr,
                                                 raw::text(""))),
              "");
    const int64_t port = next_port();
    wire_session_start(port, raw::session_id(session), raw::text(peer));
    return port;
  }
  // The terminal responses of `terminal` on the stream `port`, in order.
  static std::vector<json> responses(int64_t port, int32_t terminal) {
    std::vector<json> out;
    for (const auto& item : posted_to(port)) {
      // Other events share the stream, and so do the session's other terminals, hence the second
      // test on the id below.
      if (session_event_name(item) != "terminal_response") continue;
      json event = json::parse(std::string(item[1][1]));
      if (event["terminal_id"] == terminal) out.push_back(event);
    }
    return out;
  }
  // The data events of `terminal`, each decoded.
  static std::vector<std::string> data(int64_t port, int32_t terminal) {
    std::vector<std::string> out;
    for (const auto& e : responses(port, terminal))
      if (e["type"] == "data") out.push_back(base64_decode(e["data"]));
    return out;
  }
  // Joins the events before anything is searched for, so a match does not depend on where the peer
  // cut its output. Tests that care about the cuts use data() instead.
  static std::string output(int64_t port, int32_t terminal) {
    std::string all;
    for (const auto& d : data(port, terminal)) all += d;
    return all;
  }
  // Polls until the text shows up. The terminal may echo what is typed, so a marker must be typed
  // in another form than it is printed, as in 'E''ND' for END.
  static bool output_has(int64_t port, int32_t terminal, const std::string& text) {
    return eventually([&] { return output(port, terminal).find(text) != std::string::npos; });
  }
  // The text goes out as given: without a "\n" of its own the shell would not run the line.
  void type(const char* session, int32_t terminal, const std::string& line) {
    reply_of(wire_session_send_terminal_input, raw::session_id(session), terminal, raw::text(line));
  }
  // Both sessions are closed here whatever the test did, also when an ASSERT left it early, and
  // before the base class tears down.
  void TearDown() override {
    reply_of(wire_session_close, raw::session_id(kSession));
    reply_of(wire_session_close, raw::session_id(kOtherSession));
    CoreLibrary::TearDown();
  }
};

// The shell writes a character in two parts with a pause between them, so that the reader gets
// them in two reads: no data event may end inside the character.
TEST_F(CorePeerTerminals, ACharacterSplitBetweenReadsIsSentWholeInOneEvent) {
  struct Row {
    const char* name;
    const char* first;   // octal escapes for printf
    const char* second;
    const char* whole;
  };
  const int64_t port = start_terminal_session(kSession, "term-peer");
  // All rows share one session and one stream, so each takes its own terminal id, 31 to 35. With a
  // shared id the output of an earlier row would satisfy the checks of a later one.
  int32_t id = 30;
  for (const Row& row : {Row{"two bytes after one", "\\303", "\\251", "\xc3\xa9"},
                         Row{"three bytes after one", "\\342", "\\202\\254", "\xe2\x82\xac"},
                         Row{"three bytes after two", "\\342\\202", "\\254", "\xe2\x82\xac"},
                         Row{"four bytes after one", "\\360", "\\237\\230\\200", "\xf0\x9f\x98\x80"},
                         Row{"four bytes after three", "\\360\\237\\230", "\\200", "\xf0\x9f\x98\x80"}}) {
    SCOPED_TRACE(row.name);
    ++id;
    reply_of(wire_session_open_terminal, raw::session_id(kSession), id, 24, 80);
    // The octal escapes stay plain text until printf runs, so an echo of the line cannot be taken
    // for the character itself. The same goes for END, which is typed as 'E''ND'.
    type(kSession, id, std::string("stty -echo; printf 'A") + row.first + "'; sleep 0.3; printf '" + row.second +
                           "B'; printf 'E''ND'\n");
    // END is printed last, so once it is there the character and both its neighbours have arrived
    // and the events can be examined.
    ASSERT_TRUE(output_has(port, id, "END"));
    // The joined output shows that no byte was lost or reordered, but it would hide a split. The
    // loop below looks at each event by itself for that.
    EXPECT_NE(output(port, id).find(std::string("A") + row.whole + "B"), std::string::npos);
    for (const auto& d : data(port, id)) EXPECT_TRUE(whole_utf8(d)) << testing::PrintToString(d);
  }
}

TEST_F(CorePeerTerminals, AShellThatEndsClosesItsTerminalWithItsExitCode) {
  struct Row {
    const char* name;
    const char* line;
    int code;
    const char* shows = nullptr;  // output the shell left before it ended
  };
  const int64_t port = start_terminal_session(kSession, "term-peer");
  int32_t id = 40;
  // A shell killed by a signal reports 128 plus the signal's number, so kill -9 gives 128 + 9 =
  // 137. The other rows give the code that exit was called with, or 0.
  for (const Row& row : {Row{"exit", "exit 7\n", 7}, Row{"killed", "kill -9 $$\n", 137}, Row{"plain", "exit\n", 0},
                         // The start of a character whose end never comes still reaches the session.
                         Row{"a cut character last", "printf 'T\\342'; exit 3\n", 3, "T\xe2"}}) {
    SCOPED_TRACE(row.name);
    ++id;
    reply_of(wire_session_open_terminal, raw::session_id(kSession), id, 24, 80);
    type(kSession, id, row.line);
    // Starts as JSON null and becomes an object only when a closed event is copied in, which is
    // what ends the wait below.
    json closed;
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : responses(port, id))
        if (e["type"] == "closed") closed = e;
      return closed.is_object();
    }));
    EXPECT_EQ(closed["exit_code"], row.code);
    if (row.shows) EXPECT_NE(output(port, id).find(row.shows), std::string::npos);
    // A closed terminal takes no more input, and says so.
    type(kSession, id, "echo more\n");
    // The closed event is already in the list, so back() has something to return. The wait ends
    // when an error comes after it.
    ASSERT_TRUE(eventually([&] { return responses(port, id).back()["type"] == "error"; }));
    EXPECT_EQ(responses(port, id).back()["message"], "Terminal " + std::to_string(id) + " is not open");
  }
}

// Two sessions are on the same peer and use the same terminal id, but only the first has opened
// it. Ownership therefore has to be decided by the session and not by the id alone.
TEST_F(CorePeerTerminals, InputFromASessionThatDoesNotOwnTheTerminalNeverReachesIt) {
  const int64_t owner = start_terminal_session(kSession, "term-peer");
  const int64_t other = start_terminal_session(kOtherSession, "term-peer");
  reply_of(wire_session_open_terminal, raw::session_id(kSession), 5, 24, 80);
  // The terminal must exist before the other session types. Otherwise the refusal could come from
  // there being no terminal 5 at all.
  ASSERT_TRUE(eventually([&] { return !responses(owner, 5).empty(); }));
  const fs::path intruded = core_test::temp_home->home() / "intruded";
  type(kOtherSession, 5, "touch " + intruded.string() + "\n");
  // The refusal goes to the stream of the session that typed, not to the owner's.
  ASSERT_TRUE(eventually([&] { return !responses(other, 5).empty(); }));
  EXPECT_EQ(responses(other, 5).back()["type"], "error");
  EXPECT_EQ(responses(other, 5).back()["message"], "Terminal 5 is not open");
  // A shell reads its input in order. Once OWNED is printed, a touch that had got through earlier
  // would already have run, so the missing file below means something.
  type(kSession, 5, "printf 'OW''NED'\n");
  ASSERT_TRUE(output_has(owner, 5, "OWNED"));
  EXPECT_FALSE(fs::exists(intruded));
  EXPECT_EQ(output(owner, 5).find("touch"), std::string::npos) << "the other session's text reached the shell";
}

// A shell whose session went away keeps what it writes, its last 64 KiB from a whole character
// on, and hands it to the session that takes it up.
TEST_F(CorePeerTerminals, ADetachedShellKeepsItsLastOutputUpToItsCapFromAWholeCharacter) {
  struct Row {
    const char* name;
    std::string print;    // the shell command that writes the output
    size_t kept;          // how much of it comes back
    std::string begins, ends;
  };
  const std::string euro = "\xe2\x82\xac";
  // printf pads an empty string with spaces, which tr or sed then replaces. The first row writes 1
  // + 65534 + 1 = 65536 bytes and keeps them all, the second writes 65537 and loses its 'a'. The
  // third writes 21846 * 3 + 2 = 65540: 4 bytes are over the cap, and the 2 left of the broken
  // character go too, so 65540 - 6 = 65534 remain.
  for (const Row& row : {
           Row{"at the cap", "printf a; printf '%65534s' '' | tr ' ' y; printf Z", 65536, "ay", "yZ"},
           Row{"one past the cap", "printf a; printf '%65535s' '' | tr ' ' y; printf Z", 65536, "yy", "yZ"},
           // 65540 bytes: the cut falls on the second byte of the second character.
           Row{"cut inside a character", "printf '%21846s' '' | sed 's/ /" + euro + "/g'; printf ZZ", 65534,
               euro, euro + "ZZ"},
       }) {
    SCOPED_TRACE(row.name);
    reply_of(wire_main_set_peer_option, raw::text("keep-peer"), raw::text("terminal-persistent"), raw::text("Y"));
    int64_t port = start_terminal_session(kSession, "keep-peer");
    reply_of(wire_session_open_terminal, raw::session_id(kSession), 9, 24, 80);
    // Two files let the test and the shell wait for each other without a session: "go" releases
    // the shell and "done" tells that its output is written.
    const fs::path go = core_test::temp_home->home() / "go", done = core_test::temp_home->home() / "done";
    // The empty prompt and the disabled echo keep other text out of the output, whose exact size
    // and ends are compared later. A prompt after the last command would follow the final Z.
    type(kSession, 9, "PS1=''; stty -echo; printf 'RE''ADY'; while [ ! -e " + go.string() +
                          " ]; do sleep 0.02; done; " + row.print + "; touch " + done.string() + "\n");
    ASSERT_TRUE(output_has(port, 9, "READY"));
    reply_of(wire_session_close, raw::session_id(kSession));
    // Creating the file lets the shell go on. It must come after the close, so that everything the
    // row prints is written while no session is attached.
    std::ofstream(go.string()) << "";
    ASSERT_TRUE(eventually([&] { return fs::exists(done); }));
    // The shell is done once it wrote; the peer has kept all of it once its reader read the end.
    ASSERT_TRUE(eventually([&] {
      return corvalis_core::test::peer_terminal_kept_output("keep-peer", 9).ends_with(row.ends);
    }));

    // The new port holds nothing from before the close, so the first data event on it is the
    // replay.
    port = start_terminal_session(kSession, "keep-peer");
    reply_of(wire_session_open_terminal, raw::session_id(kSession), 9, 24, 80);
    ASSERT_TRUE(eventually([&] { return !data(port, 9).empty(); }));
    // The kept output is expected in a single event: size, beginning and end are all checked on
    // this one.
    const std::string replay = data(port, 9).front();
    EXPECT_EQ(responses(port, 9).front()["replay_terminal_output"], true);
    EXPECT_EQ(replay.size(), row.kept);
    EXPECT_TRUE(replay.starts_with(row.begins)) << testing::PrintToString(replay.substr(0, 8));
    EXPECT_TRUE(replay.ends_with(row.ends));
    EXPECT_TRUE(whole_utf8(replay));
    // Closing the session alone would leave the persistent shell alive, and the next row opens
    // terminal 9 again and needs a fresh one.
    reply_of(wire_session_close_terminal, raw::session_id(kSession), 9);
    reply_of(wire_session_close, raw::session_id(kSession));
    // A leftover "go" would release the next row's shell before its session is closed, and a
    // leftover "done" would end the wait for it at once.
    fs::remove(go);
    fs::remove(done);
  }
}

// A server on loopback that answers each connection with what it read, after the client ended
// its side, in upper case: an answer arrives only through a half-closed relay.
class ShoutingServer {
 public:
  // Port 0 lets the system pick a free one. The first accept is queued before the thread starts,
  // because run() returns at once when it has no work.
  ShoutingServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ShoutingServer() {
    // The handlers use this object, so the thread has to be out of run() and joined before the
    // members go away.
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      auto text = std::make_shared<std::string>();
      read(s, text);
      // Accepts the next connection while this one is still being read, so one thread serves many
      // clients at a time.
      accept();
    });
  }
  void read(std::shared_ptr<tcp::socket> s, std::shared_ptr<std::string> text) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    s->async_read_some(asio::buffer(*buffer), [this, s, text, buffer](boost::system::error_code ec, size_t n) {
      // Bytes are added before the error is looked at. End of file is the usual way to get past
      // the next line, though any other error also leads to the answer.
      text->append(buffer->data(), n);
      if (!ec) return read(s, text);
      for (auto& c : *text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The handler holds the text and the socket, which must both outlive the asynchronous write.
      // The shutdown after it gives the client the end of file that its read loop waits for.
      asio::async_write(*s, asio::buffer(*text), [s, text](boost::system::error_code, size_t) {
        boost::system::error_code ignored;
        s->shutdown(tcp::socket::shutdown_send, ignored);
      });
    });
  }
  // Declared first because the acceptor is built from it, and so destroyed after the acceptor.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The whole answer to `request` through 127.0.0.1:`port`, the request's side ended after it is
// sent; nullopt when the connection is refused.
std::optional<std::string> ask(uint16_t port, const std::string& request, const char* address = "127.0.0.1") {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address(address), port), ec);
  if (ec) return std::nullopt;
  asio::write(socket, asio::buffer(request), ec);
  // Without this the server would go on waiting for more of the request while this side waits for
  // the answer.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  std::array<char, 4096> buffer;
  for (;;) {
    const size_t n = socket.read_some(asio::buffer(buffer), ec);
    answer.append(buffer.data(), n);
    if (ec) break;
  }
  // Only an orderly end counts as an answer, even an empty one; a reset gives nullopt like a
  // refused connection. Tests that accept either use value_or("").
  return ec == asio::error::eof ? std::optional(answer) : std::nullopt;
}

// Binds to port 0 to learn a number, then closes the acceptor on return. The number can then be
// listened on by a forward, or serve as a target where nobody listens.
uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

class CorePortForwards : public CoreLibrary {
 protected:
  void start_forward_session(const char* session, const char* peer) {
    EXPECT_EQ(sync_payload(wire_session_add_sync(raw::session_id(session), raw::text(peer), false, false, true, false,
                                                 false, raw::text(""), false, raw::text(""), false, nullptr,
                                                 raw::text(""))),
              "");
    wire_session_start(next_port(), raw::session_id(session), raw::text(peer));
  }
  // A null reply means the forward was added. Tests connect right after it without polling, so
  // they count on the port listening by the time the reply is there.
  void forward(const char* session, uint16_t local, uint16_t remote) {
    EXPECT_EQ(reply_of(wire_session_add_port_forward, raw::session_id(session), local, raw::text("127.0.0.1"), remote),
              nullptr);
  }
  // Runs before the fixture is destroyed, so server_ still answers while the sessions and their
  // forwards are closed.
  void TearDown() override {
    reply_of(wire_session_close, raw::session_id(kSession));
    reply_of(wire_session_close, raw::session_id(kOtherSession));
    CoreLibrary::TearDown();
  }
  ShoutingServer server_;
};

TEST_F(CorePortForwards, EachConnectionGetsItsOwnAnswerAfterItsSideEnded) {
  start_forward_session(kSession, "pf-peer");
  const uint16_t local = free_port();
  forward(kSession, local, server_.port());
  std::vector<std::future<std::optional<std::string>>> answers;
  for (int i = 0; i < 12; ++i) {
    answers.push_back(std::async(std::launch::async, [local, i] {
      // Lengths run from 20000 to 30967 characters, well over the 4096 byte buffers, so each
      // request takes several reads. The number and the length differ per connection, so a
      // mixed-up or shortened answer cannot match.
      return ask(local, "conn " + std::to_string(i) + " " + std::string(20000 + i * 997, 'q'));
    }));
  }
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const auto answer = answers[static_cast<size_t>(i)].get();
    ASSERT_TRUE(answer.has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of this size.
    EXPECT_TRUE(*answer == "CONN " + std::to_string(i) + " " + std::string(20000 + i * 997, 'Q'));
  }
}

TEST_F(CorePortForwards, AForwardListensOnLoopbackOnlyAndARefusedTargetEndsTheConnection) {
  start_forward_session(kSession, "pf-peer");
  const uint16_t local = free_port();
  forward(kSession, local, server_.port());
  EXPECT_TRUE(ask(local, "here").has_value());
  EXPECT_FALSE(ask(local, "there", "127.0.0.2").has_value()) << "reached from another address";

  const uint16_t nobody = free_port(), to_nobody = free_port();
  forward(kSession, to_nobody, nobody);
  // The forward itself does accept the connection, and only then finds the target refusing. The
  // next check shows that the first forward still works after that.
  EXPECT_EQ(ask(to_nobody, "anyone").value_or(""), "") << "a refused target's connection ends without an answer";
  EXPECT_EQ(ask(local, "still").value_or(""), "STILL");
}

TEST_F(CorePortForwards, ASessionsEndClosesItsOwnForwardsAndNoOneElses) {
  start_forward_session(kSession, "pf-peer");
  start_forward_session(kOtherSession, "pf-other");
  const uint16_t mine = free_port(), theirs = free_port();
  forward(kSession, mine, server_.port());
  forward(kOtherSession, theirs, server_.port());
  // Both forwards must be seen working first, or the refusals further down would prove nothing.
  ASSERT_EQ(ask(mine, "a").value_or(""), "A");
  ASSERT_EQ(ask(theirs, "b").value_or(""), "B");
  reply_of(wire_session_close, raw::session_id(kSession));
  // Asked once and without polling: the port has to be closed by the time the close has replied.
  EXPECT_FALSE(ask(mine, "c").has_value());
  EXPECT_EQ(ask(theirs, "d").value_or(""), "D");
  reply_of(wire_session_remove_port_forward, raw::session_id(kOtherSession), theirs);
  EXPECT_FALSE(ask(theirs, "e").has_value());
}

}  // namespace
}  // namespace bridge_test
