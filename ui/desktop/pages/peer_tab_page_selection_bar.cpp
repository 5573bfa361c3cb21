/*
 * Builds the row of actions shown while peers are being selected, and carries those actions out.
 * Each rebuild drops the old row and reads the current tab, the login and the selection afresh to
 * decide which buttons go in. Deleting, adding to favorites and changing tags are coroutines: they
 * copy the ids out of the model first, wait for the bridge or the address book, and then end the
 * selection mode. After a wait they use the context and not the page, so the page may go away
 * meanwhile, but the context has to outlive them.
 */
#include "desktop/pages/peer_tab_page.h"

#include <QHBoxLayout>
#include <QPointer>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "desktop/pages/peer_tab_page_internal.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// The key is translated here, so callers pass the untranslated text. Without the global object the
// message is dropped.
void toast(WindowContext& ctx, const QString& key) {
  if (auto global = globalFFI(ctx)) global->prompts().toast(translate(ctx, key));
}

}  // namespace

// --- The multi-selection bar.

void PeerTabPage::buildSelectionBar() {
  // The old bar is hidden at once but deleted from the event loop, so a rebuild that starts in one
  // of its own buttons does not free that button while its handler still runs.
  if (selectionBar_) {
    selectionBar_->hide();
    selectionBar_->deleteLater();
  }
  auto global = globalFFI(ctx_);
  if (!global) return;
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("multiSelectionBar"));
  bar->setFixedHeight(kTopBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The buttons' handlers hold the page weakly and check it on each click.
  QPointer<PeerTabPage> self(this);
  const int current = model_->currentTab();
  const bool loggedIn = !global->userModel().userName().isEmpty();
  const AbModel& ab = global->abModel();
  if (!model_->selectedPeers().empty()) {
    // The group tab gets no delete button, and deleteSelected has no branch for it either: a new
    // tab with deletion needs both.
    if (current != static_cast<int>(PeerTabIndex::group)) {
      auto* del = new HoverAction(PeerBarIcon::remove, translate(ctx_, QStringLiteral("Delete")), [self] {
        if (self) self->deleteSelection();
      }, nullptr, {}, QMargins(4, 4, 4, 4), QColor::fromRgba(material::red));
      del->setObjectName(QStringLiteral("deleteSelection"));
      row->addWidget(del);
    }
    if (current == static_cast<int>(PeerTabIndex::recent)) {
      auto* fav = new HoverAction(PeerBarIcon::star, translate(ctx_, QStringLiteral("Add to Favorites")), [self] {
        if (self) [[maybe_unused]] auto adding = self->addSelectionToFav();
      });
      fav->setObjectName(QStringLiteral("addSelectionToFav"));
      row->addWidget(fav);
    }
    // Books that can take the peers. On the address book tab the open book is left out, since the
    // peers are already in it: with A and B writable and A open, B remains; with A alone the list
    // is empty and the button is not made.
    QStringList targets = ab.addressBooksCanWrite();
    if (current == static_cast<int>(PeerTabIndex::ab)) targets.removeAll(ab.currentName());
    if (loggedIn && !targets.isEmpty()) {
      auto* toAb = new HoverAction(PeerBarIcon::addressBook, translate(ctx_, QStringLiteral("Add to address book")), [self] {
        if (self) self->addSelectionToAb();
      });
      toAb->setObjectName(QStringLiteral("addSelectionToAb"));
      row->addWidget(toAb);
    }
    // Tags belong to the open book, so the button needs that tab, a login and at least one tag to
    // choose from.
    if (loggedIn && current == static_cast<int>(PeerTabIndex::ab) && !ab.current().tags.isEmpty()) {
      auto* tags = new HoverAction(PeerBarIcon::tag, translate(ctx_, QStringLiteral("Edit Tag")), [self] {
        if (self) self->editSelectionTags();
      });
      tags->setObjectName(QStringLiteral("editSelectionTags"));
      row->addWidget(tags);
    }
  }
  // The stretch keeps the actions at the left and pushes the count, "Select All" and "Close" to
  // the right edge.
  row->addStretch(1);
  auto* count = plainLabel(QString::number(model_->selectedPeers().size()) + QLatin1Char(' ') +
                           translate(ctx_, QStringLiteral("Selected")));
  count->setObjectName(QStringLiteral("selectionCount"));
  row->addWidget(count);
  // With 3 of 5 peers selected the button shows; with 5 of 5 there is nothing left to add and it
  // is left out.
  if (model_->selectedPeers().size() < model_->currentTabCachedPeers().size()) {
    auto* all = new HoverAction(PeerBarIcon::selectAll, translate(ctx_, QStringLiteral("Select All")), [self] {
      if (self && self->model_) self->model_->selectAll();
    });
    all->setObjectName(QStringLiteral("selectAll"));
    row->addWidget(all);
  }
  auto* close = new HoverAction(PeerBarIcon::close, translate(ctx_, QStringLiteral("Close")), [self] {
    if (self && self->model_) self->model_->setMultiSelectionMode(false);
  });
  close->setObjectName(QStringLiteral("closeSelection"));
  row->addWidget(close);
  barHolder_->addWidget(bar);
  selectionBar_ = bar;
}

namespace {

// The confirmed deletion of the selected peers from the current tab's list.
QCoro::Task<void> deleteSelected(WindowContext* c, QPointer<PeerTabModel> model) {
  if (!model) co_return;
  // What the tab and the selection are when "OK" is pressed.
  const int current = model->currentTab();
  // Copied before the first co_await: the selection may change or the model may go while the
  // removals run.
  QStringList ids;
  for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  auto b = bind(*c);
  if (b && current == static_cast<int>(PeerTabIndex::recent)) {
    // Each removal is awaited before the next, so the reload after the loop starts when the last
    // one has returned. The reload itself is not waited for.
    for (const QString& id : ids) co_await (*b)->mainRemovePeer(id);
    [[maybe_unused]] auto reloading = (*b)->mainLoadRecentPeers();
  } else if (b && current == static_cast<int>(PeerTabIndex::fav)) {
    QStringList favs = (co_await (*b)->mainGetFav()).value_or(QStringList());
    // Takes out the first match; an id that is not among the favorites leaves the list as it was.
    for (const QString& id : ids) favs.removeOne(id);
    co_await (*b)->mainStoreFav(favs);
    [[maybe_unused]] auto reloading = (*b)->mainLoadFavPeers();
  } else if (b && current == static_cast<int>(PeerTabIndex::lan)) {
    for (const QString& id : ids) co_await (*b)->mainRemoveDiscovered(id);
    [[maybe_unused]] auto reloading = (*b)->mainLoadLanPeers();
  } else if (current == static_cast<int>(PeerTabIndex::ab)) {
    if (QPointer<FFI> global = globalFFI(*c).get()) {
      QPointer<AbModel> ab = &global->abModel();
      QCoro::Task<bool> deleting = ab->deletePeers(ids);
      co_await std::move(deleting);
    }
  }
  // Looked up again rather than kept from before, as the global object may have gone during the
  // waits.
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  // The book reports its own result.
  if (current != static_cast<int>(PeerTabIndex::ab)) toast(*c, QStringLiteral("Successful"));
}

// Runs when the tag dialog hands over its tags, so the ids are those selected at that moment and
// not when the dialog was opened.
QCoro::Task<void> changeSelectedTags(WindowContext* c, QPointer<PeerTabModel> model, QStringList tags) {
  QStringList ids;
  if (model) {
    for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  }
  if (QPointer<FFI> global = globalFFI(*c).get()) {
    QPointer<AbModel> ab = &global->abModel();
    QCoro::Task<bool> changing = ab->changeTagForPeers(ids, tags);
    co_await std::move(changing);
  }
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  toast(*c, QStringLiteral("Successful"));
}

}  // namespace

void PeerTabPage::deleteSelection() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  // The handler captures the context and the guarded model, not the page, because the dialog may
  // outlast the page.
  deleteConfirmDialog(sessionDialogs(*global), [c, model]() { return deleteSelected(c, model); },
      translate(ctx_, QStringLiteral("Delete")));
}

QCoro::Task<void> PeerTabPage::addSelectionToFav() {
  // The members needed later are copied to locals here; nothing after the first co_await may touch
  // the page.
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  if (!model) co_return;
  QStringList ids;
  for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  auto b = bind(*c);
  if (!b) co_return;
  QStringList favs = (co_await (*b)->mainGetFav()).value_or(QStringList());
  for (const QString& id : ids) {
    // Keeps the order and adds no duplicates: favorites 1, 2 and a selection of 2, 3 give 1, 2, 3.
    if (!favs.contains(id)) favs << id;
  }
  co_await (*b)->mainStoreFav(favs);
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  toast(*c, QStringLiteral("Successful"));
}

void PeerTabPage::addSelectionToAb() {
  auto global = globalFFI(ctx_);
  if (!global || !model_) return;
  // The dialog gets a list of its own, because the selection mode is ended below without waiting
  // for the dialog to finish.
  std::vector<Peer> peers = model_->selectedPeers();
  const bool abTab = model_->currentTab() == static_cast<int>(PeerTabIndex::ab);
  [[maybe_unused]] auto adding = addPeersToAbDialog(sessionDialogs(*global), std::move(peers), abTab);
  model_->setMultiSelectionMode(false);
}

void PeerTabPage::editSelectionTags() {
  auto global = globalFFI(ctx_);
  if (!global || !model_) return;
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  editAbTagDialog(sessionDialogs(*global), {},
                  [c, model](QStringList tags) { return changeSelectedTags(c, model, std::move(tags)); });
}

}  // namespace ui
