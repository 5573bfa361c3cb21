#include "ipc/blocking_pool.h"

namespace ipc {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

}  // namespace ipc
