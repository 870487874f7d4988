/*
 * Gives fuzz programs scratch files on disk, a fixed host setup and a walk that drives the asset
 * writers over a folder tree. The scratch functions all go through one folder path, fixed at first
 * use and kept for the life of the process. The walk recurses through child folders under one
 * shared item limit and discards the output. A scratch file that cannot be written, or an iterator
 * that contradicts itself, ends in an abort, which a fuzzer records as a crash.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "common/DVContainerData.h"
#include "engine/IAsset.h"
#include "engine/IAssetFolder.h"
#include "engine/MimeHelpers.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace menvara::fuzz {

void Fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::abort();
}

const std::filesystem::path& ScratchDir() {
    // The static initialiser runs once; the process id in the name keeps fuzz processes running
    // side by side out of each other's files.
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("menvara-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::filesystem::path WriteScratch(std::string_view name, const uint8_t* data, size_t size) {
    // Pass a relative name: joining an absolute one would replace the scratch folder.
    const std::filesystem::path path = ScratchDir() / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) Fail("fuzz", "cannot create the scratch file");
    // Empty input skips the write, so data may be null then, and leaves an empty file.
    if (size != 0 && std::fwrite(data, 1, size, f) != size) Fail("fuzz", "cannot write the scratch file");
    std::fclose(f);
    return path;
}

void ClearScratch() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void PinHost() {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ::InitializeGMime();
}

size_t WriteEveryAsset(const std::shared_ptr<DrovaneMIMEEngineCommon::IAssetFolder>& folder, size_t limit,
                       int depth) {
    using namespace DrovaneMIMEEngineCommon;
    size_t written = 0;
    // Depths 0 to 64 are walked, which bounds the recursion on deep or cyclic folder trees.
    if (!folder || depth > 64) return 0;
    if (auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr)) {
        int64_t count = -1;
        // The count is discarded; IsValid and the limit end the loop.
        it->GetItemCount(count);
        if (it->Begin() == 0) {
            for (; it->IsValid() && written < limit; it->Increment()) {
                auto result = it->Current();
                if (!result) Fail("fuzz", "an iterator that is valid answered no result");
                auto asset = result->GetAsset();
                // Items without an asset do not count towards the limit.
                if (!asset) continue;
                ++written;
                asset->GetDescription();
                NullStream out;
                // The first matching interface decides the writer; an asset matching none still
                // counts as written.
                if (auto mail = std::dynamic_pointer_cast<IEmailAsset>(asset)) {
                    auto bytes = std::make_shared<std::vector<unsigned char>>();
                    mail->WriteTo(std::make_shared<DVVectorData>(bytes));
                    mail->WriteMboxEntry(out);
                } else if (auto contact = std::dynamic_pointer_cast<IContactAsset>(asset)) {
                    for (int flavour = 0; flavour < 3; ++flavour) contact->WriteVCard(out, flavour);
                } else if (auto event = std::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
                    event->WriteICS(out, 0);
                } else if (auto task = std::dynamic_pointer_cast<ITaskAsset>(asset)) {
                    task->WriteICS(out, 0, 0);
                } else if (auto note = std::dynamic_pointer_cast<INoteAsset>(asset)) {
                    note->WriteNote(out);
                }
            }
        }
        // Reached even when Begin fails.
        it->Close();
    }
    for (const auto& child : folder->GetChildFolders()) {
        if (written >= limit) break;
        // The child gets only what is left: with limit 10 and 4 written, it may write 6. The check
        // above keeps the subtraction from wrapping.
        written += WriteEveryAsset(child, limit - written, depth + 1);
    }
    return written;
}

}  // namespace menvara::fuzz
