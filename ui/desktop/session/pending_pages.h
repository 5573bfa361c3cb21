#pragma once
// The first screens of each window kind, as simple pages until their own
// modules replace them. Each page is named after the screen it stands for
// (its objectName) and keeps the argument map it was given.

#include <QJsonObject>
#include <QLabel>

namespace ui {

class PendingPage : public QLabel {
  Q_OBJECT
 public:
  PendingPage(const QString& screenName, const QString& text, QJsonObject arguments = {}, QWidget* parent = nullptr);
  const QJsonObject& arguments() const { return arguments_; }

 private:
  QJsonObject arguments_;
};

}  // namespace ui
