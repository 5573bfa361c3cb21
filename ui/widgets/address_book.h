#pragma once
// The address-book tab: for a signed-in user the side panel with the
// drop-down of the user's books, the current book's tags and their menu and
// the user's access to the book, beside the book's peers narrowed by the
// chosen tags. Everything it shows and changes belongs to the window's
// address-book model.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "widgets/menu_entries.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace ui {

struct WindowContext;
class AbModel;
class AddressBookTag;
class ErrorBanner;
class NetworkErrorWidget;
class PeersView;
class PeerViewGlobals;
class ResizableSidePanel;
class UserModel;

// One row of the book drop-down: a book's stored name, or the divider after
// the personal book.
struct AbDropdownItem {
  QString name;
  bool divider = false;
  friend bool operator==(const AbDropdownItem&, const AbDropdownItem&) = default;
};
// The personal book first, then the others by their lower-case names; the
// divider follows the personal book when there are two books or more.
std::vector<AbDropdownItem> abDropdownItems(const QStringList& names);
// Whether the drop-down's search keeps the book: its stored name contains the
// search, both lower-cased.
bool abDropdownMatches(const QString& name, const QString& search);
// The tag names of the add-tag dialog's text: split at every run of blanks,
// commas, semicolons and line breaks; empty pieces dropped.
QStringList splitTagNames(const QString& text);
// The value a menu check box stores: "Y" on; off "N" in a customised client,
// else "" (the default).
QString boolOptionValue(WindowContext& ctx, bool on);

// The two dialogs of the tags menu.
void abAddTag(WindowContext& ctx);
void addIdToCurrentAb(WindowContext& ctx);

// The closed drop-down: the current book's name over a thin line; a click
// opens the list with its search field.
class AbDropdown : public QWidget {
  Q_OBJECT
 public:
  AbDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  void refresh();
  QWidget* popup() const { return popup_; }
  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }
  // The stored names the open list shows now, dividers as empty texts.
  QStringList listedRows() const;
  void openList();
  // Picks the book as a click on its row would.
  void choose(const QString& name);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void fillList();

  WindowContext& ctx_;
  QPointer<QWidget> popup_;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
};

class AddressBook : public QWidget {
  Q_OBJECT
 public:
  enum class State { login, networkError, books };
  // `menuPadding`: the peer tabs' standard menu inset, which the page does not use.
  explicit AddressBook(WindowContext& ctx, QMargins menuPadding = {}, QWidget* parent = nullptr);
  ~AddressBook() override;

  State state() const { return state_; }
  QPushButton* loginButton() const { return login_; }
  ErrorBanner* pullErrorBanner() const { return pullBanner_; }
  ErrorBanner* pushErrorBanner() const { return pushBanner_; }
  QProgressBar* loadingBar() const { return loading_; }
  // Null while the panel is hidden.
  QWidget* tagsPanel() const;
  AbDropdown* dropdown() const { return dropdown_; }
  std::vector<AddressBookTag*> tagChips() const;
  // The access icons' tooltips, in order.
  QStringList permissionTips() const;
  PeersView* peersView() const { return peers_; }

  // The tags menu's entries as they would open now.
  MenuEntries tagsMenuEntries();
  void showTagsMenu(QPoint globalPos);

 private:
  void refresh();
  void refreshPanel();
  void refreshTags();
  void refreshPermission();
  bool writable() const;

  WindowContext& ctx_;
  State state_ = State::login;
  QStackedLayout* stack_;
  QPushButton* login_;
  NetworkErrorWidget* networkError_ = nullptr;
  QWidget* books_;
  QProgressBar* loading_;
  ErrorBanner* pullBanner_;
  ErrorBanner* pushBanner_;
  ResizableSidePanel* panel_ = nullptr;
  AbDropdown* dropdown_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* permission_ = nullptr;
  PeersView* peers_ = nullptr;
  QPoint menuPos_;
  bool menuPosSet_ = false;
  uint64_t hideListener_ = 0;
  // The window's context may go before the page.
  std::weak_ptr<PeerViewGlobals> globals_;
};

}  // namespace ui
