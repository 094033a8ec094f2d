/*
 * Builds the state that Poisson-Boltzmann evaluations start from, and releases it again. pb_init
 * checks the topology before anything is sized or indexed by it, allocates the shared module
 * arrays, and converts the charges. On the normal road it then derives folded charges, radii and
 * surface data, and both roads finish with the exclusion table, pb_green and the focusing region.
 * Results stay in module arrays, mostly indexed from 1, while the topology spans are indexed from
 * 0. Errors print a message and end the run through mexit, so no step returns a status. pb_free
 * has to come before a second pb_init, because allocate refuses an array that is still held.
 */
#include "solvix/pb_init.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_force.h"
#include "solvix/pb_mask.h"
#include "solvix/pb_p3m.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/sa_radii.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
using pb_module::pb_mdi;
using pb_module::pb_mdl;
using run_options::mdi;

constexpr int out = 6;

[[noreturn]] void bomb(const std::string& text) {
    units::write_line(out, " PB Bomb in pb_init(): " + text);
    mexit(out, 1);
}

// Clamps a negative number to 0 before the cast, which would otherwise wrap it to a huge unsigned
// size.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(0, n));
}

// The length is a minimum: a span with more entries than needed is accepted.
void need(std::string_view what, std::size_t have, std::size_t want) {
    if (have < want)
        bomb(std::string(what) + " holds " + std::to_string(have) + " entries, " +
             std::to_string(want) + " needed");
}

// The normal road: no cap, or the caps whose maps the general builder makes from atom radii
// (the water cap with ions, 2, among them). Only cap kind 1, whose maps are the cap sphere's,
// takes the water-cap road with the sphere as atom 0 and no atom radii.
bool normal_road(std::int32_t cap_kind) {
    return cap_kind == 0 || cap_kind == 2 || cap_kind == 3 || cap_kind == 4 || cap_kind == 5;
}

// Counts, lengths and indices of the topology data, before any of them sizes or indexes.
void check_topology(std::int32_t cap_kind, std::int32_t natom, std::int32_t nres,
                    std::int32_t ntypes, std::int32_t nbonh, std::int32_t nbona,
                    const Pb_topology& t) {
    if (cap_kind < 0 || cap_kind > 5)
        bomb("cap kind " + std::to_string(cap_kind) + " is not supported (0 to 5)");
    if (natom < 1 || nres < 1 || ntypes < 1 || nbonh < 0 || nbona < 0)
        bomb("bad counts: natom " + std::to_string(natom) + ", nres " + std::to_string(nres) +
             ", ntypes " + std::to_string(ntypes) + ", nbonh " + std::to_string(nbonh) +
             ", nbona " + std::to_string(nbona));
    const std::size_t n = count(natom);
    // One entry more than there are residues, because residue r ends where the pointer of r + 1
    // begins and the last residue needs such an end too.
    need("residue_pointer", t.residue_pointer.size(), count(nres) + 1);
    need("atom_type_index", t.atom_type_index.size(), n);
    need("nonbonded_parm_index", t.nonbonded_parm_index.size(), count(ntypes) * count(ntypes));
    need("number_excluded_atoms", t.number_excluded_atoms.size(), n);
    need("bonds with hydrogen", std::min(t.ibh.size(), t.jbh.size()), count(nbonh));
    need("bonds without hydrogen", std::min(t.iba.size(), t.jba.size()), count(nbona));
    need("residue_label", t.residue_label.size(), count(nres));
    need("atom_name", t.atom_name.size(), n);
    need("atom_type", t.atom_type.size(), n);
    need("charge", t.charge.size(), n);
    need("radii", t.radii.size(), n);
    // Pointers are 1-based atom numbers that may not decrease; natom + 1 is allowed as the end of
    // the last residue. Two equal neighbours describe a residue without atoms.
    for (std::size_t r = 0; r <= count(nres); ++r) {
        const std::int32_t p = t.residue_pointer[r];
        if (p < 1 || p > natom + 1 || (r > 0 && p < t.residue_pointer[r - 1]))
            bomb("residue pointer " + std::to_string(r + 1) + " is " + std::to_string(p));
    }
    // Summed in 64 bits so that large per-atom counts cannot overflow before the list length is
    // compared with the total.
    std::int64_t excluded = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t ty = t.atom_type_index[i];
        if (ty < 1 || ty > ntypes)
            bomb("atom " + std::to_string(i + 1) + " has type " + std::to_string(ty) +
                 ", outside 1.." + std::to_string(ntypes));
        if (t.number_excluded_atoms[i] < 0)
            bomb("atom " + std::to_string(i + 1) + " has a negative excluded-atom count");
        excluded += t.number_excluded_atoms[i];
        if (!std::isfinite(t.charge[i]) || !std::isfinite(t.radii[i]))
            bomb("atom " + std::to_string(i + 1) + " has a charge or radius that is not finite");
    }
    // This length can only be checked here, after all the counts have been found non-negative and
    // added up.
    need("excluded_atoms_list", t.excluded_atoms_list.size(), static_cast<std::size_t>(excluded));
    for (std::int64_t k = 0; k < excluded; ++k) {
        const std::int32_t j = t.excluded_atoms_list[static_cast<std::size_t>(k)];
        // Zero is a legal entry: it is a placeholder for an atom without partners, and
        // exclusion_lists skips it.
        if (j < 0 || j > natom)
            bomb("excluded atom " + std::to_string(j) + " at entry " + std::to_string(k + 1) +
                 " is outside 0.." + std::to_string(natom));
    }
    auto bond_atoms = [&](std::span<const std::int32_t> a, std::span<const std::int32_t> b,
                          std::int32_t nb, std::string_view kind) {
        // Bond entries are offsets into a coordinate array with 3 values per atom, so they must be
        // multiples of 3. Entry 27 means 0-based atom 9, which is atom 10 in the messages and the
        // 1-based arrays.
        for (std::size_t k = 0; k < count(nb); ++k)
            for (std::int32_t v : {a[k], b[k]})
                if (v < 0 || v % 3 != 0 || v / 3 >= natom)
                    bomb(std::string(kind) + " " + std::to_string(k + 1) + " names atom entry " +
                         std::to_string(v) + ", outside the atoms");
    };
    bond_atoms(t.ibh, t.jbh, nbonh, "bond with hydrogen");
    bond_atoms(t.iba, t.jba, nbona, "bond without hydrogen");
    for (std::size_t i = 0; i < count(ntypes) * count(ntypes); ++i) {
        // Only positive indices point into cn1 and cn2. Zero and negative ones pass, and
        // lennard_jones_radii gives a type whose own index is such a value zero radii.
        const std::int32_t p = t.nonbonded_parm_index[i];
        if (p > 0 && (static_cast<std::size_t>(p) > t.cn1.size() ||
                      static_cast<std::size_t>(p) > t.cn2.size()))
            bomb("type-pair index " + std::to_string(p) + " is past the Lennard-Jones tables");
    }
}

// Allocation with the status the report prints: 0 done, 5014 already allocated, 5020 no memory.
template <class T> std::int32_t allocate(Allocatable<T>& a, std::int64_t n) {
    // An array that is still held is left as it is, with its old size, and only the status tells
    // the caller.
    if (a.allocated())
        return 5014;
    return a.allocate(n) ? 0 : 5020;
}

// Does nothing when every status is 0. Otherwise it prints all of them, 16 to a row, in the order
// of the allocate calls, so the place of a nonzero value identifies the array: in the batch of
// pb_init, a 5020 in third place is qgrdcrg. Changing the order of those calls changes how the
// report reads.
void abort_allocation(std::string_view text, const std::vector<std::int32_t>& status) {
    bool failed = false;
    for (std::int32_t s : status)
        failed = failed || s != 0;
    if (!failed)
        return;
    units::write_line(out, text);
    std::vector<ffmt::Arg> args(status.begin(), status.end());
    units::write(out, "(16i6)", args);
    mexit(out, 1);
}

// Decides by the first character alone, which must be a capital H, as in HC or HO.
bool hydrogen_type(const Word4& t) {
    return t.view()[0] == 'H';
}

// Per-atom values needed only during set-up, indexed from 0. atm_crg_h is an atom's charge with
// that of its bonded hydrogens added; grp_crg also adds the folded charges of its neighbours over
// bonds without hydrogen. Both are filled on the normal road only.
struct Scratch {
    std::vector<Word4> atom_residue;
    std::vector<double> atm_crg_h, grp_crg;
};

// Moves hydrogen charges onto the atoms that carry them, then sums over direct neighbours. A
// carbon of -0.3 with three hydrogens of 0.1 gets atm_crg_h 0.0; bonded to a nitrogen folded to
// 0.2, both atoms get grp_crg 0.2. Needs acrg, so the charges must be converted first.
void fold_charges(std::int32_t nbonh, std::int32_t nbona, const Pb_topology& t, Scratch& s) {
    const std::size_t n = acrg.data() ? static_cast<std::size_t>(acrg.size()) : 0;
    s.atm_crg_h.assign(acrg.begin(), acrg.end());
    for (std::size_t b = 0; b < count(nbonh); ++b) {
        const std::size_t i = static_cast<std::size_t>(t.ibh[b] / 3),
                          j = static_cast<std::size_t>(t.jbh[b] / 3);
        // The hydrogen may be either end of the bond, so the type of i decides which atom receives
        // the charge. The sum reads acrg, not the partly folded array, which keeps the result
        // independent of bond order.
        if (!hydrogen_type(t.atom_type[i]))
            s.atm_crg_h[i] += acrg(static_cast<std::int64_t>(j + 1));
        else
            s.atm_crg_h[j] += acrg(static_cast<std::int64_t>(i + 1));
    }
    // Copied only after all hydrogens are folded. The next loop reads atm_crg_h and writes
    // grp_crg, so charge travels over one bond and does not spread along a chain.
    s.grp_crg = s.atm_crg_h;
    for (std::size_t b = 0; b < count(nbona); ++b) {
        const std::size_t i = static_cast<std::size_t>(t.iba[b] / 3),
                          j = static_cast<std::size_t>(t.jba[b] / 3);
        s.grp_crg[i] += s.atm_crg_h[j];
        s.grp_crg[j] += s.atm_crg_h[i];
    }
    // Hydrogens are cleared last, since their charge is now counted on the atom that carries them
    // and would otherwise appear twice.
    for (std::size_t i = 0; i < n; ++i)
        if (hydrogen_type(t.atom_type[i]))
            s.atm_crg_h[i] = s.grp_crg[i] = 0.0;
}

// Takes each atom's radii from the Lennard-Jones pair of its type with itself. The sixth root of
// cn1 / cn2 is the contact distance of two such atoms, and half of it is sig; 2^(1/6) times sig is
// half the distance of the energy minimum. A ratio of 729 has sixth root 3, so sig = 1.5 and rm is
// about 1.684.
void lennard_jones_radii(std::int32_t natom, std::int32_t ntypes, const Pb_topology& t) {
    for (std::int32_t i = 1; i <= natom; ++i) {
        const std::int32_t ty = t.atom_type_index[count(i - 1)];
        // Diagonal entry of the ntypes x ntypes table, 0-based: with 5 types, type 3 reads entry 5
        // * 2 + 2 = 12.
        const std::int32_t p = t.nonbonded_parm_index[count(ntypes * (ty - 1) + ty - 1)];
        double sig = 0.0, rm = 0.0;
        // A type without an index or with a zero cn2 keeps both radii at 0, which also avoids
        // dividing by zero.
        if (p > 0 && t.cn2[count(p - 1)] != 0.0) {
            sig = 0.5 * std::pow(t.cn1[count(p - 1)] / t.cn2[count(p - 1)], 1.0 / 6.0);
            rm = 1.122462048309373 * sig;
        }
        sa::mdsig(i) = sig;
        sa::rmin(i) = rm;
    }
}

// The end of a set-up whose radii cannot be had: running on with the PB part off would report
// the failed set-up as a success.
[[noreturn]] void no_calculation(std::string_view lead) {
    if (mdi.ipb > 0) {
        units::write_line(out, std::string(lead) + "PB Bomb in pb_init(): No PB calculation done");
        units::write_line(out, " ");
        noradius = 1;
    }
    if (mdi.inp == 1) {
        units::write_line(out, std::string(lead) + "PB Bomb in pb_init(): No NP calculation done");
        units::write_line(out, " ");
        mdi.inp = 0;
    }
    mexit(out, 1);
}

// Fills sa::radi by the method radiopt selects: the topology radii, pb_aaradi or phi_aaradi.
// Scaling differs between them: the first can scale the ligand and the rest separately, the second
// multiplies all by protscale, and the third applies no factor here. An unknown option ends the
// run.
void assign_radii(std::int32_t natom, std::int32_t nbonh, const Pb_topology& t, const Scratch& s) {
    const std::size_t n = count(natom);
    // A view of the module array itself, so every write through radi lands in sa::radi.
    std::span<double> radi(sa::radi.data(), n);
    noradius = 0;
    switch (sa::radiopt) {
    case 0: {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += t.radii[i];
        std::copy_n(t.radii.begin(), n, radi.begin());
        // A zero sum is taken to mean that the topology carries no radii, and the run ends rather
        // than going on with point atoms.
        if (sum == 0.0) {
            units::write_line(
                out, " PB Bomb in pb_init(): Requested radi to be read in, but found none");
            no_calculation(" ");
        }
        if (sa::radiscale != 1.0 || sa::protscale != 1.0) {
            if (!sa::radires.blank()) {
                // Residue labels are four-character words, so only the first four characters of
                // radires take part in the comparison.
                const Word4 ligand_residue(sa::radires.view().substr(0, 4));
                // With radiscale 1.1 and protscale 1.0, a radius of 1.5 becomes 1.65 in residues
                // labelled as the ligand and stays 1.5 elsewhere. Every residue with that label is
                // scaled, not just the first.
                for (std::size_t i = 0; i < n; ++i)
                    radi[i] *= s.atom_residue[i] == ligand_residue ? sa::radiscale : sa::protscale;
            } else {
                units::write_line(
                    out,
                    "PB Warning in pb_init(): radiscale will be used as no ligand is selected");
                units::write_line(out,
                                  "PB Warning in pb_init(): Scale all atomic radii with protscale");
                for (double& r : radi)
                    r *= sa::protscale;
            }
        }
        break;
    }
    case 1: {
        // The atom views include the folded charges and residue labels, so fold_charges and the
        // label loop of pb_init must have run before this.
        const sa::Aaradi_atoms atoms{std::span<const double>(acrg.data(), n),
                                     s.atm_crg_h,
                                     s.grp_crg,
                                     s.atom_residue,
                                     t.atom_name.first(n),
                                     t.atom_type.first(n),
                                     t.radii.first(n)};
        sa::pb_aaradi(natom, nbonh, t.ibh, t.jbh, radi, atoms);
        for (double& r : radi)
            r *= sa::protscale;
        break;
    }
    case 2:
        sa::phi_aaradi(natom, t.atom_type.first(n), radi);
        break;
    default:
        units::write(out, "(a,i6)",
                     {"PB Bomb in pb_init(): Unknown radi assigment option", sa::radiopt});
        no_calculation("");
    }
}

// Adds absolute values because a neutral system would otherwise look uncharged: charges +1 and -1
// sum to 0 but count as 2 here. Finding no charge does not end the run; it sets nocharge and
// set-up continues.
void check_charges(std::int32_t natom) {
    nocharge = 0;
    double sum = 0;
    for (std::int32_t i = 1; i <= natom; ++i)
        sum += std::abs(acrg(i));
    if (sum < 1e-6) {
        units::write_line(out,
                          " PB Info in pb_init(): Requested charges to be read in, but found none");
        units::write_line(out, " PB Info in pb_init(): No PB calculation done");
        units::write_line(out, " ");
        nocharge = 1;
    }
}

void report(std::int32_t natom, const Pb_topology& t, const Scratch& s) {
    units::write(out, "(a,i6)", {" no. of atoms processed in PB initialization:", natom});
    units::write(
        out, "(a5,3a6,5a10)",
        {"NUM", "RESI", "NAME", "TYPE", "CHARGE", "ATM CRG/H", "GRP CRG", "PB RADI", "NP RADI"});
    // The atom table needs a non-polar radius column, which is sig for use_rmin 0 and rm for 1.
    // For other values the rows are left out, while the totals below are still printed.
    if (dispersion_cavity::use_rmin == 0 || dispersion_cavity::use_rmin == 1)
        for (std::int32_t i = 1; i <= natom; ++i) {
            const std::size_t k = count(i - 1);
            const double np_radius = dispersion_cavity::use_rmin == 0 ? sa::mdsig(i) : sa::rmin(i);
            units::write(out, "(i5,3a6,5f10.6)",
                         {i, s.atom_residue[k].view(), t.atom_name[k].view(), t.atom_type[k].view(),
                          static_cast<float>(acrg(i)), static_cast<float>(s.atm_crg_h[k]),
                          static_cast<float>(s.grp_crg[k]), static_cast<float>(sa::radi(i)),
                          static_cast<float>(np_radius)});
        }
    units::write_line(out, "");
    units::write(out, "(a,3f14.4)",
                 {" total system charges (+/-) for PB", totcrg, totcrgp, totcrgn});
    units::write(out, "(a,f14.4,a,f14.4)",
                 {" cavity_surften =", dispersion_cavity::cavity_surften,
                  " cavity_offset =", dispersion_cavity::cavity_offset});
    units::write_line(out, "");
}

// Prepares the surface data that sasopt calls for. Above 2 it copies the finished radii to radip3,
// so assign_radii has to come first; otherwise it generates the sphere dots and clears the running
// sums sumnmax and sumnexp.
void surface_start(std::int32_t natom) {
    if (sasopt > 2) {
        if (pb_mdl.verbose_on)
            units::write_line(out, " VDW Surface: setting up working radii");
        std::copy_n(sa::radi.data(), count(natom), sa::radip3.data());
        return;
    }
    // The whole of scrd is handed over, 3 values per dot, with the length pb_init sized for the
    // possible extra points.
    sa::sa_sphere(sa::maxsph, std::span<double>(sa::scrd.data(), count(sa::scrd.size())));
    if (pb_mdl.verbose_on)
        units::write(out, "(2x,a,i6)", {" SAS Surface: surface dots generated: ", sa::maxsph});
    std::fill(sa::sumnmax.begin(), sa::sumnmax.end(), 0.0);
    std::fill(sa::sumnexp.begin(), sa::sumnexp.end(), 0.0);
}

// Turns the packed exclusion list, where a pair stands under one of its atoms, into a table that
// holds it under both. nshrt is a running total: counts 2, 1, 1 give 0, 2, 3, 4, so the entries of
// atom 2 run from 2 + 1 to 3, which is just entry 3. A pair listed twice is stored twice and
// counts twice towards max_exclusions.
void exclusion_lists(std::int32_t natom, const Pb_topology& t) {
    nshrt(1) = 0; // nshrt(0) of the 0-based table
    for (std::int32_t i = 1; i <= natom; ++i)
        nshrt(i + 1) = nshrt(i) + t.number_excluded_atoms[count(i - 1)];
    // Each atom's partners are counted first, so an atom past the table is named with its count.
    std::vector<std::int32_t> partners(count(natom), 0);
    // The last atom's own entries are not read; its partners come from the atoms listed before it.
    for (std::int32_t i = 1; i < natom; ++i)
        for (std::int32_t k = nshrt(i) + 1; k <= nshrt(i + 1); ++k) {
            const std::int32_t j = t.excluded_atoms_list[count(k - 1)];
            if (j == 0)
                continue;
            ++partners[count(i - 1)];
            ++partners[count(j - 1)];
        }
    // Checked before the table is filled, because each atom has a fixed row of max_exclusions
    // entries and one more partner would spill into the row of the next atom.
    for (std::int32_t i = 1; i <= natom; ++i)
        if (partners[count(i - 1)] > max_exclusions)
            bomb("atom " + std::to_string(i) + " has " + std::to_string(partners[count(i - 1)]) +
                 " exclusion partners, more than " + std::to_string(max_exclusions));
    // nex doubles as the fill position of each row, so it must start at zero. Entries of a row
    // past nex(a) hold no partners.
    std::fill(nex.begin(), nex.end(), 0);
    auto add = [](std::int32_t a, std::int32_t partner) {
        const std::int32_t c = ++nex(a);
        // Row a begins after a - 1 full rows: the second partner of atom 3 goes to entry 2 *
        // max_exclusions + 2. The cast makes the product 64-bit, as it can pass the 32-bit range
        // for large systems.
        iex(static_cast<std::int64_t>(a - 1) * max_exclusions + c) = partner;
    };
    for (std::int32_t i = 1; i < natom; ++i)
        for (std::int32_t k = nshrt(i) + 1; k <= nshrt(i + 1); ++k) {
            const std::int32_t j = t.excluded_atoms_list[count(k - 1)];
            if (j == 0)
                continue;
            add(i, j);
            add(j, i);
        }
}

// Settles what a ligand run focuses on. A box with positive extent in all three directions is used
// as given; failing that, the atoms of the residues matched by ligandmask are flagged in liveflag.
// With neither a box nor a mask the run ends.
void focusing_region(std::int32_t natom, std::int32_t nres, const Pb_topology& t) {
    if (ligand != 1)
        return;
    // These two arrays exist only when ligand is 1, so they are allocated here with a status check
    // of their own.
    abort_allocation(" PB Bomb in pb_init(): Allocation aborted",
                     {allocate(liveflag, natom), allocate(realflag, natom)});
    if (xmax - xmin > 0.0 && ymax - ymin > 0.0 && zmax - zmin > 0.0)
        return;
    if (ligandmask.blank()) {
        units::write_line(out, "wrong ligand box");
        mexit(out, 1);
    }
    std::vector<std::int32_t> selected(count(nres), 0);
    std::fill(liveflag.begin(), liveflag.end(), 0);
    const std::string_view mask = ligandmask.trimmed();
    myresmask(mask, static_cast<std::int32_t>(mask.size()), selected, nres);
    std::int32_t matched = 0;
    for (std::int32_t r = 1; r <= nres; ++r) {
        if (selected[count(r - 1)] != 1)
            continue;
        ++matched;
        // The end pointer is excluded: pointers 1 and 11 flag atoms 1 to 10.
        for (std::int32_t a = t.residue_pointer[count(r - 1)]; a < t.residue_pointer[count(r)]; ++a)
            liveflag(a) = 1;
    }
    units::write(out, "(a,a,a,i5)", {" Focusing Mask ", mask, " matches residue", matched});
    // Clears what an incomplete box may have left in some directions, so that the mask alone
    // describes the region.
    xmin = xmax = ymin = ymax = zmin = zmax = 0.0;
}

} // namespace

// Estimates the pair-list length as cutoff^3 * natom / 3 and caps it with about half of natom
// squared, which is returned in bound for the report. A squared cutoff of 81 gives 9^3 = 729; for
// 1000 atoms that is 243000, below the bound of 500000. For 100 atoms the estimate of 24300
// exceeds the bound, so 5000 is returned.
std::int64_t pb_pair_capacity(std::int32_t natom, double largest_cutoff_squared,
                              std::int64_t& bound) {
    const double c = std::sqrt(std::max(0.0, largest_cutoff_squared));
    const double e = c * c * c * natom / 3.0;
    // 65535 is the last count whose bound fits a signed 32-bit integer: 65536 * 32768 is
    // 2147483648, one too many.
    if (natom <= 65535) {
        bound = static_cast<std::int64_t>(std::ceil(natom * (natom / 2.0)));
    } else {
        bound = 2147483647;
        units::write_line(out, "SOLVIX Warning: natom**2 exceeds integer limit (2147483647).");
    }
    // Compared as doubles first, since converting a double too large for the integer type is
    // undefined.
    return e > static_cast<double>(bound) ? bound : static_cast<std::int64_t>(e);
}

void pb_init(std::int32_t cap_kind, std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
             std::int32_t nbonh, std::int32_t nbona, const Pb_topology& top) {
    check_topology(cap_kind, natom, nres, ntypes, nbonh, nbona, top);
    const bool normal = normal_road(cap_kind);
    const std::int64_t n = natom;
    Scratch scratch;

    // Statuses are collected and tested together further down, so nothing may touch these arrays
    // until that check has passed. nshrt has one extra entry because it holds a running total
    // starting at 0.
    std::vector<std::int32_t> status = {
        allocate(icrd, 3 * n),    allocate(grdcrg, 3 * 8 * n),
        allocate(qgrdcrg, 8 * n), allocate(acrg, n),
        allocate(gcrg, 8 * n),    allocate(nshrt, n + 1),
        allocate(nex, n),         allocate(iex, max_exclusions * n)};
    if (normal) {
        // sa_sphere may make a few more points than asked for.
        const std::int64_t dots =
            std::max<std::int64_t>(sa::maxsph, sa::sa_sphere_count(sa::maxsph));
        for (std::int32_t s :
             {allocate(acrd, 3 * n), allocate(gcrd, 3 * n), allocate(sa::mdsig, n),
              allocate(sa::rmin, n), allocate(sa::radi, n), allocate(sa::radip, n),
              allocate(sa::radip2, n), allocate(sa::radip3, n), allocate(sa::nzratm, n),
              allocate(sa::nmax, n), allocate(sa::nexp, n), allocate(sa::sumnmax, n),
              allocate(sa::sumnexp, n), allocate(sa::avnmax, n), allocate(sa::avnexp, n),
              allocate(sa::scrd, 3 * dots)})
            status.push_back(s);
    } else {
        // This road gives acrd and gcrd an extra column for atom 0 and keeps the radius arrays at
        // a single entry. The steps that fill per-atom radii must therefore stay on the normal
        // road.
        for (std::int32_t s :
             {allocate(acrd, 3 * (n + 1)), allocate(gcrd, 3 * (n + 1)), allocate(sa::radi, 1),
              allocate(sa::radip3, 1), allocate(sa::nzratm, 1)})
            status.push_back(s);
    }

    std::int64_t bound = 0;
    // The cutoffs are held as squares, and the largest of the three sizes the one list shared by
    // all pair ranges.
    maxnba = pb_pair_capacity(natom, std::max({cutnb, cutsa, cutfd}), bound);
    for (std::int32_t s :
         {allocate(iar1pb, 4 * (n + 1)), allocate(iprshrt, maxnba), allocate(cn1pb, maxnba),
          allocate(cn2pb, maxnba), allocate(cn3pb, maxnba), allocate(outflag, n),
          allocate(outflagorig, n), allocate(mapout, n)})
        status.push_back(s);
    abort_allocation("PB Bomb in pb_init(): Allocation aborted", status);

    if (pb_mdl.verbose_on) {
        units::write_line(out, "");
        units::write_line(out, "======== Implicit Solvent Initialization ========");
        units::write_line(out, "");
        if (pb_mdi.pqr_input == 0)
            units::write(out, "(5x,a,2i9)", {"Max Nonbonded Pairs:", maxnba, bound});
        units::write_line(out, "");
    }

    scratch.atom_residue.resize(count(natom));
    // Spreads each residue's label over its atoms so that later steps can look it up by atom.
    for (std::int32_t r = 1; r <= nres; ++r)
        for (std::int32_t a = top.residue_pointer[count(r - 1)]; a < top.residue_pointer[count(r)];
             ++a)
            scratch.atom_residue[count(a - 1)] = top.residue_label[count(r - 1)];

    totcrgp = totcrgn = 0.0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        // Engine charges are e x 18.2223 and the factor is the inverse, so 18.2223 becomes about
        // 1.0 e. The positive and negative totals are kept apart for the report.
        acrg(i) = top.charge[count(i - 1)] * 0.05487781454591352;
        (acrg(i) > 0.0 ? totcrgp : totcrgn) += acrg(i);
    }
    totcrg = totcrgp + totcrgn;

    if (normal) {
        // The order matters: folding reads acrg, assign_radii reads the folded charges, the report
        // prints results of all the steps before it, and surface_start may copy the finished
        // radii.
        fold_charges(nbonh, nbona, top, scratch);
        lennard_jones_radii(natom, ntypes, top);
        assign_radii(natom, nbonh, top, scratch);
        check_charges(natom);
        if (pb_mdl.verbose_on)
            report(natom, top, scratch);
        surface_start(natom);
    }
    // Column 0 of acrd and gcrd on the water-cap road is already zero: the arrays start cleared.

    exclusion_lists(natom, top);
    pb_green();
    focusing_region(natom, nres, top);
}

void pb_free() {
    // A braced list in a range-for needs one pointer type, so the arrays are grouped by element
    // type. A new module array belongs in the list of its own type; if it is left out, the next
    // pb_init finds it still allocated and aborts.
    for (auto* a :
         {&acrd,     &gcrd,      &gcrg,        &acrg,        &qgrdcrg,    &cn1pb,      &cn2pb,
          &cn3pb,    &sa::mdsig, &sa::rmin,    &sa::radi,    &sa::radip,  &sa::radip2, &sa::radip3,
          &sa::nmax, &sa::nexp,  &sa::sumnmax, &sa::sumnexp, &sa::avnmax, &sa::avnexp, &sa::scrd})
        a->release();
    for (auto* a : {&icrd, &grdcrg, &nshrt, &nex, &iex, &iar1pb, &iprshrt, &sa::nzratm})
        a->release();
    for (auto* a : {&phi, &chgrd, &epsx, &epsy, &epsz, &saltgrd, &ioncrg, &bv, &lvlset, &mlvlset,
                    &zv, &cphi, &fedgex, &fedgey, &fedgez, &xs})
        a->release();
    for (auto* a : {&insas, &atmsas, &iepsav, &iepsavx, &iepsavy, &iepsavz, &outflag, &outflagorig,
                    &mapout, &liveflag, &realflag})
        a->release();
    // The capacity goes back to 0 together with the pair arrays it described.
    maxnba = 0;
    pb_force_reset();
    density_surface::density_free();
    pb_p3m::p3m_free();
    // A new set-up starts a fresh force.dat.
    for (int unit : {102, 103})
        if (units::is_open(unit))
            units::close(unit);
}

} // namespace kestro::poisson_boltzmann
