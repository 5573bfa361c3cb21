#pragma once
// The questions a file pane asks the user besides the overwrite question:
// removing and renaming. The session's prompts offer them when the view that
// shows the session can; without them a pane removes and renames nothing.

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace ui {

class FilePrompts {
 public:
  virtual ~FilePrompts() = default;
  // Whether to remove what `content` names: true OK, false Cancel, none when
  // taken down. With `showCheckbox`, `onCheck` follows the "Do this for all
  // conflicts" box, which starts at `checked`.
  virtual QCoro::Task<std::optional<bool>> fileRemoveConfirm(const QUuid& sessionId, QString title, QString content,
                                                              bool showCheckbox, bool checked,
                                                              std::function<void(bool)> onCheck) = 0;
  // The new name for an entry, starting from `name`; `check` gives the error
  // that keeps the dialog open, or nothing to accept. None when cancelled.
  virtual QCoro::Task<std::optional<QString>> fileRename(const QUuid& sessionId, QString label, QString name,
                                                         std::function<std::optional<QString>(const QString&)> check) = 0;
};

}  // namespace ui
