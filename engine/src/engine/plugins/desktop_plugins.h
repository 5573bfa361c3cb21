#pragma once
// The small plug-ins every window can have. Each is a thin class over Qt;
// App reaches them through Engine::plugin<T>().

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <map>
#include <mutex>
#include <optional>

#include "engine/engine.h"

namespace engine {

// Files dropped onto the window.
class FileDropPlugin : public QObject, public Plugin {
  Q_OBJECT
 public:
  explicit FileDropPlugin(EngineWindow& window);
 signals:
  void filesDropped(const QStringList& paths, const QPoint& position);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class DeviceInfoPlugin : public Plugin {
 public:
  QString computer_name() const;
  QString os_version() const;
  QString machine_id() const;
};

class FileChooserPlugin : public Plugin {
 public:
  explicit FileChooserPlugin(EngineWindow& window) : window_(window) {}
  // Empty when the user cancels.
  QStringList open_files(const QString& title, const QString& directory, bool multiple) const;
  QString open_directory(const QString& title, const QString& directory) const;
  // With `extensions` ("png") only files of those kinds are offered, and a
  // name typed without one gets the first.
  QString save_file(const QString& title, const QString& suggested_path, const QStringList& extensions = {}) const;

 private:
  EngineWindow& window_;
};

// Cursors made from images, kept by key.
class CustomCursorPlugin : public Plugin {
 public:
  explicit CustomCursorPlugin(EngineWindow& window) : window_(window) {}
  void register_cursor(const QString& key, const QImage& image, int hot_x, int hot_y);
  bool has_cursor(const QString& key) const { return cursors_.contains(key); }
  // None for an unknown key.
  std::optional<QCursor> cursor(const QString& key) const {
    auto it = cursors_.find(key);
    return it == cursors_.end() ? std::nullopt : std::optional<QCursor>(it->second);
  }
  // False for an unknown key.
  bool set_cursor(const QString& key);
  void unset_cursor();
  void delete_cursor(const QString& key);

 private:
  EngineWindow& window_;
  std::map<QString, QCursor> cursors_;
};

class PackageInfoPlugin : public Plugin {
 public:
  QString app_name() const;
  QString version() const;
};

class AppSupportPathsPlugin : public Plugin {
 public:
  QString application_support() const;
  QString documents() const;
  QString downloads() const;
  QString temporary() const;
};

class ScreensPlugin : public Plugin {
 public:
  struct Screen {
    QRect frame;
    QRect visible_frame;
    double scale_factor;
  };
  std::vector<Screen> screens() const;
};

// RGBA frames handed over by the UI; the view that shows a texture reads the
// latest frame. Frames may be set from any thread.
class TextureRendererPlugin : public QObject, public Plugin {
  Q_OBJECT
 public:
  qint64 create_texture();
  void remove_texture(qint64 id);
  // False for an unknown texture.
  bool set_frame(qint64 id, QImage frame);
  QImage frame(qint64 id) const;
 signals:
  void frameAvailable(qint64 id);

 private:
  mutable std::mutex mutex_;
  std::map<qint64, QImage> textures_;
  qint64 next_id_ = 1;
};

// Links of the application's scheme: the one that launched the process, which
// the host sets before App runs, and those that reach it while it runs.
class DeepLinksPlugin : public QObject, public Plugin {
  Q_OBJECT
 public:
  void set_initial_link(QString link) { initial_link_ = std::move(link); }
  // Absent when the process was not launched by a link.
  const std::optional<QString>& initial_link() const { return initial_link_; }
  void deliver(const QString& link) { emit linkReceived(link); }
  // The link source failed; later links may still arrive.
  void report_error(const QString& error) { emit linkError(error); }
 signals:
  void linkReceived(const QString& link);
  void linkError(const QString& error);

 private:
  std::optional<QString> initial_link_;
};

class UrlLauncherPlugin : public Plugin {
 public:
  // Opens http, https and mailto URLs only; false for anything else.
  bool launch(const QUrl& url) const;
  static bool is_allowed(const QUrl& url);
};

class WakeLockPlugin : public Plugin {
 public:
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
};

class WindowSizePlugin : public Plugin {
 public:
  explicit WindowSizePlugin(EngineWindow& window) : window_(window) {}
  QRect frame() const;
  void set_frame(const QRect& frame);
  void set_minimum_size(const QSize& size);
  void set_maximum_size(const QSize& size);

 private:
  EngineWindow& window_;
};

// Registered where the host's plug-in order has a slot for a kind that no
// window of this system uses yet (the embedded SQL database, the video player).
class ReservedPlugin : public Plugin {
 public:
  explicit ReservedPlugin(QString kind) : kind_(std::move(kind)) {}
  const QString& kind() const { return kind_; }

 private:
  QString kind_;
};

}  // namespace engine
