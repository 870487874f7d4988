#pragma once
// Items read from iCalendar files: ICSCalendarEventAsset (calendar folders) and
// ICSTaskAsset (tasks folders), and ICSToCalendarEventViewConverter, which collects the
// main fields of one event.
//
// An asset reads its whole file once, in its constructor, and keeps the components it
// will write: the events (or to-dos) of the file with their time-zone definitions, each
// line ended by CR LF, ready to be placed inside another VCALENDAR. A file that cannot
// be read or holds no complete event (to-do) gives an asset that answers failure when
// written, with the reason in GetLoadError.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "engine/IAsset.h"
#include "formats/ICSParser.h"

namespace DrovaneMIMEEngineCommon {

// The main fields of one event.
struct ICSCalendarEventView {
    std::pair<std::wstring, std::wstring> organizer;  // (name, address)
    std::wstring summary;
    std::wstring description;
    std::wstring location;
    std::wstring recurrenceRule;  // RRULE text
    int64_t start = 0;            // seconds since 1970-01-01 UTC
    int64_t end = 0;
    std::vector<std::pair<std::wstring, std::wstring>> attendees;  // (name, address), in order
    std::string uid;              // as written
    bool hasRecurrence = false;
    std::wstring allText;         // every LOCATION and DESCRIPTION, each followed by LF
};

// Fills the view from the properties that stand directly in a VEVENT (VALARM
// properties and everything outside events are ignored). Later values replace
// earlier ones; several events of one text are not told apart.
class ICSToCalendarEventViewConverter : public ICSParser {
public:
    ICSToCalendarEventViewConverter();

    void OnProperty(const ContentLineProperty& line, const std::string& value) override;
    void OnBeginComponent(int32_t) override {}
    void OnEndComponent(int32_t) override {}
    void Reset() override;

    const ICSCalendarEventView& GetView() const { return m_view; }

private:
    ICSCalendarEventView m_view;
};

// The first-level components named in `wanted` (compared without regard to case) of an
// iCalendar text: each from its BEGIN line to its END line, every line ended by CR LF.
// The text may start with a UTF-8 byte-order mark. When its first line is BEGIN:VCALENDAR
// the blocks inside it are taken; when the first line begins one of the wanted
// components the text is read as bare components. `error` is empty on success and
// otherwise says why the text has nothing to give (not iCalendar, no component of the
// primary kind `wanted[0]`, a component without its END line).
struct ICSComponentExtract {
    std::string text;
    size_t primaryCount = 0;      // blocks of the primary kind
    size_t firstPrimaryBegin = 0;  // offsets of the first primary block in text
    size_t firstPrimaryEnd = 0;
    std::string error;
};
ICSComponentExtract ExtractICSComponents(std::string_view fileText, const std::vector<std::string_view>& wanted);

class ICSCalendarEventAsset : public CalendarAssetBase {
public:
    // Reads the file (read-only) and keeps its events. Never throws for a bad file.
    explicit ICSCalendarEventAsset(const std::filesystem::path& path);

    // Copies the kept text onto the stream. 0 when written; 2 (with an error line) when
    // the file gave no event or the stream failed. The option word is not used.
    int WriteICS(std::ostream& out, int options) override;
    // Through the installed PST converter (see PSTConversionHooks.h): the events of the
    // file as appointments, committed; 0, or 2 (with an error line) when the file gave
    // no event or an event could not be converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    int ConvertToXML(std::ostream&) override { return 2; }
    // Size of the source file on disk; 0 when it could not be read.
    int64_t GetSize() const override { return static_cast<int64_t>(m_fileSize); }

    // The kept VTIMEZONE and VEVENT blocks.
    const std::string& GetEventText() const { return m_eventText; }
    size_t GetEventCount() const { return m_eventCount; }
    // The fields of the first event of the file.
    const ICSToCalendarEventViewConverter& GetEventView() const { return m_eventView; }
    // Why the asset has nothing to write; empty when it has.
    const std::string& GetLoadError() const { return m_loadError; }

private:
    std::filesystem::path m_path;
    std::string m_eventText;
    uint64_t m_fileSize = 0;
    size_t m_eventCount = 0;
    ICSToCalendarEventViewConverter m_eventView;
    std::string m_loadError;
};

class ICSTaskAsset : public TaskAssetBase {
public:
    // Reads the file (read-only) and keeps its to-dos. Never throws for a bad file.
    explicit ICSTaskAsset(const std::filesystem::path& path);

    // Copies the kept VTIMEZONE and VTODO blocks onto the stream. 0 when written; 2
    // (with an error line) when the file gave no to-do or the stream failed.
    int WriteICS(std::ostream& out, int options, int flags) override;
    // PST output is not built yet: answers 2 and converts nothing.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    int ConvertToXML(std::ostream&) override { return 2; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_fileSize); }

    // The whole file.
    const std::string& GetFileText() const { return m_fileText; }
    const std::string& GetTaskText() const { return m_taskText; }
    size_t GetTaskCount() const { return m_taskCount; }
    const std::string& GetLoadError() const { return m_loadError; }

private:
    std::filesystem::path m_path;
    std::string m_fileText;
    uint64_t m_fileSize = 0;
    std::string m_taskText;
    size_t m_taskCount = 0;
    std::string m_loadError;
};

}  // namespace DrovaneMIMEEngineCommon
