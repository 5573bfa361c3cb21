// A datagram that arrives on the socket a Binding request went out from: it
// may come from anyone. It must be read as unrelated, a failure or a mapped
// address, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/stun_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  // One fixed transaction, and the one the datagram names, so that most
  // inputs get past the transaction check.
  common::StunTransactionId fixed{};
  fixed.fill(0x5A);
  common::StunTransactionId named{};
  if (size >= 20) std::copy(data + 8, data + 20, named.begin());
  for (const auto& id : {fixed, named}) {
    auto reply = common::parse_stun_reply(datagram, id);
    if (reply.kind == common::StunReply::Kind::Failure && reply.error.empty()) std::abort();
    if (reply.kind == common::StunReply::Kind::Success && !reply.error.empty()) std::abort();
  }
  return 0;
}
