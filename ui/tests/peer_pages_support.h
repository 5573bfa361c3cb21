/*
 * Builds the peer tab page on demand inside the fixture's window, feeds it synthetic input and
 * puts back the options a test changed. SetUp blanks the stored options once the base fixture has
 * made the window. The first call of page() makes the page and later calls return the same object,
 * so whatever the page reads while it is made has to be stored before that call. The other
 * accessors go through the aggregate of ctx(), so a test and the page work on the same models and
 * dialogs. TearDown closes what floats over the page, deletes it and only then lets the base take
 * the window down.
 */
#pragma once
// The peer tab page in a shown window whose global aggregate talks to the
// loopback account server, with the window's toasts recorded.

#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QVBoxLayout>

#include <corvalis_core/test_interface.h>

#include <string>
#include <vector>

#include "ab_dialogs_support.h"
#include "app_shell.h"
#include "desktop/pages/peer_tab_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "models/peer_tab_model.h"
#include "widgets/address_book.h"
#include "widgets/address_book_tag.h"
#include "widgets/menu_entries.h"
#include "widgets/my_group.h"
#include "widgets/overlay_dialog.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"

namespace peer_pages_test {

using namespace std::chrono_literals;

inline ui::Peer peer(const char* id) {
  ui::Peer p;
  p.id = QString::fromLatin1(id);
  p.hostname = QStringLiteral("host-") + p.id;
  p.username = QStringLiteral("user");
  return p;
}

// The texts of a menu's entries as it would show them; "---" for a divider.
inline std::vector<std::string> entry_texts(const ui::MenuEntries& entries) {
  std::vector<std::string> texts;
  for (const auto& entry : entries) {
    if (auto* button = dynamic_cast<ui::MenuEntryButton*>(entry.get())) {
      // The builder hands over a label widget that belongs to this loop. It may be a QLabel or
      // only contain one; a label without text is listed as "?" so that the later entries keep
      // their places.
      QWidget* label = button->labelBuilder(ui::MenuTextStyle{});
      auto* text = qobject_cast<QLabel*>(label);
      if (!text) text = label->findChild<QLabel*>();
      texts.push_back(text ? text->text().toStdString() : "?");
      delete label;
    } else if (auto* check = dynamic_cast<ui::MenuEntrySwitchBase*>(entry.get())) {
      texts.push_back("[] " + check->text.toStdString());
    } else if (dynamic_cast<ui::MenuEntryDivider*>(entry.get())) {
      texts.push_back("---");
    }
  }
  return texts;
}

class PeerPagesFixture : public ab_dialogs_test::AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    clear_options();
    engine_->window()->resize(900, 620);
  }
  // The window's peer tabs were read from these when its aggregate was made:
  // they are cleared again after each test, for the next one's window.
  void clear_options() {
    for (const char* key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index", "peer-sorting",
                            "peer-card-ui-type", "current-ab-name"}) {
      await(bridge().setLocalUiOption(QString::fromLatin1(key), QString()));
    }
    for (const char* key : {"hideAbTagsPanel", "filter-ab-by-intersection", "sync-ab-tags", "ab-tags-panel-width",
                            "accessible-devices-panel-width"}) {
      set_local_option(QString::fromLatin1(key), QString());
    }
  }
  void TearDown() override {
    // Fixed options are set in the core rather than in this object, so a key left set would still
    // hold for the next test in the process.
    for (const auto& key : fixed_) corvalis_core::test::set_fixed_option(key, "");
    if (auto ffi = ui::globalFFI(ctx())) ui::sessionDialogs(*ffi).dismissAll();
    for (auto* route : ui::openPopupMenus(ctx())) route->pop();
    if (QWidget* menu = ui::currentRightMenu(ctx())) menu->close();
    // The page is a child of the host, so it goes before the base destroys the window, which would
    // delete it as well and leave this pointer dangling. Without a page this deletes null, which
    // does nothing.
    delete page_;
    crv_test::drain_events(20ms);
    clear_options();
    AbDialogsFixture::TearDown();
  }

  ui::PeerTabPage& page() {
    if (!page_) {
      // In the shell's page, under the overlay where dialogs and menus show.
      auto* shell = engine_->window()->findChild<ui::AppShell*>();
      QWidget* host = shell && shell->page() ? shell->page() : engine_->window();
      page_ = new ui::PeerTabPage(ctx(), host);
      // On the home page the connection page gives the background.
      page_->setAutoFillBackground(true);
      // A widget holds one layout, so the layout the host already has is used again.
      auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(page_);
      page_->show();
      crv_test::drain_events(10ms);
    }
    return *page_;
  }
  ui::PeerTabModel& tabs() { return ui::globalFFI(ctx())->peerTabModel(); }
  ui::GroupModel& groups() { return ui::globalFFI(ctx())->groupModel(); }
  ui::UserModel& user() { return ui::globalFFI(ctx())->userModel(); }
  ui::OverlayDialogManager& dialogs() { return ui::sessionDialogs(*ui::globalFFI(ctx())); }
  ui::PeerViewGlobals& globals() { return ui::peerViewGlobals(ctx()); }
  // Null when no dialog is open, or when the last tag's content is no alert dialog.
  ui::CustomAlertDialog* newest_dialog() {
    const auto tags = dialogs().tags();
    if (tags.empty()) return nullptr;
    auto* barrier = dialogs().entry(tags.back());
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }
  bool no_dialog() {
    return crv_test::run_until([&] { return dialogs().tags().empty(); }, 10s);
  }
  // Call it before page() when the page has to see the value while it is made; the key is noted
  // for TearDown.
  void fix(const std::string& key, const std::string& value) {
    fixed_.push_back(key);
    corvalis_core::test::set_fixed_option(key, value);
  }
  QString ui_option(const char* key) {
    // A failed read gives a text that equals neither an unset option nor an expected value.
    return bridge().getLocalUiOption(QString::fromLatin1(key)).value_or(QStringLiteral("<error>"));
  }
  // What the current tab's list displays, applied as the list would.
  void show_cached(std::vector<ui::Peer> peers) {
    tabs().setCurrentTabCachedPeers(std::move(peers));
    crv_test::drain_events(5ms);
  }
  // A press of `buttons` from a device of `type` on `target`.
  static void mouse_press(QWidget* target, Qt::MouseButton button, Qt::MouseButtons buttons,
                    QInputDevice::DeviceType type = QInputDevice::DeviceType::Mouse) {
    // Static, so the devices outlive the events that point to them.
    static QPointingDevice touch(QStringLiteral("test touch"), 9001, QInputDevice::DeviceType::TouchScreen,
                                 QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    static QPointingDevice stylus(QStringLiteral("test pen"), 9002, QInputDevice::DeviceType::Stylus,
                                  QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 0);
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    if (type == QInputDevice::DeviceType::TouchScreen) device = &touch;
    if (type == QInputDevice::DeviceType::Stylus) device = &stylus;
    const QPointF local(6, 6);
    QMouseEvent event(QEvent::MouseButtonPress, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier,
                      device);
    // Sent straight to the target without a hit test, and no release follows.
    QApplication::sendEvent(target, &event);
  }

  ui::PeerTabPage* page_ = nullptr;
  std::vector<std::string> fixed_;
};

}  // namespace peer_pages_test
