#pragma once
// Terminal windows made as the multi-window plug-in makes them, against the core's simulated
// peers with real shells and the core's call record on. The program keeps HOME in a temporary
// folder (app_test::TempHome).

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/terminal/terminal_page.h"
#include "desktop/terminal/terminal_tab_page.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/window_context.h"
#include "main.h"
#include "models/terminal_model.h"
#include "qt_test_support.h"

namespace terminal_test {

using app_test::calls_of;

// Generous: real shells on a loaded machine under the sanitizers.
inline constexpr auto kPatience = std::chrono::seconds(30);

inline QString json_text(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Runs `task` to its end; false when it did not end within the patience.
inline bool run_task(QCoro::Task<void> task) { return crv_test::run_task(std::move(task), kPatience); }

class TerminalWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
    main_ = std::make_unique<engine::Engine>(0, 0, &ui::app_main);
    mw_ = &main_->registrar_for("MultiWindowPlugin").add_plugin(std::make_unique<engine::MultiWindowPlugin>(*main_));
  }
  void TearDown() override {
    corvalis_core::test::close_all_sessions();
    main_.reset();
    crv_test::drain_events(std::chrono::milliseconds(20));
    corvalis_core::test::build_flavour() = {};
  }

  // A terminal window for `args` (the window argument map, "type" added), shown at a known size
  // with its first tab's terminal open.
  engine::Engine& open_window(QJsonObject args) {
    args.insert(QStringLiteral("type"), 5);
    const qint64 id = mw_->create_window(json_text(args));
    auto& e = *mw_->engine_for(id);
    e.window()->setGeometry(40, 40, 900, 560);
    EXPECT_TRUE(crv_test::run_until(
        [&] {
          auto tabs = ui::terminalTabsState(ctx(e));
          return e.window()->isVisible() && tabs && tabs->frame() && tabs->controller()->length() > 0;
        },
        kPatience));
    return e;
  }
  engine::Engine& open_window(const QString& peer) { return open_window(QJsonObject{{"id", peer}}); }

  ui::WindowContext& ctx(engine::Engine& e) { return ui::window_context(e); }
  ui::CorvalisImpl& core(engine::Engine& e) { return **ui::bind(ctx(e)); }
  std::shared_ptr<ui::TerminalTabsState> tabs(engine::Engine& e) { return ui::terminalTabsState(ctx(e)); }
  QStringList keys(engine::Engine& e) { return tabs(e)->remoteList(); }
  ui::TerminalPage* page(engine::Engine& e, const QString& key) { return tabs(e)->page(key); }

  // Waits until every tab's terminal is open.
  bool all_open(engine::Engine& e) {
    return crv_test::run_until(
        [&] {
          for (const QString& key : keys(e)) {
            auto* p = page(e, key);
            if (!p || !p->terminalModel().isOpen()) return false;
          }
          return true;
        },
        kPatience);
  }

  // A window message from the main window, and its reply.
  engine::MethodReply send(engine::Engine& e, const char* method, QVariant argument = {}) {
    std::optional<engine::MethodReply> reply;
    mw_->invoke_method(0, e.window_id(), QString::fromLatin1(method), std::move(argument),
                       [&](engine::MethodReply r) { reply = std::move(r); });
    EXPECT_TRUE(crv_test::run_until([&] { return reply.has_value(); }, kPatience)) << method;
    return reply.value_or(engine::MethodReply::not_implemented());
  }

  void set_local_option(engine::Engine& e, const char* key, const char* value) {
    auto stored = crv_test::await_task(core(e).mainSetLocalOption(QString::fromLatin1(key), QString::fromLatin1(value)),
                                       kPatience);
    ASSERT_TRUE(stored && stored->has_value()) << key;
  }
  void set_peer_option(engine::Engine& e, const QString& peer, const char* key, const char* value) {
    auto stored = crv_test::await_task(
        core(e).mainSetPeerOption(peer, QString::fromLatin1(key), QString::fromLatin1(value)), kPatience);
    ASSERT_TRUE(stored && stored->has_value()) << key;
  }

  // What the shell of a tab shows, line by line.
  static QString screen_text(ui::TerminalPage& p) { return p.terminalModel().terminal().bufferText().join('\n'); }

  std::unique_ptr<engine::Engine> main_;
  engine::MultiWindowPlugin* mw_ = nullptr;
};

}  // namespace terminal_test
