// The folder base: names and paths, attaching children, unique names, and the
// tree operations with their notifications.
#include "engine/AssetFolderBase.h"

#include "tests/support/ScriptedStore.h"

#include <gtest/gtest.h>

#include <thread>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;

namespace {

// Reads through GetChildFolders, which also triggers the sub-folder refresh that
// ChildCountDoesNotLoadButChildListDoes counts. Names come back in the child container's own
// order, so one comparison checks both order and content.
std::vector<std::wstring> ChildNames(const std::shared_ptr<IAssetFolder>& folder) {
    std::vector<std::wstring> names;
    for (const auto& child : folder->GetChildFolders()) names.push_back(child->GetDisplayName(true));
    return names;
}

class FolderBaseTest : public testing::Test {
protected:
    ScriptedSourceStorePtr store = ScriptedSourceStore::Create();
    // Must stay declared after store: members are initialised in declaration order, and root is
    // taken from store.
    ScriptedSourceFolderPtr root = store->Root();
};

}  // namespace

// A folder id is the full path with its UTF-8 bytes percent-encoded, slashes included. So "/"
// becomes "%2F", and in "/Inbox/2019 ü/" the space becomes "%20" and ü its two bytes "%C3%BC".
TEST_F(FolderBaseTest, RootAndChildrenGetTypesFullPathsAndIds) {
    EXPECT_EQ(root->GetFolderType(), FolderType::StoreRoot);
    EXPECT_EQ(root->GetFullPath(), L"/");
    EXPECT_EQ(root->GetFolderId(), "%2F");
    EXPECT_EQ(root->GetItemCount(), -1);
    EXPECT_EQ(root->GetParentFolder(), nullptr);

    // Naming root as parent in the constructor does not make the folder a child of it;
    // AddChildFolder does that. store->AddFolder below covers both steps in one call.
    auto inbox = std::make_shared<ScriptedSourceFolder>(L"Inbox", store, root, FolderType::Ordinary);
    EXPECT_EQ(inbox->GetFolderType(), FolderType::Ordinary);
    ASSERT_TRUE(root->AddChildFolder(inbox));
    auto year = store->AddFolder(inbox, L"2019 ü");
    EXPECT_EQ(inbox->GetFullPath(), L"/Inbox/");
    EXPECT_EQ(inbox->GetFolderId(), "%2FInbox%2F");
    EXPECT_EQ(year->GetFullPath(), L"/Inbox/2019 ü/");
    EXPECT_EQ(year->GetFolderId(), "%2FInbox%2F2019%20%C3%BC%2F");
    EXPECT_EQ(year->GetParentFolder(), inbox);
    EXPECT_EQ(year->GetStore(), store);
}

TEST(FolderBase, EmptyDisplayNameComesFromThePath) {
    struct Case {
        const char* path;
        const wchar_t* name;
    };
    const Case cases[] = {{"/x/y/Inbox.mbox", L"Inbox.mbox"},
                          {"/x/y/Inbox.mbox/", L"Inbox.mbox"},  // never "."
                          {"Sent", L"Sent"},
                          {"/", L""},
                          {"", L""}};
    for (const auto& c : cases) {
        // Null store and parent are accepted here, so name and path can be checked without a tree.
        // Only the display name is derived: GetPath must return the input unchanged, trailing
        // slash included.
        AssetFolderBase folder(L"", c.path, nullptr, nullptr, false);
        EXPECT_EQ(folder.GetDisplayName(true), c.name) << c.path;
        EXPECT_EQ(folder.GetPath(), c.path);
    }
    // A non-empty name wins over the last path component, which would have been "Inbox.mbox".
    AssetFolderBase named(L"Given", "/x/y/Inbox.mbox", nullptr, nullptr, true);
    EXPECT_EQ(named.GetDisplayName(true), L"Given");
    EXPECT_TRUE(named.IsDefaultFolder());
}

TEST_F(FolderBaseTest, ChildrenAreOrderedByFolderIdBytes) {
    // Added in unsorted order on purpose. The keys are compared as encoded bytes, not by alphabet:
    // after the shared "%2F", '%' (0x25) comes before 'B' (0x42), and that before 'a' (0x61), so ä
    // sorts first although its character code is the highest.
    for (const wchar_t* name : {L"b", L"a", L"B", L"ä"}) store->AddFolder(root, name);
    // "%2F%C3%A4%2F" < "%2FB%2F" < "%2Fa%2F" < "%2Fb%2F"
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"ä", L"B", L"a", L"b"}));
}

TEST_F(FolderBaseTest, ChildOfAnotherStoreIsRefused) {
    auto other = ScriptedSourceStore::Create(L"Other");
    // A null parent puts the folder directly under the store's root, as the parent check below
    // shows.
    auto stranger = other->AddFolder(nullptr, L"Stranger");
    // A refused attach must leave both sides as they were: root gains no child, and the stranger
    // keeps its parent, its path and its own store.
    EXPECT_FALSE(root->AddChildFolder(stranger));
    EXPECT_EQ(root->GetChildFolderCount(), 0u);
    EXPECT_EQ(stranger->GetParentFolder(), other->Root());
    EXPECT_EQ(stranger->GetFullPath(), L"/Stranger/");
    EXPECT_FALSE(root->AddChildFolder(nullptr));
}

// Two source folders of the same name under one parent must both survive, so the
// export still reaches the items of the second one.
TEST_F(FolderBaseTest, SameNamedChildrenAreAllKeptUnderUniqueNames) {
    // The later arrivals are renamed, not the folder already there: second becomes "Inbox (1)" and
    // third "Inbox (2)". The unsuffixed name lists last because ids are compared: after "Inbox",
    // the "%20" of the suffix sorts before the closing "%2F".
    auto first = store->AddFolder(root, L"Inbox", FolderType::Mail, MakeItems(1));
    auto second = store->AddFolder(root, L"Inbox", FolderType::Mail, MakeItems(2));
    auto third = store->AddFolder(root, L"Inbox", FolderType::Mail, MakeItems(3));
    ASSERT_TRUE(first && second && third);
    // In id order: "%2FInbox%20%281%29%2F" < "%2FInbox%20%282%29%2F" < "%2FInbox%2F".
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"Inbox (1)", L"Inbox (2)", L"Inbox"}));
    EXPECT_EQ(store->RetrieveFolder("%2FInbox%20%281%29%2F"), second);
    EXPECT_EQ(third->GetFullPath(), L"/Inbox (2)/");
    // Attaching the same folder again changes nothing.
    EXPECT_TRUE(root->AddChildFolder(second));
    EXPECT_EQ(root->GetChildFolderCount(), 3u);
}

// Making a name unique resolves a clash only when the id follows the name. With fixedId the key
// stays "fixed" whatever the folder is called, so the attach has to fail visibly instead of
// dropping or replacing a child.
TEST_F(FolderBaseTest, DuplicateWhoseIdIgnoresItsNameIsRefusedWithAnErrorLine) {
    auto first = std::make_shared<ScriptedSourceFolder>(L"A", store, root, FolderType::Mail);
    // Set before attaching, because the id at that moment becomes the key in root's child
    // container.
    first->fixedId = "fixed";
    ASSERT_TRUE(root->AddChildFolder(first));
    auto second = std::make_shared<ScriptedSourceFolder>(L"B", store, root, FolderType::Mail);
    second->fixedId = "fixed";
    // GoogleTest allows one stderr capture at a time, so each CaptureStderr has to be followed by
    // GetCapturedStderr before the next one starts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(root->AddChildFolder(second));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: AddChildFolder: folder %2F already has a child with id fixed"), std::string::npos)
        << err;
    // No suffix from an attempted rename may stick to the refused folder.
    EXPECT_EQ(second->GetDisplayName(true), L"B");
    EXPECT_EQ(root->GetChildFolderCount(), 1u);
}

// Either attach would close a loop in the parent chain, and then full paths and tree walks would
// have no end. The first call tries an ancestor, the second the folder itself.
TEST_F(FolderBaseTest, AFolderCannotBeAttachedBelowItself) {
    auto a = store->AddFolder(root, L"A");
    auto b = store->AddFolder(a, L"B");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b->AddChildFolder(a));
    EXPECT_FALSE(a->AddChildFolder(a));
    // Collected just to end the capture; the text is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a->GetParentFolder(), root);
    EXPECT_EQ(b->GetFullPath(), L"/A/B/");
}

// Four threads add 25 folders each, all called "Same", so 100 distinct names must come out.
// Picking a free name and attaching under it have to be one step under the lock: if two threads
// picked the same suffix, one folder would be lost or refused.
TEST_F(FolderBaseTest, ConcurrentAttachingOfSameNamedFoldersKeepsEveryOne) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) store->AddFolder(root, L"Same");
        });
    // All threads are joined before the children are read, so the list is complete and the checks
    // run on the main thread.
    for (auto& t : threads) t.join();
    auto names = ChildNames(root);
    EXPECT_EQ(names.size(), size_t(kThreads * kEach));
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
}

TEST_F(FolderBaseTest, MakeUniqueChildName) {
    store->AddFolder(root, L"Inbox");
    store->AddFolder(root, L"Inbox (1)");
    std::wstring name = L"Inbox";
    // "Inbox" and "Inbox (1)" are taken, so counting up stops at 2. The argument is passed by
    // reference and overwritten with the result, which is also returned.
    EXPECT_EQ(root->MakeUniqueChildName(name), L"Inbox (2)");
    EXPECT_EQ(name, L"Inbox (2)");
    std::wstring free = L"inbox";  // exact, case-sensitive test
    EXPECT_EQ(root->MakeUniqueChildName(free), L"inbox");
}

TEST_F(FolderBaseTest, ChildCountDoesNotLoadButChildListDoes) {
    store->AddFolder(root, L"A");
    // Compared against a baseline, so refreshes made while setting up do not matter.
    int before = root->refreshSubFoldersCalls;
    EXPECT_EQ(root->GetChildFolderCount(), 1u);
    EXPECT_EQ(root->refreshSubFoldersCalls, before);
    // Having an attached child does not count as loaded; the flag changes when the list is asked
    // for.
    EXPECT_FALSE(root->AreSubFoldersLoaded());
    root->GetChildFolders();
    EXPECT_EQ(root->refreshSubFoldersCalls, before + 1);
    EXPECT_TRUE(root->AreSubFoldersLoaded());
}

TEST_F(FolderBaseTest, LookupsByNameAndId) {
    auto a = store->AddFolder(root, L"A");
    EXPECT_EQ(root->GetChildFolder(L"A"), a);
    EXPECT_EQ(root->GetChildFolder(L"a"), nullptr);
    EXPECT_EQ(root->GetChildFolderById("%2FA%2F"), a);
    EXPECT_EQ(root->GetChildFolderById("%2Fa%2F"), nullptr);
    // Removal reports whether something was removed, so repeating it answers false.
    EXPECT_TRUE(root->RemoveChildById("%2FA%2F"));
    EXPECT_FALSE(root->RemoveChildById("%2FA%2F"));
}

// Lookups go through the child container's keys; they must still find children
// after renames and children whose id does not follow their name.
TEST_F(FolderBaseTest, LookupsFollowRenamesAndFixedIds) {
    auto parent = store->AddFolder(root, L"Parent");
    // The slash belongs to the name and is encoded like a separator. That is why the id further
    // down ends in "%2F%2F": one from the name, one closing the path.
    auto child = store->AddFolder(parent, L"Child \u00FC/");
    auto fixed = std::make_shared<ScriptedSourceFolder>(L"Fixed", store, root, FolderType::Mail);
    fixed->fixedId = "fixed";
    ASSERT_TRUE(root->AddChildFolder(fixed));
    // Enough siblings that a lookup has to pick the right key among many, not just hit the sole
    // candidate.
    for (int i = 0; i < 50; ++i) store->AddFolder(root, L"Filler " + std::to_wstring(i));

    EXPECT_EQ(root->GetChildFolder(L"Fixed"), fixed);
    EXPECT_EQ(root->GetChildFolderById("fixed"), fixed);
    // The id its path would have given must not find the fixed-id folder.
    EXPECT_EQ(root->GetChildFolderById("%2FFixed%2F"), nullptr);

    // Renaming the parent changes the ids of everything below it as well. The child's entry in its
    // parent's container has to be re-keyed too, or the lookups by name, by id and through the
    // store would disagree.
    ASSERT_EQ(parent->Rename(L"Renamed"), 0);
    EXPECT_EQ(root->GetChildFolder(L"Parent"), nullptr);
    EXPECT_EQ(root->GetChildFolder(L"Renamed"), parent);
    EXPECT_EQ(root->GetChildFolderById("%2FRenamed%2F"), parent);
    EXPECT_EQ(parent->GetChildFolder(L"Child \u00FC/"), child);
    EXPECT_EQ(parent->GetChildFolderById("%2FRenamed%2FChild%20%C3%BC%2F%2F"), child);
    EXPECT_EQ(store->RetrieveFolder("%2FRenamed%2FChild%20%C3%BC%2F%2F"), child);
    EXPECT_EQ(root->GetChildFolder(L"Filler 49"), store->RetrieveFolder("%2FFiller%2049%2F"));
    EXPECT_EQ(root->GetChildFolder(L"Missing"), nullptr);

    // Without the fixed-id child every child is keyed by its name again.
    ASSERT_TRUE(root->RemoveChildById("fixed"));
    EXPECT_EQ(root->GetChildFolder(L"Fixed"), nullptr);
    EXPECT_EQ(root->GetChildFolder(L"Missing"), nullptr);
    auto twin = store->AddFolder(root, L"Filler 7");
    ASSERT_TRUE(twin);
    // "Filler 7" was already added by the loop, so the newcomer takes the suffix, and the plain
    // name keeps leading to the older folder.
    EXPECT_EQ(twin->GetDisplayName(true), L"Filler 7 (1)");
    EXPECT_EQ(root->GetChildFolder(L"Filler 7 (1)"), twin);
    EXPECT_NE(root->GetChildFolder(L"Filler 7"), twin);
    // After a rename the old name must stop matching, and the new one must count as taken for
    // MakeUniqueChildName, which therefore answers "Twin (1)".
    ASSERT_EQ(twin->Rename(L"Twin"), 0);
    EXPECT_EQ(root->GetChildFolder(L"Filler 7 (1)"), nullptr);
    EXPECT_EQ(root->GetChildFolder(L"Twin"), twin);
    std::wstring unique = L"Twin";
    EXPECT_EQ(root->MakeUniqueChildName(unique), L"Twin (1)");
}

TEST_F(FolderBaseTest, BaseDefaultsWriteNothing) {
    auto a = store->AddFolder(root, L"A");
    auto asset = MakeScriptedAsset(MakeItems(1)[0]);
    // The qualified call skips virtual dispatch, so the base implementation runs even if the
    // scripted folder overrides it. CreateIterator below is called the same way.
    AddAssetResult r = a->AssetFolderBase::AddAsset(asset, nullptr, nullptr, nullptr, "t");
    EXPECT_EQ(r.status, AddStatus::NotWritten);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(a->AssetFolderBase::CreateIterator(0, nullptr, nullptr, nullptr), nullptr);
    std::shared_ptr<IAsset> found;
    EXPECT_EQ(a->RetrieveAsset("x", nullptr, nullptr, found), 2);
    EXPECT_TRUE(a->BeginWrite(nullptr, nullptr, nullptr));
    EXPECT_EQ(a->FolderReservedC(), 2);
    // The sender type id is shared between folders and differs from the store's, so a receiver can
    // tell the two kinds of sender apart.
    EXPECT_EQ(a->GetSenderTypeId(), root->GetSenderTypeId());
    EXPECT_NE(a->GetSenderTypeId(), store->GetSenderTypeId());
}

TEST_F(FolderBaseTest, CreateEndWriteAndAttributesPostNotifications) {
    auto a = store->AddFolder(root, L"A");
    // Built after the folder was added, so the counts below cover just the calls under test.
    NotificationRecorder recorder;
    // The base version looks up the given id and does not create anything: the id of A yields the
    // existing folder, and "%2FZ%2F" matches none and yields null.
    EXPECT_EQ(root->AssetFolderBase::CreateAssetFolder(L"A", FolderType::Mail, a->GetFolderId()), a);
    EXPECT_EQ(root->AssetFolderBase::CreateAssetFolder(L"Z", FolderType::Mail, "%2FZ%2F"), nullptr);
    auto created = recorder.Of<AssetFolderCreateNotification>();
    ASSERT_EQ(created.size(), 2u);
    // The notification holds its folder weakly, so a receiver has to lock it and cope with null.
    EXPECT_EQ(created[0]->GetFolder().lock(), a);
    EXPECT_EQ(created[1]->GetFolder().lock(), nullptr);  // posted also when nothing was found

    EXPECT_EQ(a->EndWrite(nullptr, nullptr, nullptr), 0);
    auto updates = recorder.Of<AssetStoreUpdateContentNotification>();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]->GetFolderIds(), std::set<std::string>{"%2FA%2F"});
    EXPECT_EQ(updates[0]->GetStore().lock(), store);

    a->SetAttributes(FolderAttribute::ExcludeFromSavedState);
    EXPECT_EQ(a->GetAttributes(), FolderAttribute::ExcludeFromSavedState);
    auto attrs = recorder.Of<AssetFolderAttributeUpdateNotification>();
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0]->GetFolderId(), "%2FA%2F");
}

TEST_F(FolderBaseTest, SetAttributesWithoutSharedOwnerRaisesAfterStoring) {
    AssetFolderBase loose(L"x", "", nullptr, nullptr, false);
    // The value is stored first, then the notification needs a shared_ptr to the folder. An object
    // on the stack has no such owner, so shared_from_this throws, yet the new attributes stay
    // readable.
    EXPECT_THROW(loose.SetAttributes(3), std::bad_weak_ptr);
    EXPECT_EQ(loose.GetAttributes(), 3);
}

TEST_F(FolderBaseTest, DeleteDetachesAndNotifies) {
    auto a = store->AddFolder(root, L"A");
    NotificationRecorder recorder;
    // The root cannot be deleted. Its refusal posts nothing, which is why a single delete
    // notification is expected below.
    EXPECT_EQ(root->Delete(), 2);
    EXPECT_EQ(a->Delete(), 0);
    EXPECT_EQ(root->GetChildFolderCount(), 0u);
    auto deleted = recorder.Of<AssetFolderDeleteNotification>();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->GetFolderId(), "%2FA%2F");
}

TEST_F(FolderBaseTest, RenameUpdatesSubTreeAndLookups) {
    auto a = store->AddFolder(root, L"A");
    auto sub = store->AddFolder(a, L"Sub");
    store->AddFolder(root, L"Taken");
    NotificationRecorder recorder;

    // Renaming to the current name counts as success but posts nothing. A sibling's name is
    // refused with 2 and, unlike when attaching, is not made unique with a suffix. The root cannot
    // be renamed.
    EXPECT_EQ(a->Rename(L"A"), 0);
    EXPECT_EQ(a->Rename(L"Taken"), 2);
    EXPECT_EQ(root->Rename(L"Root"), 2);
    EXPECT_EQ(recorder.Count(AssetFolderAttributeUpdateNotification::TypeId()), 0u);

    EXPECT_EQ(a->Rename(L"Zed"), 0);
    // Path and id of the sub-folder follow, and the store finds it under the new id.
    EXPECT_EQ(sub->GetFullPath(), L"/Zed/Sub/");
    EXPECT_EQ(store->RetrieveFolder("%2FZed%2FSub%2F"), sub);
    EXPECT_EQ(root->GetChildFolderById("%2FZed%2F"), a);
    // Removing by the new id works only if root's container was re-keyed by the rename.
    EXPECT_TRUE(root->RemoveChildById("%2FZed%2F"));
    auto attrs = recorder.Of<AssetFolderAttributeUpdateNotification>();
    // One notification for the whole renamed tree, already carrying the new id; the sub-folder
    // does not post its own.
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0]->GetFolderId(), "%2FZed%2F");
    // A new folder may now take the old name.
    EXPECT_TRUE(store->AddFolder(root, L"A"));
    EXPECT_EQ(root->GetChildFolder(L"A")->GetFolderId(), "%2FA%2F");
}

TEST_F(FolderBaseTest, MoveToCases) {
    auto a = store->AddFolder(root, L"A");
    auto b = store->AddFolder(root, L"B");
    auto sub = store->AddFolder(a, L"Sub");
    auto deep = store->AddFolder(sub, L"Deep");
    // A and B each get a "Clash", so moving one of them to the other parent collides.
    store->AddFolder(b, L"Clash");
    auto clash = store->AddFolder(a, L"Clash");
    auto other = ScriptedSourceStore::Create(L"Other");
    auto foreign = other->AddFolder(nullptr, L"Foreign");
    NotificationRecorder recorder;

    EXPECT_EQ(sub->MoveTo(a), 0);  // already there
    EXPECT_EQ(recorder.Count(AssetFolderMoveNotification::TypeId()), 0u);

    // One refused move: line is a fragment that must appear on stderr, and what names the case
    // when a check fails.
    struct Refused {
        const char* what;
        ScriptedSourceFolderPtr folder;
        std::shared_ptr<IAssetFolderMutable> destination;
        const char* line;
    };
    const Refused refused[] = {
        {"same name at destination", clash, b, "ERROR: Couldn't move folder Clash[%2FA%2FClash%2F] under %2FB%2F\n"},
        {"no destination", sub, nullptr, "under [Not Found]\n"},
        {"root", root, b, "ERROR: Couldn't move folder"},
        {"into own sub-tree", a, deep, "ERROR: Couldn't move folder A[%2FA%2F]"},
        {"into another store", sub, foreign, "ERROR: Couldn't move folder Sub"},
    };
    for (const auto& r : refused) {
        testing::internal::CaptureStderr();
        // A refused move answers 2 and must not detach the folder first, or it would be left
        // outside the tree. The lookups after the loop check that the old ids still lead to the
        // same objects.
        EXPECT_EQ(r.folder->MoveTo(r.destination), 2) << r.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.line), std::string::npos) << r.what << ": " << err;
    }
    // Nothing was lost on the way.
    EXPECT_EQ(store->RetrieveFolder("%2FA%2FSub%2FDeep%2F"), deep);
    EXPECT_EQ(store->RetrieveFolder("%2FA%2FClash%2F"), clash);
    EXPECT_EQ(recorder.Count(AssetFolderMoveNotification::TypeId()), 0u);

    // The sub-tree moves as a unit: Deep goes from "/A/Sub/Deep/" to "/B/Sub/Deep/" and is found
    // under its new id, A keeps only Clash, and one notification covers it all.
    EXPECT_EQ(sub->MoveTo(b), 0);
    EXPECT_EQ(deep->GetFullPath(), L"/B/Sub/Deep/");
    EXPECT_EQ(ChildNames(a), std::vector<std::wstring>{L"Clash"});
    EXPECT_EQ(store->RetrieveFolder("%2FB%2FSub%2FDeep%2F"), deep);
    EXPECT_EQ(recorder.Count(AssetFolderMoveNotification::TypeId()), 1u);
}
