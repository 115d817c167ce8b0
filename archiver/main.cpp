// vokra: the command-line archiver.
// Not built yet: the command line is a placeholder.
#include <cstdio>

int main() {
  std::puts("vokra archiver");
  return 0;
}
