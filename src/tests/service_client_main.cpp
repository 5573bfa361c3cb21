// The test client as an executable of its own.
#include "service_client.h"

int main(int argc, char** argv) {
  return service::testing::run_service_client(std::vector<std::string>(argv + 1, argv + argc));
}
