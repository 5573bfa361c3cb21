#pragma once
// The locales every window's shell declares. "kz" and "vn" are the codes the
// core's translation tables use, not the ISO ones, and must stay as they are.

#include <array>
#include <string_view>

namespace ui {

inline constexpr std::array<std::string_view, 43> supportedLocales{
    "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko",
    "hu",    "pt",    "ru",    "sk",    "id", "da", "eo", "tr", "kz", "es", "nl",
    "nb",    "et",    "eu",    "bg",    "be", "vn", "uk", "fa", "ca", "el", "sv",
    "sq",    "sr",    "th",    "sl",    "ro", "lt", "lv", "ar", "he", "hr"};

}  // namespace ui
