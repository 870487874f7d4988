#pragma once
// What every PST converter shares: the conversion context that the caller hands to
// each converter, the typed property setters (plain tags and numeric named
// properties), the functions that copy one typed value from an archive item into a
// message, the address record with its one-off entry id, and the two attachment
// writers (a file attachment, and an attached message that a converter then fills).
//
// Times handed to the setters are seconds since 1970-01-01 UTC; text is wide. Every
// writer lets the storage layer's exceptions through: a failed write fails the item.
#include "olm/XMLPropertyContainer.h"
#include "pstcore/message.h"
#include "pstcore/name_id_map.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The context of one conversion run, owned by the caller and kept alive while any
// converter uses it. One context serves one thread at a time.
class PSTConversionContext {
public:
    explicit PSTConversionContext(pstcore::database database);

    const pstcore::database& Database() const { return m_database; }
    // The named-property map of the database (node 0x61), built on first use and kept.
    pstcore::name_id_map& NameMap();
    // The current time (seconds since 1970); the system clock unless replaced.
    time_t Now() const { return m_clock(); }
    // A random 32-bit value (search keys of new messages); a generator seeded from the
    // system's entropy unless replaced.
    uint32_t Random() { return m_random(); }

    void SetClock(std::function<time_t()> clock) { m_clock = std::move(clock); }
    void SetRandomSource(std::function<uint32_t()> random) { m_random = std::move(random); }
    // Makes one more message in the target's folder, for a source item that holds more
    // than one item (an iCalendar file with several events). Without it such items
    // convert their first part only and report the rest as lost.
    void SetMessageSource(std::function<std::shared_ptr<pstcore::message>()> source) { m_messages = std::move(source); }
    std::shared_ptr<pstcore::message> NewMessage() { return m_messages ? m_messages() : nullptr; }
    bool HasMessageSource() const { return static_cast<bool>(m_messages); }

    // Belong to the caller; no converter reads or writes them.
    uint64_t callerWord1 = 0;
    uint64_t callerWord2 = 0;

private:
    pstcore::database m_database;
    std::shared_ptr<pstcore::name_id_map> m_names;
    std::function<time_t()> m_clock;
    std::function<uint32_t()> m_random;
    std::function<std::shared_ptr<pstcore::message>()> m_messages;
};

namespace DrovaneMIMEEngineCommon {

using PSTMessage = std::shared_ptr<pstcore::message>;

// Property sets of named properties: other names of the storage layer's constants,
// which hold their values before any code runs, whatever order a program's files are
// initialised in.
inline constexpr const pstcore::guid& PS_PUBLIC_STRINGS = pstcore::ps_public_strings;
inline constexpr const pstcore::guid& PS_INTERNET_HEADERS = pstcore::ps_internet_headers;
inline constexpr const pstcore::guid& PSETID_Common = pstcore::psetid_common;
inline constexpr const pstcore::guid& PSETID_Address = pstcore::psetid_address;
inline constexpr const pstcore::guid& PSETID_Appointment = pstcore::psetid_appointment;

// The property id of the numeric named property (set, lid); the name is added to the
// map first when `create` is set and it is absent.
uint16_t GetNamedPropId(PSTConversionContext& context, const pstcore::guid& set, uint32_t lid, bool create);
// The same for a string name ("Keywords").
uint16_t GetNamedStringPropId(PSTConversionContext& context, const pstcore::guid& set, const std::wstring& name,
                              bool create);

void SetLongProp(const PSTMessage& message, uint32_t tag, int32_t value);
void SetShortProp(const PSTMessage& message, uint32_t tag, int16_t value);
void SetBoolProp(const PSTMessage& message, uint32_t tag, bool value);
// An empty string writes nothing.
void SetWStringProp(const PSTMessage& message, uint32_t tag, const std::wstring& value);
void SetTimeProp(const PSTMessage& message, uint32_t tag, int64_t seconds);
void SetBinaryProp(const PSTMessage& message, uint32_t tag, const std::vector<uint8_t>& value);

void SetNamedLongProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, int32_t value);
void SetNamedBoolProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, bool value);
void SetNamedTimeProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, int64_t seconds);
// An empty string writes nothing and adds no name.
void SetNamedWStringProp(const PSTMessage& message, PSTConversionContext& context, uint16_t lid,
                         const pstcore::guid& set, const std::wstring& value);
// The name is added even for empty bytes; the empty value itself is not stored.
void SetNamedBinaryProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                        const pstcore::guid& set, const std::vector<uint8_t>& value);
// The categories as PidNameKeywords; the name is added to the map when it lacks it. No
// categories write nothing.
void WriteCategories(const PSTMessage& message, PSTConversionContext& context,
                     const std::vector<std::wstring>& categories);

// Copies from an archive item: the plain ones read and write `tag`, the named ones read
// the item's bare LID and write (set, lid). True when something was written.
bool CopyWStringProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag);
bool CopyTimeProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag);
bool CopyLongProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag);
// The item's value or the default; always true.
bool CopyBoolPropOrDefault(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag,
                           bool defaultValue);
bool CopyLongPropOrDefault(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag,
                           int32_t defaultValue);
bool CopyNamedWStringProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                          const pstcore::guid& set, PSTConversionContext& context);
bool CopyNamedBoolProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context);
bool CopyNamedLongProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context);
bool CopyNamedTimeProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context);

// A recipient or sender of the mail converters.
struct PSTAddressEntry {
    std::vector<uint8_t> entryId;
    std::wstring displayName;
    std::wstring emailAddress;
    std::wstring addressType;
};

// Appends the one-off entry id of (display name, address type, e-mail address).
void BuildOneOffEntryId(PSTAddressEntry& entry);

// One attachment by value (attach method 1).
void AddAttachmentByValue(pstcore::message* message, const std::wstring& fileName,
                          const std::wstring& contentLocation, const std::wstring& contentId,
                          const std::wstring& longFileName, const std::wstring& displayName,
                          const std::wstring& mimeType, const std::vector<uint8_t>& data,
                          const std::wstring& extension, bool contactPhoto);

// An attachment holding a new message of the class (attach method 5), committed empty;
// the caller fills the answer and commits it again. The attachment's node goes to
// `attachment` when asked, for properties of the attachment itself (save it after).
PSTMessage CreateEmbeddedMessage(PSTConversionContext& context, pstcore::message* parent,
                                 const std::wstring& messageClass, pstcore::node* attachment = nullptr);

}  // namespace DrovaneMIMEEngineCommon
