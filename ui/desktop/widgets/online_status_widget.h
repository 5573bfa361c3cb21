#pragma once
// The one-line status of this machine's service: a coloured dot and a text
// saying whether the connection to the server is ready, a "Start service"
// link while the service is stopped and, with the public server in use, a
// tip that links to the pricing page. It polls the core every second and
// publishes the status and the video-connection count in the window's
// global state.

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "models/state_model.h"

namespace ui {

struct WindowContext;
class StopServiceState;

struct OnlineStatusSettings {
  std::chrono::milliseconds pollInterval{1000};
  // Where the server tip leads.
  QString pricingUrl = QStringLiteral("https://www.amberlyn.example/pricing");
};

// A label that acts as an underlined link.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr QColor kOrange{245, 133, 59};
  static constexpr QColor kGreen{50, 190, 166};
  static constexpr QColor kRed{224, 79, 95};

  // `onStatusTextBuilt` runs each time the status text is built. The home
  // page's stop-service state must exist before the widget is made.
  explicit OnlineStatusWidget(WindowContext& ctx, std::function<void()> onStatusTextBuilt = {},
                              QWidget* parent = nullptr);

  // One poll: the connection status and whether the public server is used.
  QCoro::Task<void> updateStatus();

  QColor dotColor() const { return dot_color_; }
  QString statusText() const { return text_->text(); }
  bool startServiceShown() const { return !start_service_->isHidden(); }
  bool serverTipShown() const { return !server_tip_->isHidden(); }
  LinkLabel& startServiceLink() const { return *start_service_; }
  LinkLabel& serverTipLink() const { return *server_tip_; }
  bool usingPublicServer() const { return using_public_server_; }
  QTimer* pollTimer() const { return timer_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  bool stopped() const;
  // Opens the pricing page when the launcher can open its address.
  void onUsePublicServerGuide();

  WindowContext& ctx_;
  std::function<void()> on_status_text_built_;
  QPointer<StopServiceState> stop_service_;
  bool incoming_only_;
  bool using_public_server_ = true;
  QColor dot_color_;
  QWidget* dot_;
  QLabel* text_;
  LinkLabel* start_service_;
  QLabel* comma_;
  LinkLabel* server_tip_;
  QTimer* timer_ = nullptr;
};

}  // namespace ui
