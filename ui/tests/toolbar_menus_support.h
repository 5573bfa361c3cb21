#pragma once
// Remote and camera pages in the window's shell (which holds the popup
// menus) with their toolbar, on a clock the test moves, against the core's
// scripted peers whose peer information the test writes, and its simulated
// ones.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <string>

#include "app_shell.h"
#include "desktop/session/toolbar/remote_toolbar_menus.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "toolbar_support.h"
#include "widgets/popup_menu.h"

namespace toolbar_menus_test {

using toolbar_test::answered;
using toolbar_test::calls_of;
using toolbar_test::run_task;
using toolbar_test::sid;

// What the scripted peer tells about itself.
struct PeerSpec {
  std::string platform = "Linux";
  std::string version = "1.3.0";
  bool privacyMode = false;
  std::string resolutions = R"([{"width":1920,"height":1080},{"width":1280,"height":720}])";
  std::string additions = "{}";
  // Each display: width, height, original width, original height.
  std::vector<std::array<int, 4>> displays = {{1280, 720, 1920, 1080}};
  std::string current = "0";
  // Sent after the peer info, as {"name": "permission", ...}; empty: none.
  std::map<std::string, bool> permissions;
};

inline std::string displaysJson(const PeerSpec& spec) {
  QJsonArray list;
  int x = 0;
  for (const auto& d : spec.displays) {
    list.append(QJsonObject{{"x", x}, {"y", 0}, {"width", d[0]}, {"height", d[1]}, {"cursor_embedded", 0},
                            {"original_width", d[2]}, {"original_height", d[3]}});
    x += d[0];
  }
  return QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
}

class MenusFixture : public toolbar_test::ToolbarFixture {
 protected:
  void SetUp() override {
    ToolbarFixture::SetUp();
    savedMachine_ = corvalis_core::test::simulated_machine();
    for (const char* key : {"hide-toolbar-voice-call", "hide-toolbar-display-settings", "hide-toolbar-keyboard-settings"}) {
      corvalis_core::test::set_buildin_option(key, "");
    }
    local("hide-recording-button", "");
  }
  void TearDown() override {
    for (const char* key : {"hide-toolbar-voice-call", "hide-toolbar-display-settings", "hide-toolbar-keyboard-settings"}) {
      corvalis_core::test::set_buildin_option(key, "");
    }
    corvalis_core::test::simulated_machine() = savedMachine_;
    ToolbarFixture::TearDown();
  }

  // A page in the window's shell; a scripted peer (its ID holds "scripted")
  // is told `spec`, a simulated one tells its own.
  template <class Page = ui::RemotePage>
  Page* openIn(const QString& peer, const PeerSpec& spec = {}, QSize size = QSize(1000, 700)) {
    // A page closed before leaves nothing behind in the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    events().setLifecycleState(ui::AppLifecycleState::resumed);
    Page* page = nullptr;
    ui::_runApp(ctx(), QStringLiteral("Menus"), [&] {
      ui::SessionPageArgs args;
      args.id = peer;
      page = new Page(ctx(), std::move(args));
      return page;
    }, ui::ThemeMode::light);
    engine_->window()->resize(size);
    engine_->window()->move(100, 100);
    engine_->window()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(engine_->window()));
    events().deliver(ui::WindowEventKind::focus);
    if (!page) return nullptr;
    if (peer.contains(QStringLiteral("scripted"))) {
      QJsonObject info = session_test::peer_info_event(displaysJson(spec), spec.current);
      info["platform"] = QString::fromStdString(spec.platform);
      info["version"] = QString::fromStdString(spec.version);
      info["features"] = spec.privacyMode ? R"({"privacy_mode":true})" : R"({"privacy_mode":false})";
      info["resolutions"] = QString::fromStdString(spec.resolutions);
      info["platform_additions"] = QString::fromStdString(spec.additions);
      inject(page->ffi(), info);
      EXPECT_TRUE(info_received(page->ffi()));
      if (!spec.permissions.empty()) {
        QJsonObject perms{{"name", "permission"}};
        for (const auto& [k, v] : spec.permissions) perms[QString::fromStdString(k)] = v ? "true" : "false";
        inject(page->ffi(), perms);
        crv_test::drain_events(std::chrono::milliseconds(5));
      }
      show_picture(page->ffi(), spec.displays.front()[0], spec.displays.front()[1]);
    }
    EXPECT_TRUE(crv_test::run_until([&] { return page->toolbar() && page->toolbar()->drawn(); },
                                    std::chrono::seconds(20)));
    // The toolbar can be drawn before a simulated peer's first image; until that image the page's
    // waiting layer lies over the toolbar and takes its clicks.
    EXPECT_TRUE(crv_test::run_until(
        [&] {
          if (page->ffi().ffiModel().sessionState().awaitingFirstImage().value()) return false;
          if constexpr (std::is_same_v<Page, ui::RemotePage>) return page->waitingOverlay() == nullptr;
          return true;
        },
        std::chrono::seconds(20)))
        << "the first image is shown";
    crv_test::drain_events(std::chrono::milliseconds(5));
    return page;
  }

  QWidget* panel(ui::SessionPage* page) { return page->toolbar()->panel(); }
  template <class W = QWidget>
  W* entry(ui::SessionPage* page, const char* name) {
    return panel(page)->findChild<W*>(QString::fromLatin1(name));
  }

  // Opens an icon submenu button and waits until its sections have arrived.
  ui::PopupMenuRoute* openMenu(QWidget* button) {
    auto* icon = qobject_cast<ui::IconSubmenuButton*>(button);
    if (!icon) icon = button->findChild<ui::IconSubmenuButton*>();
    EXPECT_NE(icon, nullptr);
    if (!icon) return nullptr;
    crv_test::drain_events(std::chrono::milliseconds(5));
    click(icon);
    EXPECT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) != nullptr; }));
    settle();
    return ui::currentPopupMenu(ctx());
  }
  // Every section of the open menus has its rows.
  void settle() {
    EXPECT_TRUE(crv_test::run_until([&] {
      for (auto* route : ui::openPopupMenus(ctx())) {
        for (auto* s : route->findChildren<ui::MenuSection*>()) {
          if (!s->filled()) return false;
        }
      }
      return true;
    }));
    crv_test::drain_events(std::chrono::milliseconds(5));
  }
  template <class W = QWidget>
  W* row(const char* name) {
    for (auto* route : ui::openPopupMenus(ctx())) {
      if (auto* w = route->findChild<W*>(QString::fromLatin1(name))) return w;
    }
    return nullptr;
  }
  // The names of a menu's rows, sections opened up, in order.
  std::vector<std::string> rowNames(ui::PopupMenuBody* body) {
    std::vector<std::string> out;
    std::function<void(QWidget*)> add = [&](QWidget* w) {
      if (auto* s = qobject_cast<ui::MenuSection*>(w)) {
        for (auto* r : s->rows()) add(r);
        return;
      }
      if (qobject_cast<ui::PopupMenuDivider*>(w)) {
        out.push_back("-");
        return;
      }
      out.push_back(w->objectName().toStdString());
    };
    for (auto* item : body->items()) add(item);
    return out;
  }
  void closeMenus() {
    for (auto* route : ui::openPopupMenus(ctx())) route->pop();
    crv_test::drain_events(std::chrono::milliseconds(5));
  }
  QString viewStyle(ui::FFI& ffi) {
    std::optional<QString> out;
    EXPECT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid id, std::optional<QString>& out) -> QCoro::Task<void> {
      auto got = co_await b.sessionGetViewStyle(id);
      out = got.value_or(std::nullopt);
    }(bridge(), ffi.sessionId(), out)));
    return out.value_or(QString());
  }

  corvalis_core::SimulatedMachine savedMachine_;
};

}  // namespace toolbar_menus_test
