// Residue and molecule records.
#pragma once

#include "lorimax/export.h"
#include "lorimax/name_type.h"

#include <vector>

namespace lorimax {

// Keeps its atoms as the half-open range [firstAtom_, lastAtom_). Neither constructor sets that
// range: whoever builds the residue sets both ends afterwards.
class LORIMAX_EXPORT Residue {
public:
    Residue() = default;
    Residue(const NameType& name, int resnum, char icode, char chainID)
        : name_(name), originalResNum_(resnum), icode_(icode), chainID_(chainID) {}

    void SetFirstAtom(int i) { firstAtom_ = i; }
    void SetLastAtom(int i) { lastAtom_ = i; }
    int FirstAtom() const { return firstAtom_; }
    // One past the residue's last atom.
    int LastAtom() const { return lastAtom_; }
    // First 4 and last 9 give 5 atoms, 4 to 8. With no range set the result is -1 - (-1) = 0, but
    // with only the first atom set to 4 it is -5, so both ends must be set before the count is
    // used.
    int NumAtoms() const { return lastAtom_ - firstAtom_; }
    int OriginalResNum() const { return originalResNum_; }
    void SetOriginalNum(int n) { originalResNum_ = n; }
    char Icode() const { return icode_; }
    char ChainID() const { return chainID_; }
    const NameType& Name() const { return name_; }
    const char* c_str() const { return *name_; }
    bool NameIsSolvent() const {
        return name_ == "WAT " || name_ == "HOH " || name_ == "TIP3" || name_ == "SOL ";
    }

private:
    NameType name_;
    int firstAtom_ = -1;
    int lastAtom_ = -1;
    int originalResNum_ = 0;
    char icode_ = 0;
    char chainID_ = 0;
};

// Half-open atom range [begin, end).
class LORIMAX_EXPORT Segment {
public:
    Segment(int begin, int end) : begin_(begin), end_(end) {}
    int Begin() const { return begin_; }
    int End() const { return end_; }
    int Size() const { return end_ - begin_; }

private:
    int begin_;
    int end_;
};

// Atoms of a molecule as a list of ranges.
class LORIMAX_EXPORT Unit {
public:
    Unit() = default;
    // last_ is inclusive while the segment's end is not: Unit(0, 3) covers atoms 0 to 2 and stores
    // 2.
    Unit(int begin, int end) : segs_{Segment(begin, end)}, last_(end - 1) {}
    int Size() const {
        int n = 0;
        for (const auto& s : segs_)
            n += s.Size();
        return n;
    }
    int Nsegments() const { return static_cast<int>(segs_.size()); }
    // Takes last_ from the final segment in the list, so it is the highest atom only when the
    // segments ascend. [0, 3) and [10, 12) give Size() 3 + 2 = 5 and last_ 11.
    void SetSegments(const std::vector<Segment>& segs) {
        segs_ = segs;
        last_ = segs_.empty() ? -9999 : segs_.back().End() - 1;
    }
    const std::vector<Segment>& Segments() const { return segs_; }

private:
    std::vector<Segment> segs_;
    int last_ = -9999;
};

// The solvent mark is independent of the atoms: replacing the segments leaves it as it was.
class LORIMAX_EXPORT Molecule {
public:
    Molecule();
    Molecule(int begin, int end);
    Molecule(const Molecule& o);
    Molecule& operator=(const Molecule&) = default;
    ~Molecule();
    void SetSolvent() { isSolvent_ = true; }
    void SetNoSolvent() { isSolvent_ = false; }
    bool IsSolvent() const { return isSolvent_; }
    int NumAtoms() const { return unit_.Size(); }
    const Unit& MolUnit() const { return unit_; }
    void SetSegments(const std::vector<Segment>& segs) { unit_.SetSegments(segs); }

private:
    bool isSolvent_ = false;
    Unit unit_;
};

} // namespace lorimax
