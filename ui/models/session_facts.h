#pragma once
// What the models of one session read of the session itself: its ids, its
// kind, whether it is closed, what the peer reported and the connection's
// flags. The aggregate answers every read at the moment it is made (the peer
// info is replaced when the session is cleared), so a model keeps the
// interface, never what it returned.

#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

#include "models/peer_info.h"

namespace ui {

// The session kind; the order is the ordinal the core counts sessions by.
enum class ConnType { defaultConn, fileTransfer, portForward, rdp, terminal, viewCamera };

class SessionFacts {
 public:
  virtual ~SessionFacts() = default;

  virtual const QUuid& sessionId() const = 0;
  // The peer of the session; empty outside a session.
  virtual const QString& peerId() const = 0;
  virtual ConnType connType() const = 0;
  virtual bool closed() const = 0;
  virtual const PeerInfo& peerInfo() const = 0;
  // The bounding rectangle of the shown displays, as last applied.
  virtual std::optional<QRectF> displaysRect() const = 0;
  virtual bool viewOnly() const = 0;
  virtual bool showMyCursor() const = 0;
  // The peer lets this side send keyboard and mouse input (the default).
  virtual bool keyboardPermission() const = 0;
  // The peer has not taken the clipboard permission away (the default).
  virtual bool clipboardPermission() const = 0;
};

}  // namespace ui
