/*
 * Serves a molecular-dynamics server as its source of energies and forces, one message per call.
 * loop_ipi_with reads a header, acts on it through the engine hooks and keeps its progress in the
 * shared ipi record. After init_ipi connects, the usual order is INIT, then POSDATA and GETFORCE
 * in turn, with STATUS telling the server which is due. For the library's engine, a position
 * message updates the cell, converts and repairs the coordinates and runs the force routine; the
 * results are converted to atomic units only when the forces are asked for. Messages that cannot
 * be used end the run.
 */
#include "kestro/api/ipi_client.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "kestro/api/f90sockets.h"
#include "kestro/api/lifecycle.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/force.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/energy_report.h"
#include "kestro/qmmm/ipimod.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ipimod {

namespace {

namespace mm = memory_module;
namespace fs = f90sockets;

constexpr int log_unit = 6;
// Headers are fixed 12-character fields without a NUL, padded with blanks in both directions.
constexpr std::size_t header_length = 12;

[[noreturn]] void stop(const std::string& message, int status) {
    if (!message.empty())
        units::write_line(log_unit, " " + message);
    mexit(log_unit, status);
}

void send_header(std::string_view h) { fs::writebuffer_s(ipi.socket, fs::fstr2cstr(h, 12)); }

void read_init() {
    std::int32_t replica = 0, length = 0;
    // The replica number has no further use, but it must be taken off the stream to reach the
    // length behind it.
    fs::readbuffer_i(ipi.socket, replica);
    fs::readbuffer_i(ipi.socket, length);
    // Tested before the length becomes an unsigned size, where a negative value would turn into a
    // huge one.
    if (length < 0)
        stop("I-PI: INIT text length " + std::to_string(length) + " is negative", 1);
    // The text is not used: what does not fit the text is read and dropped.
    std::vector<char> text(std::min<std::size_t>(length, init_text_length));
    fs::readbuffer_s(ipi.socket, text);
    // The rest must be drained, or its bytes would be taken for the next header. With length 5000,
    // 4096 bytes go to the text and 904 remain, dropped as 512 and then 392.
    for (std::size_t left = length - text.size(); left > 0;) {
        char drop[512];
        const std::size_t n = std::min(left, sizeof drop);
        fs::readbuffer_cstr(ipi.socket, std::span<char>(drop, n));
        left -= n;
    }
}

Posdata read_posdata(std::int32_t natom) {
    Posdata p;
    // The reads follow the order on the wire: cell, inverse cell, atom count, positions. The
    // inverse has to be read even when only the cell is wanted.
    fs::readbuffer_dv(ipi.socket, p.cell);
    fs::readbuffer_dv(ipi.socket, p.inverse);
    for (double v : p.cell)
        if (!std::isfinite(v))
            stop("I-PI: the cell holds a value that is not a finite number", 1);
    fs::readbuffer_i(ipi.socket, p.n);
    // The count must match before the positions are sized from it; library_evaluate relies on this
    // when it copies 3 * natom values.
    if (p.n <= 0 || p.n != natom) {
        units::write(log_unit, "(A,I7,A,I7,A)",
                     {"I-PI sending ", p.n, " atomic crds, but velmo expected ", natom, " atoms"});
        mexit(log_unit, 1);
    }
    p.positions.assign(3 * static_cast<std::size_t>(p.n), 0.0);
    fs::readbuffer_dv(ipi.socket, p.positions);
    return p;
}

void reply_forces(const Engine_hooks& engine) {
    if (!ipi.have_positions)
        stop("I-PI: GETFORCE before any POSDATA", 1);
    const std::int32_t natom = engine.natom();
    double energy = 0.0;
    std::array<double, 9> virial{};
    // The results hook writes into this buffer, so it needs its full size of 3 * natom beforehand.
    ipi.msgbuffer.assign(3 * static_cast<std::size_t>(natom), 0.0);
    engine.results(energy, ipi.msgbuffer, virial);
    send_header("FORCEREADY");
    fs::writebuffer_d(ipi.socket, energy);
    fs::writebuffer_i(ipi.socket, natom);
    fs::writebuffer_dv(ipi.socket, ipi.msgbuffer);
    fs::writebuffer_dv(ipi.socket, virial);
    // The reply closes with a text preceded by its length; here that is one blank, announced by
    // the 1.
    fs::writebuffer_i(ipi.socket, 1);
    fs::writebuffer_s(ipi.socket, " ");
    // STATUS now answers READY again. have_positions stays set, so a repeated GETFORCE is still
    // answered from the latest evaluation.
    ipi.hasdata = false;
}

// The box lengths a, b, c a position message's cell gives (Å), the angles staying as they are.
std::array<double, 3> lengths_of(const std::array<double, 9>& m, double gamma) {
    // The first vector lies along x and the second in the xy plane, with the vectors' x parts in
    // m[0..2] and y parts in m[3..5]. The second's y part is b sin(gamma): 8.66 at 120 degrees
    // gives b = 10. The third length is the norm of its x, y and z parts.
    return {m[0], m[4] / std::sin(gamma * degrees_to_radians),
            std::sqrt(m[8] * m[8] + m[2] * m[2] + m[5] * m[5])};
}

void new_cell(const Posdata& p) {
    auto& uc = ewald::unitcell;
    std::array<double, 9> m = p.cell;
    for (double& v : m)
        v /= bohr_per_angstrom_msg;
    ipi.oldbox = {uc.a, uc.b, uc.c};
    const std::array<double, 3> box = lengths_of(m, uc.gamma);
    // Written as a negated test so that NaN is refused along with zero, negative and infinite
    // lengths.
    for (double v : box)
        if (!(std::isfinite(v) && v > 0.0))
            stop("I-PI: the cell gives a box length that is zero, negative or not finite", 1);
    // The comparison is exact: equal lengths leave the cell and first_energy_call as they are, and
    // any difference, however small, rebuilds the cell.
    if (box == ipi.oldbox)
        return;
    ewald::fill_ucell(box[0], box[1], box[2], uc.alpha, uc.beta, uc.gamma);
    kestro_api::first_energy_call = true;
    // These mesh sizes are worked out only to compare them with the ones in use; a difference is
    // reported and pme_size is left unchanged. The first size is found for half the length and
    // doubled, so it is even.
    std::int32_t g1 = 0, g2 = 0, g3 = 0;
    ewald::compute_nfft((box[0] + 1.0) / 2.0, g1);
    g1 *= 2;
    ewald::compute_nfft(box[1], g2);
    ewald::compute_nfft(box[2], g3);
    const auto& ps = ewald::pme_size;
    if (g1 != ps.nfft1 || g2 != ps.nfft2 || g3 != ps.nfft3) {
        units::write(log_unit, "(a)", {"I-PI WARNING: nfft size would change with this box!"});
        units::write(log_unit, "(a,3i6)", {"I-PI: New NFFTs: ", g1, g2, g3});
    }
}

void library_evaluate(const Posdata& p, std::int32_t* pairlist) {
    // The cell comes first because the repair and wrapping below use its lattice vectors.
    new_cell(p);
    const std::int32_t natom = mm::memory.natom;
    // This is the engine's own coordinate array, so the server's positions replace the previous
    // ones in place.
    double* x = mm::coordinate.data();
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(natom); ++k)
        x[k] = p.positions[k] / bohr_per_angstrom_msg;
    const std::span<double> crd(x, 3 * static_cast<std::size_t>(natom));
    // The server's positions meet the checks of the starting positions before the pair list sees
    // them (the LES build's copies of an atom may share a point where they never meet).
    if (!value_checks::run_positions_usable(log_unit, crd, natom, pimd_vars::ipimd > 0))
        stop("I-PI: the positions of the server's step are refused", 1);
    if (run_options::boxi.ntb != 0) {
        const std::int32_t nspm = run_options::mdi.nspm;
        const std::span<const std::int32_t> nsp(mm::atoms_per_molecule.data(),
                                                static_cast<std::size_t>(std::max(nspm, 0)));
        // Molecules are made whole before wrap_molecules gets them, and both steps change crd in
        // place.
        repair_molwrap(nspm, nsp, ewald::unitcell.ucell, ewald::unitcell.recip, natom, crd);
        ewald::wrap_molecules(nspm, nsp, crd);
    }
    // Runs after the repair and wrapping, so that it starts from the coordinates the force routine
    // will see.
    if (fr_ptr.numextra > 0)
        local_to_global(x, mm::x.data(), mm::ix.data());
    ipi.myener = {};
    bool qsetup = true, do_list_update = true;
    force_routine(mm::x.data(), mm::ix.data(), mm::ih.data(), pairlist, x, mm::frc.data(),
                  ipi.myener, ipi.myener.virial(), mm::screen.data(), mm::radii.data(),
                  mm::reff.data(), mm::onereff.data(), qsetup, do_list_update, ipi.nstep);
    // new_cell raises this flag when the box changes; it must stay up until the force routine has
    // run.
    kestro_api::first_energy_call = false;
    // No region temperatures here: the LES build passes the one factor.
    const std::array<double, 3> onefac{};
    prntmd(ipi.nstep, 0.0, ipi.myener, std::span(onefac.data(), build::les ? 1 : 3), 0, false);
}

void library_results(double& energy, std::span<double> forces, std::array<double, 9>& virial) {
    const double* f = mm::frc.data();
    for (std::size_t k = 0; k < forces.size(); ++k)
        forces[k] = f[k] * force_to_au;
    // The virial is an energy, so the force factor is multiplied by bohr per Å, which gives the
    // same factor as energy_to_au.
    for (int k = 0; k < 9; ++k)
        virial[k] = ewald::ew_comm3.vir_atomic[k] * force_to_au * bohr_per_angstrom;
    energy = ipi.myener.pot.tot * energy_to_au;
}

} // namespace

// The hooks hold the bare pairlist pointer, so the array must outlive them. The rest is looked up
// in the global records at each call, which lets loop_ipi build new hooks for every message.
Engine_hooks engine_hooks(std::int32_t* pairlist) {
    Engine_hooks e;
    e.natom = [] { return mm::memory.natom; };
    e.init = [] {
        ipi.myener = {};
        ipi.oldbox = {ewald::unitcell.a, ewald::unitcell.b, ewald::unitcell.c};
    };
    e.evaluate = [pairlist](const Posdata& p) { library_evaluate(p, pairlist); };
    e.results = library_results;
    return e;
}

void init_ipi() {
    ipi.socket = 0;
    fs::open_socket(ipi.socket, 1, ipi_port, ipi_hostname);
    // Despite its name, true means that INIT is still awaited: STATUS answers NEEDINIT until the
    // INIT branch clears it.
    ipi.isinit = true;
    ipi.hasdata = false;
    ipi.have_positions = false;
}

void loop_ipi_with(const Engine_hooks& engine) {
    char h[header_length];
    // A stream that ends between messages is a normal finish with status 0 and no message; one
    // that ends inside a header stops the run with an error.
    if (!fs::readbuffer_or_end(ipi.socket, h))
        stop("", 0); // the server closed the connection between messages
    const std::string header(trim_right(std::string_view(h, header_length)));
    if (header == "STATUS") {
        send_header(ipi.isinit ? "NEEDINIT" : ipi.hasdata ? "HAVEDATA" : "READY");
    } else if (header == "INIT") {
        engine.init();
        ipi.nstep = 0;
        read_init();
        ipi.isinit = false;
    } else if (header == "POSDATA") {
        // Counted before the evaluation, which reports its energies under this number; the first
        // positions after INIT are step 1.
        ++ipi.nstep;
        const Posdata p = read_posdata(engine.natom());
        engine.evaluate(p);
        ipi.natom_msg = p.n;
        // Both flags are set only after the evaluation, so they never announce results that do not
        // exist yet.
        ipi.have_positions = true;
        ipi.hasdata = true;
    } else if (header == "GETFORCE") {
        reply_forces(engine);
    } else if (header == "EXIT") {
        stop("", 0);
    } else {
        units::write_list(log_unit, {"Unexpected header ", header});
        mexit(log_unit, 1);
    }
}

void loop_ipi(std::int32_t* pairlist) {
    // Checked before reading from the socket, because the library's hooks work directly on the
    // set-up arrays.
    if (!kestro_api::is_setup())
        stop("I-PI: no system is set up", 1);
    loop_ipi_with(engine_hooks(pairlist));
}

void repair_molwrap(std::int32_t nmol, std::span<const std::int32_t> natmol,
                    const std::array<double, 9>& ucell, const std::array<double, 9>& recip,
                    std::int32_t natom, std::span<double> x) {
    // Molecules are consecutive runs of atoms: natmol = {3, 3} covers atoms 0 to 2 and then 3 to
    // 5.
    std::int32_t first = 0;
    for (std::int32_t m = 0; m < nmol; ++m) {
        const std::int32_t end = first + natmol[m];
        if (natmol[m] < 0 || end > natom)
            stop("I-PI: molecule " + std::to_string(m + 1) + " reaches past the atom count", 1);
        // Atoms are placed in order, so each is compared with atoms already in their final place.
        // The first stays put, and a molecule of one atom or none is left alone. The work grows
        // with the square of the molecule's size.
        for (std::int32_t k = first + 1; k < end; ++k) {
            double best = 1e30;
            std::array<double, 3> y{};
            for (std::int32_t l = first; l < k; ++l) {
                double d[3], f[3];
                for (int i = 0; i < 3; ++i)
                    d[i] = x[3 * k + i] - x[3 * l + i];
                for (int j = 0; j < 3; ++j) {
                    f[j] = d[0] * recip[3 * j] + d[1] * recip[3 * j + 1] + d[2] * recip[3 * j + 2];
                    // Removing the nearest whole number leaves at most half a cell along each
                    // lattice vector. In a cubic box of 10 Å, a separation of 9 Å is 0.9, becomes
                    // -0.1 and turns back into -1 Å below.
                    f[j] -= std::round(f[j]);
                }
                double dp[3], r2 = 0.0;
                for (int i = 0; i < 3; ++i) {
                    dp[i] = ucell[i] * f[0] + ucell[i + 3] * f[1] + ucell[i + 6] * f[2];
                    r2 += dp[i] * dp[i];
                }
                // The strict comparison keeps the earliest atom when distances are equal.
                if (r2 < best) {
                    best = r2;
                    for (int i = 0; i < 3; ++i)
                        y[i] = x[3 * l + i] + dp[i];
                }
            }
            for (int i = 0; i < 3; ++i)
                x[3 * k + i] = y[i];
        }
        first = end;
    }
}

} // namespace kestro::ipimod

extern "C" {

void init_ipi_() { kestro::ipimod::init_ipi(); }

void loop_ipi_() { kestro::ipimod::loop_ipi(kestro::kestro_api::ipairs.data()); }

} // extern "C"
