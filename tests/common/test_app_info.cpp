/*
 * Checks the process-wide application information, the values read from a bundle dictionary, the
 * user folder lookup, and the writing of an Entourage archive package with its type and creator
 * requests. Much of this state outlives a single test: the assigned information object, the
 * environment variables and the list of recorded requests. Tests therefore put back the object and
 * the variables they change, and those that count requests clear the list first, since other tests
 * here can leave entries in it. File checks work in temporary folders that are removed at the end.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/AppInfo.h"
#include "common/Bundle.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Application information holder

class FakeAppInfo : public IAppInfo {
public:
    // The address is the only value that differs between two fakes, so it tells which one the
    // holder returns.
    explicit FakeAppInfo(std::string email) : m_email(std::move(email)) {}
    std::string GetAppName() override { return "Menvara"; }
    std::string GetWebSite() override { return "https://example.invalid"; }
    std::string GetVersion() override { return "1.0"; }
    int64_t GetBuildNumber() override { return 1; }
    std::string GetDataFolder() override { return "/tmp"; }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return m_email; }

private:
    std::string m_email;
};

TEST(AppInfoHolder, HoldsWhatWasAssignedAndReleasesWhatItHeldBefore) {
    // The holder is shared by the whole process, so the object found here is assigned back at the
    // end.
    const IAppInfoPtr saved = GlobalAppInfo();
    auto first = std::make_shared<FakeAppInfo>("first@example.invalid");
    // A weak pointer observes the object without keeping it alive.
    std::weak_ptr<FakeAppInfo> watchFirst = first;
    AssignAppInfo(first);
    // Drops the test's own reference, leaving the holder as the owner. Otherwise the object would
    // survive the next assignment and watchFirst could not expire.
    first.reset();
    ASSERT_TRUE(GlobalAppInfo());
    EXPECT_EQ(GlobalAppInfo()->GetSupportEmail(), "first@example.invalid");

    AssignAppInfo(std::make_shared<FakeAppInfo>("second@example.invalid"));
    EXPECT_TRUE(watchFirst.expired()) << "the holder let go of the previous object";
    EXPECT_EQ(GlobalAppInfo()->GetSupportEmail(), "second@example.invalid");

    // Null is a valid assignment and empties the holder.
    AssignAppInfo(nullptr);
    EXPECT_FALSE(GlobalAppInfo());
    AssignAppInfo(saved);
}

// ---------------------------------------------------------------------------
// Bundle information

TEST(BundleInfo, BuildNumberIsTheLastComponentOfTheBundleVersion) {
    // The number is read from the text after the last dot, or from the whole text if there is
    // none. Leading digits count and the rest is ignored, so "7b" gives 7 and "beta" gives 0. A
    // value too large for 64 bits stops at INT64_MAX.
    const struct {
        std::optional<std::string> version;
        int64_t expected;
    } cases[] = {
        {"118", 118},       {"5.2.118", 118}, {std::nullopt, 0}, {"", 0},
        {"5.2.", 0},        {"5.2.beta", 0},  {"5.2.7b", 7},     {"1.99999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases) {
        BundleInfoDictionary info = {{"CFBundleName", "X"}};
        // A missing version leaves the key out altogether, which is a different case from a key
        // with an empty value.
        if (c.version) info["CFBundleVersion"] = *c.version;
        EXPECT_EQ(GetBundleBuildNumber(info), c.expected) << (c.version ? *c.version : "(missing)");
    }
}

TEST(BundleInfo, DisplayNameFallsBackToTheBundleName) {
    // An empty display name is treated like a missing one, so the bundle name takes its place;
    // with neither, the result is empty.
    const struct {
        std::optional<std::string> displayName, name;
        std::string expected;
    } cases[] = {
        {"Shown", "Bundle", "Shown"},
        {"", "Bundle", "Bundle"},
        {std::nullopt, "Bundle", "Bundle"},
        {"", std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        BundleInfoDictionary info;
        if (c.displayName) info["CFBundleDisplayName"] = *c.displayName;
        if (c.name) info["CFBundleName"] = *c.name;
        EXPECT_EQ(GetAppDisplayName(info), c.expected);
    }
    EXPECT_EQ(GetBundleShortVersion(BundleInfoDictionary{}), "");
}

TEST(BundleInfo, MainBundleCarriesTheBuildTimeValues) {
    EXPECT_EQ(GetAppDisplayName(), "Menvara");
    EXPECT_EQ(GetBundleShortVersion(), MENVARA_VERSION);
    // The build number macro is a string and is converted before comparing. It has to match the
    // value the bundle information was built with.
    EXPECT_EQ(GetBundleBuildNumber(), std::stoll(MENVARA_BUILD_NUMBER));
}

// ---------------------------------------------------------------------------
// User folders

// Sets or unsets environment variables for one test and restores them after.
class EnvironmentGuard {
public:
    // Variables that had no value before are unset again rather than set to an empty string.
    ~EnvironmentGuard() {
        for (auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first Set of a name saves the old value; a later one would otherwise record the
        // test's own value as the original.
        if (!m_saved.count(name)) {
            // The text is copied into the map before setenv runs, because changing the environment
            // may invalidate the pointer from getenv.
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

private:
    // The value each variable had before its first Set; nullopt means it was not set.
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(UserDirectories, FollowTheXdgSettings) {
    const fs::path home = menvara::test::MakeTempDir("menvara-home");
    const std::string h = home.string();
    fs::create_directories(home / "cfg");
    // The file holds a literal $HOME, which the lookup has to expand, and an entry for another
    // folder before the wanted one.
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    using Env = std::optional<std::string>;
    // Kind 0 is the data folder and 1 the configuration folder; 2, 5 and -1 all give the documents
    // folder. A relative path is ignored in favour of the default, while "~/lib" is resolved
    // against HOME. For documents, the environment variable comes first, then user-dirs.dirs in
    // the configuration folder, then HOME/Documents.
    const struct {
        Env data, config, documents;
        int kind;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0, h + "/.local/share"},
        {"/srv/data", std::nullopt, std::nullopt, 0, "/srv/data"},
        {"relative/data", std::nullopt, std::nullopt, 0, h + "/.local/share"},
        {"~/lib", std::nullopt, std::nullopt, 0, h + "/lib"},
        {"", std::nullopt, std::nullopt, 0, h + "/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt, 1, h + "/.config"},
        {std::nullopt, "/etc/cfg", std::nullopt, 1, "/etc/cfg"},
        {std::nullopt, std::nullopt, std::nullopt, 2, h + "/Documents"},
        {std::nullopt, h + "/cfg", std::nullopt, 2, h + "/Dokumente"},
        {std::nullopt, h + "/cfg", "/data/docs", 5, "/data/docs"},
        {std::nullopt, std::nullopt, "~/papers", -1, h + "/papers"},
    };
    for (const auto& c : cases) {
        // Created inside the loop, so the environment is restored after each case. Passing nullopt
        // below unsets a variable, which keeps the settings of the machine running the test out of
        // the result.
        EnvironmentGuard env;
        env.Set("HOME", h);
        env.Set("XDG_DATA_HOME", c.data);
        env.Set("XDG_CONFIG_HOME", c.config);
        env.Set("XDG_DOCUMENTS_DIR", c.documents);
        EXPECT_EQ(GetUserDirectory(c.kind), c.expected) << "kind " << c.kind;
        if (c.kind == 0) {
            EXPECT_EQ(GetUserLibraryDirectory(), c.expected);
        }
    }
    fs::remove_all(home);
}

// ---------------------------------------------------------------------------
// Entourage archive package skeleton and HFS codes

TEST(HFSCodes, AreTheFourCharactersPackedBigEndian) {
    EXPECT_EQ(kHFSTypeText, 1413830740u);
    EXPECT_EQ(kHFSTypeMbox, 1296191320u);
    // The first character sits in the highest byte: "OPIM" is 0x4F50494D, which is 1330661709.
    EXPECT_EQ(kHFSCreatorOPIM, 1330661709u);
}

TEST(HFSCodes, MailboxRequestsAreRecordedForTheirFile) {
    ClearRecordedTypeAndCreatorRequests();
    // Nothing here creates this path; the request is recorded all the same.
    SetMboxTypeAndCreator("/x/Inbox/Inbox.mbox");
    auto requests = RecordedTypeAndCreatorRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/x/Inbox/Inbox.mbox");
    EXPECT_EQ(requests[0].type, kHFSTypeMbox);
    EXPECT_EQ(requests[0].creator, kHFSCreatorOPIM);
    ClearRecordedTypeAndCreatorRequests();
}

TEST(ArchivePackageSkeleton, WritesTheThreeDescriptionFiles) {
    const fs::path package = menvara::test::MakeTempDir("menvara-pkg") / "Export.rge";
    // The package folder must exist beforehand, as the skeleton is not written into a missing one.
    fs::create_directory(package);
    ClearRecordedTypeAndCreatorRequests();
    CreateArchivePackageSkeleton(package.string());

    const std::string archive = menvara::test::ReadFileBytes(package / "Archive.xml");
    const std::string info = menvara::test::ReadFileBytes(package / "Contents" / "Info.plist");
    EXPECT_EQ(archive.size(), 269u);
    EXPECT_EQ(info.size(), 424u);
    EXPECT_EQ(menvara::test::ReadFileBytes(package / "Contents" / "PkgInfo"), "rge OPIM");
    EXPECT_EQ(archive, std::string(*GetBundleResource("Entourage_Archive", "xml")));

    // Both are well-formed property lists with the expected entries.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(archive.c_str()));
    EXPECT_STREQ(doc.child("plist").child("dict").child("string").text().get(), "All");
    EXPECT_STREQ(doc.child("plist").child("dict").child("integer").text().get(), "1");
    ASSERT_TRUE(doc.load_string(info.c_str()));
    std::string values;
    // The separator makes the trailing space of "rge " visible. These last two values, joined, are
    // also the content of PkgInfo.
    for (auto s : doc.child("plist").child("dict").children("string")) values += std::string(s.text().get()) + "|";
    EXPECT_EQ(values, "English|6.0|rge |OPIM|");

    auto requests = RecordedTypeAndCreatorRequests();
    // Of the three files, only Archive.xml gets a type and creator request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(fs::path(requests[0].path), package / "Archive.xml");
    EXPECT_EQ(requests[0].type, kHFSTypeText);
    EXPECT_EQ(requests[0].creator, kHFSCreatorOPIM);
    ClearRecordedTypeAndCreatorRequests();
    fs::remove_all(package.parent_path());
}

TEST(ArchivePackageSkeleton, LeavesExistingFilesAsTheyAre) {
    const fs::path package = menvara::test::MakeTempDir("menvara-pkg");
    CreateArchivePackageSkeleton(package.string());
    std::ofstream(package / "Archive.xml", std::ios::trunc) << "edited";
    std::ofstream(package / "Contents" / "PkgInfo", std::ios::trunc) << "edited too";
    // The second call must keep both edited files, so it may only fill in what is absent.
    CreateArchivePackageSkeleton(package.string());
    EXPECT_EQ(menvara::test::ReadFileBytes(package / "Archive.xml"), "edited");
    EXPECT_EQ(menvara::test::ReadFileBytes(package / "Contents" / "PkgInfo"), "edited too");
    EXPECT_EQ(menvara::test::ReadFileBytes(package / "Contents" / "Info.plist").size(), 424u);
    fs::remove_all(package);
}

TEST(ArchivePackageSkeleton, CreatesNothingWhenThePackageFolderIsMissing) {
    const fs::path parent = menvara::test::MakeTempDir("menvara-pkg");
    const fs::path package = parent / "missing.rge";
    // Neither the package folder nor anything beside it may appear, hence the check that the
    // parent stays empty.
    CreateArchivePackageSkeleton(package.string());
    EXPECT_FALSE(fs::exists(package));
    EXPECT_TRUE(fs::is_empty(parent));
    fs::remove_all(parent);
}

TEST(BundleResources, UnknownNamesOrTypesHaveNoBytes) {
    EXPECT_TRUE(GetBundleResource("Entourage_PkgInfo", ""));
    // Name and type must both match: a known name with the wrong type finds nothing.
    EXPECT_FALSE(GetBundleResource("Entourage_PkgInfo", "plist"));
    EXPECT_FALSE(GetBundleResource("Entourage_Archive", ""));
    EXPECT_FALSE(GetBundleResource("Nothing", "xml"));
}

}  // namespace
