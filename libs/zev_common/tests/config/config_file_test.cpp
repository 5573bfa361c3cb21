/*
 * Exercises storing, loading and parsing of configuration files against a real file system, with
 * the fixture supplying a home folder and a captured log. Stores are expected to go through a
 * temporary file beside the target, so the tests inspect the folder for remains as well as the
 * result. Faults that would spoil the whole process, such as size limits, system call filters and
 * kills, are set up in forked children, and the parent then judges the exit status and the files
 * left behind. Texts just inside and just past the parser's caps are then fed through parsing,
 * writing and parsing again.
 */
#include "zev_common/config/config_file.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "config_test_support.h"
#include "zev_common/config/toml_writer.h"

namespace zev_common::config::testing {
namespace {

using ConfigFileTest = ConfigTest;

// Recognises temporaries by the "_ThreadId(" marker in their names, whichever process or
// configuration they belong to. The folder must exist, since this form of directory_iterator
// throws when it cannot open it.
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find("_ThreadId(") != std::string::npos) {
      out.push_back(entry.path());
    }
  }
  return out;
}

TEST_F(ConfigFileTest, StoreCreatesTheFolderWithMode0600WhateverTheUmask) {
  // A file created with 0666 would come out as 0644 under 022 and as 0666 under 0, so only an
  // explicit 0600 gives the same answer for all three masks.
  for (mode_t mask : {022, 077, 0}) {
    SCOPED_TRACE(mask);
    // The mask belongs to the whole process and can be read only by setting it, so the old one is
    // kept here to be put back once the file is written.
    const mode_t previous = ::umask(mask);
    ASSERT_TRUE(store_config_file("2", "a = 1\n"));
    ::umask(previous);
    EXPECT_EQ(file_mode(config_file_path("2")), 0600u);
    EXPECT_EQ(read_file(config_file_path("2")), "a = 1\n");
    EXPECT_TRUE(leftovers(config_file_path("2").parent_path()).empty());
  }
}

TEST_F(ConfigFileTest, StoreWithoutHomeFailsWithBadDirectory) {
  ::unsetenv("HOME");
  // With HOME unset the folder comes out as an empty path, which is what the empty quotes in the
  // message show.
  auto stored = store_config_file("", "x = 1\n");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Bad configuration directory: \"\" is a root or prefix");
  store_config_file_logged("", "x = 1\n");
  // The two spaces in a row are part of the expected text; tidying them here makes the comparison
  // fail.
  EXPECT_EQ(logged("ERROR"),
            std::vector<std::string>{
                "Failed to store  config: Bad configuration directory: \"\" is a root or prefix"});
}

TEST_F(ConfigFileTest, FailedRenameLeavesTheTargetAndATemporaryFile) {
  // A non-empty folder in place of the target makes the rename fail.
  const auto target = config_file_path("_local");
  // Making the parents as well means the store finds its folder ready and gets as far as the
  // rename.
  std::filesystem::create_directories(target / "inside");
  auto stored = store_config_file("_local", "x = 1\n");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Failed to write configuration file");
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // The temporary is left in the target's own folder after a failed rename; exactly one shows that
  // the store made a single attempt.
  auto left = leftovers(target.parent_path());
  ASSERT_EQ(left.size(), 1u);
  // Only the start of the name is fixed: the process id is this one because the store runs
  // in-process, while the thread number and what follows vary.
  const std::string name = left[0].filename().string();
  EXPECT_TRUE(name.starts_with("Amberlyn_local." + std::to_string(getpid()) + "_ThreadId("))
      << name;
}

// Runs `body` in a forked child and answers its exit status; the child
// ends with what `body` returns.
template <class Body>
int status_of_child(Body body) {
  const pid_t child = ::fork();
  // _Exit skips exit handlers and static destructors, so the child does not run the test program's
  // shutdown or flush output buffers it inherited from the parent.
  if (child == 0) std::_Exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(ConfigFileTest, AWriteThatFailsReportsItAndLeavesTheOldFile) {
  const std::string old_text = "salt = 'old'\n";
  ASSERT_TRUE(store_config_file("", old_text));
  // Exit codes: 2 when the limit could not be set, 3 when the store claimed success, 4 when it
  // failed with another message.
  const int status = status_of_child([] {
    // The file-size limit makes the write fail part-way, with EFBIG rather
    // than a signal.
    ::signal(SIGXFSZ, SIG_IGN);
    // The text is 100010 bytes long, so at most the first 4096 can reach the file before a write
    // is refused. The limit stays with the child; the parent goes on writing freely.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    auto stored = store_config_file("", "salt = '" + std::string(100000, 'n') + "'\n");
    if (stored) return 3;
    return stored.error().message == kFailedWriteFile ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The old text is still whole because the failed bytes went to the temporary and the rename was
  // never reached.
  EXPECT_EQ(read_file(main_file()), old_text);
  EXPECT_EQ(load_config_file().salt, "old");
}

// Makes the system call `nr` of this process fail with `error` from now on,
// on the descriptor `fd` only when one is given; false where system call
// filters are not available.
bool fail_system_call(int nr, int error, int fd = -1) {
  // Jump offsets count the instructions to skip. Without a descriptor the program is load,
  // compare, fail, allow, so another call skips 1 to reach allow. With one, two more instructions
  // stand before fail, so it skips 3. Adding an instruction means adjusting these numbers.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, fd < 0 ? 1 : 3),
  };
  if (fd >= 0) {
    // The low half of the first argument (little-endian).
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    // A matching descriptor falls through to the failing return; any other skips that one
    // instruction and is allowed.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 0, 1));
  }
  // The error number shares a word with the action, so it is masked to the data bits to keep it
  // from altering the action.
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // The program only points into the vector. The kernel takes its own copy during prctl, so the
  // vector may go away when this function returns.
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // The no-new-privileges flag has to come first: without it the kernel refuses a filter from a
  // process that lacks the needed privilege.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(ConfigFileTest, AReadThatFailsFailsTheLoadAndClosesTheFile) {
  write_file(main_file(), "salt = 'kept'\n");
  const int status = status_of_child([this] {
    // The descriptor the load's open gets: the lowest free one.
    const int next_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next_fd < 0) return 6;
    ::close(next_fd);
    // The filter goes on after the probe descriptor is closed and names only that number, so the
    // next open reuses it and its reads fail while reads on other descriptors still work.
    if (!fail_system_call(__NR_read, EIO, next_fd)) return 2;
    auto text = read_config_text(main_file());
    if (text) return 3;
    if (text.error().message != kFailedReadFile) return 4;
    // Asking for the flags of a closed descriptor gives EBADF. fcntl is not filtered, so this
    // tells a closed file from one left open on the error path.
    return ::fcntl(next_fd, F_GETFD) == -1 && errno == EBADF ? 0 : 5;
  });
  // Code 2 means the filter could not be installed, which says nothing about the code under test,
  // so the test is skipped rather than failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no system call filters here";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: read, 4: another error, 5: the descriptor was left open";
}

TEST_F(ConfigFileTest, AFailedFlushToDiskFailsTheStoreAndLeavesTheOldFile) {
  const std::string old_text = "salt = 'old'\n";
  ASSERT_TRUE(store_config_file("", old_text));
  const int status = status_of_child([] {
    // No descriptor is given, so every fsync in the child fails while its writes succeed. A store
    // that ignored the result, or flushed with another call such as fdatasync, would come out as
    // 3.
    if (!fail_system_call(__NR_fsync, EIO)) return 2;
    auto stored = store_config_file("", "salt = 'new'\n");
    if (stored) return 3;
    return stored.error().message == kFailedWriteFile ? 0 : 4;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no system call filters here";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: stored, 4: another error";
  EXPECT_EQ(read_file(main_file()), old_text);
}

TEST_F(ConfigFileTest, TheTemporaryFileIsPrivateFromItsCreation) {
  // The child is stopped for good where the mode would be set: what is left
  // is the temporary file as it was created, with no umask to narrow it.
  const int status = status_of_child([] {
    ::umask(0);
    // On fchmod the comparison falls through to the kill; any other call skips one instruction to
    // allow. Killing the process gives the store no chance to remove or rename its temporary.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return 2;
    }
    (void)store_config_file("", "salt = 'secret'\n");
    // Reached only if the store returned, which means it never called fchmod. The parent's SIGSYS
    // check then fails.
    return 3;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no system call filters here";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
  auto left = leftovers(main_file().parent_path());
  ASSERT_EQ(left.size(), 1u);
  // With a mask of 0 and no fchmod carried out, these bits are exactly the ones the file was
  // created with.
  EXPECT_EQ(file_mode(left[0]), 0600u);
}

// One unusable file: `reason` must equal the text that the load logs after the path.
struct BadFile {
  std::string name;
  std::string content;
  std::string reason;
};

// Zero times gives an empty string; repeated(".k", 3) gives ".k.k.k", which adds three parts to a
// key.
std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST_F(ConfigFileTest, UnusableFilesGiveTheDefaultAndAreKeptAside) {
  // The rows with 40000 levels must be refused without exhausting the stack. In the rows at the
  // edge, "x" followed by 128 times ".k" makes 129 parts, one more than the cap.
  const std::vector<BadFile> cases = {
      {"invalid UTF-8", "enc_id = '\xff\xfe'\n", "Failed to read configuration file"},
      {"syntax error", "enc_id = \n", "Bad TOML data"},
      {"truncated", "key_pair = [\n    [\n        1,\n", "Bad TOML data"},
      {"duplicate key", "salt = 'a'\nsalt = 'b'\n", "Bad TOML data"},
      {"deep table header", "[x" + repeated(".k", 40000) + "]\n", "Bad TOML data"},
      {"deep dotted key", "x" + repeated(".k", 40000) + " = 1\n", "Bad TOML data"},
      {"deep quoted dotted key", repeated("'k'.", 40000) + "x = 1\n", "Bad TOML data"},
      {"deep arrays", "salt = " + repeated("[", 40000) + repeated("]", 40000) + "\n",
       "Bad TOML data"},
      {"deep inline tables", "salt = " + repeated("{a=", 40000) + "1" + repeated("}", 40000) + "\n",
       "Bad TOML data"},
      // One past each cap (128 key parts, 128 levels of nesting).
      {"129 parts of a table header", "[x" + repeated(".k", 128) + "]\n", "Bad TOML data"},
      {"129 parts of a dotted key", "x" + repeated(".k", 128) + " = 1\n", "Bad TOML data"},
      {"129 nested arrays", "salt = " + repeated("[", 129) + repeated("]", 129) + "\n", "Bad TOML data"},
      {"129 nested inline tables", "salt = " + repeated("{a=", 129) + "1" + repeated("}", 129) + "\n",
       "Bad TOML data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    // Copies already present push the next one to a numbered name, so the last row's copy is
    // removed to make this one land in ".bak".
    std::filesystem::remove(main_file().string() + ".bak");
    write_file(main_file(), c.content);
    const Config loaded = load_config_file();
    // Nothing from a faulty file is used, not even the part before the fault: the first salt in
    // the duplicate key row does not survive.
    EXPECT_EQ(loaded, Config{});
    EXPECT_EQ(count_logged("Failed to load config '" + main_file().string() + "': " + c.reason), 1);
    EXPECT_EQ(read_file(main_file()), c.content);  // untouched by the load
    // The copy holds the original bytes, including those that are not valid UTF-8.
    EXPECT_EQ(read_file(main_file().string() + ".bak"), c.content);
    EXPECT_EQ(file_mode(main_file().string() + ".bak"), 0600u);
  }
}

TEST_F(ConfigFileTest, KeysAndNestingWellBeyondTheStoredFormStillParse) {
  // Dots and brackets in strings and comments are not parts of a key.
  const std::string text = "[a" + repeated(".k", 60) + "]\nb" + repeated(".k", 60) +
                           " = '...[{'\nc = " + repeated("[", 60) + repeated("]", 60) +
                           "\nd = 1.5 # " + repeated(".[{", 200) + "\ne = '''" +
                           repeated(".'[", 200) + "'''\n";
  EXPECT_TRUE(parse_config_toml(text));
  // Each cap at its exact edge: 128 key parts, 128 levels of nesting.
  const std::string at_the_caps[] = {
      "[x" + repeated(".k", 127) + "]\n",
      "x" + repeated(".k", 127) + " = 1\n",
      "salt = " + repeated("[", 128) + repeated("]", 128) + "\n",
      "salt = " + repeated("{a=", 128) + "1" + repeated("}", 128) + "\n",
  };
  for (const auto& edge : at_the_caps) EXPECT_TRUE(parse_config_toml(edge)) << edge.substr(0, 20);
}

// A key's parts are counted from where a key starts: after "=", "," and brackets the count
// starts again, so values with dots after a key at its cap still load.
TEST_F(ConfigFileTest, KeyPartsAreCountedAgainAfterEachValueAndEachComma) {
  struct Row {
    const char* name;
    std::string text;
    bool loads;
  };
  // Each accepted row fails if the count runs on too long. The dot in 1.5 would be part 129 after
  // a key of 128, the list holds 141 dots, and the three keys of 101 parts make 303 together.
  const Row rows[] = {
      {"a key at its cap with a fraction", "x" + repeated(".k", 127) + " = 1.5\n", true},
      {"a key past its cap with a fraction", "x" + repeated(".k", 128) + " = 1.5\n", false},
      {"fractions in a list past the cap", "v = [" + repeated("1.5, ", 140) + "2.5]\n", true},
      {"fractions in an inline table", "v = {" + repeated("a.b = 1.5, ", 1) + "c = 2.5}\n", true},
      {"many keys of many parts", "a" + repeated(".k", 100) + " = 1\nb" + repeated(".k", 100) + " = 1\nc" +
                                      repeated(".k", 100) + " = 1\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_config_toml(row.text).has_value(), row.loads);
  }
}

// Every place a dotted key can stand, with its parts as `key`: the writer
// turns the parts into tables of their own, which then count as nesting.
struct DottedKeyPlace {
  std::string name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. Given
  // "a.b", the table header entry answers "[a.b]" with a line "v = 1" below it.
  std::string (*text)(const std::string& key);
};

const DottedKeyPlace kDottedKeyPlaces[] = {
    {"at the root", [](const std::string& key) { return key + " = 1\n"; }},
    {"in a table header", [](const std::string& key) { return "[" + key + "]\nv = 1\n"; }},
    {"in a table", [](const std::string& key) { return "[t]\n" + key + " = 1\n"; }},
    {"in an inline table", [](const std::string& key) { return "v = { " + key + " = 1 }\n"; }},
    {"in an inline table in an array",
     [](const std::string& key) { return "v = [ { " + key + " = 1 } ]\n"; }},
    {"in an array of tables", [](const std::string& key) { return "[[v]]\n" + key + " = 1\n"; }},
    {"in an array of tables' header",
     [](const std::string& key) { return "[[" + key + "]]\nv = 1\n"; }},
};

TEST_F(ConfigFileTest, WhatLoadsIsWrittenAsTextThatLoadsBackEqual) {
  struct Row {
    std::string name;
    std::string text;
  };
  std::vector<Row> rows;
  for (const auto& place : kDottedKeyPlaces) {
    // "k0" is itself a part, hence parts - 1 repeats: 127 parts are "k0" and 126 times ".k".
    for (const std::size_t parts : {127u, 128u, 129u}) {
      rows.push_back({fmt::format("{} parts {}", parts, place.name),
                      place.text("k0" + repeated(".k", parts - 1))});
    }
  }
  for (const std::size_t levels : {127u, 128u, 129u}) {
    rows.push_back({fmt::format("{} nested arrays", levels),
                    "v = " + repeated("[", levels) + "7" + repeated("]", levels) + "\n"});
    rows.push_back({fmt::format("{} nested inline tables", levels),
                    "v = " + repeated("{a=", levels) + "7" + repeated("}", levels) + "\n"});
    // Two levels are held back for the inline table and for the table that `a` becomes: with 127,
    // that is 125 arrays plus these two.
    rows.push_back({fmt::format("{} levels of arrays around a dotted key", levels),
                    "v = " + repeated("[", levels - 2) + "{ a.b = 7 }" +
                        repeated("]", levels - 2) + "\n"});
  }

  test_support::TempDir dir("amberlyn-toml-round-trip");
  std::string pairs;  // "original written" file names, one pair a line, for the second reader
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const auto loaded = parse_config_toml(row.text);
    // The number that starts a row's name picks the expectation, so names must keep it first. 127
    // has to load and 129 must not; 128 may do either, but if it loads it must survive the round
    // trip.
    if (row.name.starts_with("127 ")) {
      EXPECT_TRUE(loaded) << "well inside the caps";
    }
    if (row.name.starts_with("129 ")) {
      EXPECT_FALSE(loaded) << "past the caps";
    }
    if (!loaded) continue;
    const std::string written = write_toml_document(TomlItem::from_node(*loaded));
    const auto reloaded = parse_config_toml(written);
    EXPECT_TRUE(reloaded) << written.substr(0, 200);
    if (!reloaded) continue;
    EXPECT_EQ(*reloaded, *loaded);
    // Writing the reloaded document gives the same text again, so repeated load and store cycles
    // do not keep changing a file.
    EXPECT_EQ(write_toml_document(TomlItem::from_node(*reloaded)), written);
    const auto original_file = dir.path() / fmt::format("{}.original.toml", i);
    const auto written_file = dir.path() / fmt::format("{}.written.toml", i);
    write_file(original_file, row.text);
    write_file(written_file, written);
    // The script below splits each line on white space, so the folder's path must contain none.
    pairs += original_file.string() + " " + written_file.string() + "\n";
  }

  // A reader nobody here wrote sees the same document in what was written.
  write_file(dir.path() / "pairs.txt", pairs);
  // sys.exit with a string prints it and ends with status 1, so the first pair that differs names
  // its original file and makes the result non-zero. A missing interpreter or a Python without
  // tomllib fails the test too.
  const std::string check =
      "/usr/bin/python3 -c 'import sys, tomllib\n"
      "for line in open(sys.argv[1]):\n"
      "    a, b = line.split()\n"
      "    if tomllib.load(open(a, \"rb\")) != tomllib.load(open(b, \"rb\")): sys.exit(a)\n' " +
      (dir.path() / "pairs.txt").string();
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(ConfigFileTest, EachBrokenFileInARowIsKeptInItsOwnCopy) {
  const std::string bak = main_file().string() + ".bak";
  const std::vector<std::string> broken = {"salt = 'first'\nx = \n", "salt = 'second'\nx = \n"};
  // The third text repeats the first, so the load must compare with the copies it already has
  // instead of adding another.
  for (const auto& text : {broken[0], broken[1], broken[0]}) {
    write_file(main_file(), text);
    (void)load_config_file();
  }
  EXPECT_EQ(read_file(bak), broken[0]);
  EXPECT_EQ(read_file(bak + ".1"), broken[1]);
  EXPECT_FALSE(std::filesystem::exists(bak + ".2"));  // the first is kept already

  // Ten more distinct texts follow. Copies ".bak" and ".1" exist, so 2 to 9 fill ".2" to ".9" and
  // bring the total to ten; 10 and 11 find no room, which gives the two log entries expected
  // below.
  for (int i = 2; i < 12; ++i) {
    write_file(main_file(), "x = \n# " + std::to_string(i) + "\n");
    (void)load_config_file();
  }
  // Earlier copies are never replaced to make room: the first broken file is still in the first
  // place.
  EXPECT_EQ(read_file(bak), broken[0]);
  EXPECT_EQ(read_file(bak + ".9"), "x = \n# 9\n");
  EXPECT_FALSE(std::filesystem::exists(bak + ".10"));
  EXPECT_EQ(count_logged("Failed to keep unreadable config '" + main_file().string() +
                         "' aside: 10 copies kept already"),
            2);
}

TEST_F(ConfigFileTest, ByteOrderMarkEmptyAndMissingFilesLoadQuietly) {
  EXPECT_EQ(load_config_file(), Config{});  // missing
  write_file(main_file(), "");
  EXPECT_EQ(load_config_file(), Config{});
  // A hex escape runs on for as long as hex digits follow. The "s" of salt ends it here; a key
  // starting with a letter from a to f would be swallowed.
  write_file(main_file(), "\xEF\xBB\xBFsalt = 'abc'\n");
  EXPECT_EQ(load_config_file().salt, "abc");
  EXPECT_TRUE(logged("ERROR").empty());
  EXPECT_FALSE(std::filesystem::exists(main_file().string() + ".bak"));
}

TEST_F(ConfigFileTest, FileThatCannotBeOpenedIsReportedWithoutACopy) {
  // A plain file where the configuration folder should be: opening fails even for root.
  write_file(main_file().parent_path().parent_path() / "com.tallowmere.Amberlyn", "x");
  // A path below a plain file fails with ENOTDIR rather than "not found", so unlike a missing file
  // it is logged, though the result is still the default.
  EXPECT_EQ(load_config_file(), Config{});
  EXPECT_EQ(count_logged("Failed to load config '" + main_file().string() +
                         "': Failed to load configuration file"),
            1);
  EXPECT_EQ(count_logged("Kept unreadable"), 0);
}

TEST_F(ConfigFileTest, KilledWriterNeverLeavesAHalfWrittenFile) {
  const std::string old_text = "salt = '" + std::string(4000, 'o') + "'\n";
  // The two sizes lie far apart, so a cut-off or mixed file cannot be mistaken for either text,
  // and the larger one gives the kill a longer write to land in.
  const std::string new_text = "salt = '" + std::string(300000, 'n') + "'\n";
  ASSERT_TRUE(store_config_file("", old_text));
  // The delay grows from 1 ms to 14.3 ms over the rounds, so the kills land at different points of
  // a store.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Odd rounds write the new text and even ones the old, over and over. SIGKILL cannot be
      // handled, so the child gets no chance to tidy up.
      for (;;) (void)store_config_file("", round % 2 ? new_text : old_text);
    }
    ::usleep(1000 + 700 * round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string text = read_file(main_file());
    ASSERT_TRUE(text == old_text || text == new_text)
        << "round " << round << " size " << text.size();
    const std::string salt = load_config_file().salt;
    EXPECT_TRUE(salt.size() == 4000 || salt.size() == 300000);
  }
}

// read_config_text in a child process, so that a read that never returns
// fails the test instead of hanging it: the error text, or "read" when the
// text was read, or "hung".
std::string read_in_child(const std::filesystem::path& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(20);
    auto text = read_config_text(path);
    // The outcome travels as text through the pipe because an exit status could not carry an error
    // message.
    const std::string answer = text ? "read" : text.error().message;
    (void)!::write(fds[1], answer.data(), answer.size());
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  // Reading ends when no write end is left open, which is why the parent closes its own first. It
  // waits for the child only after that.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The alarm's default action kills the child, so a read that blocks for 20 seconds ends in a
  // signal. A crash in the child is also answered as "hung".
  return WIFSIGNALED(status) ? "hung" : answer;
}

TEST_F(ConfigFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const auto folder = main_file().parent_path();
  std::filesystem::create_directories(folder);
  // Nothing ever opens the other end, so a plain blocking open for reading would wait here for
  // ever.
  const auto fifo = folder / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_zero = folder / "zero.toml";
  std::filesystem::create_symlink("/dev/zero", to_zero);
  const auto real = folder / "real.toml";
  write_file(real, "a = 1\n");
  const auto to_real = folder / "link.toml";
  std::filesystem::create_symlink(real, to_real);
  const auto largest = folder / "largest.toml";
  // The cap is inclusive: a file of exactly this size is read, and one byte more is refused.
  write_file(largest, std::string(kMaxConfigFileSize, '#'));
  const auto too_large = folder / "too_large.toml";
  write_file(too_large, std::string(kMaxConfigFileSize + 1, '#'));
  // Refused by its size before a byte is held for it.
  const auto sparse = folder / "sparse.toml";
  write_file(sparse, "");
  // One tebibyte by its reported size, with no data stored for it. The shift needs the wide type,
  // since 40 is more than an int can take.
  std::filesystem::resize_file(sparse, std::uintmax_t{1} << 40);

  // Both links give the same error, although one leads to a readable regular file, so it is being
  // a link that counts and not what lies behind it.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {real, "read"},
      {largest, "read"},
      {fifo, std::string(kFailedReadFile)},
      {to_zero, std::string(kFailedLoadFile)},
      {to_real, std::string(kFailedLoadFile)},
      {folder, std::string(kFailedReadFile)},
      {too_large, std::string(kFailedReadFile)},
      {sparse, std::string(kFailedReadFile)},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(read_in_child(path), expected) << path;

  // What is refused is not copied aside either.
  std::filesystem::rename(fifo, main_file());
  // The pipe now stands in the main file's place, and this load runs in the test process itself,
  // without the alarm.
  EXPECT_EQ(load_config_file(), Config{});
  EXPECT_EQ(count_logged("Kept unreadable"), 0);
}

TEST_F(ConfigFileTest, TheFolderMustBeTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
  // Someone else's folder, reached through a link in the configuration folder's place.
  const auto theirs = home_ / "theirs";
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Open permissions rule out access rights as the cause of the refusal, leaving only the owner.
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  const auto folder = main_file().parent_path();
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_symlink(theirs, folder);
  auto stored = store_config_file("", "x = 1\n");
  ASSERT_FALSE(stored);
  // The message names the link's path, as the user knows it, and not the folder it leads to.
  EXPECT_EQ(stored.error().message, std::string(kFolderNotOwned) + ": " + folder.string());
  EXPECT_TRUE(std::filesystem::is_empty(theirs));

  // A link to a folder of the user's own is the user's business.
  std::filesystem::remove(folder);
  // Removing the link left its target alone. The new link and its target both belong to the user
  // running the test, so the store goes through.
  const auto mine = home_ / "mine";
  std::filesystem::create_directories(mine);
  std::filesystem::create_symlink(mine, folder);
  EXPECT_TRUE(store_config_file("", "x = 1\n"));
}

// Root's HOME in a tree another user controls: a link of theirs at any
// folder below HOME, leading to a folder of root's, is never written through.
TEST_F(ConfigFileTest, RootNeverFollowsAnotherUsersLinkBelowHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: links of another user";
  const auto folder = config_file_path("2").parent_path();
  struct Row {
    std::string name;
    std::filesystem::path link;  // where the other user's link stands
  };
  const std::vector<Row> rows = {
      {"the configuration folder", folder},
      {"a folder on the way", home_ / "Library"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all deletes a link without following it, so the folder behind the last row's link has
    // to be cleared separately.
    std::filesystem::remove_all(home_ / "Library");
    const auto roots = home_ / "roots-folder";
    std::filesystem::remove_all(roots);
    // The inner folders make the path resolve completely when the link replaces "Library", so the
    // store cannot fail merely because something is missing.
    std::filesystem::create_directories(roots / "Preferences" / folder.filename());
    std::filesystem::create_directories(row.link.parent_path());
    std::filesystem::create_directory_symlink(roots, row.link);
    // lchown changes the link and leaves its target with root, so a check of the target's owner
    // alone would let the store pass.
    ASSERT_EQ(::lchown(row.link.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(row.link.parent_path().c_str(), 65534, 65534), 0);

    auto stored = store_config_file("2", "x = 1\n");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, std::string(kFolderNotOwned) + ": " + row.link.string());
    // Searching the whole tree catches a stray temporary as well as a finished file at either
    // depth.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(roots))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(ConfigFileTest, TemporariesOfDeadWritersAreRemovedAtLoad) {
  // The child is waited for so that its id no longer names a process; an unreaped one would still
  // count as existing.
  const pid_t dead = ::fork();
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  const auto folder = main_file().parent_path();
  const auto name = [&](std::string_view stem, pid_t pid) {
    return folder / (std::string(stem) + "." + std::to_string(pid) + "_ThreadId(3)_1700000000123456789");
  };
  // Of these names only the first should go. The others each miss one condition: a live process,
  // this configuration's stem, or the exact "_ThreadId(" marker.
  const auto stale = name("Amberlyn", dead);
  const auto running = name("Amberlyn", ::getpid());
  const auto other_file = name("Amberlyn2", dead);
  const auto unlike = folder / ("Amberlyn." + std::to_string(dead) + "_Thread(3)_1");
  for (const auto& path : {stale, running, other_file, unlike}) write_file(path, "salt = 'secret'\n");
  // The extra digit keeps the name in the temporary's form but distinct from the stale file, so
  // only its being a folder protects it.
  const auto stale_folder = name("Amberlyn", dead).native() + "9";
  std::filesystem::create_directories(stale_folder);

  // As root, a dead writer's temporary that another uid owns is theirs to remove.
  const auto theirs = folder / ("Amberlyn." + std::to_string(dead) + "_ThreadId(4)_1700000000123456780");
  // Giving a file to another uid needs root, so this part is left out for other users while the
  // rest of the test still runs.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    write_file(theirs, "salt = 'theirs'\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }

  (void)load_config_file();
  EXPECT_FALSE(std::filesystem::exists(stale));
  if (as_root) EXPECT_TRUE(std::filesystem::exists(theirs));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(other_file));
  EXPECT_TRUE(std::filesystem::exists(unlike));
  EXPECT_TRUE(std::filesystem::exists(stale_folder));
}

}  // namespace
}  // namespace zev_common::config::testing
