/*
 * Shows the service state as a coloured dot, a text and up to two links, and keeps it current by
 * polling. updateStatus asks the core and writes the answer into the window's global state, whose
 * change signal leads to rebuild. rebuild derives the colour, the text and the links' visibility
 * from that state, the stop-service state and the public-server flag. A stopped service takes
 * precedence over whatever status was polled last. The constructor arranges the same child widgets
 * in one of two layouts, depending on whether the application is incoming-only.
 */
#include "desktop/widgets/online_status_widget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/stop_service_state.h"
#include "ground/window_context.h"
#include "widgets/msg_box.h"

namespace ui {

namespace {

// Keeps a pointer to the owner's colour, not a copy. The owner must outlive the dot's painting and
// call update() after changing the colour.
class Dot : public QWidget {
 public:
  explicit Dot(const QColor* color) : color_(color) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(*color_);
    // A radius of 4 on an 8 by 8 square makes a full circle.
    p.drawRoundedRect(rect(), 4, 4);
  }

 private:
  const QColor* color_;
};

void set_pixel_size(QLabel& label, int size) {
  QFont f = label.font();
  f.setPixelSize(size);
  label.setFont(f);
}

// A missing or non-integer "status_num" reads as not ready, and so does an integer other than 0
// and 1, such as -1 or 2.
SvcStatus status_of(const nlohmann::json& object) {
  const auto it = object.find("status_num");
  if (it == object.end() || !it->is_number_integer()) return SvcStatus::notReady;
  switch (it->get<int64_t>()) {
    case 0:
      return SvcStatus::connecting;
    case 1:
      return SvcStatus::ready;
    default:
      return SvcStatus::notReady;
  }
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

OnlineStatusWidget::OnlineStatusWidget(WindowContext& ctx, std::function<void()> onStatusTextBuilt, QWidget* parent)
    : QWidget(parent), ctx_(ctx), on_status_text_built_(std::move(onStatusTextBuilt)) {
  setObjectName(QStringLiteral("OnlineStatusWidget"));
  // Looked up only once. Without a registration the pointer stays null and stopped() answers
  // false.
  if (auto* registration = ctx.lookup<StopServiceRegistration>()) stop_service_ = registration->state;
  incoming_only_ = isIncomingOnly(ctx);

  dot_ = new Dot(&dot_color_);
  text_ = plainLabel();
  set_pixel_size(*text_, 14);
  if (incoming_only_) text_->setFixedWidth(226);
  start_service_ = new LinkLabel(translate(ctx, QStringLiteral("Start service")));
  set_pixel_size(*start_service_, 14);
  // Parented here: the incoming-only layout leaves these two out of every layout.
  comma_ = plainLabel(QStringLiteral(", "), this);
  set_pixel_size(*comma_, 14);
  server_tip_ = new LinkLabel(translate(ctx, QStringLiteral("setup_server_tip")), this);
  set_pixel_size(*server_tip_, 14);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(14, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(dot_);
  row->addSpacing(14);
  row->addWidget(text_);
  if (incoming_only_) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(2);
    row->addStretch(1);
    column->addLayout(row);
    auto* second = new QHBoxLayout;
    second->setContentsMargins(22, 0, 0, 0);
    second->addWidget(start_service_);
    second->addStretch(1);
    column->addLayout(second);
    comma_->hide();
    server_tip_->hide();
  } else {
    setFixedHeight(42);
    setLayout(row);
    start_service_->setContentsMargins(14, 0, 0, 0);
    row->addWidget(start_service_);
    row->addWidget(comma_);
    row->addWidget(server_tip_);
    row->addStretch(1);
  }

  // The click leaves the link as it is; rebuild hides it once the service no longer counts as
  // stopped.
  QObject::connect(start_service_, &LinkLabel::clicked, this, [this] {
    [[maybe_unused]] auto started = start_service(ctx_, true);
  });
  QObject::connect(server_tip_, &LinkLabel::clicked, this, [this] { onUsePublicServerGuide(); });
  QObject::connect(&stateGlobal(ctx), &StateGlobal::svcStatusChanged, this, [this] { rebuild(); });
  if (stop_service_) QObject::connect(stop_service_, &StopServiceState::changed, this, [this] { rebuild(); });

  // Sets the first colour, text and link visibility from the state already known, before the core
  // has answered a poll.
  rebuild();
  QPointer<OnlineStatusWidget> self(this);
  timer_ = periodic_immediate(this, ctx.state<OnlineStatusSettings>().pollInterval, [self]() -> QCoro::Task<void> {
    if (self) co_await self->updateStatus();
  });
}

bool OnlineStatusWidget::stopped() const { return stop_service_ && stop_service_->value(); }

QCoro::Task<void> OnlineStatusWidget::updateStatus() {
  QPointer<OnlineStatusWidget> self(this);
  // The widget may be deleted during a co_await. The context is therefore held in a local
  // reference, and `self` is tested after each wait before a member is used.
  WindowContext& ctx = ctx_;
  auto b = bind(ctx);
  if (!b) co_return;
  auto* impl = *b;
  const auto text = co_await impl->mainGetConnectStatus();
  if (!self || !text) co_return;
  // With exceptions turned off, malformed JSON gives a discarded value that is not an object. The
  // poll then ends and the last published status stays.
  const auto object = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!object.is_object()) co_return;
  stateGlobal(ctx).setSvcStatus(status_of(object));
  const auto public_server = co_await impl->mainIsUsingPublicServer();
  if (!self) co_return;
  // A failed answer keeps the previous flag, and an unchanged one causes no rebuild.
  if (public_server && *public_server != using_public_server_) {
    using_public_server_ = *public_server;
    rebuild();
  }
  // A poll without an integer count leaves the published count as it was.
  const auto count = object.find("video_conn_count");
  if (count != object.end() && count->is_number_integer()) {
    stateGlobal(ctx).setVideoConnCount(static_cast<int>(count->get<int64_t>()));
  }
}

// Example: if the service is stopped while the last polled status is ready, the dot is orange, the
// text says the service is not running, "Start service" shows and the server tip does not.
void OnlineStatusWidget::rebuild() {
  const SvcStatus status = stateGlobal(ctx_).svcStatus();
  const bool is_stopped = stopped();
  if (is_stopped || status == SvcStatus::connecting) {
    dot_color_ = kOrange;
  } else if (status == SvcStatus::ready) {
    dot_color_ = kGreen;
  } else {
    dot_color_ = kRed;
  }
  QString key;
  if (is_stopped) {
    key = QStringLiteral("Service is not running");
  } else if (status == SvcStatus::connecting) {
    key = QStringLiteral("connecting_status");
  } else if (status == SvcStatus::notReady) {
    key = QStringLiteral("not_ready_status");
  } else {
    key = QStringLiteral("Ready");
  }
  // Runs before the new text is set, so a callback that reads statusText() still gets the previous
  // one.
  if (on_status_text_built_) on_status_text_built_();
  text_->setText(translate(ctx_, key));
  start_service_->setVisible(is_stopped);
  const bool tip = !incoming_only_ && !is_stopped && status == SvcStatus::ready && using_public_server_;
  // The comma only joins the status text to the tip, so the two are shown and hidden together.
  comma_->setVisible(tip);
  server_tip_->setVisible(tip);
  // The dot cannot notice a change behind its colour pointer, so it has to be told to repaint.
  dot_->update();
}

void OnlineStatusWidget::onUsePublicServerGuide() {
  launchHttpUrl(ctx_, ctx_.state<OnlineStatusSettings>().pricingUrl);
}

void OnlineStatusWidget::paintEvent(QPaintEvent*) {}

}  // namespace ui
