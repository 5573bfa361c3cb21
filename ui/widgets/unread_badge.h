#pragma once
// The count of a peer's unread chat messages as a small red circle, hidden
// while nothing is unread.

#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/observable.h"

namespace ui {

class UnreadMessageCountBadge : public QWidget {
  Q_OBJECT
 public:
  // Follows `count` for as long as the badge lives; none counts as 0.
  UnreadMessageCountBadge(std::shared_ptr<Observable<int>> count, int size = 16, int fontSize = 10,
                          QWidget* parent = nullptr);
  ~UnreadMessageCountBadge() override;
  int count() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  std::shared_ptr<Observable<int>> count_;
  uint64_t listener_ = 0;
  int fontSize_;
};

QWidget* unreadMessageCountBuilder(std::shared_ptr<Observable<int>> count, int size = 16, int fontSize = 10);

// `icon` (a chat icon when none is given) with a 12-pixel badge of `count`
// pinned to its top right corner.
QWidget* unreadTopRightBuilder(std::shared_ptr<Observable<int>> count, QWidget* icon = nullptr);

}  // namespace ui
