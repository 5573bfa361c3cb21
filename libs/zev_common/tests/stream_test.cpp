/*
 * Exercises sending and receiving of whole frames on a stream over a real loopback connection.
 * Each test takes a connected pair, with the stream under test on one end and a raw socket on the
 * other, so that the exact wire bytes can be read or fed in pieces. Sending is checked with and
 * without sealing, and receiving is checked for timeouts, partial frames, buffered frames and a
 * closed peer.
 */
#include "zev_common/stream/stream.h"

#include <gtest/gtest.h>

#include "loopback_support.h"
#include "zev_common/socket_client/socket_client.h"

namespace zev_common {
namespace stream_test {

// Stands for the rendezvous message: found by stream_send next to its type.
struct FakeMessage {
  std::string body;
  // Cleared to make the serializer below fail, which lets a test see what the stream does with
  // such a message.
  bool serializable = true;
};
Result<ByteBuffer> write_rendezvous_message(const FakeMessage& m) {
  if (!m.serializable) return fail("message does not serialize");
  return ByteBuffer(std::string_view(m.body));
}

using namespace zev_common::testing;

class StreamTest : public IoTest {
 protected:
  Listener listener{io};

  // Connect and accept are both started before the io context runs, because neither can finish
  // without the other. The results are collected once both are done.
  std::pair<Stream, tcp::socket> connected_pair() {
    auto client = spawn(connect_tcp(listener.text(), 2000));
    auto server = spawn(listener.accept());
    run_all();
    auto c = client.get();
    EXPECT_TRUE(c) << c.error().message;
    return {std::move(*c), server.get()};
  }
};

TEST_F(StreamTest, SendSerializesAndSealsOnlyWhenSealingIsInstalled) {
  auto [stream, server] = connected_pair();
  const FakeMessage message{"hello rendezvous"};
  auto plain_wire = run([&]() -> asio::awaitable<std::vector<uint8_t>> {
    EXPECT_TRUE(co_await stream_send(stream, message));
    // The body is 16 bytes long, so its frame has a one-byte header and 17 bytes are read.
    co_return co_await read_exactly(server, 1 + message.body.size());
  });
  EXPECT_EQ(plain_wire, encoded(ByteBuffer(std::string_view(message.body)).span()));

  SessionKey key{};
  key.fill(0x33);
  // Installed after the plain exchange on the same stream, so the one connection shows both forms.
  // The sealed frame is 16 bytes longer than the plain one.
  stream.tcp()->install_sealing(FrameSealing::symmetric(key));
  auto sealed_wire = run([&]() -> asio::awaitable<std::vector<uint8_t>> {
    EXPECT_TRUE(co_await stream_send(stream, message));
    co_return co_await read_exactly(server, 1 + message.body.size() + 16);
  });
  auto peer = FrameSealing::symmetric(key);
  // Drops the one-byte frame header, which is not part of the sealed data.
  ByteBuffer frame(std::span<const uint8_t>(sealed_wire).subspan(1));
  ASSERT_TRUE(peer.decrypt_frame(frame));
  EXPECT_EQ(frame.view(), message.body);

  // A message that does not serialize sends nothing.
  auto refused = run(stream_send(stream, FakeMessage{"x", false}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "message does not serialize");
  // One frame was sealed so far: the first went out before sealing was installed, and the refused
  // message did not use up a count.
  EXPECT_EQ(stream.tcp()->sealing()->send_counter(), 1u);
  // Without this the read below would block, since the expected outcome is that no bytes are
  // there.
  server.non_blocking(true);
  std::array<uint8_t, 8> probe;
  boost::system::error_code ec;
  server.read_some(asio::buffer(probe), ec);
  EXPECT_EQ(ec, asio::error::would_block);
}

TEST_F(StreamTest, NextTimeoutAnswersTheEndWhenNothingCameAndKeepsPartialFrames) {
  auto [stream, server] = connected_pair();
  const auto wire = encoded(pattern_bytes(5000));
  auto answers = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
    std::vector<NextFrame> got;
    // A timeout of 0 looks at what is already there and does not wait.
    got.push_back(co_await stream_next_timeout(stream, 0));    // nothing buffered
    got.push_back(co_await stream_next_timeout(stream, 100));  // nothing arrives
    co_await write_all(server, std::span(wire).first(2000));
    // Must time out without losing the 2000 bytes read so far, or the next call could not complete
    // the frame.
    got.push_back(co_await stream_next_timeout(stream, 100));  // half a frame
    co_await write_all(server, std::span(wire).subspan(2000));
    // A second whole frame follows directly, so bytes past the end of the first have to be kept
    // for the last read.
    co_await write_all(server, wire);
    got.push_back(co_await stream_next_timeout(stream, 2000));  // the rest arrives
    co_await sleep_for(50ms);
    got.push_back(co_await stream_next(stream));  // the second, read whole
    co_return got;
  });
  // A timeout is not an error: the result is good and holds no frame.
  EXPECT_TRUE(answers[0] && !*answers[0]);
  EXPECT_TRUE(answers[1] && !*answers[1]);
  EXPECT_TRUE(answers[2] && !*answers[2]);
  for (int i : {3, 4}) {
    ASSERT_TRUE(answers[i] && *answers[i]) << i;
    EXPECT_EQ((*answers[i])->to_vector(), pattern_bytes(5000)) << i;
  }
}

TEST_F(StreamTest, NextTimeoutZeroDeliversABufferedFrame) {
  auto [stream, server] = connected_pair();
  const auto small = encoded(pattern_bytes(10));
  std::vector<uint8_t> two = small;
  two.insert(two.end(), small.begin(), small.end());
  auto answers = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
    co_await write_all(server, two);
    // Gives both frames time to arrive, so that the first read can take them in together.
    co_await sleep_for(50ms);
    std::vector<NextFrame> got;
    got.push_back(co_await stream_next(stream));               // reads both, delivers one
    got.push_back(co_await stream_next_timeout(stream, 0));  // the other, from the buffer
    got.push_back(co_await stream_next_timeout(stream, 0));
    co_return got;
  });
  EXPECT_TRUE(answers[0] && *answers[0]);
  EXPECT_TRUE(answers[1] && *answers[1]);
  // Both frames are used up by now, so a third look finds the buffer empty.
  EXPECT_TRUE(answers[2] && !*answers[2]);
}

TEST_F(StreamTest, ClosedPeerEndsNextTimeoutAtOnce) {
  auto [stream, server] = connected_pair();
  server.close();
  const auto start = std::chrono::steady_clock::now();
  auto answer = run(stream_next_timeout(stream, 10000));
  // A closed peer gives the same answer as a timeout. Only the elapsed time, far below the 10
  // seconds allowed, shows that the call did not wait.
  EXPECT_TRUE(answer && !*answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace stream_test
}  // namespace zev_common
