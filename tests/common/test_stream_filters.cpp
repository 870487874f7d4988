/*
 * Checks the stream layer from locks up to whole copies: lock views on a stream, filters that pull
 * from a source stream and transform its bytes, and CopyStream, which moves a source into a
 * destination. Vector streams supply the data, and a probe stream counts locks and flushes and can
 * be told to fail. The zstd filters are checked against direct zstd library calls, so an error
 * shared by both filters would still show. Filters are read under a lock, and they resume at their
 * own source position each time they are locked again.
 */
#include "common/CopyStream.h"
#include "common/DVContainerData.h"
#include "common/DVDataFilter.h"
#include "common/DVDataLock.h"
#include "common/DVFileData.h"
#include "common/DVStringData.h"
#include "common/DVSubDataReadable.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <zstd.h>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// The bytes move into a vector owned by the stream through a shared pointer. Without an argument
// the stream starts empty, which makes it a growing destination for copies.
std::shared_ptr<DVVectorData> VectorStream(Bytes bytes = {}) {
    return std::make_shared<DVVectorData>(std::make_shared<Bytes>(std::move(bytes)));
}

Bytes TextBytes(size_t n) {  // compressible
    static const std::string words = "the quick brown fox jumps over the lazy dog ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(words[i % words.size()]);
    return b;
}

Bytes NoiseBytes(size_t n) {  // incompressible
    // The fixed seed gives the same bytes on each run, and a shorter result is a prefix of a
    // longer one.
    std::mt19937 rng(12345);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// Reads a locked stream to its end with the given buffer size.
Bytes Drain(DVDataStreamIn& stream, size_t bufferSize) {
    Bytes out;
    Bytes buffer(bufferSize);
    // Zero and negative results both end the loop, so a failed read looks like the end of the
    // stream. Callers have to compare the returned bytes to notice it.
    for (int64_t n; (n = stream.Read(buffer.data(), buffer.size())) > 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

// Wraps a vector stream and records how it is locked, flushed and read.
class ProbeData : public DVVectorData {
public:
    using DVVectorData::DVVectorData;
    void Lock() override {
        // The throw comes before the counter and the base call, so a failed lock leaves locks
        // unchanged and there is nothing to unlock.
        if (throwOnLock) throw std::runtime_error("lock failed");
        ++locks;
        DVVectorData::Lock();
    }
    void Unlock() override {
        ++unlocks;
        DVVectorData::Unlock();
    }
    int64_t Seek(int64_t offset, int whence) override {
        if (throwOnSeek) throw std::runtime_error("seek failed");
        return DVVectorData::Seek(offset, whence);
    }
    int64_t Write(const void* buffer, size_t length) override {
        if (throwOnWrite) throw std::runtime_error("write failed");
        return DVVectorData::Write(buffer, length);
    }
    int64_t Read(void* buffer, size_t length) override {
        // The limit is a budget for the whole stream, not for one call. With readLimit 5000 and
        // reads of 4096, the first read gives 4096 and leaves 904, the second gives 904, and the
        // third gives 0.
        const size_t allowed = readLimit < 0 ? length : std::min(length, static_cast<size_t>(readLimit));
        const int64_t n = DVVectorData::Read(buffer, allowed);
        if (readLimit >= 0) readLimit -= n;
        return n;
    }
    // Zero is a claim of its own and is passed on, because CopyStream takes it as an unknown size;
    // only negative values fall back to the real size.
    int64_t GetSize() override { return claimedSize >= 0 ? claimedSize : DVVectorData::GetSize(); }
    bool Flush() override {
        ++flushes;
        return flushResult;
    }
    // Comparing the counts instead of keeping a flag stays right when locks are nested.
    bool IsHeld() const { return locks > unlocks; }

    int locks = 0, unlocks = 0, flushes = 0;
    bool throwOnLock = false, throwOnSeek = false, throwOnWrite = false, flushResult = true;
    int64_t readLimit = -1;    // total bytes the stream delivers; -1 = all
    int64_t claimedSize = -1;  // size GetSize reports; -1 = the real one
};

std::shared_ptr<ProbeData> Probe(Bytes bytes = {}) {
    return std::make_shared<ProbeData>(std::make_shared<Bytes>(std::move(bytes)));
}

// Holds one lock over the whole read, so the filter is never repositioned here. The size of the
// buffer sets how often compressed output has to wait inside the filter between reads.
Bytes CompressThroughFilter(const Bytes& input, size_t bufferSize) {
    auto filter = std::make_shared<ZStdCompressionFilter>(VectorStream(input));
    DVDataLock<DVDataStreamIn> lock(filter);
    Bytes frame = Drain(*lock, bufferSize);
    unsigned char extra[16];
    EXPECT_EQ(lock->Read(extra, sizeof extra), 0);  // the frame is complete
    return frame;
}

Bytes DecompressThroughFilter(const Bytes& frame, int64_t size, size_t bufferSize) {
    auto filter = std::make_shared<ZStdDecompressionFilter>(VectorStream(frame), size);
    DVDataLock<DVDataStreamIn> lock(filter);
    return Drain(*lock, bufferSize);
}

Bytes IndependentDecompress(const Bytes& frame, size_t expectedSize) {
    // The 64 spare bytes let a slightly too long result come out in full, so the caller's
    // comparison shows the difference. They also give the empty case a real buffer.
    Bytes out(expectedSize + 64);
    const size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    // A zstd error code is a huge size_t value, so it must not reach resize.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// ZSTD_compressBound gives the worst-case size, so incompressible input fits too. The vector is
// then cut to the length actually written.
Bytes IndependentCompress(const Bytes& input) {
    Bytes frame(ZSTD_compressBound(input.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), input.data(), input.size(), 3));
    return frame;
}

}  // namespace

// ---------------------------------------------------------------------------
// DVDataLock, LockedSeek, WriteLocked

TEST(DataLockTest, ViewsShareOneLockUntilTheLastIsGone) {
    auto stream = Probe(Bytes{1, 2, 3});
    std::weak_ptr<ProbeData> alive = stream;
    {
        auto in = std::make_shared<DVDataLock<DVDataStreamIn>>(stream);
        EXPECT_EQ(stream->locks, 1);
        // The further views are built from the lock that the first one holds, not from the stream,
        // so they take no second lock.
        DVDataLock<DVDataSeekable> seek(in->SharedLock());
        DVDataLock<DVDataStreamOut> out(in->SharedLock());
        ASSERT_TRUE(seek);
        ASSERT_TRUE(out);
        EXPECT_EQ(seek->Seek(1, 0), 1);
        unsigned char b;
        // The views share one stream position: the seek to 1 through one view makes this read
        // return the second byte, 2.
        EXPECT_EQ(in->get()->Read(&b, 1), 1);
        EXPECT_EQ(b, 2);

        stream.reset();  // the lock keeps the stream alive
        EXPECT_FALSE(alive.expired());
        in.reset();
        // The outer stream pointer and the first view are gone by now, so the two remaining views
        // alone keep the stream alive and locked.
        EXPECT_TRUE(alive.lock()->IsHeld());  // still held by the other views
    }
    EXPECT_TRUE(alive.expired());
}

TEST(DataLockTest, ViewOfTheWrongTypeIsEmpty) {
    std::string text;
    auto sink = std::make_shared<DVStringData>(text);
    DVDataLock<DVDataStreamOut> out(sink);
    DVDataLock<DVDataSeekable> seek(out.SharedLock());
    EXPECT_TRUE(out);
    EXPECT_FALSE(seek);
    // A missing lock or stream is an error and throws, while a stream that merely lacks the
    // requested interface gives an empty view that the caller must test.
    EXPECT_THROW(DVDataLock<DVDataSeekable>{DVDataLockPtr()}, std::invalid_argument);
    EXPECT_THROW(DVDataLock<DVLockable>(nullptr), std::invalid_argument);
}

TEST(DataLockTest, AFailingLockPassesTheErrorAndKeepsNothing) {
    auto stream = Probe();
    stream->throwOnLock = true;
    EXPECT_THROW(DVDataLock<DVDataStreamIn>{stream}, std::runtime_error);
    // A count of 1 shows that the failed constructor left no reference to the stream behind.
    EXPECT_EQ(stream.use_count(), 1);
    EXPECT_EQ(stream->unlocks, 0);
}

TEST(DataLockTest, SingleCallHelpersUnlockAlsoWhenTheCallRaises) {
    auto stream = Probe(Bytes(10));
    EXPECT_EQ(LockedSeek(std::shared_ptr<DVDataSeekable>(stream), 4, 0), 4);
    EXPECT_EQ(WriteLocked(std::shared_ptr<DVDataStreamOut>(stream), "ab", 2), 2);
    // Seeking by 0 from the current position only reports it: 4 from the seek plus 2 written gives
    // 6. The call goes straight to the stream, so it adds nothing to the lock counts.
    EXPECT_EQ(stream->Seek(0, 1), 6);
    EXPECT_EQ(stream->locks, 2);
    EXPECT_EQ(stream->unlocks, 2);

    stream->throwOnSeek = true;
    stream->throwOnWrite = true;
    EXPECT_THROW(LockedSeek(*stream, 0, 0), std::runtime_error);
    EXPECT_THROW(WriteLocked(*stream, "x", 1), std::runtime_error);
    // Both failing calls had taken their lock before they threw, so each counter rises from 2 to
    // 4.
    EXPECT_EQ(stream->locks, 4);
    EXPECT_EQ(stream->unlocks, 4);

    // The helpers treat a null stream differently: writing reports 0 bytes, seeking throws.
    EXPECT_EQ(WriteLocked(std::shared_ptr<DVDataStreamOut>(), "x", 1), 0);
    EXPECT_THROW(LockedSeek(std::shared_ptr<DVDataSeekable>(), 0, 0), std::invalid_argument);
}

TEST(DataLockTest, LockedAppendsFromManyThreadsStayWhole) {
    auto bytes = std::make_shared<Bytes>();
    auto stream = std::make_shared<DVVectorData>(bytes);
    constexpr int kThreads = 4, kRecords = 200, kRecordSize = 64;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([stream, t] {
            const Bytes record(kRecordSize, static_cast<unsigned char>('A' + t));
            for (int i = 0; i < kRecords; ++i) {
                // The lock has to cover the seek and both writes. If it were released after the
                // seek, another thread could append first and this record would overwrite that
                // one.
                DVDataLock<DVDataWritable> lock(stream);
                lock->Seek(0, 2);
                // Two writes per record: an unlocked interleaving would split records.
                lock->Write(record.data(), kRecordSize / 2);
                lock->Write(record.data(), kRecordSize / 2);
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(bytes->size(), size_t{kThreads * kRecords * kRecordSize});
    // Each thread writes its own letter, so a record is whole when all its 64 bytes equal its
    // first one. The order of records between threads is left open.
    for (size_t r = 0; r < bytes->size(); r += kRecordSize)
        ASSERT_EQ(Bytes(bytes->begin() + r, bytes->begin() + r + kRecordSize), Bytes(kRecordSize, (*bytes)[r]))
            << "record at " << r;
}

// ---------------------------------------------------------------------------
// DVDataFilter

TEST(DataFilterTest, LockingMovesTheSourceBackToWhereTheFilterStopped) {
    auto source = Probe(TextBytes(100));
    DVDataFilter filter(source);
    EXPECT_EQ(filter.GetSize(), 100);
    // Asking for the size must not leave the source locked.
    EXPECT_FALSE(source->IsHeld());

    filter.Lock();
    EXPECT_TRUE(source->IsHeld());
    unsigned char buffer[10];
    EXPECT_EQ(filter.Read(buffer, sizeof buffer), 10);
    EXPECT_EQ(filter.Pulled(), 10);
    filter.Unlock();
    EXPECT_FALSE(source->IsHeld());

    source->Seek(70, 0);  // someone else uses the source in between
    filter.Lock();
    // The source was moved to 70, but the filter had pulled 10 bytes, so locking it puts the
    // source back at 10. Without that, the next read would return bytes 70 to 79.
    EXPECT_EQ(source->Seek(0, 1), 10);
    EXPECT_EQ(filter.Read(buffer, sizeof buffer), 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(source->Container()->begin() + 10, source->Container()->begin() + 20));
    filter.Unlock();
}

TEST(DataFilterTest, ReadingAnUnlockedFilterIsAnErrorNotACrash) {
    auto source = VectorStream(TextBytes(100));
    // The plain and the compressing filter share this source. Their refused reads must not use up
    // any of it, or the full read at the end would come up short.
    DVDataFilter plain(source);
    ZStdCompressionFilter compress(source);
    ZStdDecompressionFilter decompress(VectorStream(IndependentCompress(TextBytes(100))), 100);
    unsigned char buffer[64];
    testing::internal::CaptureStderr();
    EXPECT_EQ(plain.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(compress.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(decompress.Read(buffer, sizeof buffer), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: DVDataFilter - read from a filter that is not locked."), std::string::npos) << err;

    // Locked afterwards, each filter still delivers its whole output.
    DVDataLock<DVDataStreamIn> lock(std::make_shared<DVDataFilter>(source));
    EXPECT_EQ(Drain(*lock, 33), TextBytes(100));
}

// ---------------------------------------------------------------------------
// zstd filters

struct ZstdCase {
    const char* name;
    Bytes input;
};

// The parameters are the index of an input case and the read buffer size. Passing an index keeps
// large byte vectors out of the parameters.
class ZstdRoundTrip : public ::testing::TestWithParam<std::tuple<int, size_t>> {
protected:
    static const std::vector<ZstdCase>& Cases() {
        // A function-local static is built on first use, so it does not depend on the order in
        // which globals are initialised.
        static const std::vector<ZstdCase> cases = {
            {"empty", {}},
            {"one byte", {0x42}},
            {"block minus one", TextBytes(4095)},
            {"one block", NoiseBytes(4096)},
            {"block plus one", TextBytes(4097)},
            {"noise", NoiseBytes(70000)},
            {"text", TextBytes(300000)},
        };
        return cases;
    }
};

TEST_P(ZstdRoundTrip, CompressedFrameDecompressesToTheSource) {
    const auto& [caseIndex, bufferSize] = GetParam();
    const ZstdCase& c = Cases()[static_cast<size_t>(caseIndex)];
    SCOPED_TRACE(c.name);

    const Bytes frame = CompressThroughFilter(c.input, bufferSize);
    ASSERT_FALSE(frame.empty());
    // The three checks separate the two filters: first our compressor with the library's
    // decompressor, then both filters together, then the library's compressor with our
    // decompressor. The one that fails tells which side is wrong.
    EXPECT_EQ(IndependentDecompress(frame, c.input.size()), c.input);
    const int64_t size = static_cast<int64_t>(c.input.size());
    EXPECT_EQ(DecompressThroughFilter(frame, size, bufferSize), c.input);
    EXPECT_EQ(DecompressThroughFilter(IndependentCompress(c.input), size, bufferSize), c.input);
}

// Range(0, 7) stops at 6 and has to match the seven entries in Cases(). An eighth entry would go
// untested until the range grows, and a removed one would make the index run past the end.
// Together with four buffer sizes this gives 28 tests.
INSTANTIATE_TEST_SUITE_P(Inputs, ZstdRoundTrip,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Values(size_t{1}, size_t{7}, size_t{4096},
                                                                                       size_t{65536})));

TEST(ZstdFilterTest, DecompressionKnowsItsSizeAndEndsWithTheFrame) {
    const Bytes content = TextBytes(1000);
    auto filter = std::make_shared<ZStdDecompressionFilter>(VectorStream(IndependentCompress(content)), 1000);
    EXPECT_EQ(filter->GetSize(), 1000);
    DVDataLock<DVDataStreamIn> lock(filter);
    Bytes buffer(5000);
    // The buffer is larger than the content, so the read has to stop at the end of the frame with
    // 1000 bytes instead of filling 5000.
    EXPECT_EQ(lock->Read(buffer.data(), buffer.size()), 1000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1000), content);
    EXPECT_EQ(lock->Read(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(lock->Read(buffer.data(), 0), 0);

    auto compress = std::make_shared<ZStdCompressionFilter>(VectorStream(content));
    // The compressed length cannot be known before compressing, so the filter reports 0, which
    // CopyStream accepts as unknown.
    EXPECT_EQ(compress->GetSize(), 0);
}

TEST(ZstdFilterTest, TruncatedFrameEndsTheOutputQuietly) {
    const Bytes content = NoiseBytes(50000);
    Bytes frame = IndependentCompress(content);
    // Noise barely shrinks, so half of the frame still carries a good part of the content. How
    // much comes out is left open; it only has to be a non-empty, correct prefix.
    frame.resize(frame.size() / 2);
    for (size_t bufferSize : {size_t{100}, size_t{65536}}) {
        testing::internal::CaptureStderr();
        const Bytes out = DecompressThroughFilter(frame, 50000, bufferSize);
        // Running out of input is not reported as corruption. The reader notices it only by
        // comparing the bytes received with the expected size.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_LE(out.size(), content.size());
        EXPECT_GT(out.size(), 0u);
        EXPECT_EQ(out, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(out.size())));
    }
}

TEST(ZstdFilterTest, SourceEndingAtABlockBoundaryStillDeliversThatBlock) {
    // A frame of several blocks, cut right after its first block: every byte of
    // that block must come out, also through small read buffers that leave
    // decoded bytes waiting inside zstd when the source runs out.
    const Bytes content = TextBytes(300000);
    Bytes frame = IndependentCompress(content);
    // Frame header: magic, descriptor, optional window byte, dictionary id, content size.
    const unsigned descriptor = frame[4];
    const bool singleSegment = descriptor & 0x20;
    const size_t dictionaryIdBytes[] = {0, 1, 2, 4};
    // Selector 0 means a one-byte size in a single-segment frame and no size field otherwise, so
    // this table depends on the flag.
    const size_t contentSizeBytes[] = {singleSegment ? 1u : 0u, 2, 4, 8};
    // The 5 covers magic and descriptor, and the window byte exists only without the
    // single-segment flag. A single-segment frame with no dictionary id and size selector 2 has 5
    // + 0 + 0 + 4 = 9 header bytes.
    const size_t headerSize = 5 + (singleSegment ? 0 : 1) + dictionaryIdBytes[descriptor & 3] + contentSizeBytes[descriptor >> 6];
    ASSERT_LT(headerSize + 3, frame.size());
    // A block header is three bytes, little-endian: bit 0 marks the last block, bits 1 and 2 hold
    // the type, and the remaining bits hold the size.
    const uint32_t blockHeader = frame[headerSize] | (frame[headerSize + 1] << 8) | (frame[headerSize + 2] << 16);
    // If the first block were also the last, the cut below would remove no block and the test
    // would prove nothing.
    ASSERT_EQ(blockHeader & 1, 0u) << "expected more than one block";
    const uint32_t blockType = (blockHeader >> 1) & 3;
    const size_t blockBytes = blockType == 1 ? 1 : blockHeader >> 3;  // RLE blocks hold one byte
    frame.resize(headerSize + 3 + blockBytes);

    for (size_t bufferSize : {size_t{100}, size_t{4096}, size_t{1 << 20}}) {
        SCOPED_TRACE(bufferSize);
        const Bytes out = DecompressThroughFilter(frame, 300000, bufferSize);
        // A full block decodes to 131072 bytes, so 300000 bytes of content need at least three
        // blocks, and exactly the first one is expected here.
        EXPECT_EQ(out.size(), size_t{ZSTD_BLOCKSIZE_MAX});
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin()));
    }
}

TEST(ZstdFilterTest, CorruptFrameIsReportedAndTheCopyFails) {
    Bytes frame = IndependentCompress(NoiseBytes(20000));
    frame[0] ^= 0x5a;  // not a zstd frame any more
    auto filter = std::make_shared<ZStdDecompressionFilter>(VectorStream(frame), 20000);
    auto out = VectorStream();
    testing::internal::CaptureStderr();
    // The filter can only end its output early, so the failure has to reach the caller through the
    // result of the copy, and the cause through the error text.
    EXPECT_FALSE(CopyStream(filter, out));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: Decompression error : Error in asset stream.\n"), std::string::npos) << err;
}

TEST(ZstdFilterTest, CompressionFollowsItsSourceAcrossLocks) {
    // Another user moves the source between the filter's reads.
    const Bytes content = TextBytes(20000);
    auto source = VectorStream(content);
    auto filter = std::make_shared<ZStdCompressionFilter>(source);
    Bytes frame;
    for (;;) {
        // The small buffer forces many lock and unlock rounds, with compressed bytes left waiting
        // in the filter between them.
        unsigned char buffer[97];
        int64_t n;
        {
            DVDataLock<DVDataStreamIn> lock(filter);
            n = lock->Read(buffer, sizeof buffer);
        }
        if (n == 0) break;
        frame.insert(frame.end(), buffer, buffer + n);
        // Rewinding the source would make the filter compress the beginning again if it did not
        // return to its own position at the next lock. The frame would then decode to something
        // other than the content.
        LockedSeek(*source, 0, 0);  // the filter's source lock is free again
    }
    EXPECT_EQ(IndependentDecompress(frame, content.size()), content);
}

// ---------------------------------------------------------------------------
// CopyStream

TEST(CopyStreamTest, EmptySourceCopiesAndFlushes) {
    auto destination = Probe();
    EXPECT_TRUE(CopyStream(VectorStream(), destination));
    // The destination is flushed even when no byte was copied.
    EXPECT_EQ(destination->flushes, 1);
    EXPECT_EQ(destination->GetSize(), 0);
    EXPECT_FALSE(destination->IsHeld());
}

TEST(CopyStreamTest, OutcomeTable) {
    const Bytes content = NoiseBytes(10000);
    struct Case {
        const char* name;
        bool expected;
        size_t copied;  // bytes that reach the destination
        // Adjusts the fresh probes before the copy; each row changes at most one thing, so the
        // outcome can be traced to it.
        std::function<void(ProbeData& source, ProbeData& destination)> setup;
    };
    // A known size must be met exactly: claiming 10001 fails although all 10000 bytes arrived,
    // while a claim of 0 turns the comparison off. A failed flush spoils an otherwise complete
    // copy.
    const Case cases[] = {
        {"whole copy", true, 10000, [](ProbeData&, ProbeData&) {}},
        {"source delivers less than its size", false, 5000, [](ProbeData& s, ProbeData&) { s.readLimit = 5000; }},
        {"source claims more than it has", false, 10000, [](ProbeData& s, ProbeData&) { s.claimedSize = 10001; }},
        {"source of unknown size", true, 10000, [](ProbeData& s, ProbeData&) { s.claimedSize = 0; }},
        {"failed flush", false, 10000, [](ProbeData&, ProbeData& d) { d.flushResult = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Probe(content);
        auto destination = Probe();
        c.setup(*source, *destination);
        EXPECT_EQ(CopyStream(source, destination), c.expected);
        // A failed copy does not undo its work, so the blocks written before the failure stay in
        // the destination.
        EXPECT_EQ(*destination->Container(), Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.copied)));
        EXPECT_FALSE(source->IsHeld());
        EXPECT_FALSE(destination->IsHeld());
    }
}

TEST(CopyStreamTest, ShortWriteFails) {
    // The destination is backed by 443 bytes and the source offers 1000, so not all of them can be
    // written.
    auto destination = std::make_shared<DVFixed443Data>(std::make_shared<std::array<unsigned char, 443>>());
    EXPECT_FALSE(CopyStream(VectorStream(TextBytes(1000)), destination));
}

TEST(CopyStreamTest, ProgressSeesEachBlockAndCanStop) {
    auto source = VectorStream(TextBytes(10000));
    std::vector<int64_t> blocks;
    auto destination = VectorStream();
    EXPECT_TRUE(CopyStream(source, destination, [&](int64_t n) { blocks.push_back(n); return false; }));
    // The callback gets the size of each block, not a running total: 4096 + 4096 + 1808 = 10000.
    // Returning false lets the copy go on.
    EXPECT_EQ(blocks, (std::vector<int64_t>{4096, 4096, 1808}));

    auto stopped = VectorStream();
    // The first copy left the source at its end, and without this rewind the second one would find
    // nothing to read.
    source->Seek(0, 0);
    EXPECT_FALSE(CopyStream(source, stopped, [](int64_t) { return true; }));
    // The callback hears of a block after it was written, so stopping at the first call still
    // leaves 4096 bytes in the destination.
    EXPECT_EQ(stopped->GetSize(), 4096);
}

TEST(CopyStreamTest, MissingOrSameStreamsFailWithoutWaiting) {
    auto stream = VectorStream(TextBytes(10));
    EXPECT_FALSE(CopyStream(nullptr, stream));
    EXPECT_FALSE(CopyStream(stream, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CopyStream(stream, stream));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CopyStream - cannot copy a stream into itself."),
              std::string::npos);
    EXPECT_EQ(stream->GetSize(), 10);
}

TEST(CopyStreamTest, LockedCopyUsesTheCallersLocks) {
    auto source = Probe(TextBytes(3000));
    auto destination = Probe();
    DVDataLock<DVDataStreamIn> in(source);
    DVDataLock<DVDataStreamOut> out(destination);
    EXPECT_TRUE(CopyLockedStream(in, out));
    // CopyLockedStream works on the views it is given. The counts staying at 1 show that it takes
    // no lock of its own.
    EXPECT_EQ(source->locks, 1);
    EXPECT_EQ(destination->locks, 1);
    EXPECT_EQ(*destination->Container(), TextBytes(3000));


    // A view of the wrong type is refused rather than dereferenced.
    std::string text;
    DVDataLock<DVDataStreamOut> sink(std::make_shared<DVStringData>(text));
    DVDataLock<DVDataStreamIn> notReadable(sink.SharedLock());
    EXPECT_FALSE(CopyLockedStream(notReadable, out));
}

TEST(CopyStreamTest, CompressToFileAndBackThroughAWindow) {
    const fs::path dir = menvara::test::MakeTempDir("menvara-filters");
    const Bytes content = TextBytes(123457);
    const fs::path packed = dir / "packed.zst";

    // Compression filter (size unknown) into a file behind a small header.
    auto file = std::make_shared<DVFileData>(packed.string());
    const std::string header = "HDR:";
    // The write leaves the file position at 4, and the copy below continues from there, so the
    // compressed frame lands directly behind the header.
    ASSERT_EQ(WriteLocked(std::shared_ptr<DVDataStreamOut>(file), header.data(), header.size()), 4);
    ASSERT_TRUE(CopyStream(std::make_shared<ZStdCompressionFilter>(VectorStream(content)), file));
    // The file is closed before a separate ifstream reads it, so the check does not depend on
    // anything the stream may still hold.
    ASSERT_TRUE(file->Close());

    std::ifstream in(packed, std::ios::binary);
    const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(IndependentDecompress(Bytes(onDisk.begin() + 4, onDisk.end()), content.size()), content);

    // Back: a window skips the header, the decompression filter reads the window.
    auto reread = std::make_shared<DVFileData>(packed.string());
    // The offset 4 is the length of the header. The -1 gives no length, and the window still has
    // to deliver the whole frame.
    auto window = std::make_shared<DVSubDataReadable>(reread, 4, -1);
    auto restored = VectorStream();
    // The decompression filter is told the original size, and CopyStream uses that to tell a
    // complete result from a short one.
    EXPECT_TRUE(CopyStream(std::make_shared<ZStdDecompressionFilter>(window, static_cast<int64_t>(content.size())),
                           restored));
    EXPECT_EQ(*restored->Container(), content);
    // Both objects go before the directory is removed, since some platforms refuse to delete a
    // file that is still open.
    reread.reset();
    window.reset();
    fs::remove_all(dir);
}
