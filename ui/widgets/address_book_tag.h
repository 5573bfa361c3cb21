#pragma once
// The chip of one address-book tag: a click toggles it as a filter, and on a
// book the user may write its menu renames the tag, changes its colour or
// deletes it. The chip "Untagged" stands for the peers without tags.

#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "widgets/menu_entries.h"

namespace ui {

struct WindowContext;
class OverlayDialogManager;

// A menu button that closes the menu, then runs `action`.
std::shared_ptr<MenuEntryButton> getEntry(const QString& text, std::function<void()> action);

// The rename dialog's check of a tag's new name against the current book:
// an empty name, or another name the book already has, is refused.
std::optional<QString> validateTagRename(WindowContext& ctx, const QString& oldName, const QString& newName);

// A colour chooser: a grid of primary colours and a hue/saturation wheel
// with a brightness bar; `onChosen` hears the colour picked with "OK".
void colorPickerDialog(OverlayDialogManager& dialogs, QColor start, std::function<void(QColor)> onChosen);

class AddressBookTag : public QWidget {
  Q_OBJECT
 public:
  // `selectedTags` is read at every paint; whoever changes the list repaints.
  AddressBookTag(WindowContext& ctx, QString name, std::function<QStringList()> selectedTags,
                 std::function<void()> onTap, bool showActionMenu, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool isUntagged() const;
  bool selected() const;
  // Whether a secondary click or a long press opens the menu.
  bool offersMenu() const;
  QString label() const;
  QColor tagColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The menu's entries; empty when it offers none.
  MenuEntries menuEntries();
  void openMenu();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowContext& ctx_;
  QString name_;
  std::function<QStringList()> selectedTags_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  std::optional<QPoint> menuAt_;
  QTimer* longPress_ = nullptr;
  bool longPressed_ = false;
};

}  // namespace ui
