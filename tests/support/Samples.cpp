/*
 * Finds sample files and makes temp folders for tests; an absent sample gives an empty path, not
 * an error.
 */
#include "tests/support/Samples.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace menvara::test {

std::filesystem::path SamplePath(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(MENVARA_SAMPLES_DIR) / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return {};
    return p;
}

bool SamplesRequired() {
    const char* value = std::getenv("MENVARA_REQUIRE_SAMPLES");
    return value != nullptr && std::string(value) == "1";
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
    static std::atomic<int> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path p =
            base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // When the name is taken, create_directory answers false without an error and the loop
        // tries the next number. A real error throws, since retrying could go on forever.
        if (std::filesystem::create_directory(p, ec)) return p;
        if (ec) throw std::filesystem::filesystem_error("cannot create temp folder", p, ec);
    }
}

}  // namespace menvara::test
