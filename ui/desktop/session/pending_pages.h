#pragma once
// The first screens of each window kind, as simple pages until their own
// modules replace them. Each page is named after the screen it stands for
// (its objectName) and keeps the argument map it was given.

#include <QLabel>

#include <nlohmann/json.hpp>

namespace ui {

class PendingPage : public QLabel {
  Q_OBJECT
 public:
  PendingPage(const QString& screenName, const QString& text, nlohmann::json arguments = nlohmann::json::object(), QWidget* parent = nullptr);
  const nlohmann::json& arguments() const { return arguments_; }

 private:
  nlohmann::json arguments_;
};

}  // namespace ui
