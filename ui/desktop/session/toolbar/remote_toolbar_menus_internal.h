#pragma once
// What the toolbar's menus (display, resolution, keyboard, chat, voice call,
// recording and control) share: their rows, sections and reads of the
// session. For the menus' own sources only.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"

class QBoxLayout;

namespace ui {

class MenuSection;

QLabel* rowLabel(const QString& text, const char* name = nullptr);
PopupMenuDivider* divider();
QWidget* glyph(ToolbarGlyphKind kind);
CkbMenuButton* toggleRow(FFI& ffi, const TToggleMenu& item);

// One choice of a radio (one-of-several) menu.
struct RadioChoiceRow {
  QString value;
  QWidget* label = nullptr;
  // Called with the row's value; empty: the row is disabled.
  std::function<void(QString)> onChanged;
  bool closeOnActivate = true;
};
// The frame every radio menu of the toolbar shares: one row a choice, all of
// the group `groupValue`, each named `name` + "_" + its value, appended to
// `out`. Returns the rows, for what a menu does with them together.
std::vector<RdoMenuButton<QString>*> addRadioMenuRows(std::vector<PopupMenuEntry*>& out, FFI& ffi,
                                                      const QString& name, const QString& groupValue,
                                                      std::vector<RadioChoiceRow> rows);
// The choice a radio item of the session-menu builders stands for, shown
// with `label` in place of its own text when one is given.
RadioChoiceRow radioChoice(const TRadioMenu<QString>& item, bool closeOnActivate = true,
                           std::optional<QString> label = std::nullopt);

// A submenu `name` + "Submenu" holding a radio row `name` + "_" + value per item.
SubmenuButton* radioSubmenu(QPointer<FFI> f, std::vector<TRadioMenu<QString>> items, const QString& label,
                            const QString& name);

// A section filled by `task` once it has its rows.
MenuSection* asyncSection(const QString& name, QCoro::Task<std::vector<PopupMenuEntry*>> task);
MenuSection* syncSection(const QString& name, std::vector<PopupMenuEntry*> rows);

// A text setting of the session as `read` answers it; empty without an answer.
QCoro::Task<QString> readText(QPointer<FFI> f,
                              QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&));

// This engine's window: the session view the adjustment measures.
QWidget* engineWindowOf(WindowContext& ctx);

// Shows or hides an entry; one not yet in the toolbar is never shown on its own.
void showIfPlaced(QWidget* w, bool shown);
// A row layout on `w` without margins or spacing.
QBoxLayout* bareLayout(QWidget* w);

}  // namespace ui
