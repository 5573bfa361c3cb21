/*
 * Checks how the application name, the home folder and the user number become config, log and
 * socket paths. Tests change the name, HOME or the fake platform's db_home and then ask for paths
 * again, so each call must work from the current values and not from a remembered result.
 */
#include "zev_common/config/paths.h"

#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

using PathsTest = ConfigTest;

TEST_F(PathsTest, FilesAndFoldersFollowTheApplicationName) {
  struct Case {
    std::string app;
    std::string folder;
    std::vector<std::string> files;  // "", "2", "_local"
  };
  // A space becomes a hyphen in the preferences folder alone: "My App" gives
  // com.tallowmere.My-App, but the file names and the log folder keep the space. A dot stays as it
  // is.
  const std::vector<Case> cases = {
      {"Amberlyn",
       "Library/Preferences/com.tallowmere.Amberlyn",
       {"Amberlyn.toml", "Amberlyn2.toml", "Amberlyn_local.toml"}},
      {"My App",
       "Library/Preferences/com.tallowmere.My-App",
       {"My App.toml", "My App2.toml", "My App_local.toml"}},
      {"My.App",
       "Library/Preferences/com.tallowmere.My.App",
       {"My.App.toml", "My.App2.toml", "My.App_local.toml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    set_app_name(c.app);
    const auto folder = home_ / c.folder;
    EXPECT_EQ(config_folder_path(""), folder.string() + "/");
    EXPECT_EQ(config_file_path(""), folder / c.files[0]);
    EXPECT_EQ(config_file_path("2"), folder / c.files[1]);
    EXPECT_EQ(config_file_path("_local"), folder / c.files[2]);
    EXPECT_EQ(log_folder_path(), home_ / "Library/Logs" / c.app);
  }
}

TEST_F(PathsTest, AbsoluteNameReplacesTheFolder) {
  // Joining an absolute path onto a folder discards the folder, as std::filesystem does.
  EXPECT_EQ(config_folder_path("/etc/x"), "/etc/x");
}

TEST_F(PathsTest, ApplicationSupportInHomeIsReplacedToo) {
  // The replacement works on the whole path, so a home that itself contains "Application Support"
  // is rewritten too.
  const auto home = home_ / "Application Support" / "u";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(config_file_path(""),
            home_ / "Preferences/u/Library/Preferences/com.tallowmere.Amberlyn/Amberlyn.toml");
}

TEST_F(PathsTest, WithoutAnyHomeEveryPathIsEmpty) {
  ::unsetenv("HOME");
  EXPECT_EQ(config_folder_path("x"), "");
  EXPECT_EQ(config_file_path("2"), "");
  EXPECT_EQ(log_folder_path(), "");
  // db_home is the fallback once HOME is unset; paths are empty when both are lacking.
  platform_->db_home = home_.string();
  EXPECT_EQ(config_file_path(""),
            home_ / "Library/Preferences/com.tallowmere.Amberlyn/Amberlyn.toml");
}

TEST_F(PathsTest, IpcSocketFolders) {
  struct Case {
    std::string postfix;
    std::string path;
  };
  // "_service" and "_uinput_keyboard" go to the shared service folder. The near matches "_uinput"
  // and "_service_x" stay in the folder of user 501.
  const std::vector<Case> cases = {
      {"_service", "/tmp/Amberlyn-service/ipc_service"},
      {"_uinput_keyboard", "/tmp/Amberlyn-service/ipc_uinput_keyboard"},
      {"_uinput", "/tmp/Amberlyn-501/ipc_uinput"},
      {"_service_x", "/tmp/Amberlyn-501/ipc_service_x"},
      {"", "/tmp/Amberlyn-501/ipc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_socket_path(c.postfix), c.path) << c.postfix;
  EXPECT_EQ(ipc_socket_folder(0, ""), "/tmp/Amberlyn-0");
  set_app_name("My App");
  EXPECT_EQ(Config::ipc_path("_service"), "/tmp/My App-service/ipc_service");
}

}  // namespace
}  // namespace zev_common::config::testing
