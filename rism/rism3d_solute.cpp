/*
 * Builds, copies and edits the solute record of a 3D-RISM run. The file-based constructor reads a
 * topology file into plain vectors and hands them to the array-based one, which checks them,
 * converts charges and well depths to kT-based units and leaves the coordinates at zero.
 * Coordinates then arrive through one of the two setcoord functions, which also refresh the centre
 * of mass. The constructors fill a fresh object and move it over the caller's at the end.
 * Switching charges off and on works through origCharge: its being allocated is what marks the
 * charges as off.
 */
#include "rism/rism3d_solute.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/rism_section_file.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_solute_c {

namespace {

constexpr double coulomb = 332.0637790571078;       // kcal Å / (mol e²)
constexpr double boltzmann = 0.0019872158728366637; // kcal / (mol K)
// Engine charges are divided by this to get units of e.
constexpr double engine_charge_unit = 18.2223;

namespace sm = safemem;

[[noreturn]] void fail(const std::string& what) {
    rism_report_c::error("RISM3D_SOLUTE: " + what);
}

// Sizes the per-atom arrays from s.natom, which must be set first. Just the coordinates are
// cleared here, so the caller has to fill mass, charge, sig_s and eps. origCharge is left alone
// because allocating it would mark the charges as off.
void allocatesolute(Rism3d_solute& s) {
    const std::int64_t n = s.natom;
    s.mass = sm::safemem_realloc_1d_real(s.mass, n, false);
    s.charge = sm::safemem_realloc_1d_real(s.charge, n, false);
    s.sig_s = sm::safemem_realloc_1d_real(s.sig_s, n, false);
    s.eps = sm::safemem_realloc_1d_real(s.eps, n, false);
    s.ratu = sm::safemem_realloc_2d_real(s.ratu, 3, n, false);
    std::ranges::fill(s.ratu.flat(), 0.0);
}

// One value for every atom, or one value per atom.
void setcharges(Rism3d_solute& s, std::span<const double> list) {
    // Writes into the existing array, so the charges must already be allocated for natom atoms;
    // the length of that array decides whether the list fits.
    const auto charge = s.charge.flat();
    if (list.size() == 1)
        std::ranges::fill(charge, list[0]);
    else if (list.size() == charge.size())
        std::ranges::copy(list, charge.begin());
    else
        rism_report_c::error("Bad solute charge set");
    // Two sums are kept because a neutral molecule can still carry charges: +0.4 and -0.4 give a
    // total of 0 but a magnitude of 0.8, so hasCharge is true.
    double total = 0.0, magnitude = 0.0;
    for (const double q : charge) {
        total += q;
        magnitude += std::abs(q);
    }
    s.totalCharge = total;
    s.hasCharge = magnitude > 0.0;
}

// Has to follow a change of the coordinates that should move the stored centre, and needs the
// masses in place.
void update_centre(Rism3d_solute& s) {
    rism_util::findcenterofmass(s.ratu.flat(), s.centerOfMass, s.mass.flat());
}

// A lower bound only: longer arrays pass, and the callers use the first n values.
void check_length(std::span<const double> a, std::int64_t n, std::string_view what) {
    if (static_cast<std::int64_t>(a.size()) < n)
        fail(std::string(what) + " holds " + std::to_string(a.size()) + " values, not " +
             std::to_string(n));
}

// The reported number assumes three values per atom: the value at index 7 gives 7 / 3 + 1 = 3, the
// third atom. Use it for coordinate triples only.
void check_finite(std::span<const double> a, std::string_view what) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a[i]))
            fail(std::string(what) + " " + std::to_string(i / 3 + 1) + " is not a finite number");
    }
}

// The atom count that starts the second line of a formatted coordinate file; -1 when the line
// does not start with an integer.
long count_item(const std::string& line) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = line.find_first_not_of(blanks);
    // A blank line has no item to convert.
    if (first == std::string::npos)
        return -1;
    // When no blank follows the item, find_first_of gives npos; the length is then still larger
    // than the rest of the line, and substr stops at the line's end.
    const std::string item = line.substr(first, line.find_first_of(blanks, first) - first);
    std::size_t used = 0;
    long count = -1;
    // stol throws both for text that is no number and for a number too large for long; either way
    // the line is treated as not starting with a count.
    try {
        count = std::stol(item, &used);
    } catch (const std::exception&) {
        return -1;
    }
    // The whole item must be digits: "12abc" converts to 12 but uses 2 of 5 characters, so it
    // counts as no integer.
    return used == item.size() ? count : -1;
}

// Reads from the unit's current position, which the caller has left just after the title and count
// lines. The unit is closed before fail, which does not return.
void read_formatted(int unit, std::vector<double>& xyz) {
    try {
        Unit_line_source src(unit);
        ffmt::read_reals("(6F12.7)", src, xyz);
    } catch (const ffmt::Read_error& e) {
        units::close(unit);
        fail(std::string("failed reading coordinate file: ") + e.what());
    }
}

void read_pdb(int unit, std::int32_t natom, std::vector<double>& xyz) {
    // The caller has already consumed up to two lines while probing the format, and these may be
    // atom records.
    units::rewind(unit);
    std::string line;
    std::int32_t atoms = 0;
    while (units::read_line(unit, line)) {
        // The record name fills six columns, so ATOM is compared with its two padding blanks; a
        // shorter line simply fails to match.
        const std::string_view head = std::string_view(line).substr(0, 6);
        if (head != "ATOM  " && head != "HETATM")
            continue;
        // Tested before the triple is stored, so the write below stays inside the 3 * natom values
        // of xyz.
        if (atoms == natom) {
            units::close(unit);
            rism_report_c::error_is(
                "(a, i6, a)", "RISM3D_SOLUTE: more PDB atoms than present in parameter file (",
                natom, ")");
        }
        // Columns 31 to 54 hold x, y and z in three fields of eight. The length test is needed
        // because substr throws when its start lies beyond the end of the line.
        std::string fields = line.size() > 30 ? line.substr(30, 24) : std::string();
        try {
            ffmt::Text_line_source src({fields});
            ffmt::read_reals(
                "(3(f8.3))", src,
                std::span<double>(xyz.data() + 3 * static_cast<std::size_t>(atoms), 3));
        } catch (const ffmt::Read_error&) {
            units::close(unit);
            fail("failed on reading PDB");
        }
        ++atoms;
    }
    // Too few atoms is an error as well; otherwise the remaining triples would keep the zeros they
    // were created with.
    if (atoms < natom) {
        units::close(unit);
        fail("failed reading coordinate file");
    }
}

} // namespace

// Checks the whole input before anything is built, so the conversion loop further down can index
// the tables without tests of its own. An atom count of 0 is accepted and then needs no type
// tables.
void rism3d_solute_new_kestro(Rism3d_solute& s, std::int32_t natom, std::int32_t ntypes,
                              std::span<const std::int32_t> atomTypeIndex,
                              std::span<const std::int32_t> nonbondedParmIndex,
                              std::span<const double> charge, std::span<const double> ljA,
                              std::span<const double> ljB, std::span<const double> mass,
                              double temperature, std::int32_t /*comm*/) {
    if (natom < 0)
        fail("the atom count is negative: " + std::to_string(natom));
    if (natom > 0 && ntypes < 1)
        fail("the Lennard-Jones type count must be at least 1, not " + std::to_string(ntypes));
    // Written as a negated comparison so that NaN is refused too; infinity is caught by the second
    // test.
    if (!(temperature > 0.0) || !std::isfinite(temperature))
        fail("the temperature must be a finite number above 0 K");
    check_length(charge, natom, "the charge array");
    check_length(mass, natom, "the mass array");
    if (static_cast<std::int64_t>(atomTypeIndex.size()) < natom)
        fail("the atom type array holds " + std::to_string(atomTypeIndex.size()) + " values, not " +
             std::to_string(natom));
    // Widened before multiplying, because 50000 types would give 2.5e9 pairs, more than 32 bits
    // hold.
    const std::int64_t pairs = natom > 0 ? static_cast<std::int64_t>(ntypes) * ntypes : 0;
    if (static_cast<std::int64_t>(nonbondedParmIndex.size()) < pairs)
        fail("the type-pair index holds " + std::to_string(nonbondedParmIndex.size()) +
             " values, not " + std::to_string(pairs));
    for (std::int32_t i = 0; i < natom; ++i) {
        if (!std::isfinite(charge[static_cast<std::size_t>(i)]))
            fail("the charge of atom " + std::to_string(i + 1) + " is not a finite number");
        if (!std::isfinite(mass[static_cast<std::size_t>(i)]))
            fail("the mass of atom " + std::to_string(i + 1) + " is not a finite number");
        const std::int32_t t = atomTypeIndex[static_cast<std::size_t>(i)];
        if (t < 1 || t > ntypes)
            fail("atom " + std::to_string(i + 1) + " has Lennard-Jones type " + std::to_string(t) +
                 ", outside 1.." + std::to_string(ntypes));
        // The entry that pairs type t with itself. With 3 types and t = 2 the zero-based position
        // is 3 * 1 + 2 - 1 = 4, the centre of the 3 x 3 table.
        const std::int32_t k = nonbondedParmIndex[static_cast<std::size_t>(
            static_cast<std::int64_t>(ntypes) * (t - 1) + t - 1)];
        // The value is a 1-based position in the coefficient tables, so anything below 1 points at
        // no A and B coefficients.
        if (k < 1)
            fail("Lennard-Jones type " + std::to_string(t) +
                 " has no 6-12 pair of its own (type-pair index " + std::to_string(k) + ")");
        // Both tables are read at the same position, so the shorter one sets the limit.
        if (k > static_cast<std::int64_t>(std::min(ljA.size(), ljB.size())))
            fail("Lennard-Jones type " + std::to_string(t) + " has type-pair index " +
                 std::to_string(k) + ", beyond the " +
                 std::to_string(std::min(ljA.size(), ljB.size())) + " coefficients");
    }

    Rism3d_solute fresh;
    fresh.natom = natom;
    allocatesolute(fresh);
    // Dividing by kT puts the well depths in kT; the square root of coulomb / kT goes into each
    // charge, so a product of two charges over r in Å comes out in kT. At 298 K a charge of 1 e
    // becomes about 23.7.
    const double kt = boltzmann * temperature;
    std::vector<double> scaled(static_cast<std::size_t>(natom));
    for (std::size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = charge[i] / engine_charge_unit * std::sqrt(coulomb / kt);
    setcharges(fresh, scaled);
    for (std::int32_t i = 1; i <= natom; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        fresh.mass(i) = mass[at];
        const std::int32_t t = atomTypeIndex[at];
        const auto k =
            static_cast<std::size_t>(nonbondedParmIndex[static_cast<std::size_t>(
                                         static_cast<std::int64_t>(ntypes) * (t - 1) + t - 1)] -
                                     1);
        const double a = ljA[k], b = ljB[k];
        // The minimum of A/r^12 - B/r^6 lies at (2A/B)^(1/6) with depth B²/(4A). For A = 4096 and
        // B = 128 that is a distance of 2 Å, stored as half of it, 1 Å, and a depth of 1 kcal/mol.
        // The fixed values 0.7 Å and 0.01 kcal/mol avoid division by zero; an atom with both
        // coefficients zero gets both of them.
        fresh.sig_s(i) = b != 0.0 ? 0.5 * std::pow(2.0 * a / b, 1.0 / 6.0) : 0.7;
        fresh.eps(i) = a != 0.0 ? b * b / (4.0 * a) / kt : 0.01 / kt;
    }
    // Replaces the whole record, including any remembered translation and saved charges of the old
    // solute.
    s = std::move(fresh);
}

// Collects the sections into vectors and leaves the unit conversion and the per-atom checks to
// rism3d_solute_new_kestro. Unlike that function it refuses a file with no atoms.
void rism3d_solute_new_parm7(Rism3d_solute& s, std::string_view filename, double temperature,
                             std::int32_t comm) {
    rism_parm::Section_file f("Solute topology file", filename, 6);
    const std::string_view int_format = "(10I8)";
    const std::string_view real_format = "(5E16.8)";
    // Of these leading entries only the first two, atom count and type count, are used.
    std::array<std::int32_t, 32> pointers{};
    f.locate("POINTERS", int_format, false);
    f.leading_ints("POINTERS", pointers);
    const std::int32_t natom = pointers[0], ntypes = pointers[1];
    if (natom < 1)
        f.fail("section POINTERS: the atom count must be at least 1, not " + std::to_string(natom));
    if (ntypes < 1)
        f.fail("section POINTERS: the Lennard-Jones type count must be at least 1, not " +
               std::to_string(ntypes));
    const std::int64_t pairs = static_cast<std::int64_t>(ntypes) * ntypes;
    // The counts are checked before they size the vectors below.
    f.check_count("section POINTERS: the atom count", natom);
    f.check_count("section POINTERS: the type-pair table", pairs);
    // The coefficient tables hold each unordered type pair once, while the index table holds both
    // orders: 3 types give 6 coefficients but 9 index entries.
    const std::int64_t lj_pairs = static_cast<std::int64_t>(ntypes) * (ntypes + 1) / 2;
    const auto n = static_cast<std::size_t>(natom);

    std::vector<std::int32_t> type(n), pair_index(static_cast<std::size_t>(pairs));
    std::vector<double> charge(n), lja(static_cast<std::size_t>(lj_pairs)),
        ljb(static_cast<std::size_t>(lj_pairs)), mass(n);
    using Int_section = std::pair<std::string_view, std::span<std::int32_t>>;
    using Real_section = std::pair<std::string_view, std::span<double>>;
    // Each section is located by its flag before it is read into a vector whose length sets how
    // many values are expected.
    for (const auto& [flag, values] :
         {Int_section{"ATOM_TYPE_INDEX", type}, Int_section{"NONBONDED_PARM_INDEX", pair_index}}) {
        f.locate(flag, int_format, false);
        f.ints(flag, values);
    }
    for (const auto& [flag, values] :
         {Real_section{"CHARGE", charge}, Real_section{"LENNARD_JONES_ACOEF", lja},
          Real_section{"LENNARD_JONES_BCOEF", ljb}, Real_section{"MASS", mass}}) {
        f.locate(flag, real_format, false);
        f.reals(flag, values);
    }
    units::close(f.unit());
    rism3d_solute_new_kestro(s, natom, ntypes, type, pair_index, charge, lja, ljb, mass,
                             temperature, comm);
}

// Takes just the atom count from source. The charge list is not length-checked here because
// setcharges does it, and that also lets a single value stand for all atoms.
void rism3d_solute_new_internal(Rism3d_solute& s, const Rism3d_solute& source,
                                std::span<const double> mass, std::span<const double> charge,
                                std::span<const double> ratu, std::span<const double> sig_s,
                                std::span<const double> eps) {
    const std::int64_t n = source.natom;
    check_length(mass, n, "the mass array");
    check_length(ratu, 3 * n, "the coordinate array");
    check_length(sig_s, n, "the Rmin/2 array");
    check_length(eps, n, "the well-depth array");
    Rism3d_solute fresh;
    fresh.natom = source.natom;
    allocatesolute(fresh);
    setcharges(fresh, charge);
    std::copy_n(mass.begin(), n, fresh.mass.data());
    std::copy_n(ratu.begin(), 3 * n, fresh.ratu.data());
    std::copy_n(sig_s.begin(), n, fresh.sig_s.data());
    std::copy_n(eps.begin(), n, fresh.eps.data());
    update_centre(fresh);
    // The inputs are copied before this move, so they may view arrays of s itself.
    s = std::move(fresh);
}

// Copies the charges as they are now, so zeros while they are off. The centre of mass is
// recomputed and the copy's translation starts at zero.
void rism3d_solute_clone(const Rism3d_solute& source, Rism3d_solute& copy) {
    rism3d_solute_new_internal(copy, source, source.mass.flat(), source.charge.flat(),
                               source.ratu.flat(), source.sig_s.flat(), source.eps.flat());
}

void rism3d_solute_destroy(Rism3d_solute& s) {
    s = Rism3d_solute{};
}

void rism3d_solute_setcoord_ratu(Rism3d_solute& s, std::span<const double> ratu) {
    // The size must match exactly here, and the finite check comes before the copy, so refused
    // input does not reach the stored coordinates.
    if (static_cast<std::int64_t>(ratu.size()) != 3LL * s.natom)
        rism_report_c::error("solute size and coordinate array do not match");
    check_finite(ratu, "the coordinates of atom");
    std::ranges::copy(ratu, s.ratu.data());
    update_centre(s);
}

void rism3d_solute_setcoord_crd(Rism3d_solute& s, std::string_view filename) {
    // Trailing blanks are dropped so that a padded fixed-width name still opens.
    const std::string name(trim_right(filename));
    const int unit = rism_util::freeunit();
    std::string why;
    if (!units::open(unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &why))
        fail("coordinate file " + name + " cannot be opened: " + why);
    // A scratch array, so the solute changes only after the file has been read and checked in
    // full.
    std::vector<double> xyz(3 * static_cast<std::size_t>(s.natom));
    std::string line;
    // The first read skips the title line and the second fetches the line with the count. A file
    // with fewer than two lines, or one whose second line starts with a word such as ATOM, takes
    // the PDB route.
    const bool formatted =
        units::read_line(unit, line) && units::read_line(unit, line) && count_item(line) == s.natom;
    if (formatted)
        read_formatted(unit, xyz);
    else
        read_pdb(unit, s.natom, xyz);
    units::close(unit);
    check_finite(xyz, "the coordinates of atom");
    std::ranges::copy(xyz, s.ratu.data());
    update_centre(s);
}

void rism3d_solute_translate(Rism3d_solute& s, const std::array<double, 3>& t) {
    rism_util::translate(s.ratu.flat(), t);
    // Holds the latest shift, not a running sum.
    s.translation = t;
}

void rism3d_solute_unsetcharges(Rism3d_solute& s) {
    // A second switch-off keeps the charges saved by the first.
    if (!s.origCharge.associated()) {
        s.origCharge = sm::safemem_realloc_1d_real(s.origCharge, s.charge.size(), false);
        std::ranges::copy(s.charge.flat(), s.origCharge.data());
    }
    // The totals are cleared along with the charges, since hasCharge decides whether the solver
    // sets up the long-range k-space cut-off.
    std::ranges::fill(s.charge.flat(), 0.0);
    s.totalCharge = 0.0;
    s.hasCharge = false;
}

// Needs an earlier rism3d_solute_unsetcharges, which fills origCharge. Going through setcharges
// rebuilds the total and hasCharge, and freeing the saved copy afterwards marks the charges as on
// again.
void rism3d_solute_resetcharges(Rism3d_solute& s) {
    setcharges(s, s.origCharge.flat());
    sm::safemem_dealloc(s.origCharge);
}

bool rism3d_solute_charged(const Rism3d_solute& s) {
    // Reports the switch, not the values: a solute whose charges are all zero still counts as on
    // until they are switched off.
    return !s.origCharge.associated();
}

} // namespace kestro::rism3d_solute_c
