// Fuzz target of the calendar and contact text readers: the bytes through the
// content-line parser (whole and fed in small pieces), the iCalendar and vCard
// component parsers and their views, and the iCalendar event, task and vCard
// source assets read from a file and written again.
#include "formats/ContentLineParser.h"
#include "formats/ICSCalendarAssets.h"
#include "formats/ICSParser.h"
#include "formats/VCFParser.h"
#include "formats/VCFStore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace menvara::fuzz;
using namespace DrovaneMIMEEngineCommon;

namespace {

// Running counts for one pass of RawLines, which hands the parser a pointer to them as user data;
// both callbacks add to the same object.
struct Tally {
    uint64_t properties = 0;
    uint64_t valueBytes = 0;
};

// Measuring each parameter string reads it through to its terminating zero, so the bytes the
// parser hands out are really touched.
void OnProperty(void* user, const char* name, const ContentLineParameter* parameters) {
    auto* tally = static_cast<Tally*>(user);
    ++tally->properties;
    if (name == nullptr) Fail("fuzz_content_lines", "a property without a name");
    // The list ends at the entry whose name is null, and the pointer itself may be null; a
    // parameter may also come without a value.
    for (const ContentLineParameter* p = parameters; p != nullptr && p->name != nullptr; ++p) {
        tally->valueBytes += std::char_traits<char>::length(p->name);
        if (p->value) tally->valueBytes += std::char_traits<char>::length(p->value);
    }
}

void OnValue(void* user, const char* bytes, int32_t length) {
    // A null pointer is accepted only with a length of 0. The check comes before the cast below,
    // which would turn a negative length into a huge count.
    if (length < 0 || (length > 0 && bytes == nullptr)) Fail("fuzz_content_lines", "a bad value piece");
    static_cast<Tally*>(user)->valueBytes += static_cast<uint64_t>(length);
}

// Feeds the input in steps of `piece` bytes, which must not be 0 for non-empty input, or the loop
// would not advance.
void RawLines(const uint8_t* data, size_t size, size_t piece) {
    ContentLineParser* parser = ContentLineParser::Create();
    if (parser == nullptr) return;
    Tally tally;
    ContentLineParser::SetUserData(parser, &tally);
    ContentLineParser::SetPropertyCallback(parser, OnProperty);
    ContentLineParser::SetValueCallback(parser, OnValue);
    size_t at = 0;
    int status = 1;
    // The body runs once even for empty input, so the parser still gets a final call with length
    // 0.
    do {
        const size_t n = std::min(piece, size - at);
        // The last argument is true only for the piece that reaches the end: 7 bytes in pieces of
        // 3 go in as 3, 3 and 1, with true on the third call. A status other than 1 stops the
        // feeding early.
        status = ContentLineParser::Feed(parser, reinterpret_cast<const char*>(data) + at, static_cast<int32_t>(n),
                                         at + n == size);
        at += n;
    } while (status == 1 && at < size);
    ContentLineParser::Reset(parser);
    ContentLineParser::Free(parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer runs PinHost once per process, before the first input is parsed.
    static const bool pinned = (PinHost(), true);
    (void)pinned;
    RawLines(data, size, size == 0 ? 1 : size);
    // Pieces of 3 bytes make names, values and line ends straddle calls.
    RawLines(data, size, 3);

    const char* text = reinterpret_cast<const char*>(data);
    ICSToCalendarEventViewConverter events;
    events.ParseBytes(text, size);
    // The second parse uses the same converter, so state that outlives Reset meets the same input
    // again.
    events.Reset();
    events.ParseBytes(text, size);
    VCFToContactViewConverter cards;
    cards.ParseBytes(text, size);

    const std::string_view whole(text, size);
    ExtractICSComponents(whole, {"VEVENT", "VTIMEZONE"});
    ExtractICSComponents(whole, {"VTODO", "VTIMEZONE"});
    uint64_t normalized = 0;
    NormalizeVCardText(whole, normalized);

    // The assets take a path rather than bytes, so the input goes through a scratch file.
    const auto ics = WriteScratch("in.ics", data, size);
    {
        NullStream out;
        ICSCalendarEventAsset event(ics);
        event.WriteICS(out, 0);
        ICSTaskAsset task(ics);
        task.WriteICS(out, 0, 0);
    }
    const auto vcf = WriteScratch("in.vcf", data, size);
    {
        NullStream out;
        VCFContactAsset card(vcf);
        // One card object is written three times, with flavours 0, 1 and 2, so each later write
        // follows an earlier one.
        for (int flavour = 0; flavour < 3; ++flavour) card.WriteVCard(out, flavour);
    }
    return 0;
}
