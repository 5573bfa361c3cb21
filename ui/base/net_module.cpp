/*
 * Opens a shared library with dlopen, checks the function table it hands out and runs HTTP
 * requests through that table. The first module() or modulePath() makes loaded() gather candidate
 * paths, pass them to loadModule() and keep the outcome, good or bad, for the whole process. A
 * Call turns a Request into the table's plain structs and starts it; answered() later copies the
 * response into the Call's reply and emits finished. send() wraps one Call in a coroutine.
 */
#include "base/net_module.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <dlfcn.h>

#include <cstddef>
#include <vector>

#include "net_module/app_net_api.h"

namespace ui::net {

namespace {

constexpr const char* kModuleFile = "libApp_net.so";

// Borrows without copying: the QByteArray has to outlive the view.
AppNetBytes bytes(const QByteArray& b) { return AppNetBytes{b.constData(), static_cast<size_t>(b.size())}; }
QByteArray copy(AppNetBytes b) { return b.data ? QByteArray(b.data, static_cast<qsizetype>(b.size)) : QByteArray(); }

// Where App itself was loaded from: libApp.so, or a program that links App.
QString appDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&appDirectory), &info) == 0 || !info.dli_fname) return {};
  const QString file = QString::fromLocal8Bit(info.dli_fname);
  // A name without a slash tells no directory; absolutePath() would resolve it against the current
  // one.
  if (!file.contains(QLatin1Char('/'))) return {};
  return QFileInfo(file).absolutePath();
}

// The directories the program's own libraries are looked up in (its run
// path, LD_LIBRARY_PATH, the system's). Asked explicitly: a dlopen by bare
// name honours the run path of whichever object calls it, which is not
// always the program's (a sanitizer's dlopen wrapper is such a caller).
QStringList programLibraryDirectories() {
  QStringList out;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (!program) return out;
  // dlinfo works in two steps: first the size, then the list, written into a buffer of that size
  // whose header already holds it.
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > 0) {
    // Elements of max_align_t give the alignment Dl_serinfo needs, and the extra one makes up for
    // the truncating division: with 32-byte elements, 100 bytes give 100 / 32 + 1 = 4 elements, or
    // 128 bytes.
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_name) out << QString::fromLocal8Bit(info->dls_serpath[i].dls_name);
      }
    }
  }
  dlclose(program);
  return out;
}

struct Loaded {
  const AppNetApi* api = nullptr;
  QString path;
  QString error;
};

const Loaded& loaded() {
  // Process-wide: the module, once loaded, stays for the life of the process
  // and is shared by every window.
  static const Loaded once = [] {
    Loaded out;
    // Order matters, as the first usable file wins: beside App, then existing files in the
    // program's search directories, then the bare name, which leaves the search to dlopen.
    QStringList candidates;
    if (const QString dir = appDirectory(); !dir.isEmpty()) {
      candidates << dir + QLatin1Char('/') + QLatin1String(kModuleFile);
    }
    for (const QString& dir : programLibraryDirectories()) {
      const QString file = dir + QLatin1Char('/') + QLatin1String(kModuleFile);
      if (!candidates.contains(file) && QFileInfo::exists(file)) candidates << file;
    }
    candidates << QLatin1String(kModuleFile);
    if (auto result = loadModule(candidates)) {
      out.api = result->first;
      out.path = result->second;
    } else {
      out.error = result.error();
      qWarning().noquote() << out.error;
    }
    return out;
  }();
  return once;
}

}  // namespace

// A candidate that fails at any stage adds its reason to `failures` and the next is tried; a
// library that opened but has no fitting table is closed again first.
std::expected<std::pair<const AppNetApi*, QString>, QString> loadModule(const QStringList& candidates) {
  QStringList failures;
  for (const QString& candidate : candidates) {
    // A bare name goes through the library search path; a path is taken as is.
    void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failures << (why ? QString::fromLocal8Bit(why) : candidate + QStringLiteral(": cannot be opened"));
      continue;
    }
    auto entry = reinterpret_cast<AppNetEntry>(dlsym(handle, APP_NET_ENTRY));
    const AppNetApi* api = entry ? entry() : nullptr;
    // The version is compared before start and cancel are read, as the layout of the table is only
    // known for a matching version.
    if (!api || api->abi_version != APP_NET_ABI_VERSION || !api->start || !api->cancel) {
      failures << candidate + (api ? QStringLiteral(": version %1, expected %2")
                                         .arg(api->abi_version)
                                         .arg(APP_NET_ABI_VERSION)
                                   : QStringLiteral(": no entry \"%1\"").arg(QLatin1String(APP_NET_ENTRY)));
      dlclose(handle);
      continue;
    }
    // Kept open: calls and their callbacks live in it.
    Dl_info info{};
    QString path = candidate;
    if (dladdr(reinterpret_cast<const void*>(entry), &info) != 0 && info.dli_fname) {
      path = QString::fromLocal8Bit(info.dli_fname);
    }
    return std::pair{api, path};
  }
  return std::unexpected(QStringLiteral("Failed to load the network module: ") + failures.join(QStringLiteral("; ")));
}

std::expected<const AppNetApi*, QString> module() {
  const Loaded& m = loaded();
  if (!m.api) return std::unexpected(m.error);
  return m.api;
}

QString modulePath() { return loaded().path; }

// Without a module, or when start gives no call, the reply is filled in here and finished is
// queued by a zero timer, so that the creator can still connect to it.
Call::Call(const Request& request, QObject* parent) : QObject(parent) {
  auto api = module();
  if (!api) {
    reply_.outcome = Reply::Outcome::failed;
    reply_.error = api.error();
    done_ = true;
    QTimer::singleShot(0, this, &Call::finished);
    return;
  }
  api_ = *api;
  const QByteArray url = request.url.toEncoded();
  std::vector<AppNetHeader> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) headers.push_back(AppNetHeader{bytes(name), bytes(value)});
  // The views set below partly point into the locals `url` and `headers`, so they hold only until
  // the constructor returns.
  AppNetRequest in{};
  in.url = bytes(url);
  in.method = bytes(request.method);
  in.headers = headers.data();
  in.header_count = headers.size();
  in.body = bytes(request.body);
  in.timeout_ms = request.timeout.count();
  in.max_body_bytes = request.maxBodyBytes;
  in.public_only = request.publicOnly ? 1 : 0;
  call_ = api_->start(&in, &Call::answered, this);
  if (!call_) {
    reply_.error = QStringLiteral("The network module refused the request");
    done_ = true;
    QTimer::singleShot(0, this, &Call::finished);
  }
}

// The module was given `this` as its user pointer, so an unanswered call is cancelled before the
// object goes.
Call::~Call() {
  if (call_ && !done_) api_->cancel(call_);
}

void Call::answered(void* user, const AppNetResponse* response) {
  auto* self = static_cast<Call*>(user);
  Reply& r = self->reply_;
  switch (response->outcome) {
    case APP_NET_RESPONSE: r.outcome = Reply::Outcome::response; break;
    case APP_NET_TIMED_OUT: r.outcome = Reply::Outcome::timedOut; break;
    case APP_NET_TOO_LARGE: r.outcome = Reply::Outcome::tooLarge; break;
    case APP_NET_REFUSED: r.outcome = Reply::Outcome::refused; break;
    default: r.outcome = Reply::Outcome::failed; break;
  }
  r.status = response->status;
  r.error = QString::fromUtf8(copy(response->error));
  for (size_t i = 0; i < response->header_count; ++i) {
    r.headers.emplace_back(copy(response->headers[i].name), copy(response->headers[i].value));
  }
  r.body = copy(response->body);
  if (response->has_reason) r.reasonPhrase = QString::fromUtf8(copy(response->reason));
  // State first, signal last: a slot sees done() true and a complete reply, and nothing here
  // touches the object after the emit.
  self->done_ = true;
  self->call_ = nullptr;
  emit self->finished();
}

// A Call that failed in its constructor is already done and is not awaited; its queued finished is
// dropped with it.
QCoro::Task<Reply> send(Request request) {
  Call call(request);
  if (!call.done()) co_await qCoro(&call, &Call::finished);
  co_return call.reply();
}

}  // namespace ui::net
