#pragma once
// How a peer ID is shown and typed: digits in groups of three, a trailing
// relay mark kept apart; and the controllers of the fields that hold an ID.

#include <QPointer>
#include <QString>

#include "base/text_editing_controller.h"

namespace ui {

// All whitespace removed, a trailing "/r" (or "\r" typed as a backslash and
// r) set aside; the rest, when it is an integer of four or more characters,
// grouped in threes from the right with single blanks, the mark appended
// again. Any other text comes back exactly as given.
QString formatID(const QString& id);
// The text without any whitespace.
QString trimID(const QString& id);

// An edit of an ID field: the old text and the new text with its collapsed
// cursor. The result is the text to show with its cursor.
struct IdEdit {
  QString text;
  int cursor = 0;
};
// An empty or unchanged text stays as it is; any other becomes formatID of
// it, with the cursor kept at the same distance from the end.
IdEdit IDTextInputFormatter(const QString& oldText, const IdEdit& edited);

// A controller whose text is an ID as shown.
class IDTextEditingController : public TextEditingController {
  Q_OBJECT
 public:
  using TextEditingController::TextEditingController;
  QString id() const { return trimID(text()); }
  void setId(const QString& id) { setText(formatID(id)); }
};

// The connection page's two controllers while the page exists; `connect`
// shows the ID it opens in them.
struct ConnectionPageControllers {
  QPointer<IDTextEditingController> idController;
  QPointer<TextEditingController> fieldController;
};

}  // namespace ui
