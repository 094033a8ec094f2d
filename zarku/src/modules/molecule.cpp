/*
 * Holds the molecule being computed and derives its electron count, interatomic distances and atom
 * counts. The expected order is init_zarku_molspec, then the atom and point charge counts, then
 * allocate_zarku_molspec, then filling in coordinates and atomic numbers, then set_zarku_molspec.
 * The atom count and coordinates live in namespace globals that the record points to, so a change
 * there is seen through the record as well. Invalid input stops the job through stop_with_error;
 * check_zarku_molspec reports through ierr instead.
 */
#include "zarku/src/modules/molecule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_molspec_module {

// The record stores a pointer to this variable, not a copy.
int natom = 0;
std::vector<double> xyz;
bool is_extcharge = false;
std::optional<std::vector<std::string>> given_atoms;
Zarku_molspec_type zarku_molspec;

namespace {

// Declared noreturn, so it relies on stop_with_error not coming back; callers continue without a
// fallback path.
[[noreturn]] void refuse(std::string_view what, long long value) {
    std::string m(what);
    m += ' ';
    m += std::to_string(value);
    m += '.';
    zarku_exception_module::stop_with_error(m);
}

void zeroed(std::vector<double>& v, std::size_t n) {
    v.assign(n, 0.0);
}

// The per-atom arrays must hold the atoms the count says before anything indexes them.
void check_sizes(const Zarku_molspec_type& rec) {
    // Larger arrays pass. For 3 atoms the minimum is 9 coordinates, 9 distances and 3 entries in
    // each other array.
    const auto n = static_cast<std::size_t>(rec.atoms());
    if (!rec.xyz || rec.xyz->size() < 3 * n || rec.atomicno.size() < n ||
        rec.nuccharge.size() < n || rec.nearestdist.size() < n || rec.distance.size() < n * n)
        refuse("Molecule arrays are not allocated for the atom count", rec.atoms());
}

// Two nuclei this close give an infinite or meaningless energy and a singular basis.
constexpr double closest_angstrom = 0.1;

// Needs distances already filled and atomic numbers already range-checked, because the message
// looks up symbols by atomic number. The first close pair stops the job.
void refuse_coincident_atoms(Zarku_molspec_type& rec) {
    const int n = rec.atoms();
    const kestro::View2<double> d = rec.distances();
    const auto name = [&](int i) {
        const int z = rec.atomicno[static_cast<std::size_t>(i - 1)];
        return std::to_string(i) + " (" +
               std::string(kestro::trim_right(zarku_constants_module::symbol[z].view())) + ")";
    };
    for (int i = 1; i <= n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
            const double r = d(i, j) * bohr_to_angstrom;
            // Written as a negated comparison so that a NaN distance, from a NaN coordinate, is
            // refused too.
            if (!(r >= closest_angstrom)) {
                char apart[32];
                std::snprintf(apart, sizeof apart, "%.4f", r);
                zarku_exception_module::stop_with_error(
                    "Atoms " + name(i) + " and " + name(j) + " of the molecule are " + apart +
                    " Angstrom apart (less than 0.1): coincident atoms.");
            }
        }
    }
}

} // namespace

// The position in the symbol table is the atomic number, so entry 0 is a possible match and -1,
// not 0, means an unknown word.
int atomic_number(std::string_view word) {
    const auto& s = zarku_constants_module::symbol;
    for (std::size_t z = 0; z < s.size(); ++z)
        if (kestro::padded_equal(s[z].view(), word))
            return static_cast<int>(z);
    return -1;
}

// Resets the counts and the charge but neither the arrays nor the value of natom. Because nextatom
// returns to 0, it has to run before the point charges are counted.
void init_zarku_molspec(Zarku_molspec_type& rec, int& /*ierr*/) {
    rec.natom = &natom;
    rec.nelec = 0;
    rec.nelecb = 0;
    rec.nextatom = 0;
    rec.mult = 1;
    rec.charge = 0;
    rec.nnonhatom = 0;
    rec.nhatom = 0;
    rec.natomtype = 0;
}

// Sets every per-atom array to zero at the size of the current counts, so coordinates and atomic
// numbers must be filled in afterwards. Zero atoms is accepted; negative counts are refused before
// they could turn into huge unsigned sizes.
void allocate_zarku_molspec(Zarku_molspec_type& rec, int& /*ierr*/) {
    if (!rec.natom)
        rec.natom = &natom;
    const int n = *rec.natom;
    if (n < 0)
        refuse("Number of atoms is negative:", n);
    if (rec.nextatom < 0)
        refuse("Number of external point charges is negative:", rec.nextatom);
    // Sized for this job's counts even when an earlier job left arrays behind.
    const auto un = static_cast<std::size_t>(n);
    zeroed(xyz, 3 * un);
    zeroed(rec.nearestdist, un);
    rec.atomicno.assign(un, 0);
    zeroed(rec.nuccharge, un);
    zeroed(rec.distance, un * un);
    // check_sizes refuses a record whose coordinate pointer is null.
    rec.xyz = &xyz;
    if (rec.nextatom >= 1) {
        zeroed(rec.extxyz, 3 * static_cast<std::size_t>(rec.nextatom));
        zeroed(rec.extchg, static_cast<std::size_t>(rec.nextatom));
    }
}

// Adjusts the point charge arrays after nextatom changes. Arrays that already fit keep their
// values; otherwise both are zeroed and the old charges are lost.
void reallocate_zarku_molspec(Zarku_molspec_type& rec, int& ierr) {
    ierr = 0;
    if (rec.nextatom <= 0)
        return;
    const auto n = static_cast<std::size_t>(rec.nextatom);
    if (rec.extchg.size() == n && rec.extxyz.size() == 3 * n)
        return;
    zeroed(rec.extxyz, 3 * n);
    zeroed(rec.extchg, n);
}

// rec.xyz still points to the global vector, now empty, so check_sizes refuses the record for a
// nonzero atom count until it is allocated again.
void deallocate_zarku_molspec(Zarku_molspec_type& rec, int& /*ierr*/) {
    xyz = {};
    rec.nearestdist = {};
    rec.atomicno = {};
    rec.nuccharge = {};
    rec.distance = {};
    rec.extxyz = {};
    rec.extchg = {};
}

// Fills the full symmetric distance matrix from the coordinates, in the same unit, then each
// atom's nearest neighbour distance. It must be repeated when the coordinates change.
void set_distances(Zarku_molspec_type& rec) {
    check_sizes(rec);
    const int n = rec.atoms();
    const kestro::View2<double> r = rec.positions();
    kestro::View2<double> d = rec.distances();
    for (int i = 1; i <= n; ++i) {
        // Starting at j = i also writes the zero diagonal; the mirrored assignment covers the
        // other half.
        for (int j = i; j <= n; ++j) {
            const double dx = r(1, i) - r(1, j);
            const double dy = r(2, i) - r(2, j);
            const double dz = r(3, i) - r(3, j);
            d(i, j) = d(j, i) = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    for (int i = 1; i <= n; ++i) {
        // A lone atom has no neighbour and keeps 1e30.
        double nearest = 1e30;
        for (int j = 1; j <= n; ++j)
            if (j != i)
                nearest = std::min(nearest, d(i, j));
        rec.nearestdist[static_cast<std::size_t>(i - 1)] = nearest;
    }
}

// Requires atomic numbers, coordinates and charge to be in place. The range check comes first,
// since the coincidence check uses atomic numbers as table indices, and distances must exist
// before that check reads them.
void set_zarku_molspec(Zarku_molspec_type& rec, int& /*ierr*/) {
    check_sizes(rec);
    const int n = rec.atoms();
    int electrons = 0;
    for (int i = 0; i < n; ++i) {
        const int z = rec.atomicno[static_cast<std::size_t>(i)];
        if (z < 0 || z > zarku_constants_module::max_atomic_number)
            refuse("Atomic number out of range 0 to 92 for atom", i + 1);
        rec.nuccharge[static_cast<std::size_t>(i)] = z;
        electrons += z;
    }
    // A charge beyond the nuclear charges (or the integer range) leaves no electron count.
    const long long count = static_cast<long long>(electrons) - rec.charge;
    if (count < 0 || count > std::numeric_limits<int>::max())
        zarku_exception_module::stop_with_error("The molecule has " + std::to_string(count) +
                                                " electrons (CHARGE=" + std::to_string(rec.charge) +
                                                "): the charge exceeds its nuclear charges.");
    rec.nelec = static_cast<int>(count);

    set_distances(rec);
    refuse_coincident_atoms(rec);
    // Counts within the first n entries only, as the array may be longer. Entries with atomic
    // number 0 end up among the non-hydrogen atoms.
    rec.nhatom = static_cast<int>(std::count(rec.atomicno.begin(), rec.atomicno.begin() + n, 1));
    rec.nnonhatom = n - rec.nhatom;
}

// Writes 11 for any multiplicity other than 1 and otherwise leaves ierr untouched, so the caller
// has to set it beforehand.
void check_zarku_molspec(const Zarku_molspec_type& rec, int& ierr) {
    if (rec.mult != 1)
        ierr = 11;
}

} // namespace zarku::zarku_molspec_module
