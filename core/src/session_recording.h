// The recording of one display of a simulated peer: a folder of PNG frames with an index file.
//
//   <recording folder>/<peer id>_<display>_<YYYYMMDDhhmmss>/
//     index.txt         "# peer <id> display <n> <width>x<height>", then one line per frame kept:
//                       "<file name>\t<milliseconds since the recording started>"
//     frame-000001.png  the frames, numbered from 1 in the order they were shown
//
// A frame is encoded and written on a thread of the recording's own, so the peer's pace does not
// wait for the disk. At most kQueuedFrames frames wait for it: a frame that comes while the queue
// is full is left out of the recording (the index then skips its time), which bounds the memory a
// slow disk can take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvalis_core {

class SessionRecording {
 public:
  static constexpr size_t kQueuedFrames = 2;

  // Makes the recording's folder under `root` (created when missing); none when it cannot be made.
  static std::unique_ptr<SessionRecording> start(const std::filesystem::path& root, const std::string& peer_id,
                                                 int32_t display, int32_t width, int32_t height);
  // Writes what is queued, closes the index and ends the writer.
  ~SessionRecording();

  // Copies a frame of `width` x `height` BGRA pixels (the size the recording started with; a frame
  // of another size is left out) into the queue. False when the frame was left out.
  bool offer(const uint8_t* pixels, size_t size);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  SessionRecording(std::filesystem::path folder, int32_t width, int32_t height);
  void write_frames();

  struct Frame {
    std::vector<uint8_t> pixels;
    std::chrono::milliseconds at;
  };

  const std::filesystem::path folder_;
  const int32_t width_, height_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::ofstream index_;
  uint64_t written_ = 0;  // frames in the folder, only touched by the writer

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Frame> queue_;
  bool ending_ = false;
  std::thread writer_;
};

}  // namespace corvalis_core
