// The session toolbar docked at each edge, collapsed to its handle, and
// while its handle is dragged, rendered offscreen for people to look at.

#include <QDir>

#include "toolbar_support.h"

namespace {

using toolbar_test::run_task;
using toolbar_test::ToolbarFixture;

// Turns toolbar states into PNG files; the checks cover the setup and the saving, not how the
// picture looks. docked() opens a page with two displays at the given edge and fraction, the test
// then brings the toolbar into its state, and save() grabs the whole window. save() therefore has
// to run while the page is still open and, for the drag, before the button is released.
class ToolbarScreens : public ToolbarFixture {
 protected:
  ui::RemotePage* docked(const char* edge, double fraction) {
    local_bool("allow-multi-edge-toolbar-dock", true);
    // The edge and fraction are stored from the callback, so they are in place before the peer's
    // information and the first image arrive.
    auto* page = open(QStringLiteral("scripted-screens-%1").arg(QLatin1String(edge)),
                      [&](ui::RemotePage& p) {
                        peer_option(p.ffi(), "remote-menubar-edge", edge);
                        peer_option(p.ffi(), "remote-menubar-frac", ui::fractionText(fraction));
                      },
                      {{1280, 720}, {1920, 1080}});
    set_area(page->ffi(), QSizeF(page->size()), 1.0);
    EXPECT_TRUE(run_task(page->ffi().canvasModel().updateViewStyle()));
    return page;
  }

  void save(const char* name) {
    crv_test::drain_events(std::chrono::milliseconds(50));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(engine_->window()->grab().save(path)) << path.toStdString();
  }
};

TEST_F(ToolbarScreens, EachEdge) {
  const struct {
    const char* edge;
    double fraction;
    const char* name;
  } rows[] = {{"top", 0.5, "toolbar_top"},
              {"right", 0.3, "toolbar_right"},
              {"bottom", 0.8, "toolbar_bottom"},
              {"left", 0.5, "toolbar_left"}};
  for (const auto& row : rows) {
    auto* page = docked(row.edge, row.fraction);
    save(row.name);
    close_page(page);
  }
}

TEST_F(ToolbarScreens, CollapsedToTheHandle) {
  local_bool("allow-monitor-switch-main-toolbar", true);
  local_bool("allow-monitor-switch-min-toolbar", true);
  auto* page = docked("top", 0.5);
  page->toolbarState()->collapse.set(true);
  save("toolbar_handle");
}

TEST_F(ToolbarScreens, DragPreview) {
  auto* page = docked("top", 0.5);
  ui::RemoteToolbar& toolbar = *page->toolbar();
  const QPoint start = at(toolbar.handle()->grip());
  QTest::mousePress(handle(), Qt::LeftButton, {}, start);
  QTest::mouseMove(handle(), start + QPoint(20, 20));
  // The first move starts the drag; this one goes to 10 pixels from the right edge and 260 from
  // the top, so the right edge is the one previewed.
  QTest::mouseMove(handle(), at(&toolbar, QPoint(toolbar.width() - 10, 260)));
  save("toolbar_drag_preview");
  QTest::mouseRelease(handle(), Qt::LeftButton, {}, at(&toolbar, QPoint(toolbar.width() - 10, 260)));
}

}  // namespace
