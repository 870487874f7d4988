// menvara-cli export over archives whose entry names are damaged: one changed
// byte in the part of a name that places the entry, in either of its two copies,
// one changed byte in an attachment's name, and central-directory records that
// share one local entry. Whatever the archive holds either comes out where it
// belongs or is named in the report as not exported; the outcome and the exit
// status say errors occurred.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

const std::string kLocalInbox = std::string(kOlmLocalMessages) + "/Inbox";
const std::string kWorkInbox = "Accounts/Work/com.microsoft.__Messages/Inbox";
constexpr int kLocalMessages = 3;
constexpr int kWorkMessages = 2;

std::string Subject(const std::string& where, int i) { return where + " message " + std::to_string(i); }

// Three messages in the local Inbox, two in an account's Inbox, a contacts
// document in the local address book and a calendar document in the account.
std::string BuildArchive(bool centralDirectory) {
    std::ostringstream out;
    OlmBuilder b(out);
    for (int i = 0; i < kLocalMessages; ++i) {
        OlmMessage m;
        m.subject = Subject("Local", i);
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body " + std::to_string(i) + "\n";
        b.AddMessage(kLocalInbox, m);
    }
    for (int i = 0; i < kWorkMessages; ++i) {
        OlmMessage m;
        m.subject = Subject("Work", i);
        m.from = {"Sender", "sender@example.com"};
        m.body = "Work body " + std::to_string(i) + "\n";
        b.AddMessage(kWorkInbox, m);
    }
    // As Outlook writes them, the documents' folders have folder entries of their own.
    b.AddFolderEntry("Local/Address Book/");
    AddContactsDocument(b, "Local/Address Book", SampleContacts());
    b.AddFolderEntry("Accounts/Work/Calendar/");
    AddCalendarDocument(b, "Accounts/Work/Calendar", SampleAppointments());
    b.Finish({.centralDirectory = centralDirectory});
    return out.str();
}

enum class Reading { CentralDirectory, LocalHeadersWithDirectory, LocalHeadersOnly };

const char* ReadingName(Reading r) {
    switch (r) {
        case Reading::CentralDirectory: return "CentralDirectory";
        case Reading::LocalHeadersWithDirectory: return "LocalHeadersWithDirectory";
        case Reading::LocalHeadersOnly: return "LocalHeadersOnly";
    }
    return "";
}

// What the export holds: the subjects of the messages, the contacts and the events.
struct Exported {
    std::vector<std::string> subjects;
    size_t contacts = 0;
    size_t events = 0;
    std::vector<std::string> paths;  // every output path, relative to "Converted Data"
};

struct Outcome {
    CliRun cli;
    std::string report;
    Exported exported;
};

class DamagedNames : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-names"); }
    void TearDown() override { fs::remove_all(m_dir); }

    Outcome Export(const std::string& bytes) {
        const fs::path archive = m_dir / "names.olm";
        WriteFileBytes(archive, bytes);
        const fs::path out = m_dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        Outcome run;
        run.cli = RunMenvaraCli("export --format mbox --to '" + out.string() + "' '" + archive.string() + "'", m_dir);
        const fs::path converted = out / "Converted Data";
        run.report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
        for (const std::string& line : MailboxDigest(converted, m_dir))
            if (line.rfind("M\t", 0) == 0) run.exported.subjects.push_back(line.substr(2));
        for (const auto& e : fs::recursive_directory_iterator(converted)) {
            run.exported.paths.push_back(fs::relative(e.path(), converted).string());
            if (!e.is_regular_file()) continue;
            if (e.path().extension() == ".vcf") ++run.exported.contacts;
            if (e.path().extension() == ".ics") ++run.exported.events;
        }
        return run;
    }

    fs::path m_dir;
};

std::vector<std::string> AllSubjects() {
    std::vector<std::string> all;
    for (int i = 0; i < kLocalMessages; ++i) all.push_back(Subject("Local", i));
    for (int i = 0; i < kWorkMessages; ++i) all.push_back(Subject("Work", i));
    std::sort(all.begin(), all.end());
    return all;
}

void ExpectErrorsOutcome(const Outcome& run) {
    EXPECT_EQ(run.cli.exitCode, 2) << run.cli.out << run.cli.err;
    EXPECT_NE(run.cli.out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << run.cli.out;
    EXPECT_EQ(run.cli.out.find("Operation completed"), std::string::npos) << run.cli.out;
    EXPECT_FALSE(run.cli.err.empty());
}

struct NameCase {
    const char* label;
    std::string entry;  // the entry whose name is damaged
    std::string part;   // the part of the name whose first byte changes
    int lostMessages;   // what the entry holds
    size_t lostContacts;
    size_t lostEvents;
    bool folderPart;    // the changed part is a folder of the user's own
};

std::vector<NameCase> NameCases() {
    const std::string localMessage = kLocalInbox + "/message_00001.xml";
    const std::string workMessage = kWorkInbox + "/message_00000.xml";
    const std::string contacts = "Local/Address Book/Contacts.xml";
    const std::string calendar = "Accounts/Work/Calendar/Calendar.xml";
    const size_t people = SampleContacts().size(), events = SampleAppointments().size();
    return {
        {"MessageLocal", localMessage, "Local", 1, 0, 0, false},
        {"MessageMessagesFolder", localMessage, "com.microsoft.__Messages", 1, 0, 0, false},
        {"MessageFolder", localMessage, "Inbox", 1, 0, 0, true},
        {"MessageAccounts", workMessage, "Accounts", 1, 0, 0, false},
        {"ContactsLocal", contacts, "Local", 0, people, 0, false},
        {"ContactsFolder", contacts, "Address Book", 0, people, 0, true},
        {"CalendarAccounts", calendar, "Accounts", 0, 0, events, false},
        {"CalendarFolder", calendar, "Calendar/", 0, 0, events, true},
    };
}

// Both copies of the name are in the archive: whichever changed, the entry is
// read under the one that the archive's folders explain, and the difference is
// named.
TEST_F(DamagedNames, OneChangedCopyIsOutvotedByTheOtherAndNamed) {
    const size_t people = SampleContacts().size(), events = SampleAppointments().size();
    for (const Reading reading : {Reading::CentralDirectory, Reading::LocalHeadersWithDirectory}) {
        for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
            for (const NameCase& c : NameCases()) {
                SCOPED_TRACE(std::string(ReadingName(reading)) + " " + c.label +
                             (copy == ZipNameCopy::LocalHeader ? " local copy" : " central copy"));
                std::string bytes = BuildArchive(true);
                ChangeNameByte(bytes, c.entry, copy, c.entry.find(c.part));
                if (reading == Reading::LocalHeadersWithDirectory) DamageZip64Locator(bytes);
                const Outcome run = Export(bytes);
                ExpectErrorsOutcome(run);
                EXPECT_NE(run.report.find("ERROR : The archive is damaged: the entry's central-directory record names it"),
                          std::string::npos)
                    << run.report;
                EXPECT_NE(run.report.find("it was read as " + c.entry + "."), std::string::npos) << run.report;
                EXPECT_EQ(run.report.find("Total number of items failed"), std::string::npos) << run.report;
                EXPECT_EQ(run.exported.subjects, AllSubjects());
                EXPECT_EQ(run.exported.contacts, people);
                EXPECT_EQ(run.exported.events, events);
                // Nothing went to a folder made up from the changed name.
                std::string changedPart = c.part;
                changedPart[0] = static_cast<char>(changedPart[0] + 1);
                if (changedPart.back() == '/') changedPart.pop_back();
                for (const std::string& path : run.exported.paths)
                    EXPECT_EQ(path.find(changedPart), std::string::npos) << path;
            }
        }
    }
}

// A zero byte in either copy: the header is still the entry's, and the copy
// without it names the entry.
TEST_F(DamagedNames, AZeroByteInOneCopyLosesNothing) {
    const std::string entry = kLocalInbox + "/message_00001.xml";
    for (const Reading reading : {Reading::CentralDirectory, Reading::LocalHeadersWithDirectory}) {
        for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
            SCOPED_TRACE(std::string(ReadingName(reading)) +
                         (copy == ZipNameCopy::LocalHeader ? " local copy" : " central copy"));
            std::string bytes = BuildArchive(true);
            SetNameByte(bytes, entry, copy, 2, '\0');
            if (reading == Reading::LocalHeadersWithDirectory) DamageZip64Locator(bytes);
            const Outcome run = Export(bytes);
            ExpectErrorsOutcome(run);
            EXPECT_NE(run.report.find("Lo\\x00al/com.microsoft.__Messages/Inbox/message_00001.xml"), std::string::npos)
                << run.report;
            EXPECT_NE(run.report.find("it was read as " + entry + "."), std::string::npos) << run.report;
            EXPECT_EQ(run.exported.subjects, AllSubjects());
        }
    }
}

// A local header destroyed where the central directory says an entry starts:
// the record, whose sizes and CRC-32 its data matches, reads the entry, and the
// damage is named.
TEST_F(DamagedNames, AnEntryWhoseHeaderIsLostIsReadByItsRecord) {
    const std::string entry = kLocalInbox + "/message_00001.xml";
    std::string bytes = BuildArchive(true);
    const size_t name = bytes.find(entry);
    ASSERT_NE(name, std::string::npos);
    // The local header's signature, version, flags and method.
    bytes.replace(name - 30, 10, std::string(10, 'X'));
    DamageZip64Locator(bytes);
    const Outcome run = Export(bytes);
    ExpectErrorsOutcome(run);
    // Its record's sizes and CRC-32 match its data: it is read by the record, and
    // the damage is named.
    EXPECT_NE(run.report.find("the entry " + entry + " at byte " + std::to_string(name - 30) +
                              " has a damaged local header signature; its data matches its central-directory record"),
              std::string::npos)
        << run.report;
    EXPECT_EQ(run.report.find("its entry was not read"), std::string::npos) << run.report;
    EXPECT_EQ(run.exported.subjects.size(), AllSubjects().size());
}

// Only the local headers are left: an entry whose changed name the layout does
// not place is named (escaped), counted as not exported, and the rest comes out.
TEST_F(DamagedNames, AnEntryThatCannotBePlacedIsNamedAndCounted) {
    for (const NameCase& c : NameCases()) {
        if (c.folderPart) continue;  // a folder of one's own places the entry wherever it is named
        SCOPED_TRACE(c.label);
        std::string bytes = BuildArchive(false);
        ChangeNameByte(bytes, c.entry, ZipNameCopy::LocalHeader, c.entry.find(c.part));
        std::string changed = c.entry;
        const size_t at = changed.find(c.part);
        changed[at] = static_cast<char>(changed[at] + 1);
        const Outcome run = Export(bytes);
        ExpectErrorsOutcome(run);
        EXPECT_NE(run.report.find("ERROR : The entry " + changed + " "), std::string::npos) << run.report;
        // Every item the entry holds counts.
        const size_t lost = static_cast<size_t>(c.lostMessages) + c.lostContacts + c.lostEvents;
        EXPECT_NE(run.report.find(lost == 1 ? "it was not exported." : "its " + std::to_string(lost) +
                                                                           " items were not exported."),
                  std::string::npos)
            << run.report;
        const std::string failed = "Total number of items failed:" + std::to_string(lost) + " ";
        EXPECT_NE(run.report.find(failed), std::string::npos) << run.report;
        EXPECT_NE(run.cli.out.find(failed), std::string::npos) << run.cli.out;
        EXPECT_NE(run.cli.err.find(changed), std::string::npos) << run.cli.err;
        EXPECT_EQ(run.exported.subjects.size(), AllSubjects().size() - static_cast<size_t>(c.lostMessages));
        EXPECT_EQ(run.exported.contacts, SampleContacts().size() - c.lostContacts);
        EXPECT_EQ(run.exported.events, SampleAppointments().size() - c.lostEvents);
    }
}

// One message with one attachment, one changed byte in a copy of the
// attachment's name: the message is written with its attachment, read under the
// name the message refers to, and the two names are in the report.
TEST_F(DamagedNames, AnAttachmentIsReadUnderTheNameItsMessageRefersTo) {
    OlmMessage m;
    m.subject = "With attachment";
    m.messageId = "att";
    m.from = {"Sender", "sender@example.com"};
    m.body = "See the attachment.\n";
    m.attachments = {{"notes.txt", "text/plain", "", "The notes, whole.\n"}};
    const std::string url = kLocalInbox + "/" + std::string(kOlmAttachmentsFolder) + "/att_0000";
    const std::vector<std::string> expected = {
        "A\tWith attachment\tnotes.txt\t" + Sha256Hex(m.attachments[0].data),
        "M\tWith attachment",
    };
    for (const Reading reading : {Reading::CentralDirectory, Reading::LocalHeadersWithDirectory}) {
        for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
            SCOPED_TRACE(std::string(ReadingName(reading)) +
                         (copy == ZipNameCopy::LocalHeader ? " local copy" : " central copy"));
            std::ostringstream out;
            OlmBuilder b(out);
            b.AddMessage(kLocalInbox, m);
            b.Finish();
            std::string bytes = out.str();
            ChangeNameByte(bytes, url, copy, url.size() - 1);
            if (reading == Reading::LocalHeadersWithDirectory) DamageZip64Locator(bytes);
            const std::string changed = url.substr(0, url.size() - 1) + "1";
            const Outcome run = Export(bytes);
            ExpectErrorsOutcome(run);
            const bool centralChanged = copy == ZipNameCopy::CentralDirectory;
            EXPECT_NE(run.report.find("ERROR : The archive is damaged: the entry's central-directory record names it " +
                                      (centralChanged ? changed : url) + " and its local header " +
                                      (centralChanged ? url : changed) + ";"),
                      std::string::npos)
                << run.report;
            EXPECT_EQ(run.report.find("Attachment entry not found"), std::string::npos) << run.report;
            EXPECT_EQ(run.report.find("Total number of items failed"), std::string::npos) << run.report;
            EXPECT_EQ(MailboxDigest(m_dir / "out" / "Converted Data", m_dir), expected);
        }
    }
}

// A name that ends a line or sends terminal escapes is shown escaped.
TEST_F(DamagedNames, NamesInTheReportAreEscaped) {
    std::string bytes = BuildArchive(false);
    // The local header comes first: its "Local" becomes ESC "ocal".
    const size_t at = bytes.find(kLocalInbox + "/message_00001.xml");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\x1b';
    const Outcome run = Export(bytes);
    ExpectErrorsOutcome(run);
    EXPECT_NE(run.report.find("ERROR : The entry \\x1Bocal/"), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.cli.err.find('\x1b'), std::string::npos);
}

// Records with invented names that point at one message: the message is
// exported once, each further record is named.
TEST_F(DamagedNames, RecordsSharingOneEntryExportItOnce) {
    std::vector<std::string> invented;
    for (int i = 0; i < 300; ++i) invented.push_back(kLocalInbox + "/message_" + std::to_string(10000 + i) + ".xml");
    for (const Reading reading : {Reading::CentralDirectory, Reading::LocalHeadersWithDirectory}) {
        SCOPED_TRACE(ReadingName(reading));
        std::string bytes = BuildArchive(true);
        AddSharingRecords(bytes, kLocalInbox + "/message_00001.xml", invented);
        if (reading == Reading::LocalHeadersWithDirectory) DamageZip64Locator(bytes);
        const Outcome run = Export(bytes);
        ExpectErrorsOutcome(run);
        EXPECT_EQ(run.exported.subjects, AllSubjects());
        for (const std::string& name : {invented.front(), invented.back()})
            EXPECT_NE(run.report.find("(" + name + ") points at the entry at byte"), std::string::npos) << run.report;
        EXPECT_NE(run.report.find("already lists; it was not read again"), std::string::npos);
    }
}

}  // namespace
