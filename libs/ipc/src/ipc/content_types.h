#pragma once
// Value types that several IPC payloads share.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zev_common/json/json_reader.h"
#include "zev_common/json/json_record.h"
#include "zev_common/json/json_writer.h"

namespace ipc {

// Contents are read and written with the service's one JSON reader and writer;
// records and tagged unions with its record templates (json_record.h).
using zev_common::json::HeldValue;
using zev_common::json::JsonReader;
using zev_common::json::ReadError;
using zev_common::json::ReadErrorKind;
using zev_common::json::ReadResult;
using zev_common::json::ReadStatus;
using zev_common::json::RecordForm;
using zev_common::json::Token;
using zev_common::json::TokenKind;
using zev_common::json::type_error;
using zev_common::json::write_bool;
using zev_common::json::write_byte_array;
using zev_common::json::write_f32;
using zev_common::json::write_int;
using zev_common::json::write_text;
using zev_common::json::write_uint;

using Bytes = std::vector<std::uint8_t>;
// Names one record of the trusted-device store.
using RecordId = std::array<std::uint8_t, 32>;
// A byte buffer that a sender may also give as a JSON string (its bytes).
struct SharedBytes {
  Bytes bytes;
  bool operator==(const SharedBytes&) const = default;
};
using TextMap = std::map<std::string, std::string>;
// Success with a value, or failure with an error text.
template <class T>
using Outcome = std::expected<T, std::string>;

// An owning pointer with value semantics: large contents live on the heap so
// that a message stays small. Never null except after a move.
template <class T>
class Boxed {
 public:
  Boxed() : ptr_(std::make_unique<T>()) {}
  Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Boxed(const Boxed& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace ipc
