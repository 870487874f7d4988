/*
 * Builds a one-message archive on disk with OlmBuilder, then reopens the file and overwrites 40
 * bytes of the first attachment's entry in place, so the file keeps its length and the other
 * entries stay where they were.
 */
#include "tests/support/DamagedAttachmentArchive.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/OlmBuilder.h"

namespace menvara::test {

std::string WriteDamagedAttachmentArchive(const std::filesystem::path& path) {
    OlmMessage m;
    m.subject = "Damaged";
    m.messageId = "small@example.com";
    m.from = {"Ann", "ann@example.com"};
    m.to = {{"Bob", "bob@example.com"}};
    m.body = "Line one\nLine two\n";
    std::string text;
    // The factor 7919 scatters the numbers (0, 919, 838 and so on), which keeps the deflated text
    // from shrinking to a few bytes.
    for (int k = 0; k < 400; ++k) text += "line " + std::to_string(k * 7919 % 1000) + " of the report\n";
    m.attachments = {{"report.txt", "text/plain", "", text}, {"after.txt", "text/plain", "", "after"}};
    const std::string folder = std::string(kOlmLocalMessages) + "/Inbox";
    {
        // The inner block closes the stream, so the archive is fully written before it is opened
        // again.
        std::ofstream out(path, std::ios::binary);
        OlmBuilderOptions options;
        options.entry.method = ZipMethod::Deflated;
        OlmBuilder builder(out, options);
        builder.AddMessage(folder, m);
        builder.Finish();
    }
    const std::string stem = m.messageId + "_0000";
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The attachment is written before the message that lists it, so the first match is the name
    // in its local header.
    const size_t name = bytes.find(stem);
    if (name == std::string::npos) throw std::runtime_error("no attachment entry in " + path.string());
    // Past the local header's name, well inside the compressed data.
    file.seekp(static_cast<std::streamoff>(name + 80));
    // The stem has 22 characters, so offset 80 from its start lies 58 bytes past the name.
    file.write(std::string(40, '\xff').data(), 40);
    if (!file.flush()) throw std::runtime_error("cannot damage " + path.string());
    return folder + "/" + std::string(kOlmAttachmentsFolder) + "/" + stem;
}

}  // namespace menvara::test
