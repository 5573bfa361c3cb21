#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/platform_channel.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/custom_scale_controls.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "ground/debug_print.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/shortcuts/shortcut_display.h"
#include "models/state_model.h"
#include "widgets/audio_input.h"
#include "widgets/dialog/session_setting_dialogs.h"

namespace ui {

namespace {



QLabel* rowLabel(const QString& text, const char* name = nullptr) {
  auto* label = plainLabel(text);
  label->setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("menuItemText"));
  return label;
}

PopupMenuDivider* divider() { return new PopupMenuDivider(1); }

QWidget* glyph(ToolbarGlyphKind kind) { return new ToolbarGlyph(kind, Qt::white); }

CkbMenuButton* toggleRow(FFI& ffi, const TToggleMenu& item) {
  auto onChanged = item.onChanged;
  auto* row = new CkbMenuButton(ffi, item.value,
                                onChanged ? std::function<void(bool)>([onChanged](bool v) { onChanged(v); })
                                          : std::function<void(bool)>(),
                                rowLabel(item.child));
  return row;
}

RdoMenuButton<QString>* radioRow(FFI& ffi, const TRadioMenu<QString>& item, bool closeOnActivate = true,
                                 std::optional<QString> label = std::nullopt) {
  auto onChanged = item.onChanged;
  return new RdoMenuButton<QString>(
      ffi, item.value, item.groupValue,
      onChanged ? std::function<void(QString)>([onChanged](QString v) { onChanged(std::move(v)); })
                : std::function<void(QString)>(),
      rowLabel(label.value_or(item.child)), closeOnActivate);
}

// A submenu `name` + "Submenu" holding a radio row `name` + "_" + value per item.
SubmenuButton* radioSubmenu(QPointer<FFI> f, std::vector<TRadioMenu<QString>> items, const QString& label,
                            const QString& name) {
  auto* sub = new SubmenuButton(
      f->context(), *f,
      [f, items, name] {
        std::vector<PopupMenuEntry*> rows;
        if (!f) return rows;
        for (const auto& item : items) {
          auto* row = radioRow(*f, item);
          row->setObjectName(name + QLatin1Char('_') + item.value);
          rows.push_back(row);
        }
        return rows;
      },
      rowLabel(translate(f->context(), label)));
  sub->setObjectName(name + QStringLiteral("Submenu"));
  return sub;
}

// Relays out the menu card a section sits in.
void relayoutMenuOf(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* body = qobject_cast<PopupMenuBody*>(p)) {
      body->updateGeometry();
      if (body->onItemsChanged) body->onItemsChanged();
      return;
    }
  }
}

// A section filled by `task` once it has its rows.
MenuSection* asyncSection(const QString& name, QCoro::Task<std::vector<PopupMenuEntry*>> task) {
  auto* section = new MenuSection(name);
  [](QPointer<MenuSection> section, QCoro::Task<std::vector<PopupMenuEntry*>> task) -> QCoro::Task<void> {
    auto rows = co_await std::move(task);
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

QCoro::Task<QString> readText(QPointer<FFI> f,
                              QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&)) {
  if (!f) co_return QString();
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return QString();
  const QUuid sid = f->sessionId();
  auto reading = (c->*read)(sid);
  auto answer = co_await std::move(reading);
  co_return answer.value_or(std::nullopt).value_or(QString());
}

// Toggles a session option and reads it back; `fallback` when the read gives none.
QCoro::Task<bool> toggleAndRead(QPointer<FFI> f, QString option, bool fallback) {
  if (!f) co_return fallback;
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return fallback;
  const QUuid sid = f->sessionId();
  {
    auto toggling = c->sessionToggleOption(sid, option);
    co_await std::move(toggling);
  }
  auto reading = c->sessionGetToggleOption(sid, option);
  auto answer = co_await std::move(reading);
  co_return answer.value_or(std::nullopt).value_or(fallback);
}

// This engine's window: the session view the adjustment measures.
QWidget* engineWindowOf(WindowContext& ctx) { return windowById(ctx, std::nullopt); }

}  // namespace

// ---- sections and the menu button ----------------------------------------------------------------

MenuSection::MenuSection(const QString& name, QWidget* parent) : PopupMenuEntry(parent) {
  setObjectName(name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
}

void MenuSection::setRows(std::vector<PopupMenuEntry*> rows) {
  for (auto* old : rows_) {
    layout()->removeWidget(old);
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
  filled_ = true;
  layout()->invalidate();
  updateGeometry();
  relayoutMenuOf(this);
}

namespace remote_toolbar {
MenuButton::MenuButton(FFI& ffi, std::function<void()> onPressed, QWidget* child, QWidget* trailingIcon)
    : ToolbarMenuRow(ffi, nullptr, child, std::move(onPressed), true, false) {
  setObjectName(QStringLiteral("toolbarMenuButton"));
  if (trailingIcon) {
    if (auto* row = qobject_cast<QHBoxLayout*>(this->child() ? this->child()->layout() : nullptr)) {
      row->addWidget(trailingIcon);
    } else {
      trailingIcon->setParent(this);
    }
  }
}
}  // namespace remote_toolbar

// ---- window adjustment -----------------------------------------------------------------------------

std::optional<QRectF> adjustedFrameFor(QRectF frame, QSizeF viewSize, QSizeF image, QSizeF extra, QRectF screen) {
  const double dW = frame.width() - viewSize.width();
  const double dH = frame.height() - viewSize.height();
  const double w = image.width() + extra.width() + dW;
  const double h = image.height() + extra.height() + dH;
  if (dW < -0.1 || dH < -0.1) return std::nullopt;
  if (w < 300 || h < 300) return std::nullopt;
  if (w > screen.width() || h > screen.height()) return std::nullopt;
  double left = std::max(frame.left() + (frame.width() - w) / 2, screen.left());
  double top = std::max(frame.top() + (frame.height() - h) / 2, screen.top());
  if (left + w > screen.right()) left = screen.right() - w;
  if (top + h > screen.bottom()) top = screen.bottom() - h;
  return QRectF(left, top, w, h);
}

ScreenAdjustor::ScreenAdjustor(FFI& ffi, std::function<void()> exitFullscreen)
    : ffi_(&ffi), exitFullscreen_(std::move(exitFullscreen)) {
  WindowContext* ctx = &ffi.context();
  platform_.currentScreen = [ctx]() -> std::optional<ScreenInfo> {
    QWidget* window = engineWindowOf(*ctx);
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
      debug_print(QStringLiteral("Failed to get current window screen: no screen"));
      return std::nullopt;
    }
    return ScreenInfo{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
  };
  platform_.windowFrame = [ctx]() -> std::optional<QRectF> {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window || window->isHidden()) return std::nullopt;
    return QRectF(window->geometry());
  };
  platform_.setWindowFrame = [ctx](const QRectF& frame) {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window) return false;
    window->setGeometry(frame.toRect());
    return true;
  };
  platform_.isMaximized = [ctx]() -> std::optional<bool> {
    QWidget* window = windowById(*ctx, stateGlobal(*ctx).windowId);
    if (!window) return std::nullopt;
    return window->isMaximized();
  };
  platform_.fullscreenWorkArea = [ctx]() -> QCoro::Task<std::optional<std::vector<double>>> {
    WindowContext* c = ctx;
    const QString method = QStringLiteral("getMacOSWorkAreaSize");
    auto call = platformChannel(*c).channel().invoke(method);
    const engine::MethodReply reply = co_await std::move(call);
    if (!reply.is_success()) co_return std::nullopt;
    const QVariantList list = reply.value.toList();
    if (list.size() != 2) co_return std::nullopt;
    std::vector<double> out;
    for (const QVariant& v : list) {
      bool ok = false;
      const double d = v.toDouble(&ok);
      if (!ok) co_return std::nullopt;
      out.push_back(d);
    }
    co_return out;
  };
}

QWidget* ScreenAdjustor::viewOf(QWidget* view) const {
  if (view) return view->window();
  return ffi_ ? engineWindowOf(ffi_->context()) : nullptr;
}

void ScreenAdjustor::updateScreen() { screen_ = platform_.currentScreen ? platform_.currentScreen() : std::nullopt; }

std::optional<bool> ScreenAdjustor::isWindowMaximized() const {
  return platform_.isMaximized ? platform_.isMaximized() : std::nullopt;
}

bool ScreenAdjustor::isFullscreen() const { return ffi_ && stateGlobal(ffi_->context()).fullscreen(); }

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::effectiveScreenFrame(bool forMenu) {
  if (!screen_) co_return std::nullopt;
  const QRectF visible = screen_->visibleFrame;
  if (!(forMenu && isFullscreen())) co_return visible;
  if (!platform_.fullscreenWorkArea) co_return std::nullopt;
  auto asking = platform_.fullscreenWorkArea();
  const auto area = co_await std::move(asking);
  if (!area || area->size() != 2) co_return std::nullopt;
  co_return QRectF(visible.left(), visible.top(), std::min((*area)[0], visible.width()),
                   std::min((*area)[1], visible.height()));
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::adjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  if (!screen_ || !ffi_) co_return std::nullopt;
  const auto frame = platform_.windowFrame ? platform_.windowFrame() : std::nullopt;
  if (!frame) {
    debug_print(QStringLiteral("Failed to get frame of window %1, it may be hidden")
                    .arg(stateGlobal(ffi_->context()).windowId));
    co_return std::nullopt;
  }
  const CanvasModel& canvas = ffi_->canvasModel();
  QSizeF extra;
  if (forMenu && isFullscreen()) {
    extra = QSizeF(2, 30);
  } else {
    extra = QSizeF(canvas.leftToEdge() + canvas.rightToEdge(), canvas.topToEdge() + canvas.bottomToEdge());
  }
  const QSizeF image(canvas.getDisplayWidth() * canvas.scale(), canvas.getDisplayHeight() * canvas.scale());
  QPointer<FFI> guard = ffi_;
  auto effective = effectiveScreenFrame(forMenu);
  const auto screen = co_await std::move(effective);
  if (!screen || !guard) co_return std::nullopt;
  co_return adjustedFrameFor(*frame, viewSize, image, extra, *screen);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QPointer<QWidget> view) {
  QPointer<FFI> f = ffi_;
  if (!f) co_return false;
  QWidget* v = viewOf(view);
  if (!v) co_return false;
  const QSizeF viewSize(v->size());
  auto reading = readText(f, &CorvalisImpl::sessionGetViewStyle);
  const QString style = co_await std::move(reading);
  if (!f) co_return false;
  auto count = RemoteCountState::find(f->context());
  if (style != QLatin1String("original") || !count || count->value() != 1) co_return false;
  updateScreen();
  if (!screen_) co_return false;
  auto computing = adjustedWindowFrame(viewSize, true);
  const auto frame = co_await std::move(computing);
  co_return frame.has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow(QPointer<QWidget> view) {
  QPointer<FFI> f = ffi_;
  if (!f) co_return;
  QPointer<QWidget> v = viewOf(view);
  if (!v) co_return;
  updateScreen();
  if (!screen_) co_return;
  const bool wasFullscreen = isFullscreen();
  if (exitFullscreen_) exitFullscreen_();
  if (wasFullscreen) {
    auto sleeping = uiClock(f->context()).sleep(f.data(), std::chrono::milliseconds(700));
    const bool waited = co_await sleeping;
    if (!waited || !f || !v) co_return;
    updateScreen();
  }
  auto computing = adjustedWindowFrame(QSizeF(v->size()), false);
  const auto frame = co_await std::move(computing);
  if (!frame || !f) co_return;
  if (!platform_.setWindowFrame || !platform_.setWindowFrame(*frame)) co_return;
  stateGlobal(f->context()).setMaximized(false);
}

QWidget* ScreenAdjustor::adjustWindowSection(QWidget* view) {
  QPointer<FFI> f = ffi_;
  QPointer<QWidget> v = view;
  // The section and its entry keep the adjustor while they wait on it.
  auto rows = [](std::shared_ptr<ScreenAdjustor> self, QPointer<FFI> f,
                 QPointer<QWidget> v) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    auto checking = self->isWindowCanBeAdjusted(v);
    const bool can = co_await std::move(checking);
    if (!can || !f) co_return out;
    auto* button = new remote_toolbar::MenuButton(
        *f,
        [self, v] {
          [[maybe_unused]] auto task = [](std::shared_ptr<ScreenAdjustor> self, QPointer<QWidget> v) -> QCoro::Task<void> {
            auto adjusting = self->doAdjustWindow(v);
            co_await std::move(adjusting);
          }(self, v);
        },
        rowLabel(translate(f->context(), QStringLiteral("Adjust Window"))));
    button->setObjectName(QStringLiteral("adjustWindow"));
    out.push_back(button);
    out.push_back(divider());
    co_return out;
  };
  return asyncSection(QStringLiteral("adjustWindowSection"), rows(shared_from_this(), f, v));
}

// ---- resolutions -------------------------------------------------------------------------------------

ResolutionsMenu::ResolutionsMenu(QString id, FFI& ffi, std::shared_ptr<ScreenAdjustor> adjustor, QObject* parent)
    : QObject(parent), id_(std::move(id)), ffi_(&ffi), adjustor_(std::move(adjustor)) {
  // After the first frame: the local screen is asked once.
  QTimer::singleShot(0, this, [this] { [[maybe_unused]] auto task = loadLocalResolution(); });
}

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

std::optional<QRectF> ResolutionsMenu::scaledRect() const {
  if (!ffi_) return std::nullopt;
  const auto rect = ffi_->ffiModel().displaysRect();
  if (!rect) return std::nullopt;
  const PeerInfo& pi = ffi_->ffiModel().peerInfo();
  const double scale = pi.scaleOfDisplay(pi.currentDisplay);
  return QRectF(rect->left(), rect->top(), rect->width() / scale, rect->height() / scale);
}

std::pair<int, int> ResolutionsMenu::scaledSize() const {
  const auto rect = scaledRect();
  if (!rect) return {0, 0};
  return {static_cast<int>(rect->width()), static_cast<int>(rect->height())};
}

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

std::optional<std::pair<int, int>> ResolutionsMenu::bestFit() const {
  if (!local_ || !ffi_) return std::nullopt;
  if (ffi_->ffiModel().isVirtualDisplayResolution()) return local_;
  for (const Resolution& r : ffi_->ffiModel().peerInfo().resolutions) {
    if (r.width == local_->first && r.height == local_->second) return std::pair{r.width, r.height};
  }
  return std::nullopt;
}

bool ResolutionsMenu::remoteFitsLocal() const {
  if (!local_) return true;
  const auto best = bestFit();
  if (!best) return true;
  return *best == scaledSize();
}

void ResolutionsMenu::setCustomText(const QString& width, const QString& height) {
  customMade_ = true;
  customWidth_ = width;
  customHeight_ = height;
}

void ResolutionsMenu::onChanged(std::optional<QString> value) {
  if (!ffi_) return;
  const int display = ffi_->ffiModel().peerInfo().currentDisplay;
  if (display == -1) return;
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
    const QStringList parts = value->split(QLatin1Char('x'));
    if (parts.size() == 2) {
      w = parse(parts[0]);
      h = parse(parts[1]);
    }
  }
  if (!w || !h) return;
  if (std::pair{*w, *h} == scaledSize()) return;
  [[maybe_unused]] auto task = changeResolution(*w, *h);
}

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
    timer->deleteLater();
    if (!f || !adjustor) return;
    [[maybe_unused]] auto task = [](QPointer<FFI> f, std::shared_ptr<ScreenAdjustor> adjustor, int width,
                                    int height) -> QCoro::Task<void> {
      const auto rect = f->ffiModel().displaysRect();
      if (!rect || static_cast<int>(rect->width()) != width || static_cast<int>(rect->height()) != height) co_return;
      auto checking = adjustor->isWindowCanBeAdjusted();
      const bool can = co_await std::move(checking);
      if (!can || !f || adjustor->isFullscreen()) co_return;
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
  local_.reset();
  const QString text = c->mainGetMainDisplay().value_or(QString());
  if (text.isEmpty()) co_return;
  try {
    const auto j = nlohmann::json::parse(text.toStdString());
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
  for (const Resolution& r : pi.resolutions) {
    const QString value = QStringLiteral("%1x%2").arg(r.width).arg(r.height);
    auto* row = new RdoMenuButton<QString>(ffi, value, groupValue_, chosen, rowLabel(value), true);
    row->setObjectName(QStringLiteral("resolution_") + value);
    out.push_back(row);
  }
  return out;
}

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

// ---- display menu ------------------------------------------------------------------------------------

namespace {

class CustomScaleMenuControls : public CustomScaleControls {
 public:
  CustomScaleMenuControls(FFI& ffi, OnChanged onChanged) : CustomScaleControls(ffi, std::move(onChanged)) {
    setObjectName(QStringLiteral("customScaleMenuControls"));
    slider()->setAccessibleName(translate(ffi.context(), QStringLiteral("Custom scale slider")));
    for (QToolButton* b : {decreaseButton(), increaseButton()}) b->setMinimumSize(28, 28);
  }
};

}  // namespace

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

std::shared_ptr<ScreenAdjustor> DisplayMenu::screenAdjustor() {
  if (!adjustor_ && ffi_) {
    auto set = setFullscreen_;
    adjustor_ = std::make_shared<ScreenAdjustor>(*ffi_, [set] {
      if (set) set(false);
    });
  }
  return adjustor_;
}

PopupMenuEntry* DisplayMenu::viewStyle(IconSubmenuButton& button) {
  QPointer<FFI> f = ffi_;
  QPointer<IconSubmenuButton> b(&button);
  auto rows = [](QPointer<FFI> f, QPointer<IconSubmenuButton> b) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    if (!f) co_return out;
    auto reading = toolbarViewStyle(*f);
    const auto items = co_await std::move(reading);
    if (!f) co_return out;
    WindowContext& ctx = f->context();
    for (const auto& item : items) {
      const bool custom = item.value == QLatin1String("custom");
      const bool keepOpen = custom && item.groupValue != QLatin1String("custom");
      auto onChanged = item.onChanged;
      TRadioMenu<QString> shown = item;
      if (keepOpen) {
        shown.onChanged = [onChanged, b](std::optional<QString> v) {
          if (onChanged) onChanged(v);
          if (b) b->setState();
        };
      }
      auto* row = radioRow(*f, shown, !keepOpen,
                           custom ? std::optional<QString>(translate(ctx, QStringLiteral("Scale custom"))) : std::nullopt);
      row->setObjectName(QStringLiteral("viewStyle_") + item.value);
      out.push_back(row);
    }
    if (items.empty() || items.front().groupValue != QLatin1String("custom")) out.push_back(divider());
    auto styleReading = readText(f, &CorvalisImpl::sessionGetViewStyle);
    const QString style = co_await std::move(styleReading);
    if (f && style == QLatin1String("custom")) out.push_back(customScaleMenuControls(*f));
    co_return out;
  };
  return asyncSection(QStringLiteral("viewStyleSection"), rows(f, b));
}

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
    if (view != QLatin1String("original") && view != QLatin1String("custom")) co_return out;
    // Without a thickness from the core the slider starts in the middle of its range.
    const int thickness = thicknessAnswer.value_or(std::nullopt).value_or(100);
    WindowContext& ctx = f->context();
    const bool edge = scroll == QLatin1String("scrolledge");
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
    const StyleRow styles[] = {{"ScrollAuto", "scrollauto", !edge}, {"Scrollbar", "scrollbar", !edge},
                               {"ScrollEdge", "scrolledge", false}};
    std::vector<QPointer<QWidget>> radios;
    for (const auto& s : styles) {
      auto* row = new RdoMenuButton<QString>(*f, QString::fromLatin1(s.value), scroll, choose,
                                             rowLabel(translate(ctx, QString::fromLatin1(s.label))), s.closes);
      row->setObjectName(QStringLiteral("scrollStyle_") + QString::fromLatin1(s.value));
      row->setEnabled(f->canvasModel().imageOverflow.value());
      radios.emplace_back(row);
      out.push_back(row);
    }
    auto* thicknessRow = new PopupMenuEntry;
    thicknessRow->setObjectName(QStringLiteral("edgeThicknessRow"));
    auto* line = new QHBoxLayout(thicknessRow);
    line->setContentsMargins(12, 0, 12, 0);
    auto* slider = new EdgeThicknessControl(
        thickness,
        [f, b](double value) {
          if (!f) return;
          const int px = static_cast<int>(std::lround(value));
          if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
            [[maybe_unused]] auto sent = c->sessionSetEdgeScrollEdgeThickness(f->sessionId(), px);
          }
          f->canvasModel().updateEdgeScrollEdgeThickness(px);
          if (b) b->setState();
        },
        MyTheme::of(ctx).colorScheme);
    line->addWidget(slider);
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
    QObject::connect(out.front(), &QObject::destroyed, model, [f, key] {
      if (f) f->canvasModel().imageOverflow.unlisten(key);
    });
    co_return out;
  };
  return asyncSection(QStringLiteral("scrollStyleSection"), rows(f, b));
}

std::vector<PopupMenuEntry*> DisplayMenu::entries(IconSubmenuButton& button) {
  std::vector<PopupMenuEntry*> out;
  if (!ffi_) return out;
  FFI& ffi = *ffi_;
  WindowContext& ctx = ffi.context();
  QPointer<FFI> f = ffi_;
  const bool remote = ffi.connType() == ConnType::defaultConn;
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
                               if (!f || items.empty()) co_return rows;
                               rows.push_back(radioSubmenu(f, std::move(items), QStringLiteral("Codec"),
                                                           QStringLiteral("codec")));
                               co_return rows;
                             }(f)));
  // 6. Resolution.
  if (remote) {
    if (!resolutions_) resolutions_ = new ResolutionsMenu(id_, ffi, adjustor, this);
    if (auto* row = resolutions_->build()) out.push_back(row);
  }
  // 7. Virtual displays.
  if (remote && showVirtualDisplayMenu(ffi)) {
    const QString id = id_;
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
    const QString current = state ? state->value() : QString();
    const bool considered = (ffi.ffiModel().peerInfo().features.privacyMode || !current.isEmpty()) &&
                            (permissionGranted(ffi, "keyboard") || !current.isEmpty());
    if (considered) {
      const auto items = toolbarPrivacyMode(current, ffi);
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

// ---- keyboard menu -----------------------------------------------------------------------------------

std::vector<QString> offeredKeyboardModes(FFI& ffi, bool inputSourceUi) {
  CorvalisImpl* c = bind(ffi.context()).value_or(nullptr);
  const QUuid sid = ffi.sessionId();
  auto supported = [&](const char* mode) {
    return c && c->sessionIsKeyboardModeSupported(sid, QString::fromLatin1(mode)).value_or(false);
  };
  std::optional<QString> single;
  if (inputSourceUi) {
    if (supported("map")) {
      single = QStringLiteral("map");
    } else if (supported("legacy")) {
      single = QStringLiteral("legacy");
    }
  }
  const bool wayland = ffi.ffiModel().peerInfo().isWayland();
  std::vector<QString> out;
  for (const char* mode : {"legacy", "map", "translate"}) {
    const QString key = QString::fromLatin1(mode);
    if (single && *single != key) continue;
    if (!supported(mode)) continue;
    if (wayland && key != QLatin1String("map")) continue;
    out.push_back(key);
  }
  return out;
}

namespace {

struct ModeLabel {
  const char* key;
  const char* label;
};
constexpr ModeLabel kModes[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

PopupMenuEntry* keyboardModeSection(FFI& ffi) {
  QPointer<FFI> f(&ffi);
  auto rows = [](QPointer<FFI> f) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
    std::vector<PopupMenuEntry*> out;
    auto reading = readText(f, &CorvalisImpl::sessionGetKeyboardMode);
    QString mode = co_await std::move(reading);
    if (!f) co_return out;
    if (mode.isEmpty()) mode = QStringLiteral("legacy");
    WindowContext& ctx = f->context();
    const bool viewOnly = f->ffiModel().viewOnly;
    const auto offered = offeredKeyboardModes(*f, isInputSourceUi(ctx));
    for (const auto& m : kModes) {
      const QString key = QString::fromLatin1(m.key);
      if (std::find(offered.begin(), offered.end(), key) == offered.end()) continue;
      QString text = translate(ctx, QString::fromLatin1(m.label));
      if (key == QLatin1String("translate")) text += QStringLiteral(" beta");
      std::function<void(QString)> choose;
      if (!viewOnly) {
        choose = [f](QString value) {
          [[maybe_unused]] auto task = [](QPointer<FFI> f, QString value) -> QCoro::Task<void> {
            if (!f) co_return;
            CorvalisImpl* c = bind(f->context()).value_or(nullptr);
            if (!c) co_return;
            const QUuid sid = f->sessionId();
            {
              auto setting = c->sessionSetKeyboardMode(sid, value);
              co_await std::move(setting);
            }
            if (!f) co_return;
            auto updating = f->inputModel().updateKeyboardMode();
            co_await std::move(updating);
          }(f, value);
        };
      }
      auto* row = new RdoMenuButton<QString>(*f, key, mode, choose, rowLabel(text), true);
      row->setObjectName(QStringLiteral("keyboardMode_") + key);
      out.push_back(row);
    }
    co_return out;
  };
  return asyncSection(QStringLiteral("keyboardModeSection"), rows(f));
}

std::vector<PopupMenuEntry*> inputSourceRows(FFI& ffi) {
  std::vector<PopupMenuEntry*> out;
  WindowContext& ctx = ffi.context();
  CorvalisImpl* c = bind(ctx).value_or(nullptr);
  if (!c) return out;
  const QString text = c->mainSupportedInputSource().value_or(QString());
  if (text.isEmpty()) return out;
  std::vector<std::pair<QString, QString>> sources;
  try {
    const auto j = nlohmann::json::parse(text.toStdString());
    if (!j.is_array()) throw std::runtime_error("not a list");
    for (const auto& e : j) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) {
        throw std::runtime_error("an entry is not a pair of texts");
      }
      sources.emplace_back(QString::fromStdString(e[0].get<std::string>()),
                           QString::fromStdString(e[1].get<std::string>()));
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + QString::fromUtf8(e.what()));
    return out;
  }
  if (sources.size() <= 1) return out;
  out.push_back(divider());
  const QString current = stateGlobal(ctx).getInputSource();
  const bool viewOnly = ffi.ffiModel().viewOnly;
  QPointer<FFI> f(&ffi);
  for (const auto& [value, label] : sources) {
    std::function<void(QString)> choose;
    if (!viewOnly) {
      choose = [f](QString v) {
        [[maybe_unused]] auto task = [](QPointer<FFI> f, QString v) -> QCoro::Task<void> {
          if (!f) co_return;
          const QUuid sid = f->sessionId();
          {
            auto setting = stateGlobal(f->context()).setInputSource(sid, v);
            co_await std::move(setting);
          }
          if (!f) co_return;
          f->inputModel().enterOrLeave(false);
          {
            auto checking = f->ffiModel().checkDesktopKeyboardMode();
            co_await std::move(checking);
          }
          if (!f) co_return;
          auto updating = f->inputModel().updateKeyboardMode();
          co_await std::move(updating);
        }(f, v);
      };
    }
    auto* row = new RdoMenuButton<QString>(ffi, value, current, choose, rowLabel(translate(ctx, label)), true);
    row->setObjectName(QStringLiteral("inputSource_") + value);
    out.push_back(row);
  }
  return out;
}

QCoro::Task<void> applyViewOnly(QPointer<FFI> f, bool chosen) {
  auto toggling = toggleAndRead(f, QStringLiteral("view-only"), chosen);
  const bool viewOnly = co_await std::move(toggling);
  if (!f) co_return;
  f->ffiModel().setViewOnly(f->id(), viewOnly);
  auto reading = [](QPointer<FFI> f, bool fallback) -> QCoro::Task<bool> {
    if (!f) co_return fallback;
    CorvalisImpl* c = bind(f->context()).value_or(nullptr);
    if (!c) co_return fallback;
    const QUuid sid = f->sessionId();
    auto r = c->sessionGetToggleOption(sid, QStringLiteral("show-my-cursor"));
    auto answer = co_await std::move(r);
    co_return answer.value_or(std::nullopt).value_or(fallback);
  }(f, f->ffiModel().showMyCursor);
  const bool showMyCursor = co_await std::move(reading);
  if (!f) co_return;
  f->ffiModel().setShowMyCursor(showMyCursor);
}

QCoro::Task<void> applyShowMyCursor(QPointer<FFI> f, bool chosen) {
  auto toggling = toggleAndRead(f, QStringLiteral("show-my-cursor"), chosen);
  const bool on = co_await std::move(toggling);
  if (!f) co_return;
  f->ffiModel().setShowMyCursor(on);
  // The local cursor over the peer's screen makes sense only without control.
  if (on && !f->ffiModel().viewOnly) {
    auto second = toggleAndRead(f, QStringLiteral("view-only"), true);
    const bool viewOnly = co_await std::move(second);
    if (!f) co_return;
    f->ffiModel().setViewOnly(f->id(), viewOnly);
  }
}

}  // namespace

QWidget* buildKeyboardMenu(WindowContext& ctx, const QString& id, FFI& ffi) {
  QPointer<FFI> f(&ffi);
  IconSubmenuButton::Params params;
  params.tooltip = QStringLiteral("Keyboard Settings");
  params.svg = QStringLiteral("assets/keyboard_mouse.svg");
  params.icon = glyph(ToolbarGlyphKind::keyboardMouse);
  params.menuChildrenGetter = [f, id](IconSubmenuButton&) {
    std::vector<PopupMenuEntry*> out;
    if (!f) return out;
    FFI& ffi = *f;
    WindowContext& ctx = ffi.context();
    const PeerInfo& pi = ffi.ffiModel().peerInfo();
    const bool viewOnly = ffi.ffiModel().viewOnly;
    // 1 to 3. Keyboard mode, local keyboard type (never offered here), input source.
    out.push_back(keyboardModeSection(ffi));
    out.push_back(syncSection(QStringLiteral("inputSourceSection"), inputSourceRows(ffi)));
    out.push_back(divider());
    // 5. View mode.
    {
      const bool enabled = versionCmp(ctx, pi.version, QStringLiteral("1.2.0")) >= 0 && permissionGranted(ffi, "keyboard");
      std::function<void(bool)> changed;
      if (enabled) changed = [f](bool v) { [[maybe_unused]] auto task = applyViewOnly(f, v); };
      auto* row = new CkbMenuButton(ffi, viewOnly, changed, rowLabel(translate(ctx, QStringLiteral("View Mode"))));
      row->setObjectName(QStringLiteral("viewMode"));
      out.push_back(row);
    }
    // 6. Show my cursor.
    if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
        pi.platform == QLatin1String("Linux")) {
      auto* label = rowLabel(translate(ctx, QStringLiteral("Show my cursor")));
      label->setContentsMargins(26, 0, 0, 0);
      auto* row = new CkbMenuButton(
          ffi, ffi.ffiModel().showMyCursor, [f](bool v) { [[maybe_unused]] auto task = applyShowMyCursor(f, v); },
          label);
      row->setObjectName(QStringLiteral("showMyCursor"));
      out.push_back(row);
    }
    out.push_back(divider());
    // 8. The keyboard toggles.
    const auto toggles = toolbarKeyboardToggles(ffi);
    for (const auto& item : toggles) out.push_back(toggleRow(ffi, item));
    if (!toggles.empty()) out.push_back(divider());
    // 9. Trackpad speed.
    if (permissionGranted(ffi, "keyboard")) {
      auto* label = rowLabel(translate(ctx, QStringLiteral("Trackpad speed")));
      label->setContentsMargins(26, 0, 0, 0);
      std::function<void()> pressed;
      if (!viewOnly) {
        pressed = [f] {
          if (f) trackpadSpeedDialog(f->sessionId(), *f);
        };
      }
      auto* row = new remote_toolbar::MenuButton(ffi, pressed, label);
      row->setObjectName(QStringLiteral("trackpadSpeed"));
      out.push_back(row);
    }
    // 10. The phone's buttons.
    if (pi.platform == QLatin1String("Android") && versionCmp(ctx, pi.version, QStringLiteral("1.2.7")) >= 0) {
      out.push_back(divider());
      using Call = QCoro::Task<void> (InputModel::*)();
      const std::pair<const char*, Call> buttons[] = {
          {"Back", &InputModel::onMobileBack},         {"Home", &InputModel::onMobileHome},
          {"Apps", &InputModel::onMobileApps},         {"Volume up", &InputModel::onMobileVolumeUp},
          {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
      for (const auto& [label, call] : buttons) {
        auto* row = new remote_toolbar::MenuButton(
            ffi,
            [f, call] {
              if (f) [[maybe_unused]] auto task = (f->inputModel().*call)();
            },
            rowLabel(translate(ctx, QString::fromLatin1(label))));
        row->setObjectName(QStringLiteral("mobile_") + QString::fromLatin1(label).replace(QLatin1Char(' '), QLatin1Char('_')));
        out.push_back(row);
      }
    }
    return out;
  };
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("KeyboardMenu"));
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new IconSubmenuButton(ctx, ffi, std::move(params));
  button->setObjectName(QStringLiteral("keyboardSubmenuButton"));
  layout->addWidget(button);
  // The permission and the kind of session may come after the toolbar was built.
  auto follow = [holder, f] {
    const bool shown = f && f->connType() == ConnType::defaultConn && permissionGranted(*f, "keyboard");
    if (!shown) {
      holder->hide();
    } else if (holder->parentWidget() && holder->isHidden()) {
      holder->show();
    }
  };
  QObject::connect(&ffi.ffiModel(), &FfiModel::changed, holder, follow);
  follow();
  return holder;
}

// ---- chat, voice call, recording, control ------------------------------------------------------------

namespace {
// Shows or hides an entry; one not yet in the toolbar is never shown on its own.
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
}  // namespace

ChatMenu::ChatMenu(WindowContext& ctx, FFI& ffi) : ffi_(&ffi) {
  setObjectName(QStringLiteral("ChatMenu"));
  auto* layout = bareLayout(this);
  QPointer<ChatMenu> self(this);
  if (buildinOptionYes(ctx, QStringLiteral("hide-toolbar-voice-call"))) {
    IconMenuButton::Params p;
    p.assetName = QStringLiteral("assets/message_24dp_5F6368.svg");
    p.icon = glyph(ToolbarGlyphKind::message);
    p.tooltip = QStringLiteral("Text chat");
    p.color = QColor(ToolbarTheme::accentColor);
    p.hoverColor = QColor(ToolbarTheme::accentColor);
    p.topLevel = true;
    p.onPressed = [self] {
      if (self) self->textChatOnPressed();
    };
    button_ = new IconMenuButton(ctx, std::move(p));
    button_->setObjectName(QStringLiteral("textChatButton"));
  } else {
    QPointer<FFI> f(&ffi);
    IconSubmenuButton::Params p;
    p.tooltip = QStringLiteral("Chat");
    p.svg = QStringLiteral("assets/chat.svg");
    p.icon = glyph(ToolbarGlyphKind::chat);
    p.menuChildrenGetter = [self, f](IconSubmenuButton&) {
      std::vector<PopupMenuEntry*> out;
      if (!f) return out;
      WindowContext& ctx = f->context();
      auto* text = new remote_toolbar::MenuButton(
          *f,
          [self] {
            if (self) self->textChatOnPressed();
          },
          rowLabel(translate(ctx, QStringLiteral("Text chat"))));
      text->setObjectName(QStringLiteral("textChat"));
      out.push_back(text);
      auto* voice = new remote_toolbar::MenuButton(
          *f,
          [f] {
            if (!f) return;
            if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
              [[maybe_unused]] auto asked = c->sessionRequestVoiceCall(f->sessionId());
            }
          },
          rowLabel(translate(ctx, QStringLiteral("Voice call"))));
      voice->setObjectName(QStringLiteral("voiceCall"));
      out.push_back(voice);
      return out;
    };
    button_ = new IconSubmenuButton(ctx, ffi, std::move(p));
    button_->setObjectName(QStringLiteral("chatSubmenuButton"));
  }
  layout->addWidget(button_);
}

void ChatMenu::textChatOnPressed() {
  if (!ffi_) return;
  std::optional<QPointF> at;
  if (button_ && button_->isVisible()) {
    QWidget* top = button_->window();
    at = QPointF(button_->mapTo(top, QPoint(0, 0))) + QPointF(0, 12);
  }
  ChatModel& chat = ffi_->chatModel();
  chat.changeCurrentKey(MessageKey{ffi_->id(), ChatModel::clientModeID});
  chat.toggleChatOverlay(at);
}

VoiceCallMenu::VoiceCallMenu(WindowContext& ctx, FFI& ffi) : ctx_(ctx), ffi_(&ffi) {
  setObjectName(QStringLiteral("VoiceCallMenu"));
  bareLayout(this);
  QPointer<VoiceCallMenu> self(this);
  const uint64_t key = ffi.chatModel().voiceCallStatus.listen([self](const VoiceCallStatus&) {
    if (self) self->rebuild();
  });
  QPointer<FFI> f(&ffi);
  unlisten_ = [f, key] {
    if (f) f->chatModel().voiceCallStatus.unlisten(key);
  };
  rebuild();
}

VoiceCallMenu::~VoiceCallMenu() {
  if (unlisten_) unlisten_();
}

void VoiceCallMenu::rebuild() {
  if (button_) {
    layout()->removeWidget(button_);
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (!ffi_) return;
  QPointer<FFI> f = ffi_;
  auto close = [f] {
    if (!f) return;
    if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) [[maybe_unused]] auto closed = c->sessionCloseVoiceCall(f->sessionId());
  };
  switch (ffi_->chatModel().voiceCallStatus.value()) {
    case VoiceCallStatus::waitingForResponse: {
      IconMenuButton::Params p;
      p.assetName = QStringLiteral("assets/call_wait.svg");
      p.icon = glyph(ToolbarGlyphKind::callWait);
      p.tooltip = QStringLiteral("Waiting");
      p.color = QColor(ToolbarTheme::redColor);
      p.hoverColor = QColor(0xFFF44336);
      p.topLevel = true;
      p.onPressed = close;
      button_ = new IconMenuButton(ctx_, std::move(p));
      button_->setObjectName(QStringLiteral("voiceCallWaiting"));
      break;
    }
    case VoiceCallStatus::connected: {
      IconSubmenuButton::Params p;
      p.tooltip = QStringLiteral("Voice call");
      p.svg = QStringLiteral("assets/voice_call.svg");
      p.icon = glyph(ToolbarGlyphKind::voiceCall);
      p.menuChildrenGetter = [f, close](IconSubmenuButton&) {
        std::vector<PopupMenuEntry*> out;
        if (!f) return out;
        WindowContext* ctx = &f->context();
        out.push_back(asyncSection(
            QStringLiteral("audioInputSection"), [](QPointer<FFI> f, WindowContext* ctx) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
              std::vector<PopupMenuEntry*> rows;
              auto reading = AudioInput::getDevicesInfo(*ctx, false, true);
              const AudioInput::DevicesInfo info = co_await std::move(reading);
              if (!f) co_return rows;
              for (const QString& device : info.devices) {
                auto* label = rowLabel(QFontMetrics(QFont()).elidedText(device, Qt::ElideRight, 250));
                label->setToolTip(plainToolTip(device));
                auto* row = new RdoMenuButton<QString>(
                    *f, device, info.current,
                    [ctx](QString chosen) {
                      [[maybe_unused]] auto task = AudioInput::setDevice(*ctx, chosen, false, true);
                    },
                    label, true);
                row->setObjectName(QStringLiteral("audioInputDevice"));
                rows.push_back(row);
              }
              co_return rows;
            }(f, ctx)));
        out.push_back(divider());
        auto* stop = new remote_toolbar::MenuButton(*f, close, rowLabel(translate(*ctx, QStringLiteral("Stop voice call"))));
        stop->setObjectName(QStringLiteral("stopVoiceCall"));
        out.push_back(stop);
        return out;
      };
      button_ = new IconSubmenuButton(ctx_, *ffi_, std::move(p));
      button_->setObjectName(QStringLiteral("voiceCallSubmenuButton"));
      break;
    }
    case VoiceCallStatus::notStarted:
    case VoiceCallStatus::incoming:
      break;
  }
  if (button_) layout()->addWidget(button_);
  showIfPlaced(this, button_ != nullptr);
}

RecordMenu::RecordMenu(WindowContext& ctx, FFI& ffi) : ctx_(ctx), ffi_(&ffi) {
  setObjectName(QStringLiteral("RecordMenu"));
  bareLayout(this);
  connect(&ffi.recordingModel(), &RecordingModel::changed, this, &RecordMenu::rebuild);
  connect(&ffi.ffiModel(), &FfiModel::changed, this, &RecordMenu::rebuild);
  rebuild();
}

void RecordMenu::rebuild() {
  if (!ffi_) return;
  const bool recording = ffi_->recordingModel().start();
  CorvalisImpl* c = bind(ctx_).value_or(nullptr);
  const bool hidden = c && c->mainGetLocalOption(QStringLiteral("hide-recording-button")).value_or(QString()) ==
                               QLatin1String("Y");
  const auto& permissions = ffi_->ffiModel().permissions();
  const auto it = permissions.find(QStringLiteral("recording"));
  const bool withheld = it != permissions.end() && !it->second;
  const bool show = !hidden && (recording || !withheld);
  if (button_) {
    auto* old = qobject_cast<IconMenuButton*>(button_);
    const bool same = old && show && old->property("recording").toBool() == recording;
    if (same) return;
    layout()->removeWidget(button_);
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (show) {
    IconMenuButton::Params p;
    p.assetName = QStringLiteral("assets/rec.svg");
    p.icon = glyph(ToolbarGlyphKind::record);
    p.tooltip = recording ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording");
    p.color = QColor(recording ? ToolbarTheme::redColor : ToolbarTheme::accentColor);
    p.hoverColor = QColor(recording ? ToolbarTheme::redColor : ToolbarTheme::accentColor);
    p.topLevel = true;
    QPointer<FFI> f = ffi_;
    p.onPressed = [f] {
      if (f) [[maybe_unused]] auto task = f->recordingModel().toggle();
    };
    button_ = new IconMenuButton(ctx_, std::move(p));
    button_->setObjectName(QStringLiteral("recordButton"));
    button_->setProperty("recording", recording);
    layout()->addWidget(button_);
  }
  showIfPlaced(this, button_ != nullptr);
}

namespace {
// One line of text, cut with an ellipsis when it gets less room than it wants.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }
  QString fullText() const { return full_; }
  QSize minimumSizeHint() const override { return QSize(minimumWidth(), QLabel::minimumSizeHint().height()); }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2, QLabel::sizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int room = contentsRect().width();
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
    if (shown != text()) QLabel::setText(shown);
  }

 private:
  QString full_;
};
}  // namespace

QWidget* buildControlMenu(WindowContext& ctx, const QString& id, FFI& ffi) {
  QPointer<FFI> f(&ffi);
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("ControlMenu"));
  QPointer<QWidget> context(holder);
  IconSubmenuButton::Params p;
  p.tooltip = QStringLiteral("Control Actions");
  p.svg = QStringLiteral("assets/actions.svg");
  p.icon = glyph(ToolbarGlyphKind::actions);
  p.menuChildrenGetter = [f, id, context](IconSubmenuButton&) {
    std::vector<PopupMenuEntry*> out;
    if (!f) return out;
    WindowContext& ctx = f->context();
    for (const TTextMenu& item : toolbarControls(context.data(), id, *f)) {
      if (item.divider) {
        out.push_back(divider());
        continue;
      }
      QWidget* label = item.child ? item.child() : rowLabel(item.label);
      const auto shortcut = item.actionId ? ShortcutDisplay::formatFor(ctx, *item.actionId) : std::nullopt;
      if (shortcut) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        // Both may shrink when the menu is narrow; the label keeps the room it can.
        label->setMinimumWidth(std::min(label->sizeHint().width(), 40));
        line->addWidget(label, 1);
        auto* keys = new ElidedLabel(*shortcut);
        keys->setObjectName(QStringLiteral("shortcutText"));
        keys->setContentsMargins(16, 0, 0, 0);
        const ThemeData& theme = MyTheme::of(ctx);
        QFont small = keys->font();
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
        keys->setFont(small);
        QPalette pal = keys->palette();
        pal.setColor(QPalette::WindowText, theme.hintColor.value_or(QColor(Qt::gray)));
        keys->setPalette(pal);
        keys->setMinimumWidth(std::min(keys->sizeHint().width(), 36));
        line->addWidget(keys);
        label = row;
      }
      QWidget* trailing = item.trailingIcon ? item.trailingIcon() : nullptr;
      auto* button = new remote_toolbar::MenuButton(*f, item.onPressed, label, trailing);
      if (item.actionId) button->setObjectName(QStringLiteral("control_") + *item.actionId);
      out.push_back(button);
    }
    return out;
  };
  auto* layout = bareLayout(holder);
  auto* button = new IconSubmenuButton(ctx, ffi, std::move(p));
  button->setObjectName(QStringLiteral("controlSubmenuButton"));
  layout->addWidget(button);
  return holder;
}

}  // namespace ui
