// Export benchmark: generates an .olm archive of mail (spread over many folders, a
// third of the messages with an attachment) plus contacts and calendars, then
// exports it with the export command to plain MBOX and to EML, each in a child
// process of its own, and reports seconds, MB/s of archive, messages per second and
// the child's peak memory, next to `cp` of the archive on the same disk. The peak
// memory should stay bounded by the largest item, not grow with the archive: what
// grows with the archive is only the archive store's entry index, shown as the peak
// once the archive is opened.
//
//   bench_export [--messages N] [--folders F] [--dir DIR] [--keep]
//
// Defaults: 5,000 messages in 200 folders (about 200 MB). The full size of the
// project's performance target is --messages 50000 (about 2 GiB); it needs that
// much free space twice over (archive and output) and takes minutes.
// Not run by the tests.
#include "app/ExportCommand.h"
#include "app/ExportProgressPresenter.h"
#include "app/PemroAppInfo.h"
#include "bench/BenchSupport.h"
#include "engine/AssetTypes.h"
#include "engine/MimeHelpers.h"
#include "olm/OLMArchiveStore.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBodyBytes = 4 * 1024;
constexpr size_t kAttachmentBytes = 110 * 1024;  // every third message: ~41 KB per message on average

std::string Filler(size_t bytes, unsigned seed) {
    // Text lines (mail bodies) or random bytes (attachments) of the given size.
    std::mt19937 random(seed);
    std::string s(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('a' + random() % 26);
    for (size_t i = 72; i < bytes; i += 73) s[i] = '\n';
    return s;
}

// Answers the number of contacts and of appointments written.
std::pair<size_t, size_t> WriteArchive(const fs::path& path, unsigned messages, unsigned folders) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilder builder(out);
    const std::string local(kOlmLocalMessages);
    const std::string body = Filler(kBodyBytes, 1);
    std::string attachment = Filler(kAttachmentBytes, 2);
    for (unsigned i = 0; i < messages; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.messageId = "bench-" + std::to_string(i) + "@example.com";
        m.from = {"Ann", "ann@example.com"};
        m.to = {{"Ben", "ben@example.com"}};
        m.body = body;
        if (i % 3 == 0) {
            attachment[i % attachment.size()] = static_cast<char>('A' + i % 26);
            m.attachments = {{"report-" + std::to_string(i) + ".bin", "application/octet-stream", "", attachment}};
        }
        const unsigned folder = i % folders;
        builder.AddMessage(local + "/Folder " + std::to_string(folder / 20) + "/Sub " + std::to_string(folder), m);
    }
    std::vector<OlmContactItem> contacts;
    std::vector<OlmAppointmentItem> appointments;
    for (int round = 0; round < 100; ++round) {
        for (auto c : SampleContacts()) contacts.push_back(c);
        for (auto a : SampleAppointments()) {
            if (!a.uuid.empty()) a.uuid.append(1, '-').append(std::to_string(round));
            appointments.push_back(a);
        }
    }
    AddContactsDocument(builder, kOlmLocalContacts, contacts);
    AddCalendarDocument(builder, kOlmLocalCalendar, appointments);
    builder.Finish();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return {contacts.size(), appointments.size()};
}

class SilentView : public menvara::app::IExportProgressView {
public:
    void PostProgressMessage(const std::wstring&) override {}
    void PostFilePath(const std::wstring&) override {}
    void PostCurrentProgressLabel(const std::wstring&) override {}
    void PostCurrentProgressValue(double) override {}
    void PostOverallFoldersLabel(const std::wstring&) override {}
    void PostOverallItemsLabel(const std::wstring&) override {}
    void PostOverallProgressValue(double) override {}
};

void CollectFolders(const IAssetFolderPtr& folder, std::vector<IAssetFolderPtr>& out) {
    if (!folder) return;
    if (folder->GetFolderType() != FolderType::StoreRoot) out.push_back(folder);
    for (const auto& child : folder->GetChildFolders()) CollectFolders(child, out);
}

// Child process: opens the archive, exports it, prints one result line.
int ExportInChild(const fs::path& archive, const fs::path& destination, int formatIndex, const char* label,
                  unsigned messages) {
    return RunInChild([&] {
        const auto start = Clock::now();
        auto store = std::make_shared<OLMArchiveStore>(archive.string(), L"", ":memory:");
        if (store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr) != OpenStatus::Ok) return 3;
        const double opened = PeakMegabytes();  // the archive's own index, before any item is exported
        menvara::app::ExportRequest request;
        request.stores = {store};
        CollectFolders(store->GetRootFolder(FolderType::StoreRoot), request.folders);
        request.outputFormatIndex = formatIndex;
        request.destination = destination.string();
        SilentView view;
        menvara::app::ExportCommand command;
        const auto result =
            command.Run(request, std::make_shared<menvara::app::ExportProgressPresenter>(view));
        const double seconds = Seconds(start);
        const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
        std::printf("%-5s  %8.2f s  %8.1f MB/s  %9.0f msgs/s  peak %7.1f MB (%.1f MB once opened)  outcome %d  "
                    "written %lld  failed %lld\n",
                    label, seconds, mb / seconds, messages / seconds, PeakMegabytes(), opened,
                    StatusCode(result.outcome),
                    static_cast<long long>(result.processed), static_cast<long long>(result.failed));
        return 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    unsigned messages = 5000;
    unsigned folders = 200;
    fs::path dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) messages = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--folders") == 0 && i + 1 < argc) folders = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else {
            std::fprintf(stderr, "usage: bench_export [--messages N] [--folders F] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    if (folders == 0) folders = 1;
    try {
        AssignAppInfo(std::make_shared<menvara::app::PemroAppInfo>());
        InitializeGMime();
        if (dir.empty()) dir = MakeTempDir("menvara-bench-export");
        fs::create_directories(dir);
        const fs::path archive = dir / "bench.olm";
        const auto writeStart = Clock::now();
        const auto [contacts, appointments] = WriteArchive(archive, messages, folders);
        const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
        std::printf("archive: %u messages in %u folders, %zu contacts, %zu appointments, %.1f MB (written in %.1f s)\n",
                    messages, folders, contacts, appointments, mb, Seconds(writeStart));
        std::printf("largest item: about %.1f MB (a message with its attachment)\n",
                    (kBodyBytes + kAttachmentBytes) * 4.0 / 3.0 / 1e6);

        const auto cpStart = Clock::now();
        const std::string cp = "cp '" + archive.string() + "' '" + (dir / "copy.olm").string() + "'";
        if (std::system(cp.c_str()) != 0) throw std::runtime_error("cp failed");
        const double cpSeconds = Seconds(cpStart);
        std::printf("%-5s  %8.2f s  %8.1f MB/s\n", "cp", cpSeconds, mb / cpSeconds);
        fs::remove(dir / "copy.olm");

        int failures = 0;
        failures += ExportInChild(archive, dir / "mbox", menvara::app::OutputFormatIndex::Mbox, "mbox", messages);
        failures += ExportInChild(archive, dir / "eml", menvara::app::OutputFormatIndex::Eml, "eml", messages);
        if (!keep) fs::remove_all(dir);
        else std::printf("kept in %s\n", dir.string().c_str());
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
}
