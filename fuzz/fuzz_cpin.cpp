// The constant-pH input file: its limits and state groups read for a small system, then the
// attempt machinery (lists, moves, acceptance, one output record) run over what was read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/constant_ph.h"
#include "lib/units.h"

using namespace kestro;

// The chain depends on its order: limits are read before the groups, and cnstphinit runs before
// the first begin/end pair. The log and output units must open first, otherwise the input is
// dropped before any global is changed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int32_t natom = 64;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "cpin");
    const std::string log = fuzz::scratch_file("", "cpin_log");
    const std::string out = fuzz::scratch_file("", "cpin_out");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(19, out, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    memory_module::memory.natom = natom;
    run_options::mdi.icnstph = 1;
    run_options::mdi.ntcnstph = 10;
    run_options::mdi.nstlim = 100;
    run_options::mdr.temp0 = 300.0;
    file_io_dat::cpin = path;
    std::vector<double> charge(natom, 0.0), x(3 * natom);
    // The pattern repeats every 33 values, so atoms 11 apart coincide: atoms 0 and 11 both sit at
    // (0, 0.7, 1.4). The 64 atoms share 11 distinct positions, and zero distances do occur.
    for (std::int32_t k = 0; k < 3 * natom; ++k)
        x[k] = 0.7 * (k % 11);
    fuzz::guarded([&] {
        constantph::cnstph_finalize();
        constantph::cnstphreadlimits();
        constantph::cnstph_zero();
        constantph::cnstphread(charge.data());
        std::vector<double> trial = charge;
        constantph::cnstphinit(x.data(), 7);
        for (int k = 0; k < 4; ++k) {
            constantph::cnstphbeginstep(trial.data());
            double dvdl = 0.5;
            constantph::cnstphendstep(trial.data(), charge.data(), dvdl, 300.0, 7.0, 0.0);
        }
        constantph::cnstphwrite(10, 0.01, 0);
    });
    // Runs whether or not the chain finished, so groups from this input don't carry into the next
    // one.
    constantph::cnstph_finalize();
    // Unit 18 is not opened in this function, and a stop may already have closed others, hence the
    // is_open test.
    for (const int unit : {6, 18, 19})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
