/*
 * Turns raw BGRA frames into numbered PNG files plus a text index, with the slow work kept off the
 * caller's thread. start() claims a new folder, writes the index header and only then launches the
 * writer. From there offer() puts copies into a bounded queue under the mutex, and write_frames()
 * takes them out, encodes them and lists those that reached the disk. The destructor raises the
 * ending flag and joins the writer.
 */
#include "session_recording.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "peer_picture.h"

namespace corvalis_core {
namespace {

// A peer ID names a folder here: anything but letters, digits, '-' and '.' becomes '_', so that
// no ID reaches outside the recording folder.
std::string folder_word(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.';
    out += plain ? c : '_';
  }
  // Dots pass the filter above, so "." and ".." need this step; "a/b" has already become "a_b".
  if (out.empty() || out == "." || out == "..") out = "peer";
  return out;
}

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

}  // namespace

std::unique_ptr<SessionRecording> SessionRecording::start(const std::filesystem::path& root, const std::string& peer_id,
                                                          int32_t display, int32_t width, int32_t height) {
  if (root.empty() || width <= 0 || height <= 0) return nullptr;
  const std::string base = folder_word(peer_id) + "_" + std::to_string(display) + "_" + local_time_stamp();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return nullptr;
  // Two recordings started within the same second get folders of their own.
  for (int n = 1; n < 100; ++n) {
    std::filesystem::path folder = root / (n == 1 ? base : base + "-" + std::to_string(n));
    // A false result without an error means the name is taken, so the next suffix is tried: "-2",
    // then up to "-99".
    if (!std::filesystem::create_directory(folder, ec)) {
      if (ec) return nullptr;
      continue;
    }
    std::unique_ptr<SessionRecording> recording(new SessionRecording(std::move(folder), width, height));
    recording->index_ << "# peer " << peer_id << " display " << display << " " << width << "x" << height << "\n";
    recording->index_.flush();
    if (!recording->index_) return nullptr;
    // The raw pointer stays valid because the destructor joins this thread before the members go.
    recording->writer_ = std::thread([r = recording.get()] { r->write_frames(); });
    return recording;
  }
  return nullptr;
}

SessionRecording::SessionRecording(std::filesystem::path folder, int32_t width, int32_t height)
    : folder_(std::move(folder)), width_(width), height_(height), index_(folder_ / "index.txt", std::ios::trunc) {}

SessionRecording::~SessionRecording() {
  {
    // Set under the mutex, or the writer could miss the wake-up between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool SessionRecording::offer(const uint8_t* pixels, size_t size) {
  if (pixels == nullptr || size != static_cast<size_t>(width_) * height_ * 4) return false;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  std::lock_guard lock(mutex_);
  // The frame being encoded has already left the queue, so up to three copies can exist at once.
  if (ending_ || queue_.size() >= kQueuedFrames) return false;
  queue_.push_back({std::vector<uint8_t>(pixels, pixels + size), at});
  wake_.notify_all();
  return true;
}

void SessionRecording::write_frames() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    // Empty here means ending, so frames still queued are written first.
    if (queue_.empty()) return;
    Frame frame = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const auto png = encode_png_bgra(frame.pixels.data(), width_, height_);
    char name[32];
    // The number advances only for a kept frame: after a failed write the next frame reuses the
    // name.
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(written_ + 1));
    bool kept = false;
    if (!png.empty()) {
      std::ofstream file(folder_ / name, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      // Closing flushes the buffer, so a late write error still shows in the check below.
      file.close();
      kept = static_cast<bool>(file);
    }
    if (kept) {
      ++written_;
      // Each line is flushed: a recording cut short still lists every frame it holds.
      index_ << name << "\t" << frame.at.count() << "\n";
      index_.flush();
    }
    lock.lock();
  }
}

}  // namespace corvalis_core
