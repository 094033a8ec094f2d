/*
 * Turns one polarizability per bond into per-atom partner tables and computes from them the
 * dipoles that a field induces along the bonds. ew_bndpol reads the values, checks them against
 * the bond lists and fills the shared tables nbnd, ibnd and pbnd, storing every bond once under
 * each of its two atoms. bond_pol then only reads those tables, so ew_bndpol has to run first.
 */
#include "kestro/ewald/bndpol.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/ffmt_read.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::bndpol {

namespace {

constexpr int in_unit = 100;
constexpr int out_unit = 200;

// A count and that many polarizabilities, free format.
void read_block(Unit_line_source& src, std::int32_t expected, const char* label,
                std::vector<double>& values) {
    int count = 0;
    ffmt::read_list(src, {&count});
    if (count != expected)
        fatal_line(std::string(" FATAL in EW_BNDPOL: mismatch in ") + label);
    values.assign(static_cast<std::size_t>(expected), 0.0);
    // The targets point into values, so it must have its final size before they are made and must
    // not be resized until the read is done.
    std::vector<ffmt::Target> targets;
    targets.reserve(values.size());
    for (double& v : values)
        targets.emplace_back(&v);
    if (!targets.empty())
        ffmt::read_list(src, targets);
    for (std::size_t b = 0; b < values.size(); ++b)
        if (!std::isfinite(values[b]))
            fatal_line(" ew_bndpol: bond polarizability " + std::to_string(b + 1) + " of the " +
                       label + " list in " + units::name_of(in_unit) + " is not finite");
}

// 0-based atom of a coordinate offset, refused when it is no atom of the system.
int atom_of(std::int32_t offset, std::int32_t natom, const char* list, std::int32_t b) {
    // With natom = 3 the offsets 0, 3 and 6 pass and give atoms 0, 1 and 2; 4 fails the remainder
    // test and 9 fails the range test.
    if (offset < 0 || offset % 3 != 0 || offset / 3 >= natom)
        fatal_line(" ew_bndpol: bond " + std::to_string(b + 1) + " of " + list +
                   " names no atom (offset " + std::to_string(offset) + ")");
    return offset / 3;
}

void add_partner(int i, int j, double p) {
    if (nbnd[i] >= maxbnd)
        fatal_line(" FATAL in EW_BNDPOL: MAXBND breached at bond I/J " + std::to_string(i + 1) +
                   " " + std::to_string(j + 1));
    // Row i starts at i * maxbnd, so atom 2 with 3 partners already stored writes slot 19. Without
    // the check above, a ninth partner would land in the next atom's row.
    const std::size_t k = static_cast<std::size_t>(i) * maxbnd + nbnd[i];
    ibnd[k] = j + 1;
    pbnd[k] = p;
    ++nbnd[i];
}

} // namespace

void ew_bndpol(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, const std::int32_t* ibh,
               const std::int32_t* jbh, const std::int32_t* iba, const std::int32_t* jba,
               const Word4* atom_name, const Word4* atom_type) {
    // Negative counts have to stop here, because the casts to size_t below would turn them into
    // huge sizes.
    if (natom < 0 || nbonh < 0 || nbona < 0)
        fatal_line(" ew_bndpol: bad counts: natom " + std::to_string(natom) + ", nbonh " +
                   std::to_string(nbonh) + ", nbona " + std::to_string(nbona));
    // A unit this call opened is closed on every way out, the fatal ones included.
    struct Own_unit {
        bool own = false;
        ~Own_unit() {
            if (own)
                units::close(in_unit);
        }
    } in;
    // A unit the caller opened is read from wherever it stands; only the one opened here is
    // rewound.
    if (!units::is_open(in_unit)) {
        std::string error;
        if (!units::open(in_unit, "fort.100", units::Status::old_file, units::Form::formatted,
                         units::Position::rewind, &error))
            fatal_line(" ew_bndpol: cannot open the bond polarizabilities \"fort.100\": " + error);
        in.own = true;
    }
    std::vector<double> ph, pa;
    try {
        // One source serves both blocks, so the file must hold the bonds with hydrogen first.
        Unit_line_source src(in_unit);
        read_block(src, nbonh, "nbonh", ph);
        read_block(src, nbona, "nbona", pa);
    } catch (const ffmt::Read_error& e) {
        fatal_line(std::string(" ew_bndpol: ") + e.what());
    }

    // Zeroed counts make add_partner fill each row from its start again on a second call.
    nbnd.assign(static_cast<std::size_t>(natom), 0);
    ibnd.assign(static_cast<std::size_t>(natom) * maxbnd, 0);
    pbnd.assign(static_cast<std::size_t>(natom) * maxbnd, 0.0);
    for (std::int32_t b = 0; b < nbonh; ++b) {
        const int i = atom_of(ibh[b], natom, "the bonds with hydrogen", b);
        const int j = atom_of(jbh[b], natom, "the bonds with hydrogen", b);
        add_partner(i, j, ph[b]);
        add_partner(j, i, ph[b]);
    }
    for (std::int32_t b = 0; b < nbona; ++b) {
        const int i = atom_of(iba[b], natom, "the bonds without hydrogen", b);
        const int j = atom_of(jba[b], natom, "the bonds without hydrogen", b);
        add_partner(i, j, pa[b]);
        add_partner(j, i, pa[b]);
    }

    // Unlike the input unit, this one is flushed at the end but left open.
    if (!units::is_open(out_unit))
        vxopen(out_unit, "fort.200", "R", "F", "W");
    for (int i = 0; i < natom; ++i) {
        units::write(out_unit, "(a12,i6,2a12,a12)",
                     {"BND POL:", i + 1, atom_type[i].view(), atom_name[i].view(), "::::"});
        for (int k = 0; k < nbnd[i]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(i) * maxbnd + k;
            const int j = ibnd[slot] - 1;
            units::write(
                out_unit, "(a12,i6,2a12,f15.6)",
                {"  bonded to", j + 1, atom_type[j].view(), atom_name[j].view(), pbnd[slot]});
        }
    }
    units::flush(out_unit);
}

void bond_pol(int first, int last, const double* crd, const double* field, double* bond_dip) {
    const int natom = static_cast<int>(nbnd.size());
    // The upper bound is clamped to the tables, so entries past the last known atom stay
    // untouched, as does all of bond_dip while the tables are empty. There is no lower clamp:
    // first must be at least 1.
    for (int i = first - 1; i < last && i < natom; ++i) {
        double* d = bond_dip + 3 * i;
        d[0] = d[1] = d[2] = 0.0;
        const double* ri = crd + 3 * i;
        const double* ei = field + 3 * i;
        for (int k = 0; k < nbnd[i]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(i) * maxbnd + k;
            const double* rj = crd + 3 * (ibnd[slot] - 1);
            // Plain coordinate differences with no periodic wrapping, so both ends of a bond must
            // lie in the same image.
            const double u[3] = {rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
            const double inv = 1.0 / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            // u is not normalised, so inv enters twice, once for each u in the product. With p =
            // 0.5, u = (2, 0, 0) and E = (3, 0, 0), along is 0.5 * 6 * 0.25 = 0.75 and d[0] gains
            // 1.5, which is p times the field along the bond.
            const double along =
                pbnd[slot] * (u[0] * ei[0] + u[1] * ei[1] + u[2] * ei[2]) * inv * inv;
            d[0] += along * u[0];
            d[1] += along * u[1];
            d[2] += along * u[2];
        }
    }
}

} // namespace kestro::bndpol
