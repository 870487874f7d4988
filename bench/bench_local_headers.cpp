// The reading of an archive by its local headers (no central directory) on sizes
// nothing vouches for: times `menvara-cli list` as a process of its own, as a
// user runs it, on four layouts at two sizes each, and shows its peak memory and
// the items it lists.
// Reading must cost time about linear in the file and in its entries, whatever
// the sizes claim.
//
//   same-end    N stored messages whose sizes all run to 10 bytes before the end of
//               the file, inside a 64 KiB tail entry (N = 5,000 and 20,000)
//   nested      the same, message k's running to 10 + k bytes before the end
//   following   N stored messages that give their sizes after their data, with no
//               descriptor to end them (N = 5,000 and 20,000)
//   tail        M such messages in front of a 256 MiB tail entry (M = 50 and 400)
//
// The last two end with one message that reads, so that the archive opens.
//
//   header-like  three messages, the first with a stored attachment of A MiB
//               (200) of bytes that read as whole local headers one after
//               another, its header's sizes 0 (its CRC-32 kept); beside the same
//               archive with random bytes in the attachment. Listed and exported
//               (mbox): the header-like bytes may cost no more than the scan.
//
//   bench_local_headers [--small N1 --large N2] [--tail-small M1 --tail-large M2]
//                       [--tail-mb T] [--attachment-mb A] [--only-attachment]
//                       [--dir DIR] [--keep] [--cli PATH]
//
// The command is the menvara-cli built beside this program unless --cli names one
// (so an older build can be timed on the same archives). Not run by the tests.
#include "bench/BenchSupport.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace menvara::test;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

fs::path cliPath = MENVARA_CLI_PATH;

std::string MessageName(size_t i) {
    return std::string(kOlmLocalMessages) + "/Inbox/message_" + std::to_string(100000 + i) + ".xml";
}

std::string TailName() {
    return std::string(kOlmLocalMessages) + "/Inbox/" + std::string(kOlmAttachmentsFolder) + "/tail";
}

std::string Filler(size_t size, size_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + (i >> 5)) % 26);
    return s;
}

enum class Layout { SameEnd, Nested, Following };

// `messages` stored messages of about 300 bytes without a central directory,
// written to `path`: with sizes that run near the end of the file, inside a tail
// entry of 64 KiB, or giving their sizes after their data with no descriptor to
// end them.
void WriteMessages(const fs::path& path, size_t messages, Layout layout) {
    const bool following = layout == Layout::Following;
    const size_t nestedTail = following ? 0 : 64 * 1024;
    ZipEntryOptions options;
    if (following) {
        options.sizes = ZipSizes::Plain32;
        options.dataDescriptor = true;
        options.descriptorSignature = false;
    }
    std::string bytes = BuildZip(
        [&](ZipWriter& w) {
            for (size_t i = 0; i < messages; ++i) w.AddFile(MessageName(i), Filler(280 + i % 40, i), options);
            if (nestedTail != 0) w.AddFile(TailName(), Filler(nestedTail, 1));
            // One message that reads, so that the archive opens as one of Outlook's.
            else if (following) w.AddFile(MessageName(messages), Filler(300, messages));
        },
        {.centralDirectory = false});
    const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(bytes);
    if (layout == Layout::Nested) NestSpansToTheEnd(bytes, records, messages);
    for (size_t i = 0; layout == Layout::SameEnd && i < messages; ++i) {
        const uint64_t size = bytes.size() - 10 - records[i].dataOffset;
        SetLocalSizesOf(bytes, records[i], size, size);
    }
    WriteFileBytes(path, bytes);
}

// A stored entry of `tailBytes` inserted before the last entry of the archive at `path`.
void InsertTail(const fs::path& path, size_t tailBytes) {
    const std::string existing = ReadFileBytes(path);
    const size_t last = existing.rfind("PK\x03\x04");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(existing.data(), static_cast<std::streamsize>(last));
    // The writer's offsets start at zero; a local header does not depend on them.
    ZipWriter w(out);
    w.AddFile(TailName(), Filler(tailBytes, 2));
    out.write(existing.data() + last, static_cast<std::streamsize>(existing.size() - last));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes an archive in a child process, so that this process, whose peak memory
// a process it starts inherits, never holds it.
template <typename Write>
void WriteInChild(Write&& write) {
    if (RunInChild([&] {
            write();
            return 0;
        }) != 0)
        throw std::runtime_error("cannot write a benchmark archive");
}

// The items the listing shows: the sum of the counts its folder lines end with ("Inbox  [20000]").
uint64_t ItemsListed(const fs::path& log) {
    std::ifstream in(log);
    uint64_t items = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.rfind("  [");
        if (open != std::string::npos && !line.empty() && line.back() == ']')
            items += std::strtoull(line.c_str() + open + 3, nullptr, 10);
    }
    return items;
}

void ListOnce(const std::string& layout, size_t entries, const fs::path& archive, const fs::path& dir) {
    const fs::path log = dir / "list.log";
    const ProgramRun run = RunProgram(cliPath, {"list", archive.string()}, log);
    const double mb = static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0);
    std::printf("%-10s %7zu entries  %8.1f MB  %9.2f s  peak %7.1f MB  exit %d  %7llu items listed\n",
                layout.c_str(), entries, mb, run.seconds, run.peakMb, run.status,
                static_cast<unsigned long long>(ItemsListed(log)));
    std::fflush(stdout);
    if (run.status != 0 && run.status != 2) std::fprintf(stderr, "  menvara-cli list failed; see %s\n", log.c_str());
}

// Three messages without a central directory, the first with a stored
// attachment of `megabytes` MiB, header-like or random, whose header's sizes
// are 0 (its CRC-32 kept).
void WriteAttachmentArchive(const fs::path& path, size_t megabytes, bool headerLike) {
    std::string data;
    if (headerLike) {
        data = HeaderLikeBytes(megabytes << 20);
    } else {
        data.resize(megabytes << 20);
        std::mt19937_64 random(7);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(data.data() + i, &v, 8);
        }
    }
    std::ostringstream out;
    OlmBuilder b(out);
    for (int i = 0; i < 3; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.messageId = "bench-" + std::to_string(i) + "@example.com";
        m.from = {"Sender", "sender@example.com"};
        m.body = "Body " + std::to_string(i) + "\n";
        if (i == 0) m.attachments.push_back({"big.zip", "application/zip", "", std::move(data)});
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    }
    b.Finish({.centralDirectory = false});
    std::string bytes = std::move(out).str();
    SetLocalSizes(bytes, std::string(kOlmLocalMessages) + "/Inbox/" + std::string(kOlmAttachmentsFolder) +
                             "/bench-0@example.com_0000",
                  0, 0);
    WriteFileBytes(path, bytes);
}

ProgramRun ExportOnce(const std::string& label, const fs::path& archive, const fs::path& dir) {
    const fs::path out = dir / "export-out";
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path log = dir / "export.log";
    const ProgramRun run = RunProgram(cliPath, {"export", "--format", "mbox", "--to", out.string(), archive.string()}, log);
    std::printf("%-12s export  %9.2f s  peak %7.1f MB  exit %d\n", label.c_str(), run.seconds, run.peakMb, run.status);
    std::fflush(stdout);
    fs::remove_all(out);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    size_t small = 5000, large = 20000, tailSmall = 50, tailLarge = 400, tailMb = 256, attachmentMb = 200;
    fs::path dir;
    bool keep = false, onlyAttachment = false;
    for (int i = 1; i < argc; ++i) {
        auto number = [&](size_t& into) { into = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10)); };
        if (std::strcmp(argv[i], "--small") == 0 && i + 1 < argc) number(small);
        else if (std::strcmp(argv[i], "--large") == 0 && i + 1 < argc) number(large);
        else if (std::strcmp(argv[i], "--tail-small") == 0 && i + 1 < argc) number(tailSmall);
        else if (std::strcmp(argv[i], "--tail-large") == 0 && i + 1 < argc) number(tailLarge);
        else if (std::strcmp(argv[i], "--tail-mb") == 0 && i + 1 < argc) number(tailMb);
        else if (std::strcmp(argv[i], "--attachment-mb") == 0 && i + 1 < argc) number(attachmentMb);
        else if (std::strcmp(argv[i], "--only-attachment") == 0) onlyAttachment = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else if (std::strcmp(argv[i], "--cli") == 0 && i + 1 < argc) cliPath = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_local_headers [--small N1 --large N2] [--tail-small M1 --tail-large M2] "
                         "[--tail-mb T] [--attachment-mb A] [--only-attachment] [--dir DIR] [--keep] [--cli PATH]\n");
            return 2;
        }
    }
    try {
        if (!fs::exists(cliPath)) throw std::runtime_error(cliPath.string() + " not found (build menvara-cli or give --cli)");
        if (dir.empty()) dir = MakeTempDir("menvara-bench-local-headers");
        fs::create_directories(dir);
        std::printf("menvara-cli list, archives without a central directory (%s)\n", cliPath.c_str());
        const std::pair<const char*, Layout> layouts[] = {
            {"same-end", Layout::SameEnd}, {"nested", Layout::Nested}, {"following", Layout::Following}};
        for (const auto& [label, layout] : layouts) {
            if (onlyAttachment) break;
            for (const size_t n : {small, large}) {
                const fs::path archive = dir / (std::string(label) + "-" + std::to_string(n) + ".olm");
                WriteInChild([&] { WriteMessages(archive, n, layout); });
                ListOnce(label, n, archive, dir);
                if (!keep) fs::remove(archive);
            }
        }
        for (const size_t n : {tailSmall, tailLarge}) {
            if (onlyAttachment) break;
            const fs::path archive = dir / ("tail-" + std::to_string(n) + ".olm");
            WriteInChild([&] {
                WriteMessages(archive, n, Layout::Following);
                InsertTail(archive, tailMb * 1024 * 1024);
            });
            ListOnce("tail", n, archive, dir);
            if (!keep) fs::remove(archive);
        }
        // An attachment full of header-like bytes against one of random bytes.
        ProgramRun runs[2][2];
        for (const bool headerLike : {false, true}) {
            const std::string label = headerLike ? "header-like" : "random";
            const fs::path archive = dir / (label + "-" + std::to_string(attachmentMb) + ".olm");
            WriteInChild([&] { WriteAttachmentArchive(archive, attachmentMb, headerLike); });
            const fs::path log = dir / "list.log";
            runs[headerLike][0] = RunProgram(cliPath, {"list", archive.string()}, log);
            std::printf("%-12s list    %9.2f s  peak %7.1f MB  exit %d  (%zu MiB attachment)\n", label.c_str(),
                        runs[headerLike][0].seconds, runs[headerLike][0].peakMb, runs[headerLike][0].status,
                        attachmentMb);
            runs[headerLike][1] = ExportOnce(label, archive, dir);
            if (!keep) fs::remove(archive);
        }
        for (int k = 0; k < 2; ++k) {
            std::printf("header-like / random, %s: %.2fx the time\n", k == 0 ? "list" : "export",
                        runs[1][k].seconds / std::max(runs[0][k].seconds, 1e-3));
        }
        if (!keep) fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_local_headers: %s\n", e.what());
        return 1;
    }
    return 0;
}
