#include "widgets/unread_badge.h"

#include <QGridLayout>
#include <QPainter>
#include <QPointer>

#include "widgets/icons.h"

namespace ui {

UnreadMessageCountBadge::UnreadMessageCountBadge(std::shared_ptr<Observable<int>> count, int size, int fontSize,
                                                 QWidget* parent)
    : QWidget(parent), count_(std::move(count)), fontSize_(fontSize) {
  setObjectName(QStringLiteral("unreadMessageCount"));
  setFixedSize(size, size);
  if (count_) {
    QPointer<UnreadMessageCountBadge> self(this);
    listener_ = count_->listen([self](const int&) {
      if (self) self->refresh();
    });
  }
  refresh();
}

UnreadMessageCountBadge::~UnreadMessageCountBadge() {
  if (count_) count_->unlisten(listener_);
}

int UnreadMessageCountBadge::count() const { return count_ ? count_->value() : 0; }

void UnreadMessageCountBadge::refresh() {
  // A badge not yet placed must not show as a window of its own.
  if (count() < 1) {
    hide();
  } else if (parentWidget()) {
    show();
  }
  update();
}

void UnreadMessageCountBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFFF44336));
  p.drawEllipse(QRectF(rect()));
  QFont font = p.font();
  font.setPixelSize(fontSize_);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(count()));
}

QWidget* unreadMessageCountBuilder(std::shared_ptr<Observable<int>> count, int size, int fontSize) {
  return new UnreadMessageCountBadge(std::move(count), size, fontSize);
}

QWidget* unreadTopRightBuilder(std::shared_ptr<Observable<int>> count, QWidget* icon) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("unreadTopRight"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  if (!icon) icon = new IconView(IconKind::chat, 24);
  grid->addWidget(icon, 0, 0);
  auto* badge = new UnreadMessageCountBadge(std::move(count), 12, 8);
  grid->addWidget(badge, 0, 0, Qt::AlignTop | Qt::AlignRight);
  badge->raise();
  badge->setVisible(badge->count() >= 1);
  return box;
}

}  // namespace ui
