#include <cstdio>

int main() {
  std::puts("hopkor: the door is not built yet; see the README.");
  return 0;
}
