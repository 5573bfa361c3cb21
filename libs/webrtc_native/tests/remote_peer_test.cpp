// Our stack against a peer in another process: our own stack, and an
// independently written implementation run by Node.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "webrtc_native/native_stack.h"
#include "zev_common/webrtc/async_primitives.h"

namespace {

namespace asio = boost::asio;
using namespace zev_common;
using namespace std::chrono_literals;

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      // Closing its input is the child's signal to end; a stuck one is killed.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        poll(nullptr, 0, 20);
      }
    }
    if (from_ >= 0) close(from_);
  }
  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line starting with one of `prefixes`, or empty after `limit`.
  std::string expect(std::vector<std::string> prefixes, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto at = buffered_.find('\n'); at != std::string::npos; at = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, at);
        buffered_.erase(0, at + 1);
        for (const auto& prefix : prefixes)
          if (line.starts_with(prefix)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{from_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

std::string flat(const std::string& sdp) {
  std::string out;
  for (size_t i = 0; i < sdp.size(); ++i) {
    if (sdp[i] == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') {
      out += '|';
      ++i;
    } else {
      out += sdp[i];
    }
  }
  return out;
}
std::string unflat(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string tamper_fingerprint(std::string sdp) {
  auto at = sdp.find("a=fingerprint:");
  if (at == std::string::npos) return sdp;
  auto space = sdp.find(' ', at);
  char& digit = sdp[space + 1];
  digit = digit == 'A' ? 'B' : 'A';
  return sdp;
}

enum class RemoteKind { Ours, Node };
struct RemoteCase {
  const char* name;
  RemoteKind kind;
  bool we_offer;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }


class RemotePeerTest : public ::testing::TestWithParam<RemoteCase> {
 protected:
  void SetUp() override {
    if (GetParam().kind == RemoteKind::Node) {
      if (!std::filesystem::exists(std::string(WRTC_NODE_MODULES) + "/@roamhq/wrtc"))
        GTEST_SKIP() << "the Node WebRTC peer is not installed (scripts/install-test-peers.sh installs it)";
    }
  }
  std::vector<std::string> command(bool remote_offers) const {
    const char* role = remote_offers ? "offer" : "answer";
    if (GetParam().kind == RemoteKind::Node) return {"node", WRTC_PEER_SCRIPT, role, WRTC_NODE_MODULES};
    return {NATIVE_PEER_PATH, role};
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(tests_, std::move(work), asio::use_future);
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    return future.get();
  }
  // Connects our peer with the child; gives our end of the channel, or null
  // when the connection failed (then `failed` was rung).
  std::shared_ptr<DetachedDataChannel> connect(Child& child, bool tamper);

  asio::thread_pool handlers_{2};
  asio::thread_pool tests_{2};
  std::shared_ptr<WebRtcStack> stack_ = webrtc_native::make_native_webrtc_stack(handlers_.get_executor());
  std::shared_ptr<PeerConnection> peer_;
  std::promise<std::shared_ptr<DataChannel>> channel_;
  std::promise<void> failed_;
  std::once_flag channel_once_;
  std::once_flag failed_once_;
};

std::shared_ptr<DetachedDataChannel> RemotePeerTest::connect(Child& child, bool tamper) {
  PeerConnectionSettings settings;
  settings.keep_candidate_address = [](const asio::ip::address& a) { return a.is_v4() && a.is_loopback(); };
  auto created = run(stack_->create_peer_connection(settings));
  EXPECT_TRUE(created);
  if (!created) return nullptr;
  peer_ = *created;
  peer_->on_state_change([this](PeerConnectionState state) -> asio::awaitable<void> {
    if (state == PeerConnectionState::Failed) std::call_once(failed_once_, [this] { failed_.set_value(); });
    co_return;
  });
  auto deliver = [this](std::shared_ptr<DataChannel> channel) {
    std::call_once(channel_once_, [&] { channel_.set_value(channel); });
  };
  if (GetParam().we_offer) {
    auto channel = run(peer_->create_data_channel("bootstrap"));
    EXPECT_TRUE(channel);
    (*channel)->on_open([deliver, channel = *channel]() -> asio::awaitable<void> {
      deliver(channel);
      co_return;
    });
    auto offer = run(peer_->create_offer());
    EXPECT_TRUE(offer && run(peer_->set_local_description(*offer)));
    child.send("OFFER " + flat(offer->sdp));
    auto answer = child.expect({"ANSWER "});
    EXPECT_FALSE(answer.empty());
    std::string sdp = unflat(answer.substr(7));
    if (tamper) sdp = tamper_fingerprint(sdp);
    EXPECT_TRUE(run(peer_->set_remote_description({SdpType::Answer, sdp})));
  } else {
    peer_->on_data_channel([deliver](std::shared_ptr<DataChannel> channel) -> asio::awaitable<void> {
      deliver(channel);
      co_return;
    });
    auto offer = child.expect({"OFFER "});
    EXPECT_FALSE(offer.empty());
    std::string sdp = unflat(offer.substr(6));
    if (tamper) sdp = tamper_fingerprint(sdp);
    auto set = run(peer_->set_remote_description({SdpType::Offer, sdp}));
    EXPECT_TRUE(set) << (set ? "" : set.error().message);
    auto answer = run(peer_->create_answer());
    EXPECT_TRUE(answer && run(peer_->set_local_description(*answer)));
    child.send("ANSWER " + flat(answer->sdp));
  }
  auto channel_future = channel_.get_future();
  auto failed_future = failed_.get_future();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (channel_future.wait_for(20ms) == std::future_status::ready) {
      auto detached = run(channel_future.get()->detach());
      EXPECT_TRUE(detached);
      return detached ? *detached : nullptr;
    }
    if (failed_future.wait_for(0s) == std::future_status::ready) return nullptr;
  }
  ADD_FAILURE() << "neither open nor failed";
  return nullptr;
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_P(RemotePeerTest, MessagesTravelBothWaysInOrder) {
  Child child(command(!GetParam().we_offer));
  auto channel = connect(child, false);
  ASSERT_NE(channel, nullptr);
  std::vector<uint8_t> buffer(65536);
  auto hello = run(channel->read(buffer));
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*hello)), "hello");

  // 1 MiB in 60000-byte messages, echoed back intact and in order.
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 509);
  auto sender = std::async(std::launch::async, [&] {
    for (size_t at = 0; at < data.size(); at += 60000) {
      auto sent = run(channel->write(std::span(data).subspan(at, std::min<size_t>(60000, data.size() - at))));
      EXPECT_TRUE(sent);
    }
  });
  std::vector<uint8_t> echoed;
  while (echoed.size() < data.size()) {
    auto got = run(channel->read(buffer));
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    echoed.insert(echoed.end(), buffer.begin(), buffer.begin() + static_cast<long>(*got));
  }
  sender.get();
  EXPECT_TRUE(echoed == data);
  ASSERT_TRUE(run(channel->write(bytes_of("last"))));
  auto last = run(channel->read(buffer));
  ASSERT_TRUE(last);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*last)), "last");
  // Our close ends the remote's channel.
  EXPECT_TRUE(run(peer_->close()));
  EXPECT_FALSE(child.expect({"CLOSED", "FAILED"}, 30s).empty());
}

TEST_P(RemotePeerTest, TamperedFingerprintIsRefused) {
  Child child(command(!GetParam().we_offer));
  auto channel = connect(child, true);
  EXPECT_EQ(channel, nullptr);
  run(peer_->close());
}

INSTANTIATE_TEST_SUITE_P(Peers, RemotePeerTest,
                         ::testing::Values(RemoteCase{"OursOffersToOurs", RemoteKind::Ours, true},
                                           RemoteCase{"OursAnswersOurs", RemoteKind::Ours, false},
                                           RemoteCase{"OursOffersToNode", RemoteKind::Node, true},
                                           RemoteCase{"OursAnswersNode", RemoteKind::Node, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
