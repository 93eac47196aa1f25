#include <cstdio>
#include <cstring>

namespace {

void PrintFlags(std::FILE* out) {
  std::fputs("Usage of agent:\n"
             "  -c string\n"
             "    \tconfiguration directory (default \"../conf\")\n"
             "  -h\tprint this flag list\n"
             "  -v\tprint the version\n",
             out);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-help") == 0) {
      PrintFlags(stdout);
      return 0;
    }
  }
  PrintFlags(stderr);
  return 2;
}
