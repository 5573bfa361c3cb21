// The connection-state values the handler answers from.
#include <gtest/gtest.h>

#include "ipc/payloads.h"
#include "server/connection_state.h"

namespace service::testing {
namespace {

using server::Clock;
using server::RemoteModify;
using Action = ipc::SwitchSidesAction;

const server::Uuid kUuid{1, 2, 3, 4, 5, 6, 0x47, 8, 0x89, 10, 11, 12, 13, 14, 15, 16};
const server::Uuid kOther{9, 9, 9, 9, 9, 9, 0x49, 9, 0x89, 9, 9, 9, 9, 9, 9, 9};

// The state under test belongs to the process, so it is reset on both sides of each test: nothing
// is inherited from an earlier test and nothing is left for the next.
class ConnectionStateTest : public ::testing::Test {
 protected:
  void SetUp() override { server::reset_connection_state(); }
  void TearDown() override { server::reset_connection_state(); }
  // Writes the entry straight into the table, which lets a test choose its timestamp. An entry
  // with the same id is overwritten, and the lock is released on return.
  void store_token(const std::string& id, Clock::time_point time, const server::Uuid& uuid) {
    std::lock_guard lock(server::SWITCH_SIDES_TOKENS().lock);
    server::SWITCH_SIDES_TOKENS().entries[id] = {time, uuid, false};
  }
};

// The limit is exclusive: an age of 9,900 ms still passes, exactly 10,000 ms does not. A timestamp
// ahead of the clock gives a negative age and is accepted too.
TEST_F(ConnectionStateTest, SwitchSidesTokensExpireAfterTenWholeSeconds) {
  const auto now = Clock::now();
  store_token("young", now - std::chrono::milliseconds(9900), kUuid);
  store_token("old", now - std::chrono::milliseconds(10000), kUuid);
  store_token("future", now + std::chrono::seconds(30), kUuid);
  EXPECT_TRUE(server::check_switch_sides_uuid(kUuid, Action::Check, "young", now));
  EXPECT_FALSE(server::check_switch_sides_uuid(kUuid, Action::Check, "old", now));
  EXPECT_TRUE(server::check_switch_sides_uuid(kUuid, Action::Check, "future", now));
  // The refused check must also have erased the expired entry, which its return value alone would
  // not show.
  std::lock_guard lock(server::SWITCH_SIDES_TOKENS().lock);
  EXPECT_EQ(server::SWITCH_SIDES_TOKENS().entries.count("old"), 0u);
}

TEST_F(ConnectionStateTest, CheckKeepsAndConsumeUsesUpTheToken) {
  const auto now = Clock::now();
  store_token("k", now, kUuid);
  // A Consume with the wrong uuid must leave the token usable, as the next three checks rely on it
  // still being there.
  EXPECT_FALSE(server::check_switch_sides_uuid(kOther, Action::Consume, "k", now));
  EXPECT_TRUE(server::check_switch_sides_uuid(kUuid, Action::Check, "k", now));
  EXPECT_TRUE(server::check_switch_sides_uuid(kUuid, Action::Check, "k", now));
  EXPECT_TRUE(server::check_switch_sides_uuid(kUuid, Action::Consume, "k", now));
  // Once consumed, the token fails for both actions, just as an id that was never stored does.
  EXPECT_FALSE(server::check_switch_sides_uuid(kUuid, Action::Consume, "k", now));
  EXPECT_FALSE(server::check_switch_sides_uuid(kUuid, Action::Check, "k", now));
  EXPECT_FALSE(server::check_switch_sides_uuid(kUuid, Action::Check, "missing", now));
}

TEST_F(ConnectionStateTest, RemoteModifyRefusalWins) {
  struct Row {
    std::vector<RemoteModify> records;
    std::optional<bool> result;
  };
  const std::vector<Row> rows = {
      {{}, std::nullopt},
      {{RemoteModify::Unset}, std::nullopt},
      {{RemoteModify::Allowed, RemoteModify::Unset}, true},
      {{RemoteModify::Allowed, RemoteModify::Refused}, false},
      {{RemoteModify::Refused, RemoteModify::Allowed}, false},
  };
  for (const auto& row : rows) {
    {
      // The inner block releases the lock before the function under test is called.
      std::lock_guard lock(server::CONTROL_PERMISSION_RECORDS().lock);
      server::CONTROL_PERMISSION_RECORDS().records = row.records;
    }
    EXPECT_EQ(server::control_permissions_remote_modify(), row.result);
  }
}

TEST_F(ConnectionStateTest, ActiveConnectionsAndVideoCount) {
  EXPECT_TRUE(server::has_no_active_connections());
  server::CONTROLLING_SESSION_COUNT() = 1;
  EXPECT_FALSE(server::has_no_active_connections());
  // Back to zero, so that the next false result can come only from the id list.
  server::CONTROLLING_SESSION_COUNT() = 0;
  {
    std::lock_guard lock(server::ACTIVE_CONNECTION_IDS().lock);
    server::ACTIVE_CONNECTION_IDS().ids = {4};
  }
  EXPECT_FALSE(server::has_no_active_connections());
  {
    std::lock_guard lock(server::VIDEO_CONNECTIONS().lock);
    // One flag of the three is true and the expected count is 2, so the count is not simply the
    // number of true flags.
    server::VIDEO_CONNECTIONS().flagged = {false, true, false};
  }
  EXPECT_EQ(server::video_connection_count(), 2u);
}

}  // namespace
}  // namespace service::testing
