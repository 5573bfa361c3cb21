/*
 * Maps each settings page key to a fixed lower-case word, untranslated.
 */
#include "desktop/settings/settings_tab_key.h"

namespace ui {

QString toString(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return QStringLiteral("general");
    case SettingsTabKey::safety:
      return QStringLiteral("safety");
    case SettingsTabKey::network:
      return QStringLiteral("network");
    case SettingsTabKey::display:
      return QStringLiteral("display");
    case SettingsTabKey::account:
      return QStringLiteral("account");
    case SettingsTabKey::printer:
      return QStringLiteral("printer");
    case SettingsTabKey::about:
      return QStringLiteral("about");
  }
  // Reached only when the key holds a value outside the enumerators, such as one cast from an
  // integer; the result is a null string.
  return {};
}

}  // namespace ui
