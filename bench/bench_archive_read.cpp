// Reads every entry of a large .olm archive (20,000 entries, 1 GiB of data) made
// by the fixture builder, in both reading modes, and sets the rates next to the
// time `cat FILE > /dev/null` takes for the same file. The archive is written to a
// temp folder and deleted afterwards. Not run by the tests.
//
//   bench_archive_read [--keep]
#include "bench/BenchSupport.h"
#include "olm/OLMFileProxy.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace menvara::test;
using namespace menvara::bench;

namespace {

// main writes the archive once, then lists it through OLMFileProxy. The positions found drive two
// passes over the same data: one takes each entry as a whole vector, the other pulls it through a
// small buffer. After that the end record is damaged and the same measurements run again on the
// proxy's other way of finding entries. This order is fixed, because the damage is not undone.
// Failures travel as exceptions to main, which prints them, removes the temp folder unless it is
// to be kept, and returns 1.
constexpr unsigned kMessages = 10000;  // each with one attachment: 20,000 entries
constexpr uint64_t kTotalBytes = uint64_t{1} << 30;

void Report(const char* what, uint64_t bytes, double seconds) {
    // MB means a million bytes here: 1,073,741,824 bytes in 2 s print as 536.9 MB/s.
    std::printf("%-44s %8.3f s  %9.1f MB/s\n", what, seconds, static_cast<double>(bytes) / seconds / 1e6);
}

void WriteArchive(const std::filesystem::path& path) {
    // One block of noise; attachments are slices of it, so writing stays cheap.
    std::string noise(1 << 20, '\0');
    // The xorshift state must start nonzero, since shifts and xors of zero stay zero and the noise
    // would be all null bytes. A fixed seed gives the same data in each run.
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    const size_t documentSize = 2600;  // about what a message document takes
    // 1,073,741,824 / 10,000 is 107,374 bytes per message; less 2,600 for the document, that
    // leaves 104,774 for the attachment.
    const size_t attachmentSize = kTotalBytes / kMessages - documentSize;
    std::string attachment(attachmentSize, '\0');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilderOptions options;
    options.folderEntries = false;
    OlmBuilder builder(out, options);
    const char* folders[] = {"Inbox", "Inbox/Projects", "Sent Items", "Archive/2023", "Archive/2024"};
    for (unsigned i = 0; i < kMessages; ++i) {
        for (size_t at = 0; at < attachmentSize;) {
            // The slice starts 4,099 bytes further on for each message, wrapping at 65,536:
            // message 1 starts at 4,099, message 16 at 48. At least 983,041 bytes of noise follow
            // any start, so with the present sizes one pass fills the attachment.
            const size_t n = std::min(attachmentSize - at, noise.size() - (i * 4099) % 65536);
            attachment.replace(at, n, noise, (i * 4099) % 65536, n);
            at += n;
        }
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.messageId = "BENCH-" + std::to_string(i) + "@menvara.test";
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Receiver", "receiver@example.com"}};
        // 700 characters of text; the other 1,900 bytes of the estimate are left for what
        // surrounds the body in the document.
        m.body = std::string(documentSize - 1900, 'b');
        m.attachments = {{"data-" + std::to_string(i) + ".bin", "application/octet-stream", "", attachment}};
        builder.AddMessage(std::string(kOlmLocalMessages) + "/" + folders[i % std::size(folders)], m);
    }
    builder.Finish();
    // Closing flushes the stream's buffer, so the check has to come after it to catch a failed
    // last write.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Makes libzip refuse the archive by defacing the end record's signature.
void DefaceEndRecord(const std::filesystem::path& path) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // A zip end record without an archive comment is the last 22 bytes of the file. Only the
    // fourth signature byte changes, from 06 to 07, and the file keeps its length.
    f.seekp(-22, std::ios::end);
    f.write("PK\x05\x07", 4);
    if (!f) throw std::runtime_error("cannot patch " + path.string());
}

struct Totals {
    uint64_t entries = 0;
    uint64_t bytes = 0;
};

// Each entry gets a new vector, so the time includes allocating its memory.
Totals ReadWhole(OLMFileProxy& proxy, const std::vector<ZipEntryInfo>& entries) {
    Totals t;
    for (const ZipEntryInfo& e : entries) {
        ByteVector bytes;
        if (!proxy.ReadEntry(e.position, bytes)) throw std::runtime_error("ReadEntry failed: " + e.name);
        t.bytes += bytes.size();
        ++t.entries;
    }
    return t;
}

Totals ReadStreamed(OLMFileProxy& proxy, const std::vector<ZipEntryInfo>& entries) {
    Totals t;
    std::vector<unsigned char> block(5700);  // the base64 encoder's block size
    for (const ZipEntryInfo& e : entries) {
        if (!proxy.OpenEntryAt(e.position) || !proxy.Seek(0, 0)) throw std::runtime_error("open failed: " + e.name);
        for (;;) {
            // Zero ends the entry and a negative count is a failure, which must be ruled out
            // before the cast to unsigned. A 104,774-byte attachment takes 18 full blocks and one
            // of 2,174 bytes if each read fills the block.
            const int64_t n = proxy.Read(block.data(), block.size());
            if (n < 0) throw std::runtime_error("Read failed: " + e.name);
            if (n == 0) break;
            t.bytes += static_cast<uint64_t>(n);
        }
        proxy.CloseEntry();
        ++t.entries;
    }
    return t;
}

void Measure(const std::filesystem::path& path, const char* mode) {
    OLMFileProxy proxy(path.string());
    if (!proxy.Open()) throw std::runtime_error("cannot open " + path.string());
    auto start = Clock::now();
    // The list is collected before any data is read, so listing has its own time and both passes
    // visit the same positions in the same order.
    std::vector<ZipEntryInfo> entries;
    proxy.Rewind();
    ZipEntryInfo info;
    while (proxy.NextEntry(info)) entries.push_back(info);
    const double listSeconds = Seconds(start);
    std::printf("%s mode: %zu entries listed in %.3f s\n", mode, entries.size(), listSeconds);

    start = Clock::now();
    const Totals whole = ReadWhole(proxy, entries);
    Report("  ReadEntry, every entry whole", whole.bytes, Seconds(start));

    start = Clock::now();
    const Totals streamed = ReadStreamed(proxy, entries);
    Report("  OpenEntryAt + Read in 5700-byte blocks", streamed.bytes, Seconds(start));
    // Both rates are only comparable if the passes delivered the same amount of data.
    if (whole.bytes != streamed.bytes) throw std::runtime_error("whole and streamed byte counts differ");
}

}  // namespace

int main(int argc, char** argv) {
    // The option is recognised only as the first argument.
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    std::filesystem::path dir;
    try {
        dir = MakeTempDir("menvara-bench");
        const std::filesystem::path path = dir / "bench.olm";
        auto start = Clock::now();
        WriteArchive(path);
        const uint64_t fileSize = std::filesystem::file_size(path);
        std::printf("archive: %s, %.1f MB, written in %.1f s\n", path.c_str(), static_cast<double>(fileSize) / 1e6,
                    Seconds(start));

        const std::string cat = "cat '" + path.string() + "' > /dev/null";
        std::system(cat.c_str());  // warm the page cache the same way for every reader
        start = Clock::now();
        if (std::system(cat.c_str()) != 0) throw std::runtime_error("cat failed");
        Report("cat FILE > /dev/null", fileSize, Seconds(start));

        Measure(path, "central-directory");
        // With --keep, the archive left behind is the one with the defaced end record.
        DefaceEndRecord(path);
        Measure(path, "local-header");

        if (!keep) std::filesystem::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_archive_read: %s\n", e.what());
        // dir is still empty if making the temp folder itself failed, and then there is nothing to
        // delete.
        if (!dir.empty() && !keep) std::filesystem::remove_all(dir);
        return 1;
    }
    return 0;
}
