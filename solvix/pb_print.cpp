/*
 * Prints a summary of the finite-difference PB set-up to unit 6, one section after another:
 * cut-offs, grid, dielectric map, surface, boundary condition, constants and solver. The sections
 * read the module variables directly and change none of them. They expect the state that pb_read
 * leaves behind, with squared cut-offs and scaled permittivities, and undo those conversions for
 * the reader. A separate stop routine for internal errors, croak, shares the file.
 */
#include "solvix/pb_print.h"

#include <algorithm>
#include <cmath>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
using pb_module::pb_mdi;

constexpr int out = 6;

void line(std::string_view text) {
    units::write_line(out, text);
}

// Goes through list-directed output instead of write_line, so the spacing of the line is that of
// write_list. Swapping the two helpers can shift the printed columns.
void free_line(std::string_view text) {
    units::write_list(out, {text});
}

// pb_read stores the cut-offs squared, so each is printed as its root: a cutfd of 5 is held as 25
// and shown as 5 again.
void cutoffs() {
    line(" Nonbonded Update");
    units::write(out, "(a,f19.13)", {"   residue cutoff is set to", std::sqrt(cutres)});
    units::write(out, "(a,f19.13)", {"   fdpb cutoff is set to", std::sqrt(cutfd)});
    units::write(out, "(a,f19.13)", {"   sas cutoff is set to", std::sqrt(cutsa)});
    units::write(out, "(a,f19.13)", {"   nonbonded cutoff is set to", std::sqrt(cutnb)});
}

void grid() {
    line(" Grid Constants");
    units::write(out, "(a,3i8)", {"   Grid dimension", xm, ym, zm});
    units::write(out, "(a,f10.3)", {"   Grid spacing set to", h});
    line("   Grid boundary");
    // Nodes 1 to xm are the interior ones, so the box runs from node 0 to node xm + 1. With gox =
    // 0, xm = 3 and h = 0.5 the line shows 0 and 2.
    units::write(out, "(4x,2f10.3)", {gox, gox + (xm + 1) * h});
    units::write(out, "(4x,2f10.3)", {goy, goy + (ym + 1) * h});
    units::write(out, "(4x,2f10.3)", {goz, goz + (zm + 1) * h});
}

// A nonzero cap_kind is tested first and bypasses the radiopt cases, so an unknown radiopt ends
// the run only without a cap.
void dielectric_map(std::int32_t cap_kind, std::int32_t natom) {
    line("");
    free_line("Dielectric Map");
    if (cap_kind != 0) {
        free_line("  A single spherical dielectric boundary is used");
    } else if (sa::radiopt == 0) {
        free_line("  Use cavity radii in the prmtop file");
    } else if (sa::radiopt == 1) {
        free_line("  Use optimized cavity radii");
    } else if (sa::radiopt == 2) {
        free_line("  Use Pymol radii definition for potential surface display");
    } else {
        units::write_list(out,
                          {"PB Bomb in pb_init(): Unknown radiopt for cavity radii", sa::radiopt});
        mexit(out, 1);
    }
    if (sasopt == 1 || sasopt == 2) {
        free_line("  The following dynamic PB radii are used at this step:");
        // The count is cut to the shorter of the two radius arrays, so an array smaller than natom
        // is not read past its end. Both arrays are indexed from 1.
        const std::int64_t n = std::min({std::int64_t{natom}, sa::radi.size(), sa::radip3.size()});
        for (std::int64_t i = 1; i <= n; ++i)
            units::write_list(out, {static_cast<int>(i), sa::radi(i), sa::radip3(i)});
    }
    line("");
}

// The dots per atom and probe radius are shown for ipb 1, 2 and 4; the buried-atom increment,
// exposure threshold and current SAS only for ipb 1.
void surface(std::int32_t ipb) {
    if (ipb == 1) {
        units::write(out, "(1x,a)", {"  Use probe-based SES definition"});
        units::write(out, "(1x,a,i12,1x,a)", {"    Compute SAS/SAR every", pb_mdi.ndosas, "steps"});
        units::write(out, "(1x,a,f19.14)", {"    Solvent probe radius", sa::dprob});
        units::write(out, "(1x,a,i8)", {"    Surface dots per atom", sa::maxsph});
        units::write(out, "(1x,a,f19.14)", {"    Buried atom radii increment", sa::radinc});
        units::write(out, "(1x,a,f19.14)", {"    Threshhold for exposed atom", sa::expthresh});
        units::write(out, "(1x,a,f19.14)", {"    Current SAS", sa::prtsas});
    } else if (ipb == 2 || ipb == 4) {
        free_line("  Use level-set-based SES definition");
        units::write_list(out, {"    Compute SAS/SAR every", pb_mdi.ndosas, "steps"});
        units::write_list(out, {"    Solvent probe radius", sa::dprob});
        units::write_list(out, {"    Surface dots per atom", sa::maxsph});
    } else {
        free_line("  Use undocumented definition");
    }
}

void boundary() {
    line("");
    free_line("Boundary conditions");
    switch (bcopt) {
    case 1:
        free_line("  zero potential on boundary");
        break;
    case 2:
        free_line("  solute as a single DH sphere");
        break;
    case 3:
        free_line("  sum of residues as independent DH spheres");
        break;
    case 4:
        free_line("  sum of atoms as independent DH spheres");
        break;
    case 5:
        free_line("  sum of grid charges as independent DH spheres");
        break;
    case 0:
        free_line("  electrostatic focus boundary condition");
        break;
    // Values without a case, such as 6, 7 and 10, leave the heading with no line under it.
    default:
        break;
    }
}

void constants_and_solver() {
    line("");
    units::write(out, "(1x,a)", {"Physical constants"});
    // The permittivities are held multiplied by eps0, so the division gives back the relative
    // constants of the input, for example 1 and 80.
    units::write(out, "(1x,a,f19.14)", {"  Solute dielectric constant  :", epsin / eps0});
    units::write(out, "(1x,a,f19.13)", {"  Solvent dielectric constant :", epsout / eps0});
    units::write(out, "(1x,a,f19.12)", {"  Temperature (K)             :", pbtemp});
    // pb_read has converted istrng with mm_to_ions, and this factor returns it to the mM that the
    // label promises.
    units::write(out, "(1x,a,f19.14)",
                 {"  Ionic strength (mM)         :", istrng * 1660577.8811026237});
    units::write(out, "(1x,a,f19.14)", {"  Debye-Huckel parameter (1/A):", pbkappa});

    line("");
    line("FD Solver Option");
    switch (solvopt) {
    case 1:
        free_line("  Use Modified ICCG solver");
        break;
    case 2:
        free_line("  Use MG solver");
        break;
    case 3:
        free_line("  Use CG solver");
        break;
    case 4:
        free_line("  Use SOR solver");
        break;
    case 5:
        free_line("  Use Adaptive SOR solver");
        break;
    case 6:
        free_line("  Use Damped SOR solver");
        break;
    // A solvopt outside 1 to 6 prints the heading alone.
    default:
        break;
    }

    line("");
    units::write(out, "(1x,a)", {"Iteration data"});
    units::write(out, "(1x,a,i12)", {"  Maximum iterations  :", maxitn});
    units::write(out, "(1x,a,es23.15)", {"  Convergence criteria:", accept});
}

} // namespace

// Call it after pb_read and once the grid is set, because the grid section prints xm, ym, zm, h
// and the origin as they stand at that moment.
void pb_print(std::int32_t cap_kind, std::int32_t ipb, std::int32_t natom) {
    line("");
    line(" ======== FDPB Summary ========");
    line("");
    units::write(out, "(a,i12,1x,a)", {" Do FDPB every", pb_mdi.ndofd, "steps"});
    cutoffs();
    grid();
    dielectric_map(cap_kind, natom);
    surface(ipb);
    boundary();
    constants_and_solver();
}

} // namespace kestro::poisson_boltzmann

namespace kestro {

// Uses the literal unit 6 because the constant out belongs to another namespace. The mexit call is
// what keeps the noreturn promise.
void croak(std::string_view where, std::int32_t line) {
    units::write(6, "(a,1x,a,1x,a,i6)", {"Error at ", where, ", line ", line});
    mexit(6, 1);
}

} // namespace kestro
