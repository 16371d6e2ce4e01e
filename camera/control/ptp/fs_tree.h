// FsTree: rebuilds the camera's folder hierarchy from one flat object property list, so every
// listed file gets its full camera path. It lives for one listing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ptp/ptp_datasets.h"

namespace wcam {

class FsTree {
public:
    // Builds the tree from `entries` (the caller's; only read during construction). The camera
    // may list an object before its folder. An object that cannot be placed (its parent is
    // missing or not a folder, its parents form a cycle, or it lies deeper than kMaxDepth) and
    // a handle listed a second time stay out of the tree.
    explicit FsTree(const std::vector<ptp::PropListEntry> &entries);

    // "/" for the root (handle 0), "/DCIM/PHOTO" for a folder, "/DCIM/PHOTO/A.JPG" for a file;
    // "" when the handle is not in the tree.
    std::string getPath(uint32_t handle) const;
    bool contains(uint32_t handle) const { return nodes_.count(handle) != 0; }
    // Nodes in the tree, the root included.
    size_t size() const { return nodes_.size(); }
    // Writes the tree to the log (channel ptp, info): node by node up to kLogEachUpTo nodes,
    // past that its counts only (a camera may list hundreds of thousands of objects).
    void printTree() const;

    static constexpr int kMaxDepth = 64;
    static constexpr size_t kLogEachUpTo = 256;

private:
    struct Node {
        std::string name;
        bool isFolder = false;
        uint32_t parent = 0;
        std::vector<uint32_t> folders;  // child folders in list order
        std::vector<uint32_t> files;    // files in list order
    };

    // Every object the list names, with its parent, in list order; the first of a repeated handle.
    void collect(const std::vector<ptp::PropListEntry> &entries, std::vector<uint32_t> &order,
                 std::map<uint32_t, Node> &listed) const;
    // Keeps what reaches the root through folders and hangs each kept object under its parent.
    void link(const std::vector<uint32_t> &order, std::map<uint32_t, Node> &listed);

    std::map<uint32_t, Node> nodes_;  // handle 0 is the root "/"
};

}  // namespace wcam
