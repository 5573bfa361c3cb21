#pragma once
// Small dialogs of the peer lists: renaming a peer or a tag, choosing a
// peer's tags and confirming a deletion, which collect the input and hand it
// to the caller; and adding peers to a book, editing a peer's note and setting
// its shared password, which hand it to the window's address-book model.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "models/peer_model.h"

namespace ui {

class OverlayDialogManager;

struct RenameDialogOptions {
  // An error text for a name it refuses.
  std::function<std::optional<QString>(const QString&)> validator;
  std::function<void()> onCancel;
};
void renameDialog(OverlayDialogManager& dialogManager, const QString& oldName,
                  std::function<void(QString)> onSubmit, RenameDialogOptions options = {});

// The chips are the current book's tags; the chosen ones start as `currentTags`.
void editAbTagDialog(OverlayDialogManager& dialogManager, const QStringList& currentTags,
                     std::function<QCoro::Task<void>(QStringList)> onSubmit);

void deleteConfirmDialog(OverlayDialogManager& dialogManager, std::function<QCoro::Task<void>()> onSubmit,
                         const QString& title);

// Adds copies of `peers`, without their passwords, to a book the user may
// write: at once when the personal book is the only book, else to the book
// chosen in a dialog. `abTabShown`: the peers are listed from the current book,
// which is then not offered. Ends once the direct add is done or the dialog
// is shown.
QCoro::Task<void> addPeersToAbDialog(OverlayDialogManager& dialogManager, std::vector<Peer> peers,
                                     bool abTabShown = false);

// The note of the peer `id` in the current book.
void editAbPeerNoteDialog(OverlayDialogManager& dialogManager, const QString& id);

// The peer's password in the shared book `abName`; an empty one removes it.
void setSharedAbPasswordDialog(OverlayDialogManager& dialogManager, const QString& abName, const Peer& peer);

}  // namespace ui
