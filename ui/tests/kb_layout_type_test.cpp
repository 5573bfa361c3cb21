// The local keyboard's layout type: the window's copy, and the rule that no
// session of this build asks for it when its first image arrives.

#include "session_pages_support.h"

#include "widgets/kb_layout_type_chooser.h"
#include "widgets/overlay_dialog.h"

namespace {

using namespace pages_test;

class KBLayoutTypeTest : public PagesFixture {
 protected:
  // Writes the type to the core only; the window's copy is left as it was. The text is passed as a
  // parameter rather than captured, because a coroutine keeps its parameters in its own frame,
  // while captures live in the lambda object and can be gone when it resumes.
  void store(const QString& type) {
    ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QString t) -> QCoro::Task<void> {
      co_await b.setLocalKbLayoutType(t);
    }(bridge(), type)));
  }
};

// Storing ISO in the core leaves the window's value empty; loadKBLayoutType is the step that
// brings it over.
TEST_F(KBLayoutTypeTest, TheWindowsCopyIsEmptyUntilReadFromTheCore) {
  store(QStringLiteral("ISO"));
  EXPECT_EQ(ui::kbLayoutType(ctx()).value.value(), "");
  ui::loadKBLayoutType(ctx());
  EXPECT_EQ(ui::kbLayoutType(ctx()).value.value(), "ISO");
}

// The rows vary the platform, the stored type and the kind of page, including Windows with nothing
// stored, and each expects the same outcome: no dialog, and no read or write of the layout type.
TEST_F(KBLayoutTypeTest, ASessionStartNeverOpensTheChooser) {
  struct Row {
    const char* platform;
    const char* stored;
    bool camera;
  };
  const std::vector<Row> rows = {{"Windows", "", false},
                                 {"Linux", "ISO", false},
                                 {"Mac OS", "Not ISO", false},
                                 {"Windows", "", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + (r.camera ? " camera" : " remote"));
    EXPECT_EQ(ui::getLocalPlatformForKBLayoutType(QString::fromLatin1(r.platform)), "");
    store(QString::fromLatin1(r.stored));
    // Cleared after store(), so that its own write to the core is not counted by the checks for
    // empty call lists below.
    corvalis_core::test::clear_recorded_calls();
    // The cast makes SessionPage* the type of the whole conditional, so the remote page converts
    // to it as well.
    ui::SessionPage* page = r.camera
                                ? static_cast<ui::SessionPage*>(show_page<ui::ViewCameraPage>())
                                : show_page<ui::RemotePage>();
    auto event = session_test::peer_info_event(frames_test::displays_json({{1280, 720}}));
    event[QStringLiteral("platform")] = QString::fromLatin1(r.platform);
    inject(page->ffi(), event);
    ASSERT_TRUE(info_received(page->ffi()));
    show_picture(page->ffi(), 1280, 720);
    // The first-image steps ran to their end: they ask for the recording state last.
    ASSERT_TRUE(crv_test::run_until([&] {
      for (const auto& c : calls_of("wire_session_get_is_recording")) {
        // The first argument is the session id. Comparing it keeps a call made for another session
        // from ending the wait early.
        if (c.args[0] == sid(page->ffi())) return true;
      }
      return false;
    }));
    // These checks prove an absence, so they mean something only after the wait above has seen the
    // last first-image step.
    EXPECT_TRUE(sessionDialogs(page->ffi()).tags().empty());
    EXPECT_TRUE(calls_of("wire_get_local_kb_layout_type").empty());
    EXPECT_TRUE(calls_of("wire_set_local_kb_layout_type").empty());
    // Each row opens its own page; closing it here keeps this session's dialogs and calls out of
    // the next row.
    close_page(page);
  }
}

}  // namespace
