// Setting up an endpoint's folder, socket and pid file against what others
// may have left in /tmp: folders, files, links and sockets of other users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "endpoint_fixture.h"
#include "ipc/console_owner.h"
#include "ipc/ipc_fs.h"
#include "service_test_support.h"
#include "zev_common/config/paths.h"

namespace service::testing {
namespace {

namespace fs = std::filesystem;

// This is a macro because the skip works by returning from the function it stands in: inside a
// helper it would leave just the helper, and the test would run on. It belongs at the start of a
// test body, before anything is created.
#define REQUIRE_ROOT()    \
  if (!running_as_root()) \
  GTEST_SKIP() << "needs root: folders of other users, the service's own modes"

// A socket entry at `path` whose server has gone.
void leave_stale_socket(const std::string& path) {
  // Binding creates the entry in the file system and closing the descriptor does not remove it.
  // What stays is a socket nobody listens on, at a name that cannot be bound again until it is
  // deleted.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy adds no terminating zero. The address was zeroed above, so the text ends properly as
  // long as the path is shorter than the field.
  path.copy(address.sun_path, path.size());
  // A failed assertion in a helper returns from the helper alone, and the calling test goes on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
  ::close(fd);
}

class ListenerTest : public EndpointTest {};

// Service endpoints share one folder that others may pass through but not list, with sockets open
// to all. The other endpoints live in a folder named after the user id, here 0 for root, which is
// closed to everyone else.
TEST_F(ListenerTest, EachEndpointClassGetsItsFolderSocketAndPidFile) {
  REQUIRE_ROOT();
  struct Row {
    std::string postfix;
    std::string folder_suffix;
    uint32_t folder_mode;
    uint32_t socket_mode;
  };
  const Row rows[] = {
      {"_service", "-service", 0711, 0666},
      {"_uinput_1", "-service", 0711, 0666},
      {"", "-0", 0700, 0600},
      {"_other", "-0", 0700, 0600},
  };
  // A restrictive umask narrows what mkdir makes; the set-up widens it again.
  const mode_t saved = ::umask(077);
  for (const auto& row : rows) {
    SCOPED_TRACE("postfix '" + row.postfix + "'");
    const std::string folder = "/tmp/" + app_name_ + row.folder_suffix;
    const std::string socket = folder + "/ipc" + row.postfix;
    // The server lives for one pass of the loop, so it is gone before the next row sets up in the
    // same folder.
    ServerThread server(row.postfix);
    ASSERT_TRUE(server.ok()) << server.setup().error().message;
    const auto folder_facts = facts_of(folder);
    EXPECT_TRUE(folder_facts.is_directory);
    EXPECT_EQ(folder_facts.uid, 0u);
    EXPECT_EQ(folder_facts.mode, row.folder_mode);
    const auto socket_facts = facts_of(socket);
    EXPECT_TRUE(socket_facts.is_socket);
    EXPECT_EQ(socket_facts.mode, row.socket_mode);
    // The pid file is private to its owner even beside a socket that everyone may use.
    EXPECT_EQ(facts_of(socket + ".pid").mode, 0600u);
    // The file holds the digits alone, without a line end.
    EXPECT_EQ(read_text(socket + ".pid"), std::to_string(::getpid()));
  }
  ::umask(saved);
  // The log has gathered the lines of all the rows by now. The protected service and the other
  // endpoints announce themselves in different words.
  EXPECT_EQ(lines_with(log_text(), "Started protected ipc service server: postfix=_service").size(),
            1u);
  EXPECT_EQ(lines_with(log_text(), "Started ipc_uinput_1 server at path: /tmp/" + app_name_ +
                                       "-service/ipc_uinput_1")
                .size(),
            1u);
}

// The entries of /tmp that root moved aside from the folder's name.
std::vector<fs::path> moved_aside(const std::string& folder) {
  std::vector<fs::path> found;
  // For "/tmp/App-service" this looks for names starting with "App-service.moved-". What follows
  // is not fixed, so callers count the matches and take the path from the result.
  const std::string prefix = fs::path(folder).filename().native() + ".moved-";
  for (const auto& entry : fs::directory_iterator("/tmp"))
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

// Another user's folder, or a link, under the folder's name would keep root's
// service from ever starting: root moves it aside, neither following nor
// changing it, and serves from a folder of its own.
TEST_F(ListenerTest, WhatAnotherUserPutUnderTheFolderNameIsMovedAside) {
  REQUIRE_ROOT();
  // The planted link points here. The folder must still be empty at the end, which shows that
  // nothing was created through the link.
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  struct Row {
    const char* name;
    // Each row plants its own kind of entry, then looks at that entry again under its new name.
    std::function<void(const std::string&)> plant;
    std::function<void(const fs::path&)> check_moved;
  };
  const Row rows[] = {
      {"a folder of another user",
       [](const std::string& path) {
         ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
         // The mode given to mkdir is narrowed by the umask: 0777 under a mask of 022 becomes
         // 0755. The second call sets it in full.
         ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
         write_text(path + "/ipc_service.pid", "1\n");
         ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
       },
       [](const fs::path& moved) {
         const auto facts = facts_of(moved);
         EXPECT_TRUE(facts.is_directory);
         EXPECT_EQ(facts.uid, kNobody);
         EXPECT_EQ(facts.mode, 0777u);
         EXPECT_EQ(read_text(moved / "ipc_service.pid"), "1\n");
         // No socket may have been created in the foreign folder before it was moved.
         EXPECT_FALSE(facts_of(moved / "ipc_service").exists);
       }},
      {"a link of another user to a folder elsewhere",
       [&](const std::string& path) {
         fs::create_directory_symlink(elsewhere, path);
         // This changes the owner of the link itself. The plain chown would follow it and give the
         // folder elsewhere away instead.
         ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
       },
       [&](const fs::path& moved) {
         // The status is taken without following the link, which would otherwise be reported as
         // the folder behind it.
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(moved)));
         EXPECT_EQ(fs::read_symlink(moved), elsewhere);
         EXPECT_TRUE(fs::is_empty(elsewhere));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows use the same folder name, so what the earlier one left is cleared first. Otherwise
    // the count of exactly one below would fail.
    for (const auto& old : moved_aside(service_folder())) fs::remove_all(old);
    row.plant(service_folder());
    {
      // The inner block ends the server before the moved entry is examined and the new folder is
      // deleted.
      ServerThread server("_service");
      ASSERT_TRUE(server.ok()) << server.setup().error().message;
      const auto folder = facts_of(service_folder());
      EXPECT_TRUE(folder.is_directory);
      EXPECT_EQ(folder.uid, 0u);
      EXPECT_EQ(folder.mode, 0711u);
      // A real client getting its answer shows that the new folder is in use, beyond its owner and
      // mode being right.
      EXPECT_EQ(client(0, "sync"), std::vector<std::string>{"answer SyncConfig+"});
    }
    const auto moved = moved_aside(service_folder());
    ASSERT_EQ(moved.size(), 1u);
    row.check_moved(moved[0]);
    const auto warnings = lines_with(log_text(), "Moved a foreign entry at ipc parent " + service_folder() +
                                                     " aside to " + moved[0].native() + ": postfix=_service");
    EXPECT_EQ(warnings.size(), 1u) << log_text();
    fs::remove_all(service_folder());
  }
}

// Any other user is refused at a link under the folder's name and moves nothing.
TEST_F(ListenerTest, AnotherUserNeverMovesALinkAside) {
  REQUIRE_ROOT();
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  // 65534 is the user id that the child below takes on, so this is the name of that user's own
  // folder.
  const std::string folder = "/tmp/" + app_name_ + "-65534";
  fs::create_directory_symlink(elsewhere, folder);
  ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0);
  // The change of user cannot be undone once all three ids are set, so it happens in a child and
  // the test itself stays root for its clean-up.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group. Status 3 keeps a failure here apart from a failed check, which ends with 1.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
    auto parent = ipc::open_ipc_parent("", folder + "/ipc");
    // The message ends in the system's own error text, so just the part before it is compared.
    const bool refused =
        !parent && parent.error().message.starts_with("failed to open ipc parent dir (no-follow): postfix=, parent=" +
                                                      folder + ", err=");
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent looks after the child has ended: the link is still under its name, nothing was
  // moved aside and nothing was created behind it.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder)));
  EXPECT_TRUE(moved_aside(folder).empty());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ListenerTest, LooseModeOfOwnFolderIsTightenedAndStaleSocketReplaced) {
  REQUIRE_ROOT();
  ASSERT_EQ(::mkdir(service_folder().c_str(), 0700), 0);
  // Set in a second call because the umask would take the write permission for others out of the
  // mode given to mkdir.
  ASSERT_EQ(::chmod(service_folder().c_str(), 01777), 0);
  leave_stale_socket(service_socket());
  // The recorded id belongs to a running process, this one. The socket must be replaced all the
  // same, as nobody listens on it.
  write_text(service_socket() + ".pid", std::to_string(::getpid()));

  ServerThread server("_service");
  ASSERT_TRUE(server.ok()) << server.setup().error().message;
  EXPECT_EQ(facts_of(service_folder()).mode, 0711u);
  EXPECT_EQ(facts_of(service_socket()).mode, 0666u);
  EXPECT_EQ(client(0, "sync"), std::vector<std::string>{"answer SyncConfig+"});
}

// Only root can write in the service's folder: a file or an empty folder at
// the socket's name is a leftover, removed so that the socket can be bound.
TEST_F(ListenerTest, AStrayFileOrEmptyFolderAtTheSocketNameIsRemoved) {
  REQUIRE_ROOT();
  struct Row {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  // The directory has to be empty to be removed. One with something in it stops the set-up, as the
  // next test shows.
  const Row rows[] = {
      {"regular file", [](const std::string& path) { write_text(path, "stray\n"); }},
      {"empty directory", [](const std::string& path) { fs::create_directory(path); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row begins without the folder, so what an earlier server left in it cannot affect the
    // outcome.
    fs::remove_all(service_folder());
    ASSERT_EQ(::mkdir(service_folder().c_str(), 0711), 0);
    row.plant(service_socket());

    ServerThread server("_service");
    ASSERT_TRUE(server.ok()) << server.setup().error().message;
    // The name now belongs to a socket, so the stray entry was really replaced and not just
    // tolerated.
    EXPECT_TRUE(facts_of(service_socket()).is_socket);
    EXPECT_EQ(client(0, "sync"), std::vector<std::string>{"answer SyncConfig+"});
  }
}

// What could be someone's data or another user's socket is left in place, and the set-up reports
// an error. The test does not ask for root as a whole, since just one row has to give a file away.
TEST_F(ListenerTest, WhatIsNotOurSocketStaysAndStopsTheSetUp) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool needs_root;
  };
  const fs::path outside = temp_ / "outside";
  write_text(outside, "keep me\n");
  const Row rows[] = {
      {"directory with a file",
       [](const std::string& path) {
         fs::create_directory(path);
         write_text(path + "/inside", "keep me\n");
       },
       false},
      {"link to a file", [&](const std::string& path) { fs::create_symlink(outside, path); },
       false},
      {"socket of another user",
       [](const std::string& path) {
         leave_stale_socket(path);
         ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Skips this row alone, where the macro would end the test and lose the rows that any user can
    // run.
    if (row.needs_root && !running_as_root()) continue;
    fs::remove_all(service_folder());
    ASSERT_EQ(::mkdir(service_folder().c_str(), 0711), 0);
    row.plant(service_socket());
    // Taken before the set-up, both to choose the expected message and to compare with what is
    // there afterwards.
    const auto before = facts_of(service_socket());

    auto set_up = new_listener("_service");
    ASSERT_FALSE(set_up);
    const std::string where = "parent=" + service_folder() + ", entry=ipc_service";
    // A directory is refused by the failed attempt to remove it, whose message ends in the
    // system's error text, so its start is compared. The other kinds are refused before any
    // attempt, with a message that is fixed in full.
    if (before.is_directory) {
      EXPECT_EQ(set_up.error().message.rfind("failed to remove preexisting ipc parent dir entry by fd: " + where, 0),
                0u)
          << set_up.error().message;
    } else {
      EXPECT_EQ(set_up.error().message,
                "refusing to remove preexisting ipc parent dir entry that is not our socket: " + where);
    }
    const auto after = facts_of(service_socket());
    EXPECT_TRUE(after.exists);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.is_directory, before.is_directory);
    // The link's target must be intact as well, whichever entry stood at the socket's name.
    EXPECT_EQ(read_text(outside), "keep me\n");
  }
}

// A refused pid file does not stop the service: the set-up succeeds and the refusal goes to the
// log. What matters is that root neither writes nor changes the mode through a planted entry.
TEST_F(ListenerTest, PlantedPidFilesAreRefusedAndWhatTheyPointAtStaysUntouched) {
  REQUIRE_ROOT();
  // Root's own file elsewhere: what a link in the folder would make root overwrite.
  const fs::path target = temp_ / "precious";
  struct Row {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string error;
  };
  const std::string pid_path = service_socket() + ".pid";
  // The hard link's count of 2 is the target's own name plus the planted one. The symbolic link is
  // refused for its kind and the last row for its owner.
  const Row rows[] = {
      {"hard link", [&](const std::string& path) { fs::create_hard_link(target, path); },
       "pid file has further hard links: 2 for '" + pid_path + "'"},
      {"symbolic link", [&](const std::string& path) { fs::create_symlink(target, path); },
       "pid file path is not a regular file: '" + pid_path + "'"},
      {"file of another user",
       [](const std::string& path) {
         write_text(path, "1");
         ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
       },
       "pid file owner mismatch: expected uid 0, got 65534 for '" + pid_path + "'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The folder goes first, which also removes the earlier hard link, so the target is back to a
    // single name before the next row plants its own.
    fs::remove_all(service_folder());
    write_text(target, "root:secret\n");
    // This differs from the 0600 that a pid file gets, so a mode change reaching the target
    // through a link would show.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(service_folder().c_str(), 0711), 0);
    row.plant(pid_path);

    // The listener is a temporary and is gone after this statement. The checks below need just the
    // files and the log.
    ASSERT_TRUE(new_listener("_service"));
    EXPECT_EQ(read_text(target), "root:secret\n");
    EXPECT_EQ(facts_of(target).mode, 0644u);
    // The error texts of the rows differ, so each is expected once although the log keeps growing.
    EXPECT_EQ(lines_with(log_text(), "Failed to write pid file for postfix '_service', path='" +
                                         pid_path + "', err=" + row.error)
                  .size(),
              1u);
  }
}

TEST_F(ListenerTest, PidFileOfAnEarlierRunIsReplaced) {
  REQUIRE_ROOT();
  ASSERT_EQ(::mkdir(service_folder().c_str(), 0711), 0);
  // Longer than any process id, so a write that did not cut the file off first would leave the end
  // of this text behind the number.
  write_text(service_socket() + ".pid", "999999 and more text than a number");
  ASSERT_TRUE(new_listener("_service"));
  EXPECT_EQ(read_text(service_socket() + ".pid"), std::to_string(::getpid()));
  EXPECT_EQ(facts_of(service_socket() + ".pid").mode, 0600u);
}

// Space around the number is ignored, but the rest must be one positive number that fits: zero, a
// sign, a second number or other text gives no pid.
TEST_F(ListenerTest, PidFileText) {
  const fs::path folder = temp_ / "pids";
  fs::create_directory(folder);
  write_text(temp_ / "elsewhere", "77");
  struct Row {
    const char* text;
    std::optional<int32_t> pid;
  };
  // 4294967296 is 2 to the 32nd, one more than 32 bits can hold. It must be refused, not cut down
  // to 0.
  const Row rows[] = {
      {" 1234\n", 1234},       {"1234", 1234},       {"\t42 \n\n", 42},
      {"0", std::nullopt},     {"", std::nullopt},   {"abc", std::nullopt},
      {"12 34", std::nullopt}, {"-5", std::nullopt}, {"4294967296", std::nullopt},
  };
  // The reader takes an open folder and a name in it, so the folder stays the same one even if its
  // path is changed meanwhile.
  const zev_common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
  for (const auto& row : rows) {
    write_text(folder / "ipc.pid", row.text);
    EXPECT_EQ(ipc::read_ipc_pid_file(fd.get(), "ipc.pid"), row.pid) << '"' << row.text << '"';
  }
  // A missing file gives no pid, just like an unreadable text, and is not an error of its own.
  fs::remove(folder / "ipc.pid");
  EXPECT_EQ(ipc::read_ipc_pid_file(fd.get(), "ipc.pid"), std::nullopt);
  // The file behind the link holds "77", which would be a valid pid, so the empty result comes
  // from the link and not from the text.
  fs::create_symlink(temp_ / "elsewhere", folder / "ipc.pid");
  EXPECT_EQ(ipc::read_ipc_pid_file(fd.get(), "ipc.pid"), std::nullopt) << "a link is not followed";
}

// Here a server is listening, so its socket must not be cleared away as stale. The second set-up
// fails instead.
TEST_F(ListenerTest, LiveServerKeepsItsSocketAndTheSecondSetUpFails) {
  REQUIRE_ROOT();
  ServerThread first("_service");
  ASSERT_TRUE(first.ok()) << first.setup().error().message;

  auto second = new_listener("_service");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Address already in use");
  EXPECT_EQ(lines_with(log_text(), "Failed to start ipc_service server at path " +
                                       service_socket() + ": Address already in use")
                .size(),
            1u);
  // Asked after the failed attempt: the first server can still be reached, so its entry was
  // neither removed nor replaced.
  EXPECT_EQ(client(0, "sync"), std::vector<std::string>{"answer SyncConfig+"});
}

TEST(ConsoleOwner, SeatRecordFirstThenActiveTerminal) {
  const test_support::TempDir temp("amberlyn-console");
  struct Row {
    const char* name;
    std::optional<std::string> seat;
    std::optional<std::string> terminal;
    std::optional<uint32_t> owner;
  };
  // The terminal "null" leads to /dev/null, which belongs to root, so an owner of 0 shows that the
  // terminal was used and 1000 that the seat record was. "10x" must not be read as 10. The name
  // with ".." would reach a file that exists, so its empty result shows that the name was refused.
  const Row rows[] = {
      {"seat record", "IS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=1000\n", "null\n", 1000},
      {"seat without a session, terminal", "IS_SEAT0=1\n", "null\n", 0},
      {"no seat record, terminal", std::nullopt, "null\n", 0},
      {"broken uid, terminal", "ACTIVE_UID=10x\n", "null\n", 0},
      {"terminal name leaves the folder", std::nullopt, "../etc/passwd\n", std::nullopt},
      {"no terminal", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both files are removed so that a row without one does not see the text of the row before.
    // Removing a file that is not there is no error.
    fs::remove(temp / "seat0");
    fs::remove(temp / "active");
    if (row.seat) write_text(temp / "seat0", *row.seat);
    if (row.terminal) write_text(temp / "active", *row.terminal);
    // The lookup is pointed at the two temporary files, while the terminal itself is still looked
    // up in the real /dev.
    ipc::console_owner_settings() = {temp / "seat0", temp / "active", "/dev"};
    EXPECT_EQ(ipc::console_owner_uid(), row.owner);
  }
  // The settings outlive this test, so the defaults are put back before the temporary folder goes
  // away.
  ipc::console_owner_settings() = {};
}

}  // namespace
}  // namespace service::testing
