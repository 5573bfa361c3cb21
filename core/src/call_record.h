// The test interface's record of calls: each entry point reached, with its decoded arguments in
// native order. Off unless a test turns it on, so that nothing (passwords included) is kept in
// normal runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_export.h"

namespace corvalis_core {

struct RecordedCall {
  std::string symbol;
  nlohmann::json args;  // array in native order; a session ID as its UUID text
};

namespace test {
CORVALIS_CORE_EXPORT void set_call_recording(bool on);
CORVALIS_CORE_EXPORT std::vector<RecordedCall> recorded_calls();
CORVALIS_CORE_EXPORT void clear_recorded_calls();
// The entry points answered by their generated default since the last clear, in call order.
CORVALIS_CORE_EXPORT std::vector<std::string> default_answers();
}  // namespace test

bool call_recording_on();
void record_call(const char* symbol, nlohmann::json args);
void note_default_answer(const char* symbol);

template <typename T>
nlohmann::json record_arg(const T& v) {
  return v;
}
template <typename T>
nlohmann::json record_arg(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace corvalis_core
