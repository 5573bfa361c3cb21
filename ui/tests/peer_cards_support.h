/*
 * Lets a test build a card, read its menu as texts and run an entry without opening a popup.
 * menu_of builds a card's entries, describe turns them into strings, and click finds one by its
 * string and runs it. The outcome is then read from the recorded calls, the stored favourites, the
 * toasts and the newest dialog. The base fixture's SetUp has to run first and its TearDown last.
 */
#pragma once
// Peer cards in a shown window whose global aggregate may sign in at the
// loopback account server, with the window's toasts and the core's calls
// recorded, and the cards' menus read back as texts.

#include <QLabel>

#include <memory>
#include <string>
#include <vector>

#include "ab_dialogs_support.h"
#include "app_test_support.h"
#include "models/peer_tab_model.h"
#include "widgets/menu_entries.h"
#include "widgets/overlay_dialog.h"
#include "widgets/peer_card.h"
#include "widgets/peers_view.h"

namespace peer_cards_test {

using namespace std::chrono_literals;

inline ui::Peer make_peer(const QString& id, const QString& platform, const QString& alias = {}) {
  ui::Peer peer;
  peer.id = id;
  peer.platform = platform;
  peer.alias = alias;
  peer.username = QStringLiteral("ann");
  peer.hostname = QStringLiteral("office-pc");
  return peer;
}

// A divider reads "-", a switch "[ ] text", a sub-menu "text >".
inline QString describe(const std::shared_ptr<ui::MenuEntryBase>& entry, ui::WindowContext& ctx) {
  if (dynamic_cast<ui::MenuEntryDivider*>(entry.get())) return QStringLiteral("-");
  if (auto* b = dynamic_cast<ui::MenuEntryButton*>(entry.get())) {
    // The built widget is owned here and goes once its text has been read. The label may be that
    // widget itself or sit inside it.
    std::unique_ptr<QWidget> label(b->labelBuilder(ui::MenuEntryBase::enabledStyle(ctx)));
    if (auto* l = qobject_cast<QLabel*>(label.get())) return l->text();
    auto* inner = label->findChild<QLabel*>();
    return inner ? inner->text() : QStringLiteral("?");
  }
  if (auto* s = dynamic_cast<ui::MenuEntrySwitchBase*>(entry.get()))
    return QStringLiteral("[ ] ") + s->text;
  if (auto* m = dynamic_cast<ui::MenuEntrySubMenu*>(entry.get()))
    return m->text + QStringLiteral(" >");
  return QStringLiteral("?");
}

inline QStringList describe(const ui::MenuEntries& entries, ui::WindowContext& ctx) {
  QStringList texts;
  for (const auto& e : entries) texts << describe(e, ctx);
  return texts;
}

class PeerCardsFixture : public ab_dialogs_test::AbDialogsFixture {
 protected:
  void SetUp() override {
    AbDialogsFixture::SetUp();
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
    // This runs after the record was cleared, so a test that counts store calls clears the record
    // again first.
    await(store_favs({}));
  }
  void TearDown() override {
    dialogs().dismissAll();
    ui::peerViewGlobals(ctx()).peerCardUiType.set(ui::PeerUiType::grid);
    corvalis_core::test::set_call_recording(false);
    AbDialogsFixture::TearDown();
  }

  ui::OverlayDialogManager& dialogs() { return ui::sessionDialogs(*ui::globalFFI(ctx())); }
  ui::PeerTabModel& tabs() { return ui::globalFFI(ctx())->peerTabModel(); }
  ui::CustomAlertDialog* newest_global() {
    const auto tags = dialogs().tags();
    if (tags.empty()) return nullptr;
    auto* barrier = dialogs().entry(tags.back());
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }

  ui::MenuEntries menu_of(const std::shared_ptr<ui::BasePeerCard>& card) {
    // The menu is built anew at each call, so its entries follow what earlier actions changed,
    // such as a favourite just added.
    return await(card->buildMenuItems(ctx()));
  }
  QStringList menu_texts(const std::shared_ptr<ui::BasePeerCard>& card) {
    return describe(menu_of(card), ctx());
  }
  // The entry shown as `text`; null when the menu has none.
  std::shared_ptr<ui::MenuEntryBase> entry(const ui::MenuEntries& entries, const QString& text) {
    for (const auto& e : entries) {
      if (describe(e, ctx()) == text) return e;
    }
    return nullptr;
  }
  // Runs the button entry's action as a click would, after the menu closed.
  bool click(const std::shared_ptr<ui::BasePeerCard>& card, const QString& text) {
    // A text that is not found gives null, and so does one that belongs to a switch, a sub-menu or
    // a divider; click then returns false.
    auto found = std::dynamic_pointer_cast<ui::MenuEntryButton>(entry(menu_of(card), text));
    if (!found) return false;
    found->onActivate();
    return true;
  }

  QCoro::Task<void> store_favs(QStringList favs) { co_await bridge().mainStoreFav(favs); }
  QStringList favs() {
    // A failed read gives this mark, so it cannot pass for an empty list.
    return await(bridge().mainGetFav()).value_or(QStringList{QStringLiteral("<error>")});
  }
  // The count is of the toasts recorded so far, not of new ones, so a second action with the same
  // text has to wait for 2.
  bool toasted(const QString& text, int count = 1) {
    return crv_test::run_until([&] { return prompts->toasts.count(text) >= count; }, 10s);
  }
};

}  // namespace peer_cards_test
