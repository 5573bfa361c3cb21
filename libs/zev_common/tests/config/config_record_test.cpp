/*
 * Exercises the main configuration record against a temporary HOME and a fake machine: making an
 * ID and key pair, sealing, storing, decoding, and recovering from damaged files. A typical test
 * writes TOML text or calls the store functions, then compares the loaded record from get_config,
 * the decoded file from stored_record, or the captured log. Key pairs reach the disk in the
 * background, so a test waits with wait_for_key_pair_stores before it inspects what was saved.
 * Loaded records are process-wide state that the fixture resets around each test; calling
 * reset_all inside a test stands for a restart.
 */
#include "zev_common/config/config.h"

#include <sodium.h>

#include <thread>

#include "zev_common/base64.h"
#include "zev_common/config/config_file.h"
#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

using ConfigRecordTest = ConfigTest;

// Decodes the file as it lies on disk, bypassing get_config, so sealed fields stay sealed and can
// be told from their plain form. If reading fails, the test is marked as failed but carries on
// with a default Config. Dropped entries are collected and ignored here.
Config stored_record(const std::filesystem::path& path) {
  auto table = read_config_toml(path);
  EXPECT_TRUE(table);
  DroppedEntries dropped;
  return table ? decode_config(*table, dropped) : Config{};
}

// The expected ID is the last four address bytes with the top three bits cleared: 0x2B3C4D5E &
// 0x1FFFFFFF = 0x0B3C4D5E = 188501342. The all-zero loopback entry that the fake platform lists
// first is passed over.
TEST_F(ConfigRecordTest, FirstStartWritesTheFileAndTheSecondKeepsIdAndKeyPair) {
  const std::string id = get_id();
  EXPECT_EQ(id, "188501342");  // 00:1A:2B:3C:4D:5E
  const KeyPair pair = Config::get_key_pair();
  EXPECT_EQ(pair.secret_key.size(), 64u);
  EXPECT_EQ(pair.public_key.size(), 32u);
  // The pair is returned before its store is known to be finished; without this wait the text
  // below could be read too early.
  wait_for_key_pair_stores();

  const std::string text = read_file(main_file());
  // These exact fragments also pin the order and layout of the fields, so moving a field in the
  // encoder breaks them. The ID is on disk only in its sealed form, which starts with the version
  // 00.
  EXPECT_TRUE(text.starts_with("enc_id = '00")) << text;
  EXPECT_EQ(text.find("\nid ="), std::string::npos);
  EXPECT_NE(text.find("\npassword = ''\nsalt = ''\nkey_pair = [\n    [\n        "),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("key_confirmed = false\n\n[keys_confirmed]\n")) << text;
  EXPECT_EQ(file_mode(main_file()), 0600u);

  reset_all();                                        // a new process
  platform_->links = {{"eth0", {0, 0, 0, 0, 0, 9}}};  // a new ID would differ
  EXPECT_EQ(get_id(), id);
  EXPECT_EQ(Config::get_key_pair(), pair);
  // Unchanged bytes show that the second start only read the file and had no reason to store it
  // again.
  EXPECT_EQ(read_file(main_file()), text);
}

TEST_F(ConfigRecordTest, EveryFieldSurvivesAStoreAndAStoringTwiceIsByteIdentical) {
  Config config;
  config.id = "123456789";
  config.password = "plain password";
  config.salt = "salt";
  config.key_pair = {std::vector<uint8_t>(64, 7), std::vector<uint8_t>(32, 9)};
  config.key_confirmed = true;
  config.keys_confirmed = {{"rs-ny.example", true}, {"rs-sg.example", false}};
  store_config(config);
  const std::string first = read_file(main_file());
  // Equality here needs sealing to be repeatable: the same ID and password must give the same
  // sealed text each time.
  store_config(config);
  EXPECT_EQ(read_file(main_file()), first);

  Config on_disk = stored_record(main_file());
  EXPECT_TRUE(on_disk.id.empty());
  EXPECT_NE(on_disk.password, config.password);  // sealed
  EXPECT_EQ(decrypt_versioned_string(on_disk.enc_id, "00").text, config.id);

  Config loaded = get_config();  // init_config opens both again
  EXPECT_EQ(loaded.enc_id, on_disk.enc_id);
  // The record that was stored never had an enc_id, so the one gained by loading is removed before
  // the whole records are compared.
  loaded.enc_id.clear();
  EXPECT_EQ(loaded, config);
}

TEST_F(ConfigRecordTest, LenientDecodingOfFieldsOfTheWrongKind) {
  struct Case {
    std::string name;
    std::string toml;
    Config expected;
  };
  Config pair_only;
  // Decoding checks the number of halves and the range of each byte, not the key lengths, so a
  // two-byte secret with an empty public half is kept as it is.
  pair_only.key_pair = {{1, 2}, {}};
  Config one_confirmed;
  one_confirmed.keys_confirmed = {{"a", true}};
  // A faulty key_pair is replaced as a whole by the default, while keys_confirmed loses just the
  // entry of the wrong kind: a = true survives next to b = 'x'.
  const std::vector<Case> cases = {
      {"single key_pair array", "key_pair = [1, 2]\n", {}},
      {"byte of 256", "key_pair = [[256], [1]]\n", {}},
      {"negative byte", "key_pair = [[-1], [1]]\n", {}},
      {"three halves", "key_pair = [[1], [1], [1]]\n", {}},
      {"secret without public key", "key_pair = [[1, 2], []]\n", pair_only},
      {"string flag", "key_confirmed = 'yes'\n", {}},
      {"one string entry", "[keys_confirmed]\na = true\nb = 'x'\n", one_confirmed},
      {"numbers for strings", "enc_id = 5\npassword = true\nsalt = [1]\nid = 1.5\n", {}},
      {"unknown key", "extra = 1\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = parse_config_toml(c.toml);
    ASSERT_TRUE(table);
    DroppedEntries dropped;
    EXPECT_EQ(decode_config(*table, dropped), c.expected);
  }
}

TEST_F(ConfigRecordTest, FileWithWrongTypesLoadsQuietlyAndKeepsTheRest) {
  const std::string enc = encrypt_versioned_string("987654321");
  // This is valid TOML with three values of the wrong kind. They must not cost the file its
  // readable enc_id, or the device would come up with a new ID.
  write_file(main_file(), "enc_id = '" + enc + "'\nsalt = 5\nkey_pair = 'x'\nkey_confirmed = 1\n");
  EXPECT_EQ(get_id(), "987654321");
  EXPECT_TRUE(logged("ERROR").empty());
}

TEST_F(ConfigRecordTest, KeyConfirmationOfTheWrongKindCostsOnlyThatEntry) {
  const std::string text = "enc_id = '" + encrypt_versioned_string("987654321") +
                           "'\n[keys_confirmed]\na = true\nbad = 'x'\nc = false\n";
  write_file(main_file(), text);
  EXPECT_EQ(get_config().keys_confirmed, (std::map<std::string, bool>{{"a", true}, {"c", false}}));
  EXPECT_EQ(count_logged("Key confirmation 'bad' in '" + main_file().string() +
                         "' is not a boolean; ignored"),
            1);
  // The backup holds the original text, 'bad' entry included, because the next store writes the
  // record without it.
  EXPECT_EQ(read_file(main_file().string() + ".bak"), text);
  set_id("123");  // the next store keeps every readable entry
  EXPECT_EQ(stored_record(main_file()).keys_confirmed,
            (std::map<std::string, bool>{{"a", true}, {"c", false}}));
}

TEST_F(ConfigRecordTest, PlainIdInTheFileIsKeptAndSealed) {
  // A plain id is accepted as input, but after loading the file must hold it as enc_id only.
  write_file(main_file(), "id = '42'\n");
  EXPECT_EQ(get_id(), "42");
  const Config on_disk = stored_record(main_file());
  EXPECT_TRUE(on_disk.id.empty());
  EXPECT_EQ(decrypt_versioned_string(on_disk.enc_id, "00").text, "42");
}

TEST_F(ConfigRecordTest, BrokenMainFileIsKeptAsideBeforeANewIdReplacesIt) {
  // The missing value after "salt =" is a syntax error, so the whole file is rejected, readable
  // enc_id included. ID 777 then survives only in the .bak copy, which has to be made before the
  // new record overwrites the file.
  const std::string broken = "enc_id = '" + encrypt_versioned_string("777") + "'\nsalt = \n";
  write_file(main_file(), broken);
  EXPECT_EQ(get_id(), "188501342");
  EXPECT_EQ(read_file(main_file().string() + ".bak"), broken);
  EXPECT_EQ(count_logged("Failed to load config '" + main_file().string() + "': Bad TOML data"), 1);
  EXPECT_EQ(count_logged("ID is invalid, generating new one"), 1);
}

TEST_F(ConfigRecordTest, MainFileThatCannotBeOpenedIsNeverReplaced) {
  // A link to itself: opening fails (ELOOP) even for root.
  std::filesystem::create_directories(main_file().parent_path());
  // The link target is the bare file name, which resolves within the same directory and so leads
  // back to the link.
  std::filesystem::create_symlink(main_file().filename(), main_file());
  // The caller still gets a usable ID from memory; what is held back is the save, since a file
  // that could not be opened may hold a valid record.
  EXPECT_EQ(get_id(), "188501342");
  EXPECT_TRUE(std::filesystem::is_symlink(main_file()));
  EXPECT_EQ(count_logged("Failed to load config '" + main_file().string() +
                         "': Failed to load configuration file"),
            1);
  EXPECT_GE(count_logged("Failed to read config; skipping save: Failed to load configuration file"),
            1);
}

TEST_F(ConfigRecordTest, IdThatCannotBeSealedIsWrittenEmpty) {
  set_id(std::string(129, '1'));
  EXPECT_EQ(stored_record(main_file()).enc_id, "");
}

TEST_F(ConfigRecordTest, IdGenerationFailsThreeTimesWithoutAnyAddress) {
  // An all-zero address yields no ID, and this machine has no other. The caller gets an empty
  // string after three attempts, and no file is created around a missing ID.
  platform_->links = {{"lo", {0, 0, 0, 0, 0, 0}}};
  EXPECT_EQ(get_id(), "");
  EXPECT_EQ(count_logged("Failed to generate new id"), 3);
  EXPECT_FALSE(std::filesystem::exists(main_file()));
}

TEST_F(ConfigRecordTest, NumericIdFromTheHardwareAddress) {
  struct Case {
    std::vector<LinkAddress> links;
    std::optional<std::string> id;
  };
  // The first two address bytes do not count. In the third case 0xEB & 0x1F = 0x0B, so
  // AB:CD:EB:3C:4D:5E gives the same ID as the first, and all bytes 0xFF give the highest value,
  // 0x1FFFFFFF = 536870911. Zero and empty addresses are skipped until one is usable.
  const std::vector<Case> cases = {
      {{{"en0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}}, "188501342"},
      {{{"en0", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}, "536870911"},
      {{{"en0", {0xAB, 0xCD, 0xE0 | 0x0B, 0x3C, 0x4D, 0x5E}}}, "188501342"},
      {{{"lo", {0, 0, 0, 0, 0, 0}}, {"x", {}}, {"en1", {0, 0, 0, 0, 0, 1}}}, "1"},
      {{{"lo", {0, 0, 0, 0, 0, 0}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    platform_->links = c.links;
    EXPECT_EQ(generate_numeric_id(), c.id);
  }
  platform_->links_fail = true;
  EXPECT_EQ(generate_numeric_id(), std::nullopt);
}

TEST_F(ConfigRecordTest, HostNameOnlyWithTheExactSwitch) {
  struct Case {
    std::optional<std::string> value;
    std::string id;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "188501342"}, {"y", "188501342"},  {"N", "188501342"},
      {"YES", "188501342"},        {"Y", "Office-Mac"},
  };
  for (const auto& c : cases) {
    // Clears the value of the previous round, which the unset case would otherwise inherit.
    reset_settings_maps();
    if (c.value) BUILTIN_SETTINGS().insert("allow-hostname-as-id", *c.value);
    EXPECT_EQ(generate_id(), c.id) << c.value.value_or("unset");
  }
  // The switch is still on from the last case of the table, so "Y" has to stay last. Dots in a
  // host name are kept, whereas the space in "Office Mac" became a hyphen.
  platform_->host = "mac.local";
  EXPECT_EQ(generate_id(), "mac.local");
  platform_->host = std::string("bad\xff");
  EXPECT_EQ(generate_id(), "188501342");
  EXPECT_EQ(
      count_logged("Failed to get hostname, \"Hostname not valid UTF-8\", fallback to auto id"), 1);
}

TEST_F(ConfigRecordTest, KeyPairIsMadeOnceAndSharedByConcurrentCallers) {
  std::vector<KeyPair> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so the references stay valid
  // and no lock is needed. The joins come before the results are read.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = load_or_create_key_pair(); });
  for (auto& t : threads) t.join();
  for (const auto& pair : seen) EXPECT_EQ(pair, seen[0]);
  EXPECT_EQ(count_logged("Generated new keypair for id: "), 1);
  wait_for_key_pair_stores();
  EXPECT_EQ(stored_record(main_file()).key_pair, seen[0]);
  // The stored pair is a real Ed25519 pair.
  std::array<uint8_t, 32> derived{};
  // libsodium keeps the public key in the last 32 bytes of the 64-byte secret key, and this call
  // copies it out. The comparison therefore ties the two halves together.
  crypto_sign_ed25519_sk_to_pk(derived.data(), seen[0].secret_key.data());
  EXPECT_TRUE(std::equal(derived.begin(), derived.end(), seen[0].public_key.begin()));

  std::filesystem::remove(main_file());
  EXPECT_EQ(load_or_create_key_pair(), seen[0]);  // cached, the file is not read
}

TEST_F(ConfigRecordTest, GeneratingAKeyPairKeepsTheConfirmationFlags) {
  Config config = get_config();
  config.key_confirmed = true;
  config.keys_confirmed = {{"h", true}};
  set_config(config);
  (void)load_or_create_key_pair();
  // The background store has to merge the pair into the record just set; writing an older copy of
  // the record would lose both flags.
  wait_for_key_pair_stores();
  const Config now = get_config();
  EXPECT_TRUE(now.key_confirmed);
  EXPECT_EQ(now.keys_confirmed.size(), 1u);
  EXPECT_EQ(now.key_pair.public_key.size(), 32u);
}

TEST_F(ConfigRecordTest, SetConfigWritesOnlyChangesAndDropsAStaleKeyPairCache) {
  const KeyPair cached = load_or_create_key_pair();
  // A store still running could change the file time after it is sampled below and make the
  // unchanged record look rewritten.
  wait_for_key_pair_stores();
  Config same = get_config();
  const auto before = std::filesystem::last_write_time(main_file());
  EXPECT_FALSE(set_config(same));
  EXPECT_EQ(std::filesystem::last_write_time(main_file()), before);

  Config new_id = same;
  new_id.id = "55";
  EXPECT_TRUE(set_config(new_id));
  EXPECT_EQ(KEY_PAIR_CACHE().pair, cached);
  EXPECT_EQ(count_logged("key pair cache invalidated"), 0);

  // The same two entries are inserted in opposite orders. They compare equal, so the second
  // set_config reports no change.
  Config reordered = new_id;
  reordered.keys_confirmed = {{"b", true}, {"a", false}};
  set_config(reordered);
  Config other_order;
  other_order = reordered;
  other_order.keys_confirmed.clear();
  other_order.keys_confirmed.emplace("a", false);
  other_order.keys_confirmed.emplace("b", true);
  EXPECT_FALSE(set_config(other_order));

  Config new_pair = reordered;
  // Flipping one bit is enough to make the pair differ from the cached one, which must then be
  // dropped so that callers do not keep using the old key.
  new_pair.key_pair.public_key[0] ^= 1;
  EXPECT_TRUE(set_config(new_pair));
  EXPECT_FALSE(KEY_PAIR_CACHE().pair);
  EXPECT_EQ(count_logged("key pair cache invalidated"), 1);
  new_pair.key_pair.public_key[0] ^= 2;
  EXPECT_TRUE(set_config(new_pair));  // cache empty: nothing to log
  EXPECT_EQ(count_logged("key pair cache invalidated"), 1);
  EXPECT_EQ(load_or_create_key_pair(), new_pair.key_pair);  // from the file again
}

TEST_F(ConfigRecordTest, KeyConfirmedClearsTheMapWhenTurnedOff) {
  Config config = get_config();
  config.keys_confirmed = {{"h", true}};
  set_config(config);
  set_key_confirmed(true);
  EXPECT_EQ(get_config().keys_confirmed.size(), 1u);
  // Turning the flag on left the map alone; turning it off also forgets the confirmation of each
  // host, in memory and on disk.
  set_key_confirmed(false);
  EXPECT_TRUE(get_config().keys_confirmed.empty());
  EXPECT_FALSE(get_key_confirmed());
  EXPECT_TRUE(stored_record(main_file()).keys_confirmed.empty());
}

TEST_F(ConfigRecordTest, PasswordStorageChecks) {
  // The text starts with the version 00, but "!" is not a Base64 character, so it counts as a
  // plain password and is sealed on store.
  const std::string not_base64 = "00zz!";
  struct Case {
    std::string name;
    std::string password;
    std::string salt;
    bool cleared;  // the next store writes empty password and salt
  };
  const std::vector<Case> cases = {
      {"00 and not Base64 is plain", not_base64, "", false},
      {"looks sealed but does not open", "00" + base64_encode(std::vector<uint8_t>(20, 1)), "s",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.id = "1";
    config.password = c.password;
    config.salt = c.salt;
    store_config(config);
    const Config on_disk = stored_record(main_file());
    if (c.cleared) {
      EXPECT_EQ(on_disk.password, "");
      EXPECT_EQ(on_disk.salt, "");
      // The log is not cleared between cases, so a count of 1 holds while a single case in the
      // table is cleared; a second one would raise it.
      EXPECT_EQ(count_logged("Clearing invalid permanent password storage before storing config: "
                             "Invalid permanent password encrypted hash storage"),
                1);
    } else {
      EXPECT_EQ(decrypt_versioned_string(on_disk.password, "00").text, c.password);
    }
  }
}

TEST_F(ConfigRecordTest, DebugFormMasksSecrets) {
  Config config;
  config.id = "1";
  config.password = "hunter2";
  config.salt = "pepper";
  config.key_pair = {{0xAA, 0xBB}, {1}};
  const std::string line = config_debug_form(config);
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  EXPECT_EQ(line.find("pepper"), std::string::npos);
  // 170 is the decimal form of the secret byte 0xAA, the way a byte list would print it. The ID,
  // by contrast, must stay readable.
  EXPECT_EQ(line.find("170"), std::string::npos);
  EXPECT_NE(line.find("\"1\""), std::string::npos);
}

}  // namespace
}  // namespace zev_common::config::testing
