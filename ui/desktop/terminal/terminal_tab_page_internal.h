#pragma once
// What the terminal window's tabs and its clipboard notice share (defined in terminal_tab_page.cpp).

#include <QString>

namespace ui {

struct WindowContext;

QString terminalLocalOption(WindowContext& ctx, const QString& key);

}  // namespace ui
