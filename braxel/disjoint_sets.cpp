/*
 * Keeps a partition of 0 ... n-1 in one array, where a root holds minus its set's size and other
 * elements point toward their root. Finds shorten the paths they walk, so even size and related
 * write to the array. Copies share array, count and use counter, so a union made through one copy
 * shows in all of them. subsets compresses every path, sorts the members by root and cuts the
 * sorted run into groups.
 */
#include "braxel/disjoint_sets.h"

#include "lib/view.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace braxel {

DisjointSets::DisjointSets(int n) {
    if (n < 0)
        throw std::invalid_argument("DisjointSets: element count " + std::to_string(n) +
                                    " is negative");
    parent_ = new std::int32_t[static_cast<std::size_t>(n)];
    for (int i = 0; i < n; ++i)
        parent_[i] = -1;
    uses_ = new std::int32_t(1);
    n_ = new std::int32_t(n);
}

DisjointSets::DisjointSets(const DisjointSets& o) : parent_(o.parent_), uses_(o.uses_), n_(o.n_) {
    ++*uses_;
}

DisjointSets& DisjointSets::operator=(const DisjointSets& o) {
    ++*o.uses_; // first, so that self-assignment keeps the representation alive
    release();
    parent_ = o.parent_;
    uses_ = o.uses_;
    n_ = o.n_;
    return *this;
}

DisjointSets::~DisjointSets() {
    release();
}

// Leaves the pointers as they are, so the caller must replace them at once, as assignment does, or
// be the destructor.
void DisjointSets::release() {
    if (--*uses_ > 0)
        return;
    delete[] parent_;
    delete uses_;
    delete n_;
}

// The first loop finds the root, the second points each element passed straight at it: on the
// chain 3 -> 2 -> 1, a find from 3 leaves both 3 and 2 pointing at 1.
int DisjointSets::findRoot(int i) {
    if (!in_range(i))
        return -1;
    int r = i;
    while (parent_[r] >= 0)
        r = parent_[r];
    while (parent_[i] >= 0) {
        int next = parent_[i];
        parent_[i] = r;
        i = next;
    }
    return r;
}

int DisjointSets::size(int i) {
    int r = findRoot(i);
    return r < 0 ? 0 : -parent_[r];
}

// The range tests are needed because findRoot gives -1 for any bad index, so two bad ones would
// compare as equal.
bool DisjointSets::related(int i, int j) {
    return in_range(i) && in_range(j) && findRoot(i) == findRoot(j);
}

bool DisjointSets::singleton(int i) const {
    return in_range(i) && parent_[i] == -1;
}

bool DisjointSets::id(int i) const {
    return in_range(i) && parent_[i] < 0;
}

void DisjointSets::rootUnion(int a, int b) {
    if (!in_range(a) || !in_range(b))
        return;
    // An element that is not a root stands for its root: merging its parent entry as if it
    // were a size would corrupt the structure.
    if (parent_[a] >= 0)
        a = findRoot(a);
    if (parent_[b] >= 0)
        b = findRoot(b);
    // Merging a root with itself would make it its own parent, and findRoot would then loop
    // forever.
    if (a == b)
        return;
    int pa = parent_[a];
    int pb = parent_[b];
    // Sizes are negative, so the smaller entry is the larger set. With pa = -2 and pb = -3, b
    // stays root with -5 and a points to b; on a tie a stays root.
    if (pb < pa) {
        parent_[b] = pa + pb;
        parent_[a] = b;
    } else {
        parent_[a] = pa + pb;
        parent_[b] = a;
    }
}

int DisjointSets::numGroups(int withSingletons) const {
    int limit = withSingletons ? 0 : -1;
    int count = 0;
    for (int i = 0; i < *n_; ++i)
        if (parent_[i] < limit)
            ++count;
    return count;
}

int DisjointSets::key(int e) const {
    return in_range(e) && parent_[e] >= 0 ? parent_[e] : e;
}

void DisjointSets::siftdownFlat(int* v, int start, int end) const {
    if (!v || start < 1)
        return;
    kestro::View1<int> h(v, end);
    // 64 bits, so that doubling the index cannot overflow for a large heap.
    std::int64_t i = start;
    std::int64_t c = 2 * i;
    while (c <= end) {
        if (c < end && key(h(c)) < key(h(c + 1)))
            ++c;
        if (key(h(i)) >= key(h(c)))
            return;
        std::swap(h(i), h(c));
        i = c;
        c = 2 * i;
    }
}

// Builds a heap with the largest key on top, then swaps the top behind the shrinking heap.
// Elements with equal keys end up in no particular order.
void DisjointSets::hsortFlat(int* v, int n) const {
    if (!v || n < 2)
        return;
    kestro::View1<int> h(v, n);
    for (int i = n / 2; i >= 1; --i)
        siftdownFlat(v, i, n);
    for (int m = n; m >= 2; --m) {
        std::swap(h(1), h(m));
        if (m > 2)
            siftdownFlat(v, 1, m - 1);
    }
}

int** DisjointSets::subsets() {
    std::vector<int> members;
    std::vector<int> roots;
    for (int k = 0; k < *n_; ++k) {
        int r = findRoot(k);
        if (parent_[r] < -1)
            members.push_back(k);
        if (k == r && parent_[r] < -1)
            roots.push_back(k);
    }
    // After the finds every member's parent entry is its root, so the sort groups the sets.
    hsortFlat(members.data(), static_cast<int>(members.size()));

    int groups = static_cast<int>(roots.size());
    int** out = new int*[static_cast<std::size_t>(groups) + 1];
    out[0] = new int[static_cast<std::size_t>(groups) + 1];
    out[0][0] = groups;
    int g = 0;
    // A root's key is itself, so the roots turn up here ascending, in the same order as their
    // blocks of members; the cutting below depends on that.
    for (int e : members)
        if (parent_[e] < -1)
            out[0][++g] = e;
    std::size_t next = 0;
    for (g = 1; g <= groups; ++g) {
        int s = -parent_[out[0][g]];
        out[g] = new int[static_cast<std::size_t>(s) + 1];
        out[g][0] = s;
        for (int k = 1; k <= s; ++k)
            out[g][k] = members[next++];
    }
    return out;
}

void DisjointSets::freeDJsubsets(int** groups) {
    if (!groups)
        return;
    if (groups[0]) {
        for (int g = 1; g <= groups[0][0]; ++g)
            delete[] groups[g];
        // Freed after the groups, because its first entry is the group count the loop reads.
        delete[] groups[0];
    }
    delete[] groups;
}

std::ostream& DisjointSets::dumpArray(std::ostream& os) const {
    os << "{ ";
    for (int i = 0; i < *n_; ++i)
        os << parent_[i] << " ";
    return os << "}";
}

} // namespace braxel
