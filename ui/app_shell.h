#pragma once
// Environment start-up of every window kind and the app shell each window
// runs: title, first page, light and dark theme, supported locales, toast
// layer, fixed text size, rebuild on request.

#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "base/theme.h"
#include "ground/supported_locales.h"
#include "ground/window_context.h"

namespace ui {

class ToastLayer;

// Connects the window's engine to the core, creates the window-global session
// aggregate, wires "theme" and "language" (every window but the main one) and
// sends the window theme to the host.
QCoro::Task<void> initEnv(WindowContext& ctx, QString appType);

// Registers the global "theme" and "language" handlers unless this is the
// main window.
void _registerEventHandler(WindowContext& ctx);

class AppShell : public QWidget {
  Q_OBJECT
 public:
  using PageFactory = std::function<QWidget*()>;

  // When the first page is built: with the shell, or once the shell's window
  // has shown its first frame (see buildFirstPageAfterFirstFrame).
  enum class FirstPage { withShell, afterFirstFrame };

  // The size of the shell's text, whatever the system's text size: the
  // layouts are made for it.
  static constexpr int kTextPixelSize = 14;

  AppShell(WindowContext& ctx, QString title, PageFactory firstPage, ThemeMode mode, QWidget* parent = nullptr,
           FirstPage when = FirstPage::withShell);

  const QString& title() const { return title_; }
  ThemeMode themeMode() const { return mode_; }
  void setThemeMode(ThemeMode mode);
  // Rebuilds everything below the shell from the first page on.
  void rebuild();
  // For a shell made with FirstPage::afterFirstFrame, once it is the content
  // of `window`: the first page is built right after the window has painted
  // its first frame, so that the window appears without waiting for the
  // page's text to be laid out and the page fills it in a frame later. A
  // window that shows no frame soon (one that stays hidden) gets its page
  // after kFirstFrameWait all the same: the page does more than show things.
  void buildFirstPageAfterFirstFrame(QWidget& window);
  static constexpr std::chrono::milliseconds kFirstFrameWait{500};
  // False while the first page waits for the first frame.
  bool pageBuilt() const { return page_built_; }
  QWidget* page() const { return page_; }
  std::span<const std::string_view> supportedLocales() const { return ui::supportedLocales; }
  // Above the page, covering the whole shell.
  ToastLayer* toastLayer() const { return toast_layer_; }

 protected:
  WindowContext& ctx_;

 private:
  QString title_;
  PageFactory first_page_;
  ThemeMode mode_;
  QWidget* page_ = nullptr;
  ToastLayer* toast_layer_ = nullptr;
  bool page_built_ = false;
};

// The main window's root view: the shell titled with the application name,
// following the system appearance while the preference is system.
class App : public AppShell {
  Q_OBJECT
 public:
  App(WindowContext& ctx, PageFactory firstPage, FirstPage when = FirstPage::withShell);

  // The platform's appearance changed to dark or light.
  void onPlatformBrightnessChanged(bool dark);

 protected:
  void changeEvent(QEvent* event) override;
};

// Reports every key event that reaches `content` or a view inside it, then
// lets it go on; takes ownership of `content`.
class RawKeyListener : public QWidget {
  Q_OBJECT
 public:
  using KeyHandler = std::function<void(const QKeyEvent&)>;
  RawKeyListener(QWidget* content, KeyHandler onKey, QWidget* parent = nullptr);
  ~RawKeyListener() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeyHandler on_key_;
};

// True for the left Shift key only.
bool isLeftShift(const QKeyEvent& event);

// The main window's content inside a key listener that keeps the peer tab
// model's shift state: left Shift down marks it, up clears it.
RawKeyListener* keyListenerBuilder(WindowContext& ctx, QWidget* content);

// Starts the shell of a window other than the main one as its root.
AppShell& _runApp(WindowContext& ctx, const QString& title, AppShell::PageFactory firstPage, ThemeMode mode);
// Starts the main window's shell as its root. When the window has its size
// already (and the page is not the incoming-only one, which sizes the
// window), the first page comes right after the window's first frame.
App& runMainShell(WindowContext& ctx, AppShell::PageFactory firstPage);

// The window's shell once started; null before and once it is gone.
AppShell* appShell(WindowContext& ctx);

}  // namespace ui
