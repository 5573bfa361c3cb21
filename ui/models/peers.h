#pragma once
// A peer list the core fills by a load event (recent, favourite, discovered).
// Only its identity is here so far.

#include <QObject>
#include <QString>

namespace ui {

class Peers : public QObject {
  Q_OBJECT
 public:
  Peers(QString loadEvent, QString name) : loadEvent_(std::move(loadEvent)), name_(std::move(name)) {}
  const QString& loadEvent() const { return loadEvent_; }
  const QString& name() const { return name_; }

 private:
  QString loadEvent_;
  QString name_;
};

}  // namespace ui
