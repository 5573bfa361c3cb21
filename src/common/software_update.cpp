/*
 * Asks an HTTP endpoint for the latest release and keeps its URL in a mutex-guarded slot when that
 * release is newer than this program. The answer passes through a chain in which each step needs
 * the one before: JSON body to URL, URL to release id, id to display version, version to
 * comparison. A failure at a step returns its error before the slot is touched. The blocking entry
 * point drives the same coroutine on a private io_context.
 */
#include "common/software_update.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/os_version.h"
#include "zev_common/fingerprint.h"
#include "zev_common/json/json_reader.h"
#include "zev_common/tls/tls_choice.h"
#include "zev_common/utf8_text.h"
#include "zevs_http/http_client.h"


namespace common {
namespace {

namespace asio = boost::asio;
using zev_common::Result;
using zev_common::Status;
using zev_common::TlsType;
using zev_common::fail;

// Where releases are published: the repository's release-tag pages.
constexpr std::string_view kReleaseHost = AMBERLYN_RELEASE_HOST;
constexpr std::string_view kReleaseOwner = "corvalis";
constexpr std::string_view kReleaseRepository = "corvalis";

// `url` is read and written with `lock` held, and readers get a copy, so no reference to the text
// outlives the lock.
struct UpdateUrlSlot {
  std::mutex lock;
  std::string url;
};

// The slot is built on first use, which C++ makes thread-safe and which frees callers from the
// order of static initialisation.
UpdateUrlSlot& SOFTWARE_UPDATE_URL() {
  static UpdateUrlSlot slot;
  return slot;
}

void set_software_update_url(std::string url) {
  auto& slot = SOFTWARE_UPDATE_URL();
  std::lock_guard guard(slot.lock);
  slot.url = std::move(url);
}

std::string lower(std::string_view text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one element. The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos = text.find(at); pos != std::string_view::npos; pos = text.find(at, start)) {
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

Result<std::string> parse_version_check_response(std::string_view body) {
  using zev_common::json::JsonReader;
  using zev_common::json::TokenKind;
  if (!zev_common::is_valid_utf8(body)) return fail("invalid version check response: not UTF-8");
  JsonReader reader(body);
  const auto error = [](const zev_common::json::ReadError& e) {
    return fail("invalid version check response: " + e.message + " at line " + std::to_string(e.line) +
                " column " + std::to_string(e.column));
  };
  const auto read_url = [&]() -> Result<std::string> {
    auto token = reader.next();
    if (!token) return error(token.error());
    if (token->kind != TokenKind::String || token->lone_surrogate)
      return fail("invalid version check response: url is not a string");
    return std::string(token->text);
  };
  auto first = reader.next();
  if (!first) return error(first.error());
  std::optional<std::string> url;
  if (first->kind == TokenKind::ArrayBegin) {
    // Peeking leaves the token in place for read_url, while an empty array can still be reported
    // as a missing field instead of a value of the wrong type.
    auto peek = reader.peek();
    if (!peek) return error(peek.error());
    if ((*peek)->kind == TokenKind::ArrayEnd) return fail("invalid version check response: missing field `url`");
    auto value = read_url();
    if (!value) return value;
    url = std::move(*value);
    auto end = reader.next();
    if (!end) return error(end.error());
    if (end->kind != TokenKind::ArrayEnd)
      return fail("invalid version check response: trailing elements after `url`");
  } else if (first->kind == TokenKind::ObjectBegin) {
    for (;;) {
      auto key = reader.next();
      if (!key) return error(key.error());
      if (key->kind == TokenKind::ObjectEnd) break;
      if (key->text != "url") {
        if (auto skipped = reader.skip_value(); !skipped) return error(skipped.error());
        continue;
      }
      // Tested before the value is read, so a second "url" is reported as a duplicate whatever its
      // type.
      if (url) return fail("invalid version check response: duplicate field `url`");
      auto value = read_url();
      if (!value) return value;
      url = std::move(*value);
    }
    if (!url) return fail("invalid version check response: missing field `url`");
  } else {
    return fail("invalid version check response: expected an object");
  }
  if (auto done = reader.finish(); !done) return error(done.error());
  return *url;
}

namespace {

// One POST of the check with a client for the TLS choice.
asio::awaitable<zevs_http::HttpResult> post_check(const SoftwareUpdateSettings& settings, const std::string& body,
                                                  TlsType type) {
  // The request is built anew for each call because it is moved into the client; `body` is copied
  // in, so the caller can send the same text again on a retry.
  zevs_http::HttpRequest request;
  request.method = "POST";
  request.url = settings.endpoint;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  request.timeout = settings.timeout;
  co_return co_await zevs_http::send_with_new_client(type, false, std::move(request));
}

}  // namespace

std::string release_host() { return std::string(kReleaseHost); }

std::string version_check_endpoint() { return std::string("https://") + AMBERLYN_VERSION_CHECK_HOST + "/version/latest"; }

std::string version_check_request_json(std::string_view os_version, const std::vector<uint8_t>& device_id) {
  nlohmann::ordered_json request;
  // ordered_json writes the members in the order they are assigned here. The device id becomes an
  // array of numbers, so the bytes 1 and 255 are sent as [1,255].
  request["os"] = "macos";
  request["os_version"] = std::string(os_version);
  request["arch"] = "aarch64";
  request["device_id"] = device_id;
  request["typ"] = "corvalis-client";
  // With the `replace` handler, bytes that are not valid UTF-8 turn into the replacement
  // character; the default handler would throw.
  return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string software_update_url() {
  auto& slot = SOFTWARE_UPDATE_URL();
  std::lock_guard guard(slot.lock);
  return slot.url;
}

void clear_software_update_url() { set_software_update_url({}); }

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto numbers = [](std::string_view version) {
    std::vector<uint64_t> parts;
    for (std::string_view part : split(version, '.')) {
      uint64_t value = 0;
      // The result of from_chars is not looked at: a part without leading digits, or one too large
      // for 64 bits, leaves `value` at 0, and "4-beta" reads as 4. Callers that need strict
      // numbers must check the text first, as check_release_display_version does.
      std::from_chars(part.data(), part.data() + part.size(), value);
      parts.push_back(value);
    }
    return parts;
  };
  auto left = numbers(a);
  auto right = numbers(b);
  const size_t size = std::max(left.size(), right.size());
  // Padding with zeros makes "1.5" equal to "1.5.0"; the vector comparison would otherwise put the
  // shorter one first. "1.5.10" against "1.5.4" is decided by 10 > 4, where comparing text would
  // say the opposite.
  left.resize(size);
  right.resize(size);
  return left <=> right;
}

Result<std::string> check_release_display_version(std::string_view release_id) {
  std::string_view rest = release_id;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  const auto parts = split(rest, '.');
  // "v1.6.0" passes as "1.6.0", while "1.6" fails on the count, "1.6.0-rc1" on the digits and
  // "1.70000.0" on the range. A number too big for `unsigned` sets `ec` instead of wrapping into
  // the range.
  const bool stable = parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    unsigned value = 0;
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return ec == std::errc() && end == part.data() + part.size() && value <= 65535;
  });
  if (!stable) return fail("Release id is not a stable display version: " + std::string(release_id));
  if (compare_versions(rest, "0.0.0") == std::strong_ordering::equal) return fail("Release id has invalid display version: " + std::string(release_id));
  return std::string(rest);
}

Result<std::string> parse_update_release_url(std::string_view url) {
  const std::string text(url);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(parsed.error().message());
  // Scheme and host are lowered before comparing but kReleaseHost is not, so the build setting has
  // to be in lower case to match.
  if (lower(parsed->scheme()) != "https" || !parsed->has_authority() || lower(parsed->encoded_host()) != kReleaseHost)
    return fail("Update URL is not a GitHub HTTPS release URL: " + text);
  // Looked for in the text itself: a parser may drop a port that equals the default.
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    // The authority ends at the first "/", "?" or "#". User information is cut off up to the last
    // "@", so a colon left over belongs to a port, even an empty one as in "host:".
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.find(':') != std::string_view::npos)
      return fail("Update URL must not contain credentials or an explicit port: " + text);
  }
  if (parsed->has_userinfo() || parsed->has_port())
    return fail("Update URL must not contain credentials or an explicit port: " + text);
  if (parsed->has_query() || parsed->has_fragment())
    return fail("Update URL must not contain query or fragment: " + text);
  const std::string_view path = parsed->encoded_path();
  if (!path.starts_with('/')) return fail("Update URL has no path: " + text);
  auto segments = split(path.substr(1), '/');
  // One trailing slash is tolerated: "/owner/repository/releases/tag/v1.6.0/" splits into six
  // segments, the last of them empty, which is dropped. Two trailing slashes give seven and are
  // refused below.
  if (segments.size() == 6 && segments[5].empty()) segments.pop_back();
  if (segments.size() != 5 || segments[0] != kReleaseOwner || segments[1] != kReleaseRepository ||
      segments[2] != "releases" || segments[3] != "tag")
    return fail("Update URL is not a Corvalis release tag URL: " + text);
  const std::string_view id = segments[4];
  // The path is still percent-encoded here, so refusing "%" also refuses an escaped slash or dot
  // that would change the id once decoded.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(" #/?\\%") != std::string_view::npos)
    return fail("Update URL has no release id: " + text);
  return std::string(id);
}

asio::awaitable<Status> check_software_update(SoftwareUpdateSettings settings) {
  const std::string body =
      version_check_request_json(os_product_version(), zev_common::get_fingerprint(zev_common::update_check_fact_names()));
  const auto cached = zev_common::cached_tls_type(settings.endpoint);
  TlsType type = cached.value_or(TlsType::Builtin);
  auto sent = co_await post_check(settings, body, type);
  // A second attempt with the platform's TLS is made when the first failed as a request error and
  // no choice was cached for the endpoint. A cached choice is used as it stands, without a
  // fallback.
  if (!sent && sent.error().is_request() && !cached) {
    type = TlsType::Platform;
    sent = co_await post_check(settings, body, type);
  }
  if (!sent) co_return std::unexpected(sent.error().to_error());
  // Stored before the status is examined, since an HTTP answer of any status, even 500, shows that
  // the connection worked with this TLS type.
  zev_common::store_tls_choice(settings.endpoint, type, false);
  if (sent->status < 200 || sent->status > 299)
    co_return fail("Software update check failed with HTTP status: " + sent->status_text());
  auto url = parse_version_check_response(sent->body);
  if (!url) co_return std::unexpected(url.error());
  auto release_id = parse_update_release_url(*url);
  if (!release_id) co_return std::unexpected(release_id.error());
  auto display_version = check_release_display_version(*release_id);
  if (!display_version) co_return std::unexpected(display_version.error());
  if (compare_versions(*display_version, kOwnVersion) == std::strong_ordering::greater)
    set_software_update_url(*url);
  else
    clear_software_update_url();
  co_return Status{};
}

Status check_software_update_blocking(const SoftwareUpdateSettings& settings) {
  asio::io_context io(1);
  auto outcome = asio::co_spawn(io, check_software_update(settings), asio::use_future);
  // run() must come before get(): nothing else drives the coroutine, so waiting on the future
  // first would block for ever. The future also carries an exception out to the caller.
  io.run();
  return outcome.get();
}

}  // namespace common
