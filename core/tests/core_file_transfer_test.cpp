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

}  // namespace
}  // namespace bridge_test
