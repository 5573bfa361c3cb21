#pragma once
// While someone controls this machine from afar, the pages that change its
// local settings (home, settings, connection manager) can freeze and dim
// themselves so that the remote side cannot change what the local user set.
// Whether a page is frozen is decided each time the pointer enters it: the
// pointer entering just after the controller moved the mouse means the
// controller moved it there.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "base/observable.h"

namespace ui {

struct WindowContext;

using BlockFlag = std::shared_ptr<Observable<bool>>;
// Whether blocking applies at all; pages pass canBeBlocked or nothing.
using BlockCondition = std::function<QCoro::Task<bool>()>;

// How recent a remote mouse move must be, before the pointer entered, for
// the page to count as controlled from afar.
inline constexpr int kRemoteMouseWindowMs = 120;

// Whether the local settings may be frozen while this machine is controlled:
// the control permissions decide when they say; otherwise a view-only access
// mode blocks, a full one does not, and any other blocks unless remote
// configuration changes are allowed.
QCoro::Task<bool> canBeBlocked(WindowContext& ctx);

// Sets `block` from the time of the last remote mouse move. `guard` ends the
// check early when it goes (the page that asked).
QCoro::Task<void> shouldBeBlocked(WindowContext& ctx, QPointer<QObject> guard, BlockFlag block, BlockCondition use = {});

// `child` with pointer input absorbed and the keyboard focus kept out while
// `block` is set; with `mask`, dimmed by a half-transparent black layer then.
// The pointer entering re-evaluates the block, leaving always lifts it.
class RemoteBlock : public QWidget {
  Q_OBJECT
 public:
  RemoteBlock(WindowContext* ctx, BlockFlag block, QWidget* child, bool mask, BlockCondition use = {},
              QWidget* parent = nullptr);
  ~RemoteBlock() override;

  const BlockFlag& block() const { return block_; }
  QWidget* child() const { return child_; }
  // What the pages run when the application is resumed.
  QCoro::Task<void> recheck();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(bool blocked);

  WindowContext* ctx_;
  BlockFlag block_;
  QWidget* child_;
  QWidget* shield_;
  BlockCondition use_;
  uint64_t listener_ = 0;
};

// `child` frozen while `block` is set, without dimming and without the
// pointer-driven check: the caller sets the flag.
RemoteBlock* preventMouseKeyBuilder(BlockFlag block, QWidget* child);
RemoteBlock* buildRemoteBlock(WindowContext& ctx, BlockFlag block, QWidget* child, bool mask, BlockCondition use = {});

}  // namespace ui
