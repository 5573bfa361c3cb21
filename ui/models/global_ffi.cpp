#include "models/global_ffi.h"

#include <QDebug>

#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "models/ab_model.h"
#include "models/ffi_model.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "models/server_model.h"
#include "models/user_model.h"

namespace ui {

FFI::FFI(WindowContext& ctx, std::optional<QUuid> sessionId)
    : ctx_(ctx), sessionId_(sessionId.value_or(QUuid::createUuid())) {
  ffiModel_ = std::make_unique<FfiModel>(this);
  serverModel_ = std::make_unique<ServerModel>(ctx, this);
  userModel_ = std::make_unique<UserModel>(ctx);
  peerTabModel_ = std::make_unique<PeerTabModel>();
  abModel_ = std::make_unique<AbModel>(ctx);
  groupModel_ = std::make_unique<GroupModel>(ctx);
  dialogManager_ = std::make_unique<OverlayDialogManager>(ctx);
}

FFI::~FFI() = default;

std::shared_ptr<FFI> globalFFI(WindowContext& ctx) { return ctx.find<FFI>(); }

QCoro::Task<void> initGlobalFFI(WindowContext& ctx) {
  qDebug().noquote() << "_globalFFI init";
  ctx.emplace<FFI>(ctx);
  qDebug().noquote() << "_globalFFI init end";
  co_return;
}

}  // namespace ui
