/*
 * Reads atoms from PDB text to build a density map, and carries atoms of a fitted body back
 * through the inverse of its transform. On the map side, read_pdb_atoms collects names, masses and
 * positions, and pdb2map hands them to cor2map. On the fit side, transcrd and wrtfitpdb share one
 * path: mark the listed atoms, check the residue table, then visit the atoms residue by residue.
 * The overloads without a Fit_atoms argument run the same code on views of the system's work
 * arrays.
 */
#include "kestro/restraints/emap_atoms.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/restraints/emap_build.h"
#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

constexpr int pdb_unit = 99;
// Skips the record name, then reads the serial number, atom name, residue name, chain and a
// five-character residue number; the coordinates start in column 31.
constexpr const char* pdb_line = "(6X,I5,1X,A4,1X,A3,1X,A1,A5,3X,3F8.3)";

bool atom_line(std::string_view line) {
    return (line.starts_with("ATOM  ") || line.starts_with("HETATM")) &&
           trim_right(line).size() >= 44;
}

// Which atoms (from 1) are listed; a number outside the system stops the run.
std::vector<char> listed(const char* routine, std::span<const std::int32_t> idx,
                         std::size_t natom) {
    // Entry 0 stays unused so that atom numbers index directly. A number listed twice sets the
    // same mark, which is why no atom is moved twice.
    std::vector<char> on(natom + 1, 0);
    for (const std::int32_t i : idx) {
        if (i < 1 || static_cast<std::size_t>(i) > natom)
            fatal_line(" " + std::string(routine) + ": atom number " + std::to_string(i) +
                       " is not among the " + std::to_string(natom) + " atoms");
        on[static_cast<std::size_t>(i)] = 1;
    }
    return on;
}

// Calls visit(residue, atom) for every atom of every residue in order (both from 1).
template <class Visit>
void each_residue_atom(const char* routine, const Fit_atoms& a, Visit visit) {
    const std::size_t natom = a.atom_name.size(), nres = a.residue_label.size();
    if (a.crd.size() != 3 * natom || a.residue_pointer.size() != nres + 1)
        fatal_line(" " + std::string(routine) + ": " + std::to_string(a.crd.size()) +
                   " coordinates, " + std::to_string(natom) + " atom names, " +
                   std::to_string(nres) + " residue labels and " +
                   std::to_string(a.residue_pointer.size()) + " residue pointers do not agree");
    // The whole pointer table is checked before the first visit, so a bad table stops the run with
    // no atom moved. Pointers may repeat, which makes an empty residue. Pointers 1, 5, 9 for 8
    // atoms give residues of atoms 1-4 and 5-8.
    std::int64_t previous = 1;
    for (std::size_t r = 0; r <= nres; ++r) {
        const std::int64_t p = a.residue_pointer[r];
        if (p < previous || p > static_cast<std::int64_t>(natom) + 1)
            fatal_line(" " + std::string(routine) + ": residue pointer " + std::to_string(r + 1) +
                       " = " + std::to_string(p) + " is out of order");
        previous = p;
    }
    for (std::size_t r = 0; r < nres; ++r)
        for (std::int32_t i = a.residue_pointer[r]; i < a.residue_pointer[r + 1]; ++i)
            visit(r + 1, static_cast<std::size_t>(i));
}

Fit_atoms system_atoms() {
    namespace mm = memory_module;
    // Comes before the array pointers and counts are taken below.
    mm::memory_init();
    const auto natom = static_cast<std::size_t>(std::max(mm::memory.natom, 0));
    const auto nres = static_cast<std::size_t>(std::max(mm::memory.nres, 0));
    // These are views, not copies: what transcrd writes through crd lands in the system's
    // coordinates. The pointer table needs its extra entry to end the last residue.
    return {std::span<double>(mm::coordinate.data(), 3 * natom),
            std::span<const Word4>(mm::atom_name.data(), natom),
            std::span<const Word4>(mm::residue_label.data(), nres),
            std::span<const std::int32_t>(mm::residue_pointer.data(), nres + 1)};
}

} // namespace

Pdb_atoms read_pdb_atoms(std::string_view file) {
    const std::string path(trim_right(file));
    const std::string head = " pdb2map: PDB file " + path;
    std::string error;
    if (!units::open(pdb_unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &error))
        fatal_line(head + " cannot be opened" + (error.empty() ? "" : ": " + error));
    // Closes the unit however the function is left, including by an exception.
    struct Closer {
        ~Closer() {
            if (units::is_open(pdb_unit))
                units::close(pdb_unit);
        }
    } closer;
    Pdb_atoms atoms;
    std::string line;
    for (long number = 1; units::read_line(pdb_unit, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Cut before the length test in atom_line, so text beyond column 80 cannot make a short
        // record count as an atom.
        if (line.size() > 80)
            line.resize(80);
        if (!atom_line(line))
            continue;
        int serial = 0;
        Word4 name;
        Fixed_text<3> residue;
        Fixed_text<1> chain;
        Fixed_text<5> residue_number;
        std::array<double, 3> x{};
        ffmt::Text_line_source src({line}, path);
        try {
            ffmt::read(pdb_line, src,
                       {&serial, &name, &residue, &chain, &residue_number, &x[0], &x[1], &x[2]});
        } catch (const ffmt::Read_error& e) {
            // Drops the reader's own mention of the file, since head already names it. If that
            // text is absent, find returns npos and the whole message stays.
            std::string what = e.what();
            what = what.substr(0, what.find(" in file '"));
            fatal_line(head + " line " + std::to_string(number) + ": " + what);
        }
        // Tested in single precision because the map builder rounds positions to float: 1e39 is
        // finite as a double but not as a float.
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(static_cast<float>(x[static_cast<std::size_t>(a)])))
                fatal_line(head + " line " + std::to_string(number) + ": the " + "xyz"[a] +
                           " coordinate is not a finite single-precision number");
        // Left adjustment puts the element letter first for the mass lookup: " CA " becomes "CA"
        // and gets the mass of carbon.
        const Word4 left(trim(name.view()));
        try {
            atoms.name.push_back(left);
            atoms.mass.push_back(element_mass(left.view()));
            atoms.crd.insert(atoms.crd.end(), x.begin(), x.end());
        } catch (const std::bad_alloc&) {
            fatal_line(" unable to allocate CRD !");
        }
    }
    return atoms;
}

void pdb2map(std::string_view file, std::int32_t mapid, double resolution, int unit) {
    const Pdb_atoms atoms = read_pdb_atoms(file);
    if (atoms.mass.empty())
        fatal_line(" pdb2map: PDB file " + std::string(trim_right(file)) +
                   " holds no ATOM or HETATM lines to make map " + std::to_string(mapid) + " from");
    cor2map(mapid, resolution, atoms.mass, atoms.crd, unit);
}

// Undoes the steps in reverse order: translation off, rotation back about the centre. Elements 3a
// to 3a + 2 of rot are its column a, so each output is a column times rel, which applies the
// transpose. This is the inverse only for a pure rotation. A quarter turn about z with centre 0
// and tran (1, 0, 0) takes (1, 0, 0) to (1, 1, 0); here rel is (0, 1, 0) and the result is (1, 0,
// 0) again.
std::array<double, 3> Body_transform::inverse(const double* x) const {
    std::array<double, 3> rel{}, out{};
    for (std::size_t b = 0; b < 3; ++b)
        rel[b] = x[b] - tran[b] - center[b];
    for (std::size_t a = 0; a < 3; ++a)
        out[a] =
            rot[3 * a] * rel[0] + rot[3 * a + 1] * rel[1] + rot[3 * a + 2] * rel[2] + center[a];
    return out;
}

void transcrd(const Fit_atoms& atoms, std::span<const std::int32_t> idx, const Body_transform& t) {
    const std::vector<char> on = listed("transcrd", idx, atoms.atom_name.size());
    each_residue_atom("transcrd", atoms, [&](std::size_t, std::size_t i) {
        if (!on[i])
            return;
        double* x = atoms.crd.data() + 3 * (i - 1);
        // All three components are computed before any is stored, since each one depends on the
        // old x, y and z.
        const auto moved = t.inverse(x);
        std::copy(moved.begin(), moved.end(), x);
    });
}

void wrtfitpdb(int unit, const Fit_atoms& atoms, std::span<const std::int32_t> idx,
               const Body_transform& t) {
    const std::vector<char> on = listed("wrtfitpdb", idx, atoms.atom_name.size());
    units::write_line(unit, "REMARK  Written by Velmo 14, KESTRO, EMAP");
    each_residue_atom("wrtfitpdb", atoms, [&](std::size_t r, std::size_t i) {
        if (!on[i])
            return;
        const auto x = t.inverse(atoms.crd.data() + 3 * (i - 1));
        // r counts from 1 and is also the residue number written, whereas the label array starts
        // at 0.
        const std::string_view label = atoms.residue_label[r - 1].trimmed();
        // A label has at most four characters, so the padding count cannot go negative: "ALA" gets
        // one leading blank.
        const std::string right = std::string(4 - label.size(), ' ') + std::string(label);
        units::write(unit, "(A6,I5,1X,A4,A1,A4,A1,I4,A1,3X,3F8.3)",
                     {"ATOM  ", static_cast<long long>(i), atoms.atom_name[i - 1].view(), " ",
                      right, " ", static_cast<long long>(r), " ", x[0], x[1], x[2]});
    });
    units::write_line(unit, "END");
}

void transcrd(std::span<const std::int32_t> idx, double cx, double cy, double cz,
              const std::array<double, 3>& tran, const std::array<double, 9>& rot) {
    transcrd(system_atoms(), idx, Body_transform{{cx, cy, cz}, tran, rot});
}

void wrtfitpdb(int unit, std::span<const std::int32_t> idx, double cx, double cy, double cz,
               const std::array<double, 3>& tran, const std::array<double, 9>& rot) {
    wrtfitpdb(unit, system_atoms(), idx, Body_transform{{cx, cy, cz}, tran, rot});
}

} // namespace kestro::emap
