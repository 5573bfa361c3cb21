#pragma once
// A session description travels between the test and a peer process as one
// line: its CRLF line ends become '|' on the way and come back after.
#include <string>

namespace webrtc_test {

inline std::string flat(const std::string& sdp) {
  std::string out;
  for (size_t i = 0; i < sdp.size(); ++i) {
    if (sdp[i] == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') {
      out += '|';
      ++i;
    } else {
      out += sdp[i];
    }
  }
  return out;
}

inline std::string unflat(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace webrtc_test
