// Atom selections. A mask text in the suite's mask language (":1-3", "@CA", ":WAT & !@H=",
// "@%CT", ":1 <:3.0") is evaluated against a topology (Topology::SetupIntegerMask /
// SetupCharMask); an AtomMask then holds the selected atom indices in increasing order, a CharMask
// one flag per atom of the topology.
#pragma once

#include "lorimax/export.h"
#include "lorimax/live_tag.h"

#include <string>
#include <vector>

namespace lorimax {

// The mask text shared by both kinds of selection.
class LORIMAX_EXPORT MaskTokenArray {
public:
    MaskTokenArray();
    explicit MaskTokenArray(const std::string& text);
    MaskTokenArray(const MaskTokenArray&);
    MaskTokenArray& operator=(const MaskTokenArray&) = default;
    virtual ~MaskTokenArray();

    // Keeps the text for the next set-up; an empty text selects nothing. Returns 0.
    int SetMaskString(const std::string& text);
    const std::string& MaskString() const { return text_; }
    const char* MaskExpression() const { return text_.c_str(); }

    virtual int Nselected() const = 0;
    virtual bool None() const { return Nselected() == 0; }
    // Forgets the selection (not the text).
    virtual void ResetMask() = 0;

private:
    std::string text_;
};

class LORIMAX_EXPORT AtomMask : public MaskTokenArray {
public:
    AtomMask();
    explicit AtomMask(const std::string& text);
    // The atoms begin .. end-1 of a topology of natom atoms.
    AtomMask(int begin, int end, int natom);
    AtomMask(const AtomMask&);
    AtomMask& operator=(const AtomMask&) = default;
    ~AtomMask() override;

    int Nselected() const override { return static_cast<int>(selected_.size()); }
    void ResetMask() override { selected_.clear(); }
    // Atom count of the topology the selection was made on (0 before).
    int NmaskAtoms() const { return natom_; }
    void SetNatoms(int n) { natom_ = n; }

    const std::vector<int>& Selected() const { return selected_; }
    std::vector<int>::const_iterator begin() const { return selected_.begin(); }
    std::vector<int>::const_iterator end() const { return selected_.end(); }
    // The i-th selected atom; no bounds check.
    int operator[](int i) const { return selected_[static_cast<std::size_t>(i)]; }

    // Adds atom i where it belongs in the increasing order, once. A negative index is refused
    // (return 1 with an error line).
    int AddSelectedAtom(int i);
    // Sets the selection from any list of indices: sorted, repeats dropped; a negative index
    // refuses the whole list (return 1, selection unchanged).
    int AddSelectedIndices(const std::vector<int>& indices);
    bool IsSelected(int i) const;
    // Every atom of 0 .. NmaskAtoms()-1 that is not selected now is, and the others are not.
    void InvertMask();

private:
    std::vector<int> selected_;
    int natom_ = 0;
    Live_tag<Live_kind::atom_masks> live_;
};

class LORIMAX_EXPORT CharMask : public MaskTokenArray {
public:
    CharMask();
    explicit CharMask(const std::string& text);
    CharMask(const CharMask&);
    CharMask& operator=(const CharMask&) = default;
    ~CharMask() override;

    int Nselected() const override { return nselected_; }
    void ResetMask() override {
        flags_.clear();
        nselected_ = 0;
    }
    int Natom() const { return static_cast<int>(flags_.size()); }
    // Whether atom i is selected; false outside the topology.
    bool AtomInCharMask(int i) const {
        return i >= 0 && i < Natom() && flags_[static_cast<std::size_t>(i)] == 'T';
    }
    // One flag per atom (non-zero selected).
    void SetFlags(const std::vector<int>& flags);

private:
    std::vector<char> flags_;
    int nselected_ = 0;
};

} // namespace lorimax
