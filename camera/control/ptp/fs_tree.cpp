// FsTree: folder hierarchy from an object property list, built in two passes (collect every
// object with its parent, then link), since a camera may list a child before its folder. Each
// object starts from empty values: a property it lacks never inherits the previous object's.
// Walks are iterative, so a deep or hostile tree cannot exhaust the stack.
#include "ptp/fs_tree.h"

#include "sdk_log.h"

namespace wcam {

namespace {

constexpr uint16_t kPropFormat = 0xDC02;
constexpr uint16_t kPropParent = 0xDC0B;
constexpr uint16_t kPropName = 0xDC44;
constexpr uint16_t kFormatAssociation = 0x3001;

}  // namespace

FsTree::FsTree(const std::vector<ptp::PropListEntry> &entries)
{
    Node &root = nodes_[0];
    root.name.assign(1, '/');
    root.isFolder = true;
    std::vector<uint32_t> order;
    std::map<uint32_t, Node> listed;
    collect(entries, order, listed);
    link(order, listed);
}

void FsTree::collect(const std::vector<ptp::PropListEntry> &entries, std::vector<uint32_t> &order,
                     std::map<uint32_t, Node> &listed) const
{
    if (entries.empty())
        return;
    uint32_t current = entries.front().handle;
    Node node;
    // Object by object only for a short list: a long one is logged by its size once built.
    const bool logEach = entries.size() <= kLogEachUpTo;
    auto complete = [&] {
        if (logEach)
            sdkLog(kChannelPtp, kLevelVerbose, "FsTree", "handle: %u, isFolder: %d, filename: %s, parent: %u\n",
                   current, node.isFolder ? 1 : 0, node.name.c_str(), node.parent);
        // The root is not an object; a handle listed twice would make a second parent.
        if (current != 0 && listed.emplace(current, node).second)
            order.push_back(current);
        node = Node{};
    };
    for (const auto &e : entries) {
        if (e.handle != current) {
            complete();
            current = e.handle;
        }
        switch (e.code) {
        case kPropName: node.name = e.value.str; break;
        case kPropParent: node.parent = uint32_t(e.value.u); break;
        case kPropFormat: node.isFolder = e.value.u == kFormatAssociation; break;
        default: break;
        }
    }
    complete();
}

void FsTree::link(const std::vector<uint32_t> &order, std::map<uint32_t, Node> &listed)
{
    // Depth of each object that reaches the root through folders (the root's children are at
    // depth 1), -1 for one that does not, kWalking while on the walk in progress; absent while
    // not yet known. Each object is walked once, so a long chain costs no more than its length.
    constexpr int kWalking = -2;
    std::map<uint32_t, int> depth;
    depth[0] = 0;
    std::vector<uint32_t> chain;
    for (uint32_t start : order) {
        // Walk up until a settled object, a parent that is missing or no folder, or a cycle.
        chain.clear();
        uint32_t h = start;
        int known = -1;
        for (;;) {
            if (auto d = depth.find(h); d != depth.end()) {
                known = d->second;  // kWalking: the parents lead back into this walk
                break;
            }
            depth[h] = kWalking;
            chain.push_back(h);
            const Node &n = listed.at(h);
            if (n.parent != 0) {
                auto p = listed.find(n.parent);
                if (p == listed.end() || !p->second.isFolder)
                    break;  // the parent is not in the list, or is a file
            }
            h = n.parent;
        }
        // Settle the walk from the top down: below a refused object, or too deep, is refused.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            known = known < 0 || known >= kMaxDepth ? -1 : known + 1;
            depth[*it] = known;
        }
    }
    size_t unplaced = 0;
    for (uint32_t h : order) {
        if (depth.at(h) < 0) {
            if (++unplaced <= kLogEachUpTo)
                sdkLog(kChannelPtp, kLevelError, "FsTree", "addItem: parent not found\n");
            continue;
        }
        Node &n = listed.at(h);
        Node &parent = n.parent == 0 ? nodes_.at(0) : nodes_[n.parent];
        (n.isFolder ? parent.folders : parent.files).push_back(h);
        Node &mine = nodes_[h];
        mine.name = std::move(n.name);
        mine.isFolder = n.isFolder;
        mine.parent = n.parent;
    }
    if (unplaced > kLogEachUpTo)
        sdkLog(kChannelPtp, kLevelError, "FsTree", "addItem: parent not found for %zu objects in all\n", unplaced);
}

std::string FsTree::getPath(uint32_t handle) const
{
    auto it = nodes_.find(handle);
    if (it == nodes_.end()) {
        sdkLog(kChannelPtp, kLevelError, "fsTree", "search folder error");
        return "";
    }
    if (handle == 0)
        return "/";
    // Only objects that reach the root within kMaxDepth entered the tree.
    std::vector<const std::string *> names;
    for (int depth = 0; handle != 0 && depth < kMaxDepth; ++depth) {
        const Node &n = nodes_.at(handle);
        names.push_back(&n.name);
        handle = n.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path.push_back('/');
        path.append(**it);
    }
    return path;
}

void FsTree::printTree() const
{
    if (sdkLogLevelOff(kChannelPtp, kLevelInfo) != 0)
        return;
    if (nodes_.size() > kLogEachUpTo) {
        size_t folders = 0;
        for (const auto &[handle, node] : nodes_)
            folders += handle != 0 && node.isFolder;
        sdkLog(kChannelPtp, kLevelInfo, "fsTree", "File System Tree: %zu folders, %zu files", folders,
               nodes_.size() - 1 - folders);
        return;
    }
    sdkLogWrite(kChannelPtp, kLevelInfo, "fsTree", "\nprint File System Tree:");
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        uint32_t h = stack.back();
        stack.pop_back();
        const Node &n = nodes_.at(h);
        sdkLog(kChannelPtp, kLevelInfo, "fsTree", "cur: %s, %s\n", n.name.c_str(), getPath(h).c_str());
        for (uint32_t f : n.files)
            sdkLog(kChannelPtp, kLevelInfo, "fsTree", "file: %s, %s\n", nodes_.at(f).name.c_str(), getPath(f).c_str());
        for (auto it = n.folders.rbegin(); it != n.folders.rend(); ++it)
            stack.push_back(*it);
    }
}

}  // namespace wcam
