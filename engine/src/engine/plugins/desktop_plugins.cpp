/*
 * Puts desktop services behind small plug-ins: dropped files, file dialogs, cursors, screens,
 * standard paths, links and window geometry. Much of it is a direct call into Qt on the window
 * that the plug-in was built with. The cursor plug-in keeps ready-made cursors by key, and the
 * texture plug-in keeps the latest image by id behind a mutex. A texture has to be created before
 * it takes frames; a stored frame is announced by a queued signal, and the reader then fetches it
 * by id.
 */
#include "engine/plugins/desktop_plugins.h"

#include <QDesktopServices>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>

namespace engine {

FileDropPlugin::FileDropPlugin(EngineWindow& window) {
  window.setAcceptDrops(true);
  // The filter sees the window's events before the window does, so drops are handled without
  // subclassing it.
  window.installEventFilter(this);
}

bool FileDropPlugin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DragEnter) {
    auto* drag = static_cast<QDragEnterEvent*>(event);
    // A drag has to be accepted on entry, or Qt sends no drop for it later.
    if (drag->mimeData()->hasUrls()) {
      drag->acceptProposedAction();
      return true;
    }
  } else if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    QStringList paths;
    for (const auto& url : drop->mimeData()->urls()) {
      if (url.isLocalFile()) paths << url.toLocalFile();
    }
    if (!paths.isEmpty()) {
      emit filesDropped(paths, drop->position().toPoint());
      drop->acceptProposedAction();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

QString DeviceInfoPlugin::computer_name() const { return QSysInfo::machineHostName(); }
QString DeviceInfoPlugin::os_version() const { return QSysInfo::prettyProductName(); }
// Qt returns an empty id where the platform has none, so the result can be empty.
QString DeviceInfoPlugin::machine_id() const { return QString::fromUtf8(QSysInfo::machineUniqueId()); }

QStringList FileChooserPlugin::open_files(const QString& title, const QString& directory, bool multiple) const {
  if (multiple) return QFileDialog::getOpenFileNames(&window_, title, directory);
  const QString file = QFileDialog::getOpenFileName(&window_, title, directory);
  // A cancelled dialog gives an empty string. Turning it into an empty list keeps cancel the same
  // in both modes, rather than a list holding one empty path.
  return file.isEmpty() ? QStringList() : QStringList{file};
}

QString FileChooserPlugin::open_directory(const QString& title, const QString& directory) const {
  return QFileDialog::getExistingDirectory(&window_, title, directory);
}

QString FileChooserPlugin::save_file(const QString& title, const QString& suggested_path,
                                     const QStringList& extensions) const {
  if (extensions.isEmpty()) return QFileDialog::getSaveFileName(&window_, title, suggested_path);
  // A dialog object is needed here because the static call above has no way to set a default
  // suffix. Extensions come without a dot: {"png", "jpg"} becomes the filter "*.png *.jpg", and a
  // typed name "shot" comes back as "shot.png".
  QFileDialog dialog(&window_, title, suggested_path);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
  dialog.setDefaultSuffix(extensions.first());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

void CustomCursorPlugin::register_cursor(const QString& key, const QImage& image, int hot_x, int hot_y) {
  // Registering a key again replaces its cursor. A window that already shows the old one keeps it
  // until set_cursor() is called again.
  cursors_.insert_or_assign(key, QCursor(QPixmap::fromImage(image), hot_x, hot_y));
}

bool CustomCursorPlugin::set_cursor(const QString& key) {
  auto it = cursors_.find(key);
  if (it == cursors_.end()) return false;
  window_.setCursor(it->second);
  return true;
}

void CustomCursorPlugin::unset_cursor() { window_.unsetCursor(); }
void CustomCursorPlugin::delete_cursor(const QString& key) { cursors_.erase(key); }

QString PackageInfoPlugin::app_name() const { return QCoreApplication::applicationName(); }
QString PackageInfoPlugin::version() const { return QCoreApplication::applicationVersion(); }

QString AppSupportPathsPlugin::application_support() const {
  // Qt builds this path from the organization and application names, so both must be set first.
  // None of these path methods creates the directory.
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
QString AppSupportPathsPlugin::documents() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
QString AppSupportPathsPlugin::downloads() const {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}
QString AppSupportPathsPlugin::temporary() const {
  return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

std::vector<ScreensPlugin::Screen> ScreensPlugin::screens() const {
  std::vector<Screen> out;
  for (auto* screen : QGuiApplication::screens()) {
    // Sizes are in device-independent pixels: a 3840x2160 panel at scale 2 is listed as 1920x1080
    // with scale_factor 2.
    out.push_back({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
  }
  return out;
}

qint64 TextureRendererPlugin::create_texture() {
  std::lock_guard lock(mutex_);
  const qint64 id = next_id_++;
  // The null image marks a texture without a frame yet, so set_frame() can tell it from an unknown
  // id. Ids only count up, so a removed id is not handed out again.
  textures_.emplace(id, QImage());
  return id;
}

void TextureRendererPlugin::remove_texture(qint64 id) {
  std::lock_guard lock(mutex_);
  textures_.erase(id);
}

bool TextureRendererPlugin::set_frame(qint64 id, QImage frame) {
  {
    std::lock_guard lock(mutex_);
    auto it = textures_.find(id);
    if (it == textures_.end()) return false;
    it->second = std::move(frame);
  }
  // Queued so that the signal is emitted on this object's thread, whichever thread set the frame,
  // and after the lock is released. The texture may be replaced or removed before then, so a
  // listener can find a newer frame or a null image.
  QMetaObject::invokeMethod(this, [this, id] { emit frameAvailable(id); }, Qt::QueuedConnection);
  return true;
}

QImage TextureRendererPlugin::frame(qint64 id) const {
  std::lock_guard lock(mutex_);
  auto it = textures_.find(id);
  // QImage shares its pixels between copies, so little time is spent under the lock, and the
  // caller's image stays valid after the texture is removed.
  return it == textures_.end() ? QImage() : it->second;
}

bool UrlLauncherPlugin::is_allowed(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // An allow list: file: links, custom schemes and relative URLs, whose scheme is empty, are all
  // refused before the desktop could open them.
  return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

bool UrlLauncherPlugin::launch(const QUrl& url) const {
  return is_allowed(url) && QDesktopServices::openUrl(url);
}

QRect WindowSizePlugin::frame() const { return window_.frameGeometry(); }
void WindowSizePlugin::set_frame(const QRect& frame) { window_.setGeometry(frame); }
void WindowSizePlugin::set_minimum_size(const QSize& size) { window_.setMinimumSize(size); }
void WindowSizePlugin::set_maximum_size(const QSize& size) { window_.setMaximumSize(size); }

}  // namespace engine
