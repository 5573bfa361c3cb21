// The test interface's record of calls: each entry point reached, with its decoded arguments in
// native order. Off unless a test turns it on, so that nothing (passwords included) is kept in
// normal runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvalis_core/test_interface.h"

namespace corvalis_core {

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
