#pragma once
// One instance of the application per user: a later start hands what it was
// asked for to the running one and ends.

#include <QString>
#include <QStringList>

#include <optional>

namespace host {

// The link a later start with `args` hands to the running instance, in the
// application's link `scheme` ("amberlyn"): a launch link as it is; session
// switches as the link that asks for the same ("--connect 123 --password x"
// gives "amberlyn://connect/123?password=x"); no arguments as the bare
// scheme, which brings the running main window to the front. Nothing for any
// other arguments (the connection manager, the install page, a session
// window, a switch without its value): such a start runs on its own.
std::optional<QString> link_for_running_instance(const QStringList& args, const QString& scheme);

// Hands the start with `args` over to a running instance of the application.
// True when one took it: this process then has nothing more to do.
bool hand_over_to_running_instance(const QStringList& args);

}  // namespace host
