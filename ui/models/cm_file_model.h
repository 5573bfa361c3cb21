#pragma once
// The file-transfer log of incoming connections. Only what the dispatcher
// drives is here so far.

#include <QJsonObject>
#include <QObject>

namespace ui {

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  CmFileModel() = default;
  void onFileTransferLog(const QJsonObject& evt) { Q_UNUSED(evt); }
};

}  // namespace ui
