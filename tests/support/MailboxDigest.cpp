/*
 * Hashes bytes through GLib, and digests a mailbox tree by running a Python script in the shell,
 * whose output goes to a file in the scratch folder and is then split into lines.
 */
#include "tests/support/MailboxDigest.h"

#include <glib.h>

#include <stdexcept>

#include "tests/support/CliRun.h"
#include "tests/support/ZipWriter.h"

namespace menvara::test {

std::string Sha256Hex(std::string_view bytes) {
    // GLib allocates the hex string, so it is copied and then released with g_free.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    std::string out(hex);
    g_free(hex);
    return out;
}

std::vector<std::string> MailboxDigest(const std::filesystem::path& root, const std::filesystem::path& scratch) {
    const std::filesystem::path file = scratch / "digest";
    const int code = RunShell(std::string(MENVARA_PYTHON) + " '" + MENVARA_SOURCE_DIR + "/tests/support/mbox_digest.py' '" +
                              root.string() + "' > '" + file.string() + "'");
    if (code != 0) throw std::runtime_error("a mailbox below " + root.string() + " does not parse");
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(file);
    // For "a\nb\n" the position runs 0, 2, 4 and stops at the size, so the final newline adds no
    // empty line.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace menvara::test
