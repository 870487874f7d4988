#pragma once
// Items of the engine: the common asset interface, the five kind interfaces and
// the partial implementations that concrete assets build on, plus the iterator
// and query-result interfaces through which a folder's items are read.
//
// Every asset, iterator and query result is owned by a std::shared_ptr.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/DVData.h"
#include "engine/AssetTypes.h"

// Types of the PST conversion; assets only pass them on to the converters.
class PSTConversionContext;
namespace pstcore {
class message;
}

namespace DrovaneMIMEEngineCommon {

using PSTMessagePtr = std::shared_ptr<pstcore::message>;

// The common part of every item. Inherited as a virtual base by each kind
// interface, so a concrete asset holds exactly one IAsset.
class IAsset {
public:
    virtual ~IAsset() = default;

    // Multi-line summary of the item, shown as the progress message of an export.
    virtual std::wstring GetDescription() const = 0;
    // Name of the item made safe for use as a file name.
    virtual std::wstring GetFileName() const = 0;
    // The AssetType code; fixed by the kind interface.
    virtual int GetAssetType() const = 0;
    // The flags word; 0 for every asset of the engine.
    virtual uint16_t GetAssetFlags() const { return m_flags; }
    // Size in bytes of the item's source data.
    virtual int64_t GetSize() const = 0;
    // XML form of the item. No asset produces one: concrete assets answer 2 and
    // the partial implementations throw std::runtime_error.
    virtual int ConvertToXML(std::ostream& out) = 0;

private:
    uint16_t m_flags = 0;
};

class IEmailAsset : public virtual IAsset {
public:
    int GetAssetType() const final { return AssetType::Email; }
    // The message id (UTF-8).
    virtual std::string GetMessageId() const = 0;
    // Writes the message as one mbox entry (separator line and quoted body).
    virtual int WriteMboxEntry(std::ostream& out) = 0;
    // Writes the raw RFC 822 bytes; 0 when every byte was written, 2 otherwise.
    virtual int WriteTo(const DVDataStreamOutPtr& out) = 0;
    // Fills a PST message through the PST converters.
    virtual int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) = 0;
};

class IContactAsset : public virtual IAsset {
public:
    int GetAssetType() const final { return AssetType::Contact; }
    // The contact's id (UTF-8).
    virtual std::string GetId() const = 0;
    // Writes the contact as vCard text of the given flavour (0 general,
    // 1 Apple Mail mailbox export, 2 Entourage archive package); 0 or the
    // converter's error code.
    virtual int WriteVCard(std::ostream& out, int flavour) = 0;
    virtual int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) = 0;
};

class ICalendarEventAsset : public virtual IAsset {
public:
    int GetAssetType() const final { return AssetType::CalendarEvent; }
    // The event's id (UTF-8).
    virtual std::string GetId() const = 0;
    // Writes the event as VEVENT text, after a VTIMEZONE for each zone its times
    // name by TZID; the option word goes on to the converter.
    virtual int WriteICS(std::ostream& out, int options) = 0;
    virtual int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) = 0;
};

class ITaskAsset : public virtual IAsset {
public:
    int GetAssetType() const final { return AssetType::Task; }
    // Writes the task as iCalendar text (the tasks folder passes 0, 0).
    virtual int WriteICS(std::ostream& out, int options, int flags) = 0;
    virtual int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) = 0;
};

class INoteAsset : public virtual IAsset {
public:
    int GetAssetType() const final { return AssetType::Note; }
    // Writes the note's text; true when it was written.
    virtual bool WriteNote(std::ostream& out) = 0;
};

// Partial implementations: the concrete asset's constructor fills the members;
// GetSize and the writing operations stay with the concrete class.

class EmailAssetBase : public IEmailAsset {
public:
    std::wstring GetDescription() const override { return m_description; }
    std::string GetMessageId() const override { return m_messageId; }
    std::wstring GetFileName() const override { return m_fileName; }
    // Throws std::runtime_error "EmailAssetBase::ConvertToXML : Not Implemented."
    int ConvertToXML(std::ostream& out) override;

protected:
    std::wstring m_description;
    std::string m_messageId;
    std::wstring m_fileName;
};

class ContactAssetBase : public IContactAsset {
public:
    std::wstring GetDescription() const override { return m_description; }
    std::wstring GetFileName() const override { return m_fileName; }
    std::string GetId() const override { return m_id; }
    // Throws std::runtime_error "ContactAssetBase::ConvertToXML : Not Implemented."
    int ConvertToXML(std::ostream& out) override;

protected:
    std::wstring m_description;
    std::wstring m_fileName;
    std::string m_id;
};

class CalendarAssetBase : public ICalendarEventAsset {
public:
    std::wstring GetDescription() const override { return m_description; }
    std::wstring GetFileName() const override { return m_fileName; }
    std::string GetId() const override { return m_id; }
    // Throws std::runtime_error "CalendarAssetBase::ConvertToXML : Not Implemented."
    int ConvertToXML(std::ostream& out) override;

protected:
    std::wstring m_description;
    std::wstring m_fileName;
    std::string m_id;
};

class TaskAssetBase : public ITaskAsset {
public:
    std::wstring GetDescription() const override { return m_description; }
    std::wstring GetFileName() const override { return m_fileName; }
    // Throws std::runtime_error "Implement in derived class."
    int ConvertToXML(std::ostream& out) override;

protected:
    std::wstring m_description;
    std::wstring m_fileName;
};

// One step of an iteration.
class IAssetQueryResult {
public:
    virtual ~IAssetQueryResult() = default;
    // The item; empty unless the status is QueryStatus::Ok.
    virtual std::shared_ptr<IAsset> GetAsset() const = 0;
    // Text handed on to the output folder's AddAsset.
    virtual std::string GetText() const = 0;
    // The progress step this result stands for (0 at the end of the items).
    virtual uint64_t GetCount() const = 0;
    virtual QueryDisposition GetDisposition() const = 0;
    virtual QueryStatus GetStatus() const = 0;
};

class AssetQueryResultBase : public IAssetQueryResult {};

class NewAssetQueryResult : public AssetQueryResultBase {
public:
    NewAssetQueryResult(std::shared_ptr<IAsset> asset, uint64_t count, std::string text, QueryStatus status);

    std::shared_ptr<IAsset> GetAsset() const override { return m_asset; }
    std::string GetText() const override { return m_text; }
    uint64_t GetCount() const override { return m_count; }
    QueryDisposition GetDisposition() const override { return QueryDisposition::Handle; }
    QueryStatus GetStatus() const override { return m_status; }

private:
    QueryStatus m_status;
    std::shared_ptr<IAsset> m_asset;
    uint64_t m_count;
    std::string m_text;
};

// Walks the items of one folder. Calling order: Begin once, GetItemCount, then
// while IsValid(): Current(), use the result, Increment().
class IAssetIterator {
public:
    virtual ~IAssetIterator() = default;
    // Positions on the first item; only the first call has an effect. 0 on success.
    virtual int Begin() = 0;
    // 0.
    virtual int Close() = 0;
    // The current item; past the end a result with no asset, count 0, empty
    // text and status QueryStatus::Unreadable.
    virtual std::shared_ptr<IAssetQueryResult> Current() = 0;
    // Moves to the next item and recomputes HasCurrent.
    virtual void Increment() = 0;
    virtual bool HasCurrent() = 0;
    // Stores the folder's item count; 0 when the count is available.
    virtual int GetItemCount(int64_t& count) = 0;
    bool IsValid() { return HasCurrent(); }
};

using IAssetPtr = std::shared_ptr<IAsset>;
using IAssetIteratorPtr = std::shared_ptr<IAssetIterator>;
using IAssetQueryResultPtr = std::shared_ptr<IAssetQueryResult>;

}  // namespace DrovaneMIMEEngineCommon
