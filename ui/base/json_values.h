#pragma once
// Numbers and variants in the JSON that windows exchange and files keep.
// Texts written before hold every number as a plain number: 2 and 2.0 read
// the same, and a number with no fraction is written without one.

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace ui {

// The value of an integer, or of a float without a fraction inside the
// 64-bit range; none for anything else.
std::optional<int64_t> json_integral(const nlohmann::json& value);

// The text of a string value; the empty text for any other value.
QString json_string_or_empty(const nlohmann::json& value);

// The integer number, or `fallback` when `value` is no integral number that
// fits an int.
int json_int_or(const nlohmann::json& value, int fallback);

// `value` as a JSON number: an integer when it has no fraction and is exact
// (below 2^53), so that 1280 is written "1280" and not "1280.0".
nlohmann::json json_number(double value);

// `value` with every float that json_number would write as an integer made
// one, at any depth: the text that a dump then writes keeps the form the
// messages had.
nlohmann::json json_plain_numbers(nlohmann::json value);

// A variant as JSON: maps, lists, texts, bools, numbers and null; byte
// arrays as their text; any other type as its text form.
nlohmann::json json_from_variant(const QVariant& value);

}  // namespace ui
