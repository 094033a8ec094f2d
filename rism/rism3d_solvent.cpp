/*
 * Fills the solvent record of a 3D-RISM run from an Xvv file or from arrays in memory, checking
 * sizes and ranges on the way. The file route reads the sections for the file's version and
 * converts older units, while the array route validates a Solvent_values bundle; cloning packs a
 * solvent into such a bundle and takes the array route. Both routes allocate after the counts are
 * known and finish by deriving the k grid, the charged flag and the availability of temperature
 * derivatives. The value huge marks data that was not supplied, and an unallocated xvv_dT or coord
 * means that the feature needing it is unavailable.
 */
#include "rism/rism3d_solvent.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/units.h"
#include "rism/rism_parm.h"
#include "rism/rism_report.h"
#include "rism/rism_section_file.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_solvent_c {

namespace {

constexpr double coulomb = 332.0637790571078;       // kcal Å / (mol e²)
constexpr double boltzmann = 0.0019872158728366637; // kcal / (mol K)
constexpr double gas_constant_j = 8.3145112119486;  // J / (mol K)
// Placed in natomspecies when the file version has no species section. It is a marker, so do not
// size or loop with it.
constexpr std::int32_t unknown_species_sites = 2147483647;

using Xvv_file = rism_parm::Section_file;

using safemem::Tracked1;

void fill(std::span<double> values, double v) {
    std::fill(values.begin(), values.end(), v);
}

// Needs natom, nspecies and nr to be set. coord is not allocated here because its shape depends on
// the multiplicities and species sizes, which are filled in later.
void allocate_solv(Rism3d_solvent& s) {
    namespace sm = safemem;
    const std::int64_t n = s.natom;
    s.mult = sm::safemem_realloc_1d_integer(s.mult, n, false);
    s.natomspecies = sm::safemem_realloc_1d_integer(s.natomspecies, s.nspecies, false);
    s.atomName = sm::safemem_realloc_1d_character(s.atomName, 4, n, false);
    s.kgrid = sm::safemem_realloc_1d_real(s.kgrid, s.nr, false);
    s.xvv = sm::safemem_realloc_3d_real(s.xvv, s.nr, n, n, false);
    s.xvv_dT = sm::safemem_realloc_3d_real(s.xvv_dT, s.nr, n, n, false);
    for (Tracked1<double>* a : {&s.qv, &s.qspv, &s.rhov, &s.rmin2v, &s.epsv,
                                &s.backgroundCorrection, &s.delhv0, &s.delhv0_dT})
        *a = sm::safemem_realloc_1d_real(*a, n, false);
    s.rhosp = sm::safemem_realloc_1d_real(s.rhosp, s.nspecies, false);
    // Starts the derivatives as not supplied; a reader overwrites these when it has data. This
    // also overwrites compressibility_dT, so a value set before the call is lost.
    fill(s.delhv0_dT.flat(), huge);
    s.compressibility_dT = huge;
}

// Site names become parts of output file names later.
template <class Fail> void check_site_names(const Rism3d_solvent& s, Fail fail) {
    // Refuses a slash, control characters and the delete character. The conversion to unsigned
    // char matters: where char is signed, bytes above 127 would be negative and pass for control
    // characters. The fail callback lets each caller word the error in its own way.
    for (std::int32_t i = 1; i <= s.natom; ++i) {
        for (const char c : s.atomName(i)) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '/' || u < 32 || u == 127)
                fail("site " + std::to_string(i) + " has a name that cannot be part of a " +
                     "file name: \"" + ffmt::printable(site_name(s, i)) + "\"");
        }
    }
}

// Needs nr and dr. Rebuilds dk and the grid from them, replacing any dk set earlier. Point 1 is k
// = 0; with nr = 16384 and dr = 0.025 the spacing is pi / 409.6, about 0.00767.
void set_kgrid(Rism3d_solvent& s) {
    s.dk = M_PI / (s.nr * s.dr);
    for (std::int32_t i = 1; i <= s.nr; ++i)
        s.kgrid(i) = (i - 1) * s.dk;
}

// Temperature derivatives come whole or not at all; charged from the scaled charges.
void derivatives_and_charge(Rism3d_solvent& s) {
    // One site left at huge is enough to discard the set. Freeing xvv_dT is what makes
    // rism3d_solvent_cancalc_dt answer false.
    if (std::ranges::any_of(s.delhv0_dT.flat(), [](double d) { return d == huge; })) {
        fill(s.delhv0_dT.flat(), huge);
        safemem::safemem_dealloc_pointer_3d_real(s.xvv_dT);
    }
    // Sums magnitudes so that opposite charges cannot cancel.
    double total = 0.0;
    for (const double q : s.qspv.flat())
        total += std::abs(q);
    s.charged = total > 0.0;
}

[[noreturn]] void refuse(const std::string& what) {
    rism_report_c::error("RISM3D_SOLVENT: " + what);
}

// Requires the exact length, since the copies that follow rely on it.
void check_length(std::string_view name, std::size_t got, std::int64_t want) {
    if (static_cast<std::int64_t>(got) != want)
        refuse(std::string(name) + " holds " + std::to_string(got) + " values, not " +
               std::to_string(want));
}

void check_finite(std::string_view name, std::span<const double> values) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!std::isfinite(values[k]))
            refuse(std::string(name) + " value " + std::to_string(k + 1) + " is not finite");
    }
}

// Checks run in an order that later ones depend on: the counts come first because the array
// lengths derive from them, and the lengths of mult and natomspecies are confirmed before their
// largest elements are taken.
void check_values(const Solvent_values& v) {
    const std::pair<const char*, std::int32_t> counts[] = {
        {"natom", v.natom}, {"nspecies", v.nspecies}, {"nr", v.nr}};
    for (const auto& [name, n] : counts) {
        if (n < 1)
            refuse(std::string(name) + " must be at least 1, not " + std::to_string(n));
    }
    if (v.nspecies > v.natom)
        refuse("more species (" + std::to_string(v.nspecies) + ") than site types (" +
               std::to_string(v.natom) + ")");
    const std::pair<const char*, double> scalars[] = {{"dr", v.dr},
                                                      {"temperature", v.temperature},
                                                      {"dielectric", v.dielectric},
                                                      {"inverseDebyeLength", v.inverseDebyeLength},
                                                      {"compressibility", v.compressibility},
                                                      {"compressibility_dT", v.compressibility_dT},
                                                      {"extraThermo", v.extraThermo}};
    // Each scalar is viewed as a one-element array to reuse the same check.
    for (const auto& [name, x] : scalars)
        check_finite(name, std::span<const double>(&x, 1));
    if (!(v.temperature > 0.0))
        refuse("the temperature must be above 0 K");
    if (!(v.dr > 0.0))
        refuse("the radial spacing dr must be above 0");
    if (!std::isfinite(v.xvvVersion))
        refuse("the version is not finite");

    const std::int64_t n = v.natom;
    check_length("mult", v.mult.size(), n);
    for (std::int64_t i = 0; i < n; ++i) {
        if (v.mult[static_cast<std::size_t>(i)] < 1)
            refuse("site " + std::to_string(i + 1) + " has multiplicity " +
                   std::to_string(v.mult[static_cast<std::size_t>(i)]));
    }
    check_length("natomspecies", v.natomspecies.size(), v.nspecies);
    // Older versions carry the unknown-species marker in natomspecies, which cannot be summed, so
    // the species layout is checked from version 1 on.
    if (v.xvvVersion >= 1.0f) {
        std::int64_t sites = 0;
        for (std::int32_t k = 0; k < v.nspecies; ++k) {
            const std::int32_t m = v.natomspecies[static_cast<std::size_t>(k)];
            if (m < 1)
                refuse("species " + std::to_string(k + 1) + " has " + std::to_string(m) +
                       " site types");
            sites += m;
        }
        // The species must cover the site types exactly, as sites are numbered species after
        // species.
        if (sites != n)
            refuse("the species hold " + std::to_string(sites) + " site types, natom is " +
                   std::to_string(n));
    }
    check_length("atomName (4 characters a site)", v.atomName.size(), 4 * n);
    // nr values for each ordered pair of sites, computed in 64 bits.
    const std::int64_t table = static_cast<std::int64_t>(v.nr) * n * n;
    const std::pair<const char*, std::span<const double>> per_site[] = {
        {"qv", v.qv},         {"qspv", v.qspv},
        {"rhov", v.rhov},     {"rmin2v", v.rmin2v},
        {"epsv", v.epsv},     {"backgroundCorrection", v.backgroundCorrection},
        {"delhv0", v.delhv0}, {"delhv0_dT", v.delhv0_dT}};
    for (const auto& [name, a] : per_site) {
        check_length(name, a.size(), n);
        check_finite(name, a);
    }
    check_length("rhosp", v.rhosp.size(), v.nspecies);
    check_finite("rhosp", v.rhosp);
    check_length("xvv", v.xvv.size(), table);
    check_finite("xvv", v.xvv);
    // An empty table is allowed and means that there are no temperature derivatives.
    if (!v.xvv_dT.empty())
        check_length("xvv_dT", v.xvv_dT.size(), table);
    check_finite("xvv_dT", v.xvv_dT);
    if (v.xvvVersion >= 1.0f && !v.coord.empty()) {
        // The table is rectangular: 3 by the largest multiplicity by the largest species by the
        // species count. Water with one O and two equivalent H gives 3 * 2 * 2 * 1 = 12 values,
        // although its three atoms need just 9.
        const std::int64_t mm = *std::ranges::max_element(v.mult);
        const std::int64_t ms = *std::ranges::max_element(v.natomspecies);
        check_length("coord", v.coord.size(), 3 * mm * ms * v.nspecies);
        check_finite("coord", v.coord);
    }
}

// The scalars a solvent and its values share, either way.
template <class To, class From> void copy_scalars(To& to, const From& from) {
    // Works in both directions because the two types use the same field names. The charged flag is
    // not among them; it is derived later from the charges.
    to.dr = from.dr;
    to.dk = from.dk;
    to.temperature = from.temperature;
    to.dielectric = from.dielectric;
    to.inverseDebyeLength = from.inverseDebyeLength;
    to.compressibility = from.compressibility;
    to.compressibility_dT = from.compressibility_dT;
    to.extraThermo = from.extraThermo;
    to.natom = from.natom;
    to.nspecies = from.nspecies;
    to.nr = from.nr;
    to.xvvVersion = from.xvvVersion;
}

// The destination must already have room for the source, since nothing is resized here.
template <class T> void copy_into(const Tracked1<T>& to, std::span<const T> from) {
    std::ranges::copy(from, to.flat().begin());
}

// A number density below 0 turns the sign of the solvation energy.
void refuse_negative(const Xvv_file& f, std::string_view flag, std::string_view what,
                     std::span<const double> densities) {
    // Zero passes, because a site at infinite dilution has that density.
    for (std::size_t i = 0; i < densities.size(); ++i)
        if (densities[i] < 0)
            f.fail("section " + std::string(flag) + ": " + std::string(what) + " " +
                   std::to_string(i + 1) + " has a negative density " +
                   std::to_string(densities[i]));
}

// Reads the body of the file into arrays that allocate_solv has already sized, with the version
// and counts set by the caller. Versions below 1 lack the species layout and coordinates and use
// other units; versions from 1 on are stored as read. Version 1.001 adds the compressibility
// derivative and the species densities.
void readxvv2(Rism3d_solvent& s, Xvv_file& f) {
    const float v = s.xvvVersion;
    const std::int64_t n = s.natom;
    const std::string_view real_format = "(5E16.8)";
    const std::string_view int_format = "(10I8)";

    std::array<double, 6> thermo{};
    f.locate("THERMO", real_format, false);
    f.reals("THERMO", thermo);
    s.temperature = thermo[0];
    s.dielectric = thermo[1];
    s.inverseDebyeLength = thermo[2];
    s.compressibility = thermo[3];
    s.dr = thermo[4];
    s.extraThermo = thermo[5];
    // The temperature is a divisor in the unit factors below, and dr is one in the k grid; the
    // negated comparison also stops NaN.
    if (!(s.temperature > 0.0))
        f.fail("section THERMO: the temperature must be above 0 K");
    if (!(s.dr > 0.0))
        f.fail("section THERMO: the radial spacing must be above 0");

    f.locate("MTV", int_format, false);
    f.ints("MTV", s.mult.flat());
    // The multiplicities size the coordinate table, bound its loops and divide the site densities,
    // so zero or less cannot be let through.
    for (std::int64_t i = 1; i <= n; ++i) {
        if (s.mult(i) < 1)
            f.fail("section MTV: site " + std::to_string(i) + " has multiplicity " +
                   std::to_string(s.mult(i)));
        f.check_count("section MTV: a multiplicity", s.mult(i));
    }
    if (v >= 1.0f) {
        f.locate("NVSP", int_format, false);
        f.ints("NVSP", s.natomspecies.flat());
        // The total must equal natom, or the walk over species further down would index past the
        // site arrays.
        std::int64_t sites = 0;
        for (std::int64_t k = 1; k <= s.nspecies; ++k) {
            if (s.natomspecies(k) < 1)
                f.fail("section NVSP: species " + std::to_string(k) + " has " +
                       std::to_string(s.natomspecies(k)) + " site types");
            sites += s.natomspecies(k);
        }
        if (sites != n)
            f.fail("section NVSP: the species hold " + std::to_string(sites) +
                   " site types, POINTERS " + std::to_string(n));
    } else {
        // The species layout is unknown for this version, so the marker goes in instead of a
        // guess.
        std::ranges::fill(s.natomspecies.flat(), unknown_species_sites);
    }

    f.locate("ATOM_NAME", "(20A4)", false);
    f.words("ATOM_NAME", s.atomName);
    check_site_names(s, [&](const std::string& m) { f.fail(m); });
    f.locate("RHOV", real_format, false);
    f.reals("RHOV", s.rhov.flat());
    refuse_negative(f, "RHOV", "site", s.rhov.flat());
    // Sites at infinite dilution have density 0; a solvent all of them is no solvent.
    if (const auto rho = s.rhov.flat();
        !rho.empty() && std::ranges::all_of(rho, [](double d) { return d == 0.0; }))
        f.fail("section RHOV: every site has density 0, so the solvent holds nothing to "
               "distribute around the solute");

    // The same factor as for the solute charges: two scaled charges over a distance in Å give an
    // energy in kT. It is applied to old files only.
    const double charge_scale = std::sqrt(coulomb / (boltzmann * s.temperature));
    f.locate("QSPV", real_format, false);
    f.reals("QSPV", s.qspv.flat());
    f.locate("QV", real_format, false);
    f.reals("QV", s.qv.flat());
    f.locate("EPSV", real_format, false);
    f.reals("EPSV", s.epsv.flat());
    if (v < 1.0f) {
        for (double& q : s.qspv.flat())
            q *= charge_scale;
        for (double& q : s.qv.flat())
            q *= charge_scale;
        // Old files give the well depths in J/mol, so dividing by R T yields kT. At 300 K, R T is
        // about 2494 J/mol and 1000 J/mol becomes about 0.401.
        for (double& e : s.epsv.flat())
            e /= gas_constant_j * s.temperature;
    }
    // The section's name depends on the version, but the values go unchanged into the same array.
    const std::string_view size_flag = v >= 1.0f ? "RMIN2V" : "SIGV";
    f.locate(size_flag, real_format, false);
    f.reals(size_flag, s.rmin2v.flat());

    // An optional section; huge records that the file had none.
    if (f.locate("BACKGROUND_CORRECTION", real_format, true))
        f.reals("BACKGROUND_CORRECTION", s.backgroundCorrection.flat());
    else
        fill(s.backgroundCorrection.flat(), huge);

    f.locate("DELHV0", real_format, false);
    f.reals("DELHV0", s.delhv0.flat());
    // The same factor as charge_scale, but dividing where the charges were multiplied.
    if (v < 1.0f) {
        for (double& d : s.delhv0.flat())
            d /= std::sqrt(coulomb / boltzmann / s.temperature);
    }

    if (v >= 1.0f) {
        // The largest multiplicity and the largest species set the shape, so smaller species leave
        // unused slots.
        const std::int32_t max_mult = *std::ranges::max_element(s.mult.flat());
        const std::int32_t max_sites = *std::ranges::max_element(s.natomspecies.flat());
        f.check_count("COORD", 3LL * max_mult * max_sites * s.nspecies);
        s.coord =
            safemem::safemem_realloc_4d_real(s.coord, 3, max_mult, max_sites, s.nspecies, false);
        // Gives the slots that no atom fills a defined value.
        std::ranges::fill(s.coord.flat(), 0.0);
        // Either three coordinates a line for each copy of each site, species after species,
        // or the whole (3, copies, sites, species) table under the section's layout.
        std::int64_t sites = 0;
        // Counts atoms, with every copy of a site, and not site types: one O and two H copies give
        // 3 and so 9 coordinates.
        for (std::int64_t i = 1; i <= n; ++i)
            sites += s.mult(i);
        f.locate("COORD", real_format, false);
        const auto held = f.shape("COORD");
        // Goes back to the start of the section, since shape has just looked through it.
        f.locate("COORD", real_format, false);
        // Three values on the first line always select the line-per-atom form. The full-table form
        // needs another line length and exactly as many values as the table, 12 for the water
        // example against 9 for the atoms alone.
        if (held.first_line != 3 && held.values == std::ssize(s.coord.flat())) {
            f.reals("COORD", s.coord.flat());
        } else {
            std::vector<double> coords(static_cast<std::size_t>(3 * sites));
            f.real_records("COORD", 3, coords);
            // The number of site types in the species already handled. mult is indexed over all
            // sites and coord within a species: after a first species with 2 site types, site 1 of
            // the second is mult(3) but coord(.., 1, 2).
            std::int32_t first = 0;
            const double* next = coords.data();
            for (std::int32_t sp = 1; sp <= s.nspecies; ++sp) {
                for (std::int32_t j = 1; j <= s.natomspecies(sp); ++j) {
                    // The input pointer moves on by one atom per copy, so the file order has to be
                    // species, then site, then copy.
                    for (std::int32_t k = 1; k <= s.mult(first + j); ++k, next += 3)
                        std::copy_n(next, 3, &s.coord(1, k, j, sp));
                }
                first += s.natomspecies(sp);
            }
        }
    }

    f.locate("XVV", real_format, false);
    f.reals("XVV", s.xvv.flat());

    // These files have no species densities. The density of the first site is taken for the first
    // species and the rest stay 0.
    if (v < 1.0f) {
        std::ranges::fill(s.rhosp.flat(), 0.0);
        s.rhosp(1) = s.rhov(1);
        return;
    }

    // When this section is missing, the values stay at huge from the allocation. If it is present
    // without the matching XVV_DT, they are put back to huge, and derivatives_and_charge then
    // drops the set.
    if (f.locate("DELHV0_DT", real_format, true)) {
        f.reals("DELHV0_DT", s.delhv0_dT.flat());
        // Derivatives come whole or not at all.
        if (f.locate("XVV_DT", real_format, true))
            f.reals("XVV_DT", s.xvv_dT.flat());
        else
            fill(s.delhv0_dT.flat(), huge);
    }

    // The limit lies halfway between versions 1.000 and 1.001, so the rounding of the
    // single-precision version number cannot change the branch.
    if (v >= 1.0005f) {
        std::array<double, 1> thermo_dt{};
        f.locate("THERMO_DT", real_format, false);
        f.reals("THERMO_DT", thermo_dt);
        s.compressibility_dT = thermo_dt[0];
        f.locate("RHOSP", real_format, false);
        f.reals("RHOSP", s.rhosp.flat());
        refuse_negative(f, "RHOSP", "species", s.rhosp.flat());
    } else {
        // Version 1.000 has no species densities, so each comes from the species' last site: its
        // density divided by its multiplicity. An H site of density 0.0666 with 2 copies gives
        // 0.0333 molecules. last is the running index of that site.
        std::int32_t last = 0;
        for (std::int32_t sp = 1; sp <= s.nspecies; ++sp) {
            last += s.natomspecies(sp);
            s.rhosp(sp) = s.rhov(last) / s.mult(last);
        }
    }
}

} // namespace

// Returns a view into the solvent's own name storage without the trailing blanks. It is valid only
// as long as that storage is neither freed nor reallocated.
std::string_view site_name(const Rism3d_solvent& solvent, std::int32_t site) {
    const auto c = solvent.atomName(site);
    return trim_right(std::string_view(c.data(), c.size()));
}

// Reads the version and counts, then allocates, then reads the rest. The old contents of s are
// dropped before the reading starts, so unlike the array constructor this one does not keep them
// until the end.
void rism3d_solvent_new_readxvv(Rism3d_solvent& s, std::string_view filename,
                                std::int32_t /*comm*/) {
    Xvv_file f("Xvv file", filename, rism_report_c::rism_report_geteunit());
    rism3d_solvent_destroy(s);
    float v = 0.0f;
    f.locate("POINTERS", "(10I8)", false, &v);
    // Accepts 0.001, 1.000 and 1.001 with a margin of half a step for rounding. A version still at
    // 0 was not found in the file.
    if (!(v != 0.0f && (v < 0.0015f || (0.9995f < v && v <= 1.0015f))))
        f.fail("bad version number. Must be 0001.001, 0001.000 or 0000.001");
    s.xvvVersion = v;
    // Version 1.000 lands here as well, as it has no compressibility derivative; the inner test
    // adds the limits of version 0.001.
    if (v < 1.0005f) {
        rism_report_c::warn_r("(a,f7.3)", "Xvv version: ", v);
        rism_report_c::warn("Unable to calculate UC or PMV temperature derivatives");
        if (v < 0.9995f) {
            rism_report_c::warn("Unable to calculate energy/entropy decomposition");
            rism_report_c::warn("UC assumes pure water");
        }
    }
    std::array<std::int32_t, 3> pointers{};
    f.ints("POINTERS", pointers);
    const char* names[] = {"nr", "natom", "nspecies"};
    for (int k = 0; k < 3; ++k) {
        if (pointers[k] < 1)
            f.fail("section POINTERS: " + std::string(names[k]) + " must be at least 1, not " +
                   std::to_string(pointers[k]));
    }
    s.nr = pointers[0];
    s.natom = pointers[1];
    s.nspecies = pointers[2];
    if (s.nspecies > s.natom)
        f.fail("section POINTERS: more species (" + std::to_string(s.nspecies) +
               ") than site types (" + std::to_string(s.natom) + ")");
    // Done before the allocation, whose largest arrays have nr * natom * natom values.
    f.check_count("section POINTERS: the susceptibility table",
                  static_cast<std::int64_t>(s.nr) * s.natom * s.natom);
    allocate_solv(s);
    readxvv2(s, f);

    // Must follow readxvv2, which supplies dr.
    set_kgrid(s);
    // Clears rounding residue, so that a solvent with no real charges is not flagged as charged.
    // It must come before derivatives_and_charge, which takes the sum.
    for (double& q : s.qspv.flat()) {
        if (std::abs(q) < 1e-6)
            q = 0.0;
    }
    derivatives_and_charge(s);
}

// Validates first, builds in a local object and moves it out last. The spans of v may therefore
// view the arrays of solvent itself.
void rism3d_solvent_new_all(Rism3d_solvent& solvent, const Solvent_values& v) {
    check_values(v);
    Rism3d_solvent s;
    copy_scalars(s, v);
    allocate_solv(s);
    // Set again because allocate_solv has just overwritten the copied value with huge.
    s.compressibility_dT = v.compressibility_dT;
    copy_into(s.mult, v.mult);
    copy_into(s.natomspecies, v.natomspecies);
    // The names lie one after another, four characters each, so one copy starting at site 1 fills
    // them all.
    std::ranges::copy(v.atomName, s.atomName(1).data());
    check_site_names(s, [](const std::string& m) { refuse(m); });
    std::ranges::copy(v.xvv, s.xvv.flat().begin());
    // Without the table the per-site derivatives are ignored too, even if v holds some.
    if (v.xvv_dT.empty()) {
        safemem::safemem_dealloc_pointer_3d_real(s.xvv_dT);
        fill(s.delhv0_dT.flat(), huge);
    } else {
        std::ranges::copy(v.xvv_dT, s.xvv_dT.flat().begin());
        copy_into(s.delhv0_dT, v.delhv0_dT);
    }
    // The lengths of these pairs were confirmed by check_values, which makes the plain copies
    // below fit.
    const std::pair<const Tracked1<double>*, std::span<const double>> arrays[] = {
        {&s.qv, v.qv},
        {&s.qspv, v.qspv},
        {&s.rhov, v.rhov},
        {&s.rhosp, v.rhosp},
        {&s.rmin2v, v.rmin2v},
        {&s.epsv, v.epsv},
        {&s.backgroundCorrection, v.backgroundCorrection},
        {&s.delhv0, v.delhv0}};
    for (const auto& [to, from] : arrays)
        copy_into(*to, from);
    // The same condition as in check_values, so coordinates that were not checked are not copied.
    if (v.xvvVersion >= 1.0f && !v.coord.empty()) {
        s.coord = safemem::safemem_realloc_4d_real(s.coord, 3, *std::ranges::max_element(v.mult),
                                                   *std::ranges::max_element(v.natomspecies),
                                                   s.nspecies, false);
        std::ranges::copy(v.coord, s.coord.flat().begin());
    }
    // Derived again from nr and dr; the dk and kgrid given in v have no effect.
    set_kgrid(s);
    derivatives_and_charge(s);
    solvent = std::move(s);
}

void rism3d_solvent_clone(const Rism3d_solvent& src, Rism3d_solvent& copy) {
    // A solvent that was never filled has natom 0, which check_values would refuse, so it is
    // cloned as an empty one.
    if (!src.xvv.associated()) {
        rism3d_solvent_destroy(copy);
        return;
    }
    // Gives a read-only view of an array's elements. The bundle owns nothing, so src must stay
    // unchanged until the constructor has copied from it.
    const auto all = [](const auto& a) {
        const auto f = a.flat();
        return std::span<const typename decltype(f)::value_type>(f);
    };
    Solvent_values v;
    copy_scalars(v, src);
    v.natomspecies = all(src.natomspecies);
    v.mult = all(src.mult);
    // Indexing site 1 needs allocated names, hence the test.
    if (src.atomName.associated())
        v.atomName =
            std::span<const char>(src.atomName(1).data(), static_cast<std::size_t>(4 * src.natom));
    v.kgrid = all(src.kgrid);
    v.xvv = all(src.xvv);
    v.qv = all(src.qv);
    v.qspv = all(src.qspv);
    v.rhov = all(src.rhov);
    v.rhosp = all(src.rhosp);
    v.rmin2v = all(src.rmin2v);
    v.epsv = all(src.epsv);
    v.backgroundCorrection = all(src.backgroundCorrection);
    v.delhv0 = all(src.delhv0);
    v.delhv0_dT = all(src.delhv0_dT);
    v.xvv_dT = all(src.xvv_dT);
    v.coord = all(src.coord);
    rism3d_solvent_new_all(copy, v);
}

void rism3d_solvent_destroy(Rism3d_solvent& s) {
    s = Rism3d_solvent{};
}

bool rism3d_solvent_cancalc_dt(const Rism3d_solvent& s) {
    // The table survives loading only when its derivative data was complete, so its presence is
    // the whole test.
    return s.xvv_dT.associated();
}

bool rism3d_solvent_cancalc_molreconstruct(const Rism3d_solvent& s) {
    // The allocation and count tests come first so that the name of site 1 is read only when it
    // exists. The reconstruction needs one species of at most three site types, with O as the
    // first.
    return s.coord.associated() && s.natom >= 1 && site_name(s, 1) == "O" && s.nspecies == 1 &&
           s.natom < 4;
}

} // namespace kestro::rism3d_solvent_c
