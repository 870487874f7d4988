// fuzz_archive_seeds DIR: writes the seed corpus of fuzz_archive, small archives
// made by the fixture builder in the forms the reader must handle.
#include "tests/support/OlmBuilder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>

using namespace menvara::test;

namespace {

std::string SmallOlm(const OlmBuilderOptions& options, const ZipFinishOptions& finish) {
    std::ostringstream out;
    OlmBuilder b(out, options);
    b.AddDocument("Categories.xml", "<categories elementCount=\"0\"></categories>");
    b.AddFolderEntry("Accounts/");
    OlmMessage m;
    m.subject = "Hi";
    m.messageId = "ID@x";
    m.from = {"A", "a@x"};
    m.to = {{"B", "b@x"}};
    m.body = "Hello\n";
    m.attachments = {{"a.txt", "text/plain", "", "attached text\n"}, {"e.bin", "application/octet-stream", "", ""}};
    b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    b.Finish(finish);
    return std::move(out).str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_archive_seeds DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        OlmBuilderOptions plain;
        WriteFileBytes(dir / "olm-zip64", SmallOlm(plain, {}));
        WriteFileBytes(dir / "olm-no-central-directory", SmallOlm(plain, {.centralDirectory = false}));
        OlmBuilderOptions deflated;
        deflated.entry.method = ZipMethod::Deflated;
        WriteFileBytes(dir / "olm-deflated", SmallOlm(deflated, {}));
        WriteFileBytes(dir / "olm-deflated-no-central-directory", SmallOlm(deflated, {.centralDirectory = false}));
        OlmBuilderOptions classic;
        classic.entry.sizes = ZipSizes::Plain32;
        WriteFileBytes(dir / "olm-classic", SmallOlm(classic, {.zip64End = false}));
        OlmBuilderOptions uncompressedOnly;
        uncompressedOnly.entry.sizes = ZipSizes::Zip64UncompressedOnly;
        WriteFileBytes(dir / "olm-zip64-uncompressed-only", SmallOlm(uncompressedOnly, {}));
        WriteFileBytes(dir / "olm-reordered", SmallOlm(plain, {.order = {5, 4, 3, 2, 1, 0}}));
        std::string full = SmallOlm(plain, {});
        WriteFileBytes(dir / "olm-truncated", full.substr(0, full.size() * 2 / 3));
        WriteFileBytes(dir / "empty-zip", BuildZip([](ZipWriter&) {}, {.zip64End = false}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_archive_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
