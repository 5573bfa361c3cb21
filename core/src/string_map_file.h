// Small records of the core kept as TOML files through the configuration store: a table of
// text values, optionally with named sub-tables of text values.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace corvalis_core {

using TextMap = std::map<std::string, std::string, std::less<>>;

// The value under `key`; the empty text when there is none.
std::string text_of(const TextMap& map, std::string_view key);
// Sets `key`; the empty value removes it.
void set_or_erase(TextMap& map, const std::string& key, const std::string& value);

struct TextRecord {
  TextMap fields;
  std::map<std::string, TextMap, std::less<>> tables;
};

// The record the file holds; an empty record for a missing or unreadable file (values that are
// not texts are skipped).
TextRecord load_text_record(const std::filesystem::path& path);
// Writes the record whole (mode 0600, replaced atomically); false when writing failed.
bool store_text_record(const std::filesystem::path& path, const TextRecord& record);

}  // namespace corvalis_core
