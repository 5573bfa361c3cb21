/*
 * Runs framed streams over real loopback TCP connections and checks what a reader gets for the
 * bytes a peer puts on the wire. A frame is a header of one to four bytes, its low two bits giving
 * the number of further header bytes and the rest the body length, low byte first, and then the
 * body, which is longer than the message when a sealing is installed. The tests start coroutines
 * on the fixture's io context, let run or run_all carry them out, and look at the results
 * afterwards. A read has three answers, a frame, an error, or an empty value for the end, and much
 * of what is checked is the order in which they come. Connecting and sending are tested for their
 * time limits and error texts too.
 */
#include "zev_common/tcp/framed_stream.h"

#include <gtest/gtest.h>

#include "loopback_support.h"

namespace zev_common {
namespace {

using namespace zev_common::testing;

// Fills the key with consecutive bytes from the seed on, wrapping after 255, so equal seeds give
// equal keys: key_of(9) is 9, 10, 11 and so on.
SessionKey key_of(uint8_t seed) {
  SessionKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

// Both ends of a connection, sealed the way a finished key exchange leaves them.
std::pair<FrameSealing, FrameSealing> sealing_pair() {
  // Both ends must derive from the same transcript and the same secret. They differ just in the
  // flag, which is true for one end and false for the other, so that what one end seals the other
  // can open.
  auto t = KeyExchangeTranscript::make(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2), 1);
  auto s1 = key_of(9), s2 = key_of(9);
  auto a = derive_session_keys(s1, true, t);
  auto b = derive_session_keys(s2, false, t);
  return {std::move(*a), std::move(*b)};
}

// A transport that remembers the largest room offered to one read.
class RecordingTransport final : public ByteTransport {
 public:
  // The counter belongs to the caller and is held by reference, so it must outlive the transport
  // and any stream that takes the transport over.
  RecordingTransport(tcp::socket s, size_t& largest_room) : inner_(std::move(s)), largest_(largest_room) {}
  asio::awaitable<IoOutcome> read_some(asio::mutable_buffer into) override {
    // Notes the room offered, not the bytes that arrive, and does so before the read waits. A read
    // that is cancelled or gets little still counts with its full buffer.
    largest_ = std::max(largest_, into.size());
    co_return co_await inner_.read_some(into);
  }
  asio::awaitable<IoOutcome> write_some(std::span<const asio::const_buffer> from) override {
    co_return co_await inner_.write_some(from);
  }
  void close() override { inner_.close(); }

 private:
  TcpTransport inner_;
  size_t& largest_;
};

class FramedStreamTest : public IoTest {
 protected:
  // gtest builds a new fixture for each test, so every test has a listener of its own and no
  // connection left over from another.
  Listener listener{io};

  // A client stream connected to the listener and the server's end of it.
  std::pair<FramedStream, tcp::socket> connected_pair() {
    // Connect and accept are both started before run_all, because each needs the other to make
    // progress on the same io context. Their results are there to take only after it returns.
    auto client = spawn(framed_stream_connect(listener.text(), std::nullopt, 2000));
    auto server = spawn(listener.accept());
    run_all();
    auto c = client.get();
    EXPECT_TRUE(c) << c.error().message;
    return {std::move(*c), server.get()};
  }
};

TEST_F(FramedStreamTest, FramesTravelBothWaysSealedAndUnsealed) {
  // Past the largest fresh read storage (6 MiB, above 4 MiB), then small again.
  const std::vector<size_t> sizes = {0, 1, 2, 15, 16, 63, 64, 16383, 16384, 300000, 4194304, 6291456, 3, 300000};
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "unsealed");
    // Each pass takes a new connection, so the sealed pass starts with no frames sent and its
    // counters can be compared with the number of sizes.
    auto [client, server_socket] = connected_pair();
    FramedStream server = framed_over(std::move(server_socket));
    if (sealed) {
      auto [a, b] = sealing_pair();
      client.install_sealing(std::move(a));
      server.install_sealing(std::move(b));
    }
    // The server echoes every frame; the client checks what comes back.
    spawn([&]() -> asio::awaitable<void> {
      // The checks in this coroutine are EXPECT with an explicit co_return, since the ASSERT
      // macros use a plain return, which a coroutine may not contain.
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto frame = co_await framed_stream_next(server);
        EXPECT_TRUE(frame && *frame);
        if (!frame || !*frame) co_return;
        // The index goes into the pattern as well as the size, so the two frames of 300000 bytes,
        // at index 9 and 13, are compared with patterns of their own.
        EXPECT_EQ((*frame)->to_vector(), pattern_bytes(sizes[i], static_cast<uint8_t>(i)));
        EXPECT_TRUE(co_await framed_stream_send(server, (*frame)->span()));
      }
    });
    // The client reads the echoes while it still sends: together the frames
    // are more than the sockets buffer.
    spawn([&]() -> asio::awaitable<void> {
      for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_TRUE(co_await framed_stream_send(client, pattern_bytes(sizes[i], static_cast<uint8_t>(i))));
    });
    auto echoed = spawn([&]() -> asio::awaitable<size_t> {
      size_t matched = 0;
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto frame = co_await framed_stream_next(client);
        if (frame && *frame && (*frame)->to_vector() == pattern_bytes(sizes[i], static_cast<uint8_t>(i)))
          ++matched;
      }
      co_return matched;
    });
    run_all();
    EXPECT_EQ(echoed.get(), sizes.size());
    // There are 14 sizes, each sent once and echoed once, so the client must have counted 14 in
    // each direction.
    if (sealed) {
      // Even empty messages are sealed, so every frame counts in both directions.
      EXPECT_EQ(client.sealing()->send_counter(), sizes.size());
      EXPECT_EQ(client.sealing()->receive_counter(), sizes.size());
    }
  }
}

// Reads the client's output from a bare socket, so the header and the sealed length are checked as
// they travel and not through a second stream that could share a mistake.
TEST_F(FramedStreamTest, SealedFrameOnTheWireAndShortFramesPassUnopened) {
  auto [client, server] = connected_pair();
  client.install_sealing(FrameSealing::symmetric(key_of(3)));
  auto wire = run([&]() -> asio::awaitable<std::vector<uint8_t>> {
    EXPECT_TRUE(co_await framed_stream_send(client, pattern_bytes(100)));
    // A message of 100 bytes grows by 16 when sealed, and 116 is more than 63, so two header bytes
    // come before the body.
    co_return co_await read_exactly(server, 2 + 116);
  });
  // With these numbers the header value is 116 * 4 + 1 = 465, or 0x01D1, sent as 0xD1 and then
  // 0x01. The low bits 01 announce one further header byte.
  EXPECT_EQ(wire[0] | (wire[1] << 8), (116 << 2) | 1);
  // A new sealing with the same key has opened nothing yet, which matches the client's first
  // sealed frame. The payload is opened in place, so the same buffer is compared afterwards.
  auto peer = FrameSealing::symmetric(key_of(3));
  ByteBuffer payload(std::span<const uint8_t>(wire).subspan(2));
  ASSERT_TRUE(peer.decrypt_frame(payload));
  EXPECT_EQ(payload.to_vector(), pattern_bytes(100));

  // A frame of one byte is delivered as it came.
  auto frame = run([&]() -> asio::awaitable<NextFrame> {
    // 0x04 is a complete header: low bits 00 for no further header bytes, and 4 >> 2 = 1 for a
    // body of one byte. The client still has its sealing installed when this frame arrives.
    const std::vector<uint8_t> one_byte_frame = {0x04, 0x7E};
    co_await write_all(server, one_byte_frame);
    co_return co_await framed_stream_next(client);
  });
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->to_vector(), std::vector<uint8_t>{0x7E});
}

// Sends a frame of each size once for every byte of its header, cut one byte later each time. The
// last cut falls between header and body, so a reader that takes a partial header for a whole one,
// or loses it, fails here.
TEST_F(FramedStreamTest, HeadersSplitAtEveryByteBoundary) {
  const std::vector<size_t> sizes = {10, 100, 20000, 4194304};
  auto [client, server] = connected_pair();
  std::vector<std::vector<uint8_t>> expected;
  auto writer = spawn([&]() -> asio::awaitable<void> {
    for (size_t size : sizes) {
      // The pattern's second argument is the size cut to one byte, for example 20000 % 256 = 32.
      // The reader below must compute it in the same way.
      const auto wire = encoded(pattern_bytes(size, static_cast<uint8_t>(size)));
      const size_t header = frame_header_size(size);
      for (size_t cut = 1; cut <= header; ++cut) {
        co_await write_all(server, std::span(wire).first(cut));
        // The pause gives the client time to read the first part alone. Without it both parts
        // could arrive in one read and the cut would go untested.
        co_await sleep_for(5ms);
        co_await write_all(server, std::span(wire).subspan(cut));
      }
    }
  });
  auto reader = spawn([&]() -> asio::awaitable<int> {
    int good = 0;
    for (size_t size : sizes) {
      for (size_t cut = 1; cut <= frame_header_size(size); ++cut) {
        auto frame = co_await framed_stream_next(client);
        if (frame && *frame && (*frame)->to_vector() == pattern_bytes(size, static_cast<uint8_t>(size)))
          ++good;
        else
          ADD_FAILURE() << "size " << size << " cut " << cut;
      }
    }
    co_return good;
  });
  run_all();
  writer.get();
  // The four sizes have headers of 1, 2, 3 and 4 bytes, and each is sent that many times, which
  // makes ten frames.
  EXPECT_EQ(reader.get(), 1 + 2 + 3 + 4);
}

TEST_F(FramedStreamTest, PeerClosingGivesBufferedFramesThenOneErrorThenTheEnd) {
  // 200 is more than 63, so this frame has a two-byte header and is 202 bytes long. Its first byte
  // alone is half a header, and its first 100 bytes hold 98 of the body.
  const auto frame = encoded(pattern_bytes(200));
  struct Case {
    const char* name;
    std::vector<uint8_t> sent_before_close;
    int frames;
    bool error;
  };
  std::vector<uint8_t> two_frames = encoded(pattern_bytes(5));
  // The first frame takes 1 + 5 bytes and the second 202, so dropping the last of the 208 bytes
  // leaves one whole frame and one that lacks a single byte.
  two_frames.insert(two_frames.end(), frame.begin(), frame.end());
  const Case cases[] = {
      {"nothing", {}, 0, false},
      {"two whole frames", two_frames, 2, false},
      {"half a header", {frame[0]}, 0, true},
      {"header and half a body", {frame.begin(), frame.begin() + 100}, 0, true},
      {"a frame and half the next", {two_frames.begin(), two_frames.end() - 1}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = connected_pair();
    auto answers = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
      co_await write_all(server, c.sent_before_close);
      server.close();
      std::vector<NextFrame> got;
      // Asks three times more than there are frames. That covers the one error, where there is
      // one, and at least two reads after it, which shows that the end is repeated and the error
      // is not.
      for (int i = 0; i < c.frames + 3; ++i) got.push_back(co_await framed_stream_next(client));
      co_return got;
    });
    size_t i = 0;
    for (; i < static_cast<size_t>(c.frames); ++i) EXPECT_TRUE(answers[i] && *answers[i]);
    if (c.error) {
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().kind, ErrorKind::Other);
      ++i;
    }
    // The end is a successful answer without a frame in it, so both levels have to be tested: the
    // outer one holds a value and the inner one is empty.
    for (; i < answers.size(); ++i) EXPECT_TRUE(answers[i] && !*answers[i]) << i;
  }
}

// A length in a header costs the peer four bytes, so it must not decide how much memory the reader
// takes. The test announces the largest length, sends 3 MiB of it and looks at the buffers offered
// to the socket.
TEST_F(FramedStreamTest, HugeAnnouncedFrameReservesOnlyBoundedMemory) {
  size_t largest_room = 0;
  auto accepted = spawn(listener.accept());
  auto socket = spawn([&]() -> asio::awaitable<tcp::socket> {
    tcp::socket s(io);
    co_await s.async_connect(listener.endpoint(), asio::use_awaitable);
    co_return s;
  });
  run_all();
  tcp::socket server = accepted.get();
  tcp::socket client_socket = socket.get();
  // The address has to be read before the next line moves the socket away.
  const auto local = client_socket.local_endpoint();
  FramedStream client(std::make_unique<RecordingTransport>(std::move(client_socket), largest_room), local);

  auto outcome = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
    // The low bits 11 mark a four-byte header, which leaves 30 bits for the length.
    const uint32_t header = (static_cast<uint32_t>(FramedStream::kMaxFrameLength) << 2) | 3;
    std::vector<uint8_t> start = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                  static_cast<uint8_t>(header >> 16), static_cast<uint8_t>(header >> 24)};
    start.resize(4 + 3 * 1024 * 1024, 0x11);  // the largest frame a peer may send, begun
    co_await write_all(server, start);
    std::vector<NextFrame> got;
    // The frame can't be completed, so this read ends by its time limit after taking in what has
    // come. The stream must stay usable after the cancelled read, since the same client is read
    // again below.
    auto waited = co_await timeout_ms(300, framed_stream_next(client));
    EXPECT_EQ(waited.error(), timed_out_error());
    server.close();
    got.push_back(co_await framed_stream_next(client));
    got.push_back(co_await framed_stream_next(client));
    co_return got;
  });
  // The buffer grew with the bytes that came, never towards the announced length.
  EXPECT_LT(largest_room, 8u * 1024 * 1024);
  // The close cuts the announced frame short, which gives one error, and the read after it gives
  // the end.
  EXPECT_FALSE(outcome[0]);
  EXPECT_TRUE(outcome[1] && !*outcome[1]);
}

// The limit must be applied to the header alone. A reader that waited for the body first would run
// into the 10 second limit and fail on the message, instead of blocking the test for good.
TEST_F(FramedStreamTest, AFrameLongerThanTheLimitIsRefusedBeforeItsBody) {
  auto accepted = spawn(listener.accept());
  auto socket = spawn([&]() -> asio::awaitable<tcp::socket> {
    tcp::socket s(io);
    co_await s.async_connect(listener.endpoint(), asio::use_awaitable);
    co_return s;
  });
  run_all();
  tcp::socket server = accepted.get();
  tcp::socket client_socket = socket.get();
  const auto local = client_socket.local_endpoint();
  FramedStream client(std::make_unique<TcpTransport>(std::move(client_socket)), local);
  auto outcome = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
    // Only the header of a frame one byte too long; its body never comes.
    const uint32_t header = (static_cast<uint32_t>(FramedStream::kMaxFrameLength + 1) << 2) | 3;
    const std::vector<uint8_t> head = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                       static_cast<uint8_t>(header >> 16), static_cast<uint8_t>(header >> 24)};
    co_await write_all(server, head);
    std::vector<NextFrame> got;
    got.push_back(co_await timeout_ms(10000, framed_stream_next(client)));
    got.push_back(co_await framed_stream_next(client));
    co_return got;
  });
  ASSERT_FALSE(outcome[0]);
  EXPECT_EQ(outcome[0].error().message, "Too big packet");
  // The peer's socket is still open here, so this end comes from the stream having given up after
  // the refusal and not from the connection closing.
  EXPECT_TRUE(outcome[1] && !*outcome[1]);
}

TEST_F(FramedStreamTest, FailedOpeningIsReportedForEveryLaterFrame) {
  auto [client, server_socket] = connected_pair();
  // The server stream has no sealing of its own. The frames are sealed by hand with the peer
  // object and sent as they are, which lets the test damage one in between.
  FramedStream server = framed_over(std::move(server_socket));
  client.install_sealing(FrameSealing::symmetric(key_of(5)));
  auto peer = FrameSealing::symmetric(key_of(5));
  auto answers = run([&]() -> asio::awaitable<std::vector<NextFrame>> {
    auto send_sealed = [&](uint8_t first, bool tamper) -> asio::awaitable<void> {
      const std::vector<uint8_t> plain = {first, static_cast<uint8_t>(first + 1), static_cast<uint8_t>(first + 2)};
      ByteBuffer sealed = peer.encrypt_frame(plain);
      // One flipped bit in the sealed bytes is enough for the opening to fail.
      if (tamper) sealed.data()[3] ^= 0x40;
      EXPECT_TRUE(co_await framed_stream_send_frame(server, sealed.span()));
    };
    co_await send_sealed(1, false);
    co_await send_sealed(4, true);
    co_await send_sealed(7, false);
    const std::vector<uint8_t> short_frame = {0x42};
    EXPECT_TRUE(co_await framed_stream_send_frame(server, short_frame));
    server.transport().close();
    std::vector<NextFrame> got;
    // Five reads match four frames and the end: the first frame opens, the damaged one, the intact
    // one and the short one each give an error, and the close gives the end.
    for (int i = 0; i < 5; ++i) got.push_back(co_await framed_stream_next(client));
    co_return got;
  });
  ASSERT_TRUE(answers[0] && *answers[0]);
  EXPECT_EQ((*answers[0])->to_vector(), (std::vector<uint8_t>{1, 2, 3}));
  // Once a frame failed, nothing after it is delivered, not even a short frame
  // that would otherwise pass unopened; the reader hears of each one.
  for (int i : {1, 2, 3}) {
    ASSERT_FALSE(answers[i]) << i;
    EXPECT_EQ(answers[i].error(), (Error{ErrorKind::Other, "decryption error"}));
  }
  EXPECT_TRUE(answers[4] && !*answers[4]);
}

TEST_F(FramedStreamTest, ConnectFailuresNameTheRemote) {
  struct Case {
    std::string remote;
    std::string message;
  };
  // The first two rows rely on nothing listening on port 1 of the loopback addresses, so the
  // system refuses at once. The third has no port and fails while the text is parsed, before any
  // attempt, so its message has no connect prefix.
  const Case cases[] = {
      {"127.0.0.1:1", "Failed to connect to 127.0.0.1:1: Connection refused"},
      {"[::1]:1", "Failed to connect to [::1]:1: Connection refused"},
      {"127.0.0.1", "invalid socket address"},
  };
  for (const auto& c : cases) {
    auto r = run(framed_stream_connect(c.remote, std::nullopt, 1000));
    ASSERT_FALSE(r) << c.remote;
    EXPECT_EQ(r.error().message, c.message);
  }
  auto by_address = run(framed_stream_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 1),
                                              std::nullopt, 1000));
  ASSERT_FALSE(by_address);
  EXPECT_EQ(by_address.error().message, "Failed to connect to 127.0.0.1:1: Connection refused");
  EXPECT_EQ(by_address.error().kind, ErrorKind::ConnectionRefused);

  // With no address to try there is no cause to report, so the message ends after the name it was
  // given.
  auto none = run(framed_stream_connect_to_any({}, "nowhere:80", std::nullopt, 1000));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Failed to connect to nowhere:80");
}

TEST_F(FramedStreamTest, EachAttemptBindsTheUnspecifiedAddressOfItsFamily) {
  Listener v6(io, asio::ip::address_v6::loopback());
  for (const Listener* l : {&listener, &v6}) {
    // The cast drops a const that only the loop's pointer type adds. Both listeners are non-const
    // objects, so calling a non-const method on them is allowed.
    auto accepted = spawn(const_cast<Listener*>(l)->accept());
    auto stream = run(framed_stream_connect(l->text(), std::nullopt, 2000));
    ASSERT_TRUE(stream) << stream.error().message;
    auto server = accepted.get();
    // The address the server sees is the one the system really chose. Comparing with it shows that
    // the stream reports its bound address and port and not the unspecified address it asked for.
    EXPECT_EQ(stream->local_addr(), server.remote_endpoint());
    EXPECT_EQ(stream->local_addr().address().is_v6(), l->endpoint().address().is_v6());
    EXPECT_NE(stream->local_addr().port(), 0);
  }
  // A given local address is used as it is.
  auto accepted = spawn(listener.accept());
  // Port 0 leaves the choice of port to the system, so the full address is known only after
  // connecting and is again compared with the server's view.
  auto bound = run(framed_stream_connect(listener.endpoint(),
                                         tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), 2000));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->local_addr(), accepted.get().remote_endpoint());
}

// A listener whose accept queue is full drops new SYNs, so connects to it hang.
struct SilentAddress {
  Listener listener;
  tcp::socket filler;
  SilentAddress(asio::io_context& io, const char* ip)
      : listener(io, asio::ip::make_address(ip), 0), filler(io) {
    // The kernel completes this connect without an accept, and the connection then occupies the
    // queue. The socket is a member so that it stays open for as long as the address has to be
    // silent.
    filler.connect(listener.endpoint());
  }
};

TEST_F(FramedStreamTest, ConnectTimeOutIsCountedPerAddress) {
  SilentAddress a(io, "127.0.0.1"), b(io, "127.0.0.2"), c(io, "127.0.0.3");
  const auto start = std::chrono::steady_clock::now();
  auto one = run(framed_stream_connect(a.listener.endpoint(), std::nullopt, 300));
  const auto one_took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "Failed to connect to " + a.listener.text() + ": deadline has elapsed");
  EXPECT_EQ(one.error().kind, ErrorKind::TimedOut);
  EXPECT_GE(one_took, 300ms);
  EXPECT_LT(one_took, 2s);

  const auto start3 = std::chrono::steady_clock::now();
  auto three = run(framed_stream_connect_to_any(
      {a.listener.endpoint(), b.listener.endpoint(), c.listener.endpoint()}, "silent:1", std::nullopt, 300));
  const auto three_took = std::chrono::steady_clock::now() - start3;
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message, "Failed to connect to silent:1: deadline has elapsed");
  // Three addresses tried one after another at 300 ms each need at least 900 ms. A single limit
  // shared by all of them, or attempts made in parallel, would finish sooner.
  EXPECT_GE(three_took, 900ms);
}

// A send that reports a time out may already have put part of its frame on the wire. The stream
// has to finish that frame first, or the peer would take the next header for body bytes. A caller
// must therefore not send the same message again, since it still arrives.
TEST_F(FramedStreamTest, SendTimeOutLeavesTheFrameWholeForTheNextSend) {
  auto [client, server] = connected_pair();
  client.set_send_timeout(200);
  const auto big = pattern_bytes(16 * 1024 * 1024, 1);
  // Nobody reads, so the kernel buffers fill and the write stalls.
  auto first = run(framed_stream_send(client, big));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (Error{ErrorKind::TimedOut, "deadline has elapsed"}));

  // Once the peer reads again, the rest of the cut frame goes out before the next one.
  client.set_send_timeout(0);
  FramedStream server_stream = framed_over(std::move(server));
  // The receiver is started before the second send because that send must first push out what is
  // left of the 16 MiB, which needs somebody reading.
  auto received = spawn([&]() -> asio::awaitable<int> {
    int good = 0;
    auto f1 = co_await framed_stream_next(server_stream);
    if (f1 && *f1 && (*f1)->to_vector() == big) ++good;
    auto f2 = co_await framed_stream_next(server_stream);
    if (f2 && *f2 && (*f2)->to_vector() == pattern_bytes(10, 2)) ++good;
    co_return good;
  });
  // A named vector keeps the bytes alive until run_all has carried out the send that is merely
  // started on the next line.
  const auto small = pattern_bytes(10, 2);
  auto second = spawn(framed_stream_send(client, small));
  run_all();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(received.get(), 2);
}

}  // namespace
}  // namespace zev_common
