// Runs one CorvalisImpl method of any kind to its end on the engine's loop and describes what
// came back as JSON, so that one table can hold every method.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "bridge/corvalis_impl.h"
#include "qt_test_support.h"

namespace bridge_test {

using nlohmann::json;

struct Outcome {
  bool finished = false;     // the call completed (a stream: it ended)
  bool ok = false;           // with a value (a stream: without an error)
  json value;                // the result; a stream's items as an array
  std::string error;         // BridgeError's text form
};

inline json to_json(const QString& v) { return v.toStdString(); }
inline json to_json(bool v) { return v; }
inline json to_json(int32_t v) { return v; }
inline json to_json(int64_t v) { return v; }
inline json to_json(uint64_t v) { return v; }
inline json to_json(double v) { return v; }
inline json to_json(ui::Unit) { return nullptr; }
inline json to_json(const QStringList& v) {
  json list = json::array();
  for (const QString& s : v) list.push_back(s.toStdString());
  return list;
}
inline json to_json(const std::vector<int32_t>& v) { return v; }
inline json to_json(const engine::ByteData& v) {
  json list = json::array();
  for (uint8_t b : v.bytes()) list.push_back(b);
  return list;
}
inline json to_json(const ui::CursorShape& v) {
  return json::array({v.hotx, v.hoty, v.width, v.height, to_json(v.colors)});
}
inline json to_json(const ui::EventToUI& v) {
  struct Visitor {
    json operator()(const ui::EventToUI_Event& e) const { return json::array({0, to_json(e.field0)}); }
    json operator()(const ui::EventToUI_Rgba& e) const { return json::array({1, e.field0}); }
    json operator()(const ui::EventToUI_Texture& e) const { return json::array({2, e.field0, e.field1}); }
    json operator()(const ui::EventToUI_Cursor& e) const {
      return json::array({3, to_json(e.id), e.hotx, e.hoty, e.width, e.height, to_json(e.colors)});
    }
  };
  return std::visit(Visitor{}, v);
}
template <class T>
json to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : json(nullptr);
}

template <class T>
Outcome outcome_of(const ui::BridgeResult<T>& result) {
  if (!result) return {true, false, nullptr, result.error().to_string().toStdString()};
  return {true, true, to_json(*result), {}};
}

template <class T>
Outcome outcome_of(QCoro::Task<ui::BridgeResult<T>> task) {
  auto result = crv_test::await_task(std::move(task));
  if (!result) return {};
  return outcome_of(*result);
}

template <class T>
Outcome outcome_of(ui::BridgeStream<T> stream) {
  Outcome outcome;
  outcome.value = json::array();
  auto subscription = stream.listen({
      [&](T item) { outcome.value.push_back(to_json(item)); },
      [&](const ui::BridgeError& error) {
        outcome.error = error.to_string().toStdString();
        outcome.finished = true;
      },
      [&] {
        outcome.ok = true;
        outcome.finished = true;
      },
  });
  crv_test::run_until([&] { return outcome.finished; });
  return outcome;
}

// One method called once: `expected_args` is the JSON array of the arguments the core must
// decode (native order, those the method fills in itself included), `neutral` the JSON of the
// core's default answer.
struct AppCase {
  const char* method;
  const char* symbol;
  const char* kind;
  const char* expected_args;
  const char* neutral;
  Outcome (*call)(ui::CorvalisImpl& impl);
};

}  // namespace bridge_test
