// Converts 10,000 synthesised archive messages (plain and HTML bodies, an inline
// image and a file attachment each) to RFC 822 text, in EML and in MBOX mode, and
// reports messages per second and MB/s of text written. The archive is made by the
// fixture builder in a temp folder and deleted afterwards. Not run by the tests.
//
//   bench_rfc822 [--keep]
#include "bench/BenchSupport.h"
#include "engine/MimeHelpers.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"
#include "olm/OLMMessageToRFCConverter.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <streambuf>
#include <string>
#include <vector>

using namespace menvara::test;
using namespace menvara::bench;

namespace {

constexpr unsigned kMessages = 10000;

// Counts what is written and keeps nothing, so the rate is the converter's own.
class CountingBuffer : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    // Reports all n bytes as taken; a smaller answer would make the stream set its bad bit and
    // stop the output.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
    // The buffer sets up no put area, so single characters put into it arrive here one by one.
    // not_eof turns an eof argument into another value, since returning eof would mean failure;
    // such a call adds nothing to the count.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return traits_type::not_eof(c);
    }
};

// A xorshift generator that keeps the low byte of each state. The same seed gives the same bytes,
// so runs can be compared. Setting the lowest bit keeps the state from being 0, from which it
// would yield zeros for ever; it also makes seeds 4 and 5 give the same bytes.
std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed | 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

void WriteArchive(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilder builder(out);
    // Both blocks are made once and go into each message: 12 + 48 = 60 KiB, or about 614 MB of
    // attachment data over 10,000 messages.
    const std::string image = Noise(12 * 1024, 7);
    const std::string file = Noise(48 * 1024, 11);
    std::string paragraph;
    for (int k = 0; k < 20; ++k) paragraph += "The quarterly numbers are in and they look better than expected. ";
    for (unsigned i = 0; i < kMessages; ++i) {
        OlmMessage m;
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows, and \x9fe would be read as one character too large for a char.
        m.subject = "Report " + std::to_string(i) + " \xe2\x80\x93 Gr\xc3\xbc\xc3\x9f" "e";
        m.messageId = "bench-" + std::to_string(i) + "@example.com";
        m.from = {"Ann Sender", "ann@example.com"};
        m.to = {{"Bob", "bob@example.com"}, {"Carol", "carol@example.com"}};
        m.cc = {{"Dan", "dan@example.org"}};
        // The cid has to equal the content id given to chart.png below: message 5 refers to
        // cid:img5@x and its image carries img5@x. The report has an empty id and is not referred
        // to.
        m.htmlBody = "<html><body><p>" + paragraph + "</p><p><img src=\"cid:img" + std::to_string(i) +
                     "@x\"></p><p>" + paragraph + "</p></body></html>";
        m.attachments = {{"chart.png", "image/png", "img" + std::to_string(i) + "@x", image},
                         {"report.pdf", "application/pdf", "", file}};
        builder.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    }
    builder.Finish();
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    InitializeGMime();
    const std::filesystem::path dir = MakeTempDir("menvara-bench-rfc822");
    const std::filesystem::path path = dir / "mail.olm";
    try {
        auto start = Clock::now();
        WriteArchive(path);
        std::printf("archive of %u messages written in %.2f s (%.1f MB)\n", kMessages, Seconds(start),
                    static_cast<double>(std::filesystem::file_size(path)) / 1e6);

        // Stays open through both conversion passes, as each Convert call is handed it along with
        // the message.
        OLMFileProxy archive(path.string());
        if (!archive.Open()) throw std::runtime_error("cannot open " + path.string() + ": " + archive.GetOpenError());
        // Each message document follows its attachment entries; a message gets the
        // positions of its own attachments, as the archive store hands them out.
        std::vector<std::pair<uint64_t, OLMAttachmentPositions>> documents;
        OLMAttachmentPositions pending;
        // The name must start the path or follow a slash: "Inbox/message_00012.xml" matches,
        // "Inbox/my_message_1.xml" does not.
        static const std::regex kMailDocument(R"((^|/)message_\d+\.xml$)");
        archive.Rewind();
        for (ZipEntryInfo info; archive.NextEntry(info);) {
            if (std::regex_search(info.name, kMailDocument)) {
                documents.emplace_back(info.position, std::move(pending));
                // A moved-from container is only sure to be valid, not empty, so it is cleared
                // before it collects the next message's attachments.
                pending.clear();
            } else if (info.name.find(kOlmAttachmentsFolder) != std::string::npos) {
                pending[info.name] = info.position;
            }
        }
        // Reading the documents and building the messages is timed apart, which keeps it out of
        // the conversion rates.
        start = Clock::now();
        std::vector<std::unique_ptr<OLMEmailMessage>> messages;
        messages.reserve(documents.size());
        for (const auto& [position, positions] : documents) {
            ByteVector bytes;
            if (!archive.ReadEntry(position, bytes)) throw std::runtime_error("cannot read a message document");
            messages.push_back(std::make_unique<OLMEmailMessage>(reinterpret_cast<const char*>(bytes.data()),
                                                                 bytes.size(), positions));
        }
        std::printf("%zu message documents read in %.2f s\n", messages.size(), Seconds(start));

        // Both passes convert the same messages already in memory. The counting buffer is new in
        // each, so the MBOX figures do not include the EML bytes.
        for (bool mbox : {false, true}) {
            CountingBuffer buffer;
            std::ostream out(&buffer);
            start = Clock::now();
            for (const auto& message : messages) {
                // A converter per message, seeded with the message's time, as the mail asset does.
                OLMMessageToRFCConverter converter(false, mbox, 1308700090);
                // Any result but 0 ends the whole run with exit code 1, so a rate is printed only
                // when all messages of that pass converted.
                if (converter.Convert(out, message.get(), &archive) != 0) throw std::runtime_error("conversion failed");
            }
            const double seconds = Seconds(start);
            std::printf("%-5s %zu messages in %.2f s: %9.0f messages/s  %8.1f MB/s (%.1f MB written)\n",
                        mbox ? "MBOX" : "EML", messages.size(), seconds,
                        static_cast<double>(messages.size()) / seconds,
                        static_cast<double>(buffer.count) / seconds / 1e6, static_cast<double>(buffer.count) / 1e6);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_rfc822: %s\n", e.what());
        // The archive object belongs to the try block and is already destroyed here, before its
        // file is deleted.
        if (!keep) std::filesystem::remove_all(dir);
        return 1;
    }
    if (keep) std::printf("kept %s\n", path.c_str());
    else std::filesystem::remove_all(dir);
    return 0;
}
