// menvara-make-fixture [--messages N [--folders F] [--attachment-bytes B]
//                       [--no-central-directory]] OUT.olm
// Without options: writes a small but realistic .olm archive. With --messages: a
// large one of N plain messages spread over F local mail folders (one by default),
// each message with one attachment of B bytes when B is above 0; without its
// central directory the archive can only be walked through its local headers.
#include "tests/support/OlmBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace {

// Returns 2 so that main can pass it straight on as the exit status: 2 means a bad command line, 1
// a failure while making the archive.
int Usage() {
    std::fprintf(stderr,
                 "usage: menvara-make-fixture [--messages N [--folders F] [--attachment-bytes B]"
                 " [--no-central-directory]] OUT.olm\n");
    return 2;
}

// Zero messages selects the sample archive; the folder count and attachment size then have no
// effect, but centralDirectory still applies.
struct LargeArchive {
    unsigned long messages = 0;
    unsigned long folders = 1;
    unsigned long attachmentBytes = 0;
    bool centralDirectory = true;
};

// One message object is reused for the whole run: sender, recipient and attachment are set once,
// and only subject and body change per message.
void AddLargeContent(menvara::test::OlmBuilder& builder, const LargeArchive& large) {
    using namespace menvara::test;
    const std::string local(kOlmLocalMessages);
    builder.AddDocument("Categories.xml", OlmCategoriesXml());
    OlmMessage message;
    message.from = {"Alice Example", "alice@example.com"};
    message.to = {{"Bob Example", "bob@example.org"}};
    if (large.attachmentBytes > 0)
        message.attachments = {{"data.bin", "application/octet-stream", "", std::string(large.attachmentBytes, 'x')}};
    for (unsigned long i = 0; i < large.messages; ++i) {
        message.subject = "Message " + std::to_string(i + 1);
        message.body = "Message number " + std::to_string(i + 1) + " of a large archive.\n";
        // Deals messages out in turn: with 3 folders, i = 0, 1, 2, 3 go to Folder 1, 2, 3, 1. The
        // folder count must not be 0 here, which main checks first.
        builder.AddMessage(local + "/Folder " + std::to_string(i % large.folders + 1), message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    LargeArchive large;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so reading the value also moves the loop past it. False means
        // that the value is missing or has trailing characters, as in "12x".
        auto number = [&](unsigned long& value) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            value = std::strtoul(argv[++i], &end, 10);
            return end && *end == '\0';
        };
        if (arg == "--messages" || arg == "--folders" || arg == "--attachment-bytes") {
            unsigned long& value =
                arg == "--messages" ? large.messages : arg == "--folders" ? large.folders : large.attachmentBytes;
            if (!number(value)) return Usage();
        } else if (arg == "--no-central-directory") {
            large.centralDirectory = false;
        } else if (arg.starts_with("-") || outPath) {
            return Usage();
        } else {
            outPath = argv[i];
        }
    }
    // Checked after the loop because options and path may come in any order.
    if (!outPath || large.folders == 0) return Usage();
    try {
        // Binary mode prevents newline translation, which would change the archive's bytes and
        // shift its offsets.
        std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "menvara-make-fixture: cannot create %s\n", outPath);
            return 1;
        }
        menvara::test::OlmBuilder builder(out);
        if (large.messages > 0) AddLargeContent(builder, large);
        else menvara::test::AddSampleContent(builder);
        menvara::test::ZipFinishOptions finish;
        finish.centralDirectory = large.centralDirectory;
        builder.Finish(finish);
        // Closing flushes buffered bytes, so a late write error, such as a full disk, shows in the
        // stream state only after this call.
        out.close();
        if (!out) {
            std::fprintf(stderr, "menvara-make-fixture: cannot write %s\n", outPath);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "menvara-make-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
