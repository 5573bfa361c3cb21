#pragma once
// The "Accessible devices" tab: on the left the device groups and users the
// signed-in account may reach, searchable; on the right their devices, narrowed
// to the group or user picked on the left. The choice and the search live in
// the window's group model, so they outlast a tab switch.

#include <QString>
#include <QWidget>

#include <vector>

class QLineEdit;
class QStackedLayout;
class QPushButton;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class ErrorBanner;
class GroupModel;
class PeersView;
class TextEditingController;
struct UserPayload;

// The user's shown name: the display name unless it is blank, else the user name.
QString displayNameOrName(const UserPayload& user);
// The label of a user row: the shown name, with " (@name)" added when another
// listed user shows the same name and this one has a display name.
QString groupUserLabel(const UserPayload& user, int sameLabelCount);

class MyGroup : public QWidget {
  Q_OBJECT
 public:
  enum class State { login, networkError, loading, groups };
  explicit MyGroup(WindowContext& ctx, QWidget* parent = nullptr);

  State state() const { return state_; }
  QPushButton* loginButton() const { return login_; }
  ErrorBanner* errorBanner() const { return banner_; }
  QLineEdit* searchField() const { return search_; }
  PeersView* peersView() const { return peers_; }
  // The rows of the left list, in order: device groups, then users.
  struct Row {
    QString name;     // the group's or user's name
    QString label;    // what the row shows
    bool deviceGroup = false;
    bool selected = false;
    bool me = false;
    QWidget* widget = nullptr;
  };
  std::vector<Row> rows() const { return rows_; }
  // A tap on the row of `name` (a group when `deviceGroup`).
  void tap(const QString& name, bool deviceGroup);

 private:
  void refresh();
  void rebuildList();

  WindowContext& ctx_;
  State state_ = State::login;
  QStackedLayout* stack_;
  QPushButton* login_;
  ErrorBanner* banner_;
  QLineEdit* search_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  PeersView* peers_ = nullptr;
  std::vector<Row> rows_;
  QString listedFor_;
};

}  // namespace ui
