// The run file of a test launcher release: it only records that it started.
#include <cstdlib>
#include <fstream>

int main() {
  if (const char* path = std::getenv("VORN_TEST_RECORD")) std::ofstream(path, std::ios::app) << "started\n";
  return 0;
}
