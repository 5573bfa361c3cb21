// The texts the core gives the UI's keys: every identifier key the UI hands to
// translate has an English text, and English keys stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace bridge_test {
namespace {

std::string translated(const std::string& key, const char* locale = "en") {
  return sync_payload(wire_translate(raw::text(key.c_str()), raw::text(locale))).get<std::string>();
}

// The identifier keys the UI's sources hand to translate, as the script finds them.
std::vector<std::string> ui_identifier_keys() {
  const std::string command = std::string(PYTHON_EXECUTABLE) + " " + TRANSLATION_KEYS_SCRIPT + " --identifiers " +
                              UI_SOURCE_DIR;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> keys;
  if (!pipe) return keys;
  char line[1024];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string key(line);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    if (!key.empty()) keys.push_back(key);
  }
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return keys;
}

TEST(Translation, EveryIdentifierKeyOfTheUiHasAnEnglishText) {
  const auto keys = ui_identifier_keys();
  // The screens a new user sees first are among them: a collection that
  // misses these is broken, not clean.
  for (const char* known : {"desk_tip", "setup_server_tip", "verify_corvalis_password_tip", "enable-2fa-title",
                            "rel-mouse-exit-{Cmd+G}-tip", "new-version-of-{}-tip"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), known), keys.end()) << known;
  }
  for (const auto& key : keys) {
    const std::string text = translated(key);
    EXPECT_NE(text, key) << "no English text for " << key;
    EXPECT_FALSE(text.empty()) << key;
  }
}

TEST(Translation, KeysGiveTheirTextsWhateverTheLocale) {
  struct Row {
    const char* name;
    const char* key;
    const char* locale;
    const char* text;
  };
  const Row rows[] = {
      {"identifier", "desk_tip", "en", "Your desktop can be reached with this ID and password."},
      {"identifier in another locale", "desk_tip", "fr", "Your desktop can be reached with this ID and password."},
      {"English text stays", "Copy Fingerprint", "en", "Copy Fingerprint"},
      {"unknown identifier stays", "no_such_key_tip", "en", "no_such_key_tip"},
      {"part in braces fills the text", "rel-mouse-exit-{Cmd+G}-tip", "en",
       "Press Cmd+G to leave relative mouse mode."},
      {"another part in braces", "new-version-of-{Amberlyn}-tip", "en", "A new version of Amberlyn is available."},
      {"empty braces are the general text", "new-version-of-{}-tip", "en", "A new version of {} is available."},
      {"braces of an unknown key", "no-such-{X}-tip", "en", "no-such-{X}-tip"},
      {"an open brace alone", "new-version-of-{", "en", "new-version-of-{"},
      {"empty key", "", "en", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(translated(row.key, row.locale), row.text);
  }
}

}  // namespace
}  // namespace bridge_test
