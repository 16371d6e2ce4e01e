// FsTree: folder hierarchy from an object property list. Each object starts from empty values:
// a property it lacks never inherits the previous object's. Walks are iterative, so a deep or
// hostile tree cannot exhaust the stack.
#include "ptp/fs_tree.h"

#include "sdk_log.h"

namespace wcam {

namespace {

constexpr uint16_t kPropFormat = 0xDC02;
constexpr uint16_t kPropParent = 0xDC0B;
constexpr uint16_t kPropName = 0xDC44;
constexpr uint16_t kFormatAssociation = 0x3001;
constexpr int kMaxDepth = 64;

}  // namespace

FsTree::FsTree(const std::vector<ptp::PropListEntry> &entries)
{
    Node &root = nodes_[0];
    root.name.assign(1, '/');
    root.isFolder = true;
    if (!entries.empty())
        buildTree(entries);
}

void FsTree::buildTree(const std::vector<ptp::PropListEntry> &entries)
{
    uint32_t current = entries.front().handle;
    std::string name;
    uint32_t parent = 0;
    bool isFolder = false;
    auto complete = [&] {
        sdkLog(kChannelPtp, kLevelVerbose, "FsTree", "handle: %u, isFolder: %d, filename: %s, parent: %u\n", current,
               isFolder ? 1 : 0, name.c_str(), parent);
        addItem(current, isFolder, name, parent);
        name.clear();
        parent = 0;
        isFolder = false;
    };
    for (const auto &e : entries) {
        if (e.handle != current) {
            complete();
            current = e.handle;
        }
        switch (e.code) {
        case kPropName: name = e.value.str; break;
        case kPropParent: parent = uint32_t(e.value.u); break;
        case kPropFormat: isFolder = e.value.u == kFormatAssociation; break;
        default: break;
        }
    }
    if (current != 0)
        complete();
}

void FsTree::addItem(uint32_t handle, bool isFolder, const std::string &name, uint32_t parent)
{
    if (handle == 0 || nodes_.count(handle))
        return;  // the root, or a handle listed twice (it would make a second parent)
    auto p = nodes_.find(parent);
    if (p == nodes_.end() || !p->second.isFolder) {
        sdkLog(kChannelPtp, kLevelError, "FsTree", "addItem: parent not found\n");
        return;
    }
    (isFolder ? p->second.folders : p->second.files).push_back(handle);
    Node n;
    n.name = name;
    n.isFolder = isFolder;
    n.parent = parent;
    nodes_[handle] = std::move(n);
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
    // A parent always entered the tree before its child, so the walk up ends at the root.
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
