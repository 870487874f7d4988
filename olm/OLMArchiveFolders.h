#pragma once
// The folders of an archive store and the iterators of its item folders.
//
// OLMAssetFolder stands for the structural folders (the root, "On My Computer",
// accounts, plain sub-folders); OLMEmailFolder for a mail folder, whose items
// are the message documents of its entry node; OLMCalendarFolder and
// OLMContactsFolder for one calendar or contacts document each, whose items are
// the elements of the document's list. Archive folders are read-only.
#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/AssetFolderBase.h"
#include "olm/OLMArchiveStore.h"

namespace DrovaneMIMEEngineCommon {

class OLMAssetFolder : public AssetFolderBase {
public:
    // `unused` is not consulted; the folder type replaces the base's.
    OLMAssetFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<IAssetStoreMutable>& store,
                   const std::shared_ptr<AssetFolderBase>& parent, const std::wstring& displayName, int64_t unused,
                   int folderType);

    // Two operations without meaning for archive folders; both answer -1.
    virtual int64_t ArchiveReservedA() { return -1; }
    virtual int64_t ArchiveReservedB() { return -1; }
    // Not offered by archive folders: both throw std::runtime_error.
    virtual std::string MapFileName(const std::string& name);
    virtual bool ShouldHandleThisFile(const std::string& name);
    virtual OLMArchiveEntry::Ptr GetArchiveEntry() const { return m_entry; }

private:
    OLMArchiveEntry::Ptr m_entry;
};

class OLMEmailFolder : public OLMAssetFolder {
public:
    // Counts the file nodes of the entry (`unusedCount` is not consulted).
    // `entryPath` is the archive path of the folder's node ("Local/.../Inbox/"),
    // used to name entries in messages about them.
    OLMEmailFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<IAssetStoreMutable>& store,
                   const std::shared_ptr<AssetFolderBase>& parent, const std::wstring& displayName,
                   int64_t unusedCount, std::string entryPath);

    // Creates the mail folders of the entry's child nodes (all but the
    // attachments folder) that do not exist yet, and refreshes them.
    int Refresh() override;
    int RefreshSubFolders() override;
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;

    const std::string& GetEntryPath() const { return m_entryPath; }

private:
    std::string m_entryPath;
    // The child folders made from the entry's child nodes.
    std::map<const OLMArchiveEntry*, std::weak_ptr<OLMEmailFolder>> m_made;
};

// A calendar or contacts folder over one parsed item document.
class OLMDocumentFolder : public OLMAssetFolder {
public:
    // Display name: the file node's name without its ".xml" ending. Item count:
    // the "elementCount" attribute of the document's `listName` element (0 when
    // absent).
    OLMDocumentFolder(const std::shared_ptr<pugi::xml_document>& document,
                      const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                      const OLMArchiveEntry::Ptr& file, int folderType, const char* listName);

    virtual std::shared_ptr<pugi::xml_document> GetDocument() const { return m_document; }
    // The document's list element (empty when there is none).
    pugi::xml_node ListElement() const;

private:
    std::shared_ptr<pugi::xml_document> m_document;
    const char* m_listName;
};

class OLMCalendarFolder : public OLMDocumentFolder {
public:
    OLMCalendarFolder(const std::shared_ptr<pugi::xml_document>& document,
                      const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                      const OLMArchiveEntry::Ptr& file);
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
};

class OLMContactsFolder : public OLMDocumentFolder {
public:
    OLMContactsFolder(const std::shared_ptr<pugi::xml_document>& document,
                      const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                      const OLMArchiveEntry::Ptr& file);
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
};

// The shared part of the three iterators: Begin runs once and positions on the
// first item, Increment's first call after Begin only records whether there is
// a current item, later calls step to the next one.
class OLMFolderIteratorBase : public IAssetIterator {
public:
    OLMFolderIteratorBase(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                          const ILoggerPtr& logger, const std::shared_ptr<AssetFolderBase>& folder);

    int Begin() override;
    int Close() override { return 0; }
    std::shared_ptr<IAssetQueryResult> Current() override;
    void Increment() override;
    bool HasCurrent() override { return m_hasCurrent; }
    int GetItemCount(int64_t& count) override;

protected:
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool AtItem() const = 0;
    // The result at the current item.
    virtual std::shared_ptr<IAssetQueryResult> MakeResult() = 0;

    IProgressPresenterPtr m_presenter;
    ICancelablePtr m_cancel;
    ILoggerPtr m_logger;

private:
    std::shared_ptr<AssetFolderBase> m_folder;
    bool m_first = true;
    bool m_hasCurrent = false;
    bool m_begun = false;
};

class OLMEmailFolderIterator : public OLMFolderIteratorBase {
public:
    OLMEmailFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                           const ILoggerPtr& logger, const std::shared_ptr<OLMEmailFolder>& folder);

protected:
    void First() override;
    void Next() override;
    bool AtItem() const override;
    // Reads and parses the message document; an entry that cannot be read or
    // parsed gives status 2 and a text naming the entry.
    std::shared_ptr<IAssetQueryResult> MakeResult() override;

private:
    std::shared_ptr<OLMEmailFolder> m_folder;
    OLMArchiveEntry::Ptr m_entry;
    size_t m_index = 0;
};

// Calendar and contacts iterators: the first item is the first child element of
// the list element whatever its name, the following ones the next siblings
// named `itemName`.
class OLMDocumentFolderIterator : public OLMFolderIteratorBase {
public:
    OLMDocumentFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                              const ILoggerPtr& logger, const std::shared_ptr<OLMDocumentFolder>& folder,
                              const char* itemName);

protected:
    void First() override;
    void Next() override;
    bool AtItem() const override { return static_cast<bool>(m_current); }
    // The store's archive, for the assets.
    std::shared_ptr<OLMFileProxy> Proxy() const;

    std::shared_ptr<OLMDocumentFolder> m_folder;
    pugi::xml_node m_current;

private:
    const char* m_itemName;
};

class OLMCalendarFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMCalendarFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                              const ILoggerPtr& logger, const std::shared_ptr<OLMCalendarFolder>& folder);

protected:
    std::shared_ptr<IAssetQueryResult> MakeResult() override;
};

class OLMContactsFolderIterator : public OLMDocumentFolderIterator {
public:
    OLMContactsFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                              const ILoggerPtr& logger, const std::shared_ptr<OLMContactsFolder>& folder);

protected:
    std::shared_ptr<IAssetQueryResult> MakeResult() override;
};

}  // namespace DrovaneMIMEEngineCommon
