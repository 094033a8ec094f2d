/*
 * Fills the per-atom tables in gb_arrays for the GBn neck term and the pwSASA surface term. Neck
 * indices come from the intrinsic radii; surface parameters are picked by element, bond counts,
 * residue name and atom name. The allocation routine has to run first, because it sizes the arrays
 * that both init routines check natom against. Input that fails a check in those routines is
 * reported on unit 6 and handed to mexit, not returned as an error code. A separate test, which
 * touches none of these tables, tells whether an atom lies in a nucleic acid residue.
 */
#include "kestro/terms/gb_setup.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::genborn {

namespace {

// Order matters: isnucat compares only with the first nnucat names, so a new name put in the
// middle changes what a given count covers. Names are padded with blanks to four characters.
constexpr std::array<std::string_view, 60> nucleic_names = {
    "A   ", "A3  ", "A5  ", "AN  ", "C   ", "C3  ", "C5  ", "CN  ", "DA  ", "DA3 ", "DA5 ", "DAN ",
    "DC  ", "DC3 ", "DC5 ", "DCN ", "DG  ", "DG3 ", "DG5 ", "DGN ", "DT  ", "DT3 ", "DT5 ", "DTN ",
    "G   ", "G3  ", "G5  ", "8OG ", "GN  ", "U   ", "U3  ", "U5  ", "UN  ", "AP  ", "DAP ", "CP  ",
    "AF2 ", "AF5 ", "AF3 ", "GF2 ", "GF3 ", "GF5 ", "CF2 ", "CFZ ", "CF3 ", "CF5 ", "UF2 ", "UF5 ",
    "UF3 ", "UFT ", "OMC ", "OMG ", "MC3 ", "MC5 ", "MG3 ", "MG5 ", "SIC ", "NAM ", "NM5 ", "CAP "};

// The callers have no return after this call and go on to index arrays, so they count on mexit not
// coming back.
void refuse(const std::string& what) {
    units::write_line(6, ffmt::list_directed({what}));
    mexit(6, 1);
}

// The radius is not part of the set because it depends on the element alone.
struct Np_params {
    double sigma, epsilon, maxsasa;
};

} // namespace

// Turns each radius into a neck table index in steps of 0.05 Angstrom: 1.0 gives 0, 1.7 gives 14
// and 2.0 gives 20.
void igb7_init(std::int32_t natom, const double* radii) {
    auto& idx = gb_arrays.neckidx;
    // The cast turns a negative natom into a huge number, so this one test refuses it too.
    if (static_cast<std::size_t>(natom) > idx.size())
        refuse("igb7_init: natom " + std::to_string(natom) + " exceeds the allocated " +
               std::to_string(idx.size()));
    for (int i = 0; i < natom; ++i) {
        // std::lround rounds halves away from zero, as the neck grid wants.
        const long k = std::lround((radii[i] - 1.0) * 20.0);
        // The test is on the rounded index, so a radius just outside the range can pass: 0.98
        // rounds to 0 and is taken, 0.97 rounds to -1 and is refused. An index above 20 would run
        // into another row of the 21 by 21 tables.
        if (k < 0 || k > 20) {
            units::write_line(6, ffmt::list_directed({"Atom ", i + 1, " has radius ", radii[i],
                                                      " outside of allowed range"}));
            units::write_line(6, ffmt::list_directed({"of 1.0 to 2.0 angstroms for igb=7 or 8. "
                                                      "Regenerate prmtop file with bondi radii."}));
            mexit(6, 1);
        }
        idx[i] = static_cast<int>(k);
    }
}

// Sets flag to 1 if the atom's residue carries one of the first nnucat names, otherwise to 0. Atom
// numbers and residue pointers are 1-based; with pointers 1 and 33, atom 32 is in the first
// residue and atom 33 in the second.
void isnucat(int& flag, int atom, int nres, int nnucat, const int* residue_pointer,
             const Word4* residue_label) {
    flag = 0;
    if (nnucat < 0 || nnucat > static_cast<int>(nucleic_names.size()))
        refuse("isnucat: name count " + std::to_string(nnucat) + " is not 0 to 60");
    auto matches = [&](int r) {
        for (int k = 0; k < nnucat; ++k)
            if (residue_label[r] == nucleic_names[k])
                return true;
        return false;
    };
    for (int r = 0; r + 1 < nres; ++r)
        if (residue_pointer[r] <= atom && atom < residue_pointer[r + 1] && matches(r))
            flag = 1;
    // The last residue is tested apart because the loop needs the next pointer. It has no upper
    // bound here, so residue_pointer needs only nres entries.
    if (nres > 0 && atom >= residue_pointer[nres - 1] && matches(nres - 1))
        flag = 1;
}

// Works in three passes that build on each other: residue number of each atom, bond counts, then
// the parameter choice that reads both. Unlike isnucat, it needs nres + 1 residue pointers, the
// last one being one past the final atom.
void gbsa3_init(std::int32_t natom, int nres, const int* residue_pointer, int nbona, int nbonh,
                const int* ibh, const int* jbh, const int* iba, const int* jba,
                const int* atomicnumber, const Word4* residue_label, const Word4* atom_name) {
    auto& g = gb_arrays;
    if (static_cast<std::size_t>(natom) > g.atm_residue.size())
        refuse("gbsa3_init: natom " + std::to_string(natom) + " exceeds the allocated " +
               std::to_string(g.atm_residue.size()));
    // A negative count would silently skip the bond loops and leave atoms with too few partners,
    // which selects other parameters.
    if (nbona < 0 || nbonh < 0)
        refuse("gbsa3_init: bond count " + std::to_string(nbona < 0 ? nbona : nbonh) +
               " is negative");
    for (int r = 0; r < nres; ++r) {
        const int lo = residue_pointer[r], hi = residue_pointer[r + 1];
        // An empty residue, with lo equal to hi, passes and simply claims no atom. For 22 atoms
        // the closing pointer may be 23 at most.
        if (lo < 1 || hi < lo || hi > natom + 1)
            refuse("gbsa3_init: residue pointer " + std::to_string(lo) + " of residue " +
                   std::to_string(r + 1) + " is out of range");
        for (int a = lo; a < hi; ++a)
            g.atm_residue[a - 1] = r + 1;
    }
    // Bond lists hold coordinate offsets, three per atom: offset 0 is atom 1 and offset 6 is atom
    // 3. The result is the 0-based index, here 0 and 2.
    auto atom_of = [&](int offset) {
        const int a = offset / 3 + 1;
        if (offset < 0 || offset % 3 != 0 || a > natom)
            refuse("gbsa3_init: bond atom offset " + std::to_string(offset) + " is out of range");
        return a - 1;
    };
    // The counts are built by increments, so without this reset a second call would add to the old
    // ones.
    std::fill(g.bond_partner.begin(), g.bond_partner.end(), 0);
    for (int b = 0; b < nbona; ++b) {
        ++g.bond_partner[atom_of(iba[b])];
        ++g.bond_partner[atom_of(jba[b])];
    }
    // Copied between the two loops: bond_partner keeps the iba/jba bonds only, while the total
    // goes on to take in the ibh/jbh bonds.
    g.total_bond_partner = g.bond_partner;
    for (int b = 0; b < nbonh; ++b) {
        ++g.total_bond_partner[atom_of(ibh[b])];
        ++g.total_bond_partner[atom_of(jbh[b])];
    }

    // With such a cap at the end, the last residue's carbons are not taken for a terminal
    // carboxylate in the choice below.
    const bool last_capped =
        nres > 0 && (residue_label[nres - 1] == "NME" || residue_label[nres - 1] == "NHE");
    for (int a = 0; a < natom; ++a) {
        const int h = g.bond_partner[a], t = g.total_bond_partner[a];
        const int res = g.atm_residue[a];
        // An atom outside all residues has number 0 from the allocation and gets a blank label,
        // which matches no residue name below.
        const std::string_view label =
            res >= 1 ? residue_label[res - 1].view() : std::string_view("    ");
        const std::string_view name = atom_name[a].view();
        // A two-letter name is a prefix test, so "HI" covers HID, HIE and HIP, and "CY" covers CYS
        // and CYX.
        auto is_res = [&](std::string_view r3) {
            return (r3.size() == 2 ? label.substr(0, 2) : label.substr(0, 3)) == r3;
        };
        // CG, CB, CD, CE, CZ compare two characters; the numbered names three.
        auto is_atom = [&](std::string_view n) { return name.substr(0, n.size()) == n; };
        auto at = [&](std::string_view r3, std::string_view n) { return is_res(r3) && is_atom(n); };
        // Elements without a case below, hydrogen among them, keep these values: no well depth and
        // no maximal surface.
        double radius = 1.4;
        Np_params p{1.0, 0.0, 0.0};
        switch (atomicnumber[a]) {
        case 6:
            radius = 3.1;
            // Four partners in total means a saturated carbon, and h then tells how many of them
            // come from the iba/jba list. A methyl carbon has t 4 and h 1.
            if (t == 4) {
                if (h == 1) {
                    if (is_res("MET"))
                        p = {1.20831904, 14.4050341, 101.172789338};
                    else if (is_res("NME"))
                        p = {0.317053639, 7.14828051, 93.3032786658};
                    else
                        p = {4.37011638, 19.5924803, 89.5418522949};
                } else if (h == 2) {
                    if (is_res("SER"))
                        p = {1.56800573, 4.73805582, 62.3149039685};
                    else if (at("MET", "CG") || is_res("CY"))
                        p = {3.85601041, 13.792617, 72.0652500364};
                    else if (at("ARG", "CD") || at("LYS", "CE") || at("PRO", "CD") || is_res("GLY"))
                        p = {5.49283775, 19.2142035, 78.9232674787};
                    else
                        p = {7.24965924, 18.7931978, 67.848137034};
                } else if (at("THR", "CB")) {
                    p = {1.84288147, 1.60001261, 33.1334096093};
                } else if (at("ILE", "CB") || at("LEU", "CG") || at("VAL", "CB")) {
                    p = {2.46334544, 1.58675633, 29.2869985239};
                } else {
                    // What is left of the saturated carbons, such as an alpha carbon with a side
                    // chain.
                    p = {0.1, 0.328277427, 22.5608806495};
                }
            } else if (h == 2) {
                // From here on the carbon does not have four partners. This h 2 group is tested
                // before the named ring atoms, so they are reached only with another count.
                if (at("TRP", "CD1") || at("HI", "CD2"))
                    p = {1.13740114, 4.91448211, 70.6469194565};
                else if (at("HI", "CE1"))
                    p = {4.79302099, 17.7860582, 85.8858602953};
                else
                    p = {5.5238067, 13.1799067, 72.2402965204};
            } else if (at("TYR", "CG") || at("TRP", "CG") || at("TRP", "CD2") || at("PHE", "CG")) {
                p = {7.92563682, 0.700404609, 14.8528474421};
            } else if (at("TYR", "CZ")) {
                p = {2.85247115, 0.690432536, 20.2921312847};
            } else if (at("TRP", "CE2")) {
                p = {3.53275857, 0.371096858, 16.5093987597};
            } else if (at("HI", "CG")) {
                p = {0.902827736, 0.0212409206, 6.90712731848};
            } else if (at("ARG", "CZ")) {
                p = {6.51644207, 3.68184016, 32.0850765017};
            } else if (at("ASP", "CG") || at("GLU", "CD") || (res == nres && !last_capped)) {
                // The last residue's carbon shares the set of the ASP and GLU carboxylates.
                // Because this test comes late, a ring atom such as TYR CG in a last residue has
                // already taken its own set.
                p = {9.77659495, 1.43809938, 16.6436516422};
            } else {
                p = {5.99708166, 0.739936182, 16.1244401843};
            }
            break;
        case 7:
            // Four partners are tested first, so a nitrogen with t 4 and h 1 takes that set and
            // not the one for h 1.
            radius = 2.95;
            if (t == 4)
                p = {4.29095538, 34.2745747, 95.1108847805};
            else if (h == 1)
                p = {3.0084854, 23.5119766, 94.0970695867};
            else if (h == 2 && (at("TRP", "NE1") || at("HI", "ND1") || at("HI", "NE2")))
                p = {5.58999754, 16.2639366, 64.7488801386};
            else if (h == 2)
                p = {3.29603051, 0.919202164, 22.8610751485};
            else
                p = {1.0, 0.0, 0.180783832809};
            break;
        case 8:
            // Two partners mark a hydroxyl or ether oxygen; for TYR only the maximal surface
            // differs, 80.1 against 69.8. Other counts, such as a carbonyl oxygen's single
            // partner, take the last set.
            radius = 2.9;
            if (t == 2 && is_res("TYR"))
                p = {2.82723035, 11.2361169, 80.1047057149};
            else if (t == 2)
                p = {2.82723035, 11.2361169, 69.8105657286};
            else
                p = {6.7648582, 12.670634, 58.3692979586};
            break;
        case 16:
            radius = 3.2;
            // One partner from the iba/jba list fits a thiol; a thioether or disulfide sulfur has
            // two and takes the other set.
            if (h == 1)
                p = {2.52036225, 16.7889854, 105.113824567};
            else
                p = {1.13372522, 5.82867046, 75.8598197695};
            break;
        default:
            break;
        }
        g.radiusnp[a] = radius;
        g.sigmanp[a] = p.sigma;
        g.epsilonnp[a] = p.epsilon;
        g.maxsasanp[a] = p.maxsasa;
    }
}

// Meant to run once per process state: a second call, or a negative natom, goes to aass.
void allocate_standard_gb(std::int32_t natom) {
    auto& g = gb_arrays;
    if (g.allocated || natom < 0)
        aass(" ier == 0 ", "gb_alloc.cpp", __LINE__);
    const auto n = static_cast<std::size_t>(natom);
    g.scratch.resize(natom);
    // The zeros carry meaning: residue number 0 stands for an atom in no residue.
    for (auto* v :
         {&g.k_vals, &g.j_vals, &g.neckidx, &g.atm_residue, &g.bond_partner, &g.total_bond_partner})
        v->assign(n, 0);
    for (auto* v : {&g.agsuminvrn, &g.sigmanp, &g.epsilonnp, &g.radiusnp, &g.maxsasanp})
        v->assign(n, 0.0);
    g.allocated = true;
}

} // namespace kestro::genborn
