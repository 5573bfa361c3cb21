/*
 * Supplies the parts the toolbar's menus are put together from: labels, toggle and radio rows,
 * submenus, and sections whose rows are ready at once or come from a coroutine. Rows are created
 * without a parent and belong to whoever receives the list until a layout adopts them. A section
 * that gets its rows asks the enclosing menu to lay itself out again. Since a menu can close while
 * the core is still answering, the asynchronous helpers hold sections and sessions through
 * QPointer.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

QLabel* rowLabel(const QString& text, const char* name) {
  auto* label = plainLabel(text);
  label->setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("menuItemText"));
  return label;
}

PopupMenuDivider* divider() { return new PopupMenuDivider(1); }

QWidget* glyph(ToolbarGlyphKind kind) { return new ToolbarGlyph(kind, Qt::white); }

CkbMenuButton* toggleRow(FFI& ffi, const TToggleMenu& item) {
  // Copied so the row does not depend on the item's lifetime. A missing callback is passed on as
  // an empty function, because a wrapper around it would look callable.
  auto onChanged = item.onChanged;
  auto* row = new CkbMenuButton(ffi, item.value,
                                onChanged ? std::function<void(bool)>([onChanged](bool v) { onChanged(v); })
                                          : std::function<void(bool)>(),
                                rowLabel(item.child));
  return row;
}

RadioChoiceRow radioChoice(const TRadioMenu<QString>& item, bool closeOnActivate, std::optional<QString> label) {
  auto onChanged = item.onChanged;
  return {item.value, rowLabel(label.value_or(item.child)),
          onChanged ? std::function<void(QString)>([onChanged](QString v) { onChanged(std::move(v)); })
                    : std::function<void(QString)>(),
          closeOnActivate};
}

// Appends the rows to out and returns the same pointers, typed, for callers that need to reach
// them later; the returned list carries no ownership of its own. Name "style" and value "fit" make
// the object name "style_fit".
std::vector<RdoMenuButton<QString>*> addRadioMenuRows(std::vector<PopupMenuEntry*>& out, FFI& ffi,
                                                      const QString& name, const QString& groupValue,
                                                      std::vector<RadioChoiceRow> rows) {
  std::vector<RdoMenuButton<QString>*> made;
  for (auto& choice : rows) {
    auto* row = new RdoMenuButton<QString>(ffi, choice.value, groupValue, std::move(choice.onChanged), choice.label,
                                           choice.closeOnActivate);
    row->setObjectName(name + QLatin1Char('_') + choice.value);
    out.push_back(row);
    made.push_back(row);
  }
  return made;
}

// The session must exist when this is called, since it is dereferenced at once. The row builder
// runs later and checks again, giving an empty submenu if the session has gone.
SubmenuButton* radioSubmenu(QPointer<FFI> f, std::vector<TRadioMenu<QString>> items, const QString& label,
                            const QString& name) {
  auto* sub = new SubmenuButton(
      f->context(), *f,
      [f, items, name] {
        std::vector<PopupMenuEntry*> rows;
        if (!f) return rows;
        // The builders give every item of a list the same group.
        std::vector<RadioChoiceRow> choices;
        for (const auto& item : items) choices.push_back(radioChoice(item));
        addRadioMenuRows(rows, *f, name, items.empty() ? QString() : items.front().groupValue, std::move(choices));
        return rows;
      },
      rowLabel(translate(f->context(), label)));
  sub->setObjectName(name + QStringLiteral("Submenu"));
  return sub;
}

namespace {

// Relays out the menu card a section sits in.
void relayoutMenuOf(QWidget* w) {
  // Stops at the nearest menu body, so with nested menus only the one holding the section is told.
  // A section not yet placed in a menu finds none and nothing happens.
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* body = qobject_cast<PopupMenuBody*>(p)) {
      body->updateGeometry();
      if (body->onItemsChanged) body->onItemsChanged();
      return;
    }
  }
}

}  // namespace

MenuSection* asyncSection(const QString& name, QCoro::Task<std::vector<PopupMenuEntry*>> task) {
  auto* section = new MenuSection(name);
  // Section and task are parameters, not captures: parameters are kept in the coroutine's frame,
  // whereas captures would die with this temporary lambda at the first suspension. The returned
  // task is dropped and the coroutine runs on by itself.
  [](QPointer<MenuSection> section, QCoro::Task<std::vector<PopupMenuEntry*>> task) -> QCoro::Task<void> {
    auto rows = co_await std::move(task);
    // The menu was closed before the rows came. No layout has taken them, so they are deleted
    // here.
    if (!section) {
      for (auto* row : rows) delete row;
      co_return;
    }
    section->setRows(std::move(rows));
  }(QPointer<MenuSection>(section), std::move(task));
  return section;
}

MenuSection* syncSection(const QString& name, std::vector<PopupMenuEntry*> rows) {
  auto* section = new MenuSection(name);
  section->setRows(std::move(rows));
  return section;
}

// Reads one text value of the session through the given core method. A missing session or core, a
// failed call and an unset value all give an empty string.
QCoro::Task<QString> readText(QPointer<FFI> f,
                              QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&)) {
  if (!f) co_return QString();
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return QString();
  // The method takes the id by reference, so it is held in this coroutine's frame until the answer
  // is in.
  const QUuid sid = f->sessionId();
  auto reading = (c->*read)(sid);
  auto answer = co_await std::move(reading);
  co_return answer.value_or(std::nullopt).value_or(QString());
}

// Flips the option and returns the value read back, or the fallback if the session is gone or no
// answer comes.
QCoro::Task<bool> toggleAndRead(QPointer<FFI> f, QString option, bool fallback) {
  if (!f) co_return fallback;
  auto answer = co_await f->ffiModel().flipAndReadToggleOption(std::move(option));
  co_return answer.value_or(fallback);
}

QWidget* engineWindowOf(WindowContext& ctx) { return windowById(ctx, std::nullopt); }

void showIfPlaced(QWidget* w, bool shown) {
  if (!shown) {
    w->hide();
  } else if (w->parentWidget()) {
    w->show();
  }
}

QBoxLayout* bareLayout(QWidget* w) {
  auto* layout = new QHBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// ---- sections and the menu button ----------------------------------------------------------------

MenuSection::MenuSection(const QString& name, QWidget* parent) : PopupMenuEntry(parent) {
  setObjectName(name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
}

// Replaces all rows and takes over the new ones. None of the old rows may be passed in again, as
// they are scheduled for deletion.
void MenuSection::setRows(std::vector<PopupMenuEntry*> rows) {
  for (auto* old : rows_) {
    layout()->removeWidget(old);
    // Deleted later, not at once, because the refill may have been set off from one of these rows'
    // own handlers.
    old->deleteLater();
  }
  rows_ = std::move(rows);
  for (auto* row : rows_) {
    // A row hidden on purpose stays so; the others count for the size at once, not after the
    // layout's queued show.
    const bool hiddenOnPurpose = row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->isHidden();
    layout()->addWidget(row);
    if (!hiddenOnPurpose) row->show();
  }
  // Set for an empty list as well, so filled() tells an answer without rows from one still
  // awaited.
  filled_ = true;
  // Cached size hints go first, so the menu measures the new rows when it is laid out below.
  layout()->invalidate();
  updateGeometry();
  relayoutMenuOf(this);
}

namespace remote_toolbar {
MenuButton::MenuButton(FFI& ffi, std::function<void()> onPressed, QWidget* child, QWidget* trailingIcon)
    : ToolbarMenuRow(ffi, nullptr, child, std::move(onPressed), true, false) {
  setObjectName(QStringLiteral("toolbarMenuButton"));
  if (trailingIcon) {
    // The icon goes at the end of the content's own row when that has a horizontal layout.
    // Otherwise it is only parented to the button, which at least owns it. this-> is needed
    // because the parameter hides the method.
    if (auto* row = qobject_cast<QHBoxLayout*>(this->child() ? this->child()->layout() : nullptr)) {
      row->addWidget(trailingIcon);
    } else {
      trailingIcon->setParent(this);
    }
  }
}
}  // namespace remote_toolbar

}  // namespace ui
