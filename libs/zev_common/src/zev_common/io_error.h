#pragma once
// Errors of asynchronous socket I/O as the common library's error values.
#include <boost/system/error_code.hpp>

#include "zev_common/result.h"

namespace zev_common {

// An I/O error whose kind follows `ec` and whose message is the operating system's text for it.
Error io_error(const boost::system::error_code& ec);

}  // namespace zev_common
