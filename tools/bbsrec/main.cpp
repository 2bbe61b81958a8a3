#include <cstdio>

int main() {
  std::puts("bbsrec: not built yet");
  return 0;
}
