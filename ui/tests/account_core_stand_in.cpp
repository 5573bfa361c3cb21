/*
 * Answers three account entry points of the core with strings that a test sets, and counts how
 * often each is asked. The exported functions pass a port and two State members to one helper,
 * which counts the call, copies the string and posts it through the port registry. Strings and
 * counters share one State and one mutex, so the test and its callers may run on different
 * threads. A test sets its strings before the code under check asks, and reset clears strings and
 * counters together.
 */
#include "account_core_stand_in.h"

#include <cstdint>
#include <mutex>

#include "engine/native_value.h"
#include "engine/port_registry.h"

namespace account_stand_in {

namespace {

struct State {
  std::mutex mutex;
  std::string api_server;
  std::string ab_cache;
  std::string group_cache;
  int api_server_calls = 0;
  int load_ab_calls = 0;
  int load_group_calls = 0;
};

// Built on first use, so no caller depends on the order in which static objects start.
State& state() {
  static State s;
  return s;
}

// The answer of an asynchronous entry point, as the core posts it.
void answer(int64_t port, std::string State::*text, int State::*calls) {
  std::string value;
  {
    // The lock ends before the post below. Code that the post runs may then call the setters and
    // getters here without blocking on this non-recursive mutex.
    std::lock_guard lock(state().mutex);
    ++(state().*calls);
    value = state().*text;
  }
  engine::PortRegistry::instance().post(port, engine::NativeValue(engine::NativeValue::List{int32_t{0}, value}));
}

template <class Field>
void set(Field State::*field, Field value) {
  std::lock_guard lock(state().mutex);
  state().*field = std::move(value);
}

template <class Field>
Field get(Field State::*field) {
  std::lock_guard lock(state().mutex);
  return state().*field;
}

}  // namespace

void set_api_server(std::string url) { set(&State::api_server, std::move(url)); }
void set_ab_cache(std::string text) { set(&State::ab_cache, std::move(text)); }
void set_group_cache(std::string text) { set(&State::group_cache, std::move(text)); }
int api_server_calls() { return get(&State::api_server_calls); }
int load_ab_calls() { return get(&State::load_ab_calls); }
int load_group_calls() { return get(&State::load_group_calls); }

void reset() {
  std::lock_guard lock(state().mutex);
  state().api_server.clear();
  state().ab_cache.clear();
  state().group_cache.clear();
  state().api_server_calls = state().load_ab_calls = state().load_group_calls = 0;
}

}  // namespace account_stand_in

extern "C" __attribute__((visibility("default"))) void wire_main_get_api_server(int64_t port) {
  account_stand_in::answer(port, &account_stand_in::State::api_server, &account_stand_in::State::api_server_calls);
}

extern "C" __attribute__((visibility("default"))) void wire_main_load_ab(int64_t port) {
  account_stand_in::answer(port, &account_stand_in::State::ab_cache, &account_stand_in::State::load_ab_calls);
}

extern "C" __attribute__((visibility("default"))) void wire_main_load_group(int64_t port) {
  account_stand_in::answer(port, &account_stand_in::State::group_cache, &account_stand_in::State::load_group_calls);
}
