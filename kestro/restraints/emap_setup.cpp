/*
 * Prepares the density-map restraints before a run and writes their results after it. pemap sets
 * the shared constants and reads the map files, then takes each body through atom selection, mass
 * properties, map building where no file is named, and the optional fit. qemap later writes each
 * body's output and empties both lists. The steps share the emaps and emrigs lists and the
 * engine's work arrays, and a body names its map by a number counted from 1.
 */
#include "kestro/restraints/emap_setup.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/findmask.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/restraints/emap_atoms.h"
#include "kestro/restraints/emap_build.h"
#include "kestro/restraints/emap_file.h"
#include "kestro/restraints/emap_rigid.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

namespace mm = memory_module;
constexpr int out = 6;

// A negative size counts as empty, because the cast to an unsigned length would otherwise turn it
// into a huge one.
template <class V> auto whole(const V& v) {
    return std::span(v.data(), static_cast<std::size_t>(std::max<std::int64_t>(v.size(), 0)));
}

// An exact-case substring test, so callers list the lower-case and the upper-case form of an
// extension.
bool has(std::string_view name, std::string_view ext) {
    return name.find(ext) != std::string_view::npos;
}

std::string body_name(const Emaprigid& b) {
    return " pemap: rigid " + std::to_string(b.id);
}

// The constrained atoms of the body by its mask, ascending.
void select_atoms(Emaprigid& b) {
    const std::int32_t natom = mm::memory.natom;
    std::vector<std::int32_t> flags(static_cast<std::size_t>(natom), 0);
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    const std::string text(b.atmask.trimmed());
    findmask::atommask(natom, mm::memory.nres, 0, whole(mm::atom_name), whole(mm::velmo_atom_type),
                       whole(mm::residue_pointer), whole(mm::residue_label),
                       {mm::coordinate.data(), n3}, {b.atmask.data(), b.atmask.size()}, flags);
    b.idxatom.clear();
    // Atom numbers are stored counted from 1, so a hit on flags[0] stores 1; readers such as
    // build_map subtract 1 again.
    for (std::int32_t i = 0; i < natom; ++i)
        if (flags[static_cast<std::size_t>(i)] > 0)
            b.idxatom.push_back(i + 1);
    // An empty selection stops the run here, so rigid_prop and the map builders are not reached by
    // a body without atoms.
    b.natc = static_cast<std::int32_t>(b.idxatom.size());
    if (b.natc == 0)
        fatal_line(body_name(b) + ": the mask \"" + text + "\" selects no atom");
}

// The map of a body without a map file, from its constrained atoms.
void build_map(Emaprigid& b) {
    std::vector<double> mass, crd;
    for (const std::int32_t a : b.idxatom) {
        mass.push_back(mm::mass.data()[a - 1]);
        // Three coordinates per atom: atom 5 starts at offset 3 * (5 - 1) = 12. Masses and
        // coordinates are packed in the order of idxatom.
        const double* r = mm::coordinate.data() + 3 * (a - 1);
        crd.insert(crd.end(), r, r + 3);
    }
    // The sign of the resolution picks the kind of map. A value of -2.0 asks for a boundary map
    // with grid size 2.0; zero or a positive value goes to cor2map as a resolution.
    if (b.resolution < 0) {
        units::write(out, "('Boundary Map ',I4,' is created from ',i6,' constrained atoms')",
                     {b.mapid, b.natc});
        const auto& g = b.grids;
        units::write(out, "(' gridsize: ',F4.1,' grids: ',6I6)",
                     {-b.resolution, g[0], g[1], g[2], g[3], g[4], g[5]});
        if (b.tfit)
            units::write_line(out, "WARNING: No fitting for Boundary Map!");
        // For a boundary map, grids describes the map itself and not the starting points of a fit,
        // so the fit is switched off before report and pemap look at the flag.
        b.tfit = false;
        boundarymap(b.mapid, -b.resolution, b.grids, mass, crd, out);
    } else {
        units::write(out,
                     "('Map ',I4,' is created from ',i6,' constrained atoms with resolution: ',"
                     "F4.1)",
                     {b.mapid, b.natc, b.resolution});
        cor2map(b.mapid, b.resolution, mass, crd, out);
    }
}

void report(const Emaprigid& b) {
    units::write(out, "('Rigid ',I4,' has ',i6,' constrained atoms with mask: ',A)",
                 {b.id, b.natc, b.atmask.view()});
    if (b.tfit) {
        units::write_line(out,
                          "    Rigid-fitting is requested for the constrained atoms with a grid:");
        const auto& g = b.grids;
        units::write(out,
                     "('      x: ',I2,' y: ',I2,' z: ',I2,' theta: ',I2,' phi: ',I2,' psi: ',I2)",
                     {g[0], g[1], g[2], g[3], g[4], g[5]});
        if (b.tfitcrd)
            units::write(out, "('    Atoms for Rigid ',I4,' will be moved to fit the map')",
                         {b.id});
    } else {
        units::write_line(out, "    Rigid-fitting is not requested for the constrained atoms.");
    }
    units::write_line(out, b.tmove ? "    The constraint map is movable to follow the constrained "
                                     "atoms."
                                   : "    The constraint map is fixed in space.");
}

} // namespace

void pemap(double dt, double temp0) {
    border = 6;
    mapdt = 20.455 * dt;
    // Without a positive reference temperature the fixed value applies; it equals the same factor
    // times 300.
    ekmap = temp0 > 0 ? 0.0029808238092549955 * temp0 : 0.8942471427764986;
    const double gamma_ln = run_options::mdr.gamma_ln;
    // The engine's share of the summed friction: equal values on both sides give 0.5. Two zeros
    // give 0/0, which is not a number, hence the finite test that follows.
    xgamma = gamma_ln / (gammamap + gamma_ln);
    // No friction on either side leaves the share undefined: the map then takes none.
    if (!std::isfinite(xgamma))
        xgamma = 0;
    // Bounded by the count and by the list length, so a count larger than the list cannot index
    // past its end.
    for (std::int32_t m = 1; m <= nemap && m <= static_cast<std::int32_t>(emaps.size()); ++m)
        rdemap(emaps[static_cast<std::size_t>(m - 1)].mapfile.view(), m, out);
    const std::size_t n = std::min(emrigs.size(), static_cast<std::size_t>(std::max(nrigid, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        Emaprigid& b = emrigs[i];
        // Checked first because build_map and the lookup in emaps both rely on this number.
        if (b.mapid < 1 || b.mapid > static_cast<std::int32_t>(emaps.size()))
            fatal_line(body_name(b) + " names map " + std::to_string(b.mapid) + " of " +
                       std::to_string(emaps.size()));
        // Must come before rigid_prop and build_map, which both work from the atom list filled
        // here.
        select_atoms(b);
        rigid_prop(mm::mass.data(), mm::coordinate.data(), b);
        if (b.mapfile.blank())
            build_map(b);
        // Looked up after build_map so that a map just built is judged too. The negated test also
        // stops on a spread that is not a number.
        Emapobject& map = emaps[static_cast<std::size_t>(b.mapid - 1)];
        // The restraint is scaled by the map's spread: a flat map cannot restrain.
        if (!(map.dstd > 0 && std::isfinite(map.dstd)))
            fatal_line(body_name(b) + ": map " + std::to_string(b.mapid) +
                       " has no spread of its values (dstd = 0)");
        // Reported only now because build_map may have withdrawn the fit.
        report(b);
        if (!b.tfit)
            continue;
        emapfit(b, map, out);
        units::write(out, "('Rigid ',I4,' has been fitted to: ',A,' with energy:',E14.6)",
                     {b.id, map.mapfile.trimmed(), b.energy});
        if (b.tfitcrd) {
            // The fitted transform is applied to the atoms themselves, so it is then reset;
            // keeping it would count the same move twice.
            transcrd(b.idxatom, map.center[0], map.center[1], map.center[2], b.tran, b.rot);
            reset_transform(b);
        }
    }
}

// A map number out of range returns quietly here, where pemap stops the run. The two outputs are
// independent, and a blank name skips its own.
void rigmap(const Emaprigid& body, int unit) {
    if (body.mapid < 1 || body.mapid > static_cast<std::int32_t>(emaps.size()))
        return;
    const Emapobject& map = emaps[static_cast<std::size_t>(body.mapid - 1)];
    if (!body.mapfit.blank()) {
        const std::string_view name = body.mapfit.view();
        bool known = false;
        for (const std::string_view ext : {".ccp4", ".CCP4", ".map", ".MAP", ".mrc", ".MRC"})
            known = known || has(name, ext);
        if (known) {
            Emapobject moved;
            // The moved map goes into a separate object, so the stored one stays unchanged for
            // other bodies that name it.
            mapcast(moved, map, body.tran, body.rot, 0);
            wrtccp4(body.mapfit.trimmed(), moved, unit);
        } else {
            units::write_line(unit, " Map format is not supported. Skip output:" +
                                        std::string(body.mapfit.view()));
        }
    }
    if (!body.molfit.blank()) {
        const std::string_view name = body.molfit.view();
        if (has(name, ".pdb") || has(name, ".PDB")) {
            units::write(unit, "(/' Fit structure is written to: ',A/)", {name});
            constexpr int pdb_unit = 99;
            vxopen(pdb_unit, body.molfit.trimmed(), "R", "F", "W");
            wrtfitpdb(pdb_unit, body.idxatom, map.center[0], map.center[1], map.center[2],
                      body.tran, body.rot);
            units::close(pdb_unit);
        } else {
            units::write_line(unit, " structure format is not supported. Skip output:" +
                                        std::string(name));
        }
    }
}

void qemap() {
    for (Emaprigid& b : emrigs) {
        // Written before the atom list is cleared, and before emaps is emptied below, since rigmap
        // reads both.
        rigmap(b, out);
        b.idxatom.clear();
    }
    emrigs.clear();
    emaps.clear();
}

} // namespace kestro::emap
