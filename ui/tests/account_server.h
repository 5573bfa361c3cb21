#pragma once
// An account server on loopback for the tests of the account code: it keeps
// users and their tokens, address books with peers and tags, device groups
// and the devices the account may reach; it writes every request it gets in
// a journal, raw; and a test may override the answer to a path (status,
// body, delay, gzip). Its TLS form serves a certificate signed by a test CA
// of its own, or one signed by nobody.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace account_test {

// One request as the server got it.
struct JournalEntry {
  std::string method;
  std::string path;
  std::string target;  // path and query, as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;
  nlohmann::json json() const;  // the body decoded; null when it is not JSON
};

// The answer to the next requests of one method and path, in place of the
// server's own.
struct Override {
  int status = 200;
  std::optional<std::string> body;  // none: the server's own answer, with `status`
  std::chrono::milliseconds delay{0};  // before answering; cut short when the server stops
  bool gzip = false;  // the body gzip-compressed, with "Content-Encoding: gzip"
  int times = 1;  // how many requests it answers; 0: all
  // The body's type; the server library compresses a JSON body on its own for a client that
  // accepts it, and sends a binary type as it is.
  std::string type = "application/json";
};

struct Peer {
  nlohmann::ordered_json record;  // full form, "id" included
};

struct Book {
  std::string guid;
  std::string name;
  std::string owner;
  int rule = 3;
  nlohmann::json info;
  bool personal = false;
  std::vector<nlohmann::ordered_json> peers;
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  nlohmann::ordered_json tagColors = nlohmann::ordered_json::object();
};

struct User {
  std::string name;
  std::string password;
  std::string displayName;
  std::string email;
  nlohmann::json status = 1;
  nlohmann::json isAdmin = false;
  // The code a login must carry after "email_check"; empty: none asked.
  std::string emailCode;
  // The code of the user's authenticator, which a login must carry after "tfa_check"; empty: none
  // asked. It takes the place of `emailCode`.
  std::string tfaCode = "";
};

// A single-sign-on login the server opened for a device.
struct OidcAuth {
  std::string code;
  std::string op;
  nlohmann::json request;  // what the device sent to open it
  enum class State { pending, approved, refused } state = State::pending;
  std::string user;  // who signed in at the provider (approved)
  std::string error;  // the provider's refusal (refused)
};

// What the server keeps; tests read and change it under `lock()`.
struct AccountState {
  std::vector<User> users;
  std::map<std::string, std::string> tokens;  // token -> user name
  std::vector<Book> books;
  std::vector<nlohmann::ordered_json> groups;  // device groups: {"name"}
  std::vector<nlohmann::ordered_json> devices;  // /api/peers entries
  std::string legacyAb;  // the "/api/ab" blob's "data" text; empty: the server has no legacy book
  bool legacyOnly = false;  // "/api/ab/personal" answers 404
  int maxPeerOneAb = 0;
  int tokenCount = 0;
  // "/api/login-options" answers these texts ("oidc/<name>", "common-oidc/[...]").
  std::vector<std::string> loginOptions;
  std::vector<OidcAuth> oidcAuths;
  // Opening a login's address signs this user in at the provider; empty: the test decides.
  std::string oidcBrowserUser;
};

class AccountServer {
 public:
  enum class Tls { none, testCa, selfSigned };

  explicit AccountServer(Tls tls = Tls::none);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // "http://127.0.0.1:<port>" (or https), no trailing slash.
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }
  int port() const { return port_; }
  // The CA that signed the server's certificate (Tls::testCa); empty otherwise.
  std::string caFile() const { return ca_file_.string(); }

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  // Only with lock() held.
  AccountState& state() { return state_; }

  // A user "name" with "password"; its login token is returned by login().
  void addUser(User user);
  // Signs the user in as /api/login would and gives the token.
  std::string tokenFor(const std::string& name);

  // The provider's word on the newest single-sign-on login: `user` signed in, or it refused
  // with `error`. False when no login is waiting.
  bool approveOidc(const std::string& user);
  bool refuseOidc(const std::string& error);

  void override(const std::string& method, const std::string& path, Override answer);
  // Drops every override still waiting: the server's own answers come back.
  void clearOverrides();
  // Answers every request waiting in a delay at once.
  void releaseDelays();

  std::vector<JournalEntry> journal() const;
  std::vector<JournalEntry> requests(const std::string& method, const std::string& path) const;
  void clearJournal();

 private:
  void routes();
  void handle(const httplib::Request& req, httplib::Response& res);
  // The server's own answer; under the lock.
  void answer(const httplib::Request& req, httplib::Response& res);
  User* user_of(const httplib::Request& req);
  Book* book_of(const std::string& guid);
  bool make_certificates(Tls tls);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  int release_generation_ = 0;
  AccountState state_;
  std::vector<JournalEntry> journal_;
  std::map<std::string, std::deque<Override>> overrides_;
  std::filesystem::path cert_dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace account_test
