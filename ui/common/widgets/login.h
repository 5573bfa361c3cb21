#pragma once
// The account login's entry point for the screens that need an account.

#include <QCoro/QCoroTask>

#include <optional>

namespace ui {

struct WindowContext;

// Opens the login dialog in the window's global dialog layer. True when the
// dialog closed because a login went through; false or none otherwise.
// This build has no login form yet: the dialog says so and answers false.
QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx);

}  // namespace ui
