// Preloaded into a program by the start-up benchmark. Once the object named in
// AMBERLYN_STARTUP_PROBE_TARGET (a widget's object name) has been painted and that frame has
// gone out, it writes "<resident KiB> <shared objects loaded>" to the descriptor named in
// AMBERLYN_STARTUP_PROBE_FD and ends the process at once, so that nothing after that frame
// counts. Without the descriptor it does nothing.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTimer>

namespace {

long resident_kib() {
  long size = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int count_shared_object(dl_phdr_info* info, size_t, void* count) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ++*static_cast<int*>(count);
  return 0;
}

class PaintedProbe : public QObject {
 public:
  PaintedProbe(int fd, QString target) : fd_(fd), target_(std::move(target)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && watched->objectName() == target_) {
      // The widgets of one frame paint before the frame is flushed: report on the next turn.
      seen_ = true;
      QTimer::singleShot(0, this, &PaintedProbe::report);
    }
    return false;
  }

 private:
  void report() {
    int objects = 0;
    dl_iterate_phdr(count_shared_object, &objects);
    char line[64];
    int len = snprintf(line, sizeof line, "%ld %d\n", resident_kib(), objects);
    if (write(fd_, line, static_cast<size_t>(len)) != len) _exit(3);
    _exit(0);
  }

  int fd_;
  QString target_;
  bool seen_ = false;
};

void install_probe() {
  const char* fd = getenv("AMBERLYN_STARTUP_PROBE_FD");
  const char* target = getenv("AMBERLYN_STARTUP_PROBE_TARGET");
  if (fd == nullptr || target == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new PaintedProbe(atoi(fd), QString::fromUtf8(target)));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
