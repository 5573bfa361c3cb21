#pragma once
// The account signed in to the account server: who it is, refreshed from the
// server, and the local sign-out when the server rejects the stored token.
// The token itself lives only in the core's local option "access_token".

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <expected>
#include <optional>
#include <vector>

#include "base/zevs/zevs.h"
#include "models/session_prompts.h"

namespace ui {

struct WindowContext;
class AbModel;
class GroupModel;

// The window's models that follow the signed-in account, and where the busy
// box of a sign-out shows; each may be absent, and each present one outlives
// the user model.
struct AccountFollowers {
  AbModel* addressBook = nullptr;
  GroupModel* groups = nullptr;
  PromptsSource prompts;
};

// A failed login: the server's refusal (its status, 0 for an error in a 200
// reply, and text), or a reply that could not be read.
struct LoginFailure {
  std::optional<RequestException> request;
  QString message;  // the reading failure when there is no request error

  static LoginFailure of(QString text) { return LoginFailure{std::nullopt, std::move(text)}; }
  static LoginFailure refused(int status, QString error) {
    return LoginFailure{RequestException{status, std::move(error)}, QString()};
  }
  QString toString() const { return request ? request->toString() : message; }
};

// A single-sign-on provider the account server offers: "name" and, when the
// server gives one, "icon".
using OidcProvider = nlohmann::json;

class UserModel : public QObject {
  Q_OBJECT
 public:
  explicit UserModel(WindowContext& ctx, AccountFollowers followers = {});

  const QString& userName() const { return userName_; }
  const QString& displayName() const { return displayName_; }
  const QString& avatar() const { return avatar_; }
  bool isAdmin() const { return isAdmin_; }
  // The last failed refresh; while set, the account server counts as
  // unusable.
  const QString& networkError() const { return networkError_; }
  // The server answered the last refresh with an error of its own.
  bool refreshFailed() const { return refreshFailed_; }
  bool isLogin() const { return !userName_.isEmpty(); }
  // The display name unless it is blank, else the user name; untrimmed.
  QString displayNameOrUserName() const;
  // "Display (@user)" when the trimmed display name says more than the
  // trimmed user name, else the trimmed user name; empty while signed out.
  QString accountLabelWithHandle() const;

  // Signs in at the account server with `request`; on success the reply's
  // user fills the model. Storing the token is the caller's.
  QCoro::Task<std::expected<LoginResponse, LoginFailure>> login(LoginRequest request);
  std::expected<LoginResponse, QString> getLoginResponseFromAuthBody(const nlohmann::json& body);
  // The single-sign-on providers of the account server; none without one.
  static QCoro::Task<std::expected<std::vector<OidcProvider>, LoginFailure>> queryOidcLoginOptions(WindowContext& ctx);

  // Asks the account server for the current user when a token is stored,
  // then lets the address book and the groups pull. One refresh at a time
  // per window: a second one meanwhile returns at once.
  QCoro::Task<void> refreshCurrentUser();
  // Local sign-out; with `resetOther` the address book and groups too.
  QCoro::Task<void> reset(bool resetOther = false);
  // Signs out at the account server `apiServer` (the current one when none)
  // under the busy box "Waiting", then locally; a failed request is only logged.
  QCoro::Task<void> logOut(std::optional<QString> apiServer = std::nullopt);
  // The address-book and group pulls, together.
  QCoro::Task<void> updateOtherModels();
  // The stored user record; none when there is none or it cannot be read.
  static std::optional<nlohmann::json> getLocalUserInfo(WindowContext& ctx);

 signals:
  void changed();

 private:
  void _updateLocalUserInfo();
  void _parseAndUpdateUser(const UserPayload& user);
  void setUserName(const QString& name);

  WindowContext& ctx_;
  AccountFollowers followers_;
  QString userName_;
  QString displayName_;
  QString avatar_;
  bool isAdmin_ = false;
  QString networkError_;
  bool refreshFailed_ = false;
};

}  // namespace ui
