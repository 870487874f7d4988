#pragma once
// The folder tree's generic node: a parent link, an ordered child list, a data
// object and a "live" flag that hides a node without removing it. Only live
// children count for the child queries (numberOfChildren, children,
// childAtIndex); the list operations see all children.
//
// Nodes are owned by shared pointers (parents own their children); the parent
// link is weak, so a removed or released parent is never reached through it.
// Walks over the tree are iterative: a tree many thousands of levels deep is
// handled, built and released without deep recursion. Main thread only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace menvara::controllers {

// What a node carries.
class TreeNodeData {
public:
    virtual ~TreeNodeData() = default;
    // Order for sorting: negative, 0 or positive. Data without an order of its
    // own answers 0, so sorting keeps such nodes in their order.
    virtual int Compare(const TreeNodeData& /*other*/) const { return 0; }
    virtual std::string Description() const = 0;
};

class TreeNode : public std::enable_shared_from_this<TreeNode> {
public:
    using Ptr = std::shared_ptr<TreeNode>;
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    // A new node with the data, no parent and no children; live, a leaf.
    static Ptr TreeNodeWithData(std::shared_ptr<TreeNodeData> data);
    // A new node with the data, the parent (not owned) and the given children
    // (their parent links are left as they are).
    static Ptr Create(std::shared_ptr<TreeNodeData> data, const Ptr& parent, std::vector<Ptr> children);
    ~TreeNode();

    Ptr NodeParent() const { return m_parent.lock(); }
    void SetNodeParent(const Ptr& parent) { m_parent = parent; }
    const std::shared_ptr<TreeNodeData>& NodeData() const { return m_data; }
    void SetNodeData(std::shared_ptr<TreeNodeData> data) { m_data = std::move(data); }
    // Every child, shown or not.
    const std::vector<Ptr>& NodeChildren() const { return m_children; }

    bool IsLive() const { return m_live; }
    void SetIsLive(bool live) { m_live = live; }
    // Whether the node had no children when last computed: insertions and
    // removals count all children, Children() the live ones.
    bool IsLeaf() const { return m_leaf; }

    void AddChild(const Ptr& child);
    // An index past the end throws std::out_of_range and changes nothing.
    void InsertChild(const Ptr& child, size_t index);
    void InsertChildren(const std::vector<Ptr>& children, size_t index);
    // Removes every child identical to one of the given nodes and clears the
    // parent link of each node removed.
    void RemoveChildrenIdenticalTo(const std::vector<Ptr>& children);
    // Removes the child when it is one; updates IsLeaf in any case.
    void RemoveChild(const Ptr& child);
    void RemoveFromParent();
    // Empties the child list; the former children no longer have a parent.
    void RemoveAllChildren();

    // Position in the full child list, or kNotFound. Nodes are equal only to
    // themselves, so both answer the same.
    size_t IndexOfChild(const TreeNode* child) const;
    size_t IndexOfChildIdenticalTo(const TreeNode* child) const;

    // The number of live children.
    size_t NumberOfChildren() const;
    // The live children in order; also sets IsLeaf to whether there is none.
    std::vector<Ptr> Children();
    // A copy of the full child list.
    std::vector<Ptr> AllChildren() const { return m_children; }
    // The live child at that position among the live children, or none past the end.
    Ptr ChildAtIndex(size_t index) const;
    // First and last of the full child list; none for a node without children.
    Ptr FirstChild() const;
    Ptr LastChild() const;

    // True when the node is `node` or one of its descendants.
    bool IsDescendantOfNode(const TreeNode* node) const;
    bool IsDescendantOfNodeInArray(const std::vector<Ptr>& nodes) const;

    // The top-most nodes among the given ones, in the order they were reached.
    static std::vector<Ptr> MinimumNodeCoverFromNodesInArray(const std::vector<Ptr>& nodes);

    // Sorts every child list of the subtree with Compare (stable).
    void RecursiveSortChildren();
    int Compare(const TreeNode& other) const;

    // "TreeNode 0x... - nodeData: <the data's description>".
    std::string Description() const;

    struct PrivateTag {};
    explicit TreeNode(PrivateTag) {}

private:
    void UpdateLeaf() { m_leaf = m_children.empty(); }

    std::weak_ptr<TreeNode> m_parent;
    std::shared_ptr<TreeNodeData> m_data;
    std::vector<Ptr> m_children;
    bool m_live = true;
    bool m_leaf = true;
};

}  // namespace menvara::controllers
