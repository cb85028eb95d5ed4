// The least a C++ program linked like pelmora costs to start: the dynamic linker loads and
// relocates the shared C++ library (libstdc++) before main, whatever the program does.
// bench/run times it against /bin/true (what any C++ program pays) and pelmora against it (what
// pelmora adds).
#include <cstdio>
#include <string>

int main(int argc, char**) {
  const std::string s(static_cast<size_t>(argc), ' ');
  return std::fputs(s.c_str() + s.size(), stdout) < 0;
}
