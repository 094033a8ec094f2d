// The Lennard-Jones modification files read when the 3D-RISM potential is built: the input is
// the whole of "ljsolute.mods.txt" (first byte even) or "ljmatrix.mods.txt" (odd), read in a
// scratch folder for a solute of three atoms and a solvent of two sites.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism3d_potential.h"
#include "rism/rism_report.h"

using namespace kestro;

// Builds and destroys a 3D-RISM potential whose solvent, solute and grid are the same for each
// input, so what varies is the modification file lying in the working directory. The folder is
// entered once per process, then each run clears both file names, writes one of them and
// constructs the potential.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    // The static initializer changes the working directory of the whole process on the first
    // input; the process id in the name keeps parallel runs from overwriting each other's files.
    static const std::filesystem::path folder = [] {
        const auto p = std::filesystem::temp_directory_path() /
                       ("kestro_fuzz_ljmods_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        std::filesystem::current_path(p);
        return p;
    }();
    (void)folder;
    // Both names are removed because truncation below resets just the file being written; the
    // other could remain from an earlier input.
    std::filesystem::remove("ljsolute.mods.txt");
    std::filesystem::remove("ljmatrix.mods.txt");
    // The selecting byte stays in the text: a leading '#' (35) is odd and goes to the matrix file,
    // a leading space (32) to the solute file.
    const bool solute_file = size == 0 || data[0] % 2 == 0;
    {
        // The enclosing block destroys the stream, which flushes and closes the file before the
        // potential is built.
        std::ofstream out(solute_file ? "ljsolute.mods.txt" : "ljmatrix.mods.txt",
                          std::ios::binary | std::ios::trunc);
        const auto text = fuzz::text_of(data, size);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    fuzz::guarded([&] {
        rism3d_grid_c::Rism3d_grid grid;
        rism3d_solvent_c::Rism3d_solvent solvent;
        solvent.natom = 2;
        for (auto* a : {&solvent.qv, &solvent.rmin2v, &solvent.epsv}) {
            *a = safemem::safemem_realloc_1d_real(*a, 2, false);
            (*a)(1) = 0.5;
            (*a)(2) = 0.25;
        }
        rism3d_solute_c::Rism3d_solute source, solute;
        source.natom = 3;
        const std::vector<double> ones(3, 1.0), r(9, 0.0);
        rism3d_solute_c::rism3d_solute_new_internal(solute, source, ones, ones, r, ones, ones);
        rism3d_potential_c::Rism3d_potential pot;
        rism3d_potential_c::rism3d_potential_new(pot, grid, solvent, solute, 0.0, nullptr, "", 0.0,
                                                 {});
        rism3d_potential_c::rism3d_potential_destroy(pot);
    });
    return 0;
}
