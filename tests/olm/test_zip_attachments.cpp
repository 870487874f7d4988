// The archive reader over attachments that hold ZIP structures of their own:
// header-like bytes inside an attachment's data cost no more than reading it,
// give no entry and no problem of their own, and the attachment reads whole.
#include "olm/OLMFileProxy.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// The entries the proxy lists, in order.
std::vector<ZipEntryInfo> ListedEntries(OLMFileProxy& proxy) {
    std::vector<ZipEntryInfo> entries;
    proxy.Rewind();
    ZipEntryInfo info;
    while (proxy.NextEntry(info)) entries.push_back(info);
    return entries;
}

// Without and with the central directory, the attachment's header giving sizes
// of 0 (its CRC-32 kept), or whole; the attachment 2 MiB of whole stored
// entries of 64 bytes each (32,768 headers), or random bytes with such runs.
TEST(ZipInsideAnAttachment, HeaderLikeBytesCostOneReadingAndGiveNoEntry) {
    const fs::path dir = MakeTempDir("menvara-header-like");
    const std::string headerLike = HeaderLikeBytes(2 << 20);
    for (const bool central : {false, true}) {
        for (const bool sizesZero : {true, false}) {
            SCOPED_TRACE(std::string(central ? "with" : "without") + " the directory, sizes " +
                         (sizesZero ? "0" : "whole"));
            const ZipAttachmentArchive a = BuildZipAttachmentArchive(headerLike, "big.zip", central);
            std::string bytes = a.bytes;
            if (sizesZero) SetLocalSizes(bytes, a.attachmentEntry, 0, 0);
            const fs::path path = dir / "header-like.olm";
            WriteFileBytes(path, bytes);
            OLMFileProxy proxy(path.string());
            ASSERT_TRUE(proxy.Open());
            const std::vector<ZipEntryInfo> entries = ListedEntries(proxy);
            // Exactly the archive's own entries, each once.
            EXPECT_EQ(entries.size(), WalkLocalHeaders(a.bytes).size());
            uint64_t attachment = UINT64_MAX;
            for (const ZipEntryInfo& e : entries) {
                EXPECT_EQ(e.name.rfind("h/", 0), std::string::npos) << e.name;
                if (e.name == a.attachmentEntry) attachment = e.position;
            }
            ASSERT_NE(attachment, UINT64_MAX);
            ByteVector read;
            std::string problem;
            EXPECT_EQ(proxy.ReadEntryChecked(attachment, read, problem), OLMFileProxy::EntryState::Intact) << problem;
            EXPECT_TRUE(std::string(read.begin(), read.end()) == headerLike);
            // At most a line per real entry, and the file read a few times at most
            // (the listing, then the attachment itself).
            EXPECT_LE(proxy.GetListingProblems().size(), 2u) << proxy.GetListingProblems().front();
            EXPECT_LE(proxy.GetBytesRead(), 4 * bytes.size() + 65536);
        }
    }
    fs::remove_all(dir);
}

// A central-directory record whose own fields read whole is taken as it stands
// when the record after it has a damaged signature: its name is not stretched
// to reach the next record that reads (only a record without a name that is an
// archive path, or without the Zip64 values it points to, has its name length
// read that way).
TEST(ZipInsideAnAttachment, ARecordThatReadsWholeKeepsItsNameBeforeADamagedRecord) {
    const fs::path dir = MakeTempDir("menvara-record-signature");
    std::string bytes = BuildZip([](ZipWriter& w) {
        w.AddFile("Local/a.xml", "<a>first</a>");
        w.AddFolder("Local/b/");
        w.AddFile("Local/c.xml", "<c>third</c>");
    });
    bytes[FindCentralRecord(bytes, "Local/b/") + 1] = 'X';
    const fs::path path = dir / "record-signature.olm";
    WriteFileBytes(path, bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<ZipEntryInfo> entries = ListedEntries(proxy);
    ASSERT_EQ(entries.size(), 3u);
    const char* names[] = {"Local/a.xml", "Local/b/", "Local/c.xml"};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_FALSE(entries[i].namesDiffer) << entries[i].otherName;
    }
    fs::remove_all(dir);
}

}  // namespace
