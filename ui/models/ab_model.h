#pragma once
// The address books that the signed-in account can see: the personal book
// and the shared ones, or the one legacy book; which of them is current; the
// changes made to them on the account server; the sync from the recent
// sessions; and the copy of them that the core keeps between runs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/http_service.h"
#include "base/zevs/zevs.h"
#include "models/peer_model.h"
#include "models/session_prompts.h"

namespace ui {

struct WindowContext;
class AbModel;

inline constexpr const char* kPersonalAddressBookName = "My address book";
inline constexpr const char* kLegacyAddressBookName = "Legacy address book";
inline constexpr const char* kUntagged = "Untagged";
inline constexpr int64_t kUntaggedColor = 0xFFEA4928;

using TagColors = std::map<QString, int64_t>;

// One address book. Its operations never throw: changes answer a success
// flag, additions an error text or nothing. A book may be dropped from the
// model while one of its operations waits; the operation then ends quietly.
class BaseAb : public std::enable_shared_from_this<BaseAb> {
 public:
  explicit BaseAb(AbModel* model);
  virtual ~BaseAb() = default;
  virtual QString name() const = 0;
  bool isPersonal() const;
  // Not the placeholder, and for a server book personal or shared with a
  // rule of 2 or 3.
  virtual bool canWrite() const { return false; }
  bool tagContainBy(const QString& tag) const;
  // Keeps only the tags this book knows in the map's "tags"; a "tags" that is
  // not a list is dropped.
  void removeNonExistentTags(nlohmann::json& map) const;

  // One pull of this book; a second one while it runs returns at once.
  QCoro::Task<void> pullAb(bool quiet);

  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::json> maps) = 0;
  virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
  virtual QCoro::Task<bool> changeAlias(QString alias, QString id) = 0;
  virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual QCoro::Task<bool> addTags(QStringList names, TagColors colors) = 0;
  virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual QCoro::Task<bool> setTagColor(QString name, int64_t color) = 0;
  virtual QCoro::Task<bool> deleteTag(QString name) = 0;
  virtual QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) = 0;

  std::vector<Peer> peers;
  QStringList tags;
  TagColors tagColors;
  QStringList selectedTags;
  QString pullError;
  QString pushError;
  bool abLoading = false;
  bool pulling = false;
  bool initialized = false;

 protected:
  // The colour `str2color2` gives the tag next to the colours already held.
  int64_t derivedColor(const QString& tag) const;
  void setPullError(const QString& error, bool quiet);
  void redToast(const QString& text) const;

  QPointer<AbModel> model_;
};

// A book on the account server.
class Ab : public BaseAb {
 public:
  Ab(AbModel* model, AbProfile profile, bool personal)
      : BaseAb(model), profile_(std::move(profile)), personal_(personal) {}
  QString name() const override;
  bool canWrite() const override { return personal_ || profile_.rule == 2 || profile_.rule == 3; }
  const AbProfile& profile() const { return profile_; }
  void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }
  bool personal() const { return personal_; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::json> maps) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString alias, QString id) override;
  QCoro::Task<bool> changeNote(QString id, QString note) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> addTags(QStringList names, TagColors colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString name, int64_t color) override;
  QCoro::Task<bool> deleteTag(QString name) override;
  QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) override;

 private:
  // The path with the book's guid as its last segment.
  QString guidPath(const char* prefix) const;
  QCoro::Task<bool> fetchPeers(bool quiet, int& lastStatus);
  QCoro::Task<bool> fetchTags(bool quiet, int& lastStatus);
  // One change request; the error text is toasted in red. Empty: success.
  QCoro::Task<QString> send(HttpMethod method, const char* prefix, nlohmann::ordered_json body, const char* logPrefix);

  AbProfile profile_;
  bool personal_;
};

// The single-blob book of a server that keeps no personal book.
class LegacyAb : public BaseAb {
 public:
  explicit LegacyAb(AbModel* model) : BaseAb(model) {}
  QString name() const override { return QString::fromLatin1(kLegacyAddressBookName); }
  bool canWrite() const override { return true; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  // Sends the whole book; one push at a time, and never before a pull read
  // the server's book (a push then would replace it with what little is here).
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::json> maps) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString alias, QString id) override;
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> addTags(QStringList names, TagColors colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString name, int64_t color) override;
  QCoro::Task<bool> deleteTag(QString name) override;
  QCoro::Task<void> syncFromRecent(std::vector<Peer> recent) override;

  // The blob as it would be pushed now (tags without a colour get one).
  nlohmann::ordered_json serialize();

 private:
  void deserialize(const nlohmann::json& blob);
  void fillFromGroups(Peer& peer) const;

  bool pushing_ = false;
  bool pushAgain_ = false;
};

// What `current` answers while no book is current.
class DummyAb : public BaseAb {
 public:
  DummyAb() : BaseAb(nullptr) {}
  QString name() const override { return QStringLiteral("dummpy"); }

  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(std::vector<nlohmann::json>) override { co_return name(); }
  QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
  QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> addTags(QStringList, TagColors) override { co_return false; }
  QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
  QCoro::Task<bool> setTagColor(QString, int64_t) override { co_return false; }
  QCoro::Task<bool> deleteTag(QString) override { co_return false; }
  QCoro::Task<void> syncFromRecent(std::vector<Peer>) override { co_return; }
};

enum class ForcePullAb { listAndCurrent, current };

// 1 read-only, 2 read/write, 3 full control.
struct ShareRule {
  static QString desc(WindowContext& ctx, int64_t rule);
};

// What the model needs of the window's account model and the rest of the
// window; each may be absent.
struct AbLinks {
  std::function<QString()> userName;
  // Local sign-out with the other models, after the server refused the token.
  std::function<void()> signOut;
  // The devices of the group model, for filling legacy-book peers.
  std::function<const std::vector<Peer>*()> groupPeers;
  PromptsSource prompts;
};

class AbModel : public QObject {
  Q_OBJECT
 public:
  using Books = std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>;

  // `signedIn`: the window's account is signed in and its server was
  // reachable at the last refresh. Without it nobody counts as signed in.
  explicit AbModel(WindowContext& ctx, std::function<bool()> signedIn = {}, AbLinks links = {});
  ~AbModel() override;

  WindowContext& ctx() const { return ctx_; }
  const AbLinks& links() const { return links_; }

  // The books in their order.
  const Books& addressBooks() const { return books_; }
  BaseAb* book(const QString& name) const;
  const QString& currentName() const { return currentName_; }
  // The current book, else the placeholder.
  BaseAb& current() const;
  bool legacyMode() const { return legacyMode_; }
  const QString& listPullError() const { return listPullError_; }
  const std::optional<QString>& personalAbGuid() const { return personalAbGuid_; }
  int64_t maxPeerOneAb() const { return maxPeerOneAb_; }
  bool allInitialized() const { return allInitialized_; }
  // The current book's peers, refilled by "load_address_book_peers".
  Peers& peersModel() const { return *peersModel_; }

  // --- Getters and queries.
  bool currentAbEmpty() const { return current().peers.empty() && current().tags.empty(); }
  const QString& abPullError() const { return listPullError_.isEmpty() ? current().pullError : listPullError_; }
  const QString& currentAbPushError() const { return current().pushError; }
  const Peer* find(const QString& id) const;
  bool idContainByCurrent(const QString& id) const { return find(id) != nullptr; }
  QString getPeerNote(const QString& id) const;
  nlohmann::json getPeerTags(const QString& id) const;
  QStringList idExistIn(const QString& id) const;
  std::vector<Peer> allPeers() const;
  QStringList addressBookNames() const;
  QStringList addressBooksCanWrite() const;
  QString translatedName(const QString& name) const;
  // Shows "exceed_max_devices" in red when full.
  bool isCurrentAbFull() const;
  int64_t getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;

  // --- Changes.
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                     QString note);
  QCoro::Task<std::optional<QString>> addPeersTo(std::vector<nlohmann::json> maps, QString name);
  QCoro::Task<bool> deletePeers(QStringList ids);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  // "Untagged" is taken out of `tags` (the caller's list too) before the book sees it.
  QCoro::Task<bool> addTags(QStringList& tags);
  QCoro::Task<bool> changeAlias(QString alias, QString id);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeSharedPassword(QString name, QString id, QString password);
  QCoro::Task<bool> deleteTag(QString tag);
  QCoro::Task<bool> setTagColor(QString tag, int64_t color);
  QCoro::Task<bool> renameTag(QString oldName, QString newName);
  // Stores the hash for the peer in the personal (else the legacy) book.
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
  QCoro::Task<void> setShouldAsync(bool on);
  void unsetSelectedTags() { current().selectedTags.clear(); }
  void clearPullErrors();

  // Fills the books from the core's copy, once per model and only while an
  // access token is stored; a copy saved under another token is ignored.
  QCoro::Task<void> loadCache();
  // Forgets every book and asks the core to drop its copy.
  QCoro::Task<void> reset();
  // The pull from the account server; returns at once when it has nothing
  // to do.
  QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  QCoro::Task<void> setCurrentName(QString name);
  // Makes the book the user last chose current, when it exists.
  void trySetCurrentToLast();
  // A quiet pull of the named (else the current) book, unless it is legacy.
  QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  // One sync of the current book from the recent sessions, unless one runs.
  QCoro::Task<void> syncFromRecent();
  void saveCache();

  // Called after every change of the books' peers.
  void addPeerUpdateListener(std::function<void()> callback);
  void removePeerUpdateListener();

  // Used by the books.
  void setListPullError(const QString& error, bool quiet, std::optional<int> status);
  void signOutAfterRejection();
  void refreshTab();
  void notifyPeers() { emit changed(); }
  void redToast(const QString& text) const;
  void toast(const QString& text) const;

 signals:
  void changed();

 private:
  QCoro::Task<void> _pullAb(std::optional<ForcePullAb> force, bool quiet);
  QCoro::Task<bool> _getPersonalAbGuid(bool quiet);
  QCoro::Task<bool> _getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet);
  QCoro::Task<void> _getMaxPeerOneAb();
  QCoro::Task<void> _syncFromRecentWithoutLock();
  QCoro::Task<std::vector<Peer>> getRecentPeers();
  QCoro::Task<void> readdCheck(QStringList ids);
  void onTimer();
  std::expected<void, QString> rebuildFromCache(const nlohmann::json& cache);
  // Stores the book under `name`, in the place of a book of that name.
  BaseAb& store_book(const QString& name, std::shared_ptr<BaseAb> ab);
  void callbackPeerUpdate();
  bool shouldSyncAb() const;

  WindowContext& ctx_;
  std::function<bool()> signedIn_;
  AbLinks links_;
  Books books_;
  QString currentName_;
  std::shared_ptr<DummyAb> dummyAb_;
  QString listPullError_;
  std::optional<QString> personalAbGuid_;
  bool legacyMode_ = false;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
  bool syncAllFromRecent_ = true;
  bool syncFromRecentLock_ = false;
  int timerCounter_ = 0;
  bool cacheLoadOnceFlag_ = false;
  bool everPulled_ = false;
  bool allInitialized_ = false;
  int64_t maxPeerOneAb_ = 0;
  bool pullInProgress_ = false;
  std::unique_ptr<Peers> peersModel_;
  QTimer syncTimer_;
};

}  // namespace ui
