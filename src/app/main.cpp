#include <cstdio>

int main(int, char**) {
  std::fputs("lapora: job runner not built yet\n", stderr);
  return 1;
}
