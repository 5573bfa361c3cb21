#pragma once
// A loopback release server for the update flow's tests and screens.

#include <httplib.h>

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>


namespace pf_test {

// The release server: a package of `size` bytes for version 1.4.0, sent in
// pieces that wait for the test's word when `paced`; nothing for any other version.
class ReleaseServer {
 public:
  explicit ReleaseServer(std::size_t size, bool with_length = true) : size_(size) {
    // Any application name: the core names the package after its own.
    server_.Get(R"(/releases/download/1\.4\.0/[^/]+-1\.4\.0\.dmg)", [this, with_length](const httplib::Request&, httplib::Response& res) {
      auto provider = [this](size_t offset, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || offset < allowed_ || offset >= size_; });
        if (stopping_) return false;
        if (offset >= size_) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<std::size_t>(allowed_, size_) - offset, 'p');
        lock.unlock();
        return sink.write(piece.data(), piece.size());
      };
      if (with_length) {
        res.set_content_provider(size_, "application/octet-stream",
                                 [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                   return provider(offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider("application/octet-stream", provider);
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }
  // Lets the server send up to `bytes` of the package.
  void allow(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      allowed_ = bytes;
    }
    wake_.notify_all();
  }
  std::string download_url(const QString& app_name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/releases/download/1.4.0/" + app_name.toStdString() +
           "-1.4.0.dmg";
  }
  QString release_page(const char* version = "1.4.0") const {
    return QStringLiteral("http://127.0.0.1:%1/releases/tag/%2").arg(port_).arg(QLatin1String(version));
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::size_t size_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t allowed_ = std::numeric_limits<std::size_t>::max();
  bool stopping_ = false;
};

}  // namespace pf_test
