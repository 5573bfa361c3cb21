// The key exchange against a rendezvous server played by the test on loopback.
#include "common/secure_tcp.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "zev_common/base64.h"
#include "zev_common/config/options.h"
#include "zev_common/config/settings_maps.h"
#include "config/config_test_support.h"
#include "loopback_support.h"

namespace common {
namespace {

using namespace zev_common::testing;
using zev_common::ErrorKind;
using zev_common::FramedStream;
using zev_common::FrameSealing;
using zev_common::KeyExchangeMessage;
using zev_common::NextFrame;
using zev_common::RendezvousMessage;
using zev_common::tcp;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The rendezvous server's keys: a long-term signing pair and an ephemeral box pair.
struct ServerKeys {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> sign_public{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sign_secret{};
  std::array<uint8_t, crypto_box_PUBLICKEYBYTES> box_public{};
  std::array<uint8_t, crypto_box_SECRETKEYBYTES> box_secret{};

  ServerKeys() {
    // sodium_init() gives 0 the first time, 1 when it has already run and -1 on failure, so
    // anything from 0 up is fine. It has to come before the key pairs are made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(sign_public.data(), sign_secret.data());
    crypto_box_keypair(box_public.data(), box_secret.data());
  }
  // The text a client is configured with: the long-term signing key in base64. The box key never
  // appears here; it reaches the client only as signed bytes in the opening message.
  std::string key_text() const { return zev_common::base64_encode(sign_public); }
  Bytes sign(const Bytes& message) const { return sign_with(sign_secret, message); }

  static Bytes sign_with(std::span<const uint8_t, 64> secret, const Bytes& message) {
    // The combined form puts the 64-byte signature in front of the message, so a signed 32-byte
    // key takes 96 bytes. The length is known beforehand, hence the null pointer for it below.
    Bytes out(message.size() + crypto_sign_BYTES);
    crypto_sign(out.data(), nullptr, message.data(), message.size(), secret.data());
    return out;
  }
  Bytes ephemeral() const { return Bytes(box_public.begin(), box_public.end()); }
};

Bytes params_bytes(const Bytes& public_key, uint32_t version, std::string_view label = kKeyExchangeParamsLabel) {
  KeyExchangeParams params;
  params.public_key = public_key;
  params.version = version;
  // The label comes first, directly followed by the encoded record, and the signature made later
  // covers both. Tests pass another label to get parameters that are properly signed but made for
  // something else.
  Bytes out = bytes_of(label);
  const Bytes encoded = zev_common::proto::encode_record(params).value();
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

Bytes packet(KeyExchangeMessage message) {
  return zev_common::write_rendezvous_message(zev_common::make_message(std::move(message))).value();
}

// The usual opening: the ephemeral key signed, with or without parameters.
KeyExchangeMessage hello(const ServerKeys& keys, uint32_t version, bool with_params) {
  // The parameters repeat the very key and version that the message carries, so everything agrees.
  // The failure cases start from this message and spoil one thing each.
  KeyExchangeMessage m;
  m.keys = {keys.sign(keys.ephemeral())};
  m.version = version;
  if (with_params) m.signed_params = keys.sign(params_bytes(keys.ephemeral(), version));
  return m;
}

class SecureTcpTest : public IoTest {
 protected:
  ServerKeys keys;
  Listener listener{io};
  // Short enough for the timeout test, which keeps its server quiet for 600 ms, twice the receive
  // limit.
  SecureTcpSettings settings{.receive_timeout_ms = 300, .send_timeout_ms = 300};

  // The server accepts one connection and sends `first` (nothing when empty),
  // then runs `then`; the client connects and runs the handshake.
  struct Outcome {
    Result<bool> result;
    // Empty when the handshake failed and the stream was dropped, so look at `result`, or pass
    // keep_on_error, before using it.
    std::optional<Stream> client;
  };
  // A client whose handshake failed drops the connection, as callers do,
  // unless `keep_on_error`.
  // `after` runs on the client's stream once the handshake has returned.
  using ServerStep = std::function<asio::awaitable<void>(FramedStream&)>;
  using ClientStep = std::function<asio::awaitable<void>(Stream&)>;
  Outcome handshake(std::optional<Bytes> first, std::string key_text, ServerStep then = {},
                    bool keep_on_error = false, ClientStep after = {}) {
    auto server = spawn([&, first, then]() -> asio::awaitable<void> {
      FramedStream s = framed_over(co_await listener.accept());
      // Without a first message nothing is sent, and without a `then` step the coroutine ends
      // here. Its stream goes with it, which closes the connection; bytes already sent can still
      // be read by the client.
      if (first) {
        EXPECT_TRUE(co_await zev_common::framed_stream_send(s, *first));
      }
      if (then) co_await then(s);
    });
    auto client = spawn([&, key_text, keep_on_error, after]() -> asio::awaitable<Outcome> {
      auto connected = co_await zev_common::framed_stream_connect(listener.endpoint(), std::nullopt, 1000);
      EXPECT_TRUE(connected);
      Stream stream(std::move(*connected));
      auto result = co_await secure_tcp_handshake(stream, key_text, settings);
      // Leaving with no stream destroys the local one and so closes the connection. A server step
      // waiting for the client's next frame sees the end of the stream and finishes, which
      // run_all() needs in order to return.
      if (!result && !keep_on_error) co_return Outcome{std::move(result), std::nullopt};
      if (after) co_await after(stream);
      co_return Outcome{std::move(result), std::move(stream)};
    });
    // Both sides run on the same io_context, so they have to be driven to the end before either
    // future is asked for its result; a get() before this would wait for ever.
    run_all();
    server.get();
    return client.get();
  }
};

struct FailureCase {
  const char* name;
  // Builds the message from the fixture's keys when the case runs, because those keys are random
  // and the signatures can't be written down in a table.
  std::function<KeyExchangeMessage(const ServerKeys&)> message;
  const char* error;
};

TEST_F(SecureTcpTest, MessagesThatFailTheChecks) {
  // A second server with sound keys of its own. What it signs is well formed and fails only
  // because the client expects the other signing key.
  const ServerKeys stranger;
  const FailureCase cases[] = {
      {"no key", [](auto&) { return KeyExchangeMessage{}; }, "Handshake failed: invalid key exchange message"},
      {"two keys, the first valid",
       [](auto& k) {
         auto m = hello(k, 0, false);
         // Exactly one key is allowed. The copy is as valid as the first, so it is the count that
         // is refused, not a signature.
         m.keys.push_back(m.keys.front());
         return m;
       },
       "Handshake failed: invalid key exchange message"},
      {"key signed by another server",
       [&](auto& k) {
         auto m = hello(k, 0, false);
         m.keys = {stranger.sign(k.ephemeral())};
         return m;
       },
       "Signature mismatch in key exchange"},
      {"signed key of 31 bytes",
       [](auto& k) {
         auto m = hello(k, 0, false);
         // Signed by the right server, so the signature check passes and the length check is the
         // one that has to refuse it.
         m.keys = {k.sign(Bytes(31, 9))};
         return m;
       },
       "Wrong their public length in key exchange"},
      {"ephemeral key of small order",
       [](auto& k) {
         auto m = hello(k, 0, false);
         m.keys = {k.sign(Bytes(32, 0))};
         return m;
       },
       "Handshake failed: no shared secret with the server's key"},
      {"top bit set without parameters",
       [](auto& k) {
         Bytes key = k.ephemeral();
         // X25519 leaves this bit out of its arithmetic, so the key would still work. The client
         // takes a set bit as demanding signed parameters, and their absence alone fails the
         // exchange although the key's signature is good.
         key[31] |= 0x80;
         auto m = hello(k, 1, false);
         m.keys = {k.sign(key)};
         return m;
       },
       "Missing or invalid signed key exchange parameters"},
      {"parameters signed by another server",
       [&](auto& k) {
         auto m = hello(k, 1, false);
         m.signed_params = stranger.sign(params_bytes(k.ephemeral(), 1));
         return m;
       },
       "Missing or invalid signed key exchange parameters"},
      {"parameters without the label",
       [](auto& k) {
         auto m = hello(k, 1, false);
         // The right server signed these parameters, with the right key and version. Only the
         // label differs, which shows that a signature over other data can't be passed off as
         // parameters.
         m.signed_params = k.sign(params_bytes(k.ephemeral(), 1, "other-label"));
         return m;
       },
       "Missing or invalid signed key exchange parameters"},
      {"parameters that do not decode",
       [](auto& k) {
         auto m = hello(k, 1, false);
         Bytes p = bytes_of(kKeyExchangeParamsLabel);
         // The label is right and the signature covers the extra byte, so both pass and only
         // decoding the record can fail.
         p.push_back(0x0F);
         m.signed_params = k.sign(p);
         return m;
       },
       "Missing or invalid signed key exchange parameters"},
      {"parameters that are the label alone",
       [](auto& k) {
         auto m = hello(k, 1, false);
         // This decodes: no bytes after the label give a record with default values. It therefore
         // gets past the parsing and fails at the comparison, because its empty key is not the one
         // sent.
         m.signed_params = k.sign(bytes_of(kKeyExchangeParamsLabel));
         return m;
       },
       "Key exchange version or public key does not match its signature"},
      {"parameters with another version, checked although the top bit is clear",
       [](auto& k) {
         auto m = hello(k, 1, false);
         // The message says version 1 and the signed record version 2. The unsigned version field
         // must not be believed over the signed one, whatever the key's top bit says.
         m.signed_params = k.sign(params_bytes(k.ephemeral(), 2));
         return m;
       },
       "Key exchange version or public key does not match its signature"},
      {"parameters with another key",
       [](auto& k) {
         auto m = hello(k, 1, false);
         m.signed_params = k.sign(params_bytes(Bytes(32, 1), 1));
         return m;
       },
       "Key exchange version or public key does not match its signature"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    auto outcome = handshake(packet(c.message(keys)), keys.key_text(), [&](FramedStream& s) -> asio::awaitable<void> {
      // Nothing comes back: the client drops the connection.
      auto next = co_await zev_common::framed_stream_next(s);
      // True only for a frame that really arrived; a read error and the end of the stream both
      // count as no answer.
      answered = next && *next;
    });
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().message, c.error);
    EXPECT_FALSE(answered);
  }
}

TEST_F(SecureTcpTest, ServersThatDoNotOpenWithAKeyExchangeLeaveTheStreamInTheClear) {
  // Three ways to open without a key exchange: a valid message of another kind, bytes that don't
  // decode, and a connection closed straight away. None is an error; the handshake succeeds with
  // the value false.
  const std::optional<Bytes> firsts[] = {
      zev_common::write_rendezvous_message(zev_common::make_message(zev_common::NatResponse{.port = 5})).value(),
      bytes_of("\x0f not a message"),
      std::nullopt,  // the server closes at once
  };
  for (const auto& first : firsts) {
    // The client goes on in the clear; the server reads it as is.
    const Bytes plain = bytes_of("clear");
    std::optional<Bytes> received;
    auto outcome = handshake(
        first, keys.key_text(),
        [&](FramedStream& s) -> asio::awaitable<void> {
          // In the last case the server is meant to be gone, so it must end here instead of
          // waiting for a frame.
          if (!first) co_return;
          auto next = co_await zev_common::framed_stream_next(s);
          if (next && *next) received = (*next)->to_vector();
        },
        false,
        [&](Stream& client) -> asio::awaitable<void> {
          if (!first) co_return;
          EXPECT_TRUE(co_await zev_common::stream_send_bytes(client, plain));
        });
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_FALSE(*outcome.result);
    // No sealing may be installed, and the server must receive the bytes as they were written. A
    // half-finished handshake that sealed just the sending side would fail at the comparison
    // below.
    EXPECT_FALSE(outcome.client->tcp()->sealing().has_value());
    EXPECT_EQ(received, first ? std::optional<Bytes>(plain) : std::nullopt);
  }
}

TEST_F(SecureTcpTest, SilentServerTimesOut) {
  auto outcome = handshake(std::nullopt, keys.key_text(), [](FramedStream& s) -> asio::awaitable<void> {
    // The connection has to stay open past the 300 ms limit. Closing it earlier would count as the
    // server leaving, which ends in an unsealed stream and not in TimedOut.
    co_await sleep_for(600ms);
    (void)s;
  });
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind, ErrorKind::TimedOut);
}

TEST_F(SecureTcpTest, InvalidKeyTextReadsNothing) {
  // 32 bytes make 44 base64 characters, the last one a padding sign. Without it the text has 43
  // characters and is refused, so decoding doesn't make up for missing padding.
  std::string padding_dropped = keys.key_text();
  padding_dropped.pop_back();
  const std::string texts[] = {padding_dropped, "not base64!", zev_common::base64_encode(Bytes(31, 1)), ""};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The server's message is a perfectly valid opening, so only the key text can be at fault. The
    // last argument keeps the stream although the handshake failed, because it is read from below.
    auto outcome = handshake(packet(hello(keys, 0, false)), text, {}, true);
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().message, "Handshake failed: invalid public key from rendezvous server");
    // The server's message is still there to be read.
    auto next = spawn(zev_common::stream_next(*outcome.client));
    run_all();
    auto frame = next.get();
    ASSERT_TRUE(frame && *frame);
    // The first frame still in the stream is the opening itself, which proves that the key text is
    // checked before anything is read from the server.
    EXPECT_TRUE(zev_common::parse_rendezvous_message((*frame)->span())->key_exchange());
  }
}

struct SuccessCase {
  const char* name;
  uint32_t server_version;
  bool top_bit;
  bool with_params;
  // The version both sides end up using, at most 1: a server offering 7 is answered with 1, and
  // one offering 0 with 0.
  uint32_t answered_version;
};

TEST_F(SecureTcpTest, SuccessfulExchangeSealsBothDirections) {
  const SuccessCase cases[] = {
      {"version 0: the session key seals both ways", 0, false, false, 0},
      {"version 7 with parameters: directional keys", 7, false, true, 1},
      {"top bit set, vouched for by the parameters", 1, true, true, 1},
  };
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ephemeral = keys.ephemeral();
    if (c.top_bit) ephemeral[31] |= 0x80;  // X25519 ignores the bit; the signature covers it
    KeyExchangeMessage opening;
    opening.keys = {keys.sign(ephemeral)};
    opening.version = c.server_version;
    // Signed over the key exactly as sent, top bit included; parameters over the unchanged key
    // would not match the message.
    if (c.with_params) opening.signed_params = keys.sign(params_bytes(ephemeral, c.server_version));

    std::optional<KeyExchangeMessage> answer;
    std::optional<Bytes> from_client;
    NextFrame reply;
    auto client_side = [&](Stream& client) -> asio::awaitable<void> {
      // Stops when nothing was sealed, so that a failed handshake shows up in the checks after the
      // run and no frame goes out in the clear.
      if (!client.tcp()->sealing()) co_return;
      EXPECT_TRUE(co_await zev_common::stream_send_bytes(client, bytes_of("from client")));
      reply = co_await zev_common::stream_next(client);
    };
    auto server_side = [&](FramedStream& s) -> asio::awaitable<void> {
      auto next = co_await zev_common::framed_stream_next(s);
      if (!next || !*next) co_return;
      auto message = zev_common::parse_rendezvous_message((*next)->span());
      if (!message || !message->key_exchange()) co_return;
      answer = *message->key_exchange();
      // The answer holds the client's own 32-byte public key and the boxed session key: 32 bytes
      // plus a 16-byte authentication tag, 48 in all. These sizes are checked before the fixed
      // lengths below are read from them.
      if (answer->keys.size() != 2 || answer->keys[0].size() != 32 || answer->keys[1].size() != 48) co_return;

      SessionKey session_key{};
      const std::array<uint8_t, 24> zero_nonce{};
      EXPECT_EQ(crypto_box_open_easy(session_key.data(), answer->keys[1].data(), 48, zero_nonce.data(),
                                     answer->keys[0].data(), keys.box_secret.data()),
                0);
      // Takes the offered version and the key as it was sent. Both ends have to feed in identical
      // values, or the keys derived from them differ and the sealed frames below don't open. For
      // an offer of 7, the transcript itself arrives at version 1.
      auto transcript = KeyExchangeTranscript::make(answer->keys[0], ephemeral, c.server_version);
      EXPECT_EQ(transcript.version_in_force, c.answered_version);
      if (c.answered_version == 0) {
        // Under version 0 the session key serves unchanged for both directions; from version 1 on,
        // separate keys are derived from it for each.
        s.install_sealing(FrameSealing::symmetric(session_key));
      } else {
        auto sealing = zev_common::derive_session_keys(session_key, false, transcript);
        EXPECT_TRUE(sealing);
        s.install_sealing(std::move(*sealing));
      }
      // Sealing must be in place before this read, since the client's first frame after its answer
      // is already sealed.
      auto sealed = co_await zev_common::framed_stream_next(s);
      if (sealed && *sealed) from_client = (*sealed)->to_vector();
      EXPECT_TRUE(co_await zev_common::framed_stream_send(s, bytes_of("from server")));
    };
    auto outcome = handshake(packet(opening), keys.key_text(), server_side, false, client_side);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_TRUE(*outcome.result);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->version, c.answered_version);
    EXPECT_TRUE(answer->signed_params.empty());

    const auto& sealing = outcome.client->tcp()->sealing();
    ASSERT_TRUE(sealing.has_value());
    // A separate receiving key exists only with directional keys; under version 0 the one key does
    // both jobs.
    EXPECT_EQ(sealing->receive_key().has_value(), c.answered_version == 1);

    // Filled in only if each side could open what the other sealed. The early returns in the
    // server's step leave these values empty, so a broken answer fails the checks and does not
    // hang the test.
    EXPECT_EQ(from_client, bytes_of("from client"));
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->to_vector(), bytes_of("from server"));
  }
}

TEST(SecureTcp, ParseKeyExchangeParams) {
  const Bytes key(32, 4);
  EXPECT_FALSE(parse_key_exchange_params(std::nullopt));
  EXPECT_FALSE(parse_key_exchange_params(bytes_of("zev-kx-prm")));  // 10 bytes
  EXPECT_FALSE(parse_key_exchange_params(params_bytes(key, 1, "zev-kx-prm2")));
  // The bare label counts as parameters with default values and not as missing ones. The handshake
  // relies on the difference: it reports a mismatch here, but missing parameters for the inputs
  // above.
  auto empty = parse_key_exchange_params(bytes_of(kKeyExchangeParamsLabel));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, KeyExchangeParams{});
  Bytes with_unknown = params_bytes(key, 3);
  // A field that the record doesn't know is skipped, so a server may add to its signed parameters
  // without breaking this client.
  with_unknown.insert(with_unknown.end(), {0x18, 0x01});  // field 3, ignored
  auto parsed = parse_key_exchange_params(with_unknown);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->public_key, key);
  EXPECT_EQ(parsed->version, 3u);
}

TEST(SecureTcp, SealSessionKeyOpensWithTheServersSecretKey) {
  const ServerKeys server;
  // Sealing twice for the same server must give a new key pair and a new session key each time;
  // reusing either would tie separate connections together.
  auto a = seal_session_key(server.box_public).value();
  auto b = seal_session_key(server.box_public).value();
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_NE(a.session_key, b.session_key);
  SessionKey opened{};
  const std::array<uint8_t, 24> zero_nonce{};
  // The server needs only its own secret key and the public key sent along with the box, and it
  // must arrive at the session key that the client kept for itself.
  ASSERT_EQ(crypto_box_open_easy(opened.data(), a.sealed.data(), a.sealed.size(), zero_nonce.data(),
                                 a.public_key.data(), server.box_secret.data()),
            0);
  EXPECT_EQ(opened, a.session_key);
}

class ServerPublicKeyTest : public zev_common::config::testing::ConfigTest {};

TEST_F(ServerPublicKeyTest, OptionOrTheBuiltInKey) {
  namespace config = zev_common::config;
  EXPECT_EQ(rendezvous_server_public_key(), config::builtin_rendezvous_key());
  config::set_option("key", "c3RvcmVk");
  EXPECT_EQ(rendezvous_server_public_key(), "c3RvcmVk");
  // The override goes before the option stored above, which is still set but no longer comes back.
  config::OVERRIDE_SETTINGS().insert("key", "");
  EXPECT_EQ(rendezvous_server_public_key(), config::builtin_rendezvous_key());
}

}  // namespace
}  // namespace common
