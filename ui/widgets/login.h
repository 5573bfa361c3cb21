#pragma once
// The account login: the login dialog every screen that needs an account
// opens, with its password form and single-sign-on providers, and the dialog
// for the code the server may ask for after a password.

#include <QCoro/QCoroTask>

#include <optional>

#include "base/zevs/zevs.h"

namespace ui {

struct WindowContext;

// Opens the login dialog in the window's global dialog layer; while it is
// open, further calls wait for the same dialog. True when it closed because a
// login went through, false on Cancel, none when it was dismissed. Once it
// closed with an answer, the address books and groups are pulled again
// before the callers hear of it.
QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx);

// Asks for the code the server sent by e-mail (`isEmailVerification`) or the
// code of the user's authenticator app; true once the server took it.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailVerification);

}  // namespace ui
