/*
 * Plays an account server for tests, over HTTP or HTTPS on a free port of 127.0.0.1. A request
 * goes to handle, which journals it, applies a waiting override if there is one and otherwise lets
 * answer build the reply from state_. A login by password or OIDC stores a token there, and
 * user_of looks it up for the routes that need a user. Address book routes change the stored
 * books, so later reads see the result. Tests and server threads share the state, the overrides
 * and the journal under mutex_. The constructor returns once the server runs, and the destructor
 * frees held replies before it stops and joins.
 */
#include "account_server.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace account_test {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

std::string lower(std::string text) {
  // The parameter is unsigned because tolower is undefined for negative values, which a plain char
  // above 127 may have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Compresses in a single call, which works because the output buffer is made large enough
// beforehand for the whole result.
std::string gzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own format.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case; total_out is what deflate really wrote, and the
  // padding must not be sent.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void reply_json(httplib::Response& res, const ordered& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// By default an error travels with status 200, so a client has to look for "error" in the body and
// cannot rely on the status.
void reply_error(httplib::Response& res, const std::string& error, int status = 200) {
  reply_json(res, ordered{{"error", error}}, status);
}

// One page of `items` by the request's "current" and "pageSize".
ordered page_of(const httplib::Request& req, const std::vector<ordered>& items) {
  // Pages count from 1, and missing parameters mean page 1 with 100 items. Text that is no number
  // becomes 0 through atoi and is corrected by the limits below.
  const int current = req.has_param("current") ? std::atoi(req.get_param_value("current").c_str()) : 1;
  const int size = req.has_param("pageSize") ? std::atoi(req.get_param_value("pageSize").c_str()) : 100;
  ordered data = ordered::array();
  // Page 2 with size 100 starts at index 100. Page 0 would give a negative start and is raised to
  // 0, and a size below 1 counts as 1. A start past the end yields an empty page.
  const size_t from = static_cast<size_t>(std::max(0, (current - 1) * std::max(1, size)));
  for (size_t i = from; i < items.size() && i < from + static_cast<size_t>(std::max(1, size)); ++i) {
    data.push_back(items[i]);
  }
  // The total covers the whole list and not the page, so a client can tell whether to ask for
  // more.
  return ordered{{"total", items.size()}, {"data", data}};
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

// Header names are compared without case, as HTTP requires, so a test need not know how the client
// spells them.
bool JournalEntry::has_header(const std::string& name) const {
  const std::string wanted = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

// Gives the first match. An empty result can mean an absent header or an empty value; has_header
// tells the two apart.
std::string JournalEntry::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return {};
}

// Parses without exceptions: an empty or broken body yields null, so a test can compare the result
// directly.
json JournalEntry::json() const {
  auto decoded = nlohmann::json::parse(body, nullptr, false);
  return decoded.is_discarded() ? nlohmann::json() : decoded;
}

AccountServer::AccountServer(Tls tls) {
  // If the certificates cannot be made, for instance without an openssl command, the server is a
  // plain HTTP one. tls_ stays unset then, and base() names the scheme really in use.
  if (tls != Tls::none && make_certificates(tls)) {
    const auto cert = (cert_dir_ / "server.pem").string();
    const auto key = (cert_dir_ / "server.key").string();
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Routes are registered before the thread starts, so no request can meet a server without
  // handlers.
  routes();
  // Binding happens here and not in the thread, so port_ is known, and base() usable, as soon as
  // the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AccountServer::~AccountServer() {
  {
    // The flag changes under the mutex, so a handler that has just tested it and is about to sleep
    // cannot miss the wake-up that follows.
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  // Held replies must end first: the join below waits for the server to finish, which would
  // otherwise last as long as the longest delay.
  released_.notify_all();
  server_->stop();
  thread_.join();
  if (!cert_dir_.empty()) {
    std::error_code ignored;
    // The overload with an error code is used so that a failed removal does not throw out of a
    // destructor.
    std::filesystem::remove_all(cert_dir_, ignored);
  }
}

bool AccountServer::make_certificates(Tls tls) {
  std::random_device random;
  // The random suffix keeps servers running at the same time out of each other's directory.
  cert_dir_ = std::filesystem::temp_directory_path() / ("account-server-" + std::to_string(random()));
  std::filesystem::create_directories(cert_dir_);
  const std::string dir = cert_dir_.string();
  const std::string quiet = " >/dev/null 2>&1";
  {
    std::ofstream ext(cert_dir_ / "ext.cnf");
    // Clients check an address against subjectAltName, so the IP has to be listed there; naming it
    // in the subject is not enough for current TLS libraries.
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  // -nodes leaves the key unencrypted, so openssl asks for no passphrase and the server can load
  // the key unattended.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Here the server's certificate is its own issuer. ca_file_ is left unset, as there is no
  // separate authority to hand to a client.
  if (tls == Tls::selfSigned) {
    return run("openssl req -x509" + ec + " -keyout " + dir + "/server.key -out " + dir +
               "/server.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" + quiet);
  }
  ca_file_ = cert_dir_ / "ca.pem";
  // The order matters: the authority must exist before it can sign, and the request before it can
  // be signed. The chain stops at the first command that fails, and the constructor learns of it
  // through the result.
  return run("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
             "/ca.pem -days 2 -subj /CN=Account-Test-CA" + quiet) &&
         run("openssl req" + ec + " -keyout " + dir + "/server.key -out " + dir +
             "/server.csr -subj /CN=127.0.0.1" + quiet) &&
         run("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
             "/ca.key -CAcreateserial -out " + dir + "/server.pem -days 2 -extfile " + dir + "/ext.cnf" + quiet);
}

std::string AccountServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void AccountServer::addUser(User user) {
  std::lock_guard guard(mutex_);
  state_.users.push_back(std::move(user));
}

// Signs a user in without a login request. The counter makes tokens differ even for one user, such
// as token-1-ann and token-2-ann. The name is not checked: with no such user, requests carrying
// the token get 401.
std::string AccountServer::tokenFor(const std::string& name) {
  std::lock_guard guard(mutex_);
  const std::string token = "token-" + std::to_string(++state_.tokenCount) + "-" + name;
  state_.tokens[token] = name;
  return token;
}

bool AccountServer::approveOidc(const std::string& user) {
  std::lock_guard guard(mutex_);
  // Acts on the latest login alone, and only while it is undecided. False tells a test that the
  // client has not started one yet, or that it is already settled.
  if (state_.oidcAuths.empty() || state_.oidcAuths.back().state != OidcAuth::State::pending) return false;
  state_.oidcAuths.back().state = OidcAuth::State::approved;
  state_.oidcAuths.back().user = user;
  return true;
}

bool AccountServer::refuseOidc(const std::string& error) {
  std::lock_guard guard(mutex_);
  if (state_.oidcAuths.empty() || state_.oidcAuths.back().state != OidcAuth::State::pending) return false;
  state_.oidcAuths.back().state = OidcAuth::State::refused;
  state_.oidcAuths.back().error = error;
  return true;
}

void AccountServer::override(const std::string& method, const std::string& path, Override answer) {
  std::lock_guard guard(mutex_);
  // Answers for one method and path queue up and are used in the order added. The key has no query
  // string, because handle looks it up by req.path.
  overrides_[method + " " + path].push_back(std::move(answer));
}

void AccountServer::clearOverrides() {
  std::lock_guard guard(mutex_);
  overrides_.clear();
}

void AccountServer::releaseDelays() {
  {
    std::lock_guard guard(mutex_);
    // A waiting handler compares this count with the one it saw at its start. Raising it frees the
    // replies held now, while a delay that begins later waits in full; a plain flag would have to
    // be reset for that.
    ++release_generation_;
  }
  released_.notify_all();
}

std::vector<JournalEntry> AccountServer::journal() const {
  std::lock_guard guard(mutex_);
  // Returns a copy made under the lock, as server threads may add entries while the test reads.
  return journal_;
}

std::vector<JournalEntry> AccountServer::requests(const std::string& method, const std::string& path) const {
  std::lock_guard guard(mutex_);
  std::vector<JournalEntry> out;
  for (const auto& entry : journal_) {
    // The path is compared without its query string; the entry's target is there for tests that
    // need the query.
    if (entry.method == method && entry.path == path) out.push_back(entry);
  }
  return out;
}

void AccountServer::clearJournal() {
  std::lock_guard guard(mutex_);
  journal_.clear();
}

void AccountServer::routes() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // One pattern takes all paths, so unknown ones reach handle too and are journaled before they
  // are refused.
  const std::string any = R"(/.*)";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Delete(any, handler);
}

void AccountServer::handle(const httplib::Request& req, httplib::Response& res) {
  // The lock is held while the reply is built, so answer and its helpers must not call the public
  // methods that take mutex_. It is a unique_lock because the delay below has to let go of it
  // while waiting.
  std::unique_lock guard(mutex_);
  JournalEntry entry;
  entry.method = req.method;
  entry.path = req.path;
  entry.target = req.target;
  for (const auto& [name, value] : req.headers) {
    // Added by the server library itself, not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    entry.headers.emplace(name, value);
  }
  entry.body = req.body;
  // Recorded before any override or delay, so a test can see that a request has arrived while its
  // reply is still held back.
  journal_.push_back(std::move(entry));

  std::optional<Override> chosen;
  if (auto it = overrides_.find(req.method + " " + req.path); it != overrides_.end() && !it->second.empty()) {
    // Copied, because the queue entry may be popped on the next line, or cleared by a test during
    // the delay.
    chosen = it->second.front();
    // A positive times counts down: with 2, the answer serves two requests and is then removed.
    // With 0 or less it stays at the front until the overrides are cleared.
    if (chosen->times > 0 && --it->second.front().times == 0) it->second.pop_front();
  }
  if (chosen && chosen->delay.count() > 0) {
    const int generation = release_generation_;
    // The wait releases the mutex, so other requests and the test itself go on. It ends after the
    // delay, on releaseDelays or when the server is destroyed, whichever comes first.
    released_.wait_for(guard, chosen->delay,
                       [&] { return stopping_ || release_generation_ != generation; });
  }
  if (chosen && chosen->body) {
    res.status = chosen->status;
    res.set_content(*chosen->body, chosen->type);
  } else {
    answer(req, res);
    // An override without a body lets the request take its normal effect, state changes included,
    // and replaces the status alone.
    if (chosen) res.status = chosen->status;
  }
  // Comes last so that it compresses whatever body was chosen, an override's or a normal one.
  if (chosen && chosen->gzip) {
    // A type the server library does not compress again on its own.
    res.set_content(gzip(res.body), "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
  }
}

// Follows the token to a name and the name to a user. The pointer leads into state_.users, so it
// holds only while the mutex is held and no user is added.
User* AccountServer::user_of(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return nullptr;
  auto token = state_.tokens.find(auth.substr(7));
  if (token == state_.tokens.end()) return nullptr;
  for (auto& user : state_.users) {
    if (user.name == token->second) return &user;
  }
  return nullptr;
}

// The pointer leads into state_.books and must not be kept across an insertion, such as the one
// made for a new personal book.
Book* AccountServer::book_of(const std::string& guid) {
  for (auto& book : state_.books) {
    if (book.guid == guid) return &book;
  }
  return nullptr;
}

// Tries the routes from top to bottom, and two things depend on that order. Login and OIDC come
// before the token check because their callers have no token yet. Longer prefixes such as
// /api/ab/peer/add/ come before /api/ab/peer/, which would match them as well.
void AccountServer::answer(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  // Does not throw on a bad body: the value is then neither object nor array, which the routes
  // that need a body test for.
  const auto body = json::parse(req.body, nullptr, false);
  auto tail = [&](const std::string& prefix) { return path.substr(prefix.size()); };

  if (path == "/api/login") {
    if (!body.is_object()) return reply_error(res, "bad request", 400);
    // A field the client left out or sent as null reads as empty.
    auto text = [&](const char* key) {
      const auto it = body.find(key);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string name = text("username");
    auto user = std::find_if(state_.users.begin(), state_.users.end(), [&](const User& u) { return u.name == name; });
    if (user == state_.users.end()) return reply_error(res, "Wrong credentials", 200);
    // The authenticator takes precedence: for a user with both codes set, tfaCode is the one
    // compared and the email code is not looked at.
    const bool authenticator = !user->tfaCode.empty();
    const bool asks_code = authenticator || !user->emailCode.empty();
    // The presence of the key picks the step, not its value. A login with an authenticator must
    // therefore send verificationCode too, even though the code itself is read from tfaCode.
    if (body.contains("verificationCode")) {
      // The second step carries the code in place of the password; a user asked for none has no
      // second step to take.
      if (!asks_code) return reply_error(res, "Wrong credentials", 200);
      if (authenticator && text("tfaCode") != user->tfaCode) return reply_error(res, "Wrong 2FA code", 200);
      if (!authenticator && text("verificationCode") != user->emailCode)
        return reply_error(res, "Wrong verification code", 200);
    } else {
      if (text("password") != user->password) return reply_error(res, "Wrong credentials", 200);
      if (asks_code) {
        // The second step names the user again: the verification dialog sends that name with the code.
        const char* kind = authenticator ? "tfa_check" : "email_check";
        // The type is email_check in both cases, and tfa_type says which code is wanted. No token
        // is issued at this point.
        return reply_json(res, ordered{{"type", "email_check"}, {"tfa_type", kind}, {"secret", "s-1"},
                                       {"user", ordered{{"name", user->name}, {"display_name", user->displayName}}}});
      }
    }
    // Written out instead of calling tokenFor, which takes the mutex that handle already holds.
    const std::string token = "token-" + std::to_string(++state_.tokenCount) + "-" + user->name;
    state_.tokens[token] = user->name;
    ordered u{{"name", user->name}, {"display_name", user->displayName}, {"email", user->email},
              {"status", user->status}, {"is_admin", user->isAdmin}};
    return reply_json(res, ordered{{"access_token", token}, {"type", "access_token"}, {"user", u}});
  }
  if (path == "/api/login-options") return reply_json(res, state_.loginOptions);
  if (path == "/api/oidc/auth") {
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string()) return reply_error(res, "bad request", 400);
    OidcAuth auth;
    // Entries are appended and not removed here, so the size gives a fresh number each time:
    // oidc-1, then oidc-2.
    auth.code = "oidc-" + std::to_string(state_.oidcAuths.size() + 1);
    auth.op = body["op"];
    auth.request = body;
    state_.oidcAuths.push_back(auth);
    return reply_json(res, ordered{{"code", auth.code}, {"url", base() + "/oidc/authorize?code=" + auth.code}});
  }
  // The client's polling and the page opened in a browser share the lookup by code, so both act on
  // the same login.
  if (path == "/api/oidc/auth-query" || path == "/oidc/authorize") {
    const std::string code = req.get_param_value("code");
    auto auth = std::find_if(state_.oidcAuths.begin(), state_.oidcAuths.end(),
                             [&](const OidcAuth& a) { return a.code == code; });
    if (auth == state_.oidcAuths.end()) return reply_error(res, "No such login", 404);
    if (path == "/oidc/authorize") {
      // With a browser user set, merely opening the page approves the login, and the next poll
      // gets a token. Without one it stays pending until approveOidc or refuseOidc decides.
      if (auth->state == OidcAuth::State::pending && !state_.oidcBrowserUser.empty()) {
        auth->state = OidcAuth::State::approved;
        auth->user = state_.oidcBrowserUser;
      }
      res.set_content(auth->state == OidcAuth::State::approved ? "Signed in. You may close this page."
                                                               : "Waiting for the provider.",
                      "text/plain");
      return;
    }
    // Still waiting is reported as an error with status 200, just like a refusal, so a client can
    // tell them apart only by the text.
    if (auth->state == OidcAuth::State::pending) return reply_error(res, "No authed oidc is found");
    if (auth->state == OidcAuth::State::refused) return reply_error(res, auth->error);
    auto user = std::find_if(state_.users.begin(), state_.users.end(), [&](const User& u) { return u.name == auth->user; });
    if (user == state_.users.end()) return reply_error(res, "No such user");
    const std::string token = "token-" + std::to_string(++state_.tokenCount) + "-" + user->name;
    state_.tokens[token] = user->name;
    ordered u{{"name", user->name}, {"display_name", user->displayName}, {"email", user->email},
              {"status", user->status}, {"is_admin", user->isAdmin}};
    return reply_json(res, ordered{{"access_token", token}, {"type", "access_token"}, {"user", u}});
  }

  User* user = user_of(req);
  if (path == "/api/logout") {
    const std::string auth = req.get_header_value("Authorization");
    // Removes this one token; others of the same user stay valid. Logging out works without a
    // valid token as well, since the check for a user follows below.
    if (auth.starts_with("Bearer ")) state_.tokens.erase(auth.substr(7));
    return reply_json(res, ordered::object());
  }
  // From here on user is not null, and the routes below rely on that.
  if (!user) return reply_error(res, "Invalid token", 401);

  if (path == "/api/currentUser") {
    return reply_json(res, ordered{{"name", user->name}, {"display_name", user->displayName},
                                   {"email", user->email}, {"status", user->status}, {"is_admin", user->isAdmin}});
  }
  if (path == "/api/ab/personal") {
    // Plays a server without the newer address books. This is the one route that looks at the
    // flag; the others go on answering.
    if (state_.legacyOnly) return reply_error(res, "not found", 404);
    for (const auto& book : state_.books) {
      if (book.personal) return reply_json(res, ordered{{"guid", book.guid}});
    }
    // Made on the first request and stored, so later requests find it in the loop above and get
    // the same guid.
    Book personal;
    personal.guid = "personal-" + user->name;
    personal.name = "My address book";
    personal.owner = user->name;
    personal.personal = true;
    personal.rule = 3;
    state_.books.insert(state_.books.begin(), personal);
    return reply_json(res, ordered{{"guid", personal.guid}});
  }
  if (path == "/api/ab/settings") return reply_json(res, ordered{{"max_peer_one_ab", state_.maxPeerOneAb}});
  if (path == "/api/ab/shared/profiles") {
    std::vector<ordered> profiles;
    for (const auto& book : state_.books) {
      // Personal books are dropped before paging, so the total counts the shared ones alone.
      if (book.personal) continue;
      profiles.push_back(ordered{{"guid", book.guid}, {"name", book.name}, {"owner", book.owner},
                                 {"rule", book.rule}, {"info", book.info}});
    }
    return reply_json(res, page_of(req, profiles));
  }
  if (path == "/api/ab/peers") {
    Book* book = book_of(req.get_param_value("ab"));
    if (!book) return reply_error(res, "no such address book", 200);
    return reply_json(res, page_of(req, book->peers));
  }
  if (path.starts_with("/api/ab/tags/")) {
    Book* book = book_of(tail("/api/ab/tags/"));
    if (!book) return reply_error(res, "no such address book", 200);
    ordered tags = ordered::array();
    for (const auto& name : book->tags) {
      // Colors are kept apart from the names, so a tag without an entry is listed with color 0.
      tags.push_back(ordered{{"name", name}, {"color", book->tagColors.value(name.get<std::string>(), int64_t{0})}});
    }
    return reply_json(res, tags);
  }
  // Success is an empty body with status 200; failures on these routes carry an "error" object
  // instead.
  auto action_done = [&] {
    res.status = 200;
    res.body.clear();
  };
  if (path.starts_with("/api/ab/peer/add/")) {
    Book* book = book_of(tail("/api/ab/peer/add/"));
    if (!book || !body.is_object()) return reply_error(res, "bad request");
    // A limit of 0 or less means none. With a limit of 2, the third peer is refused.
    if (state_.maxPeerOneAb > 0 && static_cast<int>(book->peers.size()) >= state_.maxPeerOneAb) {
      return reply_error(res, "exceed_max_devices");
    }
    book->peers.push_back(ordered(body));
    return action_done();
  }
  if (path.starts_with("/api/ab/peer/update/")) {
    Book* book = book_of(tail("/api/ab/peer/update/"));
    if (!book || !body.is_object()) return reply_error(res, "bad request");
    for (auto& peer : book->peers) {
      if (peer.value("id", "") != body.value("id", "")) continue;
      // Copies just the keys that were sent, so fields missing from the body keep their values.
      for (const auto& [key, value] : body.items()) peer[key] = value;
      return action_done();
    }
    return reply_error(res, "no such peer");
  }
  // Deletes peers by an array of IDs. The add and update routes share this prefix and have been
  // dealt with above. IDs that match nothing are passed over, and the reply is still a success.
  if (path.starts_with("/api/ab/peer/")) {
    Book* book = book_of(tail("/api/ab/peer/"));
    if (!book || !body.is_array()) return reply_error(res, "bad request");
    std::erase_if(book->peers, [&](const ordered& peer) {
      return std::find(body.begin(), body.end(), peer.value("id", "")) != body.end();
    });
    return action_done();
  }
  if (path.starts_with("/api/ab/tag/add/")) {
    Book* book = book_of(tail("/api/ab/tag/add/"));
    if (!book || !body.is_object()) return reply_error(res, "bad request");
    const std::string name = body.value("name", "");
    // Adding a tag that exists does not list it twice, but its color is replaced below.
    if (std::find(book->tags.begin(), book->tags.end(), name) == book->tags.end()) book->tags.push_back(name);
    book->tagColors[name] = body.value("color", int64_t{0});
    return action_done();
  }
  if (path.starts_with("/api/ab/tag/rename/")) {
    Book* book = book_of(tail("/api/ab/tag/rename/"));
    if (!book || !body.is_object()) return reply_error(res, "bad request");
    for (auto& tag : book->tags) {
      if (tag == body.value("old", "")) tag = body.value("new", "");
    }
    return action_done();
  }
  if (path.starts_with("/api/ab/tag/update/")) {
    Book* book = book_of(tail("/api/ab/tag/update/"));
    if (!book || !body.is_object()) return reply_error(res, "bad request");
    // A name that is not among the tags gets a color entry without being listed, since the listing
    // goes by book->tags.
    book->tagColors[body.value("name", "")] = body.value("color", int64_t{0});
    return action_done();
  }
  if (path.starts_with("/api/ab/tag/")) {
    Book* book = book_of(tail("/api/ab/tag/"));
    if (!book || !body.is_array()) return reply_error(res, "bad request");
    for (const auto& name : body) {
      if (!name.is_string()) continue;
      const std::string text = name.get<std::string>();
      for (auto it = book->tags.begin(); it != book->tags.end();) {
        // erase returns the iterator after the removed element, so the loop advances only when
        // nothing was removed.
        it = *it == text ? book->tags.erase(it) : it + 1;
      }
      book->tagColors.erase(text);
    }
    return action_done();
  }
  if (path == "/api/ab") {
    if (req.method == "POST") {
      if (!body.is_object() || !body.contains("data")) return reply_error(res, "bad request");
      // The old form keeps the whole book as one text, which is stored and returned without being
      // parsed.
      state_.legacyAb = body["data"].get<std::string>();
      return reply_json(res, ordered::object());
    }
    // Before the first upload the reply is a bare JSON null and not an object, so a client must
    // cope with both.
    if (state_.legacyAb.empty()) {
      res.status = 200;
      res.set_content("null", "application/json");
      return;
    }
    return reply_json(res, ordered{{"data", state_.legacyAb}});
  }
  if (path == "/api/device-group/accessible") return reply_json(res, page_of(req, state_.groups));
  if (path == "/api/users") {
    std::vector<ordered> users;
    for (const auto& u : state_.users) {
      users.push_back(ordered{{"name", u.name}, {"display_name", u.displayName}, {"email", u.email},
                              {"status", u.status}, {"is_admin", u.isAdmin}});
    }
    return reply_json(res, page_of(req, users));
  }
  if (path == "/api/peers") return reply_json(res, page_of(req, state_.devices));
  // Reached only with a valid token; without one, an unknown path gets 401 and not 404.
  reply_error(res, "not found", 404);
}

}  // namespace account_test
