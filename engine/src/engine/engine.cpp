#include "engine/engine.h"

#include <QCloseEvent>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>

namespace engine {

EngineWindow::EngineWindow(Engine& engine) : QWidget(nullptr), engine_(&engine) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void EngineWindow::set_content(QWidget* content) {
  if (content_ == content) return;
  if (content_) content_->deleteLater();
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

void EngineWindow::set_dark_appearance(bool dark) {
  dark_ = dark;
  QPalette palette = style()->standardPalette();
  if (dark) {
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ToolTipText, Qt::white);
  }
  setPalette(palette);
}

void EngineWindow::set_full_screen(bool full_screen) {
  if (full_screen == isFullScreen()) return;
  if (full_screen) {
    if (auto* notifier = engine_->window_notifier()) emit notifier->willEnterFullScreen(this);
    showFullScreen();
  } else {
    showNormal();
  }
}

void EngineWindow::closeEvent(QCloseEvent* event) {
  if (prevent_close_) {
    event->ignore();
    emit closeRequested();
    return;
  }
  event->accept();
  emit closed();
}

Messenger& PluginRegistrar::messenger() const { return engine_.messenger(); }
EngineWindow* PluginRegistrar::window() const { return engine_.window(); }

Engine::Engine(qint64 window_id, int window_type, Entry entry, WindowNotifier* notifier, QObject* parent)
    : QObject(parent),
      window_id_(window_id),
      window_type_(window_type),
      entry_(std::move(entry)),
      notifier_(notifier),
      messenger_(std::make_unique<Messenger>()),
      window_(new EngineWindow(*this)) {}

Engine::~Engine() {
  // Ports first, so nothing more is delivered; then App's state, which may
  // refer to plug-ins and the window; then the plug-ins; then the window.
  // Dropping a port's handler may complete work that waited on it, which runs
  // while everything else is still here; ports it opens now close at once.
  closing_ = true;
  PortRegistry::instance().close_all_of(this);
  context_.reset();
  locals_.clear();
  registrars_.clear();
  delete window_.data();
  messenger_.reset();
}

void Engine::run(const QStringList& args) {
  if (entry_) entry_(*this, args);
}

PluginRegistrar& Engine::registrar_for(const QString& key) {
  auto& slot = registrars_[key];
  if (!slot) {
    slot = std::make_unique<PluginRegistrar>(*this, key);
    registrar_order_.push_back(key);
  }
  return *slot;
}

ReceivePort Engine::open_port(std::string label, PortHandler handler) {
  auto& registry = PortRegistry::instance();
  const int64_t id = registry.open(this, std::move(label), std::move(handler));
  // The port keeps its own number, so whatever is posted to it is refused.
  if (closing_) registry.close(id);
  return ReceivePort(id);
}

}  // namespace engine
