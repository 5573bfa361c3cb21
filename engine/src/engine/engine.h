#pragma once
// One engine per window: the window's top-level widget, its messenger, its
// plug-in registrars, the ports it owns and one context slot for App's
// per-window state. Every engine lives on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/method_channel.h"
#include "engine/port_registry.h"

namespace engine {

class Engine;

// The top-level widget of an engine's window.
class EngineWindow : public QWidget {
  Q_OBJECT
 public:
  explicit EngineWindow(Engine& engine);

  Engine& engine() const { return *engine_; }
  // Replaces what the window shows; the window takes ownership.
  void set_content(QWidget* content);
  QWidget* content() const { return content_; }

  // While set, a close request (the user's or close()) leaves the window open
  // and emits closeRequested instead.
  void set_prevent_close(bool prevent) { prevent_close_ = prevent; }
  bool prevent_close() const { return prevent_close_; }

  void set_dark_appearance(bool dark);
  bool dark_appearance() const { return dark_; }

  // Announces the change to the engine's window notifier, if it has one,
  // then switches.
  void set_full_screen(bool full_screen);

 signals:
  void closeRequested();
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Engine* engine_;
  QWidget* content_ = nullptr;
  bool prevent_close_ = false;
  bool dark_ = false;
};

// Notices about the windows of a set of engines. Whoever owns the windows owns
// the notifier and hands it to each engine it creates; it outlives them.
class WindowNotifier : public QObject {
  Q_OBJECT
 signals:
  // Emitted on the GUI thread before the window's state changes.
  void willEnterFullScreen(QWidget* window);
};

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  PluginRegistrar(Engine& engine, QString key) : engine_(engine), key_(std::move(key)) {}

  Engine& engine() const { return engine_; }
  Messenger& messenger() const;
  EngineWindow* window() const;
  const QString& key() const { return key_; }

  template <class T>
  T& add_plugin(std::unique_ptr<T> plugin) {
    T& ref = *plugin;
    plugins_.push_back(std::move(plugin));
    return ref;
  }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

 private:
  Engine& engine_;
  QString key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

class Engine : public QObject {
  Q_OBJECT
 public:
  // What the engine runs for its window: App's entry with the window's arguments.
  using Entry = std::function<void(Engine&, const QStringList&)>;

  // App's per-window state lives in a subclass of Context.
  struct Context {
    virtual ~Context() = default;
  };

  // `notifier` (may be null) hears about this engine's window.
  Engine(qint64 window_id, int window_type, Entry entry, WindowNotifier* notifier = nullptr,
         QObject* parent = nullptr);
  ~Engine() override;

  qint64 window_id() const { return window_id_; }
  int window_type() const { return window_type_; }
  const Entry& entry() const { return entry_; }
  EngineWindow* window() const { return window_; }
  WindowNotifier* window_notifier() const { return notifier_; }
  Messenger& messenger() const { return *messenger_; }

  // Runs App's entry with `args`; call after the plug-ins are registered.
  void run(const QStringList& args);

  // Created on first use; one per key.
  PluginRegistrar& registrar_for(const QString& key);
  std::vector<QString> registrar_keys() const { return registrar_order_; }

  // The first registered plug-in of type T, or null when this window has none.
  template <class T>
  T* plugin() const {
    for (const auto& key : registrar_order_) {
      for (const auto& p : registrars_.at(key)->plugins()) {
        if (auto* t = dynamic_cast<T*>(p.get())) return t;
      }
    }
    return nullptr;
  }

  void set_context(std::unique_ptr<Context> context) { context_ = std::move(context); }
  Context* context() const { return context_.get(); }

  // A port owned by this engine; it closes with the handle or the engine.
  // Once the engine is being destroyed, the port is closed from the start:
  // its handler is dropped at once and nothing is ever delivered to it.
  ReceivePort open_port(std::string label, PortHandler handler);
  // True from the start of the engine's destruction, while its window and
  // App's state still exist.
  bool closing() const { return closing_; }

  // Per-engine state of a layer built on the engine (created on first use).
  template <class T>
  T& local() {
    auto& slot = locals_[std::type_index(typeid(T))];
    if (!slot.has_value()) slot = std::make_shared<T>();
    return *std::any_cast<std::shared_ptr<T>&>(slot);
  }

 private:
  qint64 window_id_;
  int window_type_;
  Entry entry_;
  WindowNotifier* notifier_;
  std::unique_ptr<Messenger> messenger_;
  QPointer<EngineWindow> window_;
  std::map<QString, std::unique_ptr<PluginRegistrar>> registrars_;
  std::vector<QString> registrar_order_;
  std::map<std::type_index, std::any> locals_;
  std::unique_ptr<Context> context_;
  bool closing_ = false;
};

}  // namespace engine
