/*
 * Drives the PLUMED library through its global command interface, where each command is a key and
 * a pointer. open_kernel loads the library, start creates the instance and closes the set-up with
 * "init", after_force runs one calculation per force evaluation, and finish finalises the
 * instance. Positions, forces and energy are handed over as pointers into the caller's storage, so
 * the forces change in place, while box and virial pass through local arrays.
 */
#include "kestro/md/plumed_coupling.h"

#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/md/md_steps.h"
#include "lib/mexit.h"
#include "lib/process_env.h"
#include "lib/units.h"
#include "plumed_loader/plumed_loader.h"

namespace kestro::plumed_coupling {

namespace {

constexpr int out = 6;

void cmd(const char* key, void* value) {
    plumed_f_gcmd(key, value);
}
// The pointer sent is to a local copy that dies on return, so this form suits only values the
// kernel reads during the command itself.
void cmd_int(const char* key, std::int32_t v) {
    int i = v;
    cmd(key, &i);
}
void cmd_real(const char* key, double v) {
    cmd(key, &v);
}

} // namespace

void open_kernel() {
    const std::optional<std::string> path = process_env::environment("PLUMED_KERNEL");
    if (!path || path->empty()) {
        units::write_line(out, " runmd: plumed = 1 needs the kernel library named by the "
                               "environment variable PLUMED_KERNEL, which is not set");
        mexit(out, 1);
    }
    if (plumed_loader_open(path->c_str()) != 0) {
        units::write_line(out, " runmd: the kernel PLUMED_KERNEL = " + *path +
                                   " cannot be loaded: " + plumed_loader_error());
        mexit(out, 1);
    }
}

void start(std::int32_t natom, double dt, double temp0) {
    plumed_f_gcreate();
    cmd_int("setRealPrecision", 8);
    int version = 0;
    cmd("getApiVersion", &version);
    if (version > 1)
        cmd_real("setKbT", 2.0 * md_steps::half_kb * temp0);
    // The kernel's unit factors as single-precision constants.
    cmd_real("setMDEnergyUnits", static_cast<double>(4.184f));
    cmd_real("setMDLengthUnits", static_cast<double>(0.1f));
    cmd_real("setMDTimeUnits", 1.0);
    if (version > 3)
        cmd_real("setMDChargeUnits", static_cast<double>(1.0f / 18.2223f));
    // Leading blanks are dropped and an all-blank name becomes an empty string. The copy gives the
    // command a writable buffer that ends in a null character.
    std::string file(file_io_dat::plumedfile.trimmed());
    const std::size_t first = file.find_first_not_of(' ');
    file = first == std::string::npos ? std::string() : file.substr(first);
    std::vector<char> text(file.begin(), file.end());
    text.push_back('\0');
    cmd("setPlumedDat", text.data());
    cmd_int("setNatoms", natom);
    char engine[] = "velmo";
    cmd("setMDEngine", engine);
    cmd_real("setTimestep", dt);
    // Has to stay last: the kernel sets itself up from the values sent before it.
    cmd("init", nullptr);
}

bool box_matrix(std::int32_t box_type, const std::array<double, 3>& box, std::array<double, 9>& m) {
    m.fill(0.0);
    const double a = box[0];
    switch (box_type) {
    // Without a box the matrix stays all zero and still counts as supported.
    case 0:
        return true;
    case 1:
        m[0] = box[0];
        m[4] = box[1];
        m[8] = box[2];
        return true;
    case 2:
        // Only box[0] is used, and all three vectors have that length. For a = 30 they are (30, 0,
        // 0), (-10, 28.28, 0) and (-10, -14.14, 24.49).
        m[0] = a;
        m[3] = -a / 3.0;
        m[4] = 0.9428090453147888 * a;
        m[6] = -a / 3.0;
        m[7] = -0.4714045226573944 * a;
        m[8] = 0.8164966106414795 * a;
        return true;
    default:
        return false;
    }
}

std::int32_t after_force(const Step& s) {
    // The kernel gets this variable's address and may write to it during "calc", so it has to live
    // until the return.
    int stop = 0;
    cmd_int("setStep", s.nstep);
    cmd("setPositions", s.x.data());
    cmd("setMasses", const_cast<double*>(s.mass.data()));
    cmd("setCharges", const_cast<double*>(s.charge.data()));
    cmd("setEnergy", &s.ener.pot.tot);
    cmd("setForces", s.f.data());
    cmd("setStopFlag", &stop);
    std::array<double, 9> box{};
    if (!box_matrix(s.box_type, s.box, box)) {
        units::write_line(out, "!!!!! PLUMED ERROR: Only orthorhombic and truncted octahedron "
                               "cells are supported in this release.");
        units::write_line(out, "!!!!! ABORTING RUN");
        mexit(out, 1);
    }
    // The diagonal sits at elements 0, 4 and 8. It is doubled on the way in and halved on the way
    // back, so a virial the kernel leaves alone returns unchanged; off-diagonal elements are not
    // read back.
    std::array<double, 9> virial{};
    for (int k = 0; k < 3; ++k)
        virial[4 * k] = 2.0 * s.ener.virial()[k];
    cmd("setVirial", virial.data());
    cmd("setBox", box.data());
    cmd("calc", nullptr);
    for (int k = 0; k < 3; ++k)
        s.ener.virial()[k] = 0.5 * virial[4 * k];
    return stop;
}

void finish() {
    plumed_f_gfinalize();
}

} // namespace kestro::plumed_coupling
