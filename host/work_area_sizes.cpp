/*
 * Keeps, per window, the available size of its screen as full screen begins; a later entry
 * overwrites the earlier one.
 */
#include "work_area_sizes.h"

#include <QScreen>

namespace host {

WorkAreaSizes::WorkAreaSizes(engine::WindowNotifier& notifier) {
  connect(&notifier, &engine::WindowNotifier::willEnterFullScreen, this, &WorkAreaSizes::record);
}

void WorkAreaSizes::record(QWidget* window) {
  if (!window || !window->screen()) return;
  if (!sizes_.contains(window)) {
    // Connected on the first record only, so repeated entries add no connections. Erasing also
    // keeps a new window at the same address from inheriting the old size.
    connect(window, &QObject::destroyed, this, [this, window] { sizes_.erase(window); });
  }
  sizes_.insert_or_assign(window, QSizeF(window->screen()->availableGeometry().size()));
}

std::optional<QSizeF> WorkAreaSizes::of(const QWidget* window) const {
  auto it = sizes_.find(window);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace host
