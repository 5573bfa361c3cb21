#pragma once
// Whether the session may ask the peer for elevation: only while the peer
// can be elevated and its portable service is not running already.

#include <QObject>

namespace ui {

struct PeerInfo;

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  bool portableServiceRunning() const { return portableServiceRunning_; }
  bool canElevate() const { return canElevate_; }
  bool showRequestMenu() const { return canElevate_ && !portableServiceRunning_; }

  void setPortableServiceRunning(bool running) {
    portableServiceRunning_ = running;
    emit changed();
  }
  // Every peer info of a remote-desktop or camera session.
  void onPeerInfo(const PeerInfo& pi);

 signals:
  void changed();

 private:
  bool portableServiceRunning_ = false;
  bool canElevate_ = false;
};

}  // namespace ui
