/*
 * Gives each test its own engine and bridge, then balances the probe's counts at the end. SetUp
 * resets the probe before it creates the bridge, so the call counts include the bridge's own
 * set-up. TearDown joins the probe's threads and drains events first, so the counts are read only
 * once those threads have ended.
 */
#pragma once
// One engine with its bridge over the probe library's entry points.

#include <gtest/gtest.h>

#include "bridge/corvalis_impl.h"
#include "bridge_probe.h"
#include "engine/engine.h"
#include "qt_test_support.h"

namespace crv_test {

// The probe's entry points, as the generated table would hold them.
struct ProbeSymbols {
  ui::NativeSymbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*, wire_StringList*, wire_int_32_list*, bool,
                        int32_t, uintptr_t, uint32_t, wire_uint_8_list*)>
      describe_args{"wire_probe_describe_args"};
  ui::NativeSymbol<void(int64_t, wire_uint_8_list*)> async_reply{"wire_probe_async_reply"};
  ui::NativeSymbol<void(int64_t)> async_twice{"wire_probe_async_twice"};
  ui::NativeSymbol<ui::WireSyncReturn(wire_uint_8_list*)> sync_text{"wire_probe_sync_text"};
  ui::NativeSymbol<void(int64_t, int32_t, int32_t)> stream{"wire_probe_stream"};
  ui::NativeSymbol<ui::WireSyncReturn()> late{"wire_probe_late"};
  ui::NativeSymbol<void(int64_t)> missing_async{"wire_probe_not_there"};
  ui::NativeSymbol<ui::WireSyncReturn()> missing_sync{"wire_probe_not_there_either"};
  ui::NativeSymbol<void(int64_t, int32_t, int32_t)> missing_stream{"wire_probe_no_stream"};
};

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_reset();
    auto created = ui::CorvalisImpl::create(engine);
    ASSERT_TRUE(created) << created.error().to_string().toStdString();
    impl = std::move(*created);
  }
  void TearDown() override {
    probe_join_threads();
    drain_events(std::chrono::milliseconds(10));
    // probe_reset leaves this count alone, so a record leaked by one test also shows in later
    // tests of the same process.
    EXPECT_EQ(probe_live_arg_records(), 0) << "an argument record was not handed to the core";
    EXPECT_EQ(probe_sync_frees(), probe_sync_results()) << "a synchronous result was not freed exactly once";
  }

  ui::CorvalisPlatform& platform() { return impl->platform(); }

  // Declared before `impl`: members are destroyed in reverse order, so the bridge goes while its
  // engine still exists.
  engine::Engine engine{0, 0, {}};
  std::unique_ptr<ui::CorvalisImpl> impl;
  ProbeSymbols symbols;
};

}  // namespace crv_test
