// menvara-cli: the command-line front end.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: menvara-cli --help\n");
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "menvara-cli: unknown command '%s'\n", argv[1]);
    return 2;
}
