// Opens fixture archives of 10,000 and 100,000 messages (each message with one
// attachment entry, spread over nested mail folders) as archive stores and
// reports, per size, the time of OpenStore and the peak memory of a process that
// did nothing but open the store. Both should grow linearly with the number of
// entries. The archives are written to a temp folder and deleted afterwards.
// Not run by the tests.
//
//   bench_archive_open [MESSAGES] [--keep]
#include "bench/BenchSupport.h"
#include "olm/OLMArchiveStore.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
using namespace menvara::bench;

namespace {

void WriteArchive(const std::filesystem::path& path, unsigned messages) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilder builder(out);
    const char* folders[] = {"Inbox", "Inbox/Projects", "Inbox/Projects/2024", "Sent Items", "Archive/2023"};
    const std::string local(kOlmLocalMessages);
    for (unsigned i = 0; i < messages; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.messageId = "bench-" + std::to_string(i) + "@example.com";
        m.from = {"Ann", "ann@example.com"};
        m.to = {{"Ben", "ben@example.com"}};
        m.body = "Body.\n";
        m.attachments = {{"a.txt", "text/plain", "", "x"}};
        builder.AddMessage(local + "/" + folders[i % 5], m);
    }
    builder.Finish();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs in a child process so that the peak memory is that of the opening alone.
int OpenInChild(const std::filesystem::path& path) {
    return RunInChild([&] {
        const double before = PeakMegabytes();
        const auto start = Clock::now();
        auto store = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
        const OpenStatus answer = store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
        const double seconds = Seconds(start);
        const double peak = PeakMegabytes();
        const int64_t items = store->GetTotalItemCount(AssetType::Any);
        std::printf("%-22s answer %d  %9lld items  %8.3f s  peak %8.1f MB (%.1f MB before opening)\n",
                    path.filename().c_str(), StatusCode(answer), static_cast<long long>(items), seconds, peak, before);
        return answer == OpenStatus::Ok ? 0 : 1;
    });
}

}  // namespace

int main(int argc, char** argv) {
    unsigned messages = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else messages = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10));
    }
    const std::filesystem::path dir = MakeTempDir("menvara-bench-open");
    int failed = 0;
    try {
        for (unsigned n : {messages / 10, messages}) {
            const auto path = dir / ("open-" + std::to_string(n) + ".olm");
            WriteArchive(path, n);
            std::printf("%u messages, %u entries, %.1f MB archive\n", n, 2 * n,
                        static_cast<double>(std::filesystem::file_size(path)) / 1e6);
            failed |= OpenInChild(path);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_archive_open: %s\n", e.what());
        failed = 1;
    }
    if (keep) std::printf("archives kept in %s\n", dir.c_str());
    else std::filesystem::remove_all(dir);
    return failed;
}
