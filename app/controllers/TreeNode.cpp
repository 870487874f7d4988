/*
 * Keeps a tree in two halves that must agree: a parent owns its children through shared pointers,
 * and a child points back weakly. Insertions and removals update both halves and then recompute
 * the leaf flag from the full list, while the live queries skip hidden nodes. Sorting and release
 * work from a pending list instead of recursion; ancestor questions climb the weak links.
 */
#include "app/controllers/TreeNode.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/controllers/ArrayHelpers.h"

namespace menvara::controllers {

TreeNode::Ptr TreeNode::TreeNodeWithData(std::shared_ptr<TreeNodeData> data) {
    return Create(std::move(data), nullptr, {});
}

TreeNode::Ptr TreeNode::Create(std::shared_ptr<TreeNodeData> data, const Ptr& parent, std::vector<Ptr> children) {
    // Shared ownership from the start is what weak_from_this and shared_from_this rely on later.
    // Only the new node's own link is set: the parent's child list does not gain it.
    auto node = std::make_shared<TreeNode>(PrivateTag{});
    node->m_data = std::move(data);
    node->m_parent = parent;
    node->m_children = std::move(children);
    return node;
}

TreeNode::~TreeNode() {
    // Release the subtree level by level instead of through nested destructors.
    std::vector<Ptr> pending = std::move(m_children);
    while (!pending.empty()) {
        Ptr node = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means this local pointer is the last reference, so the node dies at the end
        // of the pass. Taking its children first leaves its destructor an empty list; a node held
        // elsewhere keeps its subtree.
        if (node && node.use_count() == 1) {
            for (Ptr& child : node->m_children) pending.push_back(std::move(child));
            node->m_children.clear();
        }
    }
}

void TreeNode::AddChild(const Ptr& child) { InsertChild(child, m_children.size()); }

void TreeNode::InsertChild(const Ptr& child, size_t index) { InsertChildren({child}, index); }

void TreeNode::InsertChildren(const std::vector<Ptr>& children, size_t index) {
    std::vector<Ptr> nodes;
    for (const Ptr& child : children)
        if (child) nodes.push_back(child);
    // The list changes before any parent link, so an index that throws leaves the links as they
    // were.
    InsertObjectsFromArray(m_children, nodes, index);
    for (const Ptr& child : nodes) child->m_parent = weak_from_this();
    UpdateLeaf();
}

void TreeNode::RemoveChildrenIdenticalTo(const std::vector<Ptr>& children) {
    // Keeps the order of the remaining children and moves the removed ones intact to the tail,
    // where their links can still be cleared; std::remove_if would not preserve them there.
    auto removed = std::stable_partition(m_children.begin(), m_children.end(), [&](const Ptr& child) {
        return !ContainsObjectIdenticalTo(children, child.get());
    });
    for (auto it = removed; it != m_children.end(); ++it)
        if (*it) (*it)->m_parent.reset();
    m_children.erase(removed, m_children.end());
    UpdateLeaf();
}

void TreeNode::RemoveChild(const Ptr& child) {
    if (IndexOfChild(child.get()) != kNotFound) RemoveChildrenIdenticalTo({child});
    UpdateLeaf();
}

void TreeNode::RemoveFromParent() {
    // The two shared pointers keep parent and child alive through the call, even when the parent's
    // list held the last other reference to this node.
    if (Ptr parent = NodeParent()) parent->RemoveChild(shared_from_this());
}

void TreeNode::RemoveAllChildren() {
    for (const Ptr& child : m_children)
        if (child) child->m_parent.reset();
    m_children.clear();
    UpdateLeaf();
}

size_t TreeNode::IndexOfChild(const TreeNode* child) const { return IndexOfChildIdenticalTo(child); }

size_t TreeNode::IndexOfChildIdenticalTo(const TreeNode* child) const {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child) return i;
    return kNotFound;
}

size_t TreeNode::NumberOfChildren() const {
    return static_cast<size_t>(
        std::count_if(m_children.begin(), m_children.end(), [](const Ptr& c) { return c && c->m_live; }));
}

std::vector<TreeNode::Ptr> TreeNode::Children() {
    std::vector<Ptr> live;
    for (const Ptr& child : m_children)
        if (child && child->m_live) live.push_back(child);
    m_leaf = live.empty();
    return live;
}

TreeNode::Ptr TreeNode::ChildAtIndex(size_t index) const {
    for (const Ptr& child : m_children) {
        // Hidden children use up no index. With a hidden A before live B and C, index 1 gives C,
        // while IndexOfChild puts C at 2, so the two kinds of index must not be mixed.
        if (!child || !child->m_live) continue;
        if (index == 0) return child;
        --index;
    }
    return nullptr;
}

TreeNode::Ptr TreeNode::FirstChild() const { return m_children.empty() ? nullptr : m_children.front(); }

TreeNode::Ptr TreeNode::LastChild() const { return m_children.empty() ? nullptr : m_children.back(); }

bool TreeNode::IsDescendantOfNode(const TreeNode* node) const {
    if (!node) return false;
    const TreeNode* current = this;
    Ptr hold;  // keeps the ancestor being looked at alive
    while (current) {
        if (current == node) return true;
        // The next parent is locked before the old hold is released, so current is still valid
        // while its link is read.
        hold = current->NodeParent();
        current = hold.get();
    }
    return false;
}

bool TreeNode::IsDescendantOfNodeInArray(const std::vector<Ptr>& nodes) const {
    return std::any_of(nodes.begin(), nodes.end(), [this](const Ptr& n) { return IsDescendantOfNode(n.get()); });
}

std::vector<TreeNode::Ptr> TreeNode::MinimumNodeCoverFromNodesInArray(const std::vector<Ptr>& nodes) {
    std::vector<Ptr> work;
    for (const Ptr& n : nodes)
        if (n) work.push_back(n);
    std::vector<Ptr> cover;
    auto removeAll = [&work](const TreeNode* node) {
        work.erase(std::remove_if(work.begin(), work.end(), [node](const Ptr& p) { return p.get() == node; }),
                   work.end());
    };
    while (!work.empty()) {
        Ptr node = work.front();
        work.erase(work.begin());
        // Climbs while the parent is also among the remaining nodes, dropping each node passed.
        // For A over B over C and the input C, B, A, it goes from C to A, and the cover is A
        // alone.
        for (Ptr parent = node->NodeParent(); parent && ContainsObjectIdenticalTo(work, parent.get());
             parent = node->NodeParent()) {
            removeAll(node.get());
            node = parent;
            if (!node->NodeParent()) break;
        }
        // Handles gaps in the input: for A, C the climb from C stops at once because B is not
        // listed, and C is dropped since A is already in the cover.
        if (!node->IsDescendantOfNodeInArray(cover)) cover.push_back(node);
        removeAll(node.get());
    }
    return cover;
}

void TreeNode::RecursiveSortChildren() {
    // Plain pointers are enough here: sorting only reorders the lists, so the parents keep owning
    // the nodes.
    std::vector<TreeNode*> pending{this};
    while (!pending.empty()) {
        TreeNode* node = pending.back();
        pending.pop_back();
        std::stable_sort(node->m_children.begin(), node->m_children.end(), [](const Ptr& a, const Ptr& b) {
            return a && b && a->Compare(*b) < 0;
        });
        for (const Ptr& child : node->m_children)
            if (child) pending.push_back(child.get());
    }
}

int TreeNode::Compare(const TreeNode& other) const {
    if (!m_data || !other.m_data) return 0;
    return m_data->Compare(*other.m_data);
}

std::string TreeNode::Description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("TreeNode ") + address + " - nodeData: " + (m_data ? m_data->Description() : "(null)");
}

}  // namespace menvara::controllers
