// Union-find over the elements 0 ... n-1 with union by size and path compression. Copies
// share one representation.
#pragma once

#include "lib/export.h"

#include <cstdint>
#include <ostream>

namespace braxel {

class KESTRO_EXPORT DisjointSets {
public:
    explicit DisjointSets(int n); // n singletons; a negative n throws std::invalid_argument
    DisjointSets(const DisjointSets& o);
    DisjointSets& operator=(const DisjointSets& o);
    ~DisjointSets();

    int size(int i);     // 0 when i is out of range
    int findRoot(int i); // -1 when i is out of range
    bool related(int i, int j);
    bool singleton(int i) const;
    bool id(int i) const; // i is a root
    void rootUnion(int a, int b);
    int numGroups(int withSingletons) const;

    // Groups of two or more elements: groups[0] = {G, root_1 ... root_G} with the roots
    // ascending, groups[g] = {size, elements ...}. Owned by the caller; free with freeDJsubsets.
    int** subsets();
    static void freeDJsubsets(int** groups);

    // Heap sort of v[0 ... n-1] ascending by root key (an element's parent entry, or itself
    // for a root), and the sift-down of the 1-based heap v over positions start ... end.
    void hsortFlat(int* v, int n) const;
    void siftdownFlat(int* v, int start, int end) const;

    std::ostream& dumpArray(std::ostream& os) const;

private:
    bool in_range(int i) const { return i >= 0 && i < *n_; }
    int key(int e) const;
    void release();

    std::int32_t* parent_; // minus the set size for a root, else an element nearer the root
    std::int32_t* uses_;   // holders of this representation
    std::int32_t* n_;
};

} // namespace braxel
