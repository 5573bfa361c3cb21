// Switch-grant registration against an API server on loopback that checks
// the device's signature, directly and through the relaying rendezvous server.
#include "common/switch_grant.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "api_test_support.h"
#include "zev_common/base64.h"
#include "zev_common/config/config.h"
#include "zev_common/config/settings_maps.h"

namespace common {
namespace {

using namespace common::testing;
namespace config = zev_common::config;

// Hashes the raw bytes of `text` and returns the digest in base64, so the expected verifier is
// built here without calling switch_code_verifier().
std::string sha256_b64(std::string_view text) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return zev_common::base64_encode(digest);
}

// What the API server sees of one registration.
struct Grant {
  std::vector<std::string> keys;  // in the order sent
  std::string id, signature, verifier, timestamp;
  // Stays false for a body that is not a JSON object, since read_grant() returns before it reaches
  // the signature.
  bool signature_valid = false;
};

// Tests set a handler on `api`, run a registration and then read back through grants() what the
// handler recorded.
class SwitchGrantTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // sodium_init() returns 1 when the library is already initialised, so 0 and 1 both pass and
    // only -1 fails.
    ASSERT_GE(sodium_init(), 0);
    configure_servers();
    // Loaded before any registration, so that read_grant() can verify against the public half of
    // the device's own key pair.
    device_public_ = config::load_or_create_key_pair().public_key;
    ASSERT_EQ(device_public_.size(), 32u);
    (void)config::get_id();  // made (and its making logged) before the test looks
    clear_log();
  }

  // The API server answers the registrations in turn with `replies` (the
  // last one again when they run out), checking each signature first.
  void answer_with(std::vector<Reply> replies) {
    // `n` lives in the closure, so each call of answer_with() starts again at the first reply.
    // With two replies, three requests get replies 0, 1 and 1. `replies` must not be empty, as
    // size() - 1 would then wrap round.
    api.set_handler([this, replies, n = size_t{0}](const RecordedRequest& request) mutable {
      std::lock_guard guard(grants_lock_);
      grants_.push_back(read_grant(request));
      return replies[std::min(n++, replies.size() - 1)];
    });
  }

  Grant read_grant(const RecordedRequest& request) const {
    Grant grant;
    // With exceptions turned off, a malformed body gives a discarded value, which is no object and
    // so yields an empty Grant. ordered_json keeps the keys in the order they were sent, where the
    // plain json type would sort them.
    const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
    if (!body.is_object()) return grant;
    for (const auto& [key, value] : body.items()) grant.keys.push_back(key);
    grant.id = body.value("id", "");
    grant.signature = body.value("signature", "");
    grant.verifier = body.value("switch_code_verifier", "");
    grant.timestamp = body.value("timestamp", "");
    const auto signature = zev_common::base64_decode(grant.signature);
    // The signed bytes are rebuilt from the received fields, so a signature made over another id,
    // verifier or timestamp than those sent does not verify.
    const auto message = switch_grant_signed_bytes(grant.id, grant.verifier, grant.timestamp);
    // The length is checked first because crypto_sign_verify_detached() takes no signature length
    // and reads 64 bytes whatever it is given.
    grant.signature_valid = signature && signature->size() == crypto_sign_BYTES &&
                            crypto_sign_verify_detached(signature->data(), message.data(), message.size(),
                                                        device_public_.data()) == 0;
    return grant;
  }

  // Returns a copy made under the lock, so a test can index it without holding the lock against
  // the handler.
  std::vector<Grant> grants() {
    std::lock_guard guard(grants_lock_);
    return grants_;
  }

  void register_code(std::string code = "6f9619ff-8b86-4011-b42d-00c04fc964ff") {
    run_task(register_switch_grant(std::move(code)));
  }

  std::vector<uint8_t> device_public_;
  std::mutex grants_lock_;
  std::vector<Grant> grants_;
};

TEST(SwitchGrantText, VerifierAndSignedBytes) {
  const std::string code = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
  // The code is hashed twice: base64(sha256(label + base64(sha256(code)))). The outer digest of 32
  // bytes becomes 44 characters, 11 groups of 4 including the padding.
  const std::string expected = sha256_b64(std::string(kSwitchCodeVerifierLabel) + sha256_b64(code));
  EXPECT_EQ(switch_code_verifier(code), expected);
  EXPECT_EQ(switch_code_verifier(code).size(), 44u);
  // This code differs from the first in its last digit only.
  EXPECT_NE(switch_code_verifier("6f9619ff-8b86-4011-b42d-00c04fc964fe"), expected);

  const auto bytes = switch_grant_signed_bytes("123", "V", "17");
  std::string want(kSwitchGrantSignatureLabel);
  // The literal is split so that \0 is not read together with 17 as the octal escape \017. The
  // length is given because the text contains NUL bytes: 3 + 1 + 1 + 1 + 2 = 8.
  want += std::string("123\0V\0" "17", 8);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);

  // The quote inside the id checks that values are escaped, and the whole-string comparison fixes
  // the key order too.
  EXPECT_EQ(switch_grant_request_json("1\"2", "S", "V", "7"),
            R"({"id":"1\"2","signature":"S","switch_code_verifier":"V","timestamp":"7"})");
}

TEST_F(SwitchGrantTest, AcceptedGrantIsSignedByTheDevice) {
  answer_with({Reply{200, R"({"accepted":true,"note":"ignored"})"}});
  const auto before = std::chrono::system_clock::now();
  register_code();
  const auto got = grants();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].keys, (std::vector<std::string>{"id", "signature", "switch_code_verifier", "timestamp"}));
  EXPECT_EQ(got[0].id, config::get_id());
  EXPECT_EQ(got[0].verifier, switch_code_verifier("6f9619ff-8b86-4011-b42d-00c04fc964ff"));
  EXPECT_TRUE(got[0].signature_valid);
  // 64 signature bytes make 22 base64 groups of 4 characters, which is 88.
  EXPECT_EQ(got[0].signature.size(), 88u);
  // Cut down to whole seconds so that a timestamp made within the same second passes: a start at
  // 100.9 s gives 100, and a timestamp of 100 is enough.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(std::stoll(got[0].timestamp), seconds);
  EXPECT_EQ(api.requests()[0].target, "/api/switch-grant");
  EXPECT_EQ(api.requests()[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(logged("ERROR").empty());
  EXPECT_TRUE(logged("WARN").empty());
}

TEST_F(SwitchGrantTest, RefusedTimestampIsRetriedOnceWithTheServersClock) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    // Needs at least one entry, as the loop reads element 0.
    std::vector<std::string> timestamps_after_the_first;
    std::string error;
  };
  const Case cases[] = {
      {"refused twice",
       {Reply{200, R"({"accepted":false,"server_time":1700000000})"}},
       {"1700000000"},
       "Failed to register switch grant after retrying with server time"},
      {"a negative clock, then accepted",
       {Reply{200, R"({"accepted":false,"server_time":-5})"}, Reply{200, R"({"accepted":true})"}},
       {"-5"},
       ""},
      {"the largest signed 64-bit clock",
       {Reply{200, R"({"accepted":false,"server_time":9223372036854775807})"}, Reply{200, R"({"accepted":true})"}},
       {"9223372036854775807"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grants_.clear();
    clear_log();
    answer_with(c.replies);
    register_code();
    const auto got = grants();
    // In "refused twice" the handler would go on refusing, so a count of 2 also shows that no
    // third attempt is made. The assertion has to come before got[1] is read.
    ASSERT_EQ(got.size(), 1 + c.timestamps_after_the_first.size());
    EXPECT_EQ(got[1].timestamp, c.timestamps_after_the_first[0]);
    EXPECT_TRUE(got[0].signature_valid);
    EXPECT_TRUE(got[1].signature_valid);
    // The timestamp is part of the signed bytes, so the retry has to be signed anew. The verifier
    // depends on the code alone and stays the same.
    EXPECT_NE(got[0].signature, got[1].signature);
    EXPECT_EQ(got[0].verifier, got[1].verifier);
    EXPECT_EQ(logged("WARN"), std::vector<std::string>{"Switch grant timestamp rejected, retrying with server time"});
    EXPECT_EQ(logged("ERROR"), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST_F(SwitchGrantTest, AnswersThatAreNotAGrantGiveOneError) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // the whole line, or its beginning when it ends with ": "
  };
  // A clock leads to a retry only as a JSON integer within the signed 64-bit range. 17e8 equals
  // 1700000000 but is parsed as floating point, and 9223372036854775808 is one above the largest
  // value.
  const Case cases[] = {
      {"refused without a clock", Reply{200, R"({"accepted":false})"},
       "Failed to register switch grant: rejected by server"},
      {"clock as a string", Reply{200, R"({"accepted":false,"server_time":"1700000000"})"},
       "Failed to register switch grant: rejected by server"},
      {"clock with a fraction", Reply{200, R"({"accepted":false,"server_time":1700000000.5})"},
       "Failed to register switch grant: rejected by server"},
      {"clock with an exponent", Reply{200, R"({"accepted":false,"server_time":17e8})"},
       "Failed to register switch grant: rejected by server"},
      {"clock above the signed 64-bit range", Reply{200, R"({"accepted":false,"server_time":9223372036854775808})"},
       "Failed to register switch grant: rejected by server"},
      {"accepted given as a string", Reply{200, R"({"accepted":"true"})"},
       "Failed to register switch grant: missing accepted response"},
      {"no accepted at all", Reply{200, R"({"ok":true})"},
       "Failed to register switch grant: missing accepted response"},
      {"an array", Reply{200, R"([true])"}, "Failed to register switch grant: missing accepted response"},
      {"an HTML error page", Reply{404, "<html><body>Not Found</body></html>"},
       "Failed to register switch grant: invalid response: "},
      {"an empty body", Reply{200, ""}, "Failed to register switch grant: invalid response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grants_.clear();
    clear_log();
    answer_with({c.reply});
    register_code();
    // A single request shows that none of these answers sets off the retry with the server's
    // clock.
    EXPECT_EQ(grants().size(), 1u);
    const auto errors = logged("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // The wording after the prefix is left open; it only has to be there.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(errors[0].starts_with(c.error) && errors[0].size() > c.error.size()) << errors[0];
    else
      EXPECT_EQ(errors[0], c.error);
    EXPECT_TRUE(logged("WARN").empty());
  }
}

TEST_F(SwitchGrantTest, ServerErrorIsRelayedToTheApiServer) {
  // The direct path meets a 503; the relay passes the same request on to
  // the API server, which then accepts it.
  std::atomic<int> seen{0};
  api.set_handler([&](const RecordedRequest& request) {
    std::lock_guard guard(grants_lock_);
    grants_.push_back(read_grant(request));
    // `seen` counts arrivals over both paths, so the direct request is number 1 and the relayed
    // one number 2.
    return ++seen == 1 ? Reply{503, "busy"} : Reply{200, R"({"accepted":true})"};
  });
  relay.forward_to(api.port());
  register_code();
  const auto got = grants();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].signature_valid);
  // Equal signatures show that the relay carried the first request on, rather than one signed
  // again with a newer timestamp.
  EXPECT_EQ(got[0].signature, got[1].signature);
  ASSERT_EQ(relay.requests().size(), 1u);
  EXPECT_TRUE(relay.requests()[0].secured);
  EXPECT_EQ(relay.requests()[0].request.path, "/api/switch-grant");
  EXPECT_TRUE(logged("ERROR").empty());
}

TEST_F(SwitchGrantTest, TransportFailureIsLogged) {
  // Both paths have to fail here: the direct one is pointed at a port other than the test
  // server's, and the relay is set to give an error.
  config::set_option("api-server", "http://127.0.0.1:1");
  relay.respond(0, "", "no route");
  register_code();
  const auto errors = logged("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to register switch grant: ")) << errors[0];
}

TEST_F(SwitchGrantTest, NothingIsSentWithoutAPrivateApiServer) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"neither value: the built-in server of the public domain",
       [] {
         config::set_option("api-server", "");
         config::OVERRIDE_SETTINGS().insert("custom-rendezvous-server", "");
       }},
      {"device registration disabled", [] { config::BUILTIN_SETTINGS().insert("register-device", "N"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure_servers();
    c.arrange();
    register_code();
    // These maps outlive the case, so they are emptied before the next one; otherwise its result
    // could come from the settings of the case before.
    config::OVERRIDE_SETTINGS().clear();
    config::BUILTIN_SETTINGS().clear();
  }
  // Registration still works afterwards, so the two above had their chance to send.
  configure_servers();
  answer_with({Reply{200, R"({"accepted":true})"}});
  register_code();
  // The count covers the whole test, so a request sent during either case would make it 2 or more.
  EXPECT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(relay.connections(), 0);
  EXPECT_TRUE(logged("ERROR").empty());
}

TEST_F(SwitchGrantTest, SpawnedRegistrationRunsOnTheGivenRuntime) {
  answer_with({Reply{200, R"({"accepted":true})"}});
  asio::io_context io;
  // The code need not be a UUID: its text goes into the verifier as it stands.
  spawn_switch_grant_registration(io.get_executor(), "a-code");
  EXPECT_TRUE(grants().empty());  // nothing runs before the runtime does
  io.run();
  ASSERT_EQ(grants().size(), 1u);
  EXPECT_EQ(grants()[0].verifier, switch_code_verifier("a-code"));
}

}  // namespace
}  // namespace common
