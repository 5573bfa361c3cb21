/*
 * Builds the display settings menu. Each time its children are requested, entries() lays out the
 * sections in a fixed order; those that depend on answers from the session take their place at
 * once and are filled by a coroutine later. These coroutines hold the session weakly and check it
 * again after waiting. Choices that reveal or hide further controls keep the menu open and call
 * setState on the menu button. The screen adjustor and the resolutions menu are created on first
 * use and kept, while the other entries are made anew.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "base/common.h"
#include "base/shared_state.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/custom_scale_controls.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/model.h"

namespace ui {

namespace {

// The scale controls as they appear in this menu: the slider's accessible name is translated,
// which the base class leaves in English, and the step buttons are at least 28 by 28.
class CustomScaleMenuControls : public CustomScaleControls {
 public:
  CustomScaleMenuControls(FFI& ffi, OnChanged onChanged) : CustomScaleControls(ffi, std::move(onChanged)) {
    setObjectName(QStringLiteral("customScaleMenuControls"));
    slider()->setAccessibleName(translate(ffi.context(), QStringLiteral("Custom scale slider")));
    for (QToolButton* b : {decreaseButton(), increaseButton()}) b->setMinimumSize(28, 28);
  }
};

}  // namespace

// Wraps the controls in a menu entry that ends with its own divider, so callers must not add
// another after it. The new entry has no parent; the caller takes it over.
PopupMenuEntry* customScaleMenuControls(FFI& ffi, std::function<void(int)> onChanged) {
  auto* entry = new PopupMenuEntry;
  entry->setObjectName(QStringLiteral("customScaleMenuEntry"));
  auto* column = new QVBoxLayout(entry);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* controls = new CustomScaleMenuControls(ffi, std::move(onChanged));
  auto* padded = new QWidget;
  auto* row = new QHBoxLayout(padded);
  row->setContentsMargins(12, 0, 12, 0);
  row->addWidget(controls);
  padded->setMinimumWidth(260);
  column->addWidget(padded);
  column->addWidget(divider());
  return entry;
}

// The children callback captures this before the members exist. That works because the base class
// is only handed the callback here, and id_ and ffi_ are set by the time a menu asks for its
// entries.
DisplayMenu::DisplayMenu(WindowContext& ctx, QString id, FFI& ffi, std::function<void(bool)> setFullscreen)
    : IconSubmenuButton(ctx, ffi,
                        Params{[this](IconSubmenuButton& b) { return entries(b); }, QStringLiteral("Display Settings"),
                               QStringLiteral("assets/display.svg"), glyph(ToolbarGlyphKind::display), std::nullopt,
                               std::nullopt}),
      id_(std::move(id)),
      ffi_(&ffi),
      setFullscreen_(std::move(setFullscreen)) {
  setObjectName(QStringLiteral("DisplayMenu"));
}

// Created on the first call and then shared with the resolutions menu. The result is null only if
// the session was gone before that first call. The callback copies the full screen function
// instead of capturing this, so the adjustor can outlive the menu; it asks for full screen to be
// turned off.
std::shared_ptr<ScreenAdjustor> DisplayMenu::screenAdjustor() {
  if (!adjustor_ && ffi_) {
    auto set = setFullscreen_;
    adjustor_ = std::make_shared<ScreenAdjustor>(*ffi_, [set] {
      if (set) set(false);
    });
  }
  return adjustor_;
}

// Builds the view style radio rows, followed by the custom scale controls when the session's style
// is "custom".
PopupMenuEntry* DisplayMenu::viewStyle(IconSubmenuButton& button) {
  QPointer<FFI> f = ffi_;
  QPointer<IconSubmenuButton> b(&button);
  // The lambda captures nothing and gets its pointers as parameters. Parameters are copied into
  // the coroutine frame, whereas captures would die with the lambda when this method returns.
  auto rows = [](QPointer<FFI> f, QPointer<IconSubmenuButton> b) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    if (!f) co_return out;
    auto reading = toolbarViewStyle(*f);
    const auto items = co_await std::move(reading);
    if (!f) co_return out;
    WindowContext& ctx = f->context();
    std::vector<RadioChoiceRow> choices;
    for (const auto& item : items) {
      const bool custom = item.value == QLatin1String("custom");
      // Switching to "custom" from another style leaves the menu open so that the scale controls
      // can be shown. With "custom" already selected, choosing it again closes the menu like the
      // other rows.
      const bool keepOpen = custom && item.groupValue != QLatin1String("custom");
      auto onChanged = item.onChanged;
      TRadioMenu<QString> shown = item;
      if (keepOpen) {
        // The item's own handler runs first, so the style change is under way before the button's
        // state is set.
        shown.onChanged = [onChanged, b](std::optional<QString> v) {
          if (onChanged) onChanged(v);
          if (b) b->setState();
        };
      }
      choices.push_back(radioChoice(
          shown, !keepOpen,
          custom ? std::optional<QString>(translate(ctx, QStringLiteral("Scale custom"))) : std::nullopt));
    }
    // The selected value is read from the first item, which serves for the whole group; an empty
    // list gives an empty selection.
    addRadioMenuRows(out, *f, QStringLiteral("viewStyle"), items.empty() ? QString() : items.front().groupValue,
                     std::move(choices));
    // For "custom" no divider is added here, because the scale entry below brings one.
    if (items.empty() || items.front().groupValue != QLatin1String("custom")) out.push_back(divider());
    // The style is read from the session again here, and this answer, not the list's selected
    // value, decides whether the scale controls appear.
    auto styleReading = readText(f, &CorvalisImpl::sessionGetViewStyle);
    const QString style = co_await std::move(styleReading);
    if (f && style == QLatin1String("custom")) out.push_back(customScaleMenuControls(*f));
    co_return out;
  };
  return asyncSection(QStringLiteral("viewStyleSection"), rows(f, b));
}

// Builds the scroll style rows and the edge thickness slider. The view style, scroll style and
// thickness are read one after another before any row is made, so a session that goes away
// meanwhile leaves the section empty.
PopupMenuEntry* DisplayMenu::scrollStyle(IconSubmenuButton& button) {
  QPointer<FFI> f = ffi_;
  QPointer<IconSubmenuButton> b(&button);
  auto rows = [](QPointer<FFI> f, QPointer<IconSubmenuButton> b) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    auto r1 = readText(f, &CorvalisImpl::sessionGetViewStyle);
    const QString view = co_await std::move(r1);
    auto r2 = readText(f, &CorvalisImpl::sessionGetScrollStyle);
    const QString scroll = co_await std::move(r2);
    if (!f) co_return out;
    CorvalisImpl* c = bind(f->context()).value_or(nullptr);
    if (!c) co_return out;
    const QUuid sid = f->sessionId();
    auto r3 = c->sessionGetEdgeScrollEdgeThickness(sid);
    const auto thicknessAnswer = co_await std::move(r3);
    if (!f) co_return out;
    // Only these two view styles have scroll settings; for the others the section stays empty.
    if (view != QLatin1String("original") && view != QLatin1String("custom")) co_return out;
    // Without a thickness from the core the slider starts in the middle of its range.
    const int thickness = thicknessAnswer.value_or(std::nullopt).value_or(100);
    WindowContext& ctx = f->context();
    const bool edge = scroll == QLatin1String("scrolledge");
    // Stores the style, then lets the canvas take it up, then sets the button's state. Each step
    // waits for the one before, so the canvas is not updated ahead of the session. The inner
    // coroutine receives copies as parameters because the row that owns this callback may be
    // deleted while it waits.
    auto choose = [f, b](QString value) {
      [[maybe_unused]] auto task = [](QPointer<FFI> f, QPointer<IconSubmenuButton> b, QString value) -> QCoro::Task<void> {
        if (!f) co_return;
        CorvalisImpl* c = bind(f->context()).value_or(nullptr);
        if (!c) co_return;
        const QUuid sid = f->sessionId();
        {
          auto setting = c->sessionSetScrollStyle(sid, value);
          co_await std::move(setting);
        }
        if (!f) co_return;
        {
          auto updating = f->canvasModel().updateScrollStyle();
          co_await std::move(updating);
        }
        if (b) b->setState();
      }(f, b, value);
    };
    struct StyleRow {
      const char* label;
      const char* value;
      bool closes;
    };
    // The last column says whether choosing the row closes the menu. It stays open whenever the
    // choice changes the visibility of the thickness slider: on choosing "scrolledge", and on
    // choosing either other style while "scrolledge" is active. Between "scrollauto" and
    // "scrollbar" nothing else changes, so the menu closes.
    const StyleRow styles[] = {{"ScrollAuto", "scrollauto", !edge}, {"Scrollbar", "scrollbar", !edge},
                               {"ScrollEdge", "scrolledge", false}};
    std::vector<RadioChoiceRow> choices;
    for (const auto& s : styles) {
      choices.push_back(
          {QString::fromLatin1(s.value), rowLabel(translate(ctx, QString::fromLatin1(s.label))), choose, s.closes});
    }
    std::vector<QPointer<QWidget>> radios;
    // Sets the state that holds now; later changes arrive through the listener below. The rows are
    // kept as weak pointers because the menu may delete them while the listener is still
    // registered.
    for (auto* row : addRadioMenuRows(out, *f, QStringLiteral("scrollStyle"), scroll, std::move(choices))) {
      row->setEnabled(f->canvasModel().imageOverflow.value());
      radios.emplace_back(row);
    }
    auto* thicknessRow = new PopupMenuEntry;
    thicknessRow->setObjectName(QStringLiteral("edgeThicknessRow"));
    auto* line = new QHBoxLayout(thicknessRow);
    line->setContentsMargins(12, 0, 12, 0);
    auto* slider = new EdgeThicknessControl(
        thickness,
        [f, b](double value) {
          if (!f) return;
          // The slider works in fractions but the setting is in whole pixels: 99.6 becomes 100.
          // The session and the canvas receive the same rounded number.
          const int px = static_cast<int>(std::lround(value));
          if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
            [[maybe_unused]] auto sent = c->sessionSetEdgeScrollEdgeThickness(f->sessionId(), px);
          }
          f->canvasModel().updateEdgeScrollEdgeThickness(px);
          if (b) b->setState();
        },
        MyTheme::of(ctx).colorScheme);
    line->addWidget(slider);
    // The row is always built and merely hidden for the other styles.
    thicknessRow->setVisible(edge);
    out.push_back(thicknessRow);
    out.push_back(divider());
    // The styles can be chosen only while the image overflows the view.
    FFI* model = f.data();
    const uint64_t key = model->canvasModel().imageOverflow.listen([radios](const bool& on) {
      for (const auto& r : radios) {
        if (r) r->setEnabled(on);
      }
    });
    // Ties the listener to the life of the rows: when the first one is destroyed, the listener is
    // removed. Without this, one more listener would pile up each time the section is built. With
    // the model as context, the connection also ends if the session's model goes first.
    QObject::connect(out.front(), &QObject::destroyed, model, [f, key] {
      if (f) f->canvasModel().imageOverflow.unlisten(key);
    });
    co_return out;
  };
  return asyncSection(QStringLiteral("scrollStyleSection"), rows(f, b));
}

// Returns new entries on each call, in display order. An asynchronous section is added at its
// position immediately, so a slow answer cannot reorder the menu.
std::vector<PopupMenuEntry*> DisplayMenu::entries(IconSubmenuButton& button) {
  std::vector<PopupMenuEntry*> out;
  if (!ffi_) return out;
  FFI& ffi = *ffi_;
  WindowContext& ctx = ffi.context();
  QPointer<FFI> f = ffi_;
  // Resolution, virtual displays, cursor toggles and privacy mode are offered for the default
  // connection type only.
  const bool remote = ffi.connType() == ConnType::defaultConn;
  // Cannot be null here, as the session was checked above.
  auto adjustor = screenAdjustor();

  // 1. Adjust window.
  out.push_back(static_cast<PopupMenuEntry*>(adjustor->adjustWindowSection(this)));
  // 2, 3. View and scroll styles.
  out.push_back(viewStyle(button));
  out.push_back(scrollStyle(button));
  // 4. Image quality: there even when empty.
  out.push_back(asyncSection(QStringLiteral("imageQualitySection"),
                             [](QPointer<FFI> f, QString id) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
                               std::vector<PopupMenuEntry*> rows;
                               if (!f) co_return rows;
                               auto reading = toolbarImageQuality(id, *f);
                               auto items = co_await std::move(reading);
                               if (!f) co_return rows;
                               rows.push_back(radioSubmenu(f, std::move(items), QStringLiteral("Image Quality"),
                                                           QStringLiteral("imageQuality")));
                               co_return rows;
                             }(f, id_)));
  // 5. Codec: nothing when the list is empty.
  out.push_back(asyncSection(QStringLiteral("codecSection"),
                             [](QPointer<FFI> f) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
                               std::vector<PopupMenuEntry*> rows;
                               if (!f) co_return rows;
                               auto reading = toolbarCodec(*f);
                               auto items = co_await std::move(reading);
                               // An empty codec list leaves the section without rows, unlike image
                               // quality, whose submenu is added regardless.
                               if (!f || items.empty()) co_return rows;
                               rows.push_back(radioSubmenu(f, std::move(items), QStringLiteral("Codec"),
                                                           QStringLiteral("codec")));
                               co_return rows;
                             }(f)));
  // 6. Resolution.
  if (remote) {
    // Created once with this menu as its parent and reused for later openings. A null row from
    // build() means that there is nothing to add.
    if (!resolutions_) resolutions_ = new ResolutionsMenu(id_, ffi, adjustor, this);
    if (auto* row = resolutions_->build()) out.push_back(row);
  }
  // 7. Virtual displays.
  if (remote && showVirtualDisplayMenu(ffi)) {
    const QString id = id_;
    // The children are produced when the submenu asks for them, possibly after the session has
    // gone, in which case it is empty.
    auto* sub = new SubmenuButton(
        ctx, ffi, [f, id] { return f ? getVirtualDisplayMenuChildren(*f, id) : std::vector<PopupMenuEntry*>{}; },
        rowLabel(translate(ctx, QStringLiteral("Virtual display"))));
    sub->setObjectName(QStringLiteral("virtualDisplaySubmenu"));
    out.push_back(sub);
  }
  // 8. Cursor toggles.
  if (remote) {
    out.push_back(asyncSection(QStringLiteral("cursorTogglesSection"),
                               [](QPointer<FFI> f, QString id) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
                                 std::vector<PopupMenuEntry*> rows;
                                 if (!f) co_return rows;
                                 auto reading = toolbarCursor(id, *f);
                                 auto items = co_await std::move(reading);
                                 if (!f || items.empty()) co_return rows;
                                 // The divider belongs to the section, so it appears only together
                                 // with at least one toggle.
                                 rows.push_back(divider());
                                 for (const auto& item : items) rows.push_back(toggleRow(*f, item));
                                 co_return rows;
                               }(f, id_)));
  }
  // 9. A divider; 10. display toggles.
  out.push_back(divider());
  out.push_back(asyncSection(QStringLiteral("displayTogglesSection"),
                             [](QPointer<FFI> f, QString id) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
                               std::vector<PopupMenuEntry*> rows;
                               if (!f) co_return rows;
                               auto reading = toolbarDisplayToggle(id, *f);
                               auto items = co_await std::move(reading);
                               if (!f) co_return rows;
                               for (const auto& item : items) rows.push_back(toggleRow(*f, item));
                               co_return rows;
                             }(f, id_)));
  // 11. Privacy mode.
  if (remote) {
    auto state = PrivacyModeState::find(ctx, id_);
    // A peer without a recorded state is treated as having privacy mode off, shown by an empty
    // string.
    const QString current = state ? state->value() : QString();
    // Amounts to: privacy mode is on already, or the peer supports it and the keyboard permission
    // is granted. If the permission is withdrawn while the mode is on, the entry therefore remains
    // and the user can still turn it off.
    const bool considered = (ffi.ffiModel().peerInfo().features.privacyMode || !current.isEmpty()) &&
                            (permissionGranted(ffi, "keyboard") || !current.isEmpty());
    if (considered) {
      const auto items = toolbarPrivacyMode(current, ffi);
      // A single choice becomes a toggle directly in the menu, several go into a submenu behind a
      // divider, and an empty list adds nothing.
      if (items.size() == 1) {
        auto* row = toggleRow(ffi, items.front());
        row->setObjectName(QStringLiteral("privacyModeToggle"));
        out.push_back(row);
      } else if (items.size() > 1) {
        out.push_back(divider());
        auto* sub = new SubmenuButton(
            ctx, ffi,
            [f, items] {
              std::vector<PopupMenuEntry*> r;
              if (!f) return r;
              for (const auto& item : items) r.push_back(toggleRow(*f, item));
              return r;
            },
            rowLabel(translate(ctx, QStringLiteral("Privacy mode"))));
        sub->setObjectName(QStringLiteral("privacyModeSubmenu"));
        out.push_back(sub);
      }
    }
  }
  return out;
}

}  // namespace ui
