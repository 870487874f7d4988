#include "olm/LocalHeaderIndex.h"
#include "olm/OLMFileProxy.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;

namespace {

struct Listed {
    std::string name;
    uint64_t size = 0;
    std::string sha256;  // of the entry's bytes, when known
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& e) {
    return os << '{' << e.name << ", " << e.size << ", " << e.sha256.substr(0, 12) << '}';
}

std::string Sha256(const void* data, size_t size) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, static_cast<const guchar*>(data), size);
    std::string out(hex);
    g_free(hex);
    return out;
}

std::string Sha256(const ByteVector& bytes) { return Sha256(bytes.data(), bytes.size()); }
std::string Sha256(std::string_view bytes) { return Sha256(bytes.data(), bytes.size()); }

// Every entry as Python's zipfile module reads it: name, size and SHA-256 of the bytes.
std::vector<Listed> PythonZipListing(const std::filesystem::path& archive) {
    static const char* script =
        "import hashlib, sys, zipfile\n"
        "out = sys.stdout.buffer\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
        "        digest = hashlib.sha256(z.read(i)).hexdigest()\n"
        "        out.write(raw + b'\\t' + str(i.file_size).encode() + b'\\t' + digest.encode() + b'\\n')\n";
    const std::filesystem::path dir = MakeTempDir("menvara-pyzip");
    const std::filesystem::path scriptPath = dir / "list.py";
    WriteFileBytes(scriptPath, script);
    const std::string command = std::string(MENVARA_PYTHON) + " '" + scriptPath.string() + "' '" + archive.string() + "'";
    std::vector<Listed> result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run python");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(dir);
    if (status != 0) throw std::runtime_error("python zipfile failed on " + archive.string());
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab2 = line.rfind('\t');
        const size_t tab1 = line.rfind('\t', tab2 - 1);
        result.push_back({line.substr(0, tab1), std::stoull(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                          line.substr(tab2 + 1)});
    }
    return result;
}

// The listing an independent walk of the local file headers gives.
std::vector<Listed> ListByLocalHeaders(const std::string& file) {
    std::vector<Listed> result;
    for (const LocalHeaderRecord& r : WalkLocalHeaders(file))
        result.push_back({r.name, r.uncompressedSize,
                          Sha256(std::string_view(file).substr(r.dataOffset, r.compressedSize))});
    return result;
}

std::vector<ZipEntryInfo> ListAll(OLMFileProxy& proxy) {
    std::vector<ZipEntryInfo> entries;
    proxy.Rewind();
    ZipEntryInfo info;
    while (proxy.NextEntry(info)) entries.push_back(info);
    return entries;
}

// Reads the entry through OpenEntryAt / Seek / Read / CloseEntry as the mail
// converter does. ok is false when opening failed or Read reported an error.
std::string StreamEntry(OLMFileProxy& proxy, uint64_t position, size_t block, bool& ok) {
    std::string out;
    ok = proxy.OpenEntryAt(position) && proxy.Seek(0, 0);
    if (ok) {
        std::vector<unsigned char> buffer(block);
        for (;;) {
            const int64_t n = proxy.Read(buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
        }
    }
    proxy.CloseEntry();
    return out;
}

// Lists and reads every entry whole; sha256 stays empty for entries that fail.
std::vector<Listed> ReadAll(OLMFileProxy& proxy, std::vector<ZipEntryInfo>* infos = nullptr) {
    std::vector<Listed> result;
    for (const ZipEntryInfo& e : ListAll(proxy)) {
        ByteVector bytes;
        Listed l{e.name, e.size, {}};
        if (proxy.ReadEntry(e.position, bytes)) l.sha256 = Sha256(bytes);
        result.push_back(l);
        if (infos != nullptr) infos->push_back(e);
    }
    return result;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-olm"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path Write(const std::string& name, std::string_view bytes) {
        const std::filesystem::path p = m_dir / name;
        WriteFileBytes(p, bytes);
        return p;
    }
    std::filesystem::path m_dir;
};

// ---------------------------------------------------------------------------
// The real sample archives

class SampleArchives : public TempDirTest {};

TEST_F(SampleArchives, SampleOlmReadsInCentralDirectoryModeLikePythonZipfile) {
    MENVARA_SAMPLE_OR_SKIP(path, "SampleOLM.olm");
    const std::vector<Listed> expected = PythonZipListing(path);
    ASSERT_EQ(expected.size(), 124u);

    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    std::vector<ZipEntryInfo> infos;
    EXPECT_EQ(ReadAll(proxy, &infos), expected);

    // The streamed bytes, in the mail converter's 5700-byte blocks, are the same.
    for (size_t i = 0; i < infos.size(); ++i) {
        bool ok = false;
        const std::string bytes = StreamEntry(proxy, infos[i].position, 5700, ok);
        ASSERT_TRUE(ok) << infos[i].name;
        EXPECT_EQ(Sha256(bytes), expected[i].sha256) << infos[i].name;
    }
}

TEST_F(SampleArchives, CorruptedOlmReadsInLocalHeaderModeLikeAHeaderWalk) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    const std::vector<Listed> expected = ListByLocalHeaders(ReadFileBytes(path));
    ASSERT_EQ(expected.size(), 129u);

    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    std::vector<ZipEntryInfo> infos;
    EXPECT_EQ(ReadAll(proxy, &infos), expected);

    for (size_t i = 0; i < infos.size(); ++i) {
        bool ok = false;
        const std::string bytes = StreamEntry(proxy, infos[i].position, 5700, ok);
        ASSERT_TRUE(ok) << infos[i].name;
        EXPECT_EQ(Sha256(bytes), expected[i].sha256) << infos[i].name;
    }
}

// Where a copy of SampleOLM.olm is cut, relative to the local header of the
// 90089-byte attachment at offset 38305.
struct CutCase {
    const char* label;
    uint64_t cutAfterHeaderStart;  // bytes of the cut entry's record that remain
    bool cutEntryListed;           // the header is whole, only its data is cut
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class TruncatedSample : public TempDirTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TruncatedSample, EntriesBeforeTheCutReadWholeAndTheCutEntryFails) {
    MENVARA_SAMPLE_OR_SKIP(path, "SampleOLM.olm");
    const std::vector<Listed> full = PythonZipListing(path);
    const uint64_t cutEntryOffset = 38305;
    const size_t cutIndex = 26;
    ASSERT_EQ(full.at(cutIndex).size, 90089u);

    const std::string bytes = ReadFileBytes(path);
    const std::filesystem::path cut = Write("cut.olm", bytes.substr(0, cutEntryOffset + GetParam().cutAfterHeaderStart));
    OLMFileProxy proxy(cut.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);

    std::vector<ZipEntryInfo> infos;
    const std::vector<Listed> got = ReadAll(proxy, &infos);
    const std::vector<Listed> before(full.begin(), full.begin() + cutIndex);
    ASSERT_EQ(got.size(), cutIndex + (GetParam().cutEntryListed ? 1 : 0));
    EXPECT_EQ(std::vector<Listed>(got.begin(), got.begin() + cutIndex), before);
    ASSERT_EQ(proxy.GetListingProblems().size(), GetParam().cutEntryListed ? 1u : 1u);
    if (GetParam().cutEntryListed) {
        EXPECT_EQ(got.back().name, full[cutIndex].name);
        EXPECT_EQ(got.back().size, 90089u);
        EXPECT_EQ(got.back().sha256, "") << "a cut entry must not read as complete";
        EXPECT_NE(proxy.GetListingProblems()[0].find("ends inside the entry " + full[cutIndex].name),
                  std::string::npos)
            << proxy.GetListingProblems()[0];
        ByteVector untouched{1, 2, 3};
        EXPECT_FALSE(proxy.ReadEntry(infos.back().position, untouched));
        EXPECT_EQ(untouched, (ByteVector{1, 2, 3}));
        // What the archive still holds of the entry is handed out, and said to be damaged.
        const size_t held = GetParam().cutAfterHeaderStart - (30 + 133 + 20);
        ByteVector kept{1, 2, 3};
        std::string problem;
        EXPECT_EQ(proxy.ReadEntryChecked(infos.back().position, kept, problem),
                  held == 0 ? OLMFileProxy::EntryState::Damaged : OLMFileProxy::EntryState::Damaged);
        EXPECT_EQ(kept.size(), 3 + held);
        EXPECT_EQ(problem, "the archive ends inside it");
        bool ok = true;
        EXPECT_EQ(StreamEntry(proxy, infos.back().position, 4096, ok).size(), held);
        EXPECT_FALSE(ok) << "the stream ends in an error after the bytes it holds";
    } else {
        EXPECT_NE(proxy.GetListingProblems()[0].find("hold no readable entry"), std::string::npos)
            << proxy.GetListingProblems()[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedSample,
                         ::testing::Values(CutCase{"InData", 30 + 133 + 20 + 40000, true},
                                           CutCase{"AfterHeader", 30 + 133 + 20, true},
                                           CutCase{"InHeader", 17, false}, CutCase{"InName", 30 + 50, false},
                                           CutCase{"InExtraField", 30 + 133 + 10, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Archives made by the fixture writer

struct FixtureEntry {
    std::string name;
    std::string data;
    ZipEntryOptions options;
};

std::string BuildFixture(const std::vector<FixtureEntry>& entries, const ZipFinishOptions& finish = {}) {
    return BuildZip(
        [&](ZipWriter& w) {
            for (const FixtureEntry& e : entries) w.AddFile(e.name, e.data, e.options);
        },
        finish);
}

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

ZipEntryOptions With(ZipMethod method, ZipSizes sizes = ZipSizes::Zip64Both) {
    ZipEntryOptions o;
    o.method = method;
    o.sizes = sizes;
    return o;
}

struct FormCase {
    const char* label;
    ZipEntryOptions options;
    bool zip64End;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.label; }

class ArchiveForms : public TempDirTest, public ::testing::WithParamInterface<FormCase> {};

// Every entry form reads back exactly in central-directory mode, whole and streamed,
// and Python's zipfile reads the fixture the same way.
TEST_P(ArchiveForms, CentralDirectoryModeReadsEveryEntryBack) {
    const FormCase& c = GetParam();
    const std::vector<FixtureEntry> entries = {
        {"Categories.xml", "<categories elementCount=\"0\"></categories>", c.options},
        {"Local/", "", c.options},
        {"Local/big.bin", Pattern(300000, 1), c.options},
        {"Local/empty", "", c.options},
        {"Local/Grüße/message_00000.xml", Pattern(6000, 2), c.options},
    };
    const auto path = Write("forms.olm", BuildFixture(entries, {.zip64End = c.zip64End}));
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);

    std::vector<Listed> expected;
    for (const FixtureEntry& e : entries) expected.push_back({e.name, e.data.size(), Sha256(e.data)});
    std::vector<ZipEntryInfo> infos;
    EXPECT_EQ(ReadAll(proxy, &infos), expected);
    EXPECT_EQ(PythonZipListing(path), expected);
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].position, i) << "central-directory positions are libzip indexes";
        bool ok = false;
        EXPECT_EQ(StreamEntry(proxy, infos[i].position, 5700, ok), entries[i].data) << entries[i].name;
        EXPECT_TRUE(ok);
    }
}

// Without a central directory every form reads back through the local headers,
// deflated entries inflated by their local headers' sizes.
TEST_P(ArchiveForms, LocalHeaderModeReadsEveryFormBack) {
    const FormCase& c = GetParam();
    const std::vector<FixtureEntry> entries = {
        {"a.xml", Pattern(1000, 3), c.options},
        {"folder/", "", c.options},
        {"folder/b.bin", Pattern(200000, 4), c.options},
        {"folder/zero", "", c.options},
        {"stored-after.txt", "still here", With(ZipMethod::Stored)},
    };
    const auto path = Write("local.olm", BuildFixture(entries, {.centralDirectory = false}));
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);

    std::vector<ZipEntryInfo> infos;
    const std::vector<Listed> got = ReadAll(proxy, &infos);
    EXPECT_TRUE(proxy.GetListingProblems().empty());
    std::vector<Listed> expected;
    for (const FixtureEntry& e : entries) expected.push_back({e.name, e.data.size(), Sha256(e.data)});
    EXPECT_EQ(got, expected);
    const std::vector<LocalHeaderRecord> walked = WalkLocalHeaders(ReadFileBytes(path));
    ASSERT_EQ(walked.size(), entries.size());
    for (size_t i = 0; i < infos.size(); ++i) {
        const uint64_t offset = walked[i].dataOffset - 30 - entries[i].name.size() -
                                (entries[i].options.sizes == ZipSizes::Zip64Both  ? 20
                                 : entries[i].options.sizes == ZipSizes::Plain32 ? 0
                                                                                 : 12);
        EXPECT_EQ(infos[i].position, offset) << "local-header positions are header offsets";
        bool ok = false;
        EXPECT_EQ(StreamEntry(proxy, infos[i].position, 4096, ok), entries[i].data) << entries[i].name;
        EXPECT_TRUE(ok);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ArchiveForms,
    ::testing::Values(FormCase{"StoredZip64", With(ZipMethod::Stored), true},
                      FormCase{"StoredZip64UncompressedOnly", With(ZipMethod::Stored, ZipSizes::Zip64UncompressedOnly), true},
                      FormCase{"StoredClassic", With(ZipMethod::Stored, ZipSizes::Plain32), false},
                      FormCase{"DeflatedZip64", With(ZipMethod::Deflated), true},
                      FormCase{"DeflatedClassic", With(ZipMethod::Deflated, ZipSizes::Plain32), false}),
    [](const auto& info) { return std::string(info.param.label); });

class ArchiveEdges : public TempDirTest {};

TEST_F(ArchiveEdges, ListingFollowsTheCentralDirectoryOrder) {
    const std::vector<FixtureEntry> entries = {{"one", "1", {}}, {"two", "22", {}}, {"three", "333", {}}};
    const auto path = Write("order.olm", BuildFixture(entries, {.order = {2, 0, 1}}));
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> expected = {{"three", 3, Sha256("333")}, {"one", 1, Sha256("1")}, {"two", 2, Sha256("22")}};
    EXPECT_EQ(ReadAll(proxy), expected);
}

// Each name is stored twice. Where the two copies differ, the listing hands out
// both, the one its mode reads first; a wrong Zip64 locator sends the reader to
// the local headers while the central directory stays whole.
TEST_F(ArchiveEdges, DifferingCopiesOfANameAreBothListed) {
    const std::string name = "Local/Address Book/Contacts.xml";
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", "a", {}}, {name, "contacts", {}}, {"Local/c.xml", "c", {}}};
    std::string changed = name;
    changed[6] = static_cast<char>(changed[6] + 1);
    for (const bool centralMode : {true, false}) {
        for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
            SCOPED_TRACE(std::string(centralMode ? "central-directory mode, " : "local-header mode, ") +
                         (copy == ZipNameCopy::LocalHeader ? "local copy changed" : "central copy changed"));
            std::string bytes = BuildFixture(entries);
            ChangeNameByte(bytes, name, copy, 6);
            if (!centralMode) DamageZip64Locator(bytes);
            const auto path = Write("names.olm", bytes);
            OLMFileProxy proxy(path.string());
            ASSERT_TRUE(proxy.Open());
            ASSERT_EQ(proxy.GetMode(),
                      centralMode ? OLMFileProxy::Mode::CentralDirectory : OLMFileProxy::Mode::LocalHeaders);
            const std::vector<ZipEntryInfo> infos = ListAll(proxy);
            ASSERT_EQ(infos.size(), 3u);
            EXPECT_FALSE(infos[0].namesDiffer);
            EXPECT_FALSE(infos[2].namesDiffer);
            EXPECT_TRUE(infos[0].otherName.empty());
            // The mode's own copy first.
            const bool ownChanged = centralMode == (copy == ZipNameCopy::CentralDirectory);
            EXPECT_TRUE(infos[1].namesDiffer);
            EXPECT_EQ(infos[1].name, ownChanged ? changed : name);
            EXPECT_EQ(infos[1].otherName, ownChanged ? name : changed);
            ByteVector read;
            EXPECT_TRUE(proxy.ReadEntry(infos[1].position, read));
            EXPECT_EQ(std::string(read.begin(), read.end()), "contacts");
            EXPECT_TRUE(proxy.GetListingProblems().empty());
        }
    }
}

// Records that point at one local entry: the entry is listed once, every further
// record is named.
TEST_F(ArchiveEdges, RecordsSharingOneLocalEntryListItOnce) {
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", "a", {}}, {"Local/b.xml", "bee", {}}, {"Local/c.xml", "c", {}}};
    std::vector<std::string> invented;
    for (int i = 0; i < 200; ++i) invented.push_back("Local/copy" + std::to_string(i) + ".xml");
    for (const bool centralMode : {true, false}) {
        SCOPED_TRACE(centralMode ? "central-directory mode" : "local-header mode");
        std::string bytes = BuildFixture(entries);
        AddSharingRecords(bytes, "Local/b.xml", invented);
        if (!centralMode) DamageZip64Locator(bytes);
        const auto path = Write("shared.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(),
                  centralMode ? OLMFileProxy::Mode::CentralDirectory : OLMFileProxy::Mode::LocalHeaders);
        const std::vector<Listed> expected = {
            {"Local/a.xml", 1, Sha256("a")}, {"Local/b.xml", 3, Sha256("bee")}, {"Local/c.xml", 1, Sha256("c")}};
        EXPECT_EQ(ReadAll(proxy), expected);
        const std::vector<std::string>& problems = proxy.GetListingProblems();
        ASSERT_EQ(problems.size(), invented.size());
        for (size_t i = 0; i < invented.size(); ++i) {
            EXPECT_NE(problems[i].find("(" + invented[i] + ")"), std::string::npos) << problems[i];
            EXPECT_NE(problems[i].find("(Local/b.xml) already lists"), std::string::npos) << problems[i];
        }
    }
}

// Central-directory records and end records that do not explain the archive's
// bytes: the reader does not follow them, reads every entry by its local header
// (nothing lost, nothing invented, nothing read from inside an entry's data) and
// names what is wrong.
struct LyingDirectoryCase {
    const char* label;
    // Damages an archive of the entries Local/a.xml ... Local/e.bin; `headers`
    // are its local headers.
    std::function<void(std::string&, const std::vector<LocalHeaderRecord>&)> damage;
    const char* problem;  // what the listing's problems say
};

void PrintTo(const LyingDirectoryCase& c, std::ostream* os) { *os << c.label; }

class LyingDirectory : public TempDirTest, public ::testing::WithParamInterface<LyingDirectoryCase> {};

std::vector<FixtureEntry> LyingDirectoryEntries(const std::string& last) {
    return {{"Local/a.xml", Pattern(700, 1), {}},
            {"Local/b.xml", Pattern(900, 2), {}},
            {"Local/c.xml", Pattern(1100, 3), {}},
            {"Local/d.xml", Pattern(500, 4), {}},
            {"Local/e.bin", last, {}}};
}

// An archive of its own, whose entry is named like the outer ones, and which
// sits as the last entry's data.
std::string InnerArchive() { return BuildFixture({{"Local/inner.xml", "<inner/>", {}}}); }

size_t HeaderOf(const LocalHeaderRecord& r) { return r.dataOffset - 30 - r.name.size() - 20; }

TEST_P(LyingDirectory, EveryEntryIsReadByItsLocalHeaderAndTheLieIsNamed) {
    const LyingDirectoryCase& c = GetParam();
    std::string last = InnerArchive();
    std::string bytes = BuildFixture(LyingDirectoryEntries(last));
    std::vector<LocalHeaderRecord> headers = WalkLocalHeaders(bytes);
    // The inner archive's offsets as they are inside the outer file.
    ShiftArchive(last, headers.back().dataOffset);
    const std::vector<FixtureEntry> entries = LyingDirectoryEntries(last);
    bytes = BuildFixture(entries);
    headers = WalkLocalHeaders(bytes);
    c.damage(bytes, headers);
    const auto path = Write("lying.olm", bytes);

    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    std::vector<Listed> expected;
    for (const FixtureEntry& e : entries) expected.push_back({e.name, e.data.size(), Sha256(e.data)});
    std::vector<ZipEntryInfo> infos;
    EXPECT_EQ(ReadAll(proxy, &infos), expected);
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].position, HeaderOf(headers[i]));
        bool ok = false;
        EXPECT_EQ(StreamEntry(proxy, infos[i].position, 333, ok), entries[i].data);
        EXPECT_TRUE(ok);
    }
    const std::vector<std::string>& problems = proxy.GetListingProblems();
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems.front().find("the archive was read entry by entry"), std::string::npos) << problems.front();
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_NE(all.find(c.problem), std::string::npos) << all;
    EXPECT_TRUE(proxy.GetUnlistedNames().empty());
    // A second listing is the same.
    EXPECT_EQ(ListAll(proxy).size(), entries.size());
    EXPECT_EQ(proxy.GetListingProblems(), problems);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, LyingDirectory,
    ::testing::Values(
        // The locator points at the inner archive's Zip64 end record, inside the
        // last entry's data; the archive's own directory follows intact.
        LyingDirectoryCase{"LocatorIntoAnEntrysData",
                           [](std::string& b, const std::vector<LocalHeaderRecord>& h) {
                               const std::string inner = InnerArchive();
                               PointZip64Locator(b, h.back().dataOffset + Zip64EndRecordOffset(inner));
                           },
                           "the archive's own central directory is the one at byte"},
        // The same with the archive's own Zip64 end record damaged: the inner
        // directory describes none of the entries and is set aside.
        LyingDirectoryCase{"LocatorIntoAnEntrysDataAndNoOtherDirectory",
                           [](std::string& b, const std::vector<LocalHeaderRecord>& h) {
                               const size_t own = Zip64EndRecordOffset(b);
                               PointZip64Locator(b, h.back().dataOffset + Zip64EndRecordOffset(InnerArchive()));
                               b[own] = 'X';
                           },
                           "describes none of the archive's entries; it is not the archive's own"},
        // The Zip64 end record covers the last three of five records.
        LyingDirectoryCase{"EndRecordCoversPartOfTheDirectory",
                           [](std::string& b, const std::vector<LocalHeaderRecord>&) { SkipLeadingRecords(b, 2); },
                           "the entry Local/b.xml at byte 761 has no central-directory record; it was found by its "
                           "local header and read"},
        LyingDirectoryCase{"RecordPointsAtAnotherHeader",
                           [](std::string& b, const std::vector<LocalHeaderRecord>& h) {
                               SetRecordLocalOffset(b, "Local/c.xml", HeaderOf(h[1]));
                           },
                           "the entry Local/c.xml at byte"},
        LyingDirectoryCase{"RecordPointsPastTheEnd",
                           [](std::string& b, const std::vector<LocalHeaderRecord>&) {
                               SetRecordLocalOffset(b, "Local/c.xml", b.size() + 1000);
                           },
                           "(Local/c.xml) points at byte"},
        LyingDirectoryCase{"RecordPointsIntoAnEntrysData",
                           [](std::string& b, const std::vector<LocalHeaderRecord>& h) {
                               SetRecordLocalOffset(b, "Local/c.xml", h[1].dataOffset + 3);
                           },
                           "where its entry does not start; the entry was found at byte"},
        LyingDirectoryCase{"RecordGivesTooSmallACompressedSize",
                           [](std::string& b, const std::vector<LocalHeaderRecord>& h) {
                               SetRecordCompressedSize(b, "Local/c.xml", h[2].compressedSize - 10);
                           },
                           "central-directory record 2 (Local/c.xml) gives its stored entry 1090 bytes of data"}),
    [](const auto& info) { return std::string(info.param.label); });

// The same archive intact is read by its central directory, with no problem.
TEST_F(ArchiveEdges, AnArchiveItsRecordsExplainIsReadByTheCentralDirectory) {
    std::string last = InnerArchive();
    const std::string bytes = BuildFixture(LyingDirectoryEntries(last));
    const auto path = Write("intact.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    EXPECT_EQ(ReadAll(proxy).size(), 5u);
    EXPECT_TRUE(proxy.GetListingProblems().empty());
}

// Random damage anywhere in an archive, one to four bytes at a time, with or
// without its central directory, and in some runs an entry's local sizes made to
// end where a later entry ends, near the end of the file, past it, round at its
// own header or right after it (sizes of 0), in some the signatures of one to
// three entries in a row changed, in some an entry's header flags cleared
// (among them the flag of entries that give their sizes after their data), in
// some one field of an entry's central-directory record damaged, and in some
// the file cut inside an attachment that holds an archive, in archives whose
// attachments hold a .zip, an office document and an archived message:
// every entry whose local header and data were not touched, nor the directory
// beyond one field of one record, comes out with its bytes, no entry comes out twice, and whatever reads intact is one of
// the archive's entries (nothing is made up from bytes inside another entry).
// MENVARA_DAMAGE_SEED and MENVARA_DAMAGE_RUNS run another campaign by hand.
TEST_F(ArchiveEdges, RandomDamageLosesNoIntactEntryAndInventsNone) {
    ZipEntryOptions storedFollowing = With(ZipMethod::Stored, ZipSizes::Plain32);
    storedFollowing.dataDescriptor = true;
    // Sizes after the data in a descriptor of 24 bytes (Zip64 sizes), stored and
    // deflated.
    ZipEntryOptions storedFollowing64 = With(ZipMethod::Stored);
    storedFollowing64.dataDescriptor = true;
    ZipEntryOptions deflatedFollowing64 = With(ZipMethod::Deflated);
    deflatedFollowing64.dataDescriptor = true;
    const std::vector<FixtureEntry> entries = {
        {"Local/a.xml", Pattern(700, 1), {}},
        {"Local/b.xml", Pattern(20000, 2), With(ZipMethod::Deflated)},
        {"Local/c.xml", Pattern(1100, 3), {}},
        {"Local/d/", "", {}},
        {"Local/d/e.bin", Pattern(3000, 4), With(ZipMethod::Stored, ZipSizes::Plain32)},
        {"Local/f.xml", Pattern(500, 5), {}},
        {"Local/h.bin", Pattern(900, 7), storedFollowing},
        {"Local/p.xml", Pattern(2500, 13), deflatedFollowing64},
        {"Local/i.xml", Pattern(400, 8), {}},
        // Attachments that hold ZIP files of their own: whatever reads as entries
        // inside them is their data.
        {"Local/z.zip", InnerZip(InnerZipKind::Plain), {}},
        {"Local/o.docx", InnerZip(InnerZipKind::Office), {}},
        {"Local/m.zip", InnerZip(InnerZipKind::Message), {}},
        {"Local/j.xml", Pattern(600, 9), {}},
        {"Local/k.xml", Pattern(800, 10), storedFollowing64},
        {"Local/n.xml", Pattern(300, 12), {}},
    };
    const std::string intact = BuildFixture(entries);
    // Where each entry's local header starts and where its entry ends (the next
    // header, or the central directory).
    const size_t directory = static_cast<size_t>(ReadLe(intact, Zip64EndRecordOffset(intact) + 48, 8));
    std::vector<size_t> starts;
    std::vector<LocalHeaderRecord> headers;
    for (const FixtureEntry& e : entries) {
        starts.push_back(FindLocalHeader(intact, e.name));
        headers.push_back(ReadLocalHeader(intact, starts.back()));
    }
    starts.push_back(directory);
    const char* seed = std::getenv("MENVARA_DAMAGE_SEED");
    const char* runs = std::getenv("MENVARA_DAMAGE_RUNS");
    const unsigned seedValue = seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261213u;
    std::mt19937 random(seedValue);
    // Cuts are drawn apart, so that every run's other damage stays what it was.
    std::mt19937 cutRandom(seedValue ^ 0x5A5Au);
    const int runCount = runs != nullptr ? std::atoi(runs) : 600;
    for (int run = 0; run < runCount; ++run) {
        const bool withoutDirectory = random() % 3 == 0;
        std::string bytes = withoutDirectory ? intact.substr(0, directory) : intact;
        const int changes = 1 + static_cast<int>(random() % 4);
        std::string what = withoutDirectory ? " no directory" : "";
        std::vector<size_t> changed;
        if (random() % 3 == 0) {
            // Both sizes of an entry's Zip64 field made to end where a later entry
            // ends, just before the end of the file, far past it, or round at the
            // entry's own header.
            const size_t from = random() % (entries.size() - 1);
            const size_t to = from + 1 + random() % (entries.size() - 1 - from);
            if (entries[from].options.sizes == ZipSizes::Zip64Both && !entries[from].options.dataDescriptor) {
                const LocalHeaderRecord& h = headers[from];
                const uint64_t ends[] = {starts[to + 1], bytes.size() - 10 - random() % 5, uint64_t{1} << 40,
                                         h.dataOffset - 50 - h.name.size(), h.dataOffset};
                const uint64_t grown = ends[random() % 5] - h.dataOffset;
                SetLocalSizesOf(bytes, h, grown, grown == 0 ? 0 : h.uncompressedSize + grown - h.compressedSize);
                changed.push_back(h.dataOffset - 16);
                what += " " + entries[from].name + " by " + std::to_string(grown);
            }
        }
        if (random() % 4 == 0) {
            // One bit of an entry's header signature, or of each of two or three
            // in a row.
            const size_t first = random() % entries.size();
            const size_t count = random() % 2 == 0 ? 1 : 2 + random() % 2;
            for (size_t k = first; k < first + count && k < entries.size(); ++k) {
                const size_t at = starts[k] + random() % 4;
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                changed.push_back(at);
                what += " signature of " + entries[k].name;
            }
        }
        if (random() % 5 == 0) {
            // An entry's header flags cleared.
            const size_t k = random() % entries.size();
            bytes[starts[k] + 6] = bytes[starts[k] + 7] = 0;
            changed.push_back(starts[k] + 6);
            what += " flags of " + entries[k].name;
        }
        if (!withoutDirectory && random() % 4 == 0) {
            // One field of an entry's central-directory record: its method
            // (stored and deflated swapped, 12 or 99), one bit of its CRC-32, its
            // content size one byte short or 2^64-2, its data size 2^64-2. Its
            // local header, data and descriptor are whole: that copy checks out,
            // and the entry is read by it.
            const size_t k = random() % entries.size();
            const std::string& name = entries[k].name;
            if (!entries[k].data.empty()) {
                const unsigned field = static_cast<unsigned>(random() % 7);
                const uint64_t method = ReadRecordField(bytes, name, RecordField::Method);
                const uint64_t content = ReadRecordField(bytes, name, RecordField::ContentSize);
                switch (field) {
                case 0: SetRecordField(bytes, name, RecordField::Method, method == 0 ? 8 : 0); break;
                case 1: SetRecordField(bytes, name, RecordField::Method, 12); break;
                case 2: SetRecordField(bytes, name, RecordField::Method, 99); break;
                case 3:
                    SetRecordField(bytes, name, RecordField::Crc,
                                   ReadRecordField(bytes, name, RecordField::Crc) ^ (1u << (random() % 32)));
                    break;
                case 4: SetRecordField(bytes, name, RecordField::ContentSize, content - 1); break;
                case 5: SetRecordField(bytes, name, RecordField::ContentSize, UINT64_MAX - 1); break;
                default: SetRecordField(bytes, name, RecordField::DataSize, UINT64_MAX - 1); break;
                }
                what += " record field " + std::to_string(field) + " of " + name;
            }
        }
        size_t cut = bytes.size();
        const bool cutRun = cutRandom() % 5 == 0 && changed.empty();
        if (cutRun) {
            // The file cut inside an attachment that holds an archive, mostly in
            // its last kilobyte (the inner directory and end records), and no
            // other damage.
            const size_t k = 8 + cutRandom() % 3;
            const size_t size = entries[k].data.size();
            const size_t back = 1 + cutRandom() % (cutRandom() % 2 == 0 ? std::min<size_t>(size - 1, 1024) : size - 1);
            cut = headers[k].dataOffset + size - back;
            // (Not right at the end of an inner entry: whole entries up to the end
            // of the file behind sizes that run past it are read as the
            // archive's own, as they are where those sizes are damaged.)
            const std::vector<LocalHeaderRecord> inner = WalkLocalHeaders(entries[k].data);
            if (std::any_of(inner.begin(), inner.end(), [&](const LocalHeaderRecord& r) {
                    return headers[k].dataOffset + r.dataOffset + r.compressedSize == cut;
                }))
                ++cut;
            bytes.resize(cut);
            what += " cut inside " + entries[k].name + " at " + std::to_string(cut);
        }
        for (int i = 0; i < changes && !cutRun; ++i) {
            // Half of the changes go to the central directory and the end records.
            const size_t at = random() % 2 == 0 && !withoutDirectory
                                  ? directory + random() % (bytes.size() - directory)
                                  : random() % bytes.size();
            const char value = static_cast<char>(random() % 4 == 0 ? 0xFF : random() & 0xFF);
            what += " " + std::to_string(at) + "=" + std::to_string(static_cast<unsigned char>(value));
            if (bytes[at] != value) changed.push_back(at);
            bytes[at] = value;
        }
        SCOPED_TRACE("run " + std::to_string(run) + ":" + what);
        // An entry is intact when neither its local entry nor the directory
        // changed, and the file holds all of it.
        auto untouched = [&](size_t k) {
            return starts[k + 1] <= cut &&
                   std::none_of(changed.begin(), changed.end(),
                                [&](size_t c) { return (c >= starts[k] && c < starts[k + 1]) || c >= directory; });
        };
        const auto path = Write("random.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        std::vector<int> found(entries.size(), 0);
        for (const ZipEntryInfo& e : ListAll(proxy)) {
            ByteVector read;
            std::string problem;
            const bool whole = proxy.ReadEntryChecked(e.position, read, problem) == OLMFileProxy::EntryState::Intact;
            const std::string content(read.begin(), read.end());
            bool known = false;
            for (size_t k = 0; k < entries.size(); ++k) {
                if (content == entries[k].data && (whole || e.name == entries[k].name || e.otherName == entries[k].name)) {
                    ++found[k];
                    known = true;
                    break;
                }
            }
            EXPECT_TRUE(known || !whole) << "invented: " << e.name;
        }
        for (size_t k = 0; k < entries.size(); ++k) {
            EXPECT_LE(found[k], 1) << entries[k].name;
            if (untouched(k)) {
                EXPECT_EQ(found[k], 1) << "intact entry lost: " << entries[k].name;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// ---------------------------------------------------------------------------
// What nothing vouches for: where an archive ends, and the sizes its entries declare

// An archive whose writing stopped has no central directory and no end record:
// the listing reads what is there and tells that the file ended early.
TEST_F(ArchiveEdges, AnArchiveWithoutItsEndSaysItEndedEarly) {
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(700, 1), {}},
                                               {"Local/b.xml", Pattern(900, 2), {}},
                                               {"Local/c.xml", Pattern(1100, 3), {}},
                                               {"Local/d.xml", Pattern(500, 4), {}},
                                               {"Local/e.xml", Pattern(300, 5), {}}};
    const std::string whole = BuildFixture(entries);
    const std::vector<LocalHeaderRecord> headers = WalkLocalHeaders(whole);
    const size_t directory = headers.back().dataOffset + headers.back().compressedSize;
    std::string lostLocator = whole;
    DamageZip64Locator(lostLocator);
    const struct {
        const char* label;
        std::string bytes;
        size_t intact;  // entries listed and read whole
        size_t listed;
        bool endedEarly;
    } cases[] = {
        {"CutBeforeTheFourthEntry", whole.substr(0, HeaderOf(headers[3])), 3, 3, true},
        {"CutInsideTheFourthEntry", whole.substr(0, headers[3].dataOffset + 10), 3, 4, true},
        {"CutInsideTheFourthHeader", whole.substr(0, HeaderOf(headers[3]) + 12), 3, 3, true},
        {"NoCentralDirectoryWritten", BuildFixture(entries, {.centralDirectory = false}), 5, 5, true},
        {"CutInsideTheCentralDirectory", whole.substr(0, directory + 20), 5, 5, false},
        {"DamagedLocator", lostLocator, 5, 5, false},
        {"Whole", whole, 5, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = Write("ended.olm", c.bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        const std::vector<Listed> got = ReadAll(proxy);
        ASSERT_EQ(got.size(), c.listed);
        for (size_t i = 0; i < c.intact; ++i) EXPECT_EQ(got[i].sha256, Sha256(entries[i].data)) << entries[i].name;
        EXPECT_EQ(proxy.EndedEarly(), c.endedEarly);
        EXPECT_EQ(proxy.GetFileSize(), c.bytes.size());
        // A second listing says the same.
        ListAll(proxy);
        EXPECT_EQ(proxy.EndedEarly(), c.endedEarly);
    }
}

// Sizes that cover whole entries after them, in the local header alone (no
// central directory) or in the header and its record alike: every whole entry is
// read, and the entry that claimed their bytes is the damaged one and is named.
struct SwallowCase {
    const char* label;
    bool centralDirectory;
    size_t covering;         // the entry whose sizes are grown
    size_t swallowed;        // how many entries after it its sizes cover
    ZipMethod method;        // of the covering entry
    bool damagedOwnData;     // a byte of the covering entry's own data changed too
};

void PrintTo(const SwallowCase& c, std::ostream* os) { *os << c.label; }

class SwallowingSizes : public TempDirTest, public ::testing::WithParamInterface<SwallowCase> {};

TEST_P(SwallowingSizes, EveryWholeEntryIsReadAndTheCoveringOneIsNamed) {
    const SwallowCase& c = GetParam();
    std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(700, 1), {}},
                                         {"Local/att/b.bin", Pattern(900, 2), {}},
                                         {"Local/c.xml", Pattern(1100, 3), {}},
                                         {"Local/d.xml", Pattern(500, 4), {}},
                                         {"Local/e.xml", Pattern(300, 5), {}}};
    entries[c.covering].options = With(c.method);
    std::string bytes = BuildFixture(entries, {.centralDirectory = c.centralDirectory});
    const std::vector<LocalHeaderRecord> headers = WalkLocalHeaders(bytes);
    const LocalHeaderRecord& covering = headers[c.covering];
    const LocalHeaderRecord& last = headers[c.covering + c.swallowed];
    const uint64_t grown = last.dataOffset + last.compressedSize - covering.dataOffset;
    const uint64_t grownContent = covering.uncompressedSize + (grown - covering.compressedSize);
    if (c.damagedOwnData) bytes[covering.dataOffset + covering.compressedSize / 2] ^= 0x10;
    SetLocalSizes(bytes, covering.name, grown, grownContent);
    if (c.centralDirectory) {
        SetRecordCompressedSize(bytes, covering.name, grown);
        SetRecordUncompressedSize(bytes, covering.name, grownContent);
    }
    const auto path = Write("swallow.olm", bytes);

    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    std::vector<ZipEntryInfo> infos;
    const std::vector<Listed> got = ReadAll(proxy, &infos);
    ASSERT_EQ(got.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(infos[i].name, entries[i].name);
        EXPECT_EQ(infos[i].position, HeaderOf(headers[i]));
        if (i == c.covering && c.damagedOwnData) {
            // Its own bytes, up to the entry it covered, and said to be damaged.
            ByteVector kept;
            std::string problem;
            EXPECT_EQ(proxy.ReadEntryChecked(infos[i].position, kept, problem), OLMFileProxy::EntryState::Damaged);
            EXPECT_EQ(kept.size(), covering.compressedSize);
            continue;
        }
        EXPECT_EQ(got[i], (Listed{entries[i].name, entries[i].data.size(), Sha256(entries[i].data)}));
        bool ok = false;
        EXPECT_EQ(StreamEntry(proxy, infos[i].position, 333, ok), entries[i].data);
        EXPECT_TRUE(ok);
    }
    std::string all;
    for (const std::string& p : proxy.GetListingProblems()) all += p + "\n";
    EXPECT_NE(all.find("the entry " + covering.name + " at byte " + std::to_string(HeaderOf(covering)) + " declares " +
                       std::to_string(grown) + " bytes of data, which cover the whole entry at byte " +
                       std::to_string(HeaderOf(headers[c.covering + 1]))),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("where no readable entry starts"), std::string::npos) << all;
    EXPECT_EQ(all.find("hold no readable entry"), std::string::npos) << all;
    EXPECT_TRUE(proxy.GetUnlistedNames().empty());
    if (c.centralDirectory) {
        EXPECT_NE(all.find("runs to byte"), std::string::npos) << "the overlap is named: " << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SwallowingSizes,
    ::testing::Values(SwallowCase{"HeaderAndRecordOverTheNextEntry", true, 2, 1, ZipMethod::Stored, false},
                      SwallowCase{"HeaderAndRecordOverTheLastTwo", true, 2, 2, ZipMethod::Stored, false},
                      SwallowCase{"AttachmentOverTwoMessages", false, 1, 2, ZipMethod::Stored, false},
                      SwallowCase{"DamagedMessageOverTheNext", false, 2, 1, ZipMethod::Stored, true},
                      SwallowCase{"FirstEntryOverAllOthers", false, 0, 4, ZipMethod::Stored, false},
                      SwallowCase{"DeflatedOverTwoEntries", false, 1, 2, ZipMethod::Deflated, false},
                      SwallowCase{"DeflatedWithItsRecordOverTheNext", true, 1, 1, ZipMethod::Deflated, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Hostile sizes: sums that do not fit, spans that nest, and what they cost

// Stored messages without a central directory, maybe with a tail entry after
// them, damaged by each case in turn. Every local header ends up as an entry or
// is named among the problems by its own name; the entries whose data the damage
// left whole read whole; the listing reads the file a bounded number of times.
struct HostileLayout {
    std::string bytes;
    std::vector<FixtureEntry> entries;
    std::vector<LocalHeaderRecord> headers;
    // Sets the sizes of entry i so that its data ends at `end` (which may be any number).
    void EndAt(size_t i, uint64_t end) {
        const uint64_t size = end - headers[i].dataOffset;  // wraps as the archive's own sizes would
        SetLocalSizesOf(bytes, headers[i], size, size);
    }
};

HostileLayout MessagesAndTail(size_t messages, size_t tail) {
    HostileLayout layout;
    for (size_t i = 0; i < messages; ++i)
        layout.entries.push_back({"Local/m" + std::to_string(i) + ".xml", Pattern(200 + i % 7, static_cast<unsigned>(i)), {}});
    if (tail != 0) layout.entries.push_back({"Local/tail.bin", Pattern(tail, 99), {}});
    layout.bytes = BuildFixture(layout.entries, {.centralDirectory = false});
    layout.headers = WalkLocalHeaders(layout.bytes);
    return layout;
}

struct HostileCase {
    const char* label;
    size_t messages;
    size_t tail;
    std::function<void(HostileLayout&)> damage;
    std::vector<size_t> damagedData;  // entries whose own bytes the damage changed
    std::vector<std::string> named;   // names the problems must name
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileSizes : public TempDirTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSizes, EveryLocalHeaderIsReadOrNamed) {
    const HostileCase& c = GetParam();
    HostileLayout layout = MessagesAndTail(c.messages, c.tail);
    c.damage(layout);
    const auto path = Write("hostile.olm", layout.bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    std::vector<ZipEntryInfo> infos;
    const std::vector<Listed> got = ReadAll(proxy, &infos);
    EXPECT_LE(proxy.GetBytesRead(), 4 * layout.bytes.size() + 65536) << "the listing reads the file a few times at most";
    std::string problems;
    for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const FixtureEntry& e = layout.entries[i];
        SCOPED_TRACE(e.name);
        const auto listed = std::find_if(got.begin(), got.end(), [&](const Listed& l) { return l.name == e.name; });
        const bool damaged = std::count(c.damagedData.begin(), c.damagedData.end(), i) != 0;
        if (!damaged) {
            ASSERT_NE(listed, got.end()) << problems;
            EXPECT_EQ(listed->sha256, Sha256(e.data)) << problems;
            bool ok = false;
            EXPECT_EQ(StreamEntry(proxy, infos[listed - got.begin()].position, 333, ok), e.data);
            EXPECT_TRUE(ok);
        } else if (listed == got.end()) {
            EXPECT_NE(problems.find("the entry " + e.name + " at byte"), std::string::npos) << problems;
        } else {
            EXPECT_EQ(listed->sha256, "");
        }
        EXPECT_LE(std::count_if(got.begin(), got.end(), [&](const Listed& l) { return l.name == e.name; }), 1);
    }
    for (const std::string& name : c.named)
        EXPECT_NE(problems.find("the entry " + name + " at byte"), std::string::npos) << name << "\n" << problems;
    for (const Listed& l : got) {
        EXPECT_TRUE(std::any_of(layout.entries.begin(), layout.entries.end(),
                                [&](const FixtureEntry& e) { return e.name == l.name; }))
            << "invented: " << l.name;
    }
}

std::vector<std::string> MessageNames(size_t from, size_t to) {
    std::vector<std::string> names;
    for (size_t i = from; i < to; ++i) names.push_back("Local/m" + std::to_string(i) + ".xml");
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, HostileSizes,
    ::testing::Values(
        // Message 0's data declared to end just before the end of the file, message
        // 1's size such that its data offset plus it comes round to its own header.
        HostileCase{"ASizeThatWrapsToItsOwnHeader", 4, 0,
                    [](HostileLayout& l) {
                        l.EndAt(0, l.bytes.size() - 10);
                        l.EndAt(1, HeaderOf(l.headers[1]));
                    },
                    {}, MessageNames(0, 2)},
        HostileCase{"SpansEndingInsideTheTail", 4, 300,
                    [](HostileLayout& l) {
                        l.EndAt(0, l.bytes.size() - 10);
                        l.EndAt(1, l.bytes.size() - 11);
                    },
                    {}, MessageNames(0, 2)},
        HostileCase{"NestedSpans", 300, 64 * 1024,
                    [](HostileLayout& l) {
                        for (size_t i = 0; i < 300; ++i) l.EndAt(i, l.bytes.size() - 10 - i);
                    },
                    {}, MessageNames(0, 300)},
        HostileCase{"SizesPastTheEndOfTheFile", 4, 0,
                    [](HostileLayout& l) {
                        l.EndAt(1, uint64_t{1} << 40);
                        l.EndAt(2, ~uint64_t{0});
                    },
                    {}, MessageNames(1, 3)},
        HostileCase{"SizesTooSmall", 4, 0, [](HostileLayout& l) { l.EndAt(1, l.headers[1].dataOffset + 50); }, {},
                    MessageNames(1, 2)},
        // Damaged data behind damaged sizes: the entry keeps its bytes and is named,
        // and so is the one whose span it lies in.
        HostileCase{"DamagedDataInANestedSpan", 4, 300,
                    [](HostileLayout& l) {
                        l.EndAt(0, l.bytes.size() - 10);
                        l.EndAt(1, l.bytes.size() - 11);
                        l.bytes[l.headers[1].dataOffset + 5] ^= 0x20;
                    },
                    {1}, MessageNames(0, 2)},
        // A header inside a damaged entry's data whose own data matches nothing is
        // not read, but named.
        HostileCase{"AHeaderInsideDamagedData", 4, 0,
                    [](HostileLayout& l) {
                        const std::string ghost = BuildFixture({{"Local/ghost.xml", Pattern(40, 7), {}}},
                                                               {.centralDirectory = false});
                        const size_t at = l.headers[1].dataOffset + 20;
                        l.bytes.replace(at, 80, ghost.substr(0, 80));  // its data cut short
                        l.EndAt(1, l.bytes.size() - 10);
                    },
                    {1}, {"Local/m1.xml", "Local/ghost.xml"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Sizes that say "empty" beside a CRC-32 that does not

uint32_t Crc32Of(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Three entries, with or without their central directory; the middle one,
// Local/b.xml, is what each case is about. An entry is empty only when every
// field says so (no data, no content, a CRC-32 of 0, for deflated data a stream
// that inflates to nothing). One whose sizes say empty while its CRC-32 or its
// stream says otherwise is read where its data matches its CRC-32; where none
// does, it is named, listed as lost (no folder) and reads as damaged, whole and
// in blocks alike.
enum class EmptyMiddle {
    DataGone,             // stored, sizes 0 in both copies, its content's CRC-32, no data
    DataInPlace,          // stored, sizes 0 in both copies, its data still behind its header
    DamagedDataInPlace,   // the same with a byte of its data changed
    Deflated,             // content size 0 in both copies, compressed size and CRC-32 whole
    DeflatedEmptyStream,  // a stream that inflates to nothing, its content's CRC-32
    EmptyStored,          // empty by every field: stored, no bytes
    EmptyDeflated,        // empty by every field: deflated, a stream of nothing
    FolderEntry,          // empty by every field: Local/b.xml/
    SizesWithoutData,     // stored, its sizes in both copies, no data, and a CRC-32 of 0
    // stored, its sizes and CRC-32 in a data descriptor that says empty, no
    // data; its record gives its content's CRC-32
    DescriptorSaysEmpty,
};

// Lost: named and listed as lost, read as damaged. Cut: its sizes are not
// those of its data, which ends at once (its CRC-32 is that of no bytes):
// named, listed as lost, read as its 0 bytes.
enum class MiddleReads { Whole, Lost, Cut, Damaged, Empty };

struct EmptySizeCase {
    std::string label;
    bool centralDirectory;
    EmptyMiddle middle;
    MiddleReads reads;
};

void PrintTo(const EmptySizeCase& c, std::ostream* os) { *os << c.label; }

class EmptySizes : public TempDirTest, public ::testing::WithParamInterface<EmptySizeCase> {};

const std::string kMiddleContent = Pattern(900, 2);

std::string BuildEmptySizeArchive(const EmptySizeCase& c, std::string& middleName) {
    middleName = c.middle == EmptyMiddle::FolderEntry ? "Local/b.xml/" : "Local/b.xml";
    ZipEntryOptions middle;
    std::string data = kMiddleContent;
    switch (c.middle) {
        case EmptyMiddle::DataGone: middle.crc = Crc32Of(kMiddleContent); data.clear(); break;
        case EmptyMiddle::DeflatedEmptyStream:
            middle = With(ZipMethod::Deflated);
            middle.crc = Crc32Of(kMiddleContent);
            data.clear();
            break;
        case EmptyMiddle::Deflated: middle = With(ZipMethod::Deflated); break;
        case EmptyMiddle::EmptyStored:
        case EmptyMiddle::FolderEntry: data.clear(); break;
        case EmptyMiddle::EmptyDeflated: middle = With(ZipMethod::Deflated); data.clear(); break;
        case EmptyMiddle::SizesWithoutData: data.clear(); break;
        case EmptyMiddle::DescriptorSaysEmpty:
            middle = With(ZipMethod::Stored, ZipSizes::Plain32);
            middle.dataDescriptor = true;
            data.clear();
            break;
        default: break;
    }
    std::string bytes = BuildFixture({{"Local/a.xml", Pattern(700, 1), {}},
                                      {middleName, data, middle},
                                      {"Local/c.xml", Pattern(1100, 3), {}}},
                                     {.centralDirectory = c.centralDirectory});
    const LocalHeaderRecord b = WalkLocalHeaders(bytes)[1];
    if (c.middle == EmptyMiddle::DataInPlace || c.middle == EmptyMiddle::DamagedDataInPlace) {
        SetLocalSizes(bytes, middleName, 0, 0);
        if (c.centralDirectory) {
            SetRecordCompressedSize(bytes, middleName, 0);
            SetRecordUncompressedSize(bytes, middleName, 0);
        }
        if (c.middle == EmptyMiddle::DamagedDataInPlace) bytes[b.dataOffset + 300] ^= 0x04;
    } else if (c.middle == EmptyMiddle::SizesWithoutData) {
        SetLocalSizes(bytes, middleName, kMiddleContent.size(), kMiddleContent.size());
        if (c.centralDirectory) {
            SetRecordCompressedSize(bytes, middleName, kMiddleContent.size());
            SetRecordUncompressedSize(bytes, middleName, kMiddleContent.size());
        }
    } else if (c.middle == EmptyMiddle::Deflated) {
        SetLocalUncompressedSize(bytes, middleName, 0);
        if (c.centralDirectory) SetRecordUncompressedSize(bytes, middleName, 0);
    } else if (c.middle == EmptyMiddle::DescriptorSaysEmpty && c.centralDirectory) {
        SetRecordField(bytes, middleName, RecordField::Crc, Crc32Of(kMiddleContent));
    }
    return bytes;
}

TEST_P(EmptySizes, AnEntryIsEmptyOnlyWhenEveryFieldSaysSo) {
    const EmptySizeCase& c = GetParam();
    std::string middleName;
    const std::string bytes = BuildEmptySizeArchive(c, middleName);
    const auto path = Write("empty-sizes.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    if (c.reads == MiddleReads::Empty && c.centralDirectory) {
        EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    }
    const std::vector<ZipEntryInfo> infos = ListAll(proxy);
    std::string problems;
    for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
    ASSERT_EQ(infos.size(), 3u) << problems;
    const std::string expected[] = {Pattern(700, 1), kMiddleContent, Pattern(1100, 3)};
    std::string damaged = kMiddleContent;
    damaged[300] ^= 0x04;
    for (size_t i = 0; i < 3; ++i) {
        const ZipEntryInfo& info = infos[i];
        SCOPED_TRACE(info.name);
        ByteVector whole;
        std::string problem;
        const OLMFileProxy::EntryState state = proxy.ReadEntryChecked(info.position, whole, problem);
        bool streamOk = false;
        const std::string streamed = StreamEntry(proxy, info.position, 333, streamOk);
        // The two ways of reading agree on the state and the bytes.
        EXPECT_EQ(state == OLMFileProxy::EntryState::Intact, streamOk) << problem;
        EXPECT_EQ(std::string(whole.begin(), whole.end()), streamed);
        if (i != 1) {
            EXPECT_EQ(state, OLMFileProxy::EntryState::Intact) << problem;
            EXPECT_EQ(streamed, expected[i]);
            EXPECT_FALSE(info.lostContent);
            continue;
        }
        EXPECT_EQ(info.name, middleName);
        switch (c.reads) {
            case MiddleReads::Whole:
                EXPECT_EQ(state, OLMFileProxy::EntryState::Intact) << problem;
                EXPECT_EQ(streamed, kMiddleContent);
                EXPECT_EQ(info.size, kMiddleContent.size());
                break;
            case MiddleReads::Damaged:
                EXPECT_EQ(state, OLMFileProxy::EntryState::Damaged) << problem;
                EXPECT_EQ(streamed, damaged);
                EXPECT_EQ(info.size, kMiddleContent.size());
                break;
            case MiddleReads::Lost:
                EXPECT_EQ(state, OLMFileProxy::EntryState::Damaged) << problem;
                EXPECT_EQ(streamed, "");
                EXPECT_EQ(info.size, 0u);
                EXPECT_TRUE(info.lostContent);
                break;
            case MiddleReads::Cut:
                EXPECT_EQ(streamed, "");
                EXPECT_EQ(info.size, 0u);
                EXPECT_TRUE(info.lostContent);
                break;
            case MiddleReads::Empty:
                EXPECT_EQ(state, OLMFileProxy::EntryState::Intact) << problem;
                EXPECT_EQ(streamed, "");
                EXPECT_EQ(info.size, 0u);
                EXPECT_FALSE(info.lostContent);
                break;
        }
        if (c.reads == MiddleReads::Empty) {
            EXPECT_EQ(problems, "");
        } else {
            // Named by its own name, never by a byte range.
            EXPECT_NE(problems.find("the entry " + middleName + " at byte " + std::to_string(info.position) +
                                    (c.reads == MiddleReads::Cut ? " declares " + std::to_string(kMiddleContent.size())
                                                                 : std::string(" declares no content"))),
                      std::string::npos)
                << problems;
            EXPECT_EQ(problems.find("hold no readable entry"), std::string::npos) << problems;
        }
    }
}

std::vector<EmptySizeCase> EmptySizeCases() {
    const struct {
        const char* label;
        EmptyMiddle middle;
        MiddleReads reads;
    } kinds[] = {
        {"DataGone", EmptyMiddle::DataGone, MiddleReads::Lost},
        {"DataInPlace", EmptyMiddle::DataInPlace, MiddleReads::Whole},
        {"DamagedDataInPlace", EmptyMiddle::DamagedDataInPlace, MiddleReads::Damaged},
        {"Deflated", EmptyMiddle::Deflated, MiddleReads::Whole},
        {"DeflatedEmptyStream", EmptyMiddle::DeflatedEmptyStream, MiddleReads::Lost},
        {"EmptyStored", EmptyMiddle::EmptyStored, MiddleReads::Empty},
        {"EmptyDeflated", EmptyMiddle::EmptyDeflated, MiddleReads::Empty},
        {"FolderEntry", EmptyMiddle::FolderEntry, MiddleReads::Empty},
        {"SizesWithoutData", EmptyMiddle::SizesWithoutData, MiddleReads::Cut},
    };
    std::vector<EmptySizeCase> cases;
    for (const auto& kind : kinds) {
        for (const bool central : {true, false}) {
            cases.push_back({std::string(kind.label) + (central ? "_CentralDirectory" : "_LocalHeaders"), central,
                             kind.middle, kind.reads});
        }
    }
    // Where the header leaves its CRC-32 and sizes to a descriptor, the record
    // is the second copy all the same; without it, the descriptor's word holds.
    cases.push_back({"DescriptorSaysEmpty_CentralDirectory", true, EmptyMiddle::DescriptorSaysEmpty, MiddleReads::Lost});
    cases.push_back({"DescriptorSaysEmpty_LocalHeaders", false, EmptyMiddle::DescriptorSaysEmpty, MiddleReads::Empty});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, EmptySizes, ::testing::ValuesIn(EmptySizeCases()),
                         [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// A local header whose signature alone is damaged

// Five stored messages; one byte of message 2's header signature is changed.
// Where the walk expects the next header, bytes that read as a local header in
// every field but the signature are that entry: read where its data matches its
// CRC-32, named by its name where not. Bytes inside an entry's data are never
// looked at so: a whole entry with a damaged signature stored inside an
// attachment is not listed.
struct SignatureCase {
    const char* label;
    bool centralDirectory;
    size_t entry;              // whose signature is damaged
    size_t signatureByte;      // which of its four bytes
    bool damagedData;          // a byte of its data changed too
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.label; }

class DamagedSignature : public TempDirTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(DamagedSignature, TheEntryIsReadWhereItsDataMatchesItsCrcAndNamedWhereNot) {
    const SignatureCase& c = GetParam();
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back({"Local/m" + std::to_string(i) + ".xml", Pattern(300 + 31 * static_cast<size_t>(i), i), {}});
    std::string bytes = BuildFixture(entries, {.centralDirectory = c.centralDirectory});
    const std::vector<LocalHeaderRecord> headers = WalkLocalHeaders(bytes);
    const size_t at = HeaderOf(headers[c.entry]);
    bytes[at + c.signatureByte] = static_cast<char>(bytes[at + c.signatureByte] ^ 0x20);
    if (c.damagedData) bytes[headers[c.entry].dataOffset + 40] ^= 0x01;
    const auto path = Write("signature.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    std::vector<ZipEntryInfo> infos;
    const std::vector<Listed> got = ReadAll(proxy, &infos);
    std::string problems;
    for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
    std::vector<Listed> expected;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == c.entry && c.damagedData) continue;
        expected.push_back({entries[i].name, entries[i].data.size(), Sha256(entries[i].data)});
    }
    EXPECT_EQ(got, expected) << problems;
    for (const ZipEntryInfo& info : infos) {
        bool ok = false;
        const std::string streamed = StreamEntry(proxy, info.position, 333, ok);
        EXPECT_TRUE(ok) << info.name;
        EXPECT_EQ(Sha256(streamed), Sha256(entries[std::stoul(info.name.substr(7))].data)) << info.name;
    }
    // Named by its own name, never only by a byte range.
    const std::string named = "the entry " + entries[c.entry].name + " at byte " + std::to_string(at) +
                              " has a damaged local header signature";
    EXPECT_NE(problems.find(named), std::string::npos) << problems;
    EXPECT_EQ(problems.find("hold no readable entry"), std::string::npos) << problems;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSignature,
    ::testing::Values(SignatureCase{"FirstByte", false, 2, 0, false}, SignatureCase{"SecondByte", false, 2, 1, false},
                      SignatureCase{"ThirdByte", false, 2, 2, false}, SignatureCase{"FourthByte", false, 2, 3, false},
                      SignatureCase{"FirstEntry", false, 0, 2, false},
                      SignatureCase{"DamagedDataToo", false, 2, 0, true},
                      SignatureCase{"WithTheCentralDirectory", true, 2, 3, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A whole entry whose signature is damaged, stored inside an attachment, is
// data of the attachment and never an entry of the archive.
TEST_F(ArchiveEdges, AHeaderWithADamagedSignatureInsideAnEntrysDataIsNotListed) {
    std::string inner = BuildFixture({{"Local/inner.xml", Pattern(200, 9), {}}}, {.centralDirectory = false});
    inner[1] = 'X';
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(300, 1), {}},
                                               {"Local/att/b.bin", "head" + inner + "tail", {}},
                                               {"Local/c.xml", Pattern(400, 3), {}}};
    for (const bool central : {false, true}) {
        SCOPED_TRACE(central ? "with the central directory" : "without it");
        const auto path = Write("inner.olm", BuildFixture(entries, {.centralDirectory = central}));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        std::vector<Listed> expected;
        for (const FixtureEntry& e : entries) expected.push_back({e.name, e.data.size(), Sha256(e.data)});
        EXPECT_EQ(ReadAll(proxy), expected);
        if (central) {
            EXPECT_TRUE(proxy.GetListingProblems().empty());
        }
        for (const std::string& p : proxy.GetListingProblems())
            EXPECT_EQ(p.find("inner.xml"), std::string::npos) << p;
    }
}

// ---------------------------------------------------------------------------
// Where the two copies of an entry disagree, where the walk expects a header,
// and headers inside an entry's data

// Five stored entries Local/m0.xml to Local/m4.xml, with or without their
// central directory, shaped and damaged by each case. An entry is empty only
// when both of its copies say so in every field; where one says otherwise the
// entry is read where its bytes are, or listed as lost (never as a folder,
// never read intact) and named by its name. A header taken despite a damaged
// signature ends where its data matches its CRC-32 at its sizes, whatever
// follows it. A header whose sizes say empty while no header follows it has
// sizes nothing vouches for (its data descriptor vouches, when it has one).
// A header inside an entry's data is never an entry: where an entry's stored
// data matches its CRC-32 past such a header, that is where it ends.
struct CopiesCase {
    const char* label;
    bool centralDirectory;
    std::function<void(std::vector<FixtureEntry>&)> shape;  // the entries as written (nullptr: as they are)
    std::function<void(std::string&)> damage;
    std::vector<size_t> lost;   // listed, read as damaged with nothing of them; every other entry reads whole
    std::vector<size_t> named;  // named by their names among the problems
};

void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.label; }

class DisagreeingCopies : public TempDirTest, public ::testing::WithParamInterface<CopiesCase> {};

std::string EntryName(size_t i) { return "Local/m" + std::to_string(i) + ".xml"; }

// Its data gone, the CRC-32 of its content kept.
void DataGone(FixtureEntry& e) {
    e.options.crc = Crc32Of(e.data);
    e.data.clear();
}

// `size` bytes that hold, from byte `at`, the local header and data of a whole
// entry Local/ghost.xml (an archive of their own, with its central directory,
// when `directory`). `random`: bytes deflate cannot make smaller.
std::string EntryInside(size_t size, size_t at, bool directory = false, bool random = false) {
    std::mt19937 noise(7);
    auto filler = [&](size_t n) {
        if (!random) return Pattern(n, 11);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(noise() & 0xFF);
        return s;
    };
    std::vector<FixtureEntry> inner = {{"Local/ghost.xml", filler(600), {}}};
    if (directory) inner.push_back({"Local/ghost2.xml", filler(300), {}});
    const std::string ghost = BuildFixture(inner, {.centralDirectory = directory});
    std::string data = filler(size);
    if (at + ghost.size() > size) throw std::runtime_error("the entry does not fit");
    data.replace(at, ghost.size(), ghost);
    return data;
}

TEST_P(DisagreeingCopies, EveryEntryIsReadWhereItsBytesAreOrListedAsLost) {
    const CopiesCase& c = GetParam();
    std::vector<FixtureEntry> entries;
    for (size_t i = 0; i < 5; ++i)
        entries.push_back({EntryName(i), Pattern(300 + 40 * i, static_cast<unsigned>(i)), {}});
    if (c.shape) c.shape(entries);
    std::string bytes = BuildFixture(entries, {.centralDirectory = c.centralDirectory});
    if (c.damage) c.damage(bytes);
    const auto path = Write("copies.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    const std::vector<ZipEntryInfo> infos = ListAll(proxy);
    std::string problems;
    for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
    // Nothing is made up from bytes inside an entry, and nothing is listed twice.
    for (const ZipEntryInfo& info : infos) {
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const FixtureEntry& e) { return e.name == info.name; }))
            << "invented: " << info.name << "\n" << problems;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const FixtureEntry& e = entries[i];
        SCOPED_TRACE(e.name);
        auto named = [&](const ZipEntryInfo& l) { return l.name == e.name; };
        EXPECT_EQ(std::count_if(infos.begin(), infos.end(), named), 1) << problems;
        const auto info = std::find_if(infos.begin(), infos.end(), named);
        if (info == infos.end()) continue;
        ByteVector whole;
        std::string problem;
        const OLMFileProxy::EntryState state = proxy.ReadEntryChecked(info->position, whole, problem);
        bool streamOk = false;
        const std::string streamed = StreamEntry(proxy, info->position, 333, streamOk);
        // The two ways of reading agree on the state and the bytes.
        EXPECT_EQ(state == OLMFileProxy::EntryState::Intact, streamOk) << problem;
        EXPECT_EQ(std::string(whole.begin(), whole.end()), streamed);
        if (std::count(c.lost.begin(), c.lost.end(), i) != 0) {
            // Nothing of it is read, and it is no folder.
            EXPECT_NE(state, OLMFileProxy::EntryState::Intact) << problems;
            EXPECT_EQ(streamed, "");
            EXPECT_TRUE(info->size != 0 || info->lostContent) << problems;
        } else {
            EXPECT_EQ(state, OLMFileProxy::EntryState::Intact) << problem << "\n" << problems;
            EXPECT_TRUE(streamed == e.data) << "read " << streamed.size() << " of " << e.data.size() << " bytes\n"
                                            << problems;
            EXPECT_EQ(info->size, e.data.size());
            EXPECT_FALSE(info->lostContent);
        }
    }
    for (const size_t i : c.named) {
        EXPECT_NE(problems.find("the entry " + entries[i].name + " at byte"), std::string::npos)
            << entries[i].name << "\n" << problems;
    }
    // Damage is named by the entries' names, never as a stretch of bytes alone.
    EXPECT_EQ(problems.find("hold no readable entry"), std::string::npos) << problems;
}

std::vector<CopiesCase> DisagreeingCopiesCases() {
    const std::string m1 = EntryName(1), m2 = EntryName(2), m3 = EntryName(3);
    auto deflated = [](std::vector<size_t> which) {
        return [which](std::vector<FixtureEntry>& e) {
            for (const size_t i : which) e[i].options = With(ZipMethod::Deflated);
        };
    };
    auto gone = [](std::vector<FixtureEntry>& e) { DataGone(e[2]); };
    // Entry 2 written with its sizes after its data (stored or deflated), the flag
    // that says so cleared in its local header.
    auto flagCleared = [m2](ZipMethod method) {
        return CopiesCase{"", false,
                          [method](std::vector<FixtureEntry>& e) {
                              e[2].options = With(method);
                              e[2].options.dataDescriptor = true;
                          },
                          [m2](std::string& b) { PutLe(b, FindLocalHeader(b, m2) + kLocalFlagsAt, 0x0800, 2); },
                          {}, {2}};
    };
    // Entry 1 an attachment whose bytes hold a whole entry (Local/ghost.xml), its
    // sizes 0 in both copies, its CRC-32 kept.
    auto holding = [](std::string data, ZipMethod method, bool central) {
        return CopiesCase{"", central,
                          [data, method](std::vector<FixtureEntry>& e) {
                              e[1] = {"Local/att.bin", data, With(method)};
                          },
                          [central](std::string& b) {
                              SetLocalSizes(b, "Local/att.bin", 0, 0);
                              if (!central) return;
                              SetRecordCompressedSize(b, "Local/att.bin", 0);
                              SetRecordUncompressedSize(b, "Local/att.bin", 0);
                          },
                          {}, {1}};
    };
    auto labelled = [](const char* label, CopiesCase c) {
        c.label = label;
        return c;
    };
    std::vector<CopiesCase> cases = {
        // Its data gone: the local header keeps its CRC-32, the record says 0.
        {"LocalCrcRecordEmpty", true, gone,
         [m2](std::string& b) { PutLe(b, FindCentralRecord(b, m2) + kRecordCrcAt, 0, 4); }, {2}, {2}},
        // The same, deflated (no stream at all).
        {"LocalCrcRecordEmptyDeflated", true, gone,
         [m2](std::string& b) {
             PutLe(b, FindCentralRecord(b, m2) + kRecordCrcAt, 0, 4);
             PutLe(b, FindCentralRecord(b, m2) + kRecordMethodAt, 8, 2);
             PutLe(b, FindLocalHeader(b, m2) + kLocalMethodAt, 8, 2);
         },
         {2}, {2}},
        // Deflated, a stream of nothing behind the header, whose compressed size
        // is damaged and whose CRC-32 is kept, while the record says empty.
        {"LocalCrcRecordEmptyStream", true,
         [](std::vector<FixtureEntry>& e) {
             e[2].options = With(ZipMethod::Deflated);
             DataGone(e[2]);
         },
         [m2](std::string& b) {
             SetLocalSizes(b, m2, 1000000, 0);
             PutLe(b, FindCentralRecord(b, m2) + kRecordCrcAt, 0, 4);
         },
         {2}, {2}},
        // The mirror: the local header empty by every field, the record keeps the CRC-32.
        {"LocalEmptyRecordCrc", true, gone,
         [m2](std::string& b) { PutLe(b, FindLocalHeader(b, m2) + kLocalCrcAt, 0, 4); }, {2}, {2}},
        // The same with its data in place: it matches the record's CRC-32.
        {"LocalEmptyRecordCrcDataInPlace", true, nullptr,
         [m2](std::string& b) {
             SetLocalSizes(b, m2, 0, 0);
             PutLe(b, FindLocalHeader(b, m2) + kLocalCrcAt, 0, 4);
             SetRecordCompressedSize(b, m2, 0);
             SetRecordUncompressedSize(b, m2, 0);
         },
         {}, {2}},
        // The local header gives sizes and its CRC-32, the record says empty by
        // every field, and the data is gone.
        {"LocalSizesRecordEmpty", true, gone,
         [m2](std::string& b) {
             SetLocalSizes(b, m2, 460, 460);
             PutLe(b, FindCentralRecord(b, m2) + kRecordCrcAt, 0, 4);
         },
         {2}, {2}},
        // Empty by every field of its local header, while its record gives it data.
        {"LocalEmptyRecordData", true, [](std::vector<FixtureEntry>& e) { e[2].data.clear(); },
         [m2](std::string& b) { SetRecordCompressedSize(b, m2, 600); }, {2}, {2}},
        // A deflate stream of nothing behind a header that gives no content, while
        // the record gives content; and the same with a damaged signature.
        {"LocalEmptyStreamRecordContent", true,
         [](std::vector<FixtureEntry>& e) {
             e[2].options = With(ZipMethod::Deflated);
             e[2].data.clear();
         },
         [m2](std::string& b) { SetRecordUncompressedSize(b, m2, 600); }, {2}, {2}},
        {"LocalEmptyStreamRecordContentSignature", true,
         [](std::vector<FixtureEntry>& e) {
             e[2].options = With(ZipMethod::Deflated);
             e[2].data.clear();
         },
         [m2](std::string& b) {
             SetRecordUncompressedSize(b, m2, 600);
             DamageLocalSignatures(b, {m2});
         },
         {2}, {2}},
        // Signatures damaged in a row, every other byte whole.
        {"TwoSignatures", false, nullptr, [m2, m3](std::string& b) { DamageLocalSignatures(b, {m2, m3}); }, {}, {2, 3}},
        {"TwoSignaturesWithTheCentralDirectory", true, nullptr,
         [m2, m3](std::string& b) { DamageLocalSignatures(b, {m2, m3}); }, {}, {2, 3}},
        {"ThreeSignatures", false, nullptr,
         [m1, m2, m3](std::string& b) { DamageLocalSignatures(b, {m1, m2, m3}); }, {}, {1, 2, 3}},
        {"TwoSignaturesDeflated", false, deflated({2, 3}),
         [m2, m3](std::string& b) { DamageLocalSignatures(b, {m2, m3}); }, {}, {2, 3}},
        labelled("DescriptorFlagCleared", flagCleared(ZipMethod::Stored)),
        labelled("DescriptorFlagClearedDeflated", flagCleared(ZipMethod::Deflated)),
        // The flag set, a CRC-32 other than 0 over a stream of nothing, and no
        // data descriptor after it.
        {"EmptyStreamWithACrcAndNoDescriptor", false,
         [](std::vector<FixtureEntry>& e) {
             e[2].options = With(ZipMethod::Deflated);
             e[2].options.dataDescriptor = true;
             e[2].options.crc = Crc32Of(e[2].data);
             e[2].data.clear();
         },
         [m2](std::string& b) {
             const size_t header = FindLocalHeader(b, m2);
             const size_t descriptor = header + 30 + m2.size() + 2;  // after the 2-byte stream
             PutLe(b, header + kLocalCrcAt, ReadLe(b, descriptor + 4, 4), 4);
             b.erase(descriptor, 24);
         },
         {2}, {2}},
        // The flag set, the CRC-32 left to the descriptor, the header giving a
        // content size, over a stream of nothing and the descriptor that says so.
        {"DescriptorFlagWithSizesOverNothing", false,
         [](std::vector<FixtureEntry>& e) {
             e[2].options = With(ZipMethod::Deflated);
             e[2].options.dataDescriptor = true;
             e[2].data.clear();
         },
         [m2](std::string& b) { PutLe(b, FindLocalHeader(b, m2) + 22, 600, 4); }, {2}, {2}},
        labelled("HeaderInsideAZeroSizedAttachment", holding(EntryInside(4510, 2048), ZipMethod::Stored, false)),
        labelled("HeaderInsideAZeroSizedAttachmentWithTheCentralDirectory",
                 holding(EntryInside(4510, 2048), ZipMethod::Stored, true)),
        labelled("HeaderEndsAZeroSizedAttachment",
                 holding(EntryInside(4510, 4510 - 30 - 15 - 20 - 600), ZipMethod::Stored, false)),
        labelled("ArchiveInsideAZeroSizedAttachment", holding(EntryInside(4510, 1024, true), ZipMethod::Stored, false)),
        labelled("HeaderInsideAZeroSizedDeflatedAttachment",
                 holding(EntryInside(4510, 2048, false, true), ZipMethod::Deflated, false)),
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, DisagreeingCopies, ::testing::ValuesIn(DisagreeingCopiesCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A deflated entry whose content size is the largest number there is: checking
// it ends with its stream, which is read whole under its true sizes.
TEST_F(ArchiveEdges, ADeflatedEntryDeclaringTheLargestSizeIsReadToTheEndOfItsStream) {
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(5000, 1), With(ZipMethod::Deflated)},
                                               {"Local/b.xml", Pattern(300, 2), {}}};
    std::string bytes = BuildFixture(entries, {.centralDirectory = false});
    const std::vector<LocalHeaderRecord> headers = WalkLocalHeaders(bytes);
    SetLocalSizesOf(bytes, headers[0], headers[0].compressedSize, ~uint64_t{0});
    const auto path = Write("largest.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> got = ReadAll(proxy);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Listed{"Local/a.xml", 5000, Sha256(entries[0].data)}));
    EXPECT_EQ(got[1], (Listed{"Local/b.xml", 300, Sha256(entries[1].data)}));
    ASSERT_EQ(proxy.GetListingProblems().size(), 1u);
    EXPECT_NE(proxy.GetListingProblems()[0].find("declares sizes its data does not have"), std::string::npos)
        << proxy.GetListingProblems()[0];
}

// ---------------------------------------------------------------------------
// Deflated entries read in blocks

// Text of words, so that its deflate stream mixes literals and matches.
std::string WordText(size_t size, unsigned seed) {
    static const char* words[] = {"subject", "from", "to", "<p>", "</p>", "meeting", "the", "archive",
                                  "reply", "x-mailer", "\r\n", "calendar", "attachment", "0123"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        text += static_cast<char>('a' + random() % 26);
        text += ' ';
    }
    text.resize(size);
    return text;
}

// A deflated message read in blocks of any size gives what the whole read
// gives: its state and its bytes. zlib may hold content back when a block fills
// just as the entry's data runs out; that content belongs to the entry too, so
// an intact entry reads intact, and a damaged one keeps every byte its data
// makes (a start of its content, never more) before the error.
struct BlockReadCase {
    const char* label;
    bool centralDirectory;
    bool intact;
    // Changes the archive of the message, Local/Inbox/message_00000.xml, and
    // the entry after it, once for each of `cuts`: a number of bytes to take
    // from the end of the message's deflate stream.
    std::vector<size_t> cuts;
    std::function<void(std::string& bytes, const LocalHeaderRecord& message, size_t cut)> damage;
    // Not 0: the message's data makes only that many bytes of its content and
    // then stops inflating; they are what it keeps.
    size_t brokenAfter = 0;
};

void PrintTo(const BlockReadCase& c, std::ostream* os) { *os << c.label; }

const std::vector<size_t> kStreamCuts = {1, 2, 3, 5, 8, 13, 21};
// A content size of about 1.8e19 bytes, as damaged Zip64 fields give one.
constexpr uint64_t kNoFileHolds = 0xF700000000000B8B;

class DeflatedBlocks : public TempDirTest, public ::testing::WithParamInterface<BlockReadCase> {};

TEST_P(DeflatedBlocks, EveryBlockSizeReadsWhatTheWholeReadReads) {
    const BlockReadCase& c = GetParam();
    const std::string content = WordText(9000, 53);
    ZipEntryOptions deflated = With(ZipMethod::Deflated);
    if (c.brokenAfter != 0) deflated.deflateBrokenAfter = c.brokenAfter;
    const std::vector<FixtureEntry> entries = {{"Local/Inbox/message_00000.xml", content, deflated},
                                               {"Local/Inbox/message_00001.xml", Pattern(300, 2), {}}};
    const std::string built = BuildFixture(entries, {.centralDirectory = c.centralDirectory});
    const LocalHeaderRecord message = WalkLocalHeaders(built)[0];
    for (const size_t cut : c.cuts) {
        SCOPED_TRACE("stream cut by " + std::to_string(cut) + " bytes");
        std::string bytes = built;
        c.damage(bytes, message, cut);
        const auto path = Write("blocks.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(), c.centralDirectory ? OLMFileProxy::Mode::CentralDirectory
                                                      : OLMFileProxy::Mode::LocalHeaders);
        const std::vector<ZipEntryInfo> infos = ListAll(proxy);
        ASSERT_FALSE(infos.empty());
        ASSERT_EQ(infos[0].name, entries[0].name);
        ByteVector whole;
        std::string problem;
        const OLMFileProxy::EntryState state = proxy.ReadEntryChecked(infos[0].position, whole, problem);
        const std::string wholeText(whole.begin(), whole.end());
        if (c.intact) {
            EXPECT_EQ(state, OLMFileProxy::EntryState::Intact) << problem;
            EXPECT_EQ(wholeText, content);
        } else {
            EXPECT_EQ(state, OLMFileProxy::EntryState::Damaged) << problem;
            EXPECT_FALSE(whole.empty());
            // (The last byte of a stream may hold no content, only its end.)
            EXPECT_LE(whole.size(), content.size());
            EXPECT_EQ(wholeText, content.substr(0, whole.size())) << "the bytes kept are the content's start";
            if (c.brokenAfter != 0) {
                EXPECT_EQ(whole.size(), c.brokenAfter);
            }
        }
        for (const size_t block : {1, 2, 3, 5, 7, 64, 333, 4096}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            bool ok = false;
            const std::string streamed = StreamEntry(proxy, infos[0].position, block, ok);
            EXPECT_EQ(ok, c.intact);
            EXPECT_EQ(streamed.size(), whole.size());
            EXPECT_TRUE(streamed == wholeText);
        }
        // The message's data stops where the next entry starts: that one is whole.
        for (size_t i = 1; i < infos.size(); ++i) {
            ByteVector next;
            EXPECT_TRUE(proxy.ReadEntry(infos[i].position, next)) << infos[i].name;
            EXPECT_EQ(infos[i].name, entries[1].name);
            EXPECT_TRUE(std::string(next.begin(), next.end()) == entries[1].data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reading, DeflatedBlocks,
    ::testing::Values(
        BlockReadCase{"Intact", false, true, {0}, [](std::string&, const LocalHeaderRecord&, size_t) {}},
        // The file ends inside the message's data (at several places, so that
        // the last content its stream makes falls on every kind of block edge).
        BlockReadCase{"CutByTheEndOfTheFile", false, false, kStreamCuts,
                      [](std::string& bytes, const LocalHeaderRecord& message, size_t cut) {
                          bytes.resize(message.dataOffset + message.compressedSize - cut);
                      }},
        // The end of its stream lost, the message declares sizes no file holds
        // (Zip64 values of about 1.8e19 bytes of content and megabytes of
        // data): its data runs into the next entry, where it stops.
        BlockReadCase{"SizesRunningPastTheNextEntry", false, false, kStreamCuts,
                      [](std::string& bytes, const LocalHeaderRecord& message, size_t cut) {
                          bytes.erase(message.dataOffset + message.compressedSize - cut, cut);
                          SetLocalSizesOf(bytes, message, 0x3BA793, kNoFileHolds);
                      }},
        // Its stream whole, both copies declare a content size no data of its
        // size can make: that size is not believed. The whole read is not
        // refused as larger than its limit; read whole or in blocks, the entry
        // keeps its content and ends short of that size, damaged.
        BlockReadCase{"ContentSizeItsDataCannotMake", true, false, {0},
                      [](std::string& bytes, const LocalHeaderRecord& message, size_t) {
                          SetLocalUncompressedSize(bytes, message.name, kNoFileHolds);
                          SetRecordUncompressedSize(bytes, message.name, kNoFileHolds);
                      }},
        // Its data stops inflating after 6,000 bytes of content: it keeps those
        // bytes, however it is read, by libzip (its central directory whole)
        // or by its local header.
        BlockReadCase{"DamagedDataReadByTheCentralDirectory", true, false, {0},
                      [](std::string&, const LocalHeaderRecord&, size_t) {}, 6000},
        BlockReadCase{"DamagedDataReadByItsLocalHeader", false, false, {0},
                      [](std::string&, const LocalHeaderRecord&, size_t) {}, 6000}),
    [](const auto& info) { return std::string(info.param.label); });

// An attachment made of bare signatures (of central-directory records, end
// records and data descriptors, four bytes each) is read whole, and the pass over
// the file keeps nothing of them: what it keeps grows with the local headers.
TEST_F(ArchiveEdges, AnAttachmentOfBareSignaturesCostsThePassNothing) {
    std::string flood;
    const char* signatures[] = {"PK\x01\x02", "PK\x07\x08", "PK\x05\x06", "PK\x07\x08", "PK\x06\x06"};
    for (size_t i = 0; flood.size() < 400000; ++i) flood.append(signatures[i % 5], 4);
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(700, 1), {}},
                                               {"Local/att/flood.bin", flood, {}},
                                               {"Local/c.xml", Pattern(300, 3), {}}};
    const std::string bytes = BuildFixture(entries, {.centralDirectory = false});
    const auto path = Write("flood.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> got = ReadAll(proxy);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].sha256, Sha256(entries[i].data)) << entries[i].name;
    EXPECT_TRUE(proxy.GetListingProblems().empty());

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ArchiveFile file{fd, bytes.size()};
    LocalHeaderIndex index;
    bool stopped = false;
    ASSERT_TRUE(index.Build(file, 0, {}, {}, stopped));
    ::close(fd);
    // The three headers, and the first signature of the run.
    EXPECT_LE(index.Candidates().size(), 4u);
}

// Stored entries that give their sizes after their data, with no descriptor to
// end them: each is named, the others read, and the file is not read again for
// each of them.
TEST_F(ArchiveEdges, StoredEntriesWithoutTheirDescriptorsCostOneReadingOfTheFile) {
    ZipEntryOptions following = With(ZipMethod::Stored, ZipSizes::Plain32);
    following.dataDescriptor = true;
    std::vector<FixtureEntry> entries;
    for (size_t i = 0; i < 400; ++i)
        entries.push_back({"Local/m" + std::to_string(i) + ".xml", Pattern(300, static_cast<unsigned>(i)), following});
    entries.push_back({"Local/last.xml", Pattern(300, 500), {}});
    std::string bytes = BuildFixture(entries, {.centralDirectory = false});
    // Every descriptor's signature gone: nothing marks where the data ends.
    for (size_t at = bytes.find("PK\x07\x08"); at != std::string::npos; at = bytes.find("PK\x07\x08", at + 4))
        bytes[at + 3] = 0x09;
    const auto path = Write("descriptors.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> got = ReadAll(proxy);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Listed{"Local/last.xml", 300, Sha256(entries.back().data)}));
    EXPECT_LE(proxy.GetBytesRead(), 4 * bytes.size() + 65536);
    EXPECT_EQ(proxy.GetListingProblems().size(), 800u) << "each entry and each skipped stretch";
}

// An entry that matches its CRC-32 at its declared size keeps its bytes, and
// nothing inside it is read as an entry: an attached archive stored whole
// invents nothing, and neither does a damaged one, whose entries end at its own
// central directory. Nor does one whose end record no longer tells where it
// starts (its directory size leads back past the file's first byte), behind a
// header whose signature is damaged, where the walk resumes after an unreadable
// entry before the entries that lead to it: those entries are the archive's
// own, and are read whole.
TEST_F(ArchiveEdges, EntriesInsideAnAttachedArchiveAreNeverListed) {
    const std::string inner =
        BuildFixture({{"Local/inner.xml", Pattern(400, 9), {}}, {"Local/inner2.xml", Pattern(200, 8), {}}});
    // Its directory's size, in its Zip64 end record.
    const size_t innerDirectorySize = Zip64EndRecordOffset(inner) + 40;
    ZipEntryOptions following = With(ZipMethod::Stored, ZipSizes::Plain32);
    following.dataDescriptor = true;
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(700, 1), following},
                                               {"Local/b.xml", Pattern(500, 2), {}},
                                               {"Local/att/held.zip", inner, {}},
                                               {"Local/c.xml", Pattern(300, 3), {}}};
    const std::string intact = BuildFixture(entries, {.centralDirectory = false});
    std::vector<LocalHeaderRecord> headers;
    for (const FixtureEntry& e : entries) headers.push_back(ReadLocalHeader(intact, FindLocalHeader(intact, e.name)));
    const struct {
        const char* label;
        std::function<void(std::string&)> damage;
        std::vector<size_t> damaged;  // read as damaged with all their bytes, or named by their names
        bool allListed;
    } cases[] = {
        {"Whole", nullptr, {}, true},
        {"InnerEndRecord", [&](std::string& b) { b[headers[2].dataOffset + inner.size() - 10] ^= 0x01; }, {2}, true},
        {"InnerStartLostAfterResuming",
         [&](std::string& b) {
             // a.xml's data no longer matches its descriptor: the walk resumes
             // past it, at b.xml, whose entries lead on into the attachment.
             b[headers[0].dataOffset + 100] ^= 0x01;
             DamageLocalSignatures(b, {headers[2].name});
             b[headers[2].dataOffset + innerDirectorySize + 7] = static_cast<char>(0x80);
         },
         {0, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = intact;
        if (c.damage) c.damage(bytes);
        const auto path = Write("attached.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        std::vector<ZipEntryInfo> infos;
        const std::vector<Listed> got = ReadAll(proxy, &infos);
        std::string problems;
        for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name);
            const auto listed =
                std::find_if(got.begin(), got.end(), [&](const Listed& l) { return l.name == entries[i].name; });
            if (std::count(c.damaged.begin(), c.damaged.end(), i) == 0) {
                ASSERT_NE(listed, got.end()) << problems;
                EXPECT_EQ(listed->sha256, Sha256(entries[i].data)) << problems;
                continue;
            }
            if (listed == got.end()) {
                EXPECT_NE(problems.find("the entry " + entries[i].name + " at byte"), std::string::npos) << problems;
                continue;
            }
            ByteVector kept;
            std::string problem;
            EXPECT_EQ(proxy.ReadEntryChecked(infos[listed - got.begin()].position, kept, problem),
                      OLMFileProxy::EntryState::Damaged);
            EXPECT_EQ(kept.size(), entries[i].data.size());
        }
        if (c.allListed) {
            EXPECT_EQ(got.size(), entries.size()) << problems;
        }
        for (const Listed& l : got) EXPECT_EQ(l.name.find("inner"), std::string::npos) << "invented: " << l.name;
        if (c.damage == nullptr) {
            EXPECT_TRUE(problems.empty()) << problems;
        }
        EXPECT_EQ(problems.find("inner"), std::string::npos) << problems;
    }
}

// Entries whose CRC-32 and sizes follow the data in a data descriptor (the local
// header holds zeros), read by their local headers: a deflated one is read
// to the end of its deflate stream, a stored one to the descriptor that gives the
// CRC-32 and count of the bytes before it, and each is checked against its
// descriptor; where that fails, the entry is named, and the entries after it are
// read. Where no descriptor follows the end of a deflate stream (it is lost, or
// damage ended the stream early), the content is checked against the CRC-32 of
// its central-directory record; without one, nothing tells it is whole, and it
// is not answered intact.
TEST_F(ArchiveEdges, EntriesWithDataDescriptorsAreReadToTheEndOfTheirData) {
    ZipEntryOptions signed_ = With(ZipMethod::Deflated, ZipSizes::Plain32);
    signed_.dataDescriptor = true;
    ZipEntryOptions unsigned_ = signed_;
    unsigned_.descriptorSignature = false;
    ZipEntryOptions wide = With(ZipMethod::Deflated, ZipSizes::Zip64Both);
    wide.dataDescriptor = true;
    ZipEntryOptions stored = With(ZipMethod::Stored, ZipSizes::Plain32);
    stored.dataDescriptor = true;
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(700, 1), {}},
                                               {"Local/b.xml", Pattern(20000, 2), signed_},
                                               {"Local/c.xml", Pattern(3000, 3), unsigned_},
                                               {"Local/d.xml", Pattern(5000, 4), wide},
                                               {"Local/s.bin", Pattern(4000, 6), stored},
                                               {"Local/g/", "", stored},
                                               {"Local/e.xml", Pattern(300, 5), {}}};
    std::vector<uint64_t> offsets;
    const std::string withDirectory = BuildZip([&](ZipWriter& w) {
        for (const FixtureEntry& e : entries) offsets.push_back(w.AddFile(e.name, e.data, e.options));
        offsets.push_back(w.BytesWritten());
    });
    const std::string intact = withDirectory.substr(0, offsets.back());
    // b's and s's data descriptors: their last 16 bytes before the next header.
    const size_t bDescriptor = offsets[2] - 16;
    const size_t sDescriptor = offsets[5] - 16;
    const size_t bData = offsets[1] + 30 + entries[1].name.size();
    using State = OLMFileProxy::EntryState;
    // b's stream damaged so that it ends far before its descriptor, having made
    // as many bytes as b holds: its first 16, then zeros.
    std::string early = entries[1].data.substr(0, 16);
    early.resize(entries[1].data.size(), '\0');
    auto endEarly = [&](std::string& b) { EndDeflateStreamEarly(b, bData, early); };
    const char* unchecked = "; its content could not be checked against a CRC-32";
    const struct {
        const char* label;
        bool directory;  // the central directory is kept (its Zip64 locator damaged, so that it is not followed)
        std::function<void(std::string&)> damage;
        size_t entry;         // the entry the damage is in
        State state;          // how it reads (Unreadable: it is not listed)
        const char* problem;  // what the listing names (empty: nothing)
        const char* readProblem = "";  // what its read says is wrong
        bool keepsContent = false;     // damaged, it still reads as its whole content
    } cases[] = {
        {"Intact", false, nullptr, 0, State::Intact, ""},
        {"DescriptorCrcDiffers", false, [&](std::string& b) { b[bDescriptor + 4] ^= 0x01; }, 1, State::Damaged,
         "the entry Local/b.xml at byte 761 does not match the data descriptor"},
        {"DescriptorMissing", false, [&](std::string& b) { b.erase(bDescriptor, 16); }, 1, State::Damaged, unchecked,
         "its content could not be checked", true},
        {"DescriptorZeroed_RecordChecks", true, [&](std::string& b) { b.replace(bDescriptor, 16, 16, '\0'); }, 1,
         State::Intact, "its data matches its central-directory record"},
        {"StreamEndsEarly", false, endEarly, 1, State::Damaged, unchecked, "its content could not be checked"},
        // With the directory, b's span is its record's, and its content is
        // checked against the record's CRC-32; where the record's data size is
        // damaged too, the content is still checked against that CRC-32.
        {"StreamEndsEarly_RecordSpan", true, endEarly, 1, State::Damaged, "", "CRC-32 does not match"},
        {"StreamEndsEarlyRecordDataSizeDamaged_RecordCrc", true,
         [&](std::string& b) {
             endEarly(b);
             SetRecordField(b, "Local/b.xml", RecordField::DataSize,
                            ReadRecordField(b, "Local/b.xml", RecordField::DataSize) + 1);
         },
         1, State::Damaged, ", and its content does not match the CRC-32 its central-directory record gives",
         "CRC-32 does not match"},
        {"StreamDamaged", false, [&](std::string& b) { for (size_t i = 0; i < 40; ++i) b[bData + 100 + i] = '\x5A'; },
         1, State::Damaged, "the compressed data of the entry Local/b.xml at byte 761 is damaged"},
        {"StoredDescriptorMissing", false, [&](std::string& b) { b.erase(sDescriptor, 16); }, 4, State::Unreadable,
         "gives its sizes after its data, and no data descriptor that matches the data follows it"},
    };
    ASSERT_EQ(offsets[1], 761u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = c.directory ? withDirectory : intact;
        if (c.damage) c.damage(bytes);
        if (c.directory) DamageZip64Locator(bytes);
        const auto path = Write("descriptors.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
        std::vector<ZipEntryInfo> infos;
        const std::vector<Listed> got = ReadAll(proxy, &infos);
        std::vector<size_t> listed;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!(i == c.entry && c.state == State::Unreadable)) listed.push_back(i);
        ASSERT_EQ(got.size(), listed.size());
        for (size_t k = 0; k < listed.size(); ++k) {
            const size_t i = listed[k];
            SCOPED_TRACE(entries[i].name);
            EXPECT_EQ(infos[k].name, entries[i].name);
            EXPECT_EQ(infos[k].position, bytes.find(entries[i].name) - 30);
            ByteVector content;
            std::string problem;
            const State state = proxy.ReadEntryChecked(infos[k].position, content, problem);
            if (i == c.entry && c.state != State::Intact) {
                EXPECT_EQ(state, c.state) << problem;
                EXPECT_NE(problem.find(c.readProblem), std::string::npos) << problem;
                // Read in blocks, it ends with an error too.
                bool ok = true;
                const std::string streamed = StreamEntry(proxy, infos[k].position, 777, ok);
                EXPECT_FALSE(ok);
                EXPECT_EQ(streamed, std::string(content.begin(), content.end()));
                if (c.keepsContent) EXPECT_EQ(streamed, entries[i].data);
                continue;
            }
            EXPECT_EQ(state, State::Intact) << problem;
            EXPECT_EQ(got[k], (Listed{entries[i].name, entries[i].data.size(), Sha256(entries[i].data)}));
            bool ok = false;
            EXPECT_EQ(StreamEntry(proxy, infos[k].position, 777, ok), entries[i].data);
            EXPECT_TRUE(ok);
        }
        std::string all;
        for (const std::string& p : proxy.GetListingProblems()) all += p + "\n";
        if (*c.problem == '\0') {
            EXPECT_EQ(all, "");
        } else {
            EXPECT_NE(all.find(c.problem), std::string::npos) << all;
        }
    }
}

TEST_F(ArchiveEdges, OpeningAnswersByWhatTheFileIs) {
    const auto emptyZip = Write("empty.olm", BuildZip([](ZipWriter&) {}, {.zip64End = false}));
    const auto emptyZip64 = Write("empty64.olm", BuildZip([](ZipWriter&) {}));
    const auto text = Write("notes.txt", "This is not an archive at all.\n");
    const auto zeroBytes = Write("zero.olm", "");
    struct Case {
        std::filesystem::path path;
        bool opens;
        OLMFileProxy::Mode mode;
    } cases[] = {
        {emptyZip, true, OLMFileProxy::Mode::CentralDirectory},
        {emptyZip64, true, OLMFileProxy::Mode::CentralDirectory},
        {text, true, OLMFileProxy::Mode::LocalHeaders},
        {zeroBytes, true, OLMFileProxy::Mode::LocalHeaders},
        {m_dir / "missing.olm", false, OLMFileProxy::Mode::NotOpen},
        {m_dir, false, OLMFileProxy::Mode::NotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        OLMFileProxy proxy(c.path.string());
        EXPECT_EQ(proxy.Open(), c.opens);
        EXPECT_EQ(proxy.GetMode(), c.mode);
        EXPECT_EQ(proxy.GetOpenError().empty(), c.opens);
        EXPECT_TRUE(ListAll(proxy).empty());
        EXPECT_EQ(proxy.Open(), c.opens) << "a second Open answers the same";
        ByteVector bytes;
        EXPECT_FALSE(proxy.ReadEntry(0, bytes));
        EXPECT_FALSE(proxy.OpenEntryAt(0));
    }
}

TEST_F(ArchiveEdges, ZeroLengthNameIsSkippedAndTheListingGoesOn) {
    const std::vector<FixtureEntry> entries = {{"first", "1", {}}, {"", "nameless", {}}, {"third", "3", {}}};
    const auto path = Write("noname.olm", BuildFixture(entries, {.centralDirectory = false}));
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> expected = {{"first", 1, Sha256("1")}, {"third", 1, Sha256("3")}};
    EXPECT_EQ(ReadAll(proxy), expected);
    ASSERT_EQ(proxy.GetListingProblems().size(), 1u);
    EXPECT_NE(proxy.GetListingProblems()[0].find("skipped"), std::string::npos);
}

TEST_F(ArchiveEdges, LongNamesArriveWholeInBothModes) {
    const std::string longName = "Local/" + std::string(1500, 'n') + ".xml";
    const std::string longest(65535, 'x');
    const std::vector<FixtureEntry> entries = {
        {"first", "1", {}}, {longName, "long", {}}, {std::string(1023, 'm'), "max", {}}, {longest, "z", {}}};
    const std::vector<Listed> expected = {{"first", 1, Sha256("1")},
                                          {longName, 4, Sha256("long")},
                                          {std::string(1023, 'm'), 3, Sha256("max")},
                                          {longest, 1, Sha256("z")}};
    for (bool centralDirectory : {true, false}) {
        SCOPED_TRACE(centralDirectory);
        const auto path = Write("long.olm", BuildFixture(entries, {.centralDirectory = centralDirectory}));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(), centralDirectory ? OLMFileProxy::Mode::CentralDirectory
                                                    : OLMFileProxy::Mode::LocalHeaders);
        EXPECT_EQ(ReadAll(proxy), expected);
        EXPECT_TRUE(proxy.GetListingProblems().empty());
    }
}

TEST_F(ArchiveEdges, Zip64FieldIsFoundBehindOtherExtraFields) {
    ZipEntryOptions behind;
    // An extended-timestamp field (ID 0x5455) before the Zip64 field.
    behind.extraBefore = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    const std::vector<FixtureEntry> entries = {{"a", Pattern(5000, 5), behind}, {"b", "bee", behind}};
    const auto path = Write("extra.olm", BuildFixture(entries, {.centralDirectory = false}));
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    const std::vector<Listed> expected = {{"a", 5000, Sha256(entries[0].data)}, {"b", 3, Sha256("bee")}};
    EXPECT_EQ(ReadAll(proxy), expected);
}

// Local-header fixtures whose Zip64 sizes are patched after writing.
std::string PatchZip64Sizes(std::string archive, size_t headerOffset, size_t nameLength, uint64_t uncompressed,
                            uint64_t compressed) {
    const size_t values = headerOffset + 30 + nameLength + 4;
    for (int i = 0; i < 8; ++i) {
        archive[values + i] = static_cast<char>((uncompressed >> (8 * i)) & 0xFF);
        archive[values + 8 + i] = static_cast<char>((compressed >> (8 * i)) & 0xFF);
    }
    return archive;
}

// An entry cut by the end of the file (its data matches its CRC-32 nowhere) whose
// sizes claim more than the file holds.
TEST_F(ArchiveEdges, SizesTheFileCannotHoldKeepWhatItHoldsWithoutAllocatingMore) {
    const std::string data = Pattern(100, 6);
    ZipEntryOptions cut;
    cut.corruptCrc = true;
    const std::string archive = BuildFixture({{"huge", data, cut}}, {.centralDirectory = false});
    const struct {
        const char* label;
        uint64_t size;
    } cases[] = {{"beyond the file", 101}, {"4 EiB", uint64_t{1} << 62}, {"all ones", ~uint64_t{0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = Write("huge.olm", PatchZip64Sizes(archive, 0, 4, c.size, c.size));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        const std::vector<ZipEntryInfo> infos = ListAll(proxy);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].size, c.size);
        ASSERT_EQ(proxy.GetListingProblems().size(), 1u);
        ByteVector bytes{9};
        EXPECT_FALSE(proxy.ReadEntry(0, bytes));
        EXPECT_EQ(bytes, ByteVector{9});
        std::string problem;
        EXPECT_EQ(proxy.ReadEntryChecked(0, bytes, problem), OLMFileProxy::EntryState::Damaged);
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.end()), data);
        bool ok = true;
        EXPECT_EQ(StreamEntry(proxy, 0, 64, ok), data);
        EXPECT_FALSE(ok);
    }
}

// A deflated entry can claim far more content than its archive holds; ReadEntry
// refuses content beyond its limit (the blocks of Read still deliver all of it).
TEST_F(ArchiveEdges, WholeEntriesBeyondTheLimitAreRefused) {
    const struct {
        const char* label;
        ZipMethod method;
        bool centralDirectory;
    } cases[] = {{"deflated", ZipMethod::Deflated, true},
                 {"stored", ZipMethod::Stored, true},
                 {"stored, local headers", ZipMethod::Stored, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string atLimit(1000, ' '), beyond(1001, ' ');
        const auto path = Write("limit.olm", BuildFixture({{"a", atLimit, With(c.method)}, {"b", beyond, With(c.method)}},
                                                          {.centralDirectory = c.centralDirectory}));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        EXPECT_EQ(proxy.GetWholeEntryLimit(), OLMFileProxy::kDefaultWholeEntryLimit);
        proxy.SetWholeEntryLimit(1000);
        const std::vector<ZipEntryInfo> infos = ListAll(proxy);
        ASSERT_EQ(infos.size(), 2u);

        ByteVector bytes{'k'};
        EXPECT_TRUE(proxy.ReadEntry(infos[0].position, bytes));
        EXPECT_EQ(bytes.size(), 1001u);
        EXPECT_FALSE(proxy.ReadEntry(infos[1].position, bytes));
        EXPECT_EQ(bytes.size(), 1001u) << "a refused entry leaves the vector as it was";

        ASSERT_TRUE(proxy.OpenEntryAt(infos[1].position));
        unsigned char buffer[4096];
        EXPECT_EQ(proxy.Read(buffer, sizeof buffer), 1001);
        proxy.CloseEntry();
    }
}

// A stored entry whose two sizes differ: where its data matches its CRC-32 at one
// of them it is read whole, else it cannot be read; the listing goes on.
TEST_F(ArchiveEdges, UnequalStoredSizesMakeOneEntryUnreadableAndTheListingGoesOn) {
    for (const bool crcMatches : {true, false}) {
        SCOPED_TRACE(crcMatches ? "data whole" : "data damaged");
        ZipEntryOptions options;
        options.corruptCrc = !crcMatches;
        std::string archive = BuildFixture({{"a", "abcdef", options}, {"b", "b", {}}}, {.centralDirectory = false});
        archive = PatchZip64Sizes(archive, 0, 1, 4, 6);
        const auto path = Write("unequal.olm", archive);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        const std::vector<Listed> expected = {crcMatches ? Listed{"a", 6, Sha256("abcdef")} : Listed{"a", 4, ""},
                                              {"b", 1, Sha256("b")}};
        EXPECT_EQ(ReadAll(proxy), expected);
        ASSERT_EQ(proxy.GetListingProblems().size(), 1u);
        EXPECT_NE(proxy.GetListingProblems()[0].find(crcMatches ? "its 6 bytes match its CRC-32" : "sizes differ"),
                  std::string::npos)
            << proxy.GetListingProblems()[0];
    }
}

// A deflated entry read by its local header: whole, in blocks, after seeking
// back and forth; a damaged deflate stream keeps what inflated and is named.
TEST_F(ArchiveEdges, DeflatedEntryInLocalHeaderModeInflatesByItsHeader) {
    const std::string data = Pattern(90000, 7);
    const std::vector<FixtureEntry> entries = {{"stored", "plain", {}}, {"packed", data, With(ZipMethod::Deflated)}};
    std::string archive = BuildFixture(entries, {.centralDirectory = false});
    const uint64_t packedHeader = 30 + 6 + 20 + 5;
    {
        const auto path = Write("packed.olm", archive);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
        ASSERT_EQ(ListAll(proxy).size(), 2u);
        ByteVector bytes;
        std::string problem;
        EXPECT_EQ(proxy.ReadEntryChecked(packedHeader, bytes, problem), OLMFileProxy::EntryState::Intact) << problem;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data);
        bool ok = false;
        EXPECT_EQ(StreamEntry(proxy, packedHeader, 5700, ok), data);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(proxy.OpenEntryAt(packedHeader));
        ASSERT_TRUE(proxy.Seek(50000, 0));
        unsigned char buffer[100];
        ASSERT_EQ(proxy.Read(buffer, sizeof buffer), 100);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100), data.substr(50000, 100));
        ASSERT_TRUE(proxy.Seek(40000, 2));
        ASSERT_EQ(proxy.Read(buffer, sizeof buffer), 100);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100), data.substr(10100, 100));
        proxy.CloseEntry();
    }
    // The deflate stream's first block header: BTYPE 11 is reserved and invalid.
    archive[packedHeader + 30 + 6 + 20] = 0x07;
    const auto path = Write("damaged.olm", archive);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(ListAll(proxy).size(), 2u);
    ByteVector bytes;
    std::string problem;
    EXPECT_EQ(proxy.ReadEntryChecked(packedHeader, bytes, problem), OLMFileProxy::EntryState::Damaged);
    EXPECT_NE(problem.find("compressed data is damaged"), std::string::npos) << problem;
    ASSERT_TRUE(proxy.OpenEntryAt(packedHeader));
    unsigned char buffer[100];
    EXPECT_EQ(proxy.Read(buffer, sizeof buffer), -ZIP_ER_ZLIB);
    proxy.CloseEntry();
}

// An entry whose data inflates past the uncompressed size its headers declare
// ends at that size (the larger of the local header's and the record's): the
// bytes up to it are kept, what follows is damage, named; nothing past it is
// made.
TEST_F(ArchiveEdges, InflatingPastTheDeclaredSizeStopsThere) {
    const std::string data = Pattern(400000, 11);
    const struct {
        const char* label;
        uint64_t local;
        uint64_t record;
    } cases[] = {{"both 1 KiB", 1024, 1024}, {"record larger", 1024, 5000}, {"local larger", 5000, 1024}};
    for (const bool centralMode : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(centralMode ? "central-directory mode, " : "local-header mode, ") + c.label);
            std::string bytes = BuildFixture({{"Local/a.xml", "ok", {}}, {"Local/bomb.xml", data, With(ZipMethod::Deflated)}});
            SetLocalUncompressedSize(bytes, "Local/bomb.xml", c.local);
            SetRecordUncompressedSize(bytes, "Local/bomb.xml", c.record);
            if (!centralMode) DamageZip64Locator(bytes);
            const auto path = Write("bomb.olm", bytes);
            OLMFileProxy proxy(path.string());
            ASSERT_TRUE(proxy.Open());
            // A record that disagrees with its local header on the size is not followed.
            ASSERT_EQ(proxy.GetMode(), centralMode && c.local == c.record ? OLMFileProxy::Mode::CentralDirectory
                                                                           : OLMFileProxy::Mode::LocalHeaders);
            const std::vector<ZipEntryInfo> infos = ListAll(proxy);
            ASSERT_EQ(infos.size(), 2u);
            const std::string kept = data.substr(0, std::max(c.local, c.record));
            ByteVector read;
            std::string problem;
            EXPECT_EQ(proxy.ReadEntryChecked(infos[1].position, read, problem), OLMFileProxy::EntryState::Damaged);
            EXPECT_EQ(std::string(read.begin(), read.end()), kept);
            EXPECT_NE(problem.find("past the size its headers declare"), std::string::npos) << problem;
            EXPECT_EQ(problem, OLMFileProxy::DescribeReadError(-OLMFileProxy::kErrorPastDeclaredSize));
            // In blocks: the kept bytes, then the error.
            ASSERT_TRUE(proxy.OpenEntryAt(infos[1].position));
            std::string streamed;
            unsigned char block[700];
            int64_t n = 0;
            while ((n = proxy.Read(block, sizeof block)) > 0) streamed.append(reinterpret_cast<char*>(block), n);
            EXPECT_EQ(n, -OLMFileProxy::kErrorPastDeclaredSize);
            EXPECT_EQ(streamed, kept);
            proxy.CloseEntry();
            read.clear();
            EXPECT_TRUE(proxy.ReadEntry(infos[0].position, read)) << "the other entry reads intact";
        }
    }
}

TEST_F(ArchiveEdges, DamagedDeflateStreamIsAnErrorInCentralDirectoryMode) {
    const std::vector<FixtureEntry> entries = {{"ok", "fine", {}}, {"bad", Pattern(50000, 8), With(ZipMethod::Deflated)}};
    std::string archive = BuildFixture(entries);
    // The deflate stream's first block header: BTYPE 11 is reserved and invalid.
    archive[30 + 2 + 20 + 4 + 30 + 3 + 20] = 0x07;
    const auto path = Write("damaged.olm", archive);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);

    ByteVector bytes{'k', 'e', 'e', 'p'};
    EXPECT_FALSE(proxy.ReadEntry(1, bytes));
    EXPECT_EQ(bytes, (ByteVector{'k', 'e', 'e', 'p'}));
    ASSERT_TRUE(proxy.OpenEntryAt(1));
    unsigned char buffer[4096];
    EXPECT_EQ(proxy.Read(buffer, sizeof buffer), -ZIP_ER_ZLIB);
    proxy.CloseEntry();
    EXPECT_TRUE(proxy.ReadEntry(0, bytes)) << "other entries stay readable";
}

// A deflated entry whose stream makes fewer bytes than both of its copies
// declare, its CRC-32 that of what the stream makes: read whole or in blocks,
// it is damaged, with the bytes the stream made.
TEST_F(ArchiveEdges, ContentShorterThanItsSizesIsDamagedReadWholeOrInBlocks) {
    const std::vector<FixtureEntry> entries = {{"Local/a.xml", Pattern(300, 1), {}},
                                               {"Local/b.xml", Pattern(5000, 2), With(ZipMethod::Deflated)},
                                               {"Local/c.xml", Pattern(400, 3), {}}};
    std::string bytes = BuildFixture(entries);
    SetLocalUncompressedSize(bytes, "Local/b.xml", 5010);
    SetRecordUncompressedSize(bytes, "Local/b.xml", 5010);
    const auto path = Write("short.olm", bytes);
    OLMFileProxy proxy(path.string());
    ASSERT_TRUE(proxy.Open());
    ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    ByteVector whole;
    std::string problem;
    EXPECT_EQ(proxy.ReadEntryChecked(1, whole, problem), OLMFileProxy::EntryState::Damaged);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), entries[1].data);
    bool ok = true;
    EXPECT_EQ(StreamEntry(proxy, 1, 777, ok), entries[1].data);
    EXPECT_FALSE(ok) << "the read in blocks ends with an error, as the whole read does";
}

TEST_F(ArchiveEdges, ChecksumMismatchIsReportedAndTheBytesAreKept) {
    ZipEntryOptions badCrc;
    badCrc.corruptCrc = true;
    const std::string data = Pattern(20000, 9);
    for (bool centralDirectory : {true, false}) {
        for (ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflated}) {
            if (!centralDirectory && method == ZipMethod::Deflated) continue;
            SCOPED_TRACE(std::to_string(centralDirectory) + (method == ZipMethod::Stored ? " stored" : " deflated"));
            badCrc.method = method;
            const auto path =
                Write("crc.olm", BuildFixture({{"x", data, badCrc}, {"y", "fine", {}}}, {.centralDirectory = centralDirectory}));
            OLMFileProxy proxy(path.string());
            ASSERT_TRUE(proxy.Open());
            const std::vector<ZipEntryInfo> infos = ListAll(proxy);
            ASSERT_EQ(infos.size(), 2u);
            ByteVector bytes;
            EXPECT_FALSE(proxy.ReadEntry(infos[0].position, bytes));
            EXPECT_TRUE(bytes.empty());
            std::string problem;
            EXPECT_EQ(proxy.ReadEntryChecked(infos[0].position, bytes, problem), OLMFileProxy::EntryState::Damaged);
            EXPECT_EQ(Sha256(bytes), Sha256(data));
            EXPECT_EQ(problem, "its CRC-32 does not match its content");
            bool ok = true;
            EXPECT_EQ(StreamEntry(proxy, infos[0].position, 5700, ok), data);
            EXPECT_FALSE(ok) << "the stream ends in an error once its bytes are delivered";
            EXPECT_EQ(StreamEntry(proxy, infos[1].position, 5700, ok), "fine");
            EXPECT_TRUE(ok);
        }
    }
}

// Without a central directory the walk goes on past damage: it finds the next
// header, names what it skipped, and never lets an entry's data run into the next
// entry. Entries the damage did not touch read whole, and so does one whose sizes
// alone were damaged: its data matches its CRC-32 where the next entry starts.
TEST_F(ArchiveEdges, LocalHeaderWalkResynchronisesAfterDamage) {
    const std::vector<FixtureEntry> entries = {
        {"one", Pattern(4000, 1), {}}, {"two", Pattern(5000, 2), {}}, {"three", Pattern(6000, 3), {}}, {"four", "4", {}}};
    const std::string intact = BuildFixture(entries, {.centralDirectory = false});
    const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(intact);
    ASSERT_EQ(records.size(), 4u);
    auto header = [&](size_t i) { return records[i].dataOffset - 30 - records[i].name.size() - 20; };
    const struct {
        const char* label;
        std::function<void(std::string&)> damage;
        std::vector<Listed> listed;   // sha256 "" where the entry does not read intact
        const char* problem;          // in the one listing problem
        std::string keptOfTwo;        // what ReadEntryChecked keeps of "two", when listed
    } cases[] = {
        {"header of 'two' destroyed",
         [&](std::string& b) { b.replace(header(1), 10, std::string(10, 'X')); },
         {{"one", 4000, Sha256(entries[0].data)}, {"three", 6000, Sha256(entries[2].data)}, {"four", 1, Sha256("4")}},
         "hold no readable entry and were skipped", ""},
        // Where a header is due, one whose signature alone is damaged is that
        // entry: its data matches its CRC-32.
        {"signature of 'two' changed",
         [&](std::string& b) { b[header(1)] = 'X'; },
         {{"one", 4000, Sha256(entries[0].data)}, {"two", 5000, Sha256(entries[1].data)},
          {"three", 6000, Sha256(entries[2].data)}, {"four", 1, Sha256("4")}},
         "the entry two at byte 4053 has a damaged local header signature", entries[1].data},
        {"size of 'two' far too large",
         [&](std::string& b) { b = PatchZip64Sizes(b, header(1), 3, 1 << 20, 1 << 20); },
         {{"one", 4000, Sha256(entries[0].data)}, {"two", 5000, Sha256(entries[1].data)},
          {"three", 6000, Sha256(entries[2].data)}, {"four", 1, Sha256("4")}},
         "which cover the whole entry at byte", entries[1].data},
        {"size of 'two' too small",
         [&](std::string& b) { b = PatchZip64Sizes(b, header(1), 3, 3000, 3000); },
         {{"one", 4000, Sha256(entries[0].data)}, {"two", 5000, Sha256(entries[1].data)},
          {"three", 6000, Sha256(entries[2].data)}, {"four", 1, Sha256("4")}},
         "but its data runs on to the whole entry at byte", entries[1].data},
        {"garbage between 'one' and 'two'",
         [&](std::string& b) { b.insert(header(1), std::string(777, 'G')); },
         {{"one", 4000, Sha256(entries[0].data)}, {"two", 5000, Sha256(entries[1].data)},
          {"three", 6000, Sha256(entries[2].data)}, {"four", 1, Sha256("4")}},
         "(777 bytes) hold no readable entry", entries[1].data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = intact;
        c.damage(bytes);
        const auto path = Write("resync.olm", bytes);
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ASSERT_EQ(proxy.GetMode(), OLMFileProxy::Mode::LocalHeaders);
        std::vector<ZipEntryInfo> infos;
        EXPECT_EQ(ReadAll(proxy, &infos), c.listed);
        ASSERT_EQ(proxy.GetListingProblems().size(), 1u);
        EXPECT_NE(proxy.GetListingProblems()[0].find(c.problem), std::string::npos) << proxy.GetListingProblems()[0];
        for (const ZipEntryInfo& info : infos) {
            if (info.name != "two" || c.keptOfTwo.empty()) continue;
            ByteVector kept;
            std::string problem;
            const OLMFileProxy::EntryState state = proxy.ReadEntryChecked(info.position, kept, problem);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), c.keptOfTwo);
            if (c.keptOfTwo.size() == entries[1].data.size() && c.listed[1].sha256 != "") {
                EXPECT_EQ(state, OLMFileProxy::EntryState::Intact);
            } else {
                EXPECT_EQ(state, OLMFileProxy::EntryState::Damaged);
                EXPECT_FALSE(problem.empty());
            }
        }
    }
}

TEST_F(ArchiveEdges, ReadEntryAppendsToWhatTheVectorHolds) {
    for (bool central : {true, false}) {
        const auto path = Write("append.olm", BuildFixture({{"x", "tail", {}}}, {.centralDirectory = central}));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        ByteVector bytes{'h', 'e', 'a', 'd', '-'};
        EXPECT_TRUE(proxy.ReadEntry(ListAll(proxy).at(0).position, bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "head-tail");
    }
}

TEST_F(ArchiveEdges, RewindRestartsTheListingAlsoAfterReads) {
    for (bool central : {true, false}) {
        SCOPED_TRACE(central ? "central directory" : "local headers");
        const auto path = Write("rewind.olm", BuildFixture({{"a", "1", {}}, {"b", "22", {}}, {"c", "333", {}}},
                                                           {.centralDirectory = central}));
        OLMFileProxy proxy(path.string());
        ASSERT_TRUE(proxy.Open());
        const std::vector<ZipEntryInfo> first = ListAll(proxy);
        ASSERT_EQ(first.size(), 3u);
        // Reads between listing steps do not disturb the listing.
        proxy.Rewind();
        ZipEntryInfo info;
        std::vector<std::string> names;
        while (proxy.NextEntry(info)) {
            names.push_back(info.name);
            ByteVector bytes;
            ASSERT_TRUE(proxy.ReadEntry(first[2].position, bytes));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_FALSE(proxy.NextEntry(info)) << "the end of the listing stays until Rewind";
        EXPECT_EQ(ListAll(proxy).size(), 3u);
    }
}

// ---------------------------------------------------------------------------
// Reading an open entry in blocks

struct StreamCase {
    const char* label;
    bool central;
    ZipMethod method;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

class EntryStream : public TempDirTest, public ::testing::WithParamInterface<StreamCase> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const auto path = Write("stream.olm", BuildFixture({{"pad", "padding", {}}, {"digits", kDigits, With(GetParam().method)}},
                                                           {.centralDirectory = GetParam().central}));
        m_proxy = std::make_unique<OLMFileProxy>(path.string());
        ASSERT_TRUE(m_proxy->Open());
        const auto entries = ListAll(*m_proxy);
        ASSERT_EQ(entries.size(), 2u);
        m_position = entries[1].position;
    }
    std::string ReadN(size_t n) {
        std::string out(n, '\0');
        const int64_t got = m_proxy->Read(reinterpret_cast<unsigned char*>(out.data()), n);
        EXPECT_GE(got, 0);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return out;
    }
    static constexpr const char* kDigits = "0123456789";
    std::unique_ptr<OLMFileProxy> m_proxy;
    uint64_t m_position = 0;
};

TEST_P(EntryStream, SeekMovesTheReadPositionAsDocumented) {
    ASSERT_TRUE(m_proxy->OpenEntryAt(m_position));
    EXPECT_TRUE(m_proxy->Seek(0, 0));
    EXPECT_EQ(ReadN(3), "012");
    EXPECT_FALSE(m_proxy->Seek(5, 2)) << "cannot move back past the start";
    EXPECT_EQ(ReadN(2), "34") << "a refused Seek keeps the position";
    EXPECT_TRUE(m_proxy->Seek(4, 2));
    EXPECT_EQ(ReadN(3), "123");
    EXPECT_TRUE(m_proxy->Seek(2, 1));
    EXPECT_EQ(ReadN(100), "6789");
    EXPECT_EQ(ReadN(100), "") << "0 at the end of the entry";
    EXPECT_TRUE(m_proxy->Seek(0, 0));
    EXPECT_EQ(ReadN(100), kDigits);
    EXPECT_TRUE(m_proxy->Seek(50, 0));
    EXPECT_EQ(ReadN(10), "") << "a position past the end reads nothing";
    EXPECT_FALSE(m_proxy->Seek(0, 3));
    EXPECT_FALSE(m_proxy->Seek(0, -1));
    m_proxy->CloseEntry();
    EXPECT_EQ(ReadN(10), "") << "Read after CloseEntry answers 0";
}

TEST_P(EntryStream, OpenEntryAtStartsAtZeroAndReopeningKeepsThePosition) {
    ASSERT_TRUE(m_proxy->OpenEntryAt(m_position));
    EXPECT_EQ(ReadN(4), "0123");
    ASSERT_TRUE(m_proxy->OpenEntry());
    EXPECT_EQ(ReadN(2), "45") << "OpenEntry reopens the current entry at the read position";
    ASSERT_TRUE(m_proxy->OpenEntryAt(m_position));
    EXPECT_EQ(ReadN(3), "012") << "OpenEntryAt starts over, also without CloseEntry";
    m_proxy->CloseEntry();
    EXPECT_FALSE(m_proxy->OpenEntry()) << "no current entry after CloseEntry";
    ASSERT_TRUE(m_proxy->OpenEntryAt(m_position));
    EXPECT_EQ(ReadN(100), kDigits);
    m_proxy->CloseEntry();
}

INSTANTIATE_TEST_SUITE_P(Modes, EntryStream,
                         ::testing::Values(StreamCase{"CentralStored", true, ZipMethod::Stored},
                                           StreamCase{"CentralDeflated", true, ZipMethod::Deflated},
                                           StreamCase{"LocalStored", false, ZipMethod::Stored}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The fixture builder's archive, read by Python's zipfile and by the proxy

TEST_F(ArchiveEdges, SampleFixtureReadsTheSameInPythonAndInBothModes) {
    std::ostringstream central, local;
    {
        OlmBuilder b(central);
        AddSampleContent(b);
        b.Finish();
    }
    {
        OlmBuilder b(local);
        AddSampleContent(b);
        b.Finish({.centralDirectory = false});
    }
    const auto centralPath = Write("fixture.olm", central.str());
    const auto localPath = Write("fixture-local.olm", local.str());
    const std::vector<Listed> expected = PythonZipListing(centralPath);
    ASSERT_GT(expected.size(), 20u);

    OLMFileProxy a(centralPath.string()), b(localPath.string());
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    EXPECT_EQ(a.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    EXPECT_EQ(b.GetMode(), OLMFileProxy::Mode::LocalHeaders);
    EXPECT_EQ(ReadAll(a), expected);
    EXPECT_EQ(ReadAll(b), expected);
}

}  // namespace
