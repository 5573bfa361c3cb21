#pragma once
// Small dialogs of the peer lists: renaming a peer or a tag, choosing a
// peer's tags and confirming a deletion. They collect the input and hand it
// to the caller, which talks to the address-book model.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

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

}  // namespace ui
