/*
 * Builds one archive in memory, notes offsets from the writer's byte count between entries, and
 * derives the zeroed and the cut variant from the finished bytes.
 */
#include "tests/support/FolderlessArchives.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/ZipLocalHeaders.h"

namespace menvara::test {

FolderlessArchives BuildFolderlessArchives() {
    FolderlessArchives a;
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddDocument("Categories.xml", OlmCategoriesXml());
    b.AddFolderEntry(std::string(kOlmLocalContacts) + "/");
    // Has to be read between the folder entry and the contacts document: only there does the byte
    // count equal the offset of the document's header.
    a.contactsHeader = b.Writer().BytesWritten();
    AddContactsDocument(b, kOlmLocalContacts, SampleContacts());
    const std::string inbox = std::string(kOlmLocalMessages) + "/Inbox";
    for (int i = 0; i < 3; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body of message " + std::to_string(i) + "\n";
        b.AddMessage(inbox, m);
    }
    a.centralDirectory = b.Writer().BytesWritten();
    b.Finish();
    a.whole = out.str();

    a.zeroed = a.whole;
    // Zeroing in place keeps the length, so the offsets held in the central directory still point
    // to where the items were.
    std::fill(a.zeroed.begin() + static_cast<std::ptrdiff_t>(a.contactsHeader),
              a.zeroed.begin() + static_cast<std::ptrdiff_t>(a.centralDirectory), '\0');
    a.cutAfterFolder = a.whole.substr(0, a.contactsHeader);
    for (const LocalHeaderRecord& r : WalkLocalHeaders(a.whole))
        if (r.name == inbox + "/") a.afterInboxFolder = r.dataOffset;
    // Zero can only mean that no name matched, since a local header comes before the data of an
    // entry.
    if (a.afterInboxFolder == 0) throw std::runtime_error("the archive has no Inbox folder entry");
    return a;
}

}  // namespace menvara::test
