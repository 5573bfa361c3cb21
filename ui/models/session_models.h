#pragma once
// What the session's FfiModel reads of the aggregate around it: the sibling models and a few
// facts of the session. The aggregate (FFI) implements this view; the FfiModel sits below the
// aggregate that owns it and so reaches its siblings only through here.

#include <nlohmann/json_fwd.hpp>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>

#include "models/session_facts.h"

namespace ui {

struct WindowContext;
class SessionPrompts;
class FfiModel;
class ImageModel;
class CursorModel;
class CanvasModel;
class ServerModel;
class ChatModel;
class FileModel;
class QualityMonitorModel;
class RecordingModel;
class InputModel;
class ElevationModel;
class ShortcutModel;
class TerminalModel;
class AbModel;
class CmFileModel;

class SessionModels {
 public:
  virtual WindowContext& context() const = 0;
  virtual const QUuid& sessionId() const = 0;
  virtual const QString& id() const = 0;
  virtual ConnType connType() const = 0;
  virtual bool closed() const = 0;
  // True once the aggregate has begun to go away: its models are being destroyed.
  virtual bool tearingDown() const = 0;
  virtual SessionPrompts& prompts() const = 0;
  virtual const SessionFacts& facts() const = 0;

  virtual FfiModel& ffiModel() const = 0;
  virtual ImageModel& imageModel() const = 0;
  virtual CursorModel& cursorModel() const = 0;
  virtual CanvasModel& canvasModel() const = 0;
  virtual ServerModel& serverModel() const = 0;
  virtual ChatModel& chatModel() const = 0;
  virtual FileModel& fileModel() const = 0;
  virtual QualityMonitorModel& qualityMonitorModel() const = 0;
  virtual RecordingModel& recordingModel() const = 0;
  virtual InputModel& inputModel() const = 0;
  virtual ElevationModel& elevationModel() const = 0;
  virtual ShortcutModel& shortcutModel() const = 0;
  virtual AbModel& abModel() const = 0;
  virtual CmFileModel& cmFileModel() const = 0;
  virtual const std::map<int, std::shared_ptr<TerminalModel>>& terminalModels() const = 0;

  virtual void _applyPendingMonitorRestore() = 0;
  virtual void routeTerminalResponse(const nlohmann::json& evt) = 0;

  // The window's own aggregate (the one not tied to a session), which keeps the window's
  // address book and incoming file log; null before it is made.
  virtual std::shared_ptr<SessionModels> windowModels() const = 0;

 protected:
  ~SessionModels() = default;
};

}  // namespace ui
