// The mbox entry format: line reader, mboxrd quoting, synthesized Received line and
// the copy back out of an mbox file.
#include "formats/MBOXEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/DVContainerData.h"
#include "engine/MimeHelpers.h"
#include "formats/MailMessage.h"
#include "tests/formats/mail_store_test_support.h"

using namespace DrovaneMIMEEngineCommon;

namespace {

// A readable stream over a string that answers at most maxRead bytes per Read, to
// put line ends across read boundaries.
class ChunkedSource : public DVDataStreamIn {
public:
    // The source keeps its own copy of the string, so a caller may pass a temporary.
    ChunkedSource(std::string data, size_t maxRead) : m_data(std::move(data)), m_maxRead(maxRead) {}
    void Lock() override {}
    void Unlock() override {}
    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    int64_t Read(void* buffer, size_t length) override {
        // The smallest of the three limits wins. With 5 bytes left, maxRead 3 and a large request,
        // successive calls give 3, 2 and then 0, which stands for the end of the data.
        const size_t n = std::min({length, m_maxRead, m_data.size() - m_pos});
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }

private:
    std::string m_data;
    size_t m_maxRead;
    size_t m_pos = 0;
};

using Lines = std::vector<std::pair<std::string, bool>>;

// Every ReadLine answer up to and including the first false.
Lines ReadAll(const std::string& input, size_t blockSize, size_t maxRead) {
    // The two sizes vary independently: blockSize goes to the reader, while maxRead caps what the
    // source hands over per call.
    DVLineReader reader(std::make_shared<ChunkedSource>(input, maxRead), blockSize);
    Lines lines;
    for (;;) {
        ByteVector line;
        const bool ended = reader.ReadLine(line);
        // The unfinished last piece is recorded before the loop stops, even when it is empty.
        // "a\nb\n" therefore gives three entries, the third being an empty one marked false.
        lines.emplace_back(std::string(line.begin(), line.end()), ended);
        if (!ended) break;
    }
    return lines;
}

std::string MboxBody(const std::string& message) {
    std::ostringstream out;
    // With a null message argument, the need for a synthesized Received line is decided from the
    // text itself.
    WriteMessageBytesToMbox(reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, out);
    return out.str();
}

std::string Unquoted(const std::string& bytes) {
    auto sink = std::make_shared<ByteVector>();
    // A failed copy is recorded without ending the test, and the caller still gets whatever
    // reached the sink.
    EXPECT_TRUE(CopyMboxMessageUnquoted(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                        std::make_shared<DVVectorData>(sink)));
    return std::string(sink->begin(), sink->end());
}

const std::string kSynthesized(kSynthesizedReceivedPrefix);

}  // namespace

TEST(MboxLineReader, LineEndsAcrossEveryBlockAndReadSize) {
    // At 1000 bytes the line spans many blocks of 64 bytes or less, yet fits whole into one of
    // 65536.
    const std::string longLine(1000, 'x');
    const struct {
        std::string input;
        // CR, LF and CR LF each count as one line end. "x\r\r\ny\n\r" is cut into x at the first
        // CR, an empty line at the CR LF, y at the LF, an empty line at the last CR, and an empty
        // rest.
        Lines expected;
    } cases[] = {
        {"", {{"", false}}},
        {"\n", {{"", true}, {"", false}}},
        {"a\nb\n", {{"a", true}, {"b", true}, {"", false}}},
        {"a\r\nb\rc", {{"a", true}, {"b", true}, {"c", false}}},
        {"x\r\r\ny\n\r", {{"x", true}, {"", true}, {"y", true}, {"", true}, {"", false}}},
        {"\r\n\r\n", {{"", true}, {"", true}, {"", false}}},
        {"\n\r", {{"", true}, {"", true}, {"", false}}},
        {longLine + "\r\n" + longLine, {{longLine, true}, {longLine, false}}},
        {"From a\nX: 1\n", {{"From a", true}, {"X: 1", true}, {"", false}}},
    };
    for (const auto& c : cases) {
        for (size_t block : {1, 2, 3, 7, 8, 64, 65536}) {
            // Reads of one byte part the CR from the LF in "a\r\nb", so the reader has to remember
            // the CR or it would report an extra empty line. SIZE_MAX takes the cap away.
            for (size_t maxRead : {size_t(1), size_t(5), SIZE_MAX}) {
                EXPECT_EQ(ReadAll(c.input, block, maxRead), c.expected)
                    << "input of " << c.input.size() << " bytes, block " << block << ", read " << maxRead;
            }
        }
    }
}

TEST(MboxLineReader, WritesToALockedOutputViewAndCountsConsumedBytes) {
    auto sink = std::make_shared<ByteVector>();
    auto stream = std::make_shared<DVVectorData>(sink);
    DVLineReader reader(std::make_shared<ChunkedSource>("one\r\ntwo", SIZE_MAX));
    {
        // The inner scope ends the locked view before the sink is examined.
        DVDataLock<DVDataStreamOut> view(std::static_pointer_cast<DVDataStreamOut>(stream));
        EXPECT_TRUE(reader.ReadLine(view));
        EXPECT_FALSE(reader.ReadLine(view));
    }
    // ReadLine appends to the view without the line end, so the second line follows the first
    // directly.
    EXPECT_EQ(std::string(sink->begin(), sink->end()), "onetwo");
    // Line ends count as consumed although they are not written: 3 + 2 + 3 = 8.
    EXPECT_EQ(reader.Consumed(), 8u);
    EXPECT_THROW(DVLineReader(nullptr), std::invalid_argument);
}

TEST(MboxQuoting, QuotedFromLineAndQuoteNeed) {
    const struct {
        std::string line;
        bool quoted;      // IsQuotedFromLine
        // Both checks want "From " with its space and exact case after a run of ">". A quoted line
        // has at least one ">", while the need for a quote also covers a run of none, so "From x"
        // is the row where the answers differ.
        bool needsQuote;  // NeedsMboxQuote
    } cases[] = {
        {">From ", true, true},   {">>From more", true, true}, {">From", false, false},
        {"From x", false, true},  {"From", false, false},      {" From x", false, false},
        {"", false, false},       {">", false, false},         {"From:x", false, false},
        {">>>>From  ", true, true}, {">from x", false, false},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.line.data());
        EXPECT_EQ(IsQuotedFromLine(p, c.line.size()), c.quoted) << c.line;
        EXPECT_EQ(NeedsMboxQuote(p, c.line.size()), c.needsQuote) << c.line;
    }
}

TEST(MboxQuoting, EntryBodyQuotesEveryFromLineAndNormalisesLineEnds) {
    // Lines that are already quoted get one more ">", which lets the reverse step remove exactly
    // one without losing any that belonged to the message.
    EXPECT_EQ(MboxBody("Subject: s\r\n\r\nFrom x\r\n>>From y\r\nFrom\r\n From z\r\n"),
              "Subject: s\n\n>From x\n>>>From y\nFrom\n From z\n");
    // A last line without line end is quoted as well and stays without line end.
    EXPECT_EQ(MboxBody("Subject: s\n\nFrom x\n>From x\nFrom x"), "Subject: s\n\n>From x\n>>From x\n>From x");
    // A lone CR becomes LF too, both inside the text and at its end.
    EXPECT_EQ(MboxBody("A: b\rc\r"), "A: b\nc\n");
    EXPECT_EQ(MboxBody(""), "");
}

TEST(MboxQuoting, StreamAndMemoryFormsAgree) {
    // The fixed seed gives the same messages on each run, so a failure can be repeated.
    std::mt19937 engine(7);
    // Pieces also combine into new cases: "\r" before "\n" makes one CR LF, and ">" before "From "
    // makes a quoted line.
    const char* pieces[] = {"From ", ">From ", "x", " ", "\n", "\r\n", "\r", ">", "F", "Subject: a\n"};
    for (int round = 0; round < 200; ++round) {
        std::string message;
        const int n = static_cast<int>(engine() % 40);
        for (int i = 0; i < n; ++i) message += pieces[engine() % std::size(pieces)];
        std::ostringstream viaStream;
        // At 3 bytes per read, the 5 bytes of "From " arrive in at least two reads, so the stream
        // form must recognise them across the boundary.
        WriteMessageToMbox(std::make_shared<ChunkedSource>(message, 3), nullptr, viaStream);
        EXPECT_EQ(viaStream.str(), MboxBody(message)) << message;
    }
}

TEST(MboxQuoting, UnquotedCopyRestoresTheMessageWithCRLF) {
    // The last line gets a CR LF even where the input has none, so "c" comes out as "c\r\n".
    EXPECT_EQ(Unquoted("a\n>From b\n\nc"), "a\r\nFrom b\r\n\r\nc\r\n");
    EXPECT_EQ(Unquoted(">>From b\n>From\n"), ">From b\r\n>From\r\n");
    // Empty input has no last line to close, so nothing is added.
    EXPECT_EQ(Unquoted(""), "");

    // Quoting then unquoting gives the original lines back, CR LF ended.
    const std::string original = "Subject: q\n\nFrom x\n>From x\n>>From x\nplain\nFrom x";
    EXPECT_EQ(Unquoted(MboxBody(original)), "Subject: q\r\n\r\nFrom x\r\n>From x\r\n>>From x\r\nplain\r\nFrom x\r\n");

    // A stream that takes nothing is reported.
    auto full = std::make_shared<DVContainerData<std::array<unsigned char, 4>>>(
        std::make_shared<std::array<unsigned char, 4>>());
    const std::string text = "longer than four\n";
    // The target has room for 4 bytes and the text has 17, so the copy cannot be completed and
    // answers false.
    EXPECT_FALSE(CopyMboxMessageUnquoted(reinterpret_cast<const unsigned char*>(text.data()), text.size(), full));
}

TEST(MboxSynthesizedReceived, WrittenOnlyWhenReceivedSpfComesFirstAndTheDateIsKnown) {
    const std::string date = "Date: Tue, 05 Mar 2019 14:03:22 +0000\n";
    const struct {
        std::string headers;
        // The header name matches in either case. In the first row the Date header's 14:03:22 wins
        // over the 14:00:00 of the Received header.
        bool expected;
    } cases[] = {
        {"Received-SPF: pass\nReceived: from a by b; Tue, 05 Mar 2019 14:00:00 +0000\n" + date, true},
        {"received-spf: pass\n" + date, true},
        {"Received: from a by b; Tue, 05 Mar 2019 14:00:00 +0000\nReceived-SPF: pass\n" + date, false},
        {date + "Subject: none\n", false},
        {"Received-SPF: pass\nSubject: no date\n", false},
        // No Date header: the first Received header's date stands in.
        {"Received-SPF: pass\nReceived: from a by b; Tue, 05 Mar 2019 14:03:22 +0000\n", true},
    };
    // GMime has to be initialised before any message is parsed.
    InitializeGMime();
    for (const auto& c : cases) {
        // The body line begins with "From " so that quoting adds exactly one byte, which the size
        // check below counts on.
        const std::string message = c.headers + "\nFrom the body\n";
        const std::string expectedLine = kSynthesized + "Tue, 05 Mar 2019 14:03:22 +0000\n";

        // Decided from the parsed message.
        ParsedMailBytes parsed(ByteVector(message.begin(), message.end()));
        ASSERT_NE(parsed.Message(), nullptr);
        std::ostringstream fromMessage;
        AddSynthesizedReceivedHeader(parsed.Message(), fromMessage);
        EXPECT_EQ(fromMessage.str(), c.expected ? expectedLine : "") << c.headers;

        // Decided from the text: the line comes first, before the headers.
        const std::string body = MboxBody(message);
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test.
        EXPECT_EQ(body.rfind(kSynthesized, 0) == 0, c.expected) << c.headers;
        if (c.expected) {
            EXPECT_EQ(body.substr(0, expectedLine.size()), expectedLine);
        }
        EXPECT_EQ(body.size() - (c.expected ? expectedLine.size() : 0), message.size() + 1);  // one ">" added

        // Decided from the message when one is given.
        std::ostringstream both;
        WriteMessageBytesToMbox(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                parsed.Message(), both);
        // Deciding from the parsed message and deciding from the text must give identical output.
        EXPECT_EQ(both.str(), body);
    }
}

TEST(MboxSeparator, DateOfTheMessageOrNow) {
    EXPECT_EQ(MboxSeparatorLine(1551794602), "From - Tue Mar 05 14:03:22 2019");
    // Zero means that the date is unknown, and the current time is used instead.
    const std::string now = MboxSeparatorLine(0);
    EXPECT_TRUE(mailtest::IsSeparatorLineOfNow(now)) << now;
    // "Now" is what the program's clock reads.
    const mailtest::PinnedClock clock(1551794602 + 3 * 86400 + 3600);
    // The clock stands 3 days and 1 hour after the first date, so the line for zero can be
    // compared exactly.
    EXPECT_EQ(MboxSeparatorLine(0), "From - Fri Mar 08 15:03:22 2019");
}
