// The root background service.
#include <string>
#include <vector>

#include "service_entry.h"

int main(int argc, char** argv) {
  return service::service_main(std::vector<std::string>(argv, argv + argc));
}
