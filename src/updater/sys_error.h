#pragma once
// System-call failures of the updater as error values.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "zev_common/result.h"
#include "zev_common/utf8_text.h"

namespace updater {

inline zev_common::Error sys_error(int code) {
  using zev_common::ErrorKind;
  const ErrorKind kind = code == ENOENT                  ? ErrorKind::NotFound
                         : code == EACCES || code == EPERM ? ErrorKind::PermissionDenied
                         : code == EINVAL                  ? ErrorKind::InvalidInput
                                                           : ErrorKind::Other;
  return zev_common::Error::io(kind, std::strerror(code));
}

inline std::unexpected<zev_common::Error> fail_errno(int code) { return std::unexpected(sys_error(code)); }

// What a command printed, for a message: without the white space around it,
// or with invalid UTF-8 replaced (then untrimmed, as it was always shown).
inline std::string trimmed(std::string_view text) {
  if (!zev_common::is_valid_utf8(text)) return zev_common::utf8_lossy(text);
  return std::string(zev_common::trim_white_space(text));
}

}  // namespace updater
