#include "models/shortcuts/shortcut_display.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/shortcuts/shortcut_utils.h"

namespace ui {

namespace {

struct ModWord {
  const char* name;
  const char* word;
};
constexpr std::array<ModWord, 4> kModWords{{
    {"primary", "Cmd"},
    {"ctrl", "Control"},
    {"alt", "Option"},
    {"shift", "Shift"},
}};

// The window's last option text and what it decoded to (none: not an object).
struct ShortcutDisplayCache {
  std::optional<QString> raw;
  std::optional<nlohmann::ordered_json> object;
};

}  // namespace

QString shortcutKeyDisplay(const QString& keyName) {
  static const std::array<std::pair<const char*, const char*>, 14> kWords{{
      {"delete", "Del"},
      {"backspace", "Backspace"},
      {"enter", "Enter"},
      {"tab", "Tab"},
      {"space", "Space"},
      {"arrow_left", "Left"},
      {"arrow_right", "Right"},
      {"arrow_up", "Up"},
      {"arrow_down", "Down"},
      {"home", "Home"},
      {"end", "End"},
      {"page_up", "PgUp"},
      {"page_down", "PgDn"},
      {"insert", "Ins"},
  }};
  for (const auto& [name, word] : kWords) {
    if (keyName == QLatin1String(name)) return QString::fromLatin1(word);
  }
  if (keyName.size() == 6 && keyName.startsWith(QLatin1String("digit")) &&
      keyName.back().isDigit()) {
    return keyName.right(1);
  }
  return keyName.toUpper();
}

QString formatShortcutCombo(const std::set<QString>& mods, const std::optional<QString>& keyName) {
  QStringList parts;
  for (const auto& m : kModWords) {
    if (mods.contains(QString::fromLatin1(m.name))) parts << QString::fromLatin1(m.word);
  }
  if (keyName) parts << shortcutKeyDisplay(*keyName);
  return parts.join(QLatin1Char('+'));
}

std::optional<QString> ShortcutDisplay::formatFor(WindowContext& ctx, const QString& actionId,
                                                  bool requireEnabled) {
  auto b = bind(ctx);
  if (!b) return std::nullopt;
  const QString text =
      (*b)->mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption)).value_or(QString());
  if (text.isEmpty()) return std::nullopt;
  auto& cache = ctx.state<ShortcutDisplayCache>();
  if (cache.raw != text) {
    auto decoded = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    cache.raw = text;
    cache.object.reset();
    if (!decoded.is_discarded() && decoded.is_object()) cache.object = std::move(decoded);
  }
  if (!cache.object) return std::nullopt;
  const auto& object = *cache.object;
  auto isTrue = [&](const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  if (requireEnabled && (!isTrue("enabled") || isTrue("pass_through"))) return std::nullopt;
  auto list = object.find("bindings");
  if (list == object.end()) return std::nullopt;
  const std::string id = actionId.toStdString();
  for (const auto& binding : shortcutBindingMapsFrom(*list)) {
    if (binding["action"].get<std::string>() != id) continue;
    std::set<QString> mods;
    for (const auto& m : binding["mods"]) mods.insert(QString::fromStdString(m.get<std::string>()));
    return formatShortcutCombo(mods, QString::fromStdString(binding["key"].get<std::string>()));
  }
  return std::nullopt;
}

}  // namespace ui
