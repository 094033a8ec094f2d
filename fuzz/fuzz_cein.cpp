// The constant-redox input file: its limits and state group read for a small system (implicit
// or explicit solvent, by the first byte), then the attempt machinery (moves, acceptance, one
// output record and a restart) run over what was read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/constant_e.h"
#include "lib/units.h"

using namespace kestro;

// The called routines take their settings from namespace globals, so units and run options are set
// before the guarded chain, which runs from reading the limits to writing the restart. Those
// globals outlive one input, hence cnste_finalize both before and after the chain.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int32_t natom = 64;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "cein");
    const std::string log = fuzz::scratch_file("", "cein_log");
    const std::string out = fuzz::scratch_file("", "cein_out");
    const std::string restart = fuzz::scratch_file("", "cein_restart");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(22, out, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    memory_module::memory.natom = natom;
    // The deciding byte also stays in the file text: a file starting with '&' (38, even) gives 2,
    // while an odd first byte or an empty input gives 1.
    run_options::mdi.icnste = size > 0 && data[0] % 2 == 0 ? 2 : 1;
    run_options::mdi.ntcnste = 10;
    run_options::mdi.nstlim = 100;
    run_options::mdr.temp0 = 300.0;
    run_options::mdr.solve = -0.22;
    constante::mccycles_e = 1;
    file_io_dat::write_dump_e = false;
    file_io_dat::cein = path;
    file_io_dat::cerestrt = restart;
    file_io_dat::owrite = "R";
    file_io_dat::ntwr = 0;
    std::vector<double> charge(natom, 0.0);
    fuzz::guarded([&] {
        constante::cnste_finalize();
        constante::cnstereadlimits();
        constante::cnste_zero();
        constante::cnsteread(charge.data());
        // Copied only after cnsteread, so trial starts from whatever charges the reader left.
        std::vector<double> trial = charge;
        constante::cnsteinit(nullptr, 7);
        for (int k = 0; k < 4; ++k) {
            constante::cnstebeginstep(trial.data());
            // Declared inside the loop, so every attempt starts from 0.5 whatever the previous one
            // did to it.
            double dvdl = 0.5;
            constante::cnsteendstep(trial.data(), charge.data(), dvdl, 300.0, -0.22);
        }
        constante::cnstewrite(10, 0.01, 0);
        constante::cnstewriterestart(10, constante::chrgdat_e);
    });
    // Outside the guarded block, so the state is released even when the chain ended early.
    constante::cnste_finalize();
    constante::cnstewriterestart_reset();
    for (const int unit : {6, 20, 22})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
