// Reads one IPC message on standard input and prints its canonical JSON text.
// Exit status 1, with the reason on standard error, when the message is refused.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "ipc/data.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto message = ipc::decode_data(input);
  if (!message) {
    std::fprintf(stderr, "refused at line %zu, column %zu: %s\n", message.error().line, message.error().column,
                 message.error().message.c_str());
    return 1;
  }
  std::cout << ipc::encode_data(*message) << '\n';
  return 0;
}
