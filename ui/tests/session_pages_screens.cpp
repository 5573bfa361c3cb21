// The remote-desktop page with its picture, cursor and quality monitor, and
// the camera page, rendered offscreen for people to look at.

#include <QDir>

#include "session_pages_support.h"

#include "models/quality_monitor_model.h"

namespace {

using namespace pages_test;

// Builds a remote or camera page of 900 by 560 against a scripted peer, gives it a picture and
// quality figures, and writes a grab of the whole window as a PNG under SCREENS_DIR. with_picture
// has to run before save, because it creates the page the window shows. The pixels are compared
// with nothing: the checks cover the setup steps and the writing of the file.
class PageScreens : public PagesFixture {
 protected:
  void show_quality(ui::SessionPage& page) {
    ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QUuid id) -> QCoro::Task<void> {
      co_await b.sessionToggleOption(id, QStringLiteral("show-quality-monitor"));
    }(bridge(), page.ffi().sessionId())));
    ASSERT_TRUE(run_task(page.ffi().qualityMonitorModel().checkShowQualityMonitor(page.ffi().sessionId())));
    inject(page.ffi(), QJsonObject{{"name", "update_quality_status"},
                                   {"speed", "1.52 MB/s"},
                                   {"fps", R"({"0":30})"},
                                   {"delay", "24"},
                                   {"target_bitrate", "2000"},
                                   {"codec_format", "VP9"},
                                   {"chroma", "4:2:0"}});
    // The injected status reaches the model through the event loop, so wait for a field of it;
    // otherwise the grab could show an empty monitor.
    ASSERT_TRUE(crv_test::run_until([&] { return page.ffi().qualityMonitorModel().data().delay.has_value(); }));
  }
  // A page of the screens' size showing a picture of `picture` and the
  // quality monitor.
  template <class Page>
  Page* with_picture(QSize picture) {
    const QSize size(900, 560);
    auto* page = show_page<Page>({}, size);
    set_area(page->ffi(), QSizeF(size), 1.0);
    peer_info(*page, "0", {{picture.width(), picture.height()}});
    show_picture(page->ffi(), picture.width(), picture.height());
    // The view style is worked out again here because the area and the picture's size have to be
    // in place first.
    EXPECT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
    show_quality(*page);
    return page;
  }

  void save(const char* name) {
    crv_test::drain_events(std::chrono::milliseconds(50));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(engine_->window()->grab().save(path)) << path.toStdString();
  }
};

TEST_F(PageScreens, RemotePageWithQualityMonitorAndCursor) {
  auto* page = with_picture<ui::RemotePage>(QSize(1280, 800));
  page->showRemoteCursor().set(true);
  page->remoteCursorMoved().set(true);
  save("pages_remote");
}

TEST_F(PageScreens, CameraPage) {
  with_picture<ui::ViewCameraPage>(QSize(640, 480));
  save("pages_camera");
}

}  // namespace
