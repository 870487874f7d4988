// Writes into one Entourage archive package: 20,000 contacts and 20,000 events (one
// file each, so every name is probed once) and 50,000 messages spread over 2,000 mail
// folders written one after another; prints items per second and the file handles
// the process holds at the end (the mailboxes are closed when each folder ends). The
// package goes to a temp folder that is deleted afterwards. Not run by the tests.
//
//   bench_entourage_package [--keep]
#include "bench/BenchSupport.h"
#include "formats/MSEAssetStore.h"
#include "formats/OutputMSEStoreProvider.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kContacts = 20000;
constexpr int kEvents = 20000;
constexpr int kFolders = 2000;
constexpr int kMessagesPerFolder = 25;

size_t OpenHandles() {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

std::shared_ptr<IAsset> Asset(int kind, int i) {
    menvara::test::ScriptedItem item;
    item.kind = kind;
    item.body = "Item number " + std::to_string(i) + " with a little text to write";
    return menvara::test::MakeScriptedAsset(item);
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    const fs::path dir = menvara::test::MakeTempDir("menvara-bench-entourage");
    auto source = menvara::test::ScriptedSourceStore::Create(L"Archive");
    source->Open();
    auto contactsFolder = source->AddFolder(nullptr, L"Contacts", FolderType::Contacts);
    OutputMSEStoreProvider provider(dir.string(), L"Converted Entourage Archive", false, false);
    const size_t handlesBefore = OpenHandles();

    auto start = Clock::now();
    auto contacts = provider.GetOutputFolder(contactsFolder, Asset(AssetType::Contact, 0), false);
    for (int i = 0; i < kContacts; ++i) contacts->AddAsset(Asset(AssetType::Contact, i), nullptr, nullptr, nullptr, "");
    double s = Seconds(start);
    std::printf("%-36s %8.3f s  %9.0f items/s\n", "contacts, one file each", s, kContacts / s);

    start = Clock::now();
    auto calendar = provider.GetOutputFolder(contactsFolder, Asset(AssetType::CalendarEvent, 0), false);
    for (int i = 0; i < kEvents; ++i)
        calendar->AddAsset(Asset(AssetType::CalendarEvent, i), nullptr, nullptr, nullptr, "");
    s = Seconds(start);
    std::printf("%-36s %8.3f s  %9.0f items/s\n", "events, one file each", s, kEvents / s);

    start = Clock::now();
    for (int f = 0; f < kFolders; ++f) {
        auto folder = source->AddFolder(nullptr, L"Folder " + std::to_wstring(f));
        auto out = provider.GetOutputFolder(folder, Asset(AssetType::Email, 0), false);
        out->BeginWrite(folder, nullptr, nullptr);
        for (int i = 0; i < kMessagesPerFolder; ++i)
            out->AddAsset(Asset(AssetType::Email, i), nullptr, nullptr, nullptr, "");
        out->EndWrite(folder, nullptr, nullptr);
    }
    s = Seconds(start);
    std::printf("%-36s %8.3f s  %9.0f items/s\n", "messages over 2,000 mail folders", s,
                kFolders * kMessagesPerFolder / s);
    std::printf("file handles held: %zu before, %zu after\n", handlesBefore, OpenHandles());

    provider.CloseOutputStores(nullptr, nullptr);
    if (keep) std::printf("package kept in %s\n", dir.string().c_str());
    else fs::remove_all(dir);
    return 0;
}
