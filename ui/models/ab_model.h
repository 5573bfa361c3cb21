#pragma once
// The address books that the signed-in account can see: the personal book
// and the shared ones, or the one legacy book; which of them is current; and
// the copy of them that the core keeps between runs.

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/zevs/zevs.h"
#include "models/peer_model.h"

namespace ui {

struct WindowContext;

inline constexpr const char* kPersonalAddressBookName = "My address book";
inline constexpr const char* kLegacyAddressBookName = "Legacy address book";

// One address book.
class BaseAb {
 public:
  virtual ~BaseAb() = default;
  virtual QString name() const = 0;
  bool isPersonal() const;

  std::vector<Peer> peers;
  QStringList tags;
  std::map<QString, int64_t> tagColors;
  QStringList selectedTags;
  QString pullError;
  QString pushError;
  bool abLoading = false;
  bool pulling = false;
  bool initialized = false;
};

// A book on the account server.
class Ab : public BaseAb {
 public:
  Ab(AbProfile profile, bool personal) : profile_(std::move(profile)), personal_(personal) {}
  QString name() const override;
  const AbProfile& profile() const { return profile_; }
  bool personal() const { return personal_; }

 private:
  AbProfile profile_;
  bool personal_;
};

// The single-blob book of a server that keeps no personal book.
class LegacyAb : public BaseAb {
 public:
  QString name() const override { return QString::fromLatin1(kLegacyAddressBookName); }
};

// What `current` answers while no book is current.
class DummyAb : public BaseAb {
 public:
  QString name() const override { return QStringLiteral("dummpy"); }
};

enum class ForcePullAb { listAndCurrent, current };

class AbModel : public QObject {
  Q_OBJECT
 public:
  // `signedIn`: the window's account is signed in and its server was
  // reachable at the last refresh. Without it nobody counts as signed in.
  explicit AbModel(WindowContext& ctx, std::function<bool()> signedIn = {});
  ~AbModel() override;

  // The books in their order.
  const std::vector<std::pair<QString, std::unique_ptr<BaseAb>>>& addressBooks() const { return books_; }
  BaseAb* book(const QString& name) const;
  const QString& currentName() const { return currentName_; }
  // The current book, else the placeholder.
  BaseAb& current() const;
  bool legacyMode() const { return legacyMode_; }
  const QString& listPullError() const { return listPullError_; }
  // The current book's peers, refilled by "load_address_book_peers".
  Peers& peersModel() const { return *peersModel_; }

  // Fills the books from the core's copy, once per model and only while an
  // access token is stored; a copy saved under another token is ignored.
  QCoro::Task<void> loadCache();
  // Stores the hash for the peer in the personal book; the least the
  // dispatcher routes so far.
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) {
    Q_UNUSED(id);
    Q_UNUSED(hash);
    co_return false;
  }
  // Forgets every book and asks the core to drop its copy.
  QCoro::Task<void> reset();
  // The pull from the account server; returns at once when it has nothing
  // to do.
  QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  // Makes the book the user last chose current, when it exists.
  void trySetCurrentToLast();

  // Called after every change of the books' peers.
  void addPeerUpdateListener(std::function<void()> callback);
  void removePeerUpdateListener();

 signals:
  void changed();

 private:
  std::expected<void, QString> rebuildFromCache(const nlohmann::json& cache);
  // Stores the book under `name`, in the place of a book of that name.
  BaseAb& store_book(const QString& name, std::unique_ptr<BaseAb> ab);
  void callbackPeerUpdate();

  WindowContext& ctx_;
  std::function<bool()> signedIn_;
  std::vector<std::pair<QString, std::unique_ptr<BaseAb>>> books_;
  QString currentName_;
  mutable DummyAb dummyAb_;
  QString listPullError_;
  bool legacyMode_ = false;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
  bool cacheLoadOnceFlag_ = false;
  bool everPulled_ = false;
  bool pullInProgress_ = false;
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
