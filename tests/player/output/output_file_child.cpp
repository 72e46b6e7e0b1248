// An output file held open for output_file_tests: opens the path given,
// writes to it, says "ready" and waits for a word on its input: "commit"
// commits, "crash" faults, the end of the input abandons the file.
//
//   output_file_child named|unnamed PATH

#include <sys/mman.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "player/output/output_file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string kind = argv[1];
  try {
    OutputFile file(
        argv[2], std::nullopt,
        kind == "named" ? OutputFile::Temporary::Named : OutputFile::Temporary::Unnamed);
    const std::vector<uint8_t> bytes(4096, 'n');
    file.Write(bytes);
    std::cout << "ready" << std::endl;
    std::string word;
    if (!(std::cin >> word)) return 0;
    if (word == "crash") {
      // A store the processor refuses, which no sanitizer checks first.
      void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    }
    if (word == "commit") file.Commit();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
