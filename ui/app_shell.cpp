#include "app_shell.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "base/common.h"
#include "base/json_values.h"
#include "base/platform_channel.h"
#include "base/shell_requests.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "models/global_ffi.h"
#include "models/peer_tab_model.h"
#include "shell/open_connection.h"
#include "shell/toast_layer.h"
#include "widgets/dialog/session_dialog_prompts.h"

namespace ui {

namespace {

// The window's current shell: the one that answers the window's requests.
struct CurrentShell {
  QPointer<AppShell> shell;
};

void set_current_shell(WindowContext& ctx, AppShell* shell) {
  auto& requests = shellRequests(ctx);
  auto& current = ctx.state<CurrentShell>();
  if (current.shell) QObject::disconnect(&requests, nullptr, current.shell, nullptr);
  current.shell = shell;
  setWindowShell(ctx, shell, shell->toastLayer());
  QObject::connect(&requests, &ShellRequests::themeModeChanged, shell, &AppShell::setThemeMode);
  QObject::connect(&requests, &ShellRequests::rebuildRequested, shell, &AppShell::rebuild);
}

// Builds a shell's first page right after its window's first frame: waits
// for the window to be shown, then for its platform window's first exposure,
// lets the window paint that frame, and builds the page.
class FirstFrameWatch : public QObject {
 public:
  FirstFrameWatch(AppShell& shell, QWidget& window, std::function<void()> build)
      : QObject(&shell), window_(&window), build_(std::move(build)) {
    window.installEventFilter(this);
    if (auto* handle = window.windowHandle()) handle->installEventFilter(this);
    QTimer::singleShot(AppShell::kFirstFrameWait, this, [this] { done(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      // The platform window exists from the first show on.
      if (auto* handle = window_->windowHandle()) handle->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Expose || !watched->isWindowType() || !static_cast<QWindow*>(watched)->isExposed()) {
      return false;
    }
    // The frame goes out before the page is built; the page shows in the next one.
    watched->removeEventFilter(this);
    static_cast<QObject*>(watched)->event(event);
    done();
    return true;
  }

 private:
  void done() {
    if (!build_) return;
    if (window_) window_->removeEventFilter(this);
    if (auto* handle = window_ ? window_->windowHandle() : nullptr) handle->removeEventFilter(this);
    auto build = std::move(build_);
    build_ = nullptr;
    deleteLater();
    build();
  }

  QPointer<QWidget> window_;
  std::function<void()> build_;
};

}  // namespace

AppShell* appShell(WindowContext& ctx) {
  auto current = ctx.find<CurrentShell>();
  return current ? current->shell.data() : nullptr;
}

void _registerEventHandler(WindowContext& ctx) {
  if (ctx.currentDesktopType == DesktopType::main) return;
  auto& ffi = platformFFI(ctx);
  ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                           [&ctx](PlatformFFI::Event event) -> QCoro::Task<void> {
                             const auto dark = event.find("dark");
                             if (dark == event.end()) co_return;
                             co_await MyTheme::changeDarkMode(ctx, MyTheme::modeFromText(json_string_or_empty(*dark)));
                           });
  ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                           [&ctx](PlatformFFI::Event) -> QCoro::Task<void> { co_await reloadAllWindows(ctx); });
}

QCoro::Task<void> initEnv(WindowContext& ctx, QString appType) {
  co_await platformFFI(ctx).init(std::move(appType));
  co_await initGlobalFFI(ctx);
  if (auto global = globalFFI(ctx)) installDialogPrompts(*global);
  _registerEventHandler(ctx);
  co_await updateSystemWindowTheme(ctx);
}

AppShell::AppShell(WindowContext& ctx, QString title, PageFactory firstPage, ThemeMode mode, QWidget* parent,
                   FirstPage when)
    : QWidget(parent), ctx_(ctx), title_(std::move(title)), first_page_(std::move(firstPage)), mode_(mode) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  MyTheme::apply(*this, mode_);
  // Only the size is set: the family still follows the system.
  QFont text_font;
  text_font.setPixelSize(kTextPixelSize);
  setFont(text_font);
  toast_layer_ = new ToastLayer(this);
  if (when == FirstPage::withShell) {
    rebuild();
  } else {
    // The shell's themed background stands in for the page in the first frame.
    page_ = new QWidget;
    layout->addWidget(page_);
  }
}

void AppShell::setThemeMode(ThemeMode mode) {
  mode_ = mode;
  MyTheme::apply(*this, mode_);
}

void AppShell::rebuild() {
  page_built_ = true;
  delete page_;
  // An empty box stands in while there is no content.
  page_ = first_page_ ? first_page_() : nullptr;
  if (!page_) page_ = new QWidget;
  layout()->addWidget(page_);
}

void AppShell::buildFirstPageAfterFirstFrame(QWidget& window) {
  if (page_built_) return;
  new FirstFrameWatch(*this, window, [this] {
    if (!page_built_) rebuild();
  });
}

App::App(WindowContext& ctx, PageFactory firstPage, FirstPage when)
    : AppShell(ctx, appName(ctx), std::move(firstPage), ctx.themeMode, nullptr, when) {}

void App::onPlatformBrightnessChanged(bool dark) {
  if (MyTheme::getThemeModePreference(ctx_) != ThemeMode::system) return;
  const auto mode = dark ? ThemeMode::dark : ThemeMode::light;
  setThemeMode(mode);
  if (ctx_.currentDesktopType != DesktopType::main) return;
  if (auto b = bind(ctx_)) {
    // Reported, not awaited.
    [[maybe_unused]] auto reported = (*b)->mainChangeTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
  }
}

void App::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ThemeChange) onPlatformBrightnessChanged(MyTheme::platformIsDark());
  AppShell::changeEvent(event);
}

AppShell& _runApp(WindowContext& ctx, const QString& title, AppShell::PageFactory firstPage, ThemeMode mode) {
  ctx.themeMode = mode;
  auto* shell = new AppShell(ctx, title, std::move(firstPage), mode);
  set_current_shell(ctx, shell);
  ctx.engine.window()->setWindowTitle(title);
  ctx.engine.window()->set_content(shell);
  return *shell;
}

App& runMainShell(WindowContext& ctx, AppShell::PageFactory firstPage) {
  // Only where the window's frame does not depend on the page: the window has
  // its size already, and no incoming-only page fits the window to itself.
  const bool after_first_frame = ctx.engine.window()->testAttribute(Qt::WA_Resized) && !isIncomingOnly(ctx);
  auto* app = new App(ctx, std::move(firstPage),
                      after_first_frame ? AppShell::FirstPage::afterFirstFrame : AppShell::FirstPage::withShell);
  set_current_shell(ctx, app);
  ctx.engine.window()->setWindowTitle(app->title());
  QWidget* content = app;
  if (ctx.currentDesktopType == DesktopType::main) content = keyListenerBuilder(ctx, app);
  ctx.engine.window()->set_content(content);
  app->buildFirstPageAfterFirstFrame(*ctx.engine.window());
  return *app;
}

RawKeyListener::RawKeyListener(QWidget* content, KeyHandler onKey, QWidget* parent)
    : QWidget(parent), on_key_(std::move(onKey)) {
  // A focus node of its own, which takes part in focus traversal.
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  qApp->installEventFilter(this);
}

RawKeyListener::~RawKeyListener() { qApp->removeEventFilter(this); }

bool RawKeyListener::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == this || isAncestorOf(widget)) && on_key_) on_key_(static_cast<const QKeyEvent&>(*event));
  }
  return false;
}

bool isLeftShift(const QKeyEvent& event) {
  // The X keysym of the left Shift key; the right one is 0xffe2.
  constexpr quint32 kLeftShiftKeysym = 0xffe1;
  return event.key() == Qt::Key_Shift && event.nativeVirtualKey() == kLeftShiftKeysym;
}

RawKeyListener* keyListenerBuilder(WindowContext& ctx, QWidget* content) {
  return new RawKeyListener(content, [&ctx](const QKeyEvent& event) {
    if (!isLeftShift(event)) return;
    if (auto global = globalFFI(ctx)) global->peerTabModel().setShiftDown(event.type() == QEvent::KeyPress);
  });
}

}  // namespace ui
