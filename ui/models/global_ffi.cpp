/*
 * Keeps the aggregate in the window context, looked up by type; the raw pointer globalAbModel
 * gives does not keep the aggregate alive.
 */
#include "models/global_ffi.h"

#include <QDebug>

#include "ground/window_context.h"

namespace ui {

std::shared_ptr<FFI> globalFFI(WindowContext& ctx) { return ctx.find<FFI>(); }

AbModel* globalAbModel(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  return global ? &global->abModel() : nullptr;
}

QCoro::Task<void> initGlobalFFI(WindowContext& ctx) {
  qDebug().noquote() << "_globalFFI init";
  ctx.emplace<FFI>(ctx);
  qDebug().noquote() << "_globalFFI init end";
  co_return;
}

}  // namespace ui
