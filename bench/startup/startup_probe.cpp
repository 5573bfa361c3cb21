// Preloaded into a program by the start-up benchmark. When the program's first window is exposed
// it writes "<resident KiB> <shared objects loaded>" to the descriptor named in
// AMBERLYN_STARTUP_PROBE_FD and ends the process at once, so that nothing after the first window
// counts. Without that variable it does nothing.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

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

class FirstWindowProbe : public QObject {
 public:
  explicit FirstWindowProbe(int fd) : fd_(fd) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
      int objects = 0;
      dl_iterate_phdr(count_shared_object, &objects);
      char line[64];
      int len = snprintf(line, sizeof line, "%ld %d\n", resident_kib(), objects);
      if (write(fd_, line, static_cast<size_t>(len)) != len) _exit(3);
      _exit(0);
    }
    return false;
  }

 private:
  int fd_;
};

void install_probe() {
  const char* fd = getenv("AMBERLYN_STARTUP_PROBE_FD");
  if (fd == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new FirstWindowProbe(atoi(fd)));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
