#pragma once
// System-call failures of the updater as error values.
#include <cerrno>
#include <cstring>

#include "zev_common/result.h"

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

}  // namespace updater
