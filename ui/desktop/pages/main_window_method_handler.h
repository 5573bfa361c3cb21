#pragma once
// The main window's answers to the messages of the session windows: opening
// sessions, tracking which windows show, the screen list, moving tabs and
// single displays into windows of their own, the other remote windows'
// coordinates, nudging the mouse, refreshing the account user and rebuilding
// or raising the main window.

#include <QCoro/QCoroTask>

#include "engine/method_channel.h"
#include "ground/window_context.h"

namespace ui {

// Answers one window message sent to the main window. A method it does not
// know answers nothing; a required argument that is missing or of the wrong
// type fails the call with an error reply and does nothing. Every call but
// "bump_mouse" is logged, secrets masked.
QCoro::Task<engine::MethodReply> mainWindowMethodHandler(WindowContext& ctx, engine::MethodCall call);

// Makes the handler above the main window's one handler of window messages.
void installMainWindowMethodHandler(WindowContext& ctx);

}  // namespace ui
