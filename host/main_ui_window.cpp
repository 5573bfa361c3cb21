/*
 * Builds the main window's engine and equips each window with the host channel, its plug-ins and
 * the application menu. awake_from_nib() has to come first, because order(), run() and engine()
 * dereference the engine it makes. Windows created later through the multi-window plug-in go
 * through the same steps in a callback, but skip the table rows marked for the main window only.
 */
#include "main_ui_window.h"

#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"
#include "corvalis_core/host_entries.h"

namespace host {

namespace {

using MadePlugin = std::unique_ptr<engine::Plugin>;

// The three makers share one signature, so that a table row can hold any of them. They differ in
// what the plug-in's constructor receives: nothing, the engine's window or the engine itself.
template <class T>
MadePlugin plain(engine::Engine&) {
  return std::make_unique<T>();
}
template <class T>
MadePlugin on_window(engine::Engine& e) {
  return std::make_unique<T>(*e.window());
}
template <class T>
MadePlugin on_engine(engine::Engine& e) {
  return std::make_unique<T>(e);
}

enum class Window { main, further };
enum class In { every_window, main_window_only };

struct PluginRow {
  const char* key;
  In in;
  // A plain function pointer keeps the table constexpr; the lambdas in it capture nothing and so
  // convert to this type.
  MadePlugin (*make)(engine::Engine&);
};

// The plug-ins of the windows, in the order they are registered.
constexpr PluginRow kPlugins[] = {
    {"FileDropPlugin", In::every_window, &on_window<engine::FileDropPlugin>},
    {"MultiWindowPlugin", In::main_window_only, &on_engine<engine::MultiWindowPlugin>},
    {"DeviceInfoPlugin", In::every_window, &plain<engine::DeviceInfoPlugin>},
    {"FileChooserPlugin", In::main_window_only, &on_window<engine::FileChooserPlugin>},
    {"CustomCursorPlugin", In::every_window, &on_window<engine::CustomCursorPlugin>},
    {"PackageInfoPlugin", In::every_window, &plain<engine::PackageInfoPlugin>},
    {"AppSupportPathsPlugin", In::every_window, &plain<engine::AppSupportPathsPlugin>},
    {"ScreensPlugin", In::main_window_only, &plain<engine::ScreensPlugin>},
    {"SqlDatabasePlugin", In::every_window,
     [](engine::Engine&) -> MadePlugin { return std::make_unique<engine::ReservedPlugin>("embedded SQL database"); }},
    {"TextureRendererPlugin", In::every_window, &plain<engine::TextureRendererPlugin>},
    {"DeepLinksPlugin", In::every_window, &plain<engine::DeepLinksPlugin>},
    {"UrlLauncherPlugin", In::every_window, &plain<engine::UrlLauncherPlugin>},
    {"VideoPlayerPlugin", In::main_window_only,
     [](engine::Engine&) -> MadePlugin { return std::make_unique<engine::ReservedPlugin>("video player"); }},
    {"WakeLockPlugin", In::every_window, &plain<engine::WakeLockPlugin>},
    {"WindowManagerPlugin", In::main_window_only, &on_window<engine::WindowManagerPlugin>},
    {"WindowSizePlugin", In::every_window, &on_window<engine::WindowSizePlugin>},
};

void register_plugins(engine::Engine& e, Window window) {
  for (const auto& row : kPlugins) {
    // A further window gets no MultiWindowPlugin, for example, so the window-created callback is
    // set on the main engine alone.
    if (row.in == In::main_window_only && window != Window::main) continue;
    e.registrar_for(row.key).add_plugin(row.make(e));
  }
}

}  // namespace

// The menu takes terminate from the member channel_settings_, as the parameter has been moved from
// by then. This relies on channel_settings_ being declared before app_menu_.
MainUiWindow::MainUiWindow(engine::Engine::Entry app_entry, engine::WindowNotifier& notifier,
                           HostChannel::ProcessState process, HostChannel::Settings channel_settings)
    : app_entry_(std::move(app_entry)),
      notifier_(notifier),
      process_(process),
      channel_settings_(std::move(channel_settings)),
      app_menu_(channel_settings_.terminate) {}

MainUiWindow::~MainUiWindow() = default;

void MainUiWindow::awake_from_nib() {
  corvalis_core_main();
  engine_ = std::make_unique<engine::Engine>(0, 0, app_entry_, &notifier_);
  const QRect frame(100, 100, 800, 600);
  engine_->window()->setGeometry(frame);
  set_method_handler(engine_->registrar_for(kHostPluginKey));
  register_plugins(*engine_, Window::main);
  app_menu_.attach(*engine_->window());
  if (auto* multi_window = engine_->plugin<engine::MultiWindowPlugin>()) {
    // The callback uses this object's members. The engine that holds the plug-in is declared last
    // and therefore destroyed first, while those members still exist.
    multi_window->set_window_created_callback([this](engine::Engine& created) {
      set_method_handler(created.registrar_for(kHostPluginKey));
      register_plugins(created, Window::further);
      app_menu_.attach(*created.window());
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
  // Each channel gets its own copy of the settings, but process_ holds references, so the channels
  // of all windows act on the same mouse, microphone and work area state.
  registrar.add_plugin(std::make_unique<HostChannel>(registrar, process_, channel_settings_));
}

}  // namespace host
