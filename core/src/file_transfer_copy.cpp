// One file's copy: through a temporary name, or on from the part a stopped job left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "corvalis_core/test_interface.h"
#include "file_transfer_internal.h"

namespace corvalis_core {
namespace {

// The kept part `partial`, opened to go on writing at its end, when it is still a plain file
// beside the target no longer than the source; -1 otherwise. `size` is its length. Positioned at
// its end rather than opened to append: the kernel refuses to copy into a file opened to append.
int open_partial(const fs::path& partial, const fs::path& to, int in, int64_t& size) {
  if (partial.parent_path() != to.parent_path()) return -1;
  const int out = ::open(partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return -1;
  struct stat kept {}, source {};
  if (::fstat(out, &kept) != 0 || !S_ISREG(kept.st_mode) || ::fstat(in, &source) != 0 ||
      kept.st_size > source.st_size || ::lseek(in, kept.st_size, SEEK_SET) != kept.st_size ||
      ::lseek(out, kept.st_size, SEEK_SET) != kept.st_size) {
    ::close(out);
    ::lseek(in, 0, SEEK_SET);
    return -1;
  }
  size = kept.st_size;
  return out;
}

// Moves a file's bytes from `in` to `out`, each at its own offset, one chunk a call. The kernel
// copies inside itself where it can (no pass through this process, and a file system that shares
// blocks copies none); where it cannot for this pair of files (another file system on an older
// kernel, a special file), the rest goes through a buffer of `chunk` bytes.
class ChunkCopier {
 public:
  // `steady`: every call moves at most `chunk` bytes (a pause follows each); otherwise the
  // kernel's calls grow while they stay short, since each call costs the file system an update
  // of the copy's times and a large file copied in small calls falls behind one copied whole,
  // while a call still ends soon enough for a cancellation and the progress to be timely.
  ChunkCopier(int in, int out, size_t chunk, bool steady)
      : in_(in), out_(out), chunk_(chunk), call_bytes_(chunk), steady_(steady) {}

  // The number of bytes copied, 0 at the end of `in`, -1 with errno set on an error.
  ssize_t next() {
    if (kernel_) {
      const auto start = Clock::now();
      const ssize_t n = ::copy_file_range(in_, nullptr, out_, nullptr, call_bytes_, 0);
      if (n > 0 || (n == 0 && copied_any_)) {
        copied_any_ = true;
        if (!steady_) adapt(Clock::now() - start, static_cast<size_t>(n));
        return n;
      }
      // A refusal after bytes moved is a real error. One before any did says the pair cannot be
      // copied this way; nothing at the very start may also be a file whose size the kernel does
      // not know (one of /proc's), so reading says whether it is empty.
      const bool refused =
          errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF;
      if (n < 0 && (copied_any_ || !refused)) return -1;
      kernel_ = false;
    }
    if (buffer_.empty()) buffer_.resize(chunk_);
    ssize_t n;
    do n = ::read(in_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out_, buffer_.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      written += w;
    }
    return n;
  }

 private:
  static constexpr size_t kLargestCall = 64 << 20;
  static constexpr auto kShortCall = std::chrono::milliseconds(20);
  static constexpr auto kLongCall = std::chrono::milliseconds(100);

  void adapt(Clock::duration took, size_t moved) {
    if (took > kLongCall && call_bytes_ > chunk_) {
      call_bytes_ /= 2;
    } else if (took < kShortCall && moved == call_bytes_ && call_bytes_ < kLargestCall) {
      call_bytes_ *= 2;
    }
  }

  int in_, out_;
  size_t chunk_;
  size_t call_bytes_;  // what the next kernel call asks for
  bool steady_;
  bool kernel_ = true;
  bool copied_any_ = false;
  std::vector<char> buffer_;  // only once the kernel cannot copy
};

}  // namespace

// Copies one file through a temporary name beside the target, created afresh without following
// links, or through the part an earlier job left (`resume`), from its end; the target is replaced
// only once the copy is whole. A copy cancelled half-way keeps its part and names it in `left`.
Result<void> copy_file(Job& job, const fs::path& from, const fs::path& to, int64_t& done,
                       const std::function<void()>& progress, const std::optional<fs::path>& resume,
                       std::optional<fs::path>& left) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part-" + std::to_string(job.id));
  int64_t kept = 0;
  int out = resume ? open_partial(*resume, to, in, kept) : -1;
  if (out >= 0) {
    temp = *resume;
    done += kept;
  } else {
    ::unlink(temp.c_str());
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (out < 0) {
    const std::string err = std::strerror(errno);
    ::close(in);
    return std::unexpected(err);
  }
  const size_t chunk = std::max<size_t>(test::file_transfer_settings().chunk_bytes, 4096);
  ChunkCopier copier(in, out, chunk, test::file_transfer_settings().chunk_pause.count() > 0);
  Result<void> result;
  for (;;) {
    {
      std::lock_guard lock(job.mutex);
      if (job.cancelled) {
        result = std::unexpected(std::string("cancel"));
        break;
      }
    }
    const ssize_t n = copier.next();
    if (n < 0) {
      result = std::unexpected(std::string(std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    done += n;
    progress();
    if (const auto pause = test::file_transfer_settings().chunk_pause; pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    }
  }
  ::close(in);
  if (::close(out) != 0 && result) result = std::unexpected(std::string(std::strerror(errno)));
  if (result && ::rename(temp.c_str(), to.c_str()) != 0) result = std::unexpected(std::string(std::strerror(errno)));
  if (!result && result.error() == "cancel") {
    left = temp;
  } else if (!result) {
    ::unlink(temp.c_str());
  }
  return result;
}

bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

}  // namespace corvalis_core
