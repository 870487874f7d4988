// menvara-cli: the command-line front end.
#include "app/CliExport.h"
#include "app/CliList.h"
#include "app/PemroAppInfo.h"
#include "engine/MimeHelpers.h"
#include "olm/OLMFileProxy.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The caller picks the stream: requested help goes to standard output, a missing command gets the
// same text on standard error. The two %s take the list and export help, in that order.
void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: menvara-cli COMMAND [ARGS]\n"
                 "\n"
                 "commands:\n"
                 "  entries ARCHIVE   list the entries of an .olm archive, one per line:\n"
                 "                    the stored name, a tab and the uncompressed size in bytes\n"
                 "%s"
                 "%s"
                 "  --help            show this text\n",
                 menvara::cli::ListHelp(), menvara::cli::ExportHelp());
}

// Returns the exit status: 2 when the archive cannot be opened, 1 when the listing cannot be
// written, 0 otherwise.
int ListEntries(const char* path) {
    OLMFileProxy proxy(path);
    if (!proxy.Open()) {
        std::fprintf(stderr, "menvara-cli: cannot open archive %s: %s\n", path, proxy.GetOpenError().c_str());
        return 2;
    }
    proxy.Rewind();
    ZipEntryInfo info;
    while (proxy.NextEntry(info)) {
        std::printf("%s\t%" PRIu64 "\n", info.name.c_str(), info.size);
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier in the loop, where printf's result is not checked.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "menvara-cli: cannot write the listing\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG instead of ending the
    // program, so the item fails and the export ends with errors.
    std::signal(SIGXFSZ, SIG_IGN);
    // Must come before any command runs, while there is still one thread.
    AssignAppInfo(std::make_shared<menvara::app::PemroAppInfo>());
    InitializeGMime();
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "entries") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: menvara-cli entries ARCHIVE\n");
            return 2;
        }
        return ListEntries(argv[2]);
    }
    // The shift by one puts the command's name in the place of argv[0]: "menvara-cli list a.olm"
    // has argc 3 and reaches RunList with 2 arguments, "list" first.
    if (std::strcmp(argv[1], "list") == 0) return menvara::cli::RunList(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "export") == 0) return menvara::cli::RunExportCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "menvara-cli: unknown command '%s'\n", argv[1]);
    return 2;
}
