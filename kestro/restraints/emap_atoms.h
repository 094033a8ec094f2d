// Atoms and density maps: maps made from the atoms of PDB files, and a fitted body's atoms moved
// back by the inverse of its transform, in place or written as PDB lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::emap {

// The atoms of a PDB file's ATOM and HETATM lines: names left-adjusted, element masses,
// positions (x, y, z per atom).
struct Pdb_atoms {
    std::vector<Word4> name;
    std::vector<double> mass;
    std::vector<double> crd;
};

// Reads the lines whose first six characters are "ATOM  " or "HETATM" and that hold at least 44
// characters (of the first 80) without trailing blanks. A missing file or an unreadable or
// non-finite field stops the run naming the file and the line.
Pdb_atoms read_pdb_atoms(std::string_view file);

// Builds map `mapid` (from 1) from the atoms of a PDB file (cor2map); a file without such atoms
// stops the run.
void pdb2map(std::string_view file, std::int32_t mapid, double resolution, int unit);

// A body's transform about a map centre: the map moved by rot (column-major) about the centre,
// then by tran. Atoms go back by the inverse, x' = rot^T (x - tran - centre) + centre.
struct Body_transform {
    std::array<double, 3> center{};
    std::array<double, 3> tran{};
    std::array<double, 9> rot{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> inverse(const double* x) const;
};

// The system's atoms as the fit output reads them: positions (3 per atom), atom names, residue
// labels and residue pointers (nres + 1 entries, the first atom of each residue and one past).
struct Fit_atoms {
    std::span<double> crd;
    std::span<const Word4> atom_name;
    std::span<const Word4> residue_label;
    std::span<const std::int32_t> residue_pointer;
};

// Moves the atoms numbered (from 1) in `idx` by the inverse transform, each once.
void transcrd(const Fit_atoms& atoms, std::span<const std::int32_t> idx, const Body_transform& t);
// Writes the atoms numbered in `idx`, moved by the inverse transform, as PDB lines on `unit`
// between a REMARK line and "END"; the positions are not changed.
void wrtfitpdb(int unit, const Fit_atoms& atoms, std::span<const std::int32_t> idx,
               const Body_transform& t);

// The same on the system's coordinates, names and residues in the work arrays.
void transcrd(std::span<const std::int32_t> idx, double cx, double cy, double cz,
              const std::array<double, 3>& tran, const std::array<double, 9>& rot);
void wrtfitpdb(int unit, std::span<const std::int32_t> idx, double cx, double cy, double cz,
               const std::array<double, 3>& tran, const std::array<double, 9>& rot);

} // namespace kestro::emap
