/*
 * Keeps atom selections in two forms beside their mask text: a sorted list of atom indices, and
 * one 'T' or 'F' per atom. The text is only stored here; setting it neither parses it nor updates
 * a selection. The index list must stay ascending and free of duplicates, since lookup, insertion
 * and inversion all depend on that.
 */
#include "lorimax/atom_mask.h"

#include "messages.h"

#include <algorithm>
#include <string>

namespace lorimax {

MaskTokenArray::MaskTokenArray() = default;
MaskTokenArray::MaskTokenArray(const std::string& text) : text_(text) {}
MaskTokenArray::MaskTokenArray(const MaskTokenArray&) = default;
MaskTokenArray::~MaskTokenArray() = default;

int MaskTokenArray::SetMaskString(const std::string& text) {
    text_ = text;
    return 0;
}

AtomMask::AtomMask() = default;
AtomMask::AtomMask(const std::string& text) : MaskTokenArray(text) {}
// Selects the half-open range from begin to end, clipped to the atoms that exist: (-2, 3, 10)
// gives 0, 1, 2 and (8, 12, 10) gives 8, 9.
AtomMask::AtomMask(int begin, int end, int natom) : natom_(std::max(natom, 0)) {
    for (int i = std::max(begin, 0); i < end && i < natom_; ++i)
        selected_.push_back(i);
}
AtomMask::AtomMask(const AtomMask&) = default;
AtomMask::~AtomMask() = default;

int AtomMask::AddSelectedAtom(int i) {
    if (i < 0)
        return refuse("Error: atom index " + std::to_string(i) + " is negative.");
    const auto at = std::lower_bound(selected_.begin(), selected_.end(), i);
    if (at == selected_.end() || *at != i)
        selected_.insert(at, i);
    return 0;
}

// Replaces the current selection instead of merging into it. Input may be unsorted and repeated:
// 5, 2, 5 becomes 2, 5. All indices are checked first, so a negative one leaves the old selection
// intact.
int AtomMask::AddSelectedIndices(const std::vector<int>& indices) {
    for (const int i : indices)
        if (i < 0)
            return refuse("Error: atom index " + std::to_string(i) + " is negative.");
    std::vector<int> s = indices;
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    selected_ = std::move(s);
    return 0;
}

bool AtomMask::IsSelected(int i) const {
    return std::binary_search(selected_.begin(), selected_.end(), i);
}

// Walks both sequences once, k moving only forward. With natom_ 5 and 1, 3 selected, the result is
// 0, 2, 4; with natom_ 0 it is empty.
void AtomMask::InvertMask() {
    std::vector<int> inverted;
    std::size_t k = 0;
    for (int i = 0; i < natom_; ++i) {
        while (k < selected_.size() && selected_[k] < i)
            ++k;
        if (k == selected_.size() || selected_[k] != i)
            inverted.push_back(i);
    }
    selected_ = std::move(inverted);
}

CharMask::CharMask() = default;
CharMask::CharMask(const std::string& text) : MaskTokenArray(text) {}
CharMask::CharMask(const CharMask&) = default;
CharMask::~CharMask() = default;

// Any nonzero flag counts as selected: 0, 2, -1 gives F, T, T and a count of 2.
void CharMask::SetFlags(const std::vector<int>& flags) {
    flags_.resize(flags.size());
    nselected_ = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        flags_[i] = flags[i] != 0 ? 'T' : 'F';
        nselected_ += flags[i] != 0;
    }
}

} // namespace lorimax
