#pragma once
// A shown window with one session aggregate on a scripted peer: the session's
// own dialog manager, the peer's events injected by the test, and a
// connection closer that records which tabs were asked to close.

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/ffi_model.h"
#include "models/model.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/msg_box.h"

namespace session_dialogs_test {

class SessionDialogsFixture : public std_dialogs_test::StdDialogsFixture {
 protected:
  void SetUp() override {
    StdDialogsFixture::SetUp();
    ui::setConnectionCloser(ctx(), [this](std::optional<QString> id) { closed_.push_back(id.value_or("<selected>")); });
  }
  void TearDown() override {
    sessions_.clear();
    corvalis_core::test::close_all_sessions();
    StdDialogsFixture::TearDown();
  }

  // A started session with a scripted peer that has reported itself as `version`.
  ui::FFI& started(const QString& peerId, const QString& version = QStringLiteral("1.3.0")) {
    sessions_.push_back(std::make_unique<ui::FFI>(ctx()));
    ui::FFI& ffi = *sessions_.back();
    ui::installDialogPrompts(ffi);
    ffi.start(peerId);
    QJsonObject info{{"name", "peer_info"},           {"version", version},
                     {"username", "user"},            {"hostname", "host"},
                     {"platform", "Linux"},           {"sas_enabled", "false"},
                     {"current_display", "0"},        {"features", R"({"privacy_mode":false})"},
                     {"platform_additions", "{}"},    {"resolutions", "[]"},
                     {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])"}};
    EXPECT_TRUE(corvalis_core::test::inject_session_event(
        sid_of(ffi), QJsonDocument(info).toJson(QJsonDocument::Compact).toStdString()));
    EXPECT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().peerInfo().infoReceived.value(); }));
    // The peer info takes every dialog down; later dialogs are the test's.
    crv_test::drain_events(std::chrono::milliseconds(5));
    return ffi;
  }

  static std::string sid_of(const ui::FFI& ffi) {
    return ffi.sessionId().toString(QUuid::WithoutBraces).toStdString();
  }
  static ui::CustomAlertDialog* newest_of(ui::FFI& ffi) {
    const auto tags = sessionDialogs(ffi).tags();
    if (tags.empty()) return nullptr;
    auto* barrier = sessionDialogs(ffi).entry(tags.back());
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }
  template <class W>
  static W* in_newest_of(ui::FFI& ffi, const QString& name = {}) {
    auto* d = newest_of(ffi);
    return d ? d->findChild<W*>(name) : nullptr;
  }

  std::vector<std::unique_ptr<ui::FFI>> sessions_;
  // The tabs closeConnection was asked to close, in order.
  std::vector<QString> closed_;
};

}  // namespace session_dialogs_test
