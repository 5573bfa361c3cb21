// The simulated peer's file transfers as the UI sees them on the session stream.

#include <fstream>

#include "core_fixture.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

// Drives transfers through the wire functions and judges them by the events posted to the
// session's port and by the files on disk.
class CoreFileTransfer : public CoreLibrary {
 protected:
  // Every session uses the same id, kSession, so a test that needs a second one closes the first.
  // Each start gets a new port, which keeps the events of an earlier session out of later checks.
  int64_t start_file_session(const char* peer) {
    EXPECT_EQ(sync_payload(wire_session_add_sync(raw::session_id(kSession), raw::text(peer), true, false, false, false,
                                                 false, raw::text(""), false, raw::text(""), false, nullptr,
                                                 raw::text(""))),
              "");
    int64_t port = next_port();
    wire_session_start(port, raw::session_id(kSession), raw::text(peer));
    return port;
  }
  // The decoded events of the stream on `port` whose "id" is `id`, in stream order.
  static std::vector<json> job_events(int64_t port, const std::string& id) {
    std::vector<json> out;
    for (const auto& item : posted_to(port)) {
      // Keeps stream items (outer tag 0) that hold a session event (inner tag 0). "close" is
      // skipped because it is not JSON and parsing it would throw.
      if (item[0] != 0 || item[1][0] != 0 || item[1][1] == "close") continue;
      json event = json::parse(std::string(item[1][1]));
      // A job's id appears in one of three places: as text in the event itself, or as a number
      // inside the JSON text of "value" or "info". For job 41 that is "41" in the first and 41 in
      // the others.
      if (event.value("id", "") == id) {
        out.push_back(event);
      } else if (event.contains("value") && event["value"].is_string()) {
        // Parsed without exceptions because "value" may be plain text; the result is then not an
        // object and the event is passed over.
        json value = json::parse(std::string(event["value"]), nullptr, false);
        if (value.is_object() && value.value("id", -1) == std::stoi(id)) out.push_back(event);
      } else if (event.contains("info")) {
        json info = json::parse(std::string(event["info"]));
        if (info.value("id", -1) == std::stoi(id)) out.push_back(event);
      }
    }
    return out;
  }
  // Decodes the stream again on each attempt. True means that the job finished or failed, so the
  // caller still has to check which event came last.
  static bool ended(int64_t port, const std::string& id) {
    return eventually([&] {
      for (const auto& e : job_events(port, id)) {
        if (e["name"] == "job_done" || e["name"] == "job_error") return true;
      }
      return false;
    });
  }
};

TEST_F(CoreFileTransfer, ADownloadReportsItsFilesThenItsProgressThenItsEndInOrder) {
  core_test_api::file_transfer_settings().progress_interval = std::chrono::milliseconds(0);
  // Blocks of 4096 bytes split the 10000-byte file into 4096, 4096 and 1808, and the 5000-byte one
  // into 4096 and 904, so both files need more than one block.
  core_test_api::file_transfer_settings().chunk_bytes = 4096;
  const fs::path box = core_test_api::file_sandbox("files-peer");
  fs::create_directories(box / "tree" / "sub");
  std::ofstream(box / "tree" / "a.bin") << std::string(10000, 'a');
  std::ofstream(box / "tree" / "sub" / "b.bin") << std::string(5000, 'b');
  const int64_t port = start_file_session("files-peer");
  const fs::path local = core_test::temp_home->home() / "got";

  // The call's own reply is the empty result, null. How the job went is told on the stream, so the
  // test waits there.
  EXPECT_EQ(reply_of(wire_session_send_files, raw::session_id(kSession), 41, raw::text((box / "tree").string()),
                     raw::text(local.string()), 0, false, true, true),
            nullptr);
  ASSERT_TRUE(ended(port, "41"));
  const auto events = job_events(port, "41");
  // A listing, at least one progress report and an end.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["name"], "file_dir");
  const json listing = json::parse(std::string(events.front()["value"]));
  // The listing counts the two files and not the folder "sub".
  EXPECT_EQ(listing["entries"].size(), 2u);
  EXPECT_EQ(events.back()["name"], "job_done");
  // The zero-based index of the last file, sent as text: b.bin is number 1.
  EXPECT_EQ(events.back()["file_num"], "1");
  // Starts below zero so that a first report of 0 bytes passes the comparison.
  int64_t finished = -1;
  // Looks at what lies between the listing and the end; nothing but progress may stand there.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(events[i]["name"], "job_progress");
    const int64_t now = std::stoll(std::string(events[i]["finished_size"]));
    EXPECT_GE(now, finished);
    finished = now;
  }
  // The size runs on across the job rather than starting again for each file: 10000 + 5000.
  EXPECT_EQ(finished, 15000);
  EXPECT_EQ(fs::file_size(local / "a.bin"), 10000u);
  EXPECT_EQ(fs::file_size(local / "sub" / "b.bin"), 5000u);
}

TEST_F(CoreFileTransfer, AnUploadWaitsOnItsConflictAndAnUnansweredQuestionSkips) {
  // Short, so that the first job's question runs out unanswered; the second half raises the limit
  // to leave time for an answer.
  core_test_api::file_transfer_settings().confirm_timeout = std::chrono::milliseconds(200);
  const fs::path box = core_test_api::file_sandbox("files-peer");
  std::ofstream(box / "x.txt") << "old";
  const fs::path local = core_test::temp_home->home() / "x.txt";
  std::ofstream(local) << "new";
  const int64_t port = start_file_session("files-peer");

  reply_of(wire_session_send_files, raw::session_id(kSession), 7, raw::text(local.string()),
           raw::text((box / "x.txt").string()), 0, false, false, false);
  ASSERT_TRUE(ended(port, "7"));
  const auto events = job_events(port, "7");
  ASSERT_GE(events.size(), 3u);
  // An upload opens with this event, where a download opens with "file_dir".
  EXPECT_EQ(events[0]["name"], "update_folder_files");
  EXPECT_EQ(events[1]["name"], "override_file_confirm");
  EXPECT_EQ(events[1]["read_path"], (box / "x.txt").string());
  EXPECT_EQ(events[1]["is_upload"], "true");
  // A skipped job ends as an error with the text "skipped", not as done.
  EXPECT_EQ(events.back()["name"], "job_error");
  EXPECT_EQ(events.back()["err"], "skipped");
  std::ifstream in(box / "x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");

  // Answered within the limit: overwritten.
  core_test_api::file_transfer_settings().confirm_timeout = std::chrono::seconds(30);
  // A new id is needed because this job runs on the same port: under 7, the earlier end would
  // satisfy ended() at once.
  reply_of(wire_session_send_files, raw::session_id(kSession), 8, raw::text(local.string()),
           raw::text((box / "x.txt").string()), 0, false, false, false);
  // The first two events are the announcement and the question, so two events mean that there is a
  // question to answer.
  ASSERT_TRUE(eventually([&] { return job_events(port, "8").size() >= 2; }));
  reply_of(wire_session_set_confirm_override_file, raw::session_id(kSession), 8, 0, true, false, true);
  ASSERT_TRUE(ended(port, "8"));
  EXPECT_EQ(job_events(port, "8").back()["name"], "job_done");
  std::ifstream again(box / "x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "new");
}

// A job stopped half-way, by closing its window or by Cancel, is offered on the peer's next
// connection and goes on from the part already written, not from byte 0.
TEST_F(CoreFileTransfer, AJobStoppedHalfWayIsOfferedAgainAndGoesOnFromWhatWasWritten) {
  struct Row {
    const char* name;
    bool by_cancel;  // else the session ends, as when its window closes
  };
  // Each row copies into its own folder, "got-w" or "got-c", so the part kept by the first row
  // cannot be taken for that of the second.
  for (const Row row : {Row{"window closed", false}, Row{"cancelled", true}}) {
    SCOPED_TRACE(row.name);
    core_test_api::file_transfer_settings().progress_interval = std::chrono::milliseconds(0);
    core_test_api::file_transfer_settings().chunk_bytes = 4096;
    // 4 MiB in blocks of 4096 bytes is 1024 blocks; with a pause of 5 ms each, the copy lasts some
    // five seconds and can be stopped midway.
    core_test_api::file_transfer_settings().chunk_pause = std::chrono::milliseconds(5);
    const fs::path box = core_test_api::file_sandbox("files-peer");
    std::string content(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes and would make all blocks alike. The added block number
    // shifts each one: byte 0 is 0 and byte 4096 is 1, so resuming at the wrong block shows in the
    // final comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    std::ofstream(box / "big.bin", std::ios::binary) << content;
    const fs::path local = core_test::temp_home->home() / (std::string("got-") + (row.by_cancel ? "c" : "w"));
    int64_t port = start_file_session("files-peer");
    reply_of(wire_session_send_files, raw::session_id(kSession), 21, raw::text((box / "big.bin").string()),
             raw::text((local / "big.bin").string()), 0, false, true, true);
    auto finished_of = [](const json& e) { return std::stoll(std::string(e["finished_size"])); };
    // Waits for 64 KiB, 16 blocks, so that there is a part worth keeping before the job is
    // stopped.
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : job_events(port, "21")) {
        if (e["name"] == "job_progress" && finished_of(e) >= 64 * 1024) return true;
      }
      return false;
    }));
    if (row.by_cancel) {
      reply_of(wire_session_cancel_job, raw::session_id(kSession), 21);
    }
    // The cancelled row closes as well: the offer is expected on a new connection, and kSession
    // has to be free for it.
    reply_of(wire_session_close, raw::session_id(kSession));
    // Only the first half needs the slow copy; the resumed one runs without pauses.
    core_test_api::file_transfer_settings().chunk_pause = std::chrono::milliseconds(0);
    // Had the copy finished before the stop, there would be nothing to resume and the checks below
    // would prove nothing.
    for (const auto& e : job_events(port, "21")) ASSERT_NE(e["name"], "job_done");
    // What was written is kept beside the target, under a hidden name; the target is not there.
    int64_t kept = 0;
    // Takes the size of whatever file the folder holds, so the test does not depend on the part's
    // name.
    for (const auto& entry : fs::directory_iterator(local)) kept = static_cast<int64_t>(fs::file_size(entry.path()));
    EXPECT_FALSE(fs::exists(local / "big.bin"));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<int64_t>(content.size()));

    port = start_file_session("files-peer");
    json offer;
    // `offer` starts as null and turns into an object once the event is found, which ends the
    // wait.
    ASSERT_TRUE(eventually([&] {
      for (const auto& item : posted_to(port)) {
        if (item[0] != 0 || item[1][0] != 0 || item[1][1] == "close") continue;
        const json event = json::parse(std::string(item[1][1]));
        // The offer is JSON text inside the event's JSON, so it is parsed a second time.
        if (event.value("name", "") == "load_last_job") offer = json::parse(std::string(event["value"]));
      }
      return offer.is_object();
    }));
    EXPECT_EQ(offer["remote"], (box / "big.bin").string());
    EXPECT_EQ(offer["to"], (local / "big.bin").string());
    EXPECT_EQ(offer["is_remote"], true);
    // The job is added under a new id, with the paths and file number of the offer, and must exist
    // before it can be resumed.
    reply_of(wire_session_add_job, raw::session_id(kSession), 22, raw::text((box / "big.bin").string()),
             raw::text((local / "big.bin").string()), offer["file_num"].get<int32_t>(), false, true);
    reply_of(wire_session_resume_job, raw::session_id(kSession), 22, true);
    ASSERT_TRUE(ended(port, "22"));
    const auto events = job_events(port, "22");
    ASSERT_EQ(events.back()["name"], "job_done");
    // The first report tells where the copy began: from byte 0 it would start near one block of
    // 4096 bytes, far below the kept size.
    const auto first = std::ranges::find_if(events, [](const json& e) { return e["name"] == "job_progress"; });
    ASSERT_NE(first, events.end());
    EXPECT_GT(finished_of(*first), kept) << "the copy went on from the kept part";
    std::ifstream in(local / "big.bin", std::ios::binary);
    // Compared inside EXPECT_TRUE so that a failure does not print 4 MiB of binary data twice.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content) << "byte for byte";
    // One entry, the finished file: the hidden part is gone from the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(local), fs::directory_iterator()), 1) << "no part left over";
    // Frees kSession for the next row.
    reply_of(wire_session_close, raw::session_id(kSession));
  }
}


// i * 31 repeats every 256 bytes, and i / 251 shifts it so that blocks differ: with seed 1, byte 0
// is 1 and byte 4096 is 17. The seed keeps two files from sharing their content.
std::string patterned(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) + i / 251) & 0xff);
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sizes that are no multiple of the block, an empty file and a file one byte into its second
// block: an offset or a last-block slip shows in the bytes, not only in the sizes.
class CoreFileTransferSteps : public CoreFileTransfer {
 protected:
  void SetUp() override {
    // The base sets up first, so that nothing it does can replace the values below.
    CoreFileTransfer::SetUp();
    core_test_api::file_transfer_settings().progress_interval = std::chrono::milliseconds(0);
    core_test_api::file_transfer_settings().chunk_bytes = 4096;
  }
  // a.bin (10001 bytes), b.bin (empty), c/d.bin (4097 bytes), in the order a job numbers them.
  static void make_tree(const fs::path& dir) {
    fs::create_directories(dir / "c");
    std::ofstream(dir / "a.bin", std::ios::binary) << patterned(10001, 1);
    // Opening the stream for writing is enough to create the empty file.
    std::ofstream(dir / "b.bin", std::ios::binary);
    std::ofstream(dir / "c" / "d.bin", std::ios::binary) << patterned(4097, 2);
  }
  // Returns a reference into `events`, or to a static null when no event has the name. The vector
  // must outlive the result, so do not pass a temporary.
  static const json& last_named(const std::vector<json>& events, const char* name) {
    static const json none;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["name"] == name) return *it;
    return none;
  }
};

TEST_F(CoreFileTransferSteps, ADownloadFromAnyStartFileCopiesEachLaterFileWholeAndCountsOnlyThem) {
  // `copied` names the files that must arrive, and `finished` is the sum of their sizes: 10001 + 0
  // + 4097 = 14098 from the first file, 0 + 4097 from the second.
  struct Row {
    const char* name;
    int32_t start;
    std::vector<const char*> copied;
    int64_t finished;
  };
  const fs::path box = core_test_api::file_sandbox("steps-peer");
  make_tree(box / "tree");
  const int64_t port = start_file_session("steps-peer");
  int32_t id = 60;
  for (const Row& row : {Row{"from the first", 0, {"a.bin", "b.bin", "c/d.bin"}, 14098},
                         Row{"from the empty file", 1, {"b.bin", "c/d.bin"}, 4097},
                         Row{"from the last", 2, {"c/d.bin"}, 4097}}) {
    SCOPED_TRACE(row.name);
    // Raised before use, so the jobs are 61, 62 and 63; each has its own id on the shared port and
    // its own target folder.
    const std::string job = std::to_string(++id);
    const fs::path local = core_test::temp_home->home() / ("got-" + job);
    reply_of(wire_session_send_files, raw::session_id(kSession), id, raw::text((box / "tree").string()),
             raw::text(local.string()), row.start, false, true, true);
    ASSERT_TRUE(ended(port, job));
    const auto events = job_events(port, job);
    const json listing = json::parse(std::string(events.front()["value"]));
    // The listing names all three files whatever the start; only the copying begins later.
    ASSERT_EQ(listing["entries"].size(), 3u);
    EXPECT_EQ(listing["entries"][0]["name"], "a.bin");
    EXPECT_EQ(listing["entries"][0]["size"], 10001);
    EXPECT_EQ(listing["entries"][1]["size"], 0);
    EXPECT_EQ(listing["entries"][2]["name"], "c/d.bin");
    EXPECT_EQ(listing["entries"][2]["size"], 4097);
    EXPECT_EQ(events.back()["name"], "job_done");
    // Still the position in the full listing: a job that copies just c/d.bin ends at file 2, not
    // at 0.
    EXPECT_EQ(events.back()["file_num"], "2");
    const json& progress = last_named(events, "job_progress");
    ASSERT_TRUE(progress.is_object());
    EXPECT_EQ(progress["finished_size"], std::to_string(row.finished));
    EXPECT_EQ(progress["file_num"], "2");
    // A file before the start number must not appear in the target.
    EXPECT_EQ(fs::exists(local / "a.bin"), row.start == 0);
    for (const char* name : row.copied) {
      SCOPED_TRACE(name);
      // Needed before the comparison, since a missing b.bin would read as equal to the empty
      // original.
      ASSERT_TRUE(fs::exists(local / name));
      EXPECT_TRUE(read_all(local / name) == read_all(box / "tree" / name)) << "byte for byte";
    }
    // Counts the top level only, where "c" is one entry: a.bin, b.bin and c make 3 from the first
    // file, b.bin and c make 2 from the second, and c alone makes 1 from the last.
    EXPECT_EQ(std::distance(fs::directory_iterator(local), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(3 - row.start))
        << "no part file left beside the copies";
  }
}

TEST_F(CoreFileTransferSteps, AnUploadToAWindowsPeerAnnouncesItsCountAndTotalAndLandsUnderItsDrive) {
  const fs::path local = core_test::temp_home->home() / "up";
  make_tree(local);
  const fs::path box = core_test_api::file_sandbox("windows-steps");
  const int64_t port = start_file_session("windows-steps");
  // The target is written in the peer's own style; the drive letter becomes a folder "C" in the
  // sandbox, where the files are looked for below.
  reply_of(wire_session_send_files, raw::session_id(kSession), 71, raw::text(local.string()),
           raw::text("C:\\Users\\user\\in"), 0, false, false, false);
  ASSERT_TRUE(ended(port, "71"));
  const auto events = job_events(port, "71");
  ASSERT_EQ(events.front()["name"], "update_folder_files");
  const json info = json::parse(std::string(events.front()["info"]));
  // Three files; the folder "c" is not counted. The total is 10001 + 0 + 4097.
  EXPECT_EQ(info["num_entries"], 3);
  EXPECT_EQ(info["total_size"], 14098);
  EXPECT_EQ(events.back()["name"], "job_done");
  EXPECT_EQ(events.back()["file_num"], "2");
  const fs::path landed = box / "C" / "Users" / "user" / "in";
  EXPECT_TRUE(read_all(landed / "a.bin") == read_all(local / "a.bin"));
  EXPECT_TRUE(fs::exists(landed / "b.bin"));
  EXPECT_EQ(fs::file_size(landed / "b.bin"), 0u);
  EXPECT_TRUE(read_all(landed / "c" / "d.bin") == read_all(local / "c" / "d.bin"));
}

// Here the source is a file and the target is its full new path, not a folder to copy into.
TEST_F(CoreFileTransferSteps, ASingleEmptyFileIsCreatedAndDoneAtFileZero) {
  const fs::path box = core_test_api::file_sandbox("steps-peer");
  std::ofstream(box / "none.txt", std::ios::binary);
  const int64_t port = start_file_session("steps-peer");
  const fs::path local = core_test::temp_home->home() / "none.txt";
  reply_of(wire_session_send_files, raw::session_id(kSession), 75, raw::text((box / "none.txt").string()),
           raw::text(local.string()), 0, false, true, true);
  ASSERT_TRUE(ended(port, "75"));
  const auto events = job_events(port, "75");
  EXPECT_EQ(events.back()["name"], "job_done");
  EXPECT_EQ(events.back()["file_num"], "0");
  // Even with no bytes to copy, a progress report of 0 comes before the end.
  EXPECT_EQ(last_named(events, "job_progress")["finished_size"], "0");
  ASSERT_TRUE(fs::is_regular_file(local));
  EXPECT_EQ(fs::file_size(local), 0u);
}

// A failed job names its cause and the file it stopped at, and leaves nothing half-written.
TEST_F(CoreFileTransferSteps, AFailedJobNamesItsCauseAndItsFile) {
  struct Row {
    const char* name;
    std::string path, to;
    bool download;
    std::string err;
    // Serves both as the start number passed in and as the number expected in the error. The rows
    // use 3, 1 and 2, so a fixed value in the reply could not pass them all.
    int32_t file_num;
  };
  const fs::path box = core_test_api::file_sandbox("steps-peer");
  make_tree(box / "tree");
  const fs::path home = core_test::temp_home->home();
  const int64_t port = start_file_session("steps-peer");
  int32_t id = 80;
  for (const Row& row : {
           // The expected messages quote the path as the caller gave it, with "/../" still in it,
           // rather than a resolved form.
           Row{"a missing source", (box / "gone").string(), (home / "g").string(), true,
               "No such file or directory", 3},
           Row{"a source outside the shared folder", box.string() + "/../x", (home / "g").string(), true,
               "Path escapes the shared folder: " + box.string() + "/../x", 1},
           Row{"a target outside the shared folder", (home).string(), "/etc/x", false,
               "Path escapes the shared folder: /etc/x", 2},
       }) {
    SCOPED_TRACE(row.name);
    const std::string job = std::to_string(++id);
    reply_of(wire_session_send_files, raw::session_id(kSession), id, raw::text(row.path), raw::text(row.to),
             row.file_num, false, row.download, row.download);
    ASSERT_TRUE(ended(port, job));
    // Copied out, because the vector that job_events returns is gone at the end of this statement.
    const json error = job_events(port, job).back();
    EXPECT_EQ(error["name"], "job_error");
    EXPECT_EQ(error["err"], row.err);
    EXPECT_EQ(error["file_num"], std::to_string(row.file_num));
  }
  // Both failed downloads aimed at this one path, so a single check after the loop covers them.
  EXPECT_FALSE(fs::exists(home / "g"));
}

// An empty folder holds no file, so a job alone would lose it: the listing of empty folders is
// what lets the window create them, spelled in the peer's own style.
TEST_F(CoreFileTransferSteps, TheEmptyFoldersBelowAPeerFolderAreListedInItsSpellingHiddenOnesOnlyWhenAsked) {
  // `spelled` is the folder as the window asks for it, and `listed` holds the expected paths in
  // sorted order, where ".h" comes before "e".
  struct Row {
    const char* peer;
    std::string spelled;
    bool hidden;
    std::vector<std::string> listed;
  };
  for (const Row& row : {
           Row{"windows-empty", "C:\\Users\\user\\t", false, {"C:\\Users\\user\\t\\e", "C:\\Users\\user\\t\\f\\g"}},
           Row{"windows-empty", "C:\\Users\\user\\t", true,
               {"C:\\Users\\user\\t\\.h", "C:\\Users\\user\\t\\e", "C:\\Users\\user\\t\\f\\g"}},
       }) {
    SCOPED_TRACE(std::string(row.peer) + (row.hidden ? " with hidden" : ""));
    const fs::path box = core_test_api::file_sandbox(row.peer);
    const fs::path tree = box / "C" / "Users" / "user" / "t";
    // Both rows use the same sandbox; create_directories accepts folders that exist already.
    fs::create_directories(tree / "e");
    fs::create_directories(tree / "f" / "g");
    fs::create_directories(tree / ".h");
    // With a file and a subfolder in it, "f" is not empty, so only "f\g" is expected from that
    // branch.
    std::ofstream(tree / "f" / "x.txt") << "x";
    const int64_t port = start_file_session(row.peer);
    // The listing arrives as an event on the stream, so the reply is not looked at here.
    reply_of(wire_session_read_remote_empty_dirs_recursive_sync, raw::session_id(kSession), raw::text(row.spelled),
             row.hidden);
    json value;
    ASSERT_TRUE(eventually([&] {
      for (const auto& item : posted_to(port)) {
        if (session_event_name(item) != "empty_dirs") continue;
        // "value" is JSON text within the event's JSON, hence the two parses. It stays null until
        // the event arrives, and that keeps the wait going.
        value = json::parse(std::string(json::parse(std::string(item[1][1]))["value"]));
      }
      return value.is_object();
    }));
    EXPECT_EQ(value["path"], row.spelled);
    std::vector<std::string> listed;
    for (const auto& dir : value["empty_dirs"]) listed.push_back(dir["path"]);
    // The order in which a folder's entries are visited is not fixed, so the paths are sorted
    // before they are compared.
    std::ranges::sort(listed);
    EXPECT_EQ(listed, row.listed);
    // The next row starts its session under the same id.
    reply_of(wire_session_close, raw::session_id(kSession));
  }
}

}  // namespace
}  // namespace bridge_test
