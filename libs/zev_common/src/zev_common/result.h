#pragma once
// Error values shared by the common library: operations return a value or an
// error; nothing is thrown across module boundaries.
#include <expected>
#include <string>
#include <utility>

namespace zev_common {

enum class ErrorKind {
  InvalidInput,
  InvalidData,
  TimedOut,
  BrokenPipe,
  ConnectionRefused,
  ConnectionReset,
  NotFound,
  PermissionDenied,
  UnexpectedEof,
  Other,
  General,  // a plain message, not an I/O failure
};

struct Error {
  ErrorKind kind = ErrorKind::General;
  std::string message;
  // What a lower component (a reader, a decoder, a parser) said when it was
  // the one that failed; never part of `message`, which is the whole text.
  std::string cause{};

  static Error io(ErrorKind kind, std::string message) { return {kind, std::move(message)}; }
  static Error general(std::string message) { return {ErrorKind::General, std::move(message)}; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error::general(std::move(message)));
}

}  // namespace zev_common
