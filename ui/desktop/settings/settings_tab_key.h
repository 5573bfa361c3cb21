#pragma once
// The pages of the settings tab, named where the home page that asks for one
// and the settings page that shows it can both see them.

#include <QString>

namespace ui {

// The pages of the settings tab, one of which it opens at. No build shows
// the printer page; the value keeps its place in the order.
enum class SettingsTabKey { general, safety, network, display, account, printer, about };
QString toString(SettingsTabKey key);

}  // namespace ui
