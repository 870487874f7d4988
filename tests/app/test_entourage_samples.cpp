// Whole sample archives exported to an Entourage archive package and read back by
// Python's mailbox, email, vobject and icalendar.
#include "formats/MSEAssetStore.h"
#include "formats/OutputMSEStoreProvider.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Bundle.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/ExportRun.h"
#include "olm/OLMArchiveStore.h"
#include "tests/formats/entourage_test_support.h"
#include "tests/formats/mail_store_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using namespace mailtest;
using menvara::test::MakeScriptedAsset;
using menvara::test::MakeTempDir;
using menvara::test::RecordingPresenter;
using menvara::test::ScriptedItem;
using menvara::test::ScriptedSourceStore;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// Per package: "MAIL <dir below Mail>|<messages>" for every mailbox with messages,
// "ADR <file>|<cards>|<FN>" and "CAL <file>|<calendars>|<events>" for every item file,
// and "BAD <file>|<error>" for any file a reader refused.
const char* kPackageReader = R"PY(
import mailbox, email, email.policy, os, sys
import vobject, icalendar
p = sys.argv[1]
out = []
for d, dirs, files in os.walk(os.path.join(p, 'Mail')):
    box = os.path.join(d, os.path.basename(d) + '.mbox')
    if os.path.exists(box):
        try:
            mb = mailbox.mbox(box, create=False)
            n = 0
            for key in mb.keys():
                msg = email.message_from_bytes(mb.get_bytes(key), policy=email.policy.default)
                if msg.get('From') is None and msg.get('Subject') is None and msg.get('Date') is None:
                    raise ValueError('message without headers')
                n += 1
            if n:
                out.append('MAIL %s|%d' % (os.path.relpath(d, os.path.join(p, 'Mail')), n))
        except Exception as e:
            out.append('BAD %s|%s' % (box, e))
for name in sorted(os.listdir(os.path.join(p, 'Contacts'))):
    try:
        text = open(os.path.join(p, 'Contacts', name), encoding='utf-8', newline='').read()
        cards = list(vobject.readComponents(text))
        out.append('ADR %s|%d|%s' % (name, len(cards), cards[0].fn.value if cards else ''))
    except Exception as e:
        out.append('BAD %s|%s' % (name, e))
for name in sorted(os.listdir(os.path.join(p, 'Calendar'))):
    try:
        data = open(os.path.join(p, 'Calendar', name), 'rb').read()
        cals = icalendar.Calendar.from_ical(data, multiple=True)
        for c in cals:
            zones = {str(z['TZID']) for z in c.walk('VTIMEZONE')}
            used = {str(e[k].params['TZID']) for e in c.walk('VEVENT') for k in ('DTSTART', 'DTEND')
                    if k in e and 'TZID' in e[k].params}
            if 'PRODID' not in c or used - zones or any('DTSTAMP' not in e for e in c.walk('VEVENT')):
                raise ValueError('PRODID, DTSTAMP or zones %s missing' % sorted(used - zones))
        out.append('CAL %s|%d|%d' % (name, len(cals), sum(len(c.walk('VEVENT')) for c in cals)))
    except Exception as e:
        out.append('BAD %s|%s' % (name, e))
print('\n'.join(out))
)PY";

// Depth-first walk that appends a parent before its children. The folder passed in is not added
// itself, so a call on the store root lists everything below the root but not the root. `out` is
// appended to, never cleared.
void CollectFolders(const IAssetFolderPtr& folder, std::vector<IAssetFolderPtr>& out) {
    for (const auto& child : folder->GetChildFolders()) {
        out.push_back(child);
        CollectFolders(child, out);
    }
}

// The folder's path below its store's root, as the package mirrors it.
std::string MirroredPath(const IAssetFolderPtr& folder) {
    std::string path;
    // The walk climbs from the folder and stops at the one that has no parent, so the root's own
    // name stays out of the path. For root/A/B the path grows from "B" to "A/B".
    for (auto f = folder; f && f->GetParentFolder(); f = f->GetParentFolder()) {
        // Names are sanitized before joining because the result is compared with directory names
        // read back from disk, and the "/" added below must be the only separator.
        const std::string name = WStringToUTF8(DrovaneStringUtilities::SanitizeFileName(f->GetDisplayName(true)));
        path = path.empty() ? name : name + "/" + path;
    }
    return path;
}

// The parameter is a sample's file name. GoogleTest builds a new fixture per parameter, so each
// sample exports into an empty folder; the package names expected below, without and then with
// "(1)", depend on that.
class EntourageSamples : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-entourage-sample"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

// Counts taken from the opened archive's folders are the expectation; the package is then read by
// independent Python parsers and compared with them, and a second export checks that the first
// package is left alone.
TEST_P(EntourageSamples, ExportedPackageReadsBackWithEveryItem) {
    // The macro also declares `path`, which the next line uses.
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    auto archive = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    ASSERT_EQ(archive->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    std::vector<IAssetFolderPtr> folders;
    CollectFolders(archive->GetRootFolder(FolderType::StoreRoot), folders);

    // Keyed by mirrored path, the same form as the directory in the reader's MAIL lines, so the
    // two maps can be compared whole.
    std::map<std::string, int64_t> expectedMail;
    int64_t contacts = 0, events = 0;
    for (const auto& folder : folders) {
        const int64_t count = folder->GetItemCount();
        // The reader prints no MAIL line for a mailbox without messages, so an entry with 0 here
        // would make the maps differ.
        if (count <= 0) continue;
        if (folder->GetFolderType() == FolderType::Mail) expectedMail[MirroredPath(folder)] = count;
        if (folder->GetFolderType() == FolderType::Contacts) contacts += count;
        if (folder->GetFolderType() == FolderType::Calendar) events += count;
    }
    // Without mail folders, an empty map would match a package holding no mail and the comparison
    // would prove nothing.
    ASSERT_FALSE(expectedMail.empty());

    // Each call makes its own provider, presenter, logger and counter over the same folders and
    // destination, so the second export shares no output state with the first.
    auto exportOnce = [&](ExportRunResult& run) {
        auto provider =
            std::make_shared<OutputMSEStoreProvider>(m_dir.string(), L"Converted Entourage Archive", false, false);
        auto presenter = std::make_shared<RecordingPresenter>();
        auto logger = std::make_shared<RecordingLogger>();
        // The total handed to the run counts folders, not items.
        const int64_t total = static_cast<int64_t>(folders.size());
        int64_t counter = 0;
        RunExport(run, &total, presenter, folders, logger, presenter, provider, 0, true, &counter);
        provider->CloseOutputStores(presenter, logger);
    };
    ExportRunResult run;
    exportOnce(run);
    const fs::path p = m_dir / "Converted Entourage Archive.rge";
    ASSERT_TRUE(fs::is_directory(p));

    EXPECT_EQ(ReadFile(p / "Archive.xml"), *GetBundleResource("Entourage_Archive", "xml"));
    EXPECT_EQ(ReadFile(p / "Contents" / "Info.plist"), *GetBundleResource("Entourage_Info", "plist"));
    EXPECT_EQ(ReadFile(p / "Contents" / "PkgInfo"), "rge OPIM");
    // Two property lists go in and two line ends are expected back.
    EXPECT_EQ(Occurrences(RunPython(kPlistReader, {(p / "Archive.xml").string(), (p / "Contents" / "Info.plist").string()}),
                          "\n"),
              2u);

    std::istringstream lines(RunPython(kPackageReader, {p.string()}));
    std::map<std::string, int64_t> mail;
    int64_t cards = 0, calendars = 0;
    for (std::string line; std::getline(lines, line);) {
        // "MAIL Inbox|5" has its space at 4 and its bar at 10, giving kind "MAIL", name "Inbox"
        // and rest "5". Splitting at the first space keeps spaces within a name, and ADR and CAL
        // lines keep their second bar in `rest`. A reader that found nothing prints one empty
        // line, which fails here.
        const auto bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const auto space = line.find(' ');
        ASSERT_LT(space, bar) << line;
        const std::string kind = line.substr(0, space), name = line.substr(space + 1, bar - space - 1),
                          rest = line.substr(bar + 1);
        if (kind == "MAIL") {
            mail[name] = std::stoll(rest);
        } else if (kind == "ADR") {
            EXPECT_EQ(name.rfind("OUTLOOKEXPORTEDADR", 0), 0u) << name;
            // Comparing the bar as well keeps a count such as 12 from passing; the card's name
            // after it varies and is not compared.
            EXPECT_EQ(rest.substr(0, 2), "1|") << name;  // one vCard per file
            ++cards;
        } else if (kind == "CAL") {
            EXPECT_EQ(name.rfind("OUTLOOKEXPORTEDCAL", 0), 0u) << name;
            EXPECT_EQ(rest, "1|1") << name;  // one VCALENDAR holding one event per file
            ++calendars;
        } else {
            // BAD lines land here. The reader catches errors per file, so one refused file does
            // not hide the results of the others.
            ADD_FAILURE() << line;
        }
    }
    // A missing mailbox, an extra one or a wrong count each fails this comparison.
    EXPECT_EQ(mail, expectedMail);
    EXPECT_EQ(cards, contacts);
    EXPECT_EQ(calendars, events);
    int64_t messages = 0;
    for (const auto& [dir, n] : expectedMail) messages += n;
    // Items from folders of any other type would push the processed count above this sum.
    EXPECT_EQ(run.processed, messages + contacts + events);
    EXPECT_EQ(run.failed, 0);

    // Every mailbox with messages was given its type and creator.
    for (const auto& [dir, n] : mail) {
        // A mailbox file repeats its directory's name: "A/B" is stored as Mail/A/B/B.mbox.
        const fs::path box = p / "Mail" / dir / (fs::path(dir).filename().string() + ".mbox");
        EXPECT_TRUE(RequestedFor(box, kHFSTypeMbox)) << box;
    }

    // A second export into the same folder makes a new package beside the first.
    const auto before = Snapshot(p);
    ExportRunResult second;
    exportOnce(second);
    EXPECT_TRUE(fs::exists(m_dir / "Converted Entourage Archive (1).rge" / "Contents" / "PkgInfo"));
    EXPECT_EQ(second.processed, run.processed);
    EXPECT_EQ(Snapshot(p), before);
    // Closed last because both exports work on folders obtained from this store.
    archive->CloseStore(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Samples, EntourageSamples, ::testing::Values("SampleOLM.olm", "Corrupted.olm"));
