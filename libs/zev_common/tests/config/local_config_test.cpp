/*
 * Checks how the local settings file is decoded, stored and looked up, and which host texts count
 * as part of the public domain. Some tests hand parsed TOML straight to decode_local_config(),
 * others write the file first and let a look-up load it. Loaded settings stay in memory between
 * look-ups, so a file has to be in place before the first one, and reset_all() makes a later
 * look-up read the file again.
 */
#include "zev_common/config/local_config.h"

#include "zev_common/config/config_file.h"
#include "zev_common/config/options.h"
#include "config_test_support.h"
#include "zev_common/public_domain.h"

namespace zev_common::config::testing {
namespace {

class LocalConfigTest : public ConfigTest {
 protected:
  std::filesystem::path local_file() const { return config_file_path("_local"); }
};

TEST_F(LocalConfigTest, FieldsOfTheWrongFormTakeTheirDefaultsAlone) {
  struct Case {
    std::string name;
    std::string toml;
    LocalConfig expected;
  };
  // Each expected value starts from the defaults and sets the fields that survive, so a bad field
  // that spoiled a good neighbour would show.
  LocalConfig only_fav;
  only_fav.fav = {"1", "2"};
  LocalConfig one_fav;
  one_fav.fav = {"1"};
  LocalConfig one_option;
  one_option.options = {{"b", "x"}};
  LocalConfig full;
  full.remote_id = "123";
  full.kb_layout_type = "ISO";
  full.size = {1, -2, 3, 4};
  full.fav = {"9"};
  full.options = {{"lang", "de"}};
  full.ui_options = {{"theme", "dark"}};
  // size is taken whole or not at all: it needs four integers, and 2147483648 is one above the
  // largest 32-bit signed value. In the lists and option tables just the bad entry is lost, so
  // ['1', 2] gives ['1'].
  const std::vector<Case> cases = {
      {"three sizes", "size = [1, 2, 3]\nfav = ['1', '2']\n", only_fav},
      {"size out of range", "size = [1, 2, 3, 2147483648]\nfav = ['1', '2']\n", only_fav},
      {"numeric remote id", "remote_id = 123\nfav = ['1', '2']\n", only_fav},
      {"mixed favourites", "fav = ['1', 2]\n", one_fav},
      {"option of the wrong type", "[options]\na = 1\nb = 'x'\n", one_option},
      {"everything",
       "remote_id = '123'\nkb_layout_type = 'ISO'\nsize = [1, -2, 3, 4]\n"
       "fav = ['9']\nextra = 1\n[options]\nlang = 'de'\n[ui_options]\ntheme = 'dark'\n",
       full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = parse_config_toml(c.toml);
    ASSERT_TRUE(table);
    DroppedEntries dropped;
    EXPECT_EQ(decode_local_config(*table, dropped), c.expected);
  }
  EXPECT_EQ(
      local_config_to_toml(full),
      "remote_id = '123'\nkb_layout_type = 'ISO'\nsize = [\n    1,\n    -2,\n    3,\n    4,\n]\n"
      "fav = [\n    '9',\n]\n\n[options]\nlang = 'de'\n\n[ui_options]\ntheme = 'dark'\n");
}

TEST_F(LocalConfigTest, EntryOfTheWrongKindCostsOnlyThatEntry) {
  const std::string text =
      "fav = ['1', 2, '3']\n[options]\nlang = 'de'\nbad = 1\n[ui_options]\ntheme = 'dark'\nodd = true\n";
  write_file(local_file(), text);
  EXPECT_EQ(get_local_option("lang"), "de");
  const LocalConfig loaded = LOCAL_CONFIG().copy();
  EXPECT_EQ(loaded.fav, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(loaded.ui_options.size(), 1u);
  const std::string in_file = " in '" + local_file().string() + "' is not a text; ignored";
  for (const auto& dropped : {"Favourite 2", "Option 'bad'", "UI option 'odd'"}) {
    EXPECT_EQ(count_logged(dropped + in_file), 1) << dropped;
  }
  // The original text is kept beside the file, as the next store writes it without the dropped
  // entries.
  EXPECT_EQ(read_file(local_file().string() + ".bak"), text);
  set_local_option("x", "y");  // the next store keeps every readable entry
  const LocalConfig stored = load_local_config();
  EXPECT_EQ(stored.fav, loaded.fav);
  EXPECT_EQ(stored.ui_options, loaded.ui_options);
  EXPECT_EQ(stored.options.at("lang"), "de");
}

TEST_F(LocalConfigTest, BrokenFileLogsOnceAndGivesDefaults) {
  write_file(local_file(), "remote_id = \n");
  EXPECT_EQ(get_local_option("lang"), "");
  EXPECT_EQ(count_logged("Failed to load config '" + local_file().string() + "': Bad TOML data"),
            1);
  // A second look-up must not load the broken file again, which the unchanged count shows.
  EXPECT_EQ(get_local_option("x"), "");
  EXPECT_EQ(count_logged("Failed to load config"), 1);
}

TEST_F(LocalConfigTest, SetLocalOption) {
  OVERRIDE_LOCAL_SETTINGS().insert("forced", "f");
  DEFAULT_LOCAL_SETTINGS().insert("with-default", "D");
  // Creates the file, so that each step compares two stamps of an existing file.
  set_local_option("seed", "1");
  struct Step {
    std::string key;
    std::string value;
    bool rewritten;
    std::string effective;
  };
  // The steps build on one another: clearing a is a change just after it was stored, and repeating
  // a value leaves the file alone. The value default for lang is stored as an empty text, and an
  // overridden key is not written at all.
  const std::vector<Step> steps = {
      {"lang", "default", true, ""},
      {"a", "", false, ""},
      {"a", "1", true, "1"},
      {"a", "1", false, "1"},
      {"a", "", true, ""},
      {"with-default", "E", true, "E"},
      {"with-default", "D", true, "D"},
      {"with-default", "D", false, "D"},
      {"forced", "g", false, "f"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + "=" + step.value);
    const auto before = stamp_of(local_file());
    set_local_option(step.key, step.value);
    EXPECT_EQ(stamp_of(local_file()) != before, step.rewritten);
    EXPECT_EQ(get_local_option(step.key), step.effective);
  }
  EXPECT_NE(read_file(local_file()).find("[options]\nlang = ''\n"), std::string::npos);
  reset_all();
  EXPECT_EQ(get_local_option("seed"), "1");
}

TEST_F(LocalConfigTest, FixUps) {
  // The stored texts br and pt both come back as pt-br.
  set_local_option("lang", "br");
  EXPECT_EQ(local_option_with_defaults("lang"), "pt-br");
  set_local_option("lang", "pt");
  EXPECT_EQ(read_local_option("lang"), "pt-br");
  EXPECT_EQ(local_option_with_defaults("enable-udp-punch"), "N");  // built-in host is self-hosted
  // A stored value wins over the default that depends on the server.
  set_local_option("enable-udp-punch", "Y");
  EXPECT_EQ(local_option_with_defaults("enable-udp-punch"), "Y");
  set_option("custom-rendezvous-server", "rs." + public_web_domain());
  EXPECT_EQ(local_option_with_defaults("enable-webrtc"), "");
}

TEST(PublicDomainTest, HostsInTheDomain) {
  const std::string d = public_web_domain();
  struct Case {
    std::string text;
    bool in;
  };
  // The domain has to be the whole host or follow a dot, so evil plus the domain does not match.
  // Scheme, port, path, a trailing dot and upper case in a label do not matter.
  const std::vector<Case> cases = {
      {d, true},           {"rs." + d + ":21116", true}, {"https://api." + d + "./x", true},
      {"evil" + d, false}, {"1.2.3.4:21116", false},     {"", false},
      {"RS." + d, true},
  };
  for (const auto& c : cases) EXPECT_EQ(host_in_public_domain(c.text), c.in) << c.text;
}

}  // namespace
}  // namespace zev_common::config::testing
