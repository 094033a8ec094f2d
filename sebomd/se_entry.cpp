/*
 * Takes the caller's atoms, box and options into the process-wide records, runs the energy driver
 * on them and hands energy, virial and gradient back. Each call first sizes and fills the records;
 * a set-up call (iflag 0) then sets the switches, finds the elements, divides the atoms into
 * residues and initialises the interaction part, in that order, since automatic residues are cut
 * by atomic number. Later calls rely on what the set-up left in the records. Failures reach the
 * caller as iflag -1, except a bad atom count, which ends the run. The record arrays grow on
 * demand and keep their size until reset_records.
 */
#include "sebomd/se_entry.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/sebomd_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_corrections.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/sebomd_files.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro::sebomd {
namespace {

namespace so = sebomd_module;

// Atom types and their elements; every type occurs once.
constexpr std::array<std::string_view, 11> groups_symbol{"H", "C",  "N",  "O",  "F", "P",
                                                         "S", "Na", "Cl", "Br", "I"};
// Entry g lists the types of the element in groups_symbol[g], so both arrays must keep the same
// order. Matching is case-sensitive and the spelling can mislead: NA is a nitrogen type, while
// sodium is reached through IP and chloride also through IM.
constexpr std::array<std::string_view, 11> groups_types{
    "H H0 H1 H2 H3 H4 H5 HA HC HD HK HN HO HP HS HT HW HZ Ha Hc Ho Hp h1 h2 h3 h4 h5 hA hB hE hL "
    "hN hO hR hS hX ha hc hn ho hp hs hw hx",
    "2C 3C C C* C1 C2 C3 C4 C5 C6 C8 CA CB CC CD CG CI CJ CK CM CN CO CP CQ CR CS CT CV CW CX CY "
    "CZ Cg Cj Ck Cp Cy TG c c1 c2 c3 cA cB cC cD cP cR ca cc cd ce cf cg ch cp cq cu cv cx cy cz",
    "N N* N2 N3 NA NB NC ND NL NO NP NT NX NY NZ Ng TN n n1 n2 n3 n4 nA na nb nc nd ne nf nh no",
    "O O2 O3 O4 OA OD OH OM OP OQ OR OS OT OV OW OX OZ Oh Os Oy W o oC oH oO oP oR oS oT oh os ow",
    "F F- f",
    "P p2 p3 p4 p5 pA pb pc pd pe pf px py",
    "S S* S4 SF SH SO SS Sm s s2 s4 s6 sh ss sx sy",
    "IP",
    "CL Cl Cl- IM cl",
    "BR Br Br- br",
    "I I- i"};

struct Type_table {
    std::vector<std::pair<Word4, Word4>> rows;
};

// Splits the lists at single spaces into (type, symbol) rows on the first call and reuses them
// afterwards. The last word of a list has no space after it, so both the word length and the step
// past it are capped at what is left of the string.
const Type_table& type_conversion_table() {
    static const Type_table table = [] {
        Type_table t;
        for (std::size_t g = 0; g < groups_types.size(); ++g) {
            std::string_view s = groups_types[g];
            while (!s.empty()) {
                const std::size_t end = std::min(s.find(' '), s.size());
                t.rows.emplace_back(Word4(s.substr(0, end)), Word4(groups_symbol[g]));
                s.remove_prefix(std::min(end + 1, s.size()));
            }
        }
        return t;
    }();
    return table;
}

// The order differs from groups_symbol (Na stands before P here), so an index into one table is
// not valid in the other; the two are joined by the symbol text alone.
constexpr std::array<std::string_view, 11> element_to_atomic_number1{
    "H", "C", "N", "O", "F", "Na", "P", "S", "Cl", "Br", "I"};
constexpr std::array<std::int32_t, 11> element_to_atomic_number2{1,  6,  7,  8,  9, 11,
                                                                 15, 16, 17, 35, 53};

// Counts, coordinates, charges and box into the records; too many atoms end the run.
void se_init(std::int32_t natom, const double* box, const double* x, double* grad,
             const double* charge) {
    // Tested before anything is sized or copied. The message goes to unit 6 directly because on a
    // first call se_setunit has not run yet.
    if (natom > se_limits.maxatm) {
        units::write_line(6, " SEBOMD ERROR: Too many atoms: increase maxatm value in sebomd.dim");
        mexit(6, 1);
    }
    if (natom < 0)
        fatal_line(" SEBOMD ERROR: negative atom count");
    // Cleared on each call, so a call that fails during set-up returns a zero gradient.
    std::fill_n(grad, 3 * natom, 0.0);
    // Must precede the copies below: they write through begin() and do not enlarge the arrays
    // themselves.
    se_fit_atoms(natom);
    se_fulsys.natoms = natom;
    std::copy_n(x, 3 * natom, se_xyzcrd.xyz.begin());
    std::copy_n(charge, natom, se_esave.chgs.begin());
    // boxh holds half the edge lengths, 15 for an edge of 30. The volume is the plain product of
    // the three edges, which holds for a rectangular box.
    for (int k = 0; k < 3; ++k) {
        se_pbcbox.boxl[k] = box[k];
        se_pbcbox.boxh[k] = 0.5 * box[k];
    }
    se_pbcbox.volume = box[0] * box[1] * box[2];
}

} // namespace

// Turns the option codes into 0/1 switches by comparing with exact values, so an unlisted code
// leaves its switches at 0; stand is the exception and is 1 for a method outside 1 to 3. Codes can
// set several switches: method 3 gives resclust and autores, screen 2 gives prtsub and screen2,
// longrange 3 gives pmeqm and pmeqm_cm1.
void se_info_from_kestro() {
    auto& o = so::sebomd_obj;
    Se_logic& l = se_logic;
    se_esave.netchg = o.charge;
    l.ipolyn = o.ipolyn == 1 ? 1 : 0;
    l.fullscf = o.fullscf == 1 ? 1 : 0;
    l.prtsub = o.screen == 1 || o.screen == 2 ? 1 : 0;
    l.screen2 = o.screen == 2 ? 1 : 0;
    l.pme = o.longrange == 1 ? 1 : 0;
    l.pmeqm = o.longrange >= 2 && o.longrange <= 4 ? 1 : 0;
    l.pmeqm_mul = o.longrange == 2 ? 1 : 0;
    l.pmeqm_cm1 = o.longrange == 3 ? 1 : 0;
    l.pmeqm_fix = o.longrange == 4 ? 1 : 0;
    // This changes the caller-side options themselves, not a record, so code that reads chtype
    // after the set-up sees the value of chewald.
    if (o.longrange == 4)
        o.chtype = o.chewald;
    l.clust = o.method == 1 ? 1 : 0;
    l.resclust = o.method == 2 || o.method == 3 ? 1 : 0;
    l.autores = o.method == 3 ? 1 : 0;
    l.stand = o.method >= 1 && o.method <= 3 ? 0 : 1;
    l.debugmsg = o.debugmsg == 1 ? 1 : 0;
    const std::string_view h = o.hamiltonian.trimmed();
    std::int32_t* const flags[] = {&l.mndo,     &l.am1,     &l.pm3,    &l.rm1,
                                   &l.am1dphot, &l.pm3pddg, &l.am1dcb1};
    constexpr std::string_view names[] = {"MNDO",       "AM1",     "PM3",      "RM1",
                                          "AM1/d-PhoT", "PM3PDDG", "AM1/d-CB1"};
    // A name that matches none of the seven selects PM3. The match is exact, including case, and
    // flags and names are paired by position.
    std::int32_t* chosen = &l.pm3;
    for (std::size_t k = 0; k < 7; ++k)
        if (h == names[k]) {
            chosen = flags[k];
            break;
        }
    *chosen = 1;
    se_subpar.ncore = o.ncore;
    se_subpar.dbuff1 = o.dbuff1;
    se_subpar.dbuff2 = o.dbuff2;
    se_opt_i.diag_routine = o.diag_routine;
    se_opt_d.dpmax = o.dpmax;
}

void se_setunit() {
    se_parproc.iout = 6;
    se_parproc.iunit2 = se_funit.units[0];
}

// On an unknown type the symbol is left as it was and ierror becomes 1. Success does not clear
// ierror, so the caller has to pass it in as 0; the atomic number lookup below follows the same
// rule.
void se_rdelem_get_element(const Word4& atype, Word4& symbol, std::int32_t& ierror) {
    for (const auto& [type, sym] : type_conversion_table().rows)
        if (type.view() == atype.view()) {
            symbol = sym;
            return;
        }
    units::write_list(se_parproc.iout > 0 ? se_parproc.iout : 6,
                      {"ERROR in rdelem_get_element: symbol ",
                       "\"" + std::string(atype.view()) + "\"", " unknown"});
    ierror = 1;
}

void se_rdelem_get_atomic_number(const Word4& symbol, std::int32_t& z, std::int32_t& ierror) {
    for (std::size_t k = 0; k < element_to_atomic_number1.size(); ++k)
        if (Word4(element_to_atomic_number1[k]).view() == symbol.view()) {
            z = element_to_atomic_number2[k];
            return;
        }
    units::write_list(se_parproc.iout > 0 ? se_parproc.iout : 6,
                      {"ERROR in rdelem_get_atomic_number: element ",
                       "\"" + std::string(symbol.view()) + "\"", " unknown"});
    ierror = 1;
}

// Goes from type to symbol to atomic number, for example CT to C to 6. It stops at the first atom
// that fails, leaving the atomic numbers of that atom and the later ones unset by this call.
void se_rdelem(const Word4* atype, std::int32_t& ierror) {
    for (std::int32_t i = 0; i < se_fulsys.natoms; ++i) {
        Word4 symbol;
        se_rdelem_get_element(atype[i], symbol, ierror);
        if (ierror != 0)
            return;
        se_rdelem_get_atomic_number(symbol, se_fulsys.atnum[static_cast<std::size_t>(i)], ierror);
        if (ierror != 0)
            return;
    }
}

// Fills res_first with the 1-based first atom of each residue, either cut from the atomic numbers
// (autores) or copied from ipres after checks. On success an end mark follows the last residue, so
// residue k runs from res_first[k] up to, but not including, res_first[k + 1].
void se_residues(std::int32_t natom, std::int32_t nres, const std::int32_t* ipres,
                 std::int32_t& ierror) {
    Se_resdef& r = se_resdef;
    const std::int32_t limit = se_limits.maxres;
    bool too_many = false;
    // Every residue starts at its own atom, so there are never more residues than atoms.
    se_fit_residues(se_logic.autores != 0 ? natom : std::min(std::max(nres, 0), natom));
    if (se_logic.autores != 0) {
        r.res_count = natom > 0 ? 1 : 0;
        if (natom > 0)
            r.res_first[0] = 1;
        for (std::int32_t j = 2; j <= natom && !too_many; ++j) {
            const std::int32_t z = se_fulsys.atnum[static_cast<std::size_t>(j - 1)];
            const std::int32_t start = r.res_first[static_cast<std::size_t>(r.res_count - 1)];
            // An oxygen always opens a residue; another heavy atom does so unless it directly
            // follows the residue's first atom; hydrogen never does. For O H H O C C the starts
            // are 1, 4 and 6: atom 5 is start + 1 and joins the oxygen at 4, atom 6 lies beyond
            // it.
            const bool starts = z == 8 || (z != 1 && j > start + 1);
            if (!starts)
                continue;
            if (r.res_count == limit)
                too_many = true;
            else
                r.res_first[static_cast<std::size_t>(r.res_count++)] = j;
        }
    } else if (nres > limit) {
        too_many = true;
    } else {
        r.res_count = std::max(nres, 0);
        for (std::int32_t k = 0; k < r.res_count; ++k) {
            // The caller's pointers size the subsystem lists later: keep them in order and
            // inside the system.
            const std::int32_t p = ipres[k];
            const std::int32_t before = k == 0 ? 0 : r.res_first[static_cast<std::size_t>(k - 1)];
            // Strictly rising pointers within 1 to natom also protect the array, which was sized
            // for at most natom residues. With 3 atoms and 4 residues, the pointers 1, 2, 3 pass
            // and the fourth would have to exceed 3, so the loop returns before writing outside
            // the planned entries.
            if (p < 1 || p > natom || p <= before) {
                units::write(se_parproc.iout, "(/,a,i8,a,i8)",
                             {" SEBOMD ERROR: first atom of residue", k + 1, " is", p});
                ierror = 1;
                return;
            }
            r.res_first[static_cast<std::size_t>(k)] = p;
        }
    }
    if (too_many) {
        units::write_line(se_parproc.iout, "");
        units::write_line(se_parproc.iout, " MAXIMUM ALLOWED NUMBER OF RESIDUES REACHED");
        units::write_line(se_parproc.iout,
                          " -- INCREASE MAXRES PARAMETER IN sebomd.dim AND RECOMPILE");
        ierror = 1;
        return;
    }
    // The end mark takes one entry more than there are residues, which is why se_fit_residues
    // allocates n + 1. With no atoms it is the sole entry and equals 1.
    r.res_first[static_cast<std::size_t>(r.res_count)] = natom + 1;
}

// An iflag of 0 does the set-up before the driver; values from 1 up also allow the optional output
// files. A set-up failure returns before vir and esebomd are assigned, whereas after the driver
// they are assigned even if it reports an error.
void se_sebomd_energy(std::int32_t& iflag, std::int32_t& write_charges,
                      std::int32_t& write_bond_orders, std::int32_t& ntb, std::int32_t& natom,
                      double* vir, double& esebomd, double* box, const double* x, double* grad,
                      std::int32_t& nres, const std::int32_t* ipres, const double* charge,
                      const Word4* atype, std::int32_t& nmol, const std::int32_t* molsize,
                      std::int32_t& write_dmx) {
    const std::int32_t iflag_in = iflag;
    zarku::zarku_threads_module::blas_threads_for_job();
    // Scratch for the driver. The floor of 1 also keeps a negative natom from becoming a huge
    // unsigned size before se_init rejects it.
    std::vector<double> buffer(static_cast<std::size_t>(std::max(3 * natom, 1)));
    std::int32_t ierror = 0;
    se_init(natom, box, x, grad, charge);
    // The lines of a failed call, its reason before the error report, are the message that the
    // run's stop repeats on standard error; a call that succeeds forgets them.
    const std::int32_t log_unit = se_parproc.iout > 0 ? se_parproc.iout : 6;
    // The unit is fixed once so that begin and end refer to the same one, although se_setunit may
    // assign iout in between. On a first call the fallback 6 equals the value se_setunit will set.
    units::begin_message(log_unit);
    const auto error_report = [&] {
        const std::int32_t out = se_parproc.iout > 0 ? se_parproc.iout : 6;
        units::write_line(out, "");
        units::write_line(out, " SEBOMD ERROR");
        iflag = -1;
        se_debugmsg0("out sebomd (with ierror != 0");
    };
    if (iflag == 0) {
        se_logic.dipole = 1;
        // Comes before the first trace line and before sub: the trace needs debugmsg from here
        // together with master, and sub is derived from clust and resclust.
        se_info_from_kestro();
        se_logic.master = 1;
        se_debugmsg0("in sebomd");
        se_setunit();
        se_logic.sub = se_logic.clust != 0 || se_logic.resclust != 0 ? 1 : 0;
        se_logic.gradient = 1;
        se_logic.pbc = ntb != 0 ? 1 : 0;
        // An element error is held back while residues and interactions are still processed, so
        // one call can report failures from more than one step. A residue error returns at once,
        // before se_inter_init.
        std::int32_t elem_error = 0;
        se_rdelem(atype, elem_error);
        std::int32_t res_error = 0;
        se_residues(natom, nres, ipres, res_error);
        if (res_error != 0) {
            error_report();
            return;
        }
        std::int32_t inter_error = 0;
        se_inter::se_inter_init(natom, nmol, molsize, atype, inter_error);
        if (elem_error != 0 || inter_error != 0) {
            error_report();
            return;
        }
        // pointers_built outlives a call, so this branch is for a set-up in a process that has
        // already built them and has not gone through reset_records since.
        if (se_glbmat2_state.pointers_built != 0) {
            std::int32_t e = 0;
            se_initp(0, e);
        }
    }
    se_debugmsg0("in sebomd (after iflag = 0 section");
    se_edriver(iflag, natom, grad, ierror, buffer.data(), atype);
    // With pmeqm on, one third of the scaled epme is taken off each of the first three entries: an
    // epme of 0.6 lowers each by 23.061 * 0.6 / 3 = 4.6122. The fourth entry is passed on without
    // this shift.
    for (int k = 0; k < 3; ++k)
        vir[k] = se_esave.virial[static_cast<std::size_t>(k)] -
                 (se_logic.pmeqm != 0 ? 23.061 * se_esave.epme / 3.0 : 0.0);
    vir[3] = se_esave.virial[3];
    esebomd = se_esave.eheat;
    if (ierror != 0) {
        units::write_line(se_parproc.iout, "");
        units::write_line(se_parproc.iout, " ERROR IN CALCULATING SEBOMD ENERGY");
        error_report();
        return;
    }
    if (iflag_in >= 1) {
        const auto& c = se_xyzcrd;
        if (write_charges == 1)
            se_write_charges(natom, esebomd, se_fulsys.atnum.data(), c.xyz.data(), c.chgs.data(),
                             c.chgs.data() + maxatm, c.chgs.data() + 2 * maxatm, c.dipole.data());
        if (write_bond_orders == 1)
            se_bond_order_wrapper();
        // A failed write here turns the call into an error although the energy and virial have
        // already been handed over.
        if (write_dmx == 1) {
            std::int32_t e = 0;
            se_wrtdmx(e);
            if (e != 0) {
                error_report();
                return;
            }
        }
    }
    if (iflag == 1 && se_logic.ipolyn != 0)
        se_updatedmxinter();
    units::end_message(log_unit);
    se_debugmsg0("out sebomd");
    se_debugmsg1f("sebomd: energy=", esebomd);
}

namespace {
// In place: the large records must not pass through a temporary on the stack.
template <class T> void renew(T& record) {
    record.~T();
    new (&record) T();
}
} // namespace

// Enlarges the per-atom arrays to n and never shrinks them, so a smaller system keeps the larger
// maxatm. That matters because maxatm is also the stride between the three charge sets in
// se_xyzcrd.chgs.
void se_fit_atoms(std::int32_t n) {
    if (n <= maxatm)
        return;
    const auto cap = static_cast<std::size_t>(n), old = static_cast<std::size_t>(maxatm);
    se_fulsys.atnum.resize(cap);
    se_xyzcrd.xyz.resize(3 * cap);
    se_xyzcrd.dipole.resize(3 * cap);
    // A plain resize would leave the second and third set at their old offsets. Growing from 2 to
    // 3 atoms moves set 1 from index 2 to 3 and set 2 from index 4 to 6, with zeros for the new
    // atoms.
    std::vector<double> sets(3 * cap);
    for (std::size_t set = 0; set < 3; ++set)
        std::copy_n(se_xyzcrd.chgs.begin() + static_cast<std::ptrdiff_t>(set * old), old,
                    sets.begin() + static_cast<std::ptrdiff_t>(set * cap));
    se_xyzcrd.chgs = std::move(sets);
    se_esave.chgs.resize(cap);
    se_pbcbox.atcentre.resize(3 * cap);
    // These lists take one entry more than there are atoms, as start lists whose last entry closes
    // the final range.
    for (auto* list : {&se_subsys.core_count_start, &se_sublst.atom_sub_start,
                       &se_bpairs.pair_start, &se_pairij.old_pair_start, &se_glbmat2.diag_start})
        list->fit(n + 1);
    // Set last, since the early return and the old stride above depend on the previous value.
    maxatm = n;
}

void se_fit_residues(std::int32_t n) {
    const auto cap = static_cast<std::size_t>(std::max(n, 0));
    if (se_resdef.res_first.size() < cap + 1)
        se_resdef.res_first.resize(cap + 1);
    if (se_pbcbox.rescentre.size() < 3 * cap)
        se_pbcbox.rescentre.resize(3 * cap);
}

// Returns the records to their start-up state, so the next use has to begin with a set-up call.
void reset_records() {
    // Has to go with the clearing of the arrays: with the old value, se_fit_atoms would return
    // early and se_init would copy coordinates into arrays that no longer have room.
    maxatm = 0;
    renew(se_subsys);
    renew(se_clst);
    renew(se_sublst);
    renew(se_bpairs);
    renew(se_pairij);
    renew(se_glbmat2);
    renew(se_electr1);
    renew(se_electr);
    renew(se_glbmat1);
    renew(se_pmeqm);
    renew(se_convrg);
    renew(se_glbmat4);
    renew(se_work);
    se_pass1 = {};
    se_scfstuff = {};
    se_scfstate = {};
    se_bohr = 0.529177249;
    se_frozen = {};
    se_timings = {};
    se_logic = {};
    se_fulsys = {};
    se_xyzcrd = {};
    se_esave = {};
    se_resdef = {};
    se_subpar = {};
    se_pbcbox = {};
    se_opt_i = {};
    se_opt_d = {};
    se_parproc = {};
    se_glbmat2_state = {};
    se_param = {};
    se_ovraux = {};
    se_corrections_reset();
}

} // namespace kestro::sebomd
