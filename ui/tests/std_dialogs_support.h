#pragma once
// Finding and pressing the parts of a shown standard dialog.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <string>
#include <vector>

#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog_inputs.h"
#include "widgets_dialogs_support.h"

namespace std_dialogs_test {

inline std::vector<std::string> action_keys(ui::CustomAlertDialog* dialog) {
  std::vector<std::string> keys;
  if (!dialog) return keys;
  for (QWidget* w : dialog->actions()) {
    auto* b = qobject_cast<ui::DialogButton*>(w);
    keys.push_back(b ? b->key().toStdString() : "?");
  }
  return keys;
}

inline ui::DialogButton* action(ui::CustomAlertDialog* dialog, const QString& key) {
  if (!dialog) return nullptr;
  for (QWidget* w : dialog->actions()) {
    auto* b = qobject_cast<ui::DialogButton*>(w);
    if (b && b->key() == key) return b;
  }
  return nullptr;
}

// Whether a label under `w` shows `text`.
inline bool has_label(QWidget* w, const QString& text) {
  if (!w) return false;
  for (auto* l : w->findChildren<QLabel*>()) {
    if (l->text().contains(text)) return true;
  }
  return false;
}

// Presses the action `key` as a click would.
inline bool press(ui::CustomAlertDialog* dialog, const QString& key) {
  auto* b = action(dialog, key);
  if (!b || !b->isEnabled()) return false;
  b->click();
  return true;
}

// Types `text` into the field as the user would, replacing what it held.
inline void type_into(ui::DialogTextField* field, const QString& text) {
  ASSERT_TRUE(field);
  field->field().setText(text);
  emit field->field().textEdited(text);
}

class StdDialogsFixture : public dialogs_test::DialogsFixture {
 protected:
  QString sid() const { return session_.toString(QUuid::WithoutBraces); }
  // The newest dialog of the manager.
  ui::CustomAlertDialog* newest() {
    const auto tags = manager_->tags();
    return tags.empty() ? nullptr : alert(tags.back());
  }
  template <class W>
  W* in_newest(const QString& name = {}) {
    auto* d = newest();
    return d ? d->findChild<W*>(name) : nullptr;
  }

  QUuid session_ = QUuid::createUuid();
};

}  // namespace std_dialogs_test
