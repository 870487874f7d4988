// The conversion log: byte-order mark, CR LF lines, timestamps, the brief report,
// cutting back to the size limit, the tail and the compressed copy.
#include "engine/DrovaneLogger.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/DVData.h"
#include "common/StringUtilities.h"

using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// The three bytes are the UTF-8 byte-order mark. The tests rely on this length: they drop the mark
// with substr(3) and add 3 to size limits.
const std::string kMark = "\xEF\xBB\xBF";

// Binary mode keeps CR LF as stored, so the tests compare exact bytes. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The order of a directory listing is unspecified, so callers compare only the number of entries
// or a list of one name. An extra entry would be a temporary file left by a rewrite.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class ConversionLogTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders. Leftovers under the same name are removed first, because a logger
        // appends to a file it finds.
        folder = fs::temp_directory_path() /
                 ("menvara-log-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = folder / "Detailed Conversion Report.txt";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path path;
};

}  // namespace

TEST_F(ConversionLogTest, LinesGoToFileAndBriefReportWithOneMark) {
    {
        DrovaneLogger logger(path.string(), 0, 0);
        // The constructor already writes the mark, before any line is logged.
        EXPECT_EQ(ReadFile(path), kMark);
        // The second argument sends the line to the brief report, the third to the file. The two
        // expectations below differ by exactly the lines that set only one of them.
        logger.Log(L"both ü €", true, true);
        logger.Log(L"file only", false, true);
        logger.Log(L"brief only", true, false);
        logger.Log(L"", true, true);
        logger.Log(L"ends in a break\r\n", false, true);
        EXPECT_EQ(logger.GetBriefReport(), L"both ü €\r\nbrief only\r\n\r\n");
        EXPECT_EQ(logger.GetPath(), path.string());
    }
    // A second logger on the same file appends without a second mark.
    DrovaneLogger again(path.string(), 0, 0);
    again.Log(L"again", false, true);
    // A text that already ends in a break still gets its own line end, hence the blank line before
    // "again". The non-ASCII characters are stored as UTF-8, two bytes for the first and three for
    // the euro sign.
    EXPECT_EQ(ReadFile(path), kMark + "both \xC3\xBC \xE2\x82\xAC\r\nfile only\r\n\r\nends in a break\r\n\r\nagain\r\n");
    EXPECT_EQ(FolderEntries(folder).size(), 1u);
}

// Every line of the file and of the brief report ends in CR LF, whatever line ends
// the logged text holds.
TEST_F(ConversionLogTest, LineEndsInsideATextBecomeCrLf) {
    // CR LF counts as one break, a lone CR or LF as one each. The third text is CR, CR LF, LF, so
    // three breaks plus the closing line end give four CR LF.
    const struct {
        std::wstring text;
        std::string file;
    } cases[] = {
        {L"ends in a line feed\n", "ends in a line feed\r\n\r\n"},
        {L"one\ntwo\rthree\r\nfour", "one\r\ntwo\r\nthree\r\nfour\r\n"},
        {L"\r\r\n\n", "\r\n\r\n\r\n\r\n"},
        {L"plain", "plain\r\n"},
    };
    for (const auto& c : cases) {
        // Without this removal the logger would append to the previous case's file and the exact
        // comparison would fail.
        fs::remove(path);
        DrovaneLogger logger(path.string(), 0, 0);
        logger.Log(c.text, true, true);
        EXPECT_EQ(ReadFile(path), kMark + c.file);
        EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(logger.GetBriefReport()), c.file);
    }
}

TEST_F(ConversionLogTest, ExistingFileWithoutMarkGetsItInFront) {
    // The second content is only the first two bytes of a mark. It does not count as one, so the
    // full mark goes in front and the two bytes stay as content.
    for (const std::string& content : {std::string("old line\r\nsecond\r\n"), std::string("\xEF\xBB"), std::string()}) {
        WriteFile(path, content);
        {
            DrovaneLogger logger(path.string(), 0, 0);
            logger.Log(L"new", false, true);
        }
        EXPECT_EQ(ReadFile(path), kMark + content + "new\r\n") << content;
        // The rewrite leaves no temporary file behind.
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{path.filename().string()});
    }
}

TEST_F(ConversionLogTest, TimestampsStartEveryLine) {
    DrovaneLogger logger(path.string(), 1, 0);
    logger.Log(L"stamped", true, true);
    // regex_match must cover the whole text, so this also proves that there is exactly one line
    // and that a tab separates the time from the text.
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (AM|PM)\tstamped\r\n)");
    EXPECT_TRUE(std::regex_match(ReadFile(path).substr(3), line)) << ReadFile(path);
    const std::wstring brief = logger.GetBriefReport();
    EXPECT_TRUE(std::regex_match(std::string(brief.begin(), brief.end()), line));
}

TEST_F(ConversionLogTest, CutBackKeepsTheWholeLinesOfTheLastLimitBytes) {
    // Lines of 10 bytes ("line NNN\r\n"); the file is the mark plus `size - 3` bytes of them.
    struct Case {
        size_t fileSize;
        bool cut;
    };
    // With a limit of 1000 the cut starts only above 1200 bytes, a fifth over the limit. The size
    // is taken before the new line is added: at 1200 bytes the file is left alone, although "next"
    // then takes it to 1206.
    for (const Case c : {Case{1200, false}, Case{1201, true}, Case{5003, true}}) {
        std::string body;
        for (int i = 0; body.size() < c.fileSize - 3; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "line %03d\r\n", i % 1000);
            body += line;
        }
        body.resize(c.fileSize - 3);  // the last line may be partial
        WriteFile(path, kMark + body);
        {
            DrovaneLogger logger(path.string(), 0, 1000);
            logger.Log(L"next", false, true);
        }
        std::string expected;
        if (!c.cut) {
            expected = kMark + body;
        } else {
            const std::string whole = kMark + body;
            const std::string last = whole.substr(whole.size() - 1000);
            expected = kMark + last.substr(last.find('\n') + 1);
            EXPECT_LE(expected.size(), 1003u);
        }
        EXPECT_EQ(ReadFile(path), expected + "next\r\n") << c.fileSize;
        EXPECT_EQ(FolderEntries(folder).size(), 1u);
    }
}

TEST_F(ConversionLogTest, LongRunStaysWithinTheLimitAndKeepsTheNewestLines) {
    DrovaneLogger logger(path.string(), 0, 4096);
    for (int i = 0; i < 2000; ++i) logger.Log(L"entry " + std::to_wstring(i), i % 100 == 0, true);
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(0, 3), kMark);
    // The file may grow to 1.2 times the limit, 4915 bytes, before it is cut. The 3 allows for the
    // mark and the 16 for one more line, which takes at most 12 bytes here.
    EXPECT_LE(file.size(), static_cast<size_t>(1.2 * 4096) + 3 + 16);
    EXPECT_EQ(file.substr(file.size() - 12), "entry 1999\r\n");
    // Only whole lines remain.
    EXPECT_TRUE(std::regex_match(file.substr(3), std::regex("(entry \\d+\r\n)+")));
    // The brief report is never cut.
    const std::wstring brief = logger.GetBriefReport();
    EXPECT_EQ(std::count(brief.begin(), brief.end(), L'\n'), 20);
    EXPECT_EQ(FolderEntries(folder).size(), 1u);
}

TEST_F(ConversionLogTest, TailAnswersTheWholeLinesAtTheEnd) {
    DrovaneLogger logger(path.string(), 0, 0);
    for (const wchar_t* text : {L"first", L"second", L"third ü"}) logger.Log(text, false, true);
    // File: mark "first\r\n" "second\r\n" "third \xC3\xBC\r\n" (3 + 7 + 8 + 10 bytes).
    struct Case {
        size_t count;
        const wchar_t* tail;
    };
    // The count is in bytes. The last 18 bytes start exactly at "second", but no line feed before
    // it shows that the line is whole, so it is left out; 19 bytes include that line feed. A count
    // beyond the 28 bytes of the file still leaves out the first line.
    for (const Case c : {Case{12, L"third ü\r\n"}, Case{18, L"third ü\r\n"}, Case{19, L"second\r\nthird ü\r\n"},
                         Case{1000, L"second\r\nthird ü\r\n"}, Case{0, L""}}) {
        EXPECT_EQ(logger.GetTail(c.count), c.tail) << c.count;
    }
    DrovaneLogger missing((folder / "no such folder" / "log.txt").string(), 0, 0);
    EXPECT_EQ(missing.GetTail(100), L"");
}

TEST_F(ConversionLogTest, CompressedLogDecompressesToTheFile) {
    DrovaneLogger logger(path.string(), 0, 0);
    for (int i = 0; i < 500; ++i) logger.Log(L"compressible line " + std::to_wstring(i % 7), false, true);
    DVDataReadablePtr stream = logger.GetCompressedLog();
    ASSERT_TRUE(stream);
    std::vector<unsigned char> frame(static_cast<size_t>(stream->GetSize()));
    stream->Lock();
    ASSERT_EQ(stream->Read(frame.data(), frame.size()), static_cast<int64_t>(frame.size()));
    stream->Unlock();
    const std::string file = ReadFile(path);
    ASSERT_LT(frame.size(), file.size());
    // The 16 spare bytes let a slightly too long result decompress and fail the comparison below,
    // instead of ending in a buffer-size error.
    std::string plain(file.size() + 16, '\0');
    const size_t n = ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size());
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    plain.resize(n);
    EXPECT_EQ(plain, file);
}

TEST_F(ConversionLogTest, UnwritableLogKeepsTheBriefReportAndReportsOnce) {
    // The log path is a folder, or lies in a folder that does not exist: no line
    // reaches a file, nothing is created or removed, one error line is written.
    for (const fs::path& unwritable : {path, folder / "missing" / "log.txt"}) {
        fs::create_directories(path);
        // Capture starts before the logger exists and ends after it is destroyed, so a message
        // from its constructor or destructor counts towards the single error line as well.
        testing::internal::CaptureStderr();
        {
            DrovaneLogger logger(unwritable.string(), 0, 10);
            for (int i = 0; i < 3; ++i) logger.Log(L"lost from the file", true, true);
            EXPECT_EQ(logger.GetBriefReport(),
                      L"lost from the file\r\nlost from the file\r\nlost from the file\r\n");
            EXPECT_EQ(logger.GetTail(10), L"");
            // Without a readable file the compressed copy is an empty stream, not a null pointer.
            EXPECT_EQ(logger.GetCompressedLog()->GetSize(), 0);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("ERROR: Cannot open the conversion log"), std::string::npos) << errors;
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(FolderEntries(folder).size(), 1u);
    }
}

TEST_F(ConversionLogTest, ConcurrentLinesStayWholeWhileTheFileIsCut) {
    DrovaneLogger logger(path.string(), 0, 2000);
    std::vector<std::thread> threads;
    // Each thread takes its number by value, since the loop variable changes while the threads
    // run. The GetTail calls mix reads in with the writes and cuts.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 300; ++i) {
                logger.Log(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i), true, true);
                if (i % 50 == 0) logger.GetTail(100);
            }
        });
    for (auto& thread : threads) thread.join();
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(0, 3), kMark);
    // This proves that no line is torn or interleaved, not that all are present, since the cuts
    // drop old ones. The brief report is not cut, so it must hold all 4 * 300 lines.
    EXPECT_TRUE(std::regex_match(file.substr(3), std::regex("(thread \\d line \\d+\r\n)+")));
    const std::wstring brief = logger.GetBriefReport();
    EXPECT_EQ(std::count(brief.begin(), brief.end(), L'\n'), 1200);
    EXPECT_EQ(FolderEntries(folder).size(), 1u);
}
