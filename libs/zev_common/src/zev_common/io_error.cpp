/*
 * Sorts Boost.Asio error codes into the library's error kinds by comparing them with the known
 * socket, end-of-stream and name-lookup conditions one after another; a code that matches none of
 * them keeps the kind Other, and the code's own message is carried along either way.
 */
#include "zev_common/io_error.h"

#include <boost/asio/error.hpp>


namespace zev_common {

Error io_error(const boost::system::error_code& ec) {
  namespace e = boost::asio::error;
  ErrorKind kind = ErrorKind::Other;
  if (ec == e::connection_refused) {
    kind = ErrorKind::ConnectionRefused;
  } else if (ec == e::connection_reset || ec == e::connection_aborted) {
    kind = ErrorKind::ConnectionReset;
  } else if (ec == e::broken_pipe) {
    kind = ErrorKind::BrokenPipe;
  } else if (ec == e::timed_out) {
    kind = ErrorKind::TimedOut;
  } else if (ec == e::eof) {
    kind = ErrorKind::UnexpectedEof;
  } else if (ec == e::access_denied) {
    kind = ErrorKind::PermissionDenied;
  } else if (ec == e::invalid_argument) {
    kind = ErrorKind::InvalidInput;
  } else if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data) {
    kind = ErrorKind::NotFound;
  }
  return Error::io(kind, ec.message());
}

}  // namespace zev_common
