// The simulated peer's file transfers as the UI sees them on the session stream.

#include <fstream>

#include "core_fixture.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

class CoreFileTransfer : public CoreLibrary {
 protected:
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
      if (item[0] != 0 || item[1][0] != 0 || item[1][1] == "close") continue;
      json event = json::parse(std::string(item[1][1]));
      if (event.value("id", "") == id) {
        out.push_back(event);
      } else if (event.contains("value") && event["value"].is_string()) {
        json value = json::parse(std::string(event["value"]), nullptr, false);
        if (value.is_object() && value.value("id", -1) == std::stoi(id)) out.push_back(event);
      } else if (event.contains("info")) {
        json info = json::parse(std::string(event["info"]));
        if (info.value("id", -1) == std::stoi(id)) out.push_back(event);
      }
    }
    return out;
  }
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
  core_test_api::file_transfer_settings().chunk_bytes = 4096;
  const fs::path box = core_test_api::file_sandbox("files-peer");
  fs::create_directories(box / "tree" / "sub");
  std::ofstream(box / "tree" / "a.bin") << std::string(10000, 'a');
  std::ofstream(box / "tree" / "sub" / "b.bin") << std::string(5000, 'b');
  const int64_t port = start_file_session("files-peer");
  const fs::path local = core_test::temp_home->home() / "got";

  EXPECT_EQ(reply_of(wire_session_send_files, raw::session_id(kSession), 41, raw::text((box / "tree").string()),
                     raw::text(local.string()), 0, false, true, true),
            nullptr);
  ASSERT_TRUE(ended(port, "41"));
  const auto events = job_events(port, "41");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["name"], "file_dir");
  const json listing = json::parse(std::string(events.front()["value"]));
  EXPECT_EQ(listing["entries"].size(), 2u);
  EXPECT_EQ(events.back()["name"], "job_done");
  EXPECT_EQ(events.back()["file_num"], "1");
  int64_t finished = -1;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(events[i]["name"], "job_progress");
    const int64_t now = std::stoll(std::string(events[i]["finished_size"]));
    EXPECT_GE(now, finished);
    finished = now;
  }
  EXPECT_EQ(finished, 15000);
  EXPECT_EQ(fs::file_size(local / "a.bin"), 10000u);
  EXPECT_EQ(fs::file_size(local / "sub" / "b.bin"), 5000u);
}

TEST_F(CoreFileTransfer, AnUploadWaitsOnItsConflictAndAnUnansweredQuestionSkips) {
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
  EXPECT_EQ(events[0]["name"], "update_folder_files");
  EXPECT_EQ(events[1]["name"], "override_file_confirm");
  EXPECT_EQ(events[1]["read_path"], (box / "x.txt").string());
  EXPECT_EQ(events[1]["is_upload"], "true");
  EXPECT_EQ(events.back()["name"], "job_error");
  EXPECT_EQ(events.back()["err"], "skipped");
  std::ifstream in(box / "x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");

  // Answered within the limit: overwritten.
  core_test_api::file_transfer_settings().confirm_timeout = std::chrono::seconds(30);
  reply_of(wire_session_send_files, raw::session_id(kSession), 8, raw::text(local.string()),
           raw::text((box / "x.txt").string()), 0, false, false, false);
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
  for (const Row row : {Row{"window closed", false}, Row{"cancelled", true}}) {
    SCOPED_TRACE(row.name);
    core_test_api::file_transfer_settings().progress_interval = std::chrono::milliseconds(0);
    core_test_api::file_transfer_settings().chunk_bytes = 4096;
    core_test_api::file_transfer_settings().chunk_pause = std::chrono::milliseconds(5);
    const fs::path box = core_test_api::file_sandbox("files-peer");
    std::string content(4 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    std::ofstream(box / "big.bin", std::ios::binary) << content;
    const fs::path local = core_test::temp_home->home() / (std::string("got-") + (row.by_cancel ? "c" : "w"));
    int64_t port = start_file_session("files-peer");
    reply_of(wire_session_send_files, raw::session_id(kSession), 21, raw::text((box / "big.bin").string()),
             raw::text((local / "big.bin").string()), 0, false, true, true);
    auto finished_of = [](const json& e) { return std::stoll(std::string(e["finished_size"])); };
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : job_events(port, "21")) {
        if (e["name"] == "job_progress" && finished_of(e) >= 64 * 1024) return true;
      }
      return false;
    }));
    if (row.by_cancel) {
      reply_of(wire_session_cancel_job, raw::session_id(kSession), 21);
    }
    reply_of(wire_session_close, raw::session_id(kSession));
    core_test_api::file_transfer_settings().chunk_pause = std::chrono::milliseconds(0);
    for (const auto& e : job_events(port, "21")) ASSERT_NE(e["name"], "job_done");
    // What was written is kept beside the target, under a hidden name; the target is not there.
    int64_t kept = 0;
    for (const auto& entry : fs::directory_iterator(local)) kept = static_cast<int64_t>(fs::file_size(entry.path()));
    EXPECT_FALSE(fs::exists(local / "big.bin"));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<int64_t>(content.size()));

    port = start_file_session("files-peer");
    json offer;
    ASSERT_TRUE(eventually([&] {
      for (const auto& item : posted_to(port)) {
        if (item[0] != 0 || item[1][0] != 0 || item[1][1] == "close") continue;
        const json event = json::parse(std::string(item[1][1]));
        if (event.value("name", "") == "load_last_job") offer = json::parse(std::string(event["value"]));
      }
      return offer.is_object();
    }));
    EXPECT_EQ(offer["remote"], (box / "big.bin").string());
    EXPECT_EQ(offer["to"], (local / "big.bin").string());
    EXPECT_EQ(offer["is_remote"], true);
    reply_of(wire_session_add_job, raw::session_id(kSession), 22, raw::text((box / "big.bin").string()),
             raw::text((local / "big.bin").string()), offer["file_num"].get<int32_t>(), false, true);
    reply_of(wire_session_resume_job, raw::session_id(kSession), 22, true);
    ASSERT_TRUE(ended(port, "22"));
    const auto events = job_events(port, "22");
    ASSERT_EQ(events.back()["name"], "job_done");
    const auto first = std::ranges::find_if(events, [](const json& e) { return e["name"] == "job_progress"; });
    ASSERT_NE(first, events.end());
    EXPECT_GT(finished_of(*first), kept) << "the copy went on from the kept part";
    std::ifstream in(local / "big.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content) << "byte for byte";
    EXPECT_EQ(std::distance(fs::directory_iterator(local), fs::directory_iterator()), 1) << "no part left over";
    reply_of(wire_session_close, raw::session_id(kSession));
  }
}

}  // namespace
}  // namespace bridge_test
