#pragma once
// Single-sign-on logins of the login dialog: the controller that keeps the
// core's start and cancel requests in order, one row per provider (its
// button, the polling of the core's progress and the status beneath it), and
// the confirmation before signing out.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/observable.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class UiTimer;

// The current operation while the password login runs.
inline const QString kPasswordLoginOp = QStringLiteral("corvalis");

// A core request of a single-sign-on login that failed.
class AccountAuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One per open login dialog. Every core request is queued behind the ones
// before it, and each start or cancel raises the generation, so that a request
// overtaken meanwhile never reaches the core or reports itself current.
class OidcAuthController {
 public:
  explicit OidcAuthController(WindowContext& ctx);
  OidcAuthController(const OidcAuthController&) = delete;
  OidcAuthController& operator=(const OidcAuthController&) = delete;

  // Empty when idle, a provider's name, or kPasswordLoginOp.
  Observable<QString>& curOP() const { return shared_->curOP; }
  Observable<bool>& cancelling() const { return shared_->cancelling; }
  // The current operation, kept alive for as long as a widget holds it.
  std::shared_ptr<Observable<QString>> curOPShared() const { return {shared_, &shared_->curOP}; }
  bool canStart() const { return !shared_->closed && !shared_->cancelling.value(); }
  bool closed() const { return shared_->closed; }

  // True when the core started the login and it is still the current one.
  // Throws AccountAuthError when a core request fails.
  QCoro::Task<bool> start(QString name);
  // True when the core cancelled while `name` was still current. The current
  // operation is the caller's to change.
  QCoro::Task<bool> cancelCurrent(QString name);
  // Once only; cancels a provider's login in the core before and after every
  // queued request has run. Never throws.
  QCoro::Task<void> close();

  struct Shared {
    WindowContext* ctx;
    Observable<QString> curOP;
    Observable<bool> cancelling{false};
    int generation = 0;
    bool closed = false;
    // Completed when the newest queued request has run.
    std::shared_ptr<void> tail;
    bool isCurrent(int g, const QString& name) const { return !closed && g == generation && curOP.value() == name; }
  };

 private:
  std::shared_ptr<Shared> shared_;
};

struct OidcProviderBranding {
  QString label;
  QString iconKey;
};
OidcProviderBranding _oidcProviderBranding(const QString& name);

// The provider's picture: its own SVG text when the server sent one, else the
// built-in picture of the icon key ("default" for providers it does not know).
class OidcIconOp : public QWidget {
  Q_OBJECT
 public:
  OidcIconOp(const QString& iconKey, const QString& svg, int margin = 5, QWidget* parent = nullptr);
  // The key of the built-in picture drawn; empty when the SVG is drawn.
  const QString& assetKey() const { return assetKey_; }
  bool drawsSvg() const { return !image_.isNull(); }
  // An SVG the dialog may draw: small, and naming nothing outside itself.
  static bool isSafeSvg(const QString& svg);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString assetKey_;
  QImage image_;
};

class ButtonOP : public QWidget {
  Q_OBJECT
 public:
  ButtonOP(WindowContext& ctx, const QString& name, std::shared_ptr<Observable<QString>> curOP, const QString& svgIcon,
           QColor primaryColor, int height, std::function<void()> onTap, std::function<bool()> canStart,
           QWidget* parent = nullptr);
  ~ButtonOP() override;
  QPushButton& button() const { return *button_; }
  OidcIconOp& icon() const { return *icon_; }
  // Enabled state follows the current operation and the controller.
  void refresh();

 private:
  std::shared_ptr<Observable<QString>> curOP_;
  uint64_t listener_;
  std::function<bool()> canStart_;
  QPushButton* button_;
  OidcIconOp* icon_;
};

// The hint and the address the user can open by hand; the link copies it and
// turns into selectable text until the address changes.
class OidcAuthFallback : public QWidget {
  Q_OBJECT
 public:
  OidcAuthFallback(const QString& hint, const QString& url, const QString& copyTooltip,
                    std::function<void()> onCopy, QWidget* parent = nullptr);
  void update(const QString& hint, const QString& url, const QString& copyTooltip, std::function<void()> onCopy);
  bool expanded() const { return expanded_; }
  QPushButton& link() const { return *link_; }
  QLabel& fullText() const { return *full_; }

 private:
  void show_state();

  QLabel* hint_;
  QPushButton* link_;
  QLabel* full_;
  QString url_;
  std::function<void()> onCopy_;
  bool expanded_ = false;
};

class OidcAuthStatus : public QWidget {
  Q_OBJECT
 public:
  OidcAuthStatus(QWidget* parent = nullptr);
  void update(const QString& stateMsg, const QString& fallbackHint, const QString& url, const QString& copyTooltip,
              std::function<void()> onCopy);
  QLabel& state() const { return *state_; }
  // Null while there is no address.
  OidcAuthFallback* fallback() const { return fallback_; }

 private:
  QVBoxLayout* column_;
  QLabel* state_;
  OidcAuthFallback* fallback_ = nullptr;
};

// One provider: its button and, beneath it, the progress of its login. The
// login callback answers false when the server's login answer cannot be used;
// the row then shows the failure instead of closing.
class WidgetOP : public QWidget {
  Q_OBJECT
 public:
  struct ConfigOP {
    QString name;
    QString icon;  // SVG text; empty: none
  };
  WidgetOP(WindowContext& ctx, ConfigOP config, std::shared_ptr<Observable<QString>> curOP,
           std::function<bool(nlohmann::json)> onAuthBody, std::function<QCoro::Task<bool>(QString)> startAuth,
           std::function<QCoro::Task<bool>(QString)> cancelAuth, std::function<bool()> canStartAuth,
           QWidget* parent = nullptr);
  ~WidgetOP() override;

  ButtonOP& button() const { return *button_; }
  const QString& stateMsg() const { return stateMsg_; }
  const QString& failedMsg() const { return failedMsg_; }
  const QString& url() const { return url_; }
  bool polling() const;
  // Null while hidden.
  OidcAuthStatus* status() const { return status_->isVisible() ? status_ : nullptr; }
  QWidget* failureBox() const { return failure_->isVisible() ? failure_ : nullptr; }
  // How often the status area was built again.
  int builds() const { return builds_; }

 private:
  void onTap();
  QCoro::Task<void> runStart(int attempt);
  void _resetState();
  void _beginQueryState(int attempt);
  void _runAuthStatusQuery(int attempt);
  QCoro::Task<void> _updateState(int attempt);
  QCoro::Task<void> _handleAuthFailure(int attempt, QString error, QString action);
  bool _isCurrentAuthAttempt(int attempt) const;
  void _invalidateAuthAttempt();
  void _launchAuthUrl(const QString& url);
  void _copyAuthUrl(const QString& url);
  void _runCurrentAuthUrlAction(int attempt, const QString& url);
  void handleReply(int attempt, const QString& text);
  void rebuild();

  WindowContext& ctx_;
  ConfigOP config_;
  std::shared_ptr<Observable<QString>> curOP_;
  uint64_t listener_;
  std::function<bool(nlohmann::json)> onAuthBody_;
  std::function<QCoro::Task<bool>(QString)> startAuth_;
  std::function<QCoro::Task<bool>(QString)> cancelAuth_;
  std::function<bool()> canStartAuth_;
  ButtonOP* button_;
  OidcAuthStatus* status_;
  QWidget* failure_;
  QLabel* failureText_;
  UiTimer* updateTimer_ = nullptr;
  bool queryInFlight_ = false;
  int authAttemptId_ = 0;
  QString stateMsg_;
  QString failedMsg_;
  QString url_;
  int builds_ = 0;
};

// The provider column: a row per provider with a divider between rows.
class LoginWidgetOP : public QWidget {
  Q_OBJECT
 public:
  LoginWidgetOP(WindowContext& ctx, const std::vector<WidgetOP::ConfigOP>& ops, std::shared_ptr<Observable<QString>> curOP,
                std::function<bool(nlohmann::json)> cbLogin, std::function<QCoro::Task<bool>(QString)> onStart,
                std::function<QCoro::Task<bool>(QString)> onCancel, std::function<bool()> canStart,
                QWidget* parent = nullptr);
  std::vector<WidgetOP*> rows() const;
  int dividers() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> fit_;
};

// Asks before signing out; OK signs out at the account server and locally.
void logOutConfirmDialog(WindowContext& ctx);

}  // namespace ui
