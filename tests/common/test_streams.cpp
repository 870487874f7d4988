/*
 * Checks the seekable byte streams against real files, shared memory buffers and windows over
 * other streams, and the std::ostream adapter with its per-thread buffer cache. Most tests drive
 * one stream through a sequence of Seek, Read and Write calls, where each result depends on the
 * position the previous call left, so the steps within a test can't be reordered. The backing
 * store is then inspected directly, through the disk file or the shared vector, array or string,
 * so that a wrong position inside the stream can't hide behind its own return values.
 */
#include "common/DVContainerData.h"
#include "common/DVDataStreamBuf.h"
#include "common/DVFileData.h"
#include "common/DVStringData.h"
#include "common/DVSubDataReadable.h"
#include "common/ReusedBuffer.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using menvara::test::ReadFileBytes;
using menvara::test::WriteFileBytes;

// The byte at offset i is 'a' + i % 26, so the text found at an offset tells whether it came from
// the right place. Positions that differ by a multiple of 26 look alike.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The result is cut to the count that Read returned, so a short read shows up as a shorter string
// and the end of the data as an empty one. A negative count is recorded as a test failure and then
// treated as zero, which keeps the resize valid.
std::string ReadString(DVDataStreamIn& stream, size_t n) {
    std::string buffer(n, '\0');
    const int64_t got = stream.Read(buffer.data(), n);
    EXPECT_GE(got, 0);
    buffer.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return buffer;
}

int64_t WriteString(DVDataStreamOut& stream, const std::string& s) { return stream.Write(s.data(), s.size()); }

class FileDataTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees files that another one
    // left behind.
    void SetUp() override { m_dir = menvara::test::MakeTempDir("menvara-streams"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// DVFileData

TEST_F(FileDataTest, MissingPathHasNoSizeFailsReadAndIsCreatedByWrite) {
    const fs::path path = m_dir / "new.bin";
    DVFileData file(path.string());
    EXPECT_EQ(file.GetSize(), 0);

    // Capturing has to start before the Read, because that call prints the message when its
    // attempt to open the file fails.
    testing::internal::CaptureStderr();
    char buffer[8];
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" ERROR: DVFileData - fopen failed to open file - " + path.string() + "\n"), std::string::npos)
        << err;
    // The failed Read must not leave an empty file behind; creating the file is left to the Write
    // below.
    EXPECT_FALSE(fs::exists(path));

    // The same object recovers from the failed open: the write tries again, creates the file and
    // starts at position 0.
    EXPECT_EQ(WriteString(file, "hello"), 5);
    EXPECT_EQ(file.GetSize(), 5);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), "hello");
}

TEST_F(FileDataTest, WritingOverAnExistingFileKeepsItsTail) {
    const fs::path path = m_dir / "existing.bin";
    const std::string original = Pattern(100);
    WriteFileBytes(path, original);

    DVFileData file(path.string());
    EXPECT_EQ(file.GetSize(), 100);
    EXPECT_EQ(WriteString(file, "0123456789"), 10);
    // Ten bytes written at position 0 end at 10, which is below the known size of 100, so the size
    // stays at 100. Opening for the write must not truncate the file either, or the tail compared
    // below would be lost.
    EXPECT_EQ(file.GetSize(), 100);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), "0123456789" + original.substr(10));
}

TEST_F(FileDataTest, WriteAfterSeekPastTheEndExtendsWithZeros) {
    const fs::path path = m_dir / "sparse.bin";
    DVFileData file(path.string());
    // A file position may lie beyond the end without changing the file. The write then covers
    // bytes 100 to 109, which makes the size 110, and the gap reads back as zeros.
    EXPECT_EQ(file.Seek(100, 0), 100);
    EXPECT_EQ(WriteString(file, "0123456789"), 10);
    EXPECT_EQ(file.GetSize(), 110);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), std::string(100, '\0') + "0123456789");
}

TEST_F(FileDataTest, SeekTargets) {
    const fs::path path = m_dir / "seek.bin";
    WriteFileBytes(path, Pattern(40));
    DVFileData file(path.string());
    // A size changed on disk by someone else is not seen: the object's own size counts.
    WriteFileBytes(path, Pattern(60));

    // The cases run in order on one object, so a relative seek starts from the previous case's
    // result: 25, then +5 gives 30, then -100 is clamped to 0. Seeking from the end uses the size
    // of 40 taken at construction, so -1 gives 39 although the disk file now has 60 bytes. The
    // last case adds the maximum to a position already at the maximum and must saturate there
    // instead of overflowing.
    struct Case { int64_t offset; int whence; int64_t expected; };
    const Case cases[] = {
        {-10, 0, 0}, {5, 7, 0}, {0, 2, 40}, {-1, 2, 39}, {25, 0, 25}, {5, 1, 30}, {-100, 1, 0},
        {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::max()},
        {std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.Seek(c.offset, c.whence), c.expected) << "offset " << c.offset << " whence " << c.whence;

    // Seek positions an open file too.
    EXPECT_EQ(file.Seek(3, 0), 3);
    EXPECT_EQ(ReadString(file, 4), Pattern(60).substr(3, 4));
    EXPECT_EQ(file.Seek(20, 0), 20);
    EXPECT_EQ(ReadString(file, 2), Pattern(60).substr(20, 2));
}

// In C, a stream opened for update needs a positioning call between a read and a following write,
// and a flush or positioning call between a write and a following read. This test changes
// direction without seeking, so the stream object has to do that itself from the position it
// keeps.
TEST_F(FileDataTest, ReadsAndWritesOnOneHandleContinueAtTheKeptPosition) {
    const fs::path path = m_dir / "mixed.bin";
    DVFileData file(path.string());
    ASSERT_EQ(WriteString(file, "hello world"), 11);
    ASSERT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(ReadString(file, 5), "hello");  // fills the C library's read buffer with the whole file
    EXPECT_EQ(WriteString(file, "XX"), 2);    // must land at 5, not where the buffer ended
    EXPECT_EQ(ReadString(file, 3), "orl");    // and the read after the write continues at 7
    // The position is 10 here, so "D" replaces the final "d" and the size stays at 11.
    EXPECT_EQ(WriteString(file, "D"), 1);
    EXPECT_EQ(file.GetSize(), 11);
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(ReadFileBytes(path), "helloXXorlD");

    // Reading at the end, then growing the file, then reading again.
    EXPECT_EQ(ReadString(file, 4), "");
    EXPECT_EQ(WriteString(file, "!!"), 2);
    // The two appended bytes moved the position from 11 to 13, so going back by 2 gives 11.
    EXPECT_EQ(file.Seek(-2, 1), 11);
    EXPECT_EQ(ReadString(file, 4), "!!");

    // Bytes appended by someone else after a read hit the end are still readable.
    EXPECT_EQ(ReadString(file, 4), "");
    // Everything written so far must be on disk before the second handle appends, so that "tail"
    // lands at offset 13, where this object's position stands.
    ASSERT_TRUE(file.Flush());
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "tail";
    }
    // A C stream remembers that it has hit the end of the file. The read returns data only if that
    // state has been cleared since the empty read above.
    EXPECT_EQ(ReadString(file, 8), "tail");
}

TEST_F(FileDataTest, SeeksToTheCurrentPositionBetweenReadsAndWritesKeepTheirOrder) {
    // The MIME stream glue seeks to where it believes the stream is before every
    // Read and Write; those seeks must not disturb the switch between the two.
    const fs::path path = m_dir / "glue.bin";
    DVFileData file(path.string());
    ASSERT_EQ(WriteString(file, "hello world"), 11);
    EXPECT_EQ(file.Seek(11, 0), 11);
    EXPECT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(ReadString(file, 5), "hello");
    EXPECT_EQ(file.Seek(5, 0), 5);
    // The underscore replaces the space at offset 5 and leaves the position at 6, so the seek that
    // follows changes nothing.
    EXPECT_EQ(WriteString(file, "_"), 1);
    EXPECT_EQ(file.Seek(6, 0), 6);
    EXPECT_EQ(ReadString(file, 5), "world");
    EXPECT_EQ(file.Seek(0, 1), 11);
    EXPECT_EQ(WriteString(file, "!"), 1);
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(ReadFileBytes(path), "hello_world!");
}

TEST_F(FileDataTest, CloseReopensAtTheKeptPositionOnNextUse) {
    const fs::path path = m_dir / "reopen.bin";
    DVFileData file(path.string());
    ASSERT_EQ(WriteString(file, "abc"), 3);
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());  // nothing open any more
    EXPECT_TRUE(file.Flush());
    // The position was 3 when the file was closed. Reopening must neither truncate the file nor
    // start again at 0, or "def" would replace "abc" instead of following it.
    ASSERT_EQ(WriteString(file, "def"), 3);
    ASSERT_EQ(file.Seek(1, 0), 1);
    EXPECT_EQ(ReadString(file, 10), "bcdef");
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), "abcdef");
}

TEST_F(FileDataTest, ReadOnlyFileCannotBeOpenedForUpdate) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not apply to root";
    const fs::path path = m_dir / "readonly.bin";
    WriteFileBytes(path, "content");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    DVFileData file(path.string());
    // The size is known although the file can't be opened for update, so finding it does not
    // depend on that open.
    EXPECT_EQ(file.GetSize(), 7);
    testing::internal::CaptureStderr();
    char buffer[8];
    // The read fails too, although the permissions allow reading: the file is opened for update
    // even when the first operation is a Read.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(WriteString(file, "x"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DVFileData - fopen failed to open file"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(path), "content");
}

TEST_F(FileDataTest, FolderPathRaisesFromTheConstructor) {
    // The path is already examined during construction, so a folder is refused there and not at
    // the first read or write.
    EXPECT_THROW(DVFileData(m_dir.string()), fs::filesystem_error);
}

TEST_F(FileDataTest, WritesThatNeverReachTheDiskAreReported) {
    // /dev/full accepts buffered writes and fails when they are pushed out.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full not available";
    const fs::path flushPath = m_dir / "flush.bin";
    const fs::path closePath = m_dir / "close.bin";
    // Both objects are built while their paths do not exist yet. The links are put in place before
    // the first write, which is the call that opens the target.
    DVFileData flushed(flushPath.string());
    DVFileData closed(closePath.string());
    fs::create_symlink("/dev/full", flushPath);
    fs::create_symlink("/dev/full", closePath);

    testing::internal::CaptureStderr();
    // A return value of 4 means that the C library buffered the bytes, not that the device took
    // them. The error appears only at Flush or Close, so callers have to check those results.
    EXPECT_EQ(WriteString(flushed, "data"), 4);
    EXPECT_FALSE(flushed.Flush());
    EXPECT_FALSE(flushed.Close());  // the loss stays reported
    EXPECT_EQ(WriteString(closed, "data"), 4);
    EXPECT_FALSE(closed.Close());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: DVFileData - fflush failed to flush file - " + flushPath.string()), std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: DVFileData - fclose failed to close file - " + closePath.string()), std::string::npos)
        << err;
}

// ---------------------------------------------------------------------------
// DVContainerData

TEST(VectorDataTest, SeekAndWritePastTheEndGrowWithZeros) {
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    DVVectorData data(bytes);
    // Unlike a file, a vector grows at the seek itself: its size is 50 before anything is written,
    // and the new bytes are zero.
    EXPECT_EQ(data.Seek(50, 0), 50);
    EXPECT_EQ(data.GetSize(), 50);
    EXPECT_EQ(*bytes, std::vector<unsigned char>(50, 0));
    char buffer[4];
    EXPECT_EQ(data.Read(buffer, sizeof buffer), 0);

    EXPECT_EQ(data.Seek(45, 0), 45);
    EXPECT_EQ(WriteString(data, "0123456789"), 10);
    // The write starts at 45, overwrites the last 5 of the 50 bytes and appends 5 more, which
    // gives 55.
    EXPECT_EQ(bytes->size(), 55u);
    EXPECT_EQ(std::string(bytes->begin() + 45, bytes->end()), "0123456789");

    // Three bytes before the end of 55 is 52, so a request for 10 bytes returns just the last
    // three.
    EXPECT_EQ(data.Seek(-3, 2), 52);
    EXPECT_EQ(ReadString(data, 10), "789");
}

TEST(VectorDataTest, SeekTargets) {
    auto bytes = std::make_shared<std::vector<unsigned char>>(20, 'x');
    DVVectorData data(bytes);
    struct Case { int64_t offset; int whence; int64_t expected; };
    // An unknown whence (9) leaves the position at 7. Targets before the start are clamped to 0,
    // and none of the cases goes past 20, so the vector must not grow.
    const Case cases[] = {{7, 0, 7}, {3, 9, 7}, {-5, 0, 0}, {4, 1, 4}, {-10, 1, 0}, {-1, 2, 19}, {-30, 2, 0}, {0, 2, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(data.Seek(c.offset, c.whence), c.expected) << "offset " << c.offset << " whence " << c.whence;
    EXPECT_EQ(bytes->size(), 20u);
}

TEST(VectorDataTest, SharesTheBufferWithItsCreator) {
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    DVVectorData data(bytes);
    EXPECT_EQ(WriteString(data, "abcdef"), 6);
    bytes->push_back('g');
    EXPECT_EQ(data.GetSize(), 7);
    // The write left the position at 6, which is where the creator's pushed byte now stands.
    EXPECT_EQ(ReadString(data, 5), "g");
    // The creator shrinking the buffer below the position must not let a read run off it.
    bytes->resize(2);
    EXPECT_EQ(ReadString(data, 5), "");
    EXPECT_EQ(WriteString(data, "Z"), 1);
    // The position is still 7 while the vector has shrunk to 2 bytes. The write first fills
    // offsets 2 to 6 with zeros and then puts "Z" at 7, giving 8 bytes. The explicit length is
    // needed because the literal contains NUL characters.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("ab\0\0\0\0\0Z", 8));
    EXPECT_THROW(DVVectorData(nullptr), std::invalid_argument);
}

TEST(Fixed443DataTest, NeverPassesByte443) {
    auto bytes = std::make_shared<std::array<unsigned char, 443>>();
    bytes->fill(0);
    DVFixed443Data data(bytes);
    EXPECT_EQ(data.GetSize(), 443);
    const std::string big = Pattern(500);
    // A write that does not fit is cut, not refused: 443 of the 500 bytes are stored and the count
    // says so.
    EXPECT_EQ(WriteString(data, big), 443);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), big.substr(0, 443));
    EXPECT_EQ(WriteString(data, "more"), 0);
    char buffer[4];
    EXPECT_EQ(data.Read(buffer, sizeof buffer), 0);

    struct Case { int64_t offset; int whence; int64_t expected; };
    // The position starts at 443, where the write ended. Results are clamped to the range 0 to
    // 443, so 10 past the end gives 443 and -20 from 13 gives 0. An unknown whence keeps 442. The
    // two extreme offsets start from 443 and 443 again, and must reach their bound without the
    // addition overflowing.
    const Case cases[] = {
        {1000, 0, 443}, {-1, 2, 442}, {5, 9, 442}, {-5, 0, 0}, {10, 0, 10}, {3, 1, 13}, {-20, 1, 0}, {10, 2, 443},
        {std::numeric_limits<int64_t>::max(), 1, 443}, {std::numeric_limits<int64_t>::min(), 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data.Seek(c.offset, c.whence), c.expected) << "offset " << c.offset << " whence " << c.whence;

    EXPECT_EQ(data.Seek(440, 0), 440);
    EXPECT_EQ(ReadString(data, 10), big.substr(440, 3));
    EXPECT_EQ(data.Seek(441, 0), 441);
    // From 441 there is room for two bytes, so "Z" is dropped and the write reports 2.
    EXPECT_EQ(WriteString(data, "XYZ"), 2);
    EXPECT_EQ((*bytes)[441], 'X');
    EXPECT_EQ((*bytes)[442], 'Y');
}

// ---------------------------------------------------------------------------
// DVSubDataReadable

namespace {

// Each byte's value equals its offset, so the bytes that a window returns tell directly which part
// of the source they came from.
std::shared_ptr<DVVectorData> Source100() {
    auto bytes = std::make_shared<std::vector<unsigned char>>(100);
    std::iota(bytes->begin(), bytes->end(), 0);
    return std::make_shared<DVVectorData>(bytes);
}

// The 7-byte buffer makes longer windows take several reads and usually ends on a short one: 90
// bytes come as twelve full reads and one of 6. The loop stops at zero or at a negative result.
std::vector<unsigned char> ReadAll(DVDataStreamIn& stream) {
    std::vector<unsigned char> out;
    unsigned char buffer[7];
    for (int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
    return out;
}

// The upper bound is excluded, so Range(10, 30) holds the 20 values from 10 to 29, the contents of
// a window at offset 10 with length 20.
std::vector<unsigned char> Range(int from, int to) {
    std::vector<unsigned char> v;
    for (int i = from; i < to; ++i) v.push_back(static_cast<unsigned char>(i));
    return v;
}

class CountingVectorData : public DVVectorData {
public:
    using DVVectorData::DVVectorData;
    // The call is counted and then passed on to the base class, so the real locking still takes
    // place.
    void Lock() override { ++locks; DVVectorData::Lock(); }
    void Unlock() override { ++unlocks; DVVectorData::Unlock(); }
    int locks = 0;
    int unlocks = 0;
};

}  // namespace

TEST(SubDataTest, WindowToTheEndOfTheSource) {
    auto source = Source100();
    DVSubDataReadable window(source, 10, -1);
    EXPECT_EQ(window.GetSize(), 90);
    struct Case { int64_t offset; int whence; int64_t expected; };
    // A length of -1 reaches to the end of the source, 100 - 10 = 90, and targets are clamped to
    // that range. An unknown whence goes to the start here: the last case gives 0 although the
    // position was 80, whereas the vector stream stays where it is.
    const Case cases[] = {{0, 2, 90}, {200, 0, 90}, {-5, 0, 0}, {30, 0, 30}, {5, 1, 35}, {-100, 1, 0}, {-10, 2, 80}, {4, 3, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(window.Seek(c.offset, c.whence), c.expected) << "offset " << c.offset << " whence " << c.whence;
        // Seeking the window moves the source itself, to the window position plus the window's
        // offset of 10.
        EXPECT_EQ(source->Seek(0, 1), c.expected + 10);
    }
    window.Seek(0, 0);
    EXPECT_EQ(ReadAll(window), Range(10, 100));
}

TEST(SubDataTest, ReadsStayInsideTheWindowWhateverTheSourceDid) {
    auto source = Source100();
    DVSubDataReadable window(source, 10, 20);
    unsigned char buffer[100];
    EXPECT_EQ(window.Read(buffer, 5), 5);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 5), Range(10, 15));

    // The window reads from wherever the source stands, so moving the source directly also moves
    // the window's next read.
    source->Seek(2, 0);  // before the window: the next read starts at its beginning
    EXPECT_EQ(window.Read(buffer, 3), 3);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 3), Range(10, 13));

    // The source stands at 13 and the window ends at 30, which leaves 17 bytes.
    EXPECT_EQ(window.Read(buffer, sizeof buffer), 17);  // bounded by the window, not the buffer
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 17), Range(13, 30));

    source->Seek(95, 0);  // past the window: nothing more to read
    EXPECT_EQ(window.Read(buffer, sizeof buffer), 0);
    // The read that returned nothing also brought the source back from 95 to the window's end at
    // 30.
    EXPECT_EQ(source->Seek(0, 1), 30);
}

TEST(SubDataTest, WindowOverAWindowReadsTheSourceDirectly) {
    auto source = Source100();
    auto inner = std::make_shared<DVSubDataReadable>(source, 10, 50);
    // The offsets add up, 10 + 5 = 15, and the inner window drops out of the read path. With
    // length -1 the outer window extends to the end of the source, 100 - 15 = 85 bytes, and not to
    // the inner window's end at 60.
    DVSubDataReadable outer(inner, 5, -1);
    EXPECT_EQ(outer.Source(), source);
    EXPECT_EQ(outer.Offset(), 15);
    EXPECT_EQ(outer.GetSize(), 85);
    EXPECT_EQ(ReadAll(outer), Range(15, 100));
}

TEST(SubDataTest, NegativeLengthsAndOffsetsGiveAnEmptyOrClampedWindow) {
    struct Case { int64_t offset; int64_t length; int64_t size; std::vector<unsigned char> bytes; };
    // A negative offset is moved to 0 without shortening the length, so {-5, 3} still yields three
    // bytes. Among negative lengths, -1 means up to the end, while -7 gives an empty window.
    const Case cases[] = {
        {150, -1, 0, {}},              // offset past the source's end
        {10, -7, 0, {}},               // nonsense length
        {-5, 3, 3, Range(0, 3)},       // negative offset starts at the source's start
        {-5, -1, 100, Range(0, 100)},
    };
    for (const Case& c : cases) {
        DVSubDataReadable window(Source100(), c.offset, c.length);
        EXPECT_EQ(window.GetSize(), c.size) << c.offset << "," << c.length;
        EXPECT_EQ(window.Seek(0, 2), c.size);
        window.Seek(0, 0);
        EXPECT_EQ(ReadAll(window), c.bytes) << c.offset << "," << c.length;
    }
    EXPECT_THROW(DVSubDataReadable(nullptr, 0, -1), std::invalid_argument);
}

TEST(SubDataTest, WindowStartingBeyondAFixedSourceStaysAtZero) {
    auto fixed = std::make_shared<DVFixed443Data>(std::make_shared<std::array<unsigned char, 443>>());
    // The source can't be positioned past 443, so it never reaches the window's start at 500. The
    // window must report 0 there and not the negative difference of 443 - 500.
    DVSubDataReadable window(fixed, 500, 10);
    EXPECT_EQ(window.Seek(0, 0), 0);
    EXPECT_EQ(window.Seek(5, 1), 0);
    EXPECT_EQ(ReadAll(window), std::vector<unsigned char>{});
}

TEST(SubDataTest, LockingTheWindowLocksTheSource) {
    auto source = std::make_shared<CountingVectorData>(std::make_shared<std::vector<unsigned char>>(10));
    DVSubDataReadable window(source, 2, -1);
    window.Lock();
    EXPECT_EQ(source->locks, 1);
    window.Unlock();
    EXPECT_EQ(source->unlocks, 1);
}

// ---------------------------------------------------------------------------
// DVStringData

TEST(StringDataTest, AppendsToTheCallersString) {
    std::string text = "<";
    DVStringData sink(text);
    sink.Lock();
    sink.Lock();  // no mutex: a second lock does not block
    EXPECT_EQ(WriteString(sink, "ab"), 2);
    // The length is passed explicitly so that the NUL counts as data. It ends up as the fifth
    // character, after "<abc".
    EXPECT_EQ(sink.Write("c\0", 2), 2);
    EXPECT_TRUE(sink.Flush());
    sink.Unlock();
    sink.Unlock();
    EXPECT_EQ(text, std::string("<abc\0", 5));
    EXPECT_THROW(DVStringData(static_cast<std::string*>(nullptr)), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// DVDataStreamBuf

TEST(DataStreamBufTest, PiecesOfEverySizeArriveInOrder) {
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    std::string expected;
    {
        DVDataStreamBuf buffer(std::make_shared<DVVectorData>(bytes), 16);
        std::ostream out(&buffer);
        // Single characters, pieces that fill the buffer exactly, cross its end, or
        // are larger than it.
        for (size_t size : {1, 1, 15, 16, 3, 40, 0, 17, 5}) {
            // The pieces begin with 'b', and size 0 yields an empty piece. Single characters go
            // through put and the others through write, which reach the stream buffer by different
            // routes: one character at a time, or as a block.
            const std::string piece = Pattern(size + 1).substr(1);
            if (size == 1) out.put(piece[0]);
            else out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            expected += piece;
        }
        EXPECT_LT(bytes->size(), expected.size()) << "the last pieces are still buffered";
        // Finish pushes out what is still buffered and reports whether all of it was accepted.
        EXPECT_TRUE(buffer.Finish());
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
}

// Runs body on a thread of its own, whose buffer cache starts empty.
template <typename Body>
void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(DataStreamBufTest, OneStreamAfterAnotherSharesTheBufferAndWritesOnlyItsOwnBytes) {
    // The cache belongs to the thread, so the exact counts below hold only on a thread where no
    // earlier test has left buffers.
    OnFreshThread([] {
        auto first = std::make_shared<std::vector<unsigned char>>();
        auto second = std::make_shared<std::vector<unsigned char>>();
        {
            DVDataStreamBuf buffer(std::make_shared<DVVectorData>(first), 4096);
            std::ostream out(&buffer);
            // The 3000 characters fit into the 4096-byte buffer and stay in its memory after being
            // written out. The second stream gets that memory and must send its own 3 bytes
            // without any of the remains.
            out << Pattern(3000);
            EXPECT_TRUE(buffer.Finish());
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), 1u);
        {
            DVDataStreamBuf buffer(std::make_shared<DVVectorData>(second), 4096);
            std::ostream out(&buffer);
            out << "abc";
            EXPECT_TRUE(buffer.Finish());
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), 1u) << "the second stream took the first one's buffer";
        EXPECT_EQ(std::string(first->begin(), first->end()), Pattern(3000));
        EXPECT_EQ(std::string(second->begin(), second->end()), "abc");
    });
}

TEST(ReusedBufferTest, TheThreadKeepsAFewBuffersOfBoundedSize) {
    OnFreshThread([] {
        char* first = nullptr;
        {
            ReusedBuffer buffer(1000);
            first = buffer.Data();
            std::memset(buffer.Data(), 'x', buffer.Size());
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), 1u);
        {
            // The request for 800 is served from the kept buffer of 1000. Size reports what was
            // asked for, not what the memory could hold.
            ReusedBuffer smaller(800);
            EXPECT_EQ(smaller.Data(), first) << "a kept buffer large enough is used again";
            EXPECT_EQ(smaller.Size(), 800u);
            ReusedBuffer larger(2000);  // none kept is large enough
            EXPECT_NE(larger.Data(), first);
            // A buffer in use is not counted as kept, so the cache is empty while both objects
            // live. Both come back when the scope ends.
            EXPECT_EQ(ReusedBuffer::KeptCount(), 0u);
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), 2u);
        {
            ReusedBuffer oversized(ReusedBuffer::kMaxKeptSize + 1);
            // Writing the last byte shows that the oversized buffer is usable to its full length,
            // although it will not be kept.
            oversized.Data()[ReusedBuffer::kMaxKeptSize] = 1;
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), 2u) << "a buffer over the size limit goes back to the system";

        // More buffers at once than the cache keeps: it keeps the largest.
        {
            std::vector<std::unique_ptr<ReusedBuffer>> many;
            // All of these are alive together, with sizes from 1 block of 4096 to kMaxKept + 4
            // blocks. Keeping the largest kMaxKept of them leaves sizes 5 and up, which the
            // requests for 5 blocks below rely on.
            for (size_t k = 1; k <= ReusedBuffer::kMaxKept + 4; ++k)
                many.push_back(std::make_unique<ReusedBuffer>(k * 4096));
        }
        EXPECT_EQ(ReusedBuffer::KeptCount(), ReusedBuffer::kMaxKept);
        std::vector<std::unique_ptr<ReusedBuffer>> taken;
        std::set<char*> distinct;
        for (size_t k = 0; k < ReusedBuffer::kMaxKept; ++k) {
            taken.push_back(std::make_unique<ReusedBuffer>(5 * 4096));
            distinct.insert(taken.back()->Data());
        }
        // Had a smaller buffer stayed in the cache, it couldn't have served a request for 5 blocks
        // and would still be counted here.
        EXPECT_EQ(ReusedBuffer::KeptCount(), 0u) << "every kept buffer is at least 5 blocks large";
        EXPECT_EQ(distinct.size(), ReusedBuffer::kMaxKept);
    });
}

TEST(DataStreamBufTest, AShortWriteFailsTheStreamAndFinish) {
    auto bytes = std::make_shared<std::array<unsigned char, 443>>();
    DVDataStreamBuf buffer(std::make_shared<DVFixed443Data>(bytes), 100);
    std::ostream out(&buffer);
    const std::string text = Pattern(1000);
    // Four full buffers of 100 fit, and the fifth is cut at 43 because the target ends at 443.
    // Once the stream is marked bad, the remaining writes of the loop have no effect.
    for (size_t at = 0; at < text.size(); at += 10) out.write(text.data() + at, 10);
    EXPECT_FALSE(out.good());
    EXPECT_FALSE(buffer.Finish());
    EXPECT_TRUE(buffer.Failed());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text.substr(0, 443));

    // A missing target is accepted at construction and shows up as a failure of Finish.
    DVDataStreamBuf none(nullptr);
    std::ostream nowhere(&none);
    nowhere << "x";
    EXPECT_FALSE(none.Finish());
}
