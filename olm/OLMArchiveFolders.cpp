/*
 * Presents the indexed archive as folders and walks the items inside them. A mail folder takes its
 * items from the file nodes of an entry node, and its iterator reads and parses a message document
 * when Current is called; calendar and contacts folders share one parsed document whose list
 * elements their iterators step through. A caller gets an iterator from CreateIterator, calls
 * Begin, then alternates Current and Increment until HasCurrent is false. Iterators hold their
 * folder by shared pointer and fetch the archive through the folder's store for each result.
 */
#include "olm/OLMArchiveFolders.h"

#include <stdexcept>

#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMAssets.h"
#include "olm/OLMContact.h"
#include "olm/XMLPropertyContainer.h"
#include "olm/XMLValueLimit.h"

namespace DrovaneMIMEEngineCommon {

namespace {

using DrovaneStringUtilities::UTF8ToWString;

// Cuts the last four characters without looking at them, so the caller must pass a name that ends
// in ".xml": "Calendar.xml" gives "Calendar". A name shorter than four characters gives an empty
// string instead of an out-of-range length.
std::wstring WithoutXmlEnding(const OLMArchiveEntry& file) {
    std::wstring name = file.GetWName();
    return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::wstring();
}

// The answer of Current when there is no item. It passes 0 and no text, where a message that
// cannot be read passes 1 and the reason, so the two can be told apart although both have the
// status Unreadable.
std::shared_ptr<IAssetQueryResult> EndResult() {
    return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
}

// Null when the folder has no store or its store is of another class; callers must test the result
// before asking for the proxy.
std::shared_ptr<OLMArchiveStore> ArchiveStoreOf(const IAssetFolder& folder) {
    return std::dynamic_pointer_cast<OLMArchiveStore>(folder.GetStore());
}

}  // namespace

// ---- Folders --------------------------------------------------------------------------

OLMAssetFolder::OLMAssetFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, const std::wstring& displayName,
                               int64_t, int folderType)
    : AssetFolderBase(displayName, std::string(), store, parent, false), m_entry(entry) {
    SetFolderType(folderType);
}

std::string OLMAssetFolder::MapFileName(const std::string&) {
    throw std::runtime_error("OLMAssetFolder::MapFileName : Not implemented.");
}

bool OLMAssetFolder::ShouldHandleThisFile(const std::string&) {
    throw std::runtime_error("OLMAssetFolder::ShouldHandleThisFile : Not implemented.");
}

OLMEmailFolder::OLMEmailFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, const std::wstring& displayName,
                               int64_t, std::string entryPath)
    : OLMAssetFolder(entry, store, parent, displayName, 0, FolderType::Mail), m_entryPath(std::move(entryPath)) {
    // Taken once from the entry, so the entry tree must be complete before the folder is made.
    // Messages that later prove unreadable are counted too.
    SetItemCount(entry ? static_cast<int64_t>(entry->Files().size()) : 0);
}

// RefreshSubFolders takes the same lock again, which works because the mutex is recursive.
int OLMEmailFolder::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    return RefreshSubFolders();
}

// Builds the mail folders below this one depth first, as each child's Refresh comes back here for
// its own entry. Running it again makes no second copy of a child that is still alive.
int OLMEmailFolder::RefreshSubFolders() {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    const OLMArchiveEntry::Ptr entry = GetArchiveEntry();
    if (entry) {
        // Needs the folder to be owned by a shared pointer already, so this cannot be called from
        // the constructor.
        auto self = std::static_pointer_cast<OLMEmailFolder>(shared_from_this());
        for (const auto& [name, node] : entry->Folders()) {
            if (name == kOLMAttachmentsFolderName) continue;
            // The first lookup adds an empty weak pointer, which locks to null and leads to the
            // child being made below. The same happens if the child has been released since.
            std::shared_ptr<OLMEmailFolder> child = m_made[node.get()].lock();
            if (!child) {
                auto store = GetStoreMutable();
                // Without a store no child can be constructed; the base class still gets its
                // refresh after the loop.
                if (!store) break;
                child = std::make_shared<OLMEmailFolder>(node, store, self, node->GetWName(), 0,
                                                         m_entryPath + node->GetName() + "/");
                AddChildFolder(child);
                m_made[node.get()] = child;
            }
            // Children that already existed are refreshed as well. The first nonzero answer ends
            // the walk and leaves the later siblings untouched.
            const int answer = child->Refresh();
            if (answer != 0) return answer;
        }
    }
    return AssetFolderBase::RefreshSubFolders();
}

std::shared_ptr<IAssetIterator> OLMEmailFolder::CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                               const ICancelablePtr& cancel, const ILoggerPtr& logger) {
    // No flag is supported: a nonzero value gives a null pointer, which the caller must check for.
    if (flags != 0) return nullptr;
    return std::make_shared<OLMEmailFolderIterator>(presenter, cancel, logger,
                                                    std::static_pointer_cast<OLMEmailFolder>(shared_from_this()));
}

// The file is dereferenced for the display name, so unlike the entry of a mail folder it must not
// be null. The list name is kept as a pointer and must outlive the folder; the derived classes
// pass string literals.
OLMDocumentFolder::OLMDocumentFolder(const std::shared_ptr<pugi::xml_document>& document,
                                     const std::shared_ptr<IAssetStoreMutable>& store,
                                     const std::shared_ptr<AssetFolderBase>& parent, const OLMArchiveEntry::Ptr& file,
                                     int folderType, const char* listName)
    : OLMAssetFolder(file, store, parent, WithoutXmlEnding(*file), 0, folderType),
      m_document(document),
      m_listName(listName) {
    // This is the document's own claim and not a count of its elements: elementCount="108" gives
    // 108 even if fewer elements survived damage. It calls ListElement, so it has to follow the
    // initialisation of both members.
    pugi::xml_attribute count = ListElement().attribute("elementCount");
    SetItemCount(count ? IXMLPropertyContainer::ReadInteger64(count.value()) : 0);
}

pugi::xml_node OLMDocumentFolder::ListElement() const {
    return m_document ? m_document->child(m_listName) : pugi::xml_node();
}

// The list name has to agree with the element that AddItemFolder looks for before it makes this
// folder, and "appointment" in the iterator with the elements inside it.
OLMCalendarFolder::OLMCalendarFolder(const std::shared_ptr<pugi::xml_document>& document,
                                     const std::shared_ptr<IAssetStoreMutable>& store,
                                     const std::shared_ptr<AssetFolderBase>& parent, const OLMArchiveEntry::Ptr& file)
    : OLMDocumentFolder(document, store, parent, file, FolderType::Calendar, "appointments") {}

std::shared_ptr<IAssetIterator> OLMCalendarFolder::CreateIterator(uint32_t flags,
                                                                  const IProgressPresenterPtr& presenter,
                                                                  const ICancelablePtr& cancel,
                                                                  const ILoggerPtr& logger) {
    if (flags != 0) return nullptr;
    return std::make_shared<OLMCalendarFolderIterator>(
        presenter, cancel, logger, std::static_pointer_cast<OLMCalendarFolder>(shared_from_this()));
}

OLMContactsFolder::OLMContactsFolder(const std::shared_ptr<pugi::xml_document>& document,
                                     const std::shared_ptr<IAssetStoreMutable>& store,
                                     const std::shared_ptr<AssetFolderBase>& parent, const OLMArchiveEntry::Ptr& file)
    : OLMDocumentFolder(document, store, parent, file, FolderType::Contacts, "contacts") {}

std::shared_ptr<IAssetIterator> OLMContactsFolder::CreateIterator(uint32_t flags,
                                                                  const IProgressPresenterPtr& presenter,
                                                                  const ICancelablePtr& cancel,
                                                                  const ILoggerPtr& logger) {
    if (flags != 0) return nullptr;
    return std::make_shared<OLMContactsFolderIterator>(
        presenter, cancel, logger, std::static_pointer_cast<OLMContactsFolder>(shared_from_this()));
}

// ---- Iterators ------------------------------------------------------------------------

OLMFolderIteratorBase::OLMFolderIteratorBase(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                             const ILoggerPtr& logger, const std::shared_ptr<AssetFolderBase>& folder)
    : m_presenter(presenter), m_cancel(cancel), m_logger(logger), m_folder(folder) {}

// Increment is called here to use up m_first, so it records the first item without stepping. With
// items A and B, Begin leaves A current, the next Increment makes B current and the one after that
// clears m_hasCurrent. A second Begin does not rewind.
int OLMFolderIteratorBase::Begin() {
    if (m_begun) return 0;
    m_begun = true;
    First();
    Increment();
    return 0;
}

// Begin has to come before a caller's own Increment, since the first call does not step. AtItem is
// asked before Next, so calls past the end leave the position where it is.
void OLMFolderIteratorBase::Increment() {
    if (m_first) {
        m_first = false;
    } else if (AtItem()) {
        Next();
    }
    m_hasCurrent = AtItem();
}

// Builds a new result at each call. For mail that means reading, parsing and reporting damage
// again, so a caller should keep the result instead of asking twice.
std::shared_ptr<IAssetQueryResult> OLMFolderIteratorBase::Current() {
    if (!m_hasCurrent) return EndResult();
    return MakeResult();
}

// The folder's number, whatever the position; for calendar and contacts it can differ from the
// number of results delivered.
int OLMFolderIteratorBase::GetItemCount(int64_t& count) {
    count = m_folder->GetItemCount();
    return 0;
}

OLMEmailFolderIterator::OLMEmailFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                               const ILoggerPtr& logger, const std::shared_ptr<OLMEmailFolder>& folder)
    : OLMFolderIteratorBase(presenter, cancel, logger, folder), m_folder(folder), m_entry(folder->GetArchiveEntry()) {}

void OLMEmailFolderIterator::First() { m_index = 0; }
void OLMEmailFolderIterator::Next() { ++m_index; }
// A folder without an entry simply has no items.
bool OLMEmailFolderIterator::AtItem() const { return m_entry && m_index < m_entry->Files().size(); }

// A failure is returned as a result without an asset and does not end the iteration, so one bad
// message does not hide those after it.
std::shared_ptr<IAssetQueryResult> OLMEmailFolderIterator::MakeResult() {
    const OLMArchiveEntry& file = *m_entry->Files()[m_index];
    const std::string entryName = m_folder->GetEntryPath() + file.GetName();
    auto unreadable = [&entryName](const std::string& why) {
        DV_ERROR("OLMEmailFolderIterator: the message %s %s\n", entryName.c_str(), why.c_str());
        return std::make_shared<NewAssetQueryResult>(nullptr, 1, "The message " + entryName + " " + why,
                                                     QueryStatus::Unreadable);
    };

    auto store = ArchiveStoreOf(*m_folder);
    std::shared_ptr<OLMFileProxy> proxy = store ? store->GetProxy() : nullptr;
    // The shared pointer taken above keeps the archive object alive for this read even if the
    // store drops its own reference meanwhile.
    if (!proxy) return unreadable("cannot be read: the archive is closed");
    ByteVector bytes;
    std::string damage;
    // A large document is read without the text of its bodies, which stays in the
    // archive until the message is written; anything that reader cannot follow is
    // read whole. Any other value too long to keep is cut either way, and the cut
    // reported.
    OLMDeferredBodies deferred;
    std::vector<XMLValueCut> cuts;
    uint64_t size = 0;
    const uint64_t large = LargeMessageDocumentBytes();
    OLMFileProxy::EntryState state = OLMFileProxy::EntryState::Intact;
    // The whole document is read when its size is unknown, when it is no larger than the limit, or
    // when the reader without bodies gives up. A size equal to the limit is read whole; one byte
    // more tries the other reader first. The tests must keep this order, as size is filled in by
    // the first.
    if (!proxy->GetEntrySize(file.GetPosition(), size) || size <= large ||
        !ReadMessageDocumentWithoutBody(*proxy, file.GetPosition(), large, bytes, deferred, &cuts)) {
        // The reader that gave up may have left part of the document here.
        bytes.clear();
        state = ReadItemDocument(*proxy, file.GetPosition(), kMaxItemValueBytes, OLMBodyElementNames(), bytes, damage,
                                 cuts);
    }
    // Damaged is let through at this point, because the part that was read may still parse as a
    // message.
    if (state == OLMFileProxy::EntryState::Unreadable) return unreadable("cannot be read from the archive: " + damage);
    std::shared_ptr<OLMEmailMessage> message = store->MakeMessage(file, std::move(bytes));
    // The text of these bodies is still in the archive, so the message needs the proxy to fetch it
    // later.
    if (deferred.Any()) message->SetDeferredBodies(deferred, proxy, size);
    // When the archive already reported damage, that is named as the cause instead of the XML
    // error that follows from it.
    if (message->HasParseError()) {
        if (state == OLMFileProxy::EntryState::Damaged) return unreadable("is damaged (" + damage + ") and cannot be read");
        return unreadable("is not a readable XML document");
    }
    if (!message->Element()) return unreadable("holds no mail item");
    if (state == OLMFileProxy::EntryState::Damaged) {
        // It still reads as a message: it is exported, and said to be damaged.
        ReportItemDamage(L"ERROR : The message " + UTF8ToWString(entryName) + L" is damaged (" + UTF8ToWString(damage) +
                             L"); it was exported as far as it could be read.",
                         m_logger ? m_logger : CurrentConversionLog());
    }
    // Reached only for a message that is delivered; for one refused above, the cuts go unmentioned
    // and the refusal is the one report.
    for (const XMLValueCut& cut : cuts) {
        ReportItemDamage(L"ERROR : The message " + UTF8ToWString(entryName) + L": " + UTF8ToWString(cut.Describe() + "."),
                         m_logger ? m_logger : CurrentConversionLog());
    }
    auto asset = std::make_shared<OLMEmailAsset>(message, proxy);
    return std::make_shared<NewAssetQueryResult>(asset, 1, std::string(), QueryStatus::Ok);
}

OLMDocumentFolderIterator::OLMDocumentFolderIterator(const IProgressPresenterPtr& presenter,
                                                     const ICancelablePtr& cancel, const ILoggerPtr& logger,
                                                     const std::shared_ptr<OLMDocumentFolder>& folder,
                                                     const char* itemName)
    : OLMFolderIteratorBase(presenter, cancel, logger, folder), m_folder(folder), m_itemName(itemName) {}

// Comments and processing instructions are kept when the document is parsed, so the first child
// need not be an element. A missing list gives an empty node and thus no items.
void OLMDocumentFolderIterator::First() {
    m_current = m_folder->ListElement().first_child();
    while (m_current && m_current.type() != pugi::node_element) m_current = m_current.next_sibling();
}

// Siblings with another name are passed over: after an appointment, a comment and a further
// appointment, this lands on the second appointment. At the end it gives an empty node, which
// makes AtItem false.
void OLMDocumentFolderIterator::Next() { m_current = m_current.next_sibling(m_itemName); }

// May be null once the store has closed its archive. Unlike the mail iterator, the callers still
// deliver the item and hand the null on to the asset.
std::shared_ptr<OLMFileProxy> OLMDocumentFolderIterator::Proxy() const {
    auto store = ArchiveStoreOf(*m_folder);
    return store ? store->GetProxy() : nullptr;
}

OLMCalendarFolderIterator::OLMCalendarFolderIterator(const IProgressPresenterPtr& presenter,
                                                     const ICancelablePtr& cancel, const ILoggerPtr& logger,
                                                     const std::shared_ptr<OLMCalendarFolder>& folder)
    : OLMDocumentFolderIterator(presenter, cancel, logger, folder, "appointment") {}

// Nothing is read from the archive here, so there is no failure result. The node is a handle into
// the folder's document, which the iterator keeps alive through m_folder.
std::shared_ptr<IAssetQueryResult> OLMCalendarFolderIterator::MakeResult() {
    auto item = std::make_shared<OLMAppointment>(m_current);
    auto asset = std::make_shared<OLMCalendarAsset>(item, Proxy());
    return std::make_shared<NewAssetQueryResult>(asset, 1, std::string(), QueryStatus::Ok);
}

OLMContactsFolderIterator::OLMContactsFolderIterator(const IProgressPresenterPtr& presenter,
                                                     const ICancelablePtr& cancel, const ILoggerPtr& logger,
                                                     const std::shared_ptr<OLMContactsFolder>& folder)
    : OLMDocumentFolderIterator(presenter, cancel, logger, folder, "contact") {}

std::shared_ptr<IAssetQueryResult> OLMContactsFolderIterator::MakeResult() {
    auto item = std::make_shared<OLMContact>(m_current);
    auto asset = std::make_shared<OLMContactAsset>(item, Proxy());
    return std::make_shared<NewAssetQueryResult>(asset, 1, std::string(), QueryStatus::Ok);
}

}  // namespace DrovaneMIMEEngineCommon
