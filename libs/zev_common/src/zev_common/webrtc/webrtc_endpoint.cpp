/*
 * Converts session descriptions to and from endpoint texts and reads the SDP inside them. Incoming
 * text goes through decode_webrtc_endpoint to JSON and through read_endpoint_description to a type
 * and an SDP; encode_webrtc_endpoint goes the other way and strips candidate lines.
 * sdp_fingerprint runs parse_sdp and searches its document, session level first. The functions
 * share no state, and malformed input comes back as an error in the Result.
 */
#include "zev_common/webrtc/webrtc_endpoint.h"

#include <nlohmann/json.hpp>

#include "zev_common/base64.h"
#include "zev_common/json/json_reader.h"
#include "zev_common/utf8_text.h"

namespace zev_common {
namespace {

Error read_error_text(const json::ReadError& error) {
  return Error::general(error.message + " at line " + std::to_string(error.line) + " column " +
                        std::to_string(error.column));
}

// Accepts every word that sdp_type_word writes, "Unspecified" included. Matching is
// case-sensitive, so "Offer" gives nothing.
std::optional<SdpType> sdp_type_from_word(std::string_view word) {
  if (word == "offer") return SdpType::Offer;
  if (word == "answer") return SdpType::Answer;
  if (word == "pranswer") return SdpType::Pranswer;
  if (word == "rollback") return SdpType::Rollback;
  if (word == "Unspecified") return SdpType::Unspecified;
  return std::nullopt;
}

// Calls `line_fn` for every line of `text` split at LF, without the CR that
// belongs to a CR LF terminator. A text that ends with LF has no empty last line.
template <typename F>
void for_each_line(std::string_view text, F line_fn) {
  // "a\r\nb\r" yields "a" and then "b\r", since no LF follows the last CR. An empty text yields no
  // line at all, while a blank line in the middle is passed on as an empty view.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    line_fn(line);
    start = end + 1;
  }
}

// Splits at the first colon only, so "fingerprint:sha-256 AB:CD" keeps "sha-256 AB:CD" whole as
// its value. A flag such as "sendrecv" has no value, which differs from the empty value of "x:".
SdpAttribute attribute_of(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return {std::string(value), std::nullopt};
  return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

}  // namespace

Result<std::string> decode_webrtc_endpoint(std::string_view text) {
  if (text.size() < kWebRtcEndpointPrefix.size() || !text.starts_with(kWebRtcEndpointPrefix))
    return fail(ErrorKind::InvalidInput, "Invalid WebRTC endpoint format");
  auto bytes = base64_decode(text.substr(kWebRtcEndpointPrefix.size()));
  if (!bytes) return fail(ErrorKind::InvalidInput, "Failed to decode Base64 SDP");
  std::string decoded(bytes->begin(), bytes->end());
  if (!is_valid_utf8(decoded)) return fail(ErrorKind::InvalidInput, "Failed to convert decoded bytes to UTF-8");
  return decoded;
}

std::string_view sdp_type_word(SdpType type) {
  switch (type) {
    case SdpType::Offer: return "offer";
    case SdpType::Answer: return "answer";
    case SdpType::Pranswer: return "pranswer";
    case SdpType::Rollback: return "rollback";
    case SdpType::Unspecified: break;
  }
  return "Unspecified";
}

std::string sdp_without_candidates(std::string_view sdp) {
  std::string out;
  // Lines that ended in a bare LF grow by one byte each; the extra 64 bytes cover that many before
  // the string has to reallocate.
  out.reserve(sdp.size() + 64);
  for_each_line(sdp, [&](std::string_view line) {
    if (line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) return;
    out.append(line);
    out.append("\r\n");
  });
  return out;
}

Result<std::string> encode_webrtc_endpoint(SdpType type, std::string_view sdp, bool relay_only) {
  // Keys in sorted order, as the peer's reader and older writers have them.
  nlohmann::ordered_json description = nlohmann::ordered_json::object();
  // ordered_json writes keys in the order they are inserted, so the order of these three
  // assignments is the order in the output.
  if (!relay_only) description["ice_policy"] = "all";
  description["sdp"] = sdp_without_candidates(sdp);
  description["type"] = std::string(sdp_type_word(type));
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8, which turns such an SDP into an error here.
    text = description.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return std::string(kWebRtcEndpointPrefix) +
         base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<SessionDescription> read_endpoint_description(std::string_view text) {
  // Checked here as well as in decode_webrtc_endpoint, because this function accepts text from any
  // caller.
  if (!is_valid_utf8(text)) return fail("invalid UTF-8 in the endpoint description");
  json::JsonReader reader(text);
  auto first = reader.next();
  if (!first) return std::unexpected(read_error_text(first.error()));
  if (first->kind != json::TokenKind::ObjectBegin)
    return std::unexpected(read_error_text(json::type_error(reader, *first, "struct RTCSessionDescription")));
  std::optional<SdpType> type;
  std::optional<std::string> sdp;
  for (;;) {
    auto key = reader.next();
    if (!key) return std::unexpected(read_error_text(key.error()));
    if (key->kind == json::TokenKind::ObjectEnd) break;
    const std::string name(key->text);
    if (name != "type" && name != "sdp") {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(read_error_text(skipped.error()));
      continue;
    }
    // The optionals double as "seen" marks, so an empty string still counts as present. The test
    // runs before the value is read and reports the position of the key. Ignored keys may repeat.
    if ((name == "type" && type) || (name == "sdp" && sdp))
      return std::unexpected(
          read_error_text(reader.error_at(json::ReadErrorKind::DuplicateField, "duplicate field `" + name + "`", *key)));
    auto value = reader.next();
    if (!value) return std::unexpected(read_error_text(value.error()));
    if (value->kind != json::TokenKind::String || value->lone_surrogate)
      return std::unexpected(read_error_text(json::type_error(reader, *value, "a string")));
    if (name == "sdp") {
      sdp = std::string(value->text);
    } else {
      type = sdp_type_from_word(value->text);
      if (!type)
        return std::unexpected(read_error_text(reader.error_at(
            json::ReadErrorKind::UnknownVariant,
            "unknown variant `" + std::string(value->text) + "`, expected one of `offer`, `pranswer`, `answer`, `rollback`",
            *value)));
    }
  }
  // An error at the end of the text is reported ahead of a missing field, and a missing "type"
  // ahead of a missing "sdp": "{}" fails on "type".
  if (auto done = reader.finish(); !done) return std::unexpected(read_error_text(done.error()));
  if (!type) return fail("missing field `type`");
  if (!sdp) return fail("missing field `sdp`");
  return SessionDescription{*type, std::move(*sdp)};
}

Result<SdpDocument> parse_sdp(std::string_view text) {
  SdpDocument document;
  size_t number = 0;
  std::optional<Error> error;
  for_each_line(text, [&](std::string_view line) {
    // for_each_line cannot be stopped early, so the first error is kept and the remaining lines
    // fall through here.
    if (error) return;
    // Counted before blank lines are skipped, so that error messages give the real position in the
    // text.
    ++number;
    if (line.empty()) return;  // tolerated, as a blank line carries nothing
    // The length test comes first because line[1] is read next. "a=" passes with an empty value;
    // "A=x" and "a" do not.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      error = Error::general("SDP syntax error at line " + std::to_string(number) + ": expected <type>=<value>");
      return;
    }
    if (document.attributes.empty() && document.media.empty() && number == 1 && line[0] != 'v') {
      error = Error::general("SDP syntax error at line 1: the description must begin with v=");
      return;
    }
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      // "application 9 UDP/DTLS/SCTP webrtc-datachannel" gives "application". A line without a
      // space is refused, as nothing follows the media name.
      const size_t space = value.find(' ');
      std::string_view media = value.substr(0, space);
      if (media.empty() || space == std::string_view::npos) {
        error = Error::general("SDP syntax error at line " + std::to_string(number) + ": malformed media line");
        return;
      }
      document.media.push_back({std::string(media), {}});
    } else if (line[0] == 'a') {
      // An attribute belongs to the latest media line above it, or to the session while there is
      // none.
      auto& attributes = document.media.empty() ? document.attributes : document.media.back().attributes;
      attributes.push_back(attribute_of(value));
    }
  });
  if (error) return std::unexpected(*error);
  if (number == 0 || text.substr(0, 2) != "v=")
    return fail("SDP syntax error at line 1: the description must begin with v=");
  return document;
}

Result<std::string> sdp_fingerprint(std::string_view sdp) {
  auto document = parse_sdp(sdp);
  if (!document) return std::unexpected(document.error());
  for (const auto& attribute : document->attributes) {
    if (attribute.name != "fingerprint") continue;
    if (attribute.value) return *attribute.value;
    break;
  }
  // Reached only when the session level gave no value. Sections of other kinds, such as audio, are
  // passed over, and the returned value includes the hash name in front of the digest.
  for (const auto& section : document->media) {
    if (section.media != "application") continue;
    for (const auto& attribute : section.attributes) {
      if (attribute.name != "fingerprint") continue;
      if (attribute.value) return *attribute.value;
      break;
    }
  }
  return fail("SDP fingerprint attribute not found");
}

bool keep_candidate_address(const boost::asio::ip::address& address) {
  // Must come first, since to_v6 throws on an IPv4 address.
  if (address.is_v4()) return true;
  const auto bytes = address.to_v6().to_bytes();
  // fe80::/10 fixes ten bits: the first byte and the top two bits of the second. For febf:: 0xBF &
  // 0xC0 is 0x80, so it is dropped; for fec0:: the result is 0xC0, so it is kept.
  return !(bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
}

}  // namespace zev_common
