/*
 * Carries a SEBOMD energy call from set-up to energies, gradient and virial. A start-up call (flag
 * 0) checks the electron count, loads parameters, prepares the corrections and the box, and
 * returns; other calls go on to build the subsystems, run the SCF energy and add pair, peptide and
 * Ewald terms. Results gather in the shared records, with work gradients and Ewald terms kept in
 * one static state. Failures travel through ierror, which is tested between stages. The storage
 * layout for the global matrices and the file opening are separate entries.
 */
#include "sebomd/se_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/sebomd_module.h"
#include "lib/units.h"
#include "sebomd/se_charges.h"
#include "sebomd/se_corrections.h"
#include "sebomd/se_gradient.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_pme.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/se_subsystems.h"

namespace kestro::sebomd {
namespace {

constexpr double ev_to_kcal = 23.061;

// The running gradient of an energy call and the corrections' gradient (kcal/(mol·Å)).
struct Driver_state {
    std::vector<double> gradient, correction_gradient, recip_gradient;
    double edir = 0, erec = 0, eself = 0; // post-SCF Ewald terms of the report (eV)
    // Grows the three buffers to three entries per atom and never shrinks them, so repeated calls
    // on one system do not allocate again. New entries start at zero, existing ones keep their
    // last values, and a negative count is taken as 0.
    void fit(std::int32_t natom) {
        const auto n3 = static_cast<std::size_t>(3 * std::max(natom, 0));
        for (auto* g : {&gradient, &correction_gradient, &recip_gradient})
            if (g->size() < n3)
                g->resize(n3);
    }
};
Driver_state& driver_state() {
    static Driver_state s;
    return s;
}

std::int32_t natorb_of_z(std::int32_t z) {
    return se_elemnt().natorb[static_cast<std::size_t>(z)];
}
std::int32_t atnum(std::int32_t atom) {
    return se_fulsys.atnum[static_cast<std::size_t>(atom - 1)];
}

// Ewald set-up of the current box for the post-SCF correction.
void pme_prepare() {
    se_pme_setup();
    se_pme_calcb();
    se_pme_calctheta();
}
// The post-SCF Ewald correction of the charges: real-space and reciprocal gradients into work.
void pme_sums(double* work) {
    // Needs the buffers already sized by fit(), because the reciprocal part is cleared and
    // collected in one of them before being added to work.
    Driver_state& d = driver_state();
    const std::size_t n3 = static_cast<std::size_t>(3 * se_fulsys.natoms);
    double ecoul = 0;
    se_pme_direct2(d.edir, d.eself, ecoul, work);
    auto& g_rec = d.recip_gradient;
    std::fill_n(g_rec.begin(), n3, 0.0);
    se_pme_recip(d.erec, g_rec.data());
    for (std::size_t k = 0; k < n3; ++k)
        work[k] += g_rec[k];
    se_esave.ecoul = ecoul;
    // The long-range part is the whole Ewald sum less the Coulomb energy reported by the direct
    // pass. With direct -5, reciprocal 1, self -2 and Coulomb -4 eV it is -2 eV. The driver adds
    // only this part to the total energy.
    se_esave.elr = d.edir + d.erec + d.eself - ecoul;
}
// Atoms at one place make every pair term undefined: refuse them by name.
bool coincident_atoms(std::int32_t& ierror) {
    const std::int32_t n = se_fulsys.natoms;
    for (std::int32_t i = 2; i <= n; ++i) {
        // Atoms without orbitals are passed over, so they may share a place with another atom.
        if (natorb_of_z(atnum(i)) <= 0)
            continue;
        for (std::int32_t j = 1; j < i; ++j) {
            if (natorb_of_z(atnum(j)) <= 0)
                continue;
            double d[3];
            se_pair_vector(i, j, d);
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // Compares squares to avoid a root: 1.0e-16 corresponds to the 1.0E-08 angstrom in the
            // message. The search ends at the first such pair.
            if (r2 < 1.0e-16) {
                units::write(
                    se_parproc.iout, "(/,a,i6,a,i6,a)",
                    {" ERROR: ATOMS ", j, " AND ", i, " ARE CLOSER THAN 1.0E-08 ANGSTROM"});
                ierror = 1;
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Like its siblings below, writes to unit 0 and only on the master with the debugmsg switch on, so
// the calls can stay in place in ordinary and parallel runs.
void se_debugmsg0(std::string_view text) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a)", {text});
}
void se_debugmsg1i(std::string_view text, std::int32_t i) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a,i6)", {text, i});
}
void se_debugmsg3i(std::string_view text, std::int32_t i, std::int32_t j, std::int32_t k) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a,3i6)", {text, i, j, k});
}
void se_debugmsg1f(std::string_view text, double x) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a,f25.16)", {text, x});
}
void se_debugmsg2f(std::string_view text, double x, double y) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a,2f25.16)", {text, x, y});
}
void se_debugmsg3f(std::string_view text, double x, double y, double z) {
    if (se_logic.master != 0 && se_logic.debugmsg != 0)
        units::write(0, "(a,3f25.16)", {text, x, y, z});
}

void se_rdtail(std::int32_t& ierror) {
    const Se_logic& l = se_logic;
    // Without either clustering scheme, the stand switch is enough and the subsystem definitions
    // are left untouched; with none of the three set, the run has no scheme and is refused.
    if (l.clust == 0 && l.resclust == 0) {
        if (l.stand != 0)
            return;
        const std::int32_t out = se_parproc.iout;
        units::write_line(out, "");
        units::write_line(out, " CHOOSE EITHER FOR A GRID BASED  SUBSETTING SCHEME A CLUSTER");
        units::write_line(out, " BASED SUBSETTING SCHEME, A COMBINED SUBSETTING SCHEME OR USE"
                               " THE SUB .. END_SUB PARAMETERS");
        ierror = 1;
        return;
    }
    if (ierror != 0)
        return;
    Se_subpar& d = se_subpar;
    const std::int32_t nres = se_resdef.res_count;
    // Clustering starts from a single definition that holds every residue. The second start is an
    // end pointer one past the last residue: for 3 residues the starts are 1 and 4, and the list
    // is 1, 2, 3.
    d.def_count = 1;
    d.def_core_size(1) = d.ncore;
    d.def_start(1) = 1;
    d.def_start(2) = nres + 1;
    for (std::int32_t r = 1; r <= nres; ++r)
        d.def_residue(r) = r;
}

void se_rdall(std::int32_t& ierror) {
    const Se_resdef& r = se_resdef;
    if (r.res_count > 0 && se_logic.prtsub != 0) {
        const std::int32_t out = se_parproc.iout;
        units::write(out, "(//,a,i6)", {" NUMBER OF RESIDUES = ", r.res_count});
        units::write_line(out, " RESIDUE POINTERS:");
        std::vector<ffmt::Arg> ptr;
        for (std::int32_t k = 1; k <= r.res_count; ++k)
            ptr.emplace_back(residue_first(k));
        units::write(out, "(12i6)", std::span<const ffmt::Arg>(ptr));
        units::write_line(out, "");
    }
    se_rdtail(ierror);
}

void se_setup(std::int32_t& ierror) {
    se_debugmsg0("in setup");
    ierror = 0;
    se_rdall(ierror);
    if (ierror != 0)
        return;
    const std::int32_t n = se_fulsys.natoms;
    const Se_elemnt& el = se_elemnt();
    // Counted in 64 bits so that a large net charge cannot wrap the sum before the tests below
    // have seen it.
    std::int64_t nelec = 0, norb = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t z = atnum(i);
        if (z == 0)
            continue;
        // Core charges are stored as reals and cut to whole electrons here.
        nelec += static_cast<std::int64_t>(std::trunc(el.zcore[static_cast<std::size_t>(z)]));
        norb += el.natorb[static_cast<std::size_t>(z)];
    }
    // A positive net charge removes electrons: water has 6 + 1 + 1 = 8, and a charge of +1 leaves
    // 7, which the parity test refuses.
    nelec -= se_esave.netchg;
    se_electr1.nelec = static_cast<std::int32_t>(nelec);
    const std::int32_t out = se_parproc.iout;
    // The three tests do not return one by one, so every problem is printed before the common
    // summary line. The remainder is compared with 0 rather than 1 because a negative odd count
    // gives -1.
    if (nelec % 2 != 0) {
        units::write_line(out, "");
        units::write_line(out,
                          " ODD NUMBER OF ELECTRONS IS NOT ALLOWED FOR A CLOSED-SHELL CALCULATION");
        ierror = 1;
    }
    if (nelec < 0) {
        units::write_line(out, "");
        units::write(out, "(a,i0,a)",
                     {" NUMBER OF ELECTRONS IS NEGATIVE (", nelec,
                      "): THE NET CHARGE EXCEEDS THE CORE CHARGES"});
        ierror = 1;
    }
    // An orbital holds two electrons at most; water's 6 orbitals take up to 12.
    if (nelec > 2 * norb) {
        units::write_line(out, "");
        units::write_line(out,
                          " NUMBER OF ELECTRONS IS MORE THAN TWICE THE NUMBER OF ATOMIC ORBITALS");
        ierror = 1;
    }
    if (ierror != 0) {
        units::write(out, "(a,i0,a,i0,a,i0)",
                     {" -- electron count ", nelec, " (valence electrons less the net charge ",
                      se_esave.netchg, ", option charge of &sebomd), orbital count ", norb});
        return;
    }
    se_getpar();
    se_electr1.tempk = 1000.0;
    se_check_parameters(n, se_fulsys.atnum.data());
    se_debugmsg0("out setup");
}

void se_glbpnt(std::int32_t& ierror) {
    ierror = 0;
    Se_glbmat2& g = se_glbmat2;
    const std::int32_t n = se_fulsys.natoms;
    const std::int32_t out = se_parproc.iout;
    const auto norb = [](std::int32_t atom) { return natorb_of_z(atnum(atom)); };
    // The diagonal layout depends only on the elements and is kept once built, while the diatomic
    // layout further down follows the pair list and is made anew on every call.
    if (se_glbmat2_state.pointers_built == 0) {
        g.diag_start(1) = 1;
        if (n < 1)
            return;
        // An atom takes the packed triangle of its orbitals: 10 entries for 4 orbitals, 1 for a
        // single one. For O, H, H the starts are 1, 11 and 12, and the end pointer is 13.
        for (std::int32_t i = 1; i <= n; ++i)
            g.diag_start(i + 1) = g.diag_start(i) + norb(i) * (norb(i) + 1) / 2;
        if (g.diag_start(n + 1) > se_limits.mxdiag + 1) {
            units::write_line(out, "");
            units::write_line(
                out, " MAXIMUM STORAGE EXCEEDED FOR DIAGONAL BLOCKS OF GLOBAL H, F, P MATRICES");
            units::write(
                out, "(a,I6)",
                {" -- INCREASE MXDIAG PARAMETER IN sebomd.dim TO AT LEAST ", g.diag_start(n + 1)});
            // No return here: the diatomic layout is still worked out, so one run can report both
            // storage limits.
            ierror = 1;
        } else {
            // Built once: the elements never change. A layout that did not fit is tried again
            // (and refused again) rather than used.
            se_glbmat2_state.pointers_built = 1;
        }
    }
    if (n < 1)
        return;
    const Se_bpairs& bp = se_bpairs;
    // One atom has no pairs: its end pointer is the first diatomic position all the same.
    const std::int32_t end = n < 2 ? 1 : bp.pair_start(n + 1);
    g.block_start.fit(end);
    // Counted wide: a layout past the 32-bit positions is refused, never wrapped.
    std::int64_t b = 1;
    // A pair takes a full rectangular block, not a triangle. For O, H, H with the pairs listed as
    // H-O, H-O, H-H the sizes are 4, 4 and 1, so the starts are 1, 5 and 9 and the end pointer is
    // 10.
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = bp.pair_start(i); k < bp.pair_start(i + 1); ++k) {
            // The stored position is capped while b counts on, so the message below can still give
            // the size really needed.
            g.block_start(k) = static_cast<std::int32_t>(std::min<std::int64_t>(b, se_no_limit));
            b += norb(i) * norb(bp.pair_partner(k));
        }
    g.block_start(end) = static_cast<std::int32_t>(std::min<std::int64_t>(b, se_no_limit));
    // The limit is widened before 1 is added, since it may already be the largest 32-bit value.
    if (b > std::int64_t{se_limits.mxdiat} + 1) {
        units::write_line(out, "");
        units::write_line(
            out, " MAXIMUM STORAGE EXCEEDED FOR DIATOMIC BLOCKS OF GLOBAL H, F, P MATRICES");
        units::write(out, "(a,I7)",
                     {" -- INCREASE MXDIAT PARAMETER IN sebomd.dim TO AT LEAST ", b});
        ierror = 1;
    }
}

// Finds each residue's centre of mass, then the ranges of the centres and of the atoms, and
// finally places the box window around the centres. Runs on every driver call that passes the atom
// count test, start-up included.
void se_setbox() {
    Se_pbcbox& box = se_pbcbox;
    const Se_resdef& res = se_resdef;
    const Se_elemnt& el = se_elemnt();
    const auto& x = se_xyzcrd.xyz;
    for (std::int32_t r = 1; r <= res.res_count; ++r) {
        double c[3] = {0, 0, 0}, mass = 0;
        // A residue must hold at least one atom: its first atom seeds the ranges, and the atom
        // count is the divisor when the masses are zero.
        const std::int32_t first = residue_first(r), end = residue_first(r + 1);
        for (std::int32_t a = first; a < end; ++a) {
            const double m = el.atmass[static_cast<std::size_t>(atnum(a))];
            mass += m;
            for (int k = 0; k < 3; ++k)
                c[k] += m * x[static_cast<std::size_t>(3 * (a - 1) + k)];
        }
        for (int k = 0; k < 3; ++k) {
            if (mass > 0.0) {
                c[k] /= mass;
            } else {
                // Atoms without mass (atomic number 0): their plain mean.
                c[k] = 0;
                for (std::int32_t a = first; a < end; ++a)
                    c[k] += x[static_cast<std::size_t>(3 * (a - 1) + k)];
                c[k] /= static_cast<double>(end - first);
            }
            box.rescentre[static_cast<std::size_t>(3 * (r - 1) + k)] = c[k];
            // The centre is copied to each atom of the residue, so it can be looked up by atom
            // without knowing the residue.
            for (std::int32_t a = first; a < end; ++a)
                box.atcentre[static_cast<std::size_t>(3 * (a - 1) + k)] = c[k];
        }
        for (int k = 0; k < 3; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            // The first residue seeds both ranges, which discards the values of the previous call.
            if (r == 1) {
                box.cmin[kk] = box.cmax[kk] = c[k];
                box.xmin[kk] = box.xmax[kk] = x[static_cast<std::size_t>(3 * (first - 1) + k)];
            }
            box.cmin[kk] = std::min(box.cmin[kk], c[k]);
            box.cmax[kk] = std::max(box.cmax[kk], c[k]);
            for (std::int32_t a = first; a < end; ++a) {
                const double v = x[static_cast<std::size_t>(3 * (a - 1) + k)];
                box.xmin[kk] = std::min(box.xmin[kk], v);
                box.xmax[kk] = std::max(box.xmax[kk], v);
            }
        }
    }
    // Without residues the ranges were never seeded, so the window is left as it was.
    if (res.res_count < 1)
        return;
    for (std::size_t k = 0; k < 3; ++k) {
        box.extent[k] = box.xmax[k] - box.xmin[k];
        // The window is as wide as the box and centred on the range of the residue centres. With a
        // box of 30 and centres from 5 to 25 the margin is 5 and the window runs from 0 to 30;
        // centres spread wider than the box give a negative margin and the width is still 30.
        const double margin = (box.boxl[k] - (box.cmax[k] - box.cmin[k])) * 0.5;
        box.winlo[k] = box.cmin[k] - margin;
        box.winhi[k] = box.cmax[k] + margin;
    }
}

void se_opnfil(std::int32_t ifile, std::int32_t& ierror) {
    ierror = 0;
    const std::int32_t out = se_parproc.iout;
    // The file number indexes the unit and name tables, so it is tested before either is read.
    if (ifile != 1 && ifile != 2) {
        units::write(out, "(/,a,i5,a,/)",
                     {" ERROR IN OPNFIL -- FILE NUMBER ", ifile, " OUT OF RANGE"});
        ierror = 1;
        return;
    }
    const auto f = static_cast<std::size_t>(ifile - 1);
    const std::int32_t unit = se_funit.units[f];
    const std::string name(trim_right(se_fopen.names[f].view()));
    // File 1 may be new or existing, while file 2 has to exist already, or the open fails and sets
    // ierror.
    const units::Status status = ifile == 1 ? units::Status::unknown : units::Status::old_file;
    if (!units::open(unit, name, status, units::Form::formatted, units::Position::rewind)) {
        units::write(
            out, "(/,a,i3,a,a20,/)",
            {" ERROR IN OPNFIL -- CANNOT OPEN UNIT ", unit, " FILE ", se_fopen.names[f].view()});
        ierror = 1;
    }
}

void se_write_report() {
    const std::int32_t out = se_parproc.iout;
    const Se_esave& e = se_esave;
    const Driver_state& d = driver_state();
    const auto value = [&](std::string_view label, double v, std::string_view unit) {
        units::write(out, "(a,f25.8,a)", {label, v, unit});
    };
    units::write_line(out, " SEBOMD FINAL QUANTITIES:");
    units::write_line(out, " -----------------");
    units::write(out, "(a,I6)", {" NUMBER OF FULLY DIAGONALIZED SUBSYSTEMS: ", se_frozen.nfull});
    units::write(out, "(a,I6)", {" NUMBER OF FROZEN SUBSYSTEMS:             ", se_frozen.nfrozen});
    units::write(out, "(a,i6)", {" NUMBER OF SCF CALCULATIONS = ", e.nscf});
    units::write(out, "(a,i6)", {" NUMBER OF DIAGONALIZATIONS = ", se_timings.ndiag});
    units::write_line(out, "");
    value(" ELECTRONIC ENERGY     = ", e.eelect, " EV");
    // Already contains the pair correction energy, which se_edriver() adds to the core-core term
    // before the report.
    value(" CORE-CORE REPULSIONS  = ", e.ecore, " EV");
    if (se_logic.pme != 0) {
        const double terms[5] = {d.edir, d.erec, d.eself, e.ecoul, e.elr};
        constexpr std::string_view labels[5] = {
            " PME DIRECT ENERGY     = ", " PME RECIPROCAL ENERGY = ", " PME SELF ENERGY       = ",
            " CLAS. COULOMB ENERGY  = ", " TOTAL LONG RANGE      = "};
        units::write_line(out, "");
        for (int t = 0; t < 5; ++t)
            value(labels[t], terms[t], " EV");
        units::write_line(out, "");
        for (int t = 0; t < 5; ++t)
            value(labels[t], ev_to_kcal * terms[t], " kcal/mol");
        units::write_line(out, "");
    }
    value(" TOTAL ENERGY          = ", e.etot, " EV");
    value(" HEAT OF FORMATION     = ", e.eheat, " KCAL/MOL");
    value(" VIRIAL                = ", e.virial[3], "");
    value(" FERMI ENERGY          = ", se_electr.efermi, " EV");
    units::write_line(out, " -----------------");
}

// The caller supplies grad and work with three entries per atom each; work receives the Ewald
// gradient when PME is on.
void se_edriver(std::int32_t iflag, std::int32_t natom, double* grad, std::int32_t& ierror,
                double* work, const Word4* atype) {
    se_debugmsg0("in edriver");
    ierror = 0;
    // Set-up belongs to the start-up call alone. The corrections come after se_setup(), so they
    // are skipped when the electron count is refused.
    if (iflag == 0) {
        se_setup(ierror);
        if (ierror != 0)
            return;
        setupsecorrections(atype, ierror);
        if (ierror != 0)
            return;
    }
    if (natom != se_fulsys.natoms) {
        units::write_line(se_parproc.iout,
                          " ERROR: THE NUMBER OF ATOMS BETWEN KESTRO AND SEBOMD IS NOT IDENTICAL");
        ierror = 1;
        return;
    }
    se_esave.nscf = 0;
    se_setbox();
    // Only flag 1 refreshes the Ewald set-up; any other nonzero flag skips it and still reaches
    // pme_sums().
    if (iflag == 1 && se_logic.pme != 0)
        pme_prepare();
    if (iflag == 0)
        return;

    // Tested ahead of the subsystems and the SCF, before any pair term is formed from these
    // coordinates.
    if (coincident_atoms(ierror))
        return;
    se_gensub(ierror);
    if (ierror != 0)
        return;

    Driver_state& d = driver_state();
    d.fit(natom);
    Se_esave& e = se_esave;
    double hof = 0;
    se_energy(1, hof, ierror);
    double e1 = 0, e2 = 0, cvir[3] = {0, 0, 0};
    const auto& cgrad = d.correction_gradient;
    // Cleared on every call, because the buffer keeps the previous call's values.
    std::fill_n(d.correction_gradient.begin(), 3 * natom, 0.0);
    se_corrections_module::apply_se_corrections(se_xyzcrd.xyz.data(), e1, e2,
                                                d.correction_gradient.data(), cvir);
    if (ierror == 0)
        e.eheat = hof;
    // The pair energy enters the core-core, total and heat terms, the peptide energy only the
    // heat. With e1 = 0.1 and e2 = 0.02 eV the total rises by 0.1 eV and the heat by 0.12 * 23.061
    // = 2.767 kcal/mol.
    e.ecore += e1;
    e.etot += e1;
    e.eheat += ev_to_kcal * (e1 + e2);
    if (ierror != 0)
        return;

    se_atmchg();
    const std::size_t n3 = static_cast<std::size_t>(3 * natom);
    bool have_gradient = false;
    if (se_logic.pme != 0) {
        if (se_logic.gradient != 0) {
            se_gcart(d.gradient.data());
            // Remembered so that se_gcart() is not run a second time below, after the Ewald
            // gradient has been added to its result.
            have_gradient = true;
        }
        pme_sums(work);
        for (std::size_t k = 0; k < n3; ++k)
            d.gradient[k] += work[k];
        e.etot += e.elr;
        e.eheat += ev_to_kcal * e.elr;
        // elr + ecoul restores the whole Ewald energy, and each diagonal component takes a third
        // of it in kcal/mol. With -2 and -4 eV, each component changes by 23.061 * 6 / 3 =
        // +46.122.
        for (int k = 0; k < 3; ++k)
            e.virial[static_cast<std::size_t>(k)] -= ev_to_kcal * (e.elr + e.ecoul) / 3.0;
    }
    if (se_logic.gradient != 0) {
        if (!have_gradient)
            se_gcart(d.gradient.data());
        for (std::size_t k = 0; k < n3; ++k)
            d.gradient[k] += cgrad[k];
        // The corrections' diagonal belongs to the components as well as to their total.
        for (std::size_t k = 0; k < 3; ++k)
            e.virial[k] += cvir[k];
        // The total is formed again from the three components, after both the Ewald and the
        // correction terms have gone into them.
        e.virial[3] = e.virial[0] + e.virial[1] + e.virial[2];
    }
    // Placed after the last energy and virial changes, so the printed values are the ones this
    // call leaves in the records.
    if (se_logic.prtsub != 0)
        se_write_report();
    std::copy_n(d.gradient.begin(), n3, grad);
    if (se_logic.dipole != 0)
        se_dipole();
    se_debugmsg0("out edriver");
}

} // namespace kestro::sebomd
