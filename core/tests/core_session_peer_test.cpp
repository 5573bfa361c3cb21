// What a simulated peer does for the session's toolbar: the pace it is asked for, its quality
// reports, recordings, what its picture shows after Ctrl+Alt+Del and a restart, and the connection
// token that lets another session of the same peer reuse a login.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace bridge_test {
namespace {

using namespace std::chrono_literals;

class SimulatedPeerSession : public CoreLibrary {
 protected:
  // Handles the session stream as the UI does: each frame is read and released; `on_frame` sees
  // its pixels first. Returns the events (by name, with their text) and frame notices in order.
  struct Item {
    bool frame = false;
    json event;  // the parsed event of a non-frame item
  };
  std::vector<Item> pump(int64_t port, size_t& seen, const std::function<void(const uint8_t*)>& on_frame = {}) {
    std::vector<Item> out;
    auto items = posted_to(port);
    for (; seen < items.size(); ++seen) {
      const json& item = items[seen];
      if (item[0] != 0) continue;
      const int kind = item[1][0];
      if (kind == 0) {
        const std::string text = item[1][1];
        if (text != "close") out.push_back({false, json::parse(text)});
      } else if (kind == 1) {
        const int32_t display = item[1][1];
        const uint8_t* pixels = session_get_rgba(kSession, display);
        if (pixels && on_frame) on_frame(pixels);
        sync_payload(wire_session_next_rgba(raw::session_id(kSession), display));
        out.push_back({true, nullptr});
      }
    }
    return out;
  }

  static std::array<uint8_t, 3> bgr_at(const uint8_t* pixels, int x, int y) {
    const uint8_t* p = pixels + (static_cast<size_t>(y) * 1920 + x) * 4;
    return {p[0], p[1], p[2]};
  }
};

// The frame-rate settings choose the peer's pace: the custom rate counts only under the "custom"
// image quality and within 5..120 frames a second.
TEST_F(SimulatedPeerSession, ThePeersPaceFollowsTheCustomFrameRate) {
  core_test_api::simulated_peer_settings().frame_interval = 33333us;
  ASSERT_EQ(sync_payload(add_session(kSession, "123456789")), "");
  const struct {
    const char* name;
    const char* quality;
    int32_t session_fps;  // 0 sends none
    std::chrono::microseconds pace;
  } rows[] = {
      {"balanced ignores a custom rate", "balanced", 5, 33333us},
      {"custom at 5", "custom", 5, 200000us},
      {"custom at 120", "custom", 120, 8333us},
      {"121 is refused and 120 stays", "custom", 121, 8333us},
      {"back to balanced: the peer's own pace", "balanced", 0, 33333us},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reply_of(wire_session_set_image_quality, raw::session_id(kSession), raw::text(row.quality));
    if (row.session_fps) reply_of(wire_session_set_custom_fps, raw::session_id(kSession), row.session_fps);
    EXPECT_EQ(core_test_api::peer_state(kSession)->frame_interval, row.pace);
  }
  // A user default outside the range counts for nothing; at its edge it is the pace.
  const std::pair<const char*, std::chrono::microseconds> defaults[] = {{"4", 33333us}, {"5", 200000us}, {"121", 33333us}};
  for (const auto& [fps, pace] : defaults) {
    SCOPED_TRACE(fps);
    core_test_api::close_all_sessions();
    reply_of(wire_main_set_peer_option, raw::text("987654321"), raw::text("image_quality"), raw::text("custom"));
    reply_of(wire_main_set_user_default_option, raw::text("custom-fps"), raw::text(fps));
    ASSERT_EQ(sync_payload(add_session(kSession, "987654321")), "");
    reply_of(wire_session_set_image_quality, raw::session_id(kSession), raw::text("custom"));
    EXPECT_EQ(core_test_api::peer_state(kSession)->frame_interval, pace);
  }
}

// Asked for 5 frames a second, the peer sends 5 frames between two of its quality reports, which
// say what it sent.
TEST_F(SimulatedPeerSession, AtFiveFramesASecondQualityReportsCountFiveFramesAndSayWhatThePeerSends) {
  ASSERT_EQ(sync_payload(add_session(kSession, "123456789")), "");
  reply_of(wire_session_set_image_quality, raw::session_id(kSession), raw::text("custom"));
  reply_of(wire_session_set_custom_fps, raw::session_id(kSession), 5);
  int64_t port = next_port();
  wire_session_start(port, raw::session_id(kSession), raw::text("123456789"));

  size_t seen = 0;
  std::vector<int> frames_between;  // frames after each report, up to the next
  std::vector<json> reports;
  ASSERT_TRUE(eventually(
      [&] {
        for (const Item& item : pump(port, seen)) {
          if (item.frame) {
            if (!frames_between.empty()) ++frames_between.back();
          } else if (item.event.value("name", "") == "update_quality_status") {
            reports.push_back(item.event);
            frames_between.push_back(0);
          }
        }
        return reports.size() >= 3;
      },
      20s))
      << "reports: " << reports.size();
  for (size_t i = 0; i + 1 < frames_between.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(frames_between[i], 4);
    EXPECT_LE(frames_between[i], 6);
  }
  const json& last = reports.back();
  const int fps = json::parse(last["fps"].get<std::string>()).at("0").get<int>();
  EXPECT_GE(fps, 4);
  EXPECT_LE(fps, 6);
  // 5 frames of 1920 x 1080 x 4 bytes a second are about 39.55 MB/s.
  const std::string speed = last["speed"];
  ASSERT_TRUE(speed.ends_with("MB/s")) << speed;
  EXPECT_NEAR(std::stod(speed), 39.55, 8.0) << speed;
  EXPECT_EQ(last["target_bitrate"], std::to_string(1920 * 1080 * 4 * 8 * 5 / 1000));
  EXPECT_EQ(last["codec_format"], "VP9");
  EXPECT_EQ(last["chroma"], "4:2:0");
  EXPECT_FALSE(last["delay"].get<std::string>().empty());
  EXPECT_NO_THROW((void)std::stoi(last["delay"].get<std::string>()));
}

// "Record" writes the frames as PNG files with an index into the recording folder the settings
// name; a folder that cannot be made starts no recording.
TEST_F(SimulatedPeerSession, ARecordingIsAFolderOfPngFramesWithAnIndexInTheChosenFolder) {
  const auto root = core_test::temp_home->home() / "Clips";
  reply_of(wire_main_set_local_option, raw::text("video-save-directory"), raw::text(root.string().c_str()));
  int64_t port = start_session(kSession, "123456789");
  size_t seen = 0;
  auto status = [&](const char* wanted) {
    return eventually([&] {
      for (const Item& item : pump(port, seen))
        if (!item.frame && item.event.value("name", "") == "record_status" && item.event["start"] == wanted) return true;
      return false;
    });
  };
  ASSERT_TRUE(eventually([&] { return !pump(port, seen).empty(); }));
  reply_of(wire_session_record_screen, raw::session_id(kSession), true);
  ASSERT_TRUE(status("true"));
  auto folders = core_test_api::peer_state(kSession)->recordings;
  ASSERT_EQ(folders.size(), 1u);
  const auto folder = folders[0];
  EXPECT_EQ(folder.parent_path(), root);
  auto index_lines = [&] {
    std::ifstream index(folder / "index.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(index, line);) lines.push_back(line);
    return lines;
  };
  ASSERT_TRUE(eventually([&] {
    pump(port, seen);
    return index_lines().size() >= 4;
  }, 30s));
  reply_of(wire_session_record_screen, raw::session_id(kSession), false);
  ASSERT_TRUE(status("false"));

  const auto lines = index_lines();
  EXPECT_EQ(lines[0], "# peer 123456789 display 0 1920x1080");
  std::set<std::string> listed;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    std::string name;
    long long ms = -1;
    row >> name >> ms;
    EXPECT_GE(ms, 0) << lines[i];
    listed.insert(name);
    std::ifstream png(folder / name, std::ios::binary);
    std::string head(24, '\0');
    ASSERT_TRUE(png.read(head.data(), 24)) << name;
    EXPECT_EQ(head.substr(1, 3), "PNG") << name;
    // IHDR: width and height, big-endian.
    auto u32 = [&](size_t at) {
      return (uint32_t{uint8_t(head[at])} << 24) | (uint32_t{uint8_t(head[at + 1])} << 16) |
             (uint32_t{uint8_t(head[at + 2])} << 8) | uint8_t(head[at + 3]);
    };
    EXPECT_EQ(u32(16), 1920u);
    EXPECT_EQ(u32(20), 1080u);
  }
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".png") on_disk.insert(entry.path().filename().string());
  EXPECT_EQ(listed, on_disk) << "the index lists every frame written, and nothing else";
  EXPECT_TRUE(listed.contains("frame-000001.png"));

  // A file where the folder should be: no recording starts.
  const auto blocked = core_test::temp_home->home() / "not-a-folder";
  std::ofstream(blocked) << "x";
  reply_of(wire_main_set_local_option, raw::text("video-save-directory"), raw::text(blocked.string().c_str()));
  reply_of(wire_session_record_screen, raw::session_id(kSession), true);
  ASSERT_TRUE(status("false"));
  EXPECT_FALSE(sync_payload(wire_session_get_is_recording(raw::session_id(kSession))).get<bool>());
}

// What Ctrl+Alt+Del and a restart did stands in the picture's top strip; a restarted peer is back
// at its sign-in screen.
TEST_F(SimulatedPeerSession, ThePictureShowsWhatCtrlAltDelAndARestartDid) {
  int64_t port = start_session(kSession, "123456789");
  size_t seen = 0;
  ASSERT_TRUE(eventually([&] { return !pump(port, seen).empty(); }));
  // The strip is black; its first glyph's top row starts one cell in: 'C' leaves its first column
  // dark, 'R' fills it. The picture's gradient is never black there, nor is its white square.
  constexpr int kStripX = 9, kStripY = 9, kFirstColumn = 14, kSecondColumn = 17, kRow = 11;
  const std::array<uint8_t, 3> black{0, 0, 0}, white{255, 255, 255}, lock_screen{0x60, 0x30, 0x20};
  auto shows = [&](std::function<bool(const uint8_t*)> wanted) {
    bool found = false;
    return eventually([&] {
      pump(port, seen, [&](const uint8_t* pixels) { found = found || wanted(pixels); });
      return found;
    });
  };
  reply_of(wire_session_ctrl_alt_del, raw::session_id(kSession));
  EXPECT_TRUE(shows([&](const uint8_t* p) {
    return bgr_at(p, kStripX, kStripY) == black && bgr_at(p, kFirstColumn, kRow) == black &&
           bgr_at(p, kSecondColumn, kRow) == white;
  })) << "CTRL+ALT+DEL in the top strip";
  EXPECT_EQ(core_test_api::peer_state(kSession)->notice, "CTRL+ALT+DEL");

  reply_of(wire_session_input_string, raw::session_id(kSession), raw::text("typed"));
  reply_of(wire_session_restart_remote_device, raw::session_id(kSession));
  EXPECT_TRUE(shows([&](const uint8_t* p) {
    return bgr_at(p, kStripX, kStripY) == black && bgr_at(p, kFirstColumn, kRow) == white &&
           bgr_at(p, 100, 540) == lock_screen;
  })) << "RESTARTED over the sign-in screen";
  const auto state = *core_test_api::peer_state(kSession);
  EXPECT_EQ(state.notice, "RESTARTED");
  EXPECT_TRUE(state.locked);
  EXPECT_EQ(state.typed, "") << "a restart forgets what was typed";
}

// A logged-in session's token lets a second session of the same peer in without a password; a
// wrong token or another peer's asks for it.
TEST_F(SimulatedPeerSession, TheConnectionTokenReusesTheLoginOfTheSamePeer) {
  int64_t port = start_session(kSession, "password-peer");
  ASSERT_TRUE(eventually([&] { return !posted_to(port).empty(); }));
  EXPECT_EQ(sync_payload(wire_session_get_conn_token(raw::session_id(kSession))), nullptr) << "none before the login";
  reply_of(wire_session_login, raw::session_id(kSession), raw::text(""), raw::text(""), raw::text("secret"), false);
  const json token = sync_payload(wire_session_get_conn_token(raw::session_id(kSession)));
  ASSERT_TRUE(token.is_string());
  EXPECT_EQ(token.get<std::string>().size(), 32u);
  EXPECT_EQ(sync_payload(wire_session_get_conn_token(raw::session_id("2a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9"))), nullptr);

  const std::string good = token.get<std::string>();
  const struct {
    const char* name;
    const char* peer;
    std::string token;
    const char* first_event;
  } rows[] = {
      {"the token of the peer's session", "password-peer", good, "peer_info"},
      {"a wrong token", "password-peer", good.substr(1) + "0", "msgbox"},
      {"another peer", "password-other", good, "msgbox"},
      {"an empty token", "password-peer", "", "msgbox"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(sync_payload(wire_session_add_sync(raw::session_id(kOtherSession), raw::text(row.peer), true, false, false,
                                                 false, false, raw::text(""), false, raw::text(""), false,
                                                 raw::text(row.token.c_str()), raw::text(""))),
              "");
    int64_t other = next_port();
    wire_session_start(other, raw::session_id(kOtherSession), raw::text(row.peer));
    ASSERT_TRUE(eventually([&] { return !posted_to(other).empty(); }));
    EXPECT_EQ(session_event_name(posted_to(other)[0]), row.first_event);
    reply_of(wire_session_close, raw::session_id(kOtherSession));
  }
}

// File copy and paste works on this machine, and the peer says it has it too.
TEST_F(SimulatedPeerSession, FileCopyAndPasteIsOfferedOnBothSides) {
  EXPECT_EQ(sync_payload(wire_main_has_file_clipboard()), true);
  int64_t port = start_session(kSession, "123456789");
  ASSERT_TRUE(eventually([&] { return !posted_to(port).empty(); }));
  const json info = json::parse(posted_to(port)[0][1][1].get<std::string>());
  ASSERT_EQ(info["name"], "peer_info");
  EXPECT_EQ(json::parse(info["platform_additions"].get<std::string>()).value("has_file_clipboard", false), true);
}

}  // namespace
}  // namespace bridge_test
