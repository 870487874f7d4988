// The tree model: nodes, live children, removal, covers, deep trees and folder rows.
#include <gtest/gtest.h>

#include <string>

#include "app/controllers/ArrayHelpers.h"
#include "app/controllers/FolderNodeData.h"
#include "app/controllers/TreeNode.h"
#include "tests/support/ScriptedStore.h"

using namespace menvara::controllers;
using menvara::platform::TextStyle;

namespace {

// Node data made of one text, which serves both as the sort key and as the description.
struct Label : TreeNodeData {
    explicit Label(std::string t) : text(std::move(t)) {}
    int Compare(const TreeNodeData& other) const override {
        // The cast is unchecked, so every node sorted together has to carry a Label.
        return text.compare(static_cast<const Label&>(other).text);
    }
    std::string Description() const override { return text; }
    std::string text;
};

TreeNode::Ptr Node(const std::string& label) { return TreeNode::TreeNodeWithData(std::make_shared<Label>(label)); }

// Joins the descriptions with commas, so that one string comparison covers both the members and
// their order. It dereferences the data, so nodes without data must not be passed.
std::string Labels(const std::vector<TreeNode::Ptr>& nodes) {
    std::string text;
    for (const auto& n : nodes) text += (text.empty() ? "" : ",") + n->NodeData()->Description();
    return text;
}

TEST(TreeNodeTest, OnlyLiveChildrenCountForTheChildQueries) {
    auto parent = Node("p");
    auto a = Node("a"), b = Node("b"), c = Node("c");
    EXPECT_TRUE(parent->IsLeaf());
    EXPECT_TRUE(a->IsLive());
    parent->AddChild(a);
    parent->AddChild(c);
    // Goes between the two present children, which makes the full order a, b, c.
    parent->InsertChild(b, 1);
    EXPECT_FALSE(parent->IsLeaf());
    EXPECT_EQ(b->NodeParent(), parent);
    // The node stays in the list and keeps its place, but the child queries pass over it: position
    // 1 now means c, and position 2 is past the end and gives null.
    b->SetIsLive(false);
    EXPECT_EQ(parent->NumberOfChildren(), 2u);
    EXPECT_EQ(parent->ChildAtIndex(1), c);
    EXPECT_EQ(parent->ChildAtIndex(2), nullptr);
    EXPECT_EQ(Labels(parent->Children()), "a,c");
    EXPECT_EQ(Labels(parent->AllChildren()), "a,b,c");
    EXPECT_EQ(parent->FirstChild(), a);
    EXPECT_EQ(parent->LastChild(), c);
    // Unlike ChildAtIndex, this counts in the full list, so the child that is not live still has
    // position 1.
    EXPECT_EQ(parent->IndexOfChild(b.get()), 1u);
    // The search goes by identity: a new node with an equal label is not found.
    EXPECT_EQ(parent->IndexOfChildIdenticalTo(Node("b").get()), TreeNode::kNotFound);

    // Children() recomputes IsLeaf from the live ones.
    a->SetIsLive(false);
    c->SetIsLive(false);
    EXPECT_TRUE(parent->Children().empty());
    EXPECT_TRUE(parent->IsLeaf());
    EXPECT_EQ(parent->NumberOfChildren(), 0u);
}

TEST(TreeNodeTest, InsertingSeveralChildrenKeepsTheirOrder) {
    auto parent = Node("p");
    parent->AddChild(Node("a"));
    parent->AddChild(Node("e"));
    // The index is where the first new child goes and the others follow it, so a,e becomes
    // a,b,c,d,e.
    parent->InsertChildren({Node("b"), Node("c"), Node("d")}, 1);
    EXPECT_EQ(Labels(parent->AllChildren()), "a,b,c,d,e");
    for (const auto& child : parent->AllChildren()) EXPECT_EQ(child->NodeParent(), parent);
    // Position 9 lies beyond the five children. The insertion throws and leaves the list as it
    // was.
    EXPECT_THROW(parent->InsertChild(Node("x"), 9), std::out_of_range);
    EXPECT_EQ(parent->AllChildren().size(), 5u);
}

TEST(TreeNodeTest, RemovalClearsParentLinksAndEmptyNodesAnswerNone) {
    auto parent = Node("p"), other = Node("o");
    auto a = Node("a"), b = Node("b"), stranger = Node("s");
    parent->AddChild(a);
    parent->AddChild(b);
    other->AddChild(stranger);

    parent->RemoveChild(stranger);  // not a child: nothing changes
    EXPECT_EQ(parent->AllChildren().size(), 2u);
    // The failed removal must not cut the link to the node's real parent either.
    EXPECT_EQ(stranger->NodeParent(), other);

    a->RemoveFromParent();
    EXPECT_EQ(a->NodeParent(), nullptr);
    EXPECT_EQ(Labels(parent->AllChildren()), "b");

    parent->RemoveAllChildren();
    EXPECT_EQ(b->NodeParent(), nullptr);
    EXPECT_TRUE(parent->IsLeaf());
    EXPECT_EQ(parent->FirstChild(), nullptr);
    EXPECT_EQ(parent->LastChild(), nullptr);
    EXPECT_EQ(parent->ChildAtIndex(0), nullptr);

    // A released parent is never reached through a child's link.
    auto orphan = Node("x");
    {
        // This is the only owner of the parent, which therefore dies at the end of the block while
        // its child lives on.
        auto gone = Node("gone");
        gone->AddChild(orphan);
    }
    EXPECT_EQ(orphan->NodeParent(), nullptr);
    // A node counts as its own descendant, even without any parent.
    EXPECT_TRUE(orphan->IsDescendantOfNode(orphan.get()));
}

TEST(TreeNodeTest, MinimumCoverKeepsTheTopMostNodes) {
    // The tree built below has p and q under root, c under p, and g under c.
    auto root = Node("root"), p = Node("p"), c = Node("c"), g = Node("g"), q = Node("q");
    root->AddChild(p);
    root->AddChild(q);
    p->AddChild(c);
    c->AddChild(g);
    EXPECT_TRUE(g->IsDescendantOfNode(p.get()));
    EXPECT_TRUE(p->IsDescendantOfNode(p.get()));
    EXPECT_FALSE(p->IsDescendantOfNode(g.get()));
    // One ancestor in the list is enough: q is none, c is.
    EXPECT_TRUE(g->IsDescendantOfNodeInArray({q, c}));

    // The parent of c is listed, so c is covered by it although it comes first.
    EXPECT_EQ(Labels(TreeNode::MinimumNodeCoverFromNodesInArray({c, p})), "p");
    // From g the listed parents lead through c up to p, which is kept once for all three; q stands
    // on its own branch.
    EXPECT_EQ(Labels(TreeNode::MinimumNodeCoverFromNodesInArray({g, c, p, q})), "p,q");
    // Here p is in the cover before g is looked at, so g is dropped although its parent c is not
    // listed, and the second p adds nothing.
    EXPECT_EQ(Labels(TreeNode::MinimumNodeCoverFromNodesInArray({p, g, p})), "p");
    // An ancestor reached later, not through a chain of listed parents, stays beside it.
    EXPECT_EQ(Labels(TreeNode::MinimumNodeCoverFromNodesInArray({g, p})), "g,p");
    EXPECT_TRUE(TreeNode::MinimumNodeCoverFromNodesInArray({}).empty());
}

TEST(TreeNodeTest, SortingUsesTheDataOrderAndDescriptionsNameTheData) {
    auto root = Node("root"), b = Node("b"), a = Node("a"), b2 = Node("b2"), b1 = Node("b1");
    root->AddChild(b);
    root->AddChild(a);
    b->AddChild(b2);
    b->AddChild(b1);
    // Sorts each level on its own: b,a becomes a,b under the root, and b2,b1 becomes b1,b2 one
    // level down.
    root->RecursiveSortChildren();
    EXPECT_EQ(Labels(root->AllChildren()), "a,b");
    EXPECT_EQ(Labels(b->AllChildren()), "b1,b2");
    EXPECT_NE(root->Description().find(" - nodeData: root"), std::string::npos);
    // A node may be made without data, and its description must cope with that.
    EXPECT_NE(TreeNode::TreeNodeWithData(nullptr)->Description().find("nodeData: (null)"), std::string::npos);
}

TEST(TreeNodeTest, ATwentyThousandDeepChainIsWalkedAndReleasedWithoutRecursion) {
    // Deep enough that a call for each level could exhaust the stack, so walking, sorting and
    // releasing have to work in loops.
    constexpr int kDepth = 20000;
    auto top = Node("top");
    auto bottom = top;
    for (int i = 0; i < kDepth; ++i) {
        auto next = Node("n");
        // Each parent owns its child, so the chain stays alive through the top node while the
        // local pointer moves down.
        bottom->AddChild(next);
        bottom = next;
    }
    EXPECT_TRUE(bottom->IsDescendantOfNode(top.get()));
    EXPECT_TRUE(bottom->IsDescendantOfNodeInArray({Node("x"), top}));
    // The parent of the bottom node is not listed and it comes before the top one, so both stay in
    // the cover.
    EXPECT_EQ(TreeNode::MinimumNodeCoverFromNodesInArray({bottom, top}).size(), 2u);
    top->RecursiveSortChildren();
    top.reset();  // releases the whole chain
    // The test still owns the bottom node, so it outlives the chain, and its link must read as
    // null and not point to a released parent.
    EXPECT_EQ(bottom->NodeParent(), nullptr);
}

TEST(ArrayHelpersTest, IdentityAndInsertion) {
    auto one = std::make_shared<std::string>("same");
    // Equal text in a separate object, which a comparison by value would wrongly take for a
    // member.
    auto twin = std::make_shared<std::string>("same");
    std::vector<std::shared_ptr<std::string>> array{one};
    EXPECT_TRUE(ContainsObjectIdenticalTo(array, one.get()));
    EXPECT_FALSE(ContainsObjectIdenticalTo(array, twin.get()));

    std::vector<int> numbers{1, 5};
    InsertObjectsFromArray(numbers, {2, 3, 4}, 1);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
    // Inserting nothing is allowed and changes nothing.
    InsertObjectsFromArray(numbers, {}, 0);
    EXPECT_EQ(numbers.size(), 5u);
}

// ---- Folder rows ----------------------------------------------------------------

using namespace menvara::test;
namespace FolderType = DrovaneMIMEEngineCommon::FolderType;
namespace StoreType = DrovaneMIMEEngineCommon::StoreType;

TEST(FolderNodeDataTest, RowTextsFollowTheFolderTypeAndCount) {
    // The name contains markup characters, so a row that interpreted them would show a different
    // text.
    auto store = ScriptedSourceStore::Create(L"Archive <b>2024</b>.olm");
    auto ordinary = store->AddFolder(nullptr, L"Projects", FolderType::Ordinary);
    // The three folders cover a known count of 12, an unknown one given as -1, and zero.
    ordinary->SetItemCountForTest(12);
    auto unknown = store->AddFolder(nullptr, L"Later", FolderType::Contacts);
    unknown->SetItemCountForTest(-1);
    auto empty = store->AddFolder(nullptr, L"Empty", FolderType::Calendar);
    empty->SetItemCountForTest(0);

    FolderNodeData projects(ordinary);
    // An ordinary folder is reported as a mail folder, while contacts below keep their own type.
    EXPECT_EQ(projects.FolderType(), FolderType::Mail);
    EXPECT_TRUE(projects.IsSelected());
    EXPECT_EQ(projects.ContentCount(), 12);
    EXPECT_EQ(projects.GetFolder(), ordinary);
    // The row has two runs, the name and the count, each with its own style. The count run brings
    // two leading spaces, whereas the plain description uses one.
    ASSERT_EQ(projects.AttributedDescription().Runs().size(), 2u);
    EXPECT_EQ(projects.AttributedDescription().Runs()[0].text, "Projects");
    EXPECT_EQ(projects.AttributedDescription().Runs()[0].style, FolderNodeData::NameStyle());
    EXPECT_EQ(projects.AttributedDescription().Runs()[1].text, "  [12]");
    const TextStyle& count = projects.AttributedDescription().Runs()[1].style;
    EXPECT_EQ(count.font, TextStyle::Font::BoldSystem);
    EXPECT_EQ(count.pointSize, 12);
    EXPECT_EQ(count.color, (menvara::platform::Color{0.22, 0.48, 0.74, 1.0}));
    EXPECT_EQ(projects.Description(), "Projects [12]");

    FolderNodeData later(unknown), nothing(empty);
    // An unknown count is left out of both texts. A count of zero is left out of the row but
    // appears as [0] in the description.
    EXPECT_EQ(later.AttributedDescription().PlainText(), "Later");
    EXPECT_EQ(later.Description(), "Later");
    EXPECT_EQ(later.FolderType(), FolderType::Contacts);
    EXPECT_EQ(nothing.AttributedDescription().PlainText(), "Empty");
    EXPECT_EQ(nothing.Description(), "Empty [0]");

    // A store root is named after its store, as plain text.
    store->Root()->SetItemCountForTest(-1);
    FolderNodeData root(store->Root());
    EXPECT_EQ(root.FolderType(), FolderType::StoreRoot);
    EXPECT_EQ(root.AttributedDescription().PlainText(), "Archive <b>2024</b>.olm");

    // Nodes own their data, the data shares the folder.
    auto node = TreeNode::TreeNodeWithData(std::make_shared<FolderNodeData>(ordinary));
    // The cast is valid because this node was made with folder data just above.
    EXPECT_EQ(std::static_pointer_cast<FolderNodeData>(node->NodeData())->GetFolder(), ordinary);
}

TEST(FolderNodeDataTest, StoresThatCountBytesShowASize) {
    // For these store types the item count is a number of bytes: 1536 / 1024 = 1.5, shown as "1.5
    // KB".
    for (int type : {StoreType::AppleMailMbox, StoreType::EntourageArchive, StoreType::Mbox}) {
        auto store = ScriptedOutputStore::Create(L"Out", "/out", type);
        auto root = std::make_shared<ScriptedSourceFolder>(L"", store, nullptr, FolderType::StoreRoot);
        auto folder = std::make_shared<ScriptedSourceFolder>(L"Inbox", store, root, FolderType::Mail);
        folder->SetItemCountForTest(1536);
        EXPECT_EQ(FolderNodeData(folder).AttributedDescription().PlainText(), "Inbox  [1.5 KB]") << type;
    }
    // The same 1536 under an EML store is a plain number of items and is shown unchanged.
    auto eml = ScriptedOutputStore::Create(L"Out", "/out", StoreType::Eml);
    auto root = std::make_shared<ScriptedSourceFolder>(L"", eml, nullptr, FolderType::StoreRoot);
    auto folder = std::make_shared<ScriptedSourceFolder>(L"Inbox", eml, root, FolderType::Mail);
    folder->SetItemCountForTest(1536);
    EXPECT_EQ(FolderNodeData(folder).AttributedDescription().PlainText(), "Inbox  [1536]");
}

}  // namespace
