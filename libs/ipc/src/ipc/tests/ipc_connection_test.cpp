// One connection over a real Unix socket: order, end of stream, frames split
// around time-outs, frames that are not messages, and abandoned sends.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "ipc/ipc_connection.h"
#include "ipc_test_support.h"
#include "zev_common/timing.h"

namespace ipc::testing {
namespace {

using stream = asio::local::stream_protocol;
using zev_common::ErrorKind;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A client connection made with ipc_connect and the raw socket the server accepted.
struct Pair {
  IpcConnection client;
  stream::socket server;
};

class IpcConnectionTest : public IpcEndpointTest {
 protected:
  Pair connect_pair() {
    const auto path = temp_ / "sock";
    auto acceptor = listen_at(io_, path);
    auto client = run_on(io_, ipc_connect(path.native(), 1000));
    EXPECT_TRUE(client) << client.error().message;
    stream::socket server(io_);
    acceptor.accept(server);
    return {std::move(*client), std::move(server)};
  }

  void write_raw(stream::socket& socket, std::string_view bytes) {
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
  }

  IpcReceive next(IpcConnection& c) { return run_on(io_, ipc_next(c)); }
  IpcReceive next_within(IpcConnection& c, uint64_t ms) { return run_on(io_, ipc_next_timeout(c, ms)); }
};

Data chat(std::string text) { return data::ChatMessage{std::move(text)}; }

TEST_F(IpcConnectionTest, MessagesArriveInOrderEachAsItsOwnFrame) {
  auto [client, server] = connect_pair();
  IpcConnection server_side(std::move(server));
  const std::vector<Data> sent{chat("one"), data::Close{}, data::ClickTime{-7}, chat(std::string(20000, 'x'))};
  for (const auto& message : sent) ASSERT_TRUE(run_on(io_, ipc_send(client, message)));
  for (const auto& message : sent) {
    auto got = next(server_side);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, message);
  }
}

// A frame header announcing `length` bytes, in the codec's four-byte form.
std::string header_of(std::size_t length) {
  const auto h = static_cast<uint32_t>(length << 2) | 3;
  return {static_cast<char>(h), static_cast<char>(h >> 8), static_cast<char>(h >> 16), static_cast<char>(h >> 24)};
}

TEST_F(IpcConnectionTest, FramesAreBoundedByTheEndpointsLimit) {
  EXPECT_EQ(ipc_max_frame_length("_service"), kMaxIpcFrameLength);
  EXPECT_EQ(ipc_max_frame_length("_uinput_0"), kMaxIpcFrameLength);
  EXPECT_EQ(ipc_max_frame_length(""), kMaxUserIpcFrameLength);
  EXPECT_EQ(ipc_max_frame_length("_cm"), kMaxUserIpcFrameLength);
  {
    // Refused from the header alone: the body never comes.
    auto [client, server] = connect_pair();
    write_raw(server, header_of(kMaxIpcFrameLength + 1));
    auto got = next_within(client, 10000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Too big packet");
    EXPECT_FALSE(next(client));
  }
  {
    // The longest frame allowed still carries its message.
    auto [client, server] = connect_pair();
    const std::string prefix = R"({"t":"ChatMessage","c":{"text":")";
    const std::string text = prefix + std::string(kMaxIpcFrameLength - prefix.size() - 3, 'a') + "\"}}";
    ASSERT_EQ(text.size(), kMaxIpcFrameLength);
    const std::string frame = frame_of(text);
    asio::async_write(server, asio::buffer(frame), [](boost::system::error_code, std::size_t) {});
    auto got = next(client);
    ASSERT_TRUE(got && *got) << (got ? "not a message" : got.error().message);
  }
  {
    // A user's endpoint takes longer frames.
    auto [client, server] = connect_pair();
    IpcConnection user_side(std::move(server), kMaxUserIpcFrameLength);
    std::optional<zev_common::Status> sent;
    const Data long_message = chat(std::string(2 * kMaxIpcFrameLength, 'b'));
    asio::co_spawn(io_, store_result(ipc_send(client, long_message), &sent), asio::detached);
    auto got = next(user_side);
    ASSERT_TRUE(got && *got);
    ASSERT_TRUE(sent && *sent);
  }
}

TEST_F(IpcConnectionTest, EndOfStreamIsResetByThePeerForEveryLaterReceive) {
  auto [client, server] = connect_pair();
  server.close();
  for (int i = 0; i < 2; ++i) {
    auto got = next(client);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, kResetByPeer);
  }
}

TEST_F(IpcConnectionTest, EndInsideAFrameIsAnErrorThenResetByThePeer) {
  auto [client, server] = connect_pair();
  const auto frame = frame_of(R"({"t":"Close"})");
  write_raw(server, frame.substr(0, 5));
  server.close();
  auto first = next(client);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::UnexpectedEof);
  auto second = next(client);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kResetByPeer);
}

TEST_F(IpcConnectionTest, APeerThatResetsEndsTheConnection) {
  auto [client, server] = connect_pair();
  // Closing with unread data makes the kernel reset the connection.
  ASSERT_TRUE(run_on(io_, ipc_send(client, chat("unread"))));
  server.close();
  auto got = next(client);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().kind == ErrorKind::ConnectionReset) << got.error().message;
  auto again = next(client);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kResetByPeer);
}

TEST_F(IpcConnectionTest, AFrameCutByATimeOutCompletesAtTheNextReceive) {
  const std::string frame = frame_of(R"({"t":"ChatMessage","c":{"text":")" + std::string(100, 'a') + "\"}}");
  // Cut inside the header, right after it, and inside the payload.
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, frame.size() - 3}) {
    SCOPED_TRACE(cut);
    auto [client, server] = connect_pair();
    write_raw(server, std::string_view(frame).substr(0, cut));
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = next_within(client, 100);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, ErrorKind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    write_raw(server, std::string_view(frame).substr(cut));
    auto got = next_within(client, 1000);
    ASSERT_TRUE(got && *got) << (got ? "no message" : got.error().message);
    EXPECT_EQ(**got, chat(std::string(100, 'a')));
  }
}

TEST_F(IpcConnectionTest, AFrameThatIsNotAMessageGivesNothingAndTheNextIsRead) {
  auto [client, server] = connect_pair();
  for (std::string_view bad : {std::string_view("not json"), std::string_view("{\"t\":\"Close\",\"x\":\"\xff\"}"),
                               std::string_view(R"({"t":"NoSuchVariant"})"), std::string_view("")}) {
    write_raw(server, frame_of(bad));
    write_raw(server, frame_of(R"({"t":"Close"})"));
    auto nothing = next(client);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    auto good = next(client);
    ASSERT_TRUE(good && *good);
    EXPECT_EQ(**good, Data(data::Close{}));
  }
}

TEST_F(IpcConnectionTest, AnAbandonedSendIsFinishedByTheNextOne) {
  auto [client, server] = connect_pair();
  // Far more than the socket buffers hold while nobody reads.
  const Data big = data::RawMessage{Bytes(1024 * 1024, 0x5a)};
  auto cut = run_on(io_, zev_common::timeout_ms(50, ipc_send(client, big)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::TimedOut);

  // The peer reads everything while the next send flushes the rest first.
  IpcConnection server_side(std::move(server), kMaxUserIpcFrameLength);
  std::vector<Data> received;
  auto reader = [](IpcConnection& s, std::vector<Data>& out) -> asio::awaitable<bool> {
    for (int i = 0; i < 2; ++i) {
      auto got = co_await ipc_next(s);
      if (!got || !*got) co_return false;
      out.push_back(std::move(**got));
    }
    co_return true;
  };
  bool read_ok = false;
  asio::co_spawn(io_, reader(server_side, received), [&](std::exception_ptr, bool ok) { read_ok = ok; });
  auto sent = run_on(io_, ipc_send(client, chat("after")));
  ASSERT_TRUE(sent) << sent.error().message;
  io_.restart();
  io_.run();
  ASSERT_TRUE(read_ok);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], big);
  EXPECT_EQ(received[1], chat("after"));
}

TEST_F(IpcConnectionTest, ConnectToAPathWithoutSocketFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  auto missing = run_on(io_, ipc_connect((temp_ / "none").native(), 5000));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().kind, ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto too_long = run_on(io_, ipc_connect("/tmp/" + std::string(200, 'p'), 100));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, ErrorKind::InvalidInput);
}

// A server that does not accept, listening with a backlog of 0: once one
// client waits in its queue, the next connect finds the backlog full.
struct FullBacklog {
  stream::acceptor acceptor;
  stream::socket filler;
};

FullBacklog fill_backlog(asio::io_context& io, const std::filesystem::path& path) {
  stream::acceptor acceptor(io);
  acceptor.open();
  acceptor.bind(stream::endpoint(path.native()));
  acceptor.listen(0);
  stream::socket filler(io);
  filler.connect(stream::endpoint(path.native()));
  return {std::move(acceptor), std::move(filler)};
}

TEST_F(IpcConnectionTest, AFullBacklogTimesOutInsteadOfGivingAnUnconnectedSocket) {
  const auto path = temp_ / "sock";
  auto backlog = fill_backlog(io_, path);
  const auto start = std::chrono::steady_clock::now();
  auto client = run_on(io_, ipc_connect(path.native(), 300));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ErrorKind::TimedOut) << client.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Handlers wait in a queue until the test runs them, one at a time; I/O still
// goes through the io_context's reactor, which puts each completion in the
// queue. Between two steps the test can act while a completion is queued and
// not yet run, which a running io_context seldom shows.
struct DrivenQueue {
  asio::io_context& io;
  std::deque<std::move_only_function<void()>> ready;

  // Runs one queued handler, the oldest (or the newest), or lets the reactor
  // complete something; false when nothing is left to happen.
  bool step(bool newest = false) {
    if (ready.empty()) return io.run_one_for(std::chrono::seconds(2)) > 0;
    auto handler = newest ? std::move(ready.back()) : std::move(ready.front());
    newest ? ready.pop_back() : ready.pop_front();
    handler();
    return true;
  }
};

class DrivenExecutor {
 public:
  explicit DrivenExecutor(DrivenQueue& queue) : queue_(&queue) {}
  asio::execution_context& query(asio::execution::context_t) const noexcept { return queue_->io; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  DrivenExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  DrivenExecutor prefer(asio::execution::blocking_t::possibly_t) const { return *this; }
  DrivenExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const { return *this; }
  DrivenExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const { return *this; }
  DrivenExecutor prefer(asio::execution::relationship_t::fork_t) const { return *this; }
  DrivenExecutor prefer(asio::execution::relationship_t::continuation_t) const { return *this; }
  template <class Function>
  void execute(Function function) const {
    queue_->ready.emplace_back(std::move(function));
  }
  bool operator==(const DrivenExecutor&) const noexcept = default;

 private:
  DrivenQueue* queue_;
};

// A connect against a full backlog, raced against a deadline the way
// timeout_ms races it, with the deadline reached after each number of steps of
// the retries. The deadline's completion runs first, as it may when both come
// out of one pass of the reactor: a completion of the connect's own may then
// already be queued. Whatever the step, the connect ends.
TEST_F(IpcConnectionTest, AConnectEndsWhenItsDeadlineComesAtAnyStepOfItsRetries) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("deadline after " + std::to_string(step) + " steps");
    asio::io_context io;
    DrivenQueue queue{io, {}};
    const auto path = temp_ / ("sock" + std::to_string(step));
    auto backlog = fill_backlog(io, path);
    const DrivenExecutor executor(queue);
    auto deadline = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    const auto attempt = [](std::string socket, std::shared_ptr<asio::steady_timer> deadline) -> asio::awaitable<int> {
      auto outcome = co_await (ipc_connect(socket, 3'600'000) ||
                               deadline->async_wait(asio::as_tuple(asio::use_awaitable)));
      if (outcome.index() == 1) co_return 2;
      co_return std::get<0>(outcome).has_value() ? 1 : 0;
    };
    std::optional<int> ended;  // 0: the connect failed, 1: it connected, 2: the deadline won
    asio::co_spawn(executor, attempt(path.native(), deadline), [&](std::exception_ptr error, int how) {
      ended = error ? -1 : how;
    });
    // Both sides of the race have started, and the connect has been refused
    // and tried again, before the steps are counted.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(queue.step()) << "the connect stalled before its deadline";
    for (int i = 0; i < step; ++i) ASSERT_TRUE(queue.step());
    ASSERT_EQ(deadline->cancel(), 1u);
    const size_t queued = queue.ready.size();
    while (queue.ready.size() == queued) ASSERT_TRUE(io.run_one_for(std::chrono::seconds(5)));
    ASSERT_TRUE(queue.step(true));
    // A guard only: the connect ends within a few steps once its deadline has
    // come, while one that missed it goes on retrying.
    for (int i = 0; i < 500 && !ended; ++i) {
      if (!queue.step()) break;
    }
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 2);
    while (queue.step()) {
    }
  }
}

TEST_F(IpcConnectionTest, AFullBacklogThatFreesBeforeTheDeadlineConnects) {
  const auto path = temp_ / "sock";
  auto backlog = fill_backlog(io_, path);
  asio::steady_timer later(io_, std::chrono::milliseconds(100));
  stream::socket first(io_);
  later.async_wait([&](boost::system::error_code) { backlog.acceptor.accept(first); });
  auto client = run_on(io_, ipc_connect(path.native(), 5000));
  ASSERT_TRUE(client) << client.error().message;
  ASSERT_TRUE(run_on(io_, ipc_send(*client, chat("through"))));
  stream::socket second(io_);
  backlog.acceptor.accept(second);
  IpcConnection server_side(std::move(second));
  auto got = next(server_side);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, chat("through"));
}

}  // namespace
}  // namespace ipc::testing
