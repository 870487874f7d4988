// Fuzz target of the archive reader: opens arbitrary bytes as an archive, lists
// every entry and reads each one whole and in blocks, in central-directory mode
// (when libzip accepts the bytes) and in local-header mode (the same bytes with
// every end-of-central-directory signature defaced, so libzip refuses them).
#include "olm/OLMFileProxy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_archive: %s\n", what);
    std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::error_code ec;
        const std::filesystem::path dir =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        return (dir / ("menvara-fuzz-" + std::to_string(::getpid()) + ".olm")).string();
    }();
    return path;
}

void WriteScratch(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr) Fail("cannot create the scratch file");
    if (size != 0 && std::fwrite(data, 1, size, f) != size) Fail("cannot write the scratch file");
    std::fclose(f);
}

// Reads the open entry in blocks; answers false when Read reported an error.
bool StreamEntry(OLMFileProxy& proxy, ByteVector& out) {
    unsigned char block[5700];
    for (int guard = 0; guard < 1 << 20; ++guard) {
        const int64_t n = proxy.Read(block, sizeof block);
        if (n < 0) return false;
        if (n == 0) return true;
        if (static_cast<uint64_t>(n) > sizeof block) Fail("Read answered more than asked");
        out.insert(out.end(), block, block + n);
    }
    return true;
}

void Exercise(const uint8_t* data, size_t size) {
    WriteScratch(data, size);
    OLMFileProxy proxy(ScratchPath());
    if (!proxy.Open()) return;
    const bool local = proxy.GetMode() == OLMFileProxy::Mode::LocalHeaders;

    std::vector<ZipEntryInfo> entries;
    proxy.Rewind();
    ZipEntryInfo info;
    while (entries.size() < 4096 && proxy.NextEntry(info)) entries.push_back(info);

    // A second listing gives the same entries.
    proxy.Rewind();
    for (const ZipEntryInfo& first : entries) {
        if (!proxy.NextEntry(info)) Fail("second listing ended early");
        if (info.name != first.name || info.position != first.position || info.size != first.size) {
            Fail("second listing differs");
        }
    }

    for (const ZipEntryInfo& entry : entries) {
        ByteVector whole{'x'};
        const bool wholeOk = proxy.ReadEntry(entry.position, whole);
        if (!wholeOk && whole.size() != 1) Fail("failed ReadEntry changed the vector");
        if (wholeOk && local && whole.size() != 1 + entry.size) Fail("ReadEntry size differs from the listing");

        ByteVector streamed;
        bool streamOk = false;
        if (proxy.OpenEntryAt(entry.position) && proxy.Seek(0, 0)) streamOk = StreamEntry(proxy, streamed);
        if (wholeOk && streamOk && !std::equal(whole.begin() + 1, whole.end(), streamed.begin(), streamed.end())) {
            Fail("streamed bytes differ from ReadEntry");
        }
        // Moving back and reading again gives the same bytes.
        if (streamOk && !streamed.empty() && proxy.Seek(streamed.size() / 2, 2)) {
            ByteVector tail;
            if (StreamEntry(proxy, tail) &&
                !std::equal(tail.begin(), tail.end(), streamed.end() - static_cast<std::ptrdiff_t>(tail.size()))) {
                Fail("bytes after Seek differ");
            }
        }
        proxy.CloseEntry();
        unsigned char probe[16];
        if (proxy.Read(probe, sizeof probe) != 0) Fail("Read after CloseEntry answered bytes");
    }

    // Positions that no listing gave.
    if (size >= 8) {
        uint64_t position = 0;
        std::memcpy(&position, data, sizeof position);
        ByteVector bytes;
        proxy.ReadEntry(position % (size + 1), bytes);
        proxy.ReadEntry(position, bytes);
        if (proxy.OpenEntryAt(position % (size + 1))) {
            ByteVector streamed;
            StreamEntry(proxy, streamed);
        }
        proxy.CloseEntry();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Exercise(data, size);

    std::vector<uint8_t> defaced(data, data + size);
    bool changed = false;
    for (size_t i = 0; i + 4 <= defaced.size(); ++i) {
        if (defaced[i] == 'P' && defaced[i + 1] == 'K' && defaced[i + 2] == 5 && defaced[i + 3] == 6) {
            defaced[i + 3] = 7;
            changed = true;
        }
    }
    if (changed) Exercise(defaced.data(), defaced.size());
    std::remove(ScratchPath().c_str());
    return 0;
}
