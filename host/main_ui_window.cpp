#include "main_ui_window.h"

#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"
#include "host_entries.h"

namespace host {

MainUiWindow::MainUiWindow(engine::Engine::Entry app_entry, engine::WindowNotifier& notifier,
                           HostChannel::ProcessState process, HostChannel::Settings channel_settings)
    : app_entry_(std::move(app_entry)),
      notifier_(notifier),
      process_(process),
      channel_settings_(std::move(channel_settings)) {}

MainUiWindow::~MainUiWindow() = default;

void MainUiWindow::awake_from_nib() {
  corvalis_core_main();
  engine_ = std::make_unique<engine::Engine>(0, 0, app_entry_, &notifier_);
  const QRect frame(100, 100, 800, 600);
  engine_->window()->setGeometry(frame);
  set_method_handler(engine_->registrar_for(kHostPluginKey));
  register_generated_plugins(*engine_);
  if (auto* multi_window = engine_->plugin<engine::MultiWindowPlugin>()) {
    multi_window->set_window_created_callback([this](engine::Engine& created) {
      set_method_handler(created.registrar_for(kHostPluginKey));
      register_further_window_plugins(created);
    });
  }
}

void MainUiWindow::order() {
  if (auto* wm = engine_->plugin<engine::WindowManagerPlugin>()) wm->hide_at_launch();
}

void MainUiWindow::run(const QStringList& args) {
  // A link that launched the process is App's launch link, not an argument
  // list to dispatch.
  if (args.size() == 1 && args.front().contains(QLatin1String("://"))) {
    if (auto* links = engine_->plugin<engine::DeepLinksPlugin>()) links->set_initial_link(args.front());
  }
  engine_->run(args);
}

void MainUiWindow::set_method_handler(engine::PluginRegistrar& registrar) {
  registrar.add_plugin(std::make_unique<HostChannel>(registrar, process_, channel_settings_));
}

namespace {
template <class T, class... Args>
void add(engine::Engine& engine, const char* key, Args&&... args) {
  engine.registrar_for(key).add_plugin(std::make_unique<T>(std::forward<Args>(args)...));
}
}  // namespace

void MainUiWindow::register_generated_plugins(engine::Engine& e) {
  auto& window = *e.window();
  add<engine::FileDropPlugin>(e, "FileDropPlugin", window);
  add<engine::MultiWindowPlugin>(e, "MultiWindowPlugin", e);
  add<engine::DeviceInfoPlugin>(e, "DeviceInfoPlugin");
  add<engine::FileChooserPlugin>(e, "FileChooserPlugin", window);
  add<engine::CustomCursorPlugin>(e, "CustomCursorPlugin", window);
  add<engine::PackageInfoPlugin>(e, "PackageInfoPlugin");
  add<engine::AppSupportPathsPlugin>(e, "AppSupportPathsPlugin");
  add<engine::ScreensPlugin>(e, "ScreensPlugin");
  add<engine::ReservedPlugin>(e, "SqlDatabasePlugin", "embedded SQL database");
  add<engine::TextureRendererPlugin>(e, "TextureRendererPlugin");
  add<engine::DeepLinksPlugin>(e, "DeepLinksPlugin");
  add<engine::UrlLauncherPlugin>(e, "UrlLauncherPlugin");
  add<engine::ReservedPlugin>(e, "VideoPlayerPlugin", "video player");
  add<engine::WakeLockPlugin>(e, "WakeLockPlugin");
  add<engine::WindowManagerPlugin>(e, "WindowManagerPlugin", window);
  add<engine::WindowSizePlugin>(e, "WindowSizePlugin", window);
}

void MainUiWindow::register_further_window_plugins(engine::Engine& e) {
  auto& window = *e.window();
  add<engine::FileDropPlugin>(e, "FileDropPlugin", window);
  add<engine::DeviceInfoPlugin>(e, "DeviceInfoPlugin");
  add<engine::CustomCursorPlugin>(e, "CustomCursorPlugin", window);
  add<engine::PackageInfoPlugin>(e, "PackageInfoPlugin");
  add<engine::AppSupportPathsPlugin>(e, "AppSupportPathsPlugin");
  add<engine::ReservedPlugin>(e, "SqlDatabasePlugin", "embedded SQL database");
  add<engine::DeepLinksPlugin>(e, "DeepLinksPlugin");
  add<engine::UrlLauncherPlugin>(e, "UrlLauncherPlugin");
  add<engine::WakeLockPlugin>(e, "WakeLockPlugin");
  add<engine::WindowSizePlugin>(e, "WindowSizePlugin", window);
  add<engine::TextureRendererPlugin>(e, "TextureRendererPlugin");
}

}  // namespace host
