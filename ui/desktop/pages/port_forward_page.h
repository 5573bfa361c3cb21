#pragma once
// One tab of the port-forward window: a session with the peer started as a
// port forward, and either the peer's forwarding rules (a tunnel page) or the
// button that opens a remote-desktop-protocol tunnel (an RDP page). The
// forwarding runs in the core; the page passes rules and reads the stored
// list back.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class DesktopTabController;
class FFI;

struct PortForwardRule {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  friend bool operator==(const PortForwardRule&, const PortForwardRule&) = default;
};

// Whether `text` is a port as the port inputs take it: a decimal number from
// 0 to 65535 without a leading zero.
bool isPortText(const QString& text);

// The rules in a peer's stored configuration (its JSON text); none when the
// text holds no "port_forwards" list.
std::optional<std::vector<PortForwardRule>> parsePortForwards(const QString& peerJson);

// A one-line input; with `portOnly`, an edit whose result is not a port
// leaves the field empty.
class TunnelInputCell : public QLineEdit {
  Q_OBJECT
 public:
  TunnelInputCell(bool portOnly, const QString& hint, QWidget* parent = nullptr);
};

// The session aggregates of the window's port-forward pages, under "pf_" and
// the peer ID.
struct PortForwardFfis {
  std::map<QString, std::weak_ptr<FFI>> byTag;
};

struct PortForwardPageArgs {
  QString id;
  std::optional<QString> password;
  QString loginMethod;
  std::optional<bool> isSharedPassword;
  bool isRDP = false;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(WindowContext& ctx, PortForwardPageArgs args, QPointer<DesktopTabController> tabController,
                  QWidget* parent = nullptr);
  ~PortForwardPage() override;

  FFI& ffi() const { return *ffi_; }
  const QString& id() const { return args_.id; }
  bool isRDP() const { return args_.isRDP; }
  const std::vector<PortForwardRule>& rules() const { return rules_; }
  // Null until the first read of the rules completed.
  QLineEdit* localPortInput() const { return localPort_; }
  QLineEdit* remoteHostInput() const { return remoteHost_; }
  QLineEdit* remotePortInput() const { return remotePort_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* newRdpButton() const { return newRdp_; }
  QWidget* banner() const { return banner_; }
  // The close buttons of the rule rows, in row order.
  std::vector<QPushButton*> removeButtons() const;
  // True once the first read of the rules completed and the page shows.
  bool built() const { return built_; }

  // Reads the stored rules again; a text that holds none keeps the list.
  void refreshTunnelConfig();
  // The "Add" button: the rule of the three inputs, when they make one.
  QCoro::Task<void> addRule();
  QCoro::Task<void> removeRule(int localPort);
  QCoro::Task<void> newRdp();

 signals:
  void rulesChanged();

 private:
  void build();
  void rebuildRows();
  void setRules(std::vector<PortForwardRule> rules);

  WindowContext& ctx_;
  PortForwardPageArgs args_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::vector<PortForwardRule> rules_;
  bool built_ = false;
  QWidget* banner_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  TunnelInputCell* localPort_ = nullptr;
  TunnelInputCell* remoteHost_ = nullptr;
  TunnelInputCell* remotePort_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* newRdp_ = nullptr;
};

}  // namespace ui
