/*
 * Measures the axis-aligned extents of the coordinates, then uses them to report and move the
 * system or to give a non-periodic run a cell. Both virtual-box entry points end in virtual_box,
 * which writes the shared unitcell, nogrd_flags and boxr records; they differ in where the extents
 * come from. The cutoff in unitcell must be set before either runs, because it decides the
 * build-once flag.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/coord_file.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr double vbox_margin = 60.0; // 30 A on each side

std::array<double, 6> extents_of(int natom, std::span<const double> crd) {
    // Seeding from the first atom keeps a system lying wholly on one side of the origin from being
    // stretched to include zero; with no atoms all six values are 0.
    std::array<double, 6> e{};
    for (int k = 0; k < 3; ++k) {
        e[k] = natom > 0 ? crd[k] : 0.0;
        e[3 + k] = e[k];
    }
    for (int i = 1; i < natom; ++i)
        for (int k = 0; k < 3; ++k) {
            e[k] = std::min(e[k], crd[3 * i + k]);
            e[3 + k] = std::max(e[3 + k], crd[3 * i + k]);
        }
    return e;
}

// Steps shared by both virtual-box routines: the build-once flag, the box and its shift.
void virtual_box(const std::array<double, 6>& e) {
    const Vec3 extent{e[3] - e[0], e[4] - e[1], e[5] - e[2]};
    const double largest = std::max({extent[0], extent[1], extent[2]});
    // The test is strict and uses the longest side without the margin: for sides 7, 8 and 9 a
    // cutoff of 10 sets the flag, a cutoff of 9 does not.
    nogrd_flags.build_once = unitcell.cutoffnb > largest ? 1 : 0;
    if (nogrd_flags.build_once == 1)
        units::write(6, "(a,a)", {"|  ", "*** cutoff > system size, list only builds once"});
    else if (ewcntrl.verbose >= 1)
        units::write(6, "(a,a)", {"|  ", "*** cutoff < system size, heuristic list update"});
    unitcell.a = extent[0] + vbox_margin;
    unitcell.b = extent[1] + vbox_margin;
    unitcell.c = extent[2] + vbox_margin;
    // The shift takes the middle of the extents to the middle of the box. For x from 10 to 50 the
    // length is 40 + 60 = 100 and the shift 50 - 30 = 20.
    for (int k = 0; k < 3; ++k)
        run_options::boxr.virtual_box[k] =
            (extent[k] + vbox_margin) / 2.0 - (e[k] + e[3 + k]) / 2.0;
}

} // namespace

void get_position(int natom, std::span<const double> crd, double& xc, double& yc, double& zc,
                  std::array<double, 6>& extents, int verbose) {
    extents = extents_of(natom, crd);
    xc = (extents[0] + extents[3]) / 2.0;
    yc = (extents[1] + extents[4]) / 2.0;
    zc = (extents[2] + extents[5]) / 2.0;
    if (verbose < 1)
        return;
    units::write_list(6, {"*********** Molecule dimensions ****************"});
    const char* labels[3] = {"   x min max center   ", "   y min max center   ",
                             "   z min max center   "};
    const double centre[3] = {xc, yc, zc};
    for (int k = 0; k < 3; ++k)
        units::write(6, "(a,3f8.3)", {labels[k], extents[k], extents[3 + k], centre[k]});
}

void re_position(int natom, int ntr, std::span<double> crd, std::span<double> xr, double xc,
                 double yc, double zc, double x0, double y0, double z0, Vec3& vec, int& moved,
                 int verbose) {
    const Vec3 d{x0 - xc, y0 - yc, z0 - zc};
    units::write(6, "(a,3f10.6)", {"| RE_POSITION Moving by ", d[0], d[1], d[2]});
    // vec accumulates over calls, so the caller must initialise it before the first.
    for (int k = 0; k < 3; ++k)
        vec[k] += d[k];
    for (int i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k) {
            crd[3 * i + k] += d[k];
            // The same move keeps each atom's offset from its reference position.
            if (ntr > 0)
                xr[3 * i + k] += d[k];
        }
    if (verbose > 0) {
        units::write_list(6, {"*********** Coords moved ****************"});
        units::write_list(6, {"delta x,y,z ", d[0], d[1], d[2]});
    }
    moved = 1;
}

void firstbox() {
    const int ntx = run_options::mdi.ntx;
    if (ntx != 1 && ntx != 5 && ntx != 7) {
        units::write_line(6, " Cannot read unformatted coord for nonperiodic system");
        units::write_line(6, " For ntb=0, ntx must be 1 or 5");
        mexit(6, 1);
    }
    const std::string name = file_io_dat::inpcrd.str();
    std::array<double, 6> e{};
    // Extents handed over in memory take precedence and are used up here; a later call reads the
    // file unless they are set again.
    if (given_extents) {
        e = *given_extents;
        given_extents.reset();
    } else if (velmonetcdf_mod::nc_checkrestart(name)) {
        binrestart::read_nc_restart_extents(name, e);
    } else {
        e = coordinate_extents(name);
    }
    virtual_box(e);
}

void firstbox_from_crd(int natom, std::span<const double> crd) {
    // Must come first: the lines below read the a, b and c stored here, while the angles are used
    // as they stand.
    virtual_box(extents_of(natom, crd));
    Unitcell_rec& uc = unitcell;
    run_options::boxr.box = {uc.a, uc.b, uc.c};
    get_ucell(uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma, uc.ucell, uc.recip, uc.cell_lengths,
              uc.face_widths, uc.sphere, uc.volume);
}

} // namespace kestro::ewald
