/*
 * Turns iCalendar files into items for export. A line scan copies the wanted components out of the
 * file text, and the copy then goes through the tokenizer, so malformed text is found before
 * anything is written. Both asset constructors do all of this work and keep a failure as a load
 * error, which the write methods test before they touch their output. The event asset also keeps a
 * view of its first event, filled by a converter that collects properties as the parser reports
 * them.
 */
#include "formats/ICSCalendarAssets.h"

#include <ostream>

#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "common/DiagnosticStream.h"
#include "engine/PSTConversionHooks.h"
#include "formats/FileTreeFolders.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::UnescapeText;
using DrovaneStringUtilities::UTF8ToWString;

// ---- Event view ------------------------------------------------------------------------

ICSToCalendarEventViewConverter::ICSToCalendarEventViewConverter() { Reset(); }

// Base state and view are cleared together. The attendees and allText only grow while parsing, so
// without this they would carry over from an earlier text.
void ICSToCalendarEventViewConverter::Reset() {
    ICSParser::Reset();
    m_view = ICSCalendarEventView();
}

void ICSToCalendarEventViewConverter::OnProperty(const ContentLineProperty& line, const std::string& value) {
    // The top of the stack is the innermost known component. An alarm's DESCRIPTION arrives with
    // VALARM on top and so cannot replace the event's own.
    if (TopComponent() != ICSComponent::VEvent) return;
    const std::string& name = line.name;
    if (EqualsNoCase(name, "ORGANIZER")) {
        ICSAttendee organizer = ParseAttendee(line.parameters, value);
        m_view.organizer = {std::move(organizer.name), std::move(organizer.address)};
    } else if (EqualsNoCase(name, "ATTENDEE")) {
        ICSAttendee attendee = ParseAttendee(line.parameters, value);
        m_view.attendees.emplace_back(std::move(attendee.name), std::move(attendee.address));
    } else if (EqualsNoCase(name, "UID")) {
        m_view.uid = value;
    } else if (EqualsNoCase(name, "LOCATION")) {
        m_view.location = UTF8ToWString(UnescapeText(value));
        // allText grows where location is replaced: two LOCATION lines A and B leave location as
        // B, but allText as A and B, each on its own line.
        m_view.allText += m_view.location + L'\n';
    } else if (EqualsNoCase(name, "SUMMARY")) {
        m_view.summary = UTF8ToWString(UnescapeText(value));
    } else if (EqualsNoCase(name, "DESCRIPTION")) {
        m_view.description = UTF8ToWString(UnescapeText(value));
        m_view.allText += m_view.description + L'\n';
    } else if (EqualsNoCase(name, "RRULE")) {
        m_view.hasRecurrence = true;
        m_view.recurrenceRule = UTF8ToWString(UnescapeText(value));
    } else if (EqualsNoCase(name, "DTSTART")) {
        bool isDate = false;
        // The isDate answer is dropped, so the view does not tell an all-day event from a timed
        // one. A value that is not a date leaves 0, the same as no DTSTART at all.
        m_view.start = ParseDateTime(line.parameters, value, isDate);
    } else if (EqualsNoCase(name, "DTEND")) {
        bool isDate = false;
        m_view.end = ParseDateTime(line.parameters, value, isDate);
    }
}

// ---- Component extraction ----------------------------------------------------------------

namespace {

// Reads the text line by line; LF, CR and CR LF end a line and are not part of it.
class LineCursor {
public:
    // Only a view is held, and the lines handed out point into the same text, so that text must
    // outlive both the cursor and its lines.
    explicit LineCursor(std::string_view text) : m_text(text) {}

    // A blank line gives true with an empty view; false means only that the text is used up. A
    // last line without a line end is still returned, and a line end at the very end adds no extra
    // empty line.
    bool Next(std::string_view& line) {
        if (m_pos >= m_text.size()) return false;
        const size_t end = m_text.find_first_of("\r\n", m_pos);
        if (end == std::string_view::npos) {
            line = m_text.substr(m_pos);
            m_pos = m_text.size();
            return true;
        }
        line = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        // CR LF counts as one line end. Otherwise each such pair would yield an additional empty
        // line, which would be copied into the component.
        if (m_text[end] == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// "BEGIN:NAME" or "END:NAME" as a whole line, without regard to case.
bool IsMarker(std::string_view line, std::string_view marker, std::string_view name) {
    // The length is compared first, so BEGIN:VEVENTS does not pass for BEGIN:VEVENT and the second
    // substr cannot start beyond the end of a short line.
    return line.size() == marker.size() + name.size() && EqualsNoCase(line.substr(0, marker.size()), marker) &&
           EqualsNoCase(line.substr(marker.size()), name);
}

int WantedIndex(std::string_view line, std::string_view marker, const std::vector<std::string_view>& wanted) {
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (IsMarker(line, marker, wanted[i])) return static_cast<int>(i);
    }
    return -1;
}

int WriteKeptText(std::ostream& out, const std::string& text, const std::string& loadError,
                  const std::filesystem::path& path) {
    // Nothing reaches the stream when loading failed, even though some text may have been kept.
    if (!loadError.empty()) {
        DV_ERROR("Cannot convert iCalendar file %s: %s\n", path.string().c_str(), loadError.c_str());
        return 2;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        DV_ERROR("Writing the iCalendar item of %s failed.\n", path.string().c_str());
        return 2;
    }
    return 0;
}

}  // namespace

// Lines outside the wanted blocks are skipped. Inside a block every line is copied until the END
// of the same name, so nested parts such as VALARM come along without being looked at.
ICSComponentExtract ExtractICSComponents(std::string_view fileText, const std::vector<std::string_view>& wanted) {
    ICSComponentExtract result;
    // The first entry is the primary kind and is read below without a further check, so the list
    // must not be empty.
    if (wanted.empty()) {
        result.error = "no component asked for";
        return result;
    }
    // With the mark left in place the first line would match no BEGIN marker.
    if (fileText.size() >= 3 && fileText.substr(0, 3) == "\xEF\xBB\xBF") fileText.remove_prefix(3);
    LineCursor cursor(fileText);
    std::string_view line;
    if (!cursor.Next(line)) {
        result.error = "the file is empty";
        return result;
    }
    // A calendar object, or bare components (then the first line is itself a BEGIN).
    bool pending = false;
    if (!IsMarker(line, "BEGIN:", "VCALENDAR")) {
        if (WantedIndex(line, "BEGIN:", wanted) < 0) {
            result.error = "not an iCalendar text (the first line is not BEGIN:VCALENDAR)";
            return result;
        }
        // This line has already been taken from the cursor. The flag makes the loop handle it
        // before reading on; without it the first component would lose its BEGIN line and be
        // skipped.
        pending = true;
    }

    int current = -1;  // index of the component being copied
    std::string_view endName;
    while (pending || cursor.Next(line)) {
        pending = false;
        if (current < 0) {
            current = WantedIndex(line, "BEGIN:", wanted);
            if (current < 0) continue;
            endName = wanted[static_cast<size_t>(current)];
            // Taken before the line is appended, so it is the offset of the BEGIN line. With a
            // 100-byte VTIMEZONE kept first and a 60-byte VEVENT after it, the first event spans
            // 100 to 160.
            if (current == 0 && result.primaryCount == 0) result.firstPrimaryBegin = result.text.size();
        }
        result.text.append(line);
        result.text.append("\r\n");
        if (IsMarker(line, "END:", endName)) {
            // Taken after the append, so the range includes the END line and its CR LF.
            if (current == 0 && ++result.primaryCount == 1) result.firstPrimaryEnd = result.text.size();
            current = -1;
        }
    }
    // An unclosed block is an error even when complete ones came before it; the text gathered so
    // far stays in the result, so callers must go by the error.
    if (current >= 0) {
        result.error = "the text ends inside " + std::string(endName) + " (no END:" + std::string(endName) + " line)";
    } else if (result.primaryCount == 0) {
        result.error = "the file holds no " + std::string(wanted[0]);
    }
    return result;
}

// ---- Event asset ---------------------------------------------------------------------------

ICSCalendarEventAsset::ICSCalendarEventAsset(const std::filesystem::path& path) : m_path(path) {
    std::string content;
    if (!FileTreeFolders::ReadWholeFile(path, content, m_loadError)) return;
    m_fileSize = content.size();
    ICSComponentExtract extract = ExtractICSComponents(content, {"VEVENT", "VTIMEZONE"});
    m_eventText = std::move(extract.text);
    m_eventCount = extract.primaryCount;
    m_loadError = std::move(extract.error);
    if (!m_loadError.empty()) return;
    // This pass covers all kept events and serves as the check of the whole text. On failure the
    // view is emptied, so it shows no half-read fields.
    if (m_eventView.ParseBytes(m_eventText) != ParseStatus::Accepted) {
        m_loadError = "the iCalendar text is malformed";
        m_eventView.Reset();
        return;
    }
    // The view shows the first event only.
    m_eventView.ParseBytes(std::string_view(m_eventText)
                               .substr(extract.firstPrimaryBegin, extract.firstPrimaryEnd - extract.firstPrimaryBegin));
}

int ICSCalendarEventAsset::WriteICS(std::ostream& out, int /*options*/) {
    return WriteKeptText(out, m_eventText, m_loadError, m_path);
}

int ICSCalendarEventAsset::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    // Tested before the converter is called, so a file that failed to load leaves the target
    // message untouched.
    if (!m_loadError.empty()) {
        DV_ERROR("Cannot convert iCalendar file %s: %s\n", m_path.string().c_str(), m_loadError.c_str());
        return 2;
    }
    return ConvertAssetToPST(context, *this, target);
}

// ---- Task asset ------------------------------------------------------------------------------

ICSTaskAsset::ICSTaskAsset(const std::filesystem::path& path) : m_path(path) {
    // Unlike the event asset, this one keeps the whole file text as well, because GetFileText
    // hands it out.
    if (!FileTreeFolders::ReadWholeFile(path, m_fileText, m_loadError)) return;
    m_fileSize = m_fileText.size();
    ICSComponentExtract extract = ExtractICSComponents(m_fileText, {"VTODO", "VTIMEZONE"});
    m_taskText = std::move(extract.text);
    m_taskCount = extract.primaryCount;
    m_loadError = std::move(extract.error);
    if (m_loadError.empty()) {
        // Only the tokenizer's verdict matters here.
        ICSToCalendarEventViewConverter check;
        // VTODO is not among the parser's component names, so the view gathers no fields of the
        // to-do and is discarded with the local converter.
        if (check.ParseBytes(m_taskText) != ParseStatus::Accepted) m_loadError = "the iCalendar text is malformed";
    }
}

int ICSTaskAsset::WriteICS(std::ostream& out, int /*options*/, int /*flags*/) {
    return WriteKeptText(out, m_taskText, m_loadError, m_path);
}

int ICSTaskAsset::ConvertToPST(PSTConversionContext& /*context*/, const PSTMessagePtr& /*target*/) {
    // PST output is built later; until then nothing is converted and the item fails.
    return 2;
}

}  // namespace DrovaneMIMEEngineCommon
