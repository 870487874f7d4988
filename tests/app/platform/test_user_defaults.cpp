// User defaults and property lists: restart, fallback values, corrupt and unwritable files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/platform/PropertyList.h"
#include "app/platform/UserDefaults.h"

using namespace menvara::platform;
namespace fs = std::filesystem;

namespace {

// Checks that settings saved through one UserDefaults object are read by the next one, and what is
// left when the file is damaged or cannot be written. The fixture points XDG_CONFIG_HOME at a
// temporary folder, which keeps the standard path away from the user's real settings. A restart is
// played by constructing a second object on the same file. The property list test needs no files:
// it parses a text, then formats the result and parses it again.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("menvara-defaults-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // An unset variable is kept apart from an empty one, so that TearDown can unset it again
        // and not leave it empty.
        m_oldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override {
        if (m_oldConfig)
            ::setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_dir);
    }
    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // Binary mode keeps the bytes as given, including the zero byte of one corrupt sample.
        std::ofstream(file, std::ios::binary) << text;
    }

    fs::path m_dir;
    std::optional<std::string> m_oldConfig;
};

TEST_F(UserDefaultsTest, ValuesSurviveARestartInTheConfigFolder) {
    const fs::path file = UserDefaults::StandardFilePath();
    EXPECT_EQ(file, m_dir / "config" / "Menvara" / "Menvara.plist");
    {
        UserDefaults defaults(file);
        defaults.RegisterDefaults({{"licenseAgreed", false}});
        EXPECT_FALSE(defaults.BoolForKey("licenseAgreed"));
        EXPECT_TRUE(defaults.SetObject("licenseAgreed", true));
        EXPECT_TRUE(defaults.SetObject("NSInitialToolTipDelay", int64_t{250}));
        // The text holds markup and something already escaped. It must be escaped once on writing
        // and unescaped once on reading, or "&amp;" would come back as "&".
        EXPECT_TRUE(defaults.SetObject("name", std::string("<b>&amp; \"x\"</b>")));
        EXPECT_TRUE(defaults.SetObject("ratio", 0.25));
    }
    UserDefaults restarted(file);
    // The registered false must not hide the stored true; registered values answer just for keys
    // the file does not have.
    restarted.RegisterDefaults({{"licenseAgreed", false}, {"only registered", int64_t{3}}});
    EXPECT_TRUE(restarted.BoolForKey("licenseAgreed"));
    EXPECT_EQ(restarted.IntegerForKey("NSInitialToolTipDelay"), 250);
    EXPECT_EQ(restarted.StringForKey("name"), "<b>&amp; \"x\"</b>");
    // 0.25 is exact in binary, so comparing for equality is sound.
    EXPECT_EQ(std::get<double>(*restarted.ObjectForKey("ratio")), 0.25);
    EXPECT_EQ(restarted.IntegerForKey("only registered"), 3);
    EXPECT_FALSE(restarted.ObjectForKey("never set"));
    // Written atomically: no temporary file stays beside it.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) (void)entry, ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(UserDefaultsTest, ACorruptFileReadsAsTheRegistrationValues) {
    const fs::path file = UserDefaults::StandardFilePath();
    // The first text already contains a complete true value, yet nothing of it may be used. The
    // second begins with a zero byte and is built with its length of 10, since as a plain C string
    // it would be empty.
    for (const std::string& text : {std::string("<plist><dict><key>licenseAgreed</key><true/>"),  // cut short
                                    std::string("\x00\xff garbage", 10), std::string("<html/>")}) {
        Write(file, text);
        // The capture surrounds just the constructor, so the error has to be reported while the
        // file is loaded.
        testing::internal::CaptureStderr();
        UserDefaults defaults(file);
        std::string errors = testing::internal::GetCapturedStderr();
        defaults.RegisterDefaults({{"licenseAgreed", false}});
        EXPECT_FALSE(defaults.BoolForKey("licenseAgreed"));
        EXPECT_NE(errors.find("ERROR"), std::string::npos);
        // The next change replaces the corrupt file with a good one.
        EXPECT_TRUE(defaults.SetObject("licenseAgreed", true));
        EXPECT_TRUE(UserDefaults(file).BoolForKey("licenseAgreed"));
    }
}

TEST_F(UserDefaultsTest, AnUnwritableFolderKeepsValuesInMemoryWithOneErrorLine) {
    // A regular file in place of a folder stops the folders from being created even for a user
    // whom permissions do not hold back.
    Write(m_dir / "blocker", "a file where the folder should be");
    UserDefaults defaults(m_dir / "blocker" / "Menvara" / "Menvara.plist");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(defaults.SetObject("licenseAgreed", true));
    // The second save fails as well and still answers false, but adds no line: two failures, one
    // "ERROR".
    EXPECT_FALSE(defaults.SetObject("NSInitialToolTipDelay", int64_t{250}));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(defaults.BoolForKey("licenseAgreed"));
    EXPECT_EQ(defaults.IntegerForKey("NSInitialToolTipDelay"), 250);
    size_t lines = 0;
    for (size_t at = errors.find("ERROR"); at != std::string::npos; at = errors.find("ERROR", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << errors;
}

TEST(PropertyListTest, ReadsTheKnownTypesAndSkipsOthers) {
    auto values = ParsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>licenseAgreed</key><false/>
  <key>list</key><array><string>a</string></array>
  <key>count</key><integer>-12</integer>
  <key>real</key><real>1.5</real>
  <key>yes</key><true/>
  <key>text</key><string>x &lt; y</string>
</dict></plist>)");
    ASSERT_TRUE(values);
    // Six keys give five values. The array is skipped whole, and the string inside it must not be
    // taken as the value of a key.
    EXPECT_EQ(values->size(), 5u);
    EXPECT_EQ(std::get<bool>(values->at("licenseAgreed")), false);
    EXPECT_EQ(std::get<int64_t>(values->at("count")), -12);
    EXPECT_EQ(std::get<double>(values->at("real")), 1.5);
    EXPECT_EQ(std::get<bool>(values->at("yes")), true);
    EXPECT_EQ(std::get<std::string>(values->at("text")), "x < y");
    EXPECT_EQ(ParsePropertyList(FormatPropertyList(*values)), values);
    // The top element has to be a dictionary; an array there gives no result.
    EXPECT_FALSE(ParsePropertyList("<plist><array/></plist>"));
}

}  // namespace
