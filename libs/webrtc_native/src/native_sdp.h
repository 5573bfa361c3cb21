#pragma once
// The one kind of session description this stack speaks: a single
// data-channel m-line with ICE credentials, the DTLS fingerprint and role,
// the SCTP port and every gathered candidate.
#include <cstdint>
#include <string>
#include <vector>

#include "zev_common/result.h"

namespace webrtc_native {

// The largest message this stack takes, as its descriptions announce.
constexpr uint64_t kMaxMessageSize = 262144;
// What a description without the attribute allows; 0 in it means no limit.
constexpr uint64_t kDefaultRemoteMaxMessageSize = 65536;

struct SdpMedia {
  std::string mid = "0";
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint;  // "<hash> <hex pairs>"
  std::string setup;        // actpass, active or passive
  uint16_t sctp_port = 5000;
  uint64_t max_message_size = kDefaultRemoteMaxMessageSize;
  // Candidate attributes without the "candidate:" prefix.
  std::vector<std::string> candidates;
};

std::string write_sdp(const SdpMedia& media, uint64_t session_id);

// Reads a description made by any standard peer. Candidates that are
// neither UDP nor TCP or whose address is a host name are left out; the
// extension fields after the candidate's type, related address and TCP type
// are dropped.
zev_common::Result<SdpMedia> read_sdp(const std::string& sdp);

// One candidate attribute (without "candidate:") cut down as read_sdp cuts
// them, or empty when this stack cannot use it.
std::string usable_candidate(const std::string& value);

}  // namespace webrtc_native
