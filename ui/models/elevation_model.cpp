/*
 * Elevation is open only to Windows peers whose info reports no enabled SAS.
 */
#include "models/elevation_model.h"

#include "models/peer_info.h"

namespace ui {

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  portableServiceRunning_ = false;
  canElevate_ = pi.platform == QLatin1String("Windows") && !pi.sasEnabled;
  emit changed();
}

}  // namespace ui
