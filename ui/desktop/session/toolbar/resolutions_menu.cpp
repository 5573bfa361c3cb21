/*
 * Offers the sizes a remote display can take and carries the chosen one out on the peer. The local
 * screen's size is loaded once by a timer set in the constructor and decides whether a fit row
 * appears. Building the rows first works out which size is current from the peer's display rect,
 * then lists the special rows above the peer's own sizes. Radio choices pass through onChanged(),
 * which remembers and parses them, while the original and fit rows go straight to
 * changeResolution(). That call asks the core for the size and later lets the shared adjustor
 * resize the window to match.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/common.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "ground/debug_print.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/state_model.h"

namespace ui {

// The timer has this object as its context, so a menu destroyed before the event loop turns does
// not run the load. Until a size is stored, remoteFitsLocal() answers true and no fit row is
// offered.
ResolutionsMenu::ResolutionsMenu(QString id, FFI& ffi, std::shared_ptr<ScreenAdjustor> adjustor, QObject* parent)
    : QObject(parent), id_(std::move(id)), ffi_(&ffi), adjustor_(std::move(adjustor)) {
  // After the first frame: the local screen is asked once.
  QTimer::singleShot(0, this, [this] { [[maybe_unused]] auto task = loadLocalResolution(); });
}

// A list of one size leaves nothing to choose, hence more than one is asked for. A virtual display
// passes with an empty list too, because it gets the custom row. With currentDisplay at -1 there
// is no single display index to send a change for.
bool ResolutionsMenu::shown(FFI& ffi) {
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  return permissionGranted(ffi, "keyboard") && (ffi.ffiModel().isVirtualDisplayResolution() || pi.resolutions.size() > 1) &&
         pi.currentDisplay != -1;
}

std::optional<Resolution> ResolutionsMenu::localResolution() const {
  if (!local_) return std::nullopt;
  return Resolution{local_->first, local_->second};
}

void ResolutionsMenu::setLocalResolution(std::optional<std::pair<int, int>> size) { local_ = size; }

// The scale divides the width and height but not the position: a 3840x2160 rect at scale 2 comes
// out as 1920x1080 with its left and top as they were.
std::optional<QRectF> ResolutionsMenu::scaledRect() const {
  if (!ffi_) return std::nullopt;
  const auto rect = ffi_->ffiModel().displaysRect();
  if (!rect) return std::nullopt;
  const PeerInfo& pi = ffi_->ffiModel().peerInfo();
  const double scale = pi.scaleOfDisplay(pi.currentDisplay);
  return QRectF(rect->left(), rect->top(), rect->width() / scale, rect->height() / scale);
}

// Fractions are cut off, not rounded: 2560 wide at scale 1.5 is 1706.67 and gives 1706. Without a
// rect the answer is 0x0, which callers compare like a real size.
std::pair<int, int> ResolutionsMenu::scaledSize() const {
  const auto rect = scaledRect();
  if (!rect) return {0, 0};
  return {static_cast<int>(rect->width()), static_cast<int>(rect->height())};
}

// Of the remembered values just "custom" is taken over, since the size alone can't tell a custom
// choice from a listed one. Otherwise the present size wins: with "1920x1080" remembered and the
// peer now at 1280x720, the checked row is "1280x720".
void ResolutionsMenu::setGroupValue() {
  if (!ffi_) return;
  const int display = ffi_->ffiModel().peerInfo().currentDisplay;
  const auto last = stateGlobal(ffi_->context()).getLastResolutionGroupValue(id_, display);
  if (last && *last == QLatin1String("custom")) {
    groupValue_ = QStringLiteral("custom");
    return;
  }
  const auto [w, h] = scaledSize();
  groupValue_ = QStringLiteral("%1x%2").arg(w).arg(h);
}

// A virtual display is offered the local size itself. Other displays need an exact match in the
// peer's list: a local 1920x1080 against 2560x1440 and 1280x720 gives nothing, not the nearest.
std::optional<std::pair<int, int>> ResolutionsMenu::bestFit() const {
  if (!local_ || !ffi_) return std::nullopt;
  if (ffi_->ffiModel().isVirtualDisplayResolution()) return local_;
  for (const Resolution& r : ffi_->ffiModel().peerInfo().resolutions) {
    if (r.width == local_->first && r.height == local_->second) return std::pair{r.width, r.height};
  }
  return std::nullopt;
}

// True also when the local size is unknown or the peer has no match for it, because children()
// reads the answer as "no fit row needed".
bool ResolutionsMenu::remoteFitsLocal() const {
  if (!local_) return true;
  const auto best = bestFit();
  if (!best) return true;
  return *best == scaledSize();
}

// Marking the text as made keeps children() from replacing it with the current size on the next
// build.
void ResolutionsMenu::setCustomText(const QString& width, const QString& height) {
  customMade_ = true;
  customWidth_ = width;
  customHeight_ = height;
}

void ResolutionsMenu::onChanged(std::optional<QString> value) {
  if (!ffi_) return;
  const int display = ffi_->ffiModel().peerInfo().currentDisplay;
  if (display == -1) return;
  // Stored before the value is parsed, so "custom" stays the checked row even when its fields
  // can't be read and nothing is sent. An empty value is stored as well and ends the call there.
  stateGlobal(ffi_->context()).setLastResolutionGroupValue(id_, display, value);
  if (!value) return;
  std::optional<int> w;
  std::optional<int> h;
  auto parse = [](const QString& text) -> std::optional<int> {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
  };
  if (*value == QLatin1String("custom")) {
    w = parse(customWidth_);
    h = parse(customHeight_);
  } else {
    // A listed value carries its own size: "1280x720" splits into 1280 and 720. Text that does not
    // give exactly two parts leaves both numbers empty and is dropped below.
    const QStringList parts = value->split(QLatin1Char('x'));
    if (parts.size() == 2) {
      w = parse(parts[0]);
      h = parse(parts[1]);
    }
  }
  if (!w || !h) return;
  // Choosing the size the display already has sends nothing to the peer and starts no window
  // adjustment.
  if (std::pair{*w, *h} == scaledSize()) return;
  [[maybe_unused]] auto task = changeResolution(*w, *h);
}

// Runs on without its caller, so no member is read after the wait for the core. The display index
// is taken before that wait and belongs to the request even if the user switches displays
// meanwhile.
QCoro::Task<void> ResolutionsMenu::changeResolution(int width, int height) {
  // The menu may go while the core answers: what is needed afterwards is copied first.
  QPointer<FFI> f = ffi_;
  std::shared_ptr<ScreenAdjustor> adjustor = adjustor_;
  if (!f) co_return;
  const int display = f->ffiModel().peerInfo().currentDisplay;
  if (display == -1) co_return;
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return;
  const QUuid sid = f->sessionId();
  {
    auto changing = c->sessionChangeResolution(sid, display, width, height);
    co_await std::move(changing);
  }
  if (!f) co_return;
  // The peer takes its time; the window follows once the new size has come.
  UiTimer* timer = uiClock(f->context()).createTimer(f.data());
  timer->setCallback([f, adjustor, width, height, timer] {
    // Released first, so that each way out of the callback frees the timer.
    timer->deleteLater();
    if (!f || !adjustor) return;
    // The session, adjustor and size are passed as parameters because a coroutine keeps copies of
    // those in its frame. Captures would belong to the temporary lambda, which is gone after the
    // first suspension.
    [[maybe_unused]] auto task = [](QPointer<FFI> f, std::shared_ptr<ScreenAdjustor> adjustor, int width,
                                    int height) -> QCoro::Task<void> {
      const auto rect = f->ffiModel().displaysRect();
      // If the peer has not reached exactly the requested size by now, the window is left as it
      // is.
      if (!rect || static_cast<int>(rect->width()) != width || static_cast<int>(rect->height()) != height) co_return;
      auto checking = adjustor->isWindowCanBeAdjusted();
      const bool can = co_await std::move(checking);
      if (!can || !f || adjustor->isFullscreen()) co_return;
      // An unknown state counts like a maximized one: just a window known not to be maximized is
      // resized.
      if (adjustor->isWindowMaximized() != std::optional<bool>(false)) co_return;
      auto adjusting = adjustor->doAdjustWindow();
      co_await std::move(adjusting);
    }(f, adjustor, width, height);
  });
  timer->start(std::chrono::milliseconds(kAdjustDelayMs), false);
}

QCoro::Task<void> ResolutionsMenu::loadLocalResolution() {
  QPointer<ResolutionsMenu> self = this;
  QPointer<FFI> f = ffi_;
  if (!f) co_return;
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return;
  // No answer from the core counts as not being on Wayland.
  if (c->mainCurrentIsWayland().value_or(false)) {
    if (!adjustor_) co_return;
    adjustor_->updateScreen();
    if (const auto& screen = adjustor_->screen()) {
      local_ = std::pair{static_cast<int>(screen->frame.width()), static_cast<int>(screen->frame.height())};
    } else {
      debug_print(QStringLiteral("Failed to get local resolution on Wayland: no screen"));
    }
    co_return;
  }
  // Cleared first, so an empty, malformed or incomplete answer leaves no size instead of an
  // earlier one.
  local_.reset();
  const QString text = c->mainGetMainDisplay().value_or(QString());
  if (text.isEmpty()) co_return;
  try {
    const auto j = nlohmann::json::parse(text.toStdString());
    // Both numbers must be whole: {"w":1920,"h":1080} is stored, {"w":1920.5,"h":1080} is not.
    // Checking the types first keeps get<int>() from being asked to convert text.
    if (j.is_object() && j.contains("w") && j.contains("h") && j["w"].is_number_integer() &&
        j["h"].is_number_integer()) {
      local_ = std::pair{j["w"].get<int>(), j["h"].get<int>()};
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + QString::fromUtf8(e.what()));
  }
}

namespace {
QLineEdit* resolutionInput(const QString& text, const char* name, std::function<void(const QString&)> changed) {
  auto* edit = new QLineEdit(text);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setFixedWidth(42);
  edit->setFrame(false);
  edit->setTextMargins(3, 3, 3, 3);
  edit->setMaxLength(4);
  edit->setInputMethodHints(Qt::ImhDigitsOnly);
  // The hint above merely suggests a keyboard layout; the validator is what refuses letters. It
  // lets an empty field through, which onChanged() then fails to parse.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edit));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [changed](const QString& t) { changed(t); });
  return edit;
}
}  // namespace

std::vector<PopupMenuEntry*> ResolutionsMenu::children() {
  std::vector<PopupMenuEntry*> out;
  if (!ffi_) return out;
  FFI& ffi = *ffi_;
  WindowContext& ctx = ffi.context();
  FfiModel& model = ffi.ffiModel();
  const PeerInfo& pi = model.peerInfo();
  // Must come before the radio rows are made, as they are given groupValue_ to decide which one is
  // checked.
  setGroupValue();
  QPointer<ResolutionsMenu> self(this);
  auto chosen = [self](QString v) {
    if (self) self->onChanged(v);
  };
  bool anyVisible = false;
  // 1. The display's original resolution.
  if (pi.currentDisplay != -1) {
    if (const auto d = pi.tryGetDisplayIfNotAllDisplay()) {
      const Resolution original{d->originalWidth, d->originalHeight};
      const bool listed = std::find(pi.resolutions.begin(), pi.resolutions.end(), original) != pi.resolutions.end();
      // The row needs an original size that is known, that the peer lists, and that is not in use
      // already.
      if (listed && model.isOriginalResolutionSet() && !model.isOriginalResolution()) {
        auto* row = new remote_toolbar::MenuButton(
            ffi,
            [self, original] {
              if (self) [[maybe_unused]] auto task = self->changeResolution(original.width, original.height);
            },
            rowLabel(translate(ctx, QStringLiteral("resolution_original_tip")) + QStringLiteral(" %1x%2")
                                                                                 .arg(original.width)
                                                                                 .arg(original.height)));
        row->setObjectName(QStringLiteral("resolutionOriginal"));
        out.push_back(row);
        anyVisible = true;
      }
    }
  }
  // 2. Fit to the local screen.
  if (!remoteFitsLocal()) {
    const auto local = local_.value_or(std::pair{0, 0});
    auto* row = new remote_toolbar::MenuButton(
        ffi,
        [self] {
          if (!self) return;
          // Worked out again at the click, so a peer list that changed while the menu was open is
          // respected.
          if (const auto best = self->bestFit()) [[maybe_unused]] auto task = self->changeResolution(best->first, best->second);
        },
        rowLabel(translate(ctx, QStringLiteral("resolution_fit_local_tip")) +
                 QStringLiteral(" %1x%2").arg(local.first).arg(local.second)));
    row->setObjectName(QStringLiteral("resolutionFitLocal"));
    out.push_back(row);
    anyVisible = true;
  }
  // 3. A custom size, for a virtual display.
  if (model.isVirtualDisplayResolution()) {
    // The fields start from the current size once; later builds show what was typed last.
    if (!customMade_) {
      customMade_ = true;
      const auto rect = scaledRect();
      customWidth_ = rect ? QString::number(static_cast<int>(rect->width())) : QString();
      customHeight_ = rect ? QString::number(static_cast<int>(rect->height())) : QString();
    }
    auto* label = new QWidget;
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(rowLabel(translate(ctx, QStringLiteral("resolution_custom_tip")) + QStringLiteral(" ")));
    // Typing just stores the text. The size is sent when the custom row is chosen and onChanged()
    // reads both fields.
    line->addWidget(resolutionInput(customWidth_, "resolutionCustomWidth", [self](const QString& t) {
      if (self) self->customWidth_ = t;
    }));
    line->addWidget(rowLabel(QStringLiteral(" x ")));
    line->addWidget(resolutionInput(customHeight_, "resolutionCustomHeight", [self](const QString& t) {
      if (self) self->customHeight_ = t;
    }));
    auto* row = new RdoMenuButton<QString>(ffi, QStringLiteral("custom"), groupValue_, chosen, label, true);
    row->setObjectName(QStringLiteral("resolutionCustom"));
    out.push_back(row);
    anyVisible = true;
  }
  if (anyVisible) out.push_back(divider());
  std::vector<RadioChoiceRow> choices;
  for (const Resolution& r : pi.resolutions) {
    // The same format as in setGroupValue(), so the current size checks its row by plain text
    // comparison.
    const QString value = QStringLiteral("%1x%2").arg(r.width).arg(r.height);
    choices.push_back({value, rowLabel(value), chosen});
  }
  addRadioMenuRows(out, ffi, QStringLiteral("resolution"), groupValue_, std::move(choices));
  return out;
}

// Returns null when the submenu has no place, so the caller must test the result before adding it.
PopupMenuEntry* ResolutionsMenu::build() {
  if (!ffi_ || !shown(*ffi_)) return nullptr;
  QPointer<ResolutionsMenu> self(this);
  auto* row = new SubmenuButton(
      ffi_->context(), *ffi_,
      [self] { return self ? self->children() : std::vector<PopupMenuEntry*>{}; },
      rowLabel(translate(ffi_->context(), QStringLiteral("Resolution"))));
  row->setObjectName(QStringLiteral("resolutionSubmenu"));
  return row;
}

}  // namespace ui
