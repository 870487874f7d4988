// menvara-make-fixture OUT.olm: writes a small but realistic .olm archive.
#include "tests/support/OlmBuilder.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: menvara-make-fixture OUT.olm\n");
        return 2;
    }
    try {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "menvara-make-fixture: cannot create %s\n", argv[1]);
            return 1;
        }
        menvara::test::OlmBuilder builder(out);
        menvara::test::AddSampleContent(builder);
        builder.Finish();
        out.close();
        if (!out) {
            std::fprintf(stderr, "menvara-make-fixture: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "menvara-make-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
