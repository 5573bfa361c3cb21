/*
 * Runs the launchd list writer as a separate program and compares the property lists it leaves
 * with expected ones built here. run_writer starts the tool under a chosen umask, read_plist turns
 * a result into a Value tree through libplist, and expected_daemon and expected_agent build trees
 * of the same kind, so one equality covers content, types and key order. Further tests call the
 * library directly: replacing a file atomically, rewriting placeholder names, looking up embedded
 * resources and finding the console owner through a stub `ls`.
 */
#include "macos_integration/launchd_plists.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "macos_integration/embedded_resources.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "zev_common/lib/process_runner.h"

namespace macos_integration {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

using test_support::read_file;
using test_support::write_file;

// The mask keeps setuid, setgid and sticky along with the nine permission bits, so a comparison
// with 0644 also fails on a stray special bit. When stat fails the struct is still zeroed and the
// result is 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A property-list value reduced to what the lists may hold.
struct Value;
using Dict = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;
// Dict is a vector of pairs rather than a map, so equality also compares the order of the keys.
// The variant compares the held type first: true and the integer 1 differ.
struct Value {
  std::variant<std::string, bool, uint64_t, Array, Dict> v;
  bool operator==(const Value&) const = default;
};
// Makes the std::string explicitly; two bare literals in nested braces could otherwise be taken as
// an iterator pair for a single string.
Value str(const char* s) {
  return {std::string(s)};
}

// Takes over a string that libplist allocated: copies it, then frees it. Null gives an empty
// string, and free accepts null.
std::string free_string(char* s) {
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

// Reads a node with libplist; dictionaries keep the order of the document.
Value convert(plist_t node) {
  // Each branch copies its value out of the node, and containers recurse, so the result stays
  // valid after read_plist frees the tree.
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      return {free_string(s)};
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return {b != 0};
    }
    case PLIST_UINT: {
      uint64_t n = 0;
      plist_get_uint_val(node, &n);
      return {n};
    }
    case PLIST_ARRAY: {
      Array items;
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        items.push_back(convert(plist_array_get_item(node, i)));
      return {items};
    }
    case PLIST_DICT: {
      Dict entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // The iterator signals its end with a null item, not with a return value.
        if (item == nullptr) break;
        entries.emplace_back(free_string(key), convert(item));
      }
      // The iterator is a heap block owned by the caller; the items belong to the tree and must
      // not be freed here.
      std::free(it);
      return {entries};
    }
    default:
      // Other node types, such as dates or reals, fail the test; the default Value returned is an
      // empty string, the variant's first alternative.
      ADD_FAILURE() << "unexpected node type " << plist_get_node_type(node);
      return {};
  }
}

// The document must be the XML form and parse strictly.
Dict read_plist(const fs::path& path) {
  // The prologue is compared as raw text because the parsed tree no longer shows it.
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
      "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">"))
      << text;
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  // A failed parse leaves root null. The empty Dict returned then makes the caller's comparison
  // fail too, instead of crashing on a null node.
  if (root == nullptr) {
    ADD_FAILURE() << "not a property list: " << path;
    return {};
  }
  Value value = convert(root);
  plist_free(root);
  if (!std::holds_alternative<Dict>(value.v)) {
    ADD_FAILURE() << "top level is not a dict";
    return {};
  }
  return std::get<Dict>(value.v);
}

// The label and the bundle path keep the case of `name`, while the log paths use `lower`:
// Acme-Remote gives the label com.tallowmere.Acme-Remote_service but
// /var/log/acme-remote_service.err. The order of the entries is part of what is expected.
Dict expected_daemon(const std::string& name, const std::string& lower,
                     const std::string& bundle_id) {
  const std::string app = "/Applications/" + name + ".app/Contents/MacOS/";
  return {
      {"Label", {"com.tallowmere." + name + "_service"}},
      {"AssociatedBundleIdentifiers", {bundle_id}},
      {"KeepAlive", {true}},
      {"ThrottleInterval", {uint64_t{1}}},
      {"ProgramArguments", {Array{{app + "service"}}}},
      {"RunAtLoad", {true}},
      {"WorkingDirectory", {app}},
      {"StandardErrorPath", {"/var/log/" + lower + "_service.err"}},
      {"StandardOutPath", {"/var/log/" + lower + "_service.out"}},
  };
}

// Differs from the daemon in more than its values: RunAtLoad comes before ProgramArguments,
// KeepAlive is a nested dictionary instead of a plain true, and the program is the application
// itself with --server.
Dict expected_agent(const std::string& name, const std::string& bundle_id) {
  const std::string app = "/Applications/" + name + ".app/Contents/MacOS/";
  return {
      {"Label", {"com.tallowmere." + name + "_server"}},
      {"AssociatedBundleIdentifiers", {bundle_id}},
      {"LimitLoadToSessionType", {Array{str("LoginWindow"), str("Aqua")}}},
      {"KeepAlive", {Dict{{"SuccessfulExit", {false}}, {"AfterInitialDemand", {false}}}}},
      {"ThrottleInterval", {uint64_t{1}}},
      {"RunAtLoad", {true}},
      {"ProgramArguments", {Array{{app + name}, str("--server")}}},
      {"WorkingDirectory", {app}},
      {"ProcessType", {std::string("Interactive")}},
  };
}

// The writer as `service --write-plists` runs it, in a process of its own
// with the given umask.
zev_common::ProcessOutput run_writer(const std::string& umask, const std::string& app_name,
                                     const fs::path& daemons, const fs::path& agents,
                                     const std::string& executable = {}) {
  // The word after the script text becomes $0, so "$@" starts at the tool and keeps an argument
  // such as `R&D <Remote>` in one piece. exec replaces the shell, which makes the exit code and
  // error output the tool's own. Only umask is pasted into the script text, so it must be plain
  // octal digits.
  std::vector<std::string> args = {"-c",
                                   "umask " + umask + " && exec \"$@\"",
                                   "sh",
                                   WRITE_PLISTS_TOOL,
                                   "--write-plists",
                                   app_name,
                                   daemons.string(),
                                   agents.string()};
  if (!executable.empty()) args.push_back(executable);
  auto out = zev_common::run_process("/bin/sh", args, {.time_limit = std::chrono::seconds(60)});
  EXPECT_TRUE(out.has_value());
  // If the process could not be run, the failure is already recorded and the caller gets a default
  // result rather than an empty optional.
  return out.value_or(zev_common::ProcessOutput{});
}

class WritePlistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(daemons_);
    fs::create_directories(agents_);
  }
  // Declared before the two paths because members are initialised in this order and both are built
  // from it.
  TempDir root_{"amberlyn-plists"};
  fs::path daemons_ = root_ / "Library/LaunchDaemons";
  fs::path agents_ = root_ / "Library/LaunchAgents";
};

TEST_F(WritePlistsTest, WritesBothListsWithTheirKeysInOrderAndMode0644UnderUmask077) {
  // Under umask 077 a file created with 0644 would end up as 0600, so finding 0644 shows that the
  // mode does not depend on the umask.
  const auto out = run_writer("077", "Amberlyn", daemons_, agents_);
  ASSERT_EQ(out.exit_code, 0) << out.standard_error;
  EXPECT_EQ(out.standard_error, "");

  const fs::path daemon = daemons_ / "com.tallowmere.Amberlyn_service.plist";
  const fs::path agent = agents_ / "com.tallowmere.Amberlyn_server.plist";
  EXPECT_EQ(mode_of(daemon), 0644u);
  EXPECT_EQ(mode_of(agent), 0644u);
  // No bundle around the writer: the template identifier takes the name.
  EXPECT_EQ(read_plist(daemon), expected_daemon("Amberlyn", "amberlyn", "com.tallowmere.amberlyn"));
  EXPECT_EQ(read_plist(agent), expected_agent("Amberlyn", "com.tallowmere.amberlyn"));
  // Nothing but the two lists is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(daemons_), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(agents_), fs::directory_iterator()), 1);
}

TEST_F(WritePlistsTest, ReplacesExistingListsAndTakesTheBundleIdentifier) {
  const fs::path daemon = daemons_ / "com.tallowmere.Acme-Remote_service.plist";
  // Old text and mode 0600 are both there to be replaced; a writer that kept the mode of the
  // existing file would fail the 0644 check.
  write_file(daemon, "old");
  ::chmod(daemon.c_str(), 0600);
  // The identifier of the bundle the writer runs from, whatever its case.
  const fs::path bundle = root_ / "Acme-Remote.app";
  fs::create_directories(bundle / "Contents/MacOS");
  // CFBundleName comes first on purpose of the check: a reader that took the first string would
  // report Acme instead of the identifier. No `service` file is created in the bundle, only its
  // path is passed.
  write_file(
      bundle / "Contents/Info.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleName</key><string>Acme</string>"
      "<key>CFBundleIdentifier</key><string>Org.Example.AcmeRemote</string></dict></plist>\n");

  const auto out = run_writer("022", "Acme-Remote", daemons_, agents_,
                              (bundle / "Contents/MacOS/service").string());
  ASSERT_EQ(out.exit_code, 0) << out.standard_error;
  EXPECT_EQ(mode_of(daemon), 0644u);
  EXPECT_EQ(read_plist(daemon),
            expected_daemon("Acme-Remote", "acme-remote", "Org.Example.AcmeRemote"));
  EXPECT_EQ(read_plist(agents_ / "com.tallowmere.Acme-Remote_server.plist"),
            expected_agent("Acme-Remote", "Org.Example.AcmeRemote"));
}

TEST_F(WritePlistsTest, NamesWithMarkupCharactersStillGiveWellFormedLists) {
  // The file name holds the raw characters while the XML must escape them; parsing turns them
  // back, so plain strings can be compared. Lower-casing leaves the punctuation alone.
  const auto out = run_writer("022", "R&D <Remote>", daemons_, agents_);
  ASSERT_EQ(out.exit_code, 0) << out.standard_error;
  EXPECT_EQ(read_plist(daemons_ / "com.tallowmere.R&D <Remote>_service.plist"),
            expected_daemon("R&D <Remote>", "r&d <remote>", "com.tallowmere.r&d <remote>"));
}

TEST_F(WritePlistsTest, FailureIsReportedOnStandardErrorAndKeepsWhatWasWritten) {
  // Without its directory the agent list, written second, cannot be created.
  fs::remove(agents_);
  const auto out = run_writer("022", "Amberlyn", daemons_, agents_);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.standard_error, "Failed to write plists: No such file or directory\n");
  // The daemon list was written before the agent's failed; it stays.
  EXPECT_TRUE(fs::is_regular_file(daemons_ / "com.tallowmere.Amberlyn_service.plist"));
  EXPECT_FALSE(fs::exists(agents_));
}

TEST(WriteFileAtomically, LeftoverTemporaryFileFailsOnceAndIsRemoved) {
  TempDir dir("amberlyn-atomic");
  const fs::path target = dir / "list.plist";
  write_file(target, "previous");
  // The temporary name is the target plus the process id. The function runs inside this process,
  // so the test can work out the name beforehand.
  const fs::path leftover = target.string() + ".tmp." + std::to_string(::getpid());
  write_file(leftover, "stale");

  // The first call stops at the existing file and leaves the target alone, but clears the
  // leftover, which is what lets the second call succeed.
  const auto first = write_file_atomically(target, "new");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "File exists");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(read_file(target), "previous");

  ASSERT_TRUE(write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(leftover));
}

TEST(WriteFileAtomically, ALinkAtTheTemporaryPathIsNeverFollowed) {
  TempDir dir("amberlyn-atomic");
  const fs::path target = dir / "list.plist";
  const fs::path victim = dir / "victim";
  write_file(victim, "keep");
  // Had the link been followed, "new" would have ended up in victim.
  fs::create_symlink(victim, target.string() + ".tmp." + std::to_string(::getpid()));

  EXPECT_FALSE(write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(target));
}

TEST(CorrectAppName, RewritesOnlyTheExactPlaceholders) {
  struct Case {
    const char* text;
    std::optional<std::string> bundle_id;
    const char* name;
    const char* expected;
  };
  // The bundle identifier replaces only a text that is the whole template identifier; with
  // `_service` behind it the name is used instead. Corvalis becomes the name as given, corvalis
  // its lower-case form, and CORVALIS stays. The last row needs lower-casing beyond ASCII: Ä must
  // become ä.
  const Case cases[] = {
      {"com.tallowmere.corvalis", std::nullopt, "Amberlyn", "com.tallowmere.amberlyn"},
      {"com.tallowmere.corvalis", "B.Example.Upper", "Amberlyn", "B.Example.Upper"},
      {"com.tallowmere.Corvalis_service", "B.Example", "Amberlyn",
       "com.tallowmere.Amberlyn_service"},
      {"/var/log/corvalis_service.err", std::nullopt, "Amberlyn", "/var/log/amberlyn_service.err"},
      {"CORVALIS stays", std::nullopt, "Amberlyn", "CORVALIS stays"},
      {"corvalisupdate_failed", std::nullopt, "Amberlyn", "amberlynupdate_failed"},
      {"Corvalis and corvalis", std::nullopt, "Ärger-Übel", "Ärger-Übel and ärger-übel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(correct_app_name(c.text, c.bundle_id, c.name), c.expected)
        << c.text << " / " << c.name;
  }
}

TEST(EmbeddedResources, HoldExactlyTheFiveEntries) {
  for (const char* name :
       {"agent.plist", "daemon.plist", "install.scpt", "uninstall.scpt", "update.scpt"}) {
    const auto bytes = embedded_resource(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_NE(bytes->find("Corvalis"), std::string_view::npos) << name;
  }
  // Together with the five lookups above, the count rules out a sixth entry.
  EXPECT_EQ(embedded_resource_names().size(), 5u);
  // Lookup is by exact name: another case, a trailing space or an empty name finds nothing.
  for (const char* name : {"Agent.plist", "agent.plist ", "update_transaction.sh", ""}) {
    EXPECT_FALSE(embedded_resource(name).has_value()) << name;
  }
}

class ConsoleOwnerTest : public ::testing::Test {
 protected:
  // An `ls` on PATH that records its arguments and prints `output`.
  void stub_ls(const std::string& output) {
    const fs::path ls = bin_ / "ls";
    write_file(ls,
               "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"${0%/*}/args\"\nprintf '" + output + "'\n");
    fs::permissions(ls, fs::perms::owner_all);
  }
  // PATH is set to this folder alone, so it must be declared before path_, and the stub is the
  // only `ls` a PATH search can find.
  TempDir bin_{"amberlyn-ls"};
  ScopedEnv path_{"PATH", bin_.path().string()};
};

TEST_F(ConsoleOwnerTest, TakesTheThirdFieldOfTheFirstLineThatHasOne) {
  struct Case {
    std::string output;
    std::string expected;
  };
  // In the second row `total` has one field and the next line none, so the third line supplies
  // alice. In the third row no line reaches three fields, which gives an empty name.
  const Case cases[] = {
      {"crw-------  1 501  0    0,   0 Dec  1 09:00 /dev/console\\n", "501"},
      {"total\\n\\ncrw------- 1 alice staff 0, 0 Dec 1 09:00 /dev/console\\r\\n", "alice"},
      {"a b\\none\\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    stub_ls(c.output);
    EXPECT_EQ(console_owner_name("-n"), c.expected) << c.output;
    EXPECT_EQ(read_file(bin_ / "args"), "-n /dev/console\n");
  }
}

TEST_F(ConsoleOwnerTest, IsEmptyWhenLsCannotRun) {
  // No stub was written, so the folder on PATH is empty and there is no `ls` to start.
  EXPECT_EQ(console_owner_name("-n"), "");
}

}  // namespace
}  // namespace macos_integration
