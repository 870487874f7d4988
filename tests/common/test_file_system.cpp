/*
 * Exercises CreateFolder and CreateFolderTree through DVPath values, checking the returned bool,
 * the text on the standard error stream and the effect on the target. Local cases run in a
 * temporary directory per test and read results back from disk; cloud cases go to an in-memory
 * drive whose call list shows what was asked of it and in which order. A false answer can be
 * silent or logged, so many tests wrap calls in a stderr capture. Each capture has to be read
 * before the next begins, because GoogleTest allows one stderr capturer at a time.
 */
#include "common/DVFileSystem.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace DVFileSystem;

namespace {

// The permission bits of a folder on disk.
unsigned Mode(const fs::path& path) {
    struct stat st {};
    // 0xFFFF lies above the largest value the mask below can give (07777 is 0xFFF), so a failed
    // stat can't pass for a real mode.
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// Runs f with a fixed umask so that the modes of folders made without an explicit
// permission change are known.
template <typename F>
auto WithUmask(mode_t mask, F f) {
    // The umask belongs to the whole process, so it is put back before returning. The result is
    // held in a variable meanwhile, which means f must return a value.
    const mode_t old = ::umask(mask);
    auto result = f();
    ::umask(old);
    return result;
}

class FileSystemLocal : public ::testing::Test {
protected:
    void SetUp() override { m_root = menvara::test::MakeTempDir("menvara-fs"); }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(m_root, ec);
    }
    DVPath Local(const fs::path& p) const { return DVPath(std::make_shared<DVPathTraitsFile>(), p.string()); }

    fs::path m_root;
};

TEST_F(FileSystemLocal, CreateFolderMakesOneLevelWithGroupPermissions) {
    const fs::path folder = m_root / "Inbox";
    testing::internal::CaptureStderr();
    // Under umask 022 a folder requested with 0770 would come out as 0750. Seeing 0770 therefore
    // shows that the permissions are set explicitly after creation.
    EXPECT_TRUE(WithUmask(022, [&] { return CreateFolder(Local(folder)); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Mode(folder), 0770u);

    // An existing folder: nothing created, no line, and its permissions are set again.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    testing::internal::CaptureStderr();
    // False here means "not created" rather than "failed"; the empty capture tells the two apart.
    // The mode still goes from 0700 back to 0770.
    EXPECT_FALSE(CreateFolder(Local(folder)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Mode(folder), 0770u);
}

TEST_F(FileSystemLocal, CreateFolderTreeGivesOnlyTheNamedFolderGroupPermissions) {
    const fs::path leaf = m_root / "a" / "b" / "c";
    EXPECT_TRUE(WithUmask(022, [&] { return CreateFolderTree(Local(leaf)); }));
    EXPECT_EQ(Mode(leaf), 0770u);
    // The parents keep what the umask leaves of the default mode: 0777 without 022 is 0755.
    EXPECT_EQ(Mode(m_root / "a"), 0755u);
    EXPECT_EQ(Mode(m_root / "a" / "b"), 0755u);

    // Existing tree: still true, permissions set on the leaf again.
    fs::permissions(leaf, fs::perms::owner_all, fs::perm_options::replace);
    testing::internal::CaptureStderr();
    // Unlike CreateFolder, which answers false for an existing folder, the tree call answers
    // whether the folder is there at the end.
    EXPECT_TRUE(CreateFolderTree(Local(leaf)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Mode(leaf), 0770u);

    // A trailing separator names the same folder.
    EXPECT_TRUE(CreateFolderTree(Local((m_root / "x" / "y").string() + "/")));
    EXPECT_TRUE(fs::is_directory(m_root / "x" / "y"));
}

TEST_F(FileSystemLocal, FailuresAnswerFalseWithTheirErrorLine) {
    // Must exist before the loop: three of the four cases use it as an obstacle, either as the
    // target itself or as a parent.
    std::ofstream(m_root / "file") << "x";
    struct Case {
        const char* name;
        fs::path path;
        bool tree;
        const char* line;  // expected start of the message after "ERROR: "
    };
    const std::vector<Case> cases = {
        {"missing parent", m_root / "none" / "child", false, "Unable to create directory - "},
        {"regular file", m_root / "file", false, "Unable to create directory - "},
        {"regular file in tree", m_root / "file", true, "Unable to create directories - "},
        {"tree below a file", m_root / "file" / "sub", true, "Unable to create directories - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.tree ? CreateFolderTree(Local(c.path)) : CreateFolder(Local(c.path)));
        const std::string err = testing::internal::GetCapturedStderr();
        // Searched for rather than compared whole, so whatever the log line carries before "
        // ERROR: " doesn't matter.
        EXPECT_NE(err.find(std::string(" ERROR: ") + c.line), std::string::npos) << err;
        EXPECT_NE(err.find(c.path.filename().string()), std::string::npos) << "the line names the path: " << err;
        EXPECT_EQ(err.back(), '\n');
        // The first line break must also be the last character, so a second message in the same
        // capture would fail here.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
    }
    // The single-level call must not have made the missing parent on its way to failing.
    EXPECT_FALSE(fs::exists(m_root / "none"));
    EXPECT_TRUE(fs::is_regular_file(m_root / "file"));
}

TEST(FileSystemPath, EmptyInputsAnswerFalseSilently) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateFolder(DVPath(nullptr, "/tmp")));
    EXPECT_FALSE(CreateFolderTree(DVPath(nullptr, "/tmp")));
    EXPECT_FALSE(CreateFolder(DVPath(std::make_shared<DVPathTraitsFile>(), "")));
    EXPECT_FALSE(CreateFolderTree(DVPath(std::make_shared<DVPathTraitsFile>(), "")));
    // A remote path "a" becomes "/a" and so is not empty; what is missing in these two calls is
    // the location or drive behind the traits.
    EXPECT_FALSE(CreateFolder(DVPath(std::make_shared<DVPathTraitsFTP>(nullptr), "a")));
    EXPECT_FALSE(CreateFolderTree(DVPath(std::make_shared<DVPathTraitsCloud>(nullptr), "a")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FileSystemPath, TextIsRootedForRemoteSchemesOnly) {
    auto file = std::make_shared<DVPathTraitsFile>();
    auto cloud = std::make_shared<DVPathTraitsCloud>(nullptr);
    auto ftp = std::make_shared<DVPathTraitsFTP>(nullptr);
    EXPECT_EQ(DVPath(file, "rel/dir").path, "rel/dir");
    EXPECT_EQ(DVPath(cloud, "rel/dir").path, "/rel/dir");
    EXPECT_EQ(DVPath(ftp, "/abs").path, "/abs");
    // Empty text turns into the root for a remote scheme, whereas a local path stays empty and is
    // refused as such.
    EXPECT_EQ(DVPath(ftp, "").path, "/");
    EXPECT_EQ(DVPath(nullptr, "kept?").path, "");
    EXPECT_TRUE(file->IsLocal());
    EXPECT_FALSE(ftp->IsLocal());
    EXPECT_EQ(ftp->Scheme(), kDVPathSchemeFTP);
}

TEST(FileSystemPath, UnknownSchemeWritesItsLine) {
    // A scheme number that neither operation handles. Each must log under its own name, so one
    // capture serves both.
    auto odd = std::make_shared<DVPathTraits>(7);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateFolder(DVPath(odd, "/a")));
    EXPECT_FALSE(CreateFolderTree(DVPath(odd, "/a")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" ERROR: DVFileSystem : CreateFolder - Unsupported scheme for operation\n"), std::string::npos);
    EXPECT_NE(err.find(" ERROR: DVFileSystem : CreateFolderTree - Unsupported scheme for operation\n"),
              std::string::npos);
}

// A drive that knows a fixed set of entities and records the calls it gets.
class RecordingDrive : public ICloudDrive {
public:
    // An entity that is not a CloudDriveFolder, for the case where the parent path names a file.
    struct File : CloudDriveEntity {};

    std::shared_ptr<CloudDriveEntity> CreateFolder(const std::shared_ptr<CloudDriveFolder>& parent,
                                                   const std::string& name) override {
        // Recorded before the failure check, so a call that throws still appears in the list. The
        // pointer comparison shows whether the parent is the very object GetEntity returned.
        calls.push_back("create " + name + (parent == folder ? " in folder" : " elsewhere"));
        if (fail) throw std::runtime_error("drive offline");
        return createAnswers ? std::make_shared<CloudDriveFolder>() : nullptr;
    }
    bool CreateFolderTree(const std::string& path) override {
        calls.push_back("tree " + path);
        if (fail) throw std::runtime_error("drive offline");
        return true;
    }
    // Doesn't look at fail, so with an offline drive the parent is still found and the exception
    // comes from the create call.
    std::shared_ptr<CloudDriveEntity> GetEntity(const std::string& path) override {
        calls.push_back("get " + path);
        if (path == "/docs") return folder;
        if (path == "/file.txt") return std::make_shared<File>();
        return nullptr;
    }

    std::shared_ptr<CloudDriveFolder> folder = std::make_shared<CloudDriveFolder>();
    bool createAnswers = true;
    bool fail = false;
    std::vector<std::string> calls;
};

TEST(FileSystemCloud, CreatesInTheParentFolderOnly) {
    auto drive = std::make_shared<RecordingDrive>();
    auto traits = std::make_shared<DVPathTraitsCloud>(drive);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(CreateFolder(DVPath(traits, "docs/new")));
    EXPECT_FALSE(CreateFolder(DVPath(traits, "/file.txt/new")));  // parent is not a folder
    EXPECT_FALSE(CreateFolder(DVPath(traits, "/missing/new")));
    drive->createAnswers = false;
    EXPECT_FALSE(CreateFolder(DVPath(traits, "/docs/other")));
    // The tree call hands the whole rooted path to the drive, with no parent lookup first.
    EXPECT_TRUE(CreateFolderTree(DVPath(traits, "x/y/z")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // No create follows "get /file.txt" or "get /missing": without a parent folder the drive is
    // not asked to create anything.
    const std::vector<std::string> expected = {"get /docs",         "create new in folder", "get /file.txt",
                                               "get /missing",      "get /docs",            "create other in folder",
                                               "tree /x/y/z"};
    EXPECT_EQ(drive->calls, expected);
}

TEST(FileSystemCloud, TrailingSeparatorsStillNameTheLastFolder) {
    auto drive = std::make_shared<RecordingDrive>();
    auto traits = std::make_shared<DVPathTraitsCloud>(drive);
    EXPECT_TRUE(CreateFolder(DVPath(traits, "/docs/new/")));
    EXPECT_TRUE(CreateFolder(DVPath(traits, "docs/other//")));
    EXPECT_FALSE(CreateFolder(DVPath(traits, "/")));  // the root has no name to create
    // Four entries from the first two calls; the root path reaches the drive not even for a
    // lookup.
    const std::vector<std::string> expected = {"get /docs", "create new in folder", "get /docs",
                                               "create other in folder"};
    EXPECT_EQ(drive->calls, expected);
}

TEST(FileSystemCloud, DriveExceptionsAreLoggedAndAnswerFalse) {
    auto drive = std::make_shared<RecordingDrive>();
    drive->fail = true;
    auto traits = std::make_shared<DVPathTraitsCloud>(drive);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateFolder(DVPath(traits, "/docs/new")));
    EXPECT_FALSE(CreateFolderTree(DVPath(traits, "/docs/new")));
    const std::string err = testing::internal::GetCapturedStderr();
    // The tree operation's exception is logged under the CreateFolder name too, so the same text
    // is expected twice.
    const std::string line = " ERROR: DVFileSystem : CreateFolder - drive offline\n";
    const size_t first = err.find(line);
    // Has to stop the test on failure: npos + 1 wraps to 0, and the second search would start
    // again from the beginning.
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find(line, first + 1), std::string::npos) << "both operations log: " << err;
}

}  // namespace
