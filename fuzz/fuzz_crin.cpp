// The charge-relocation file: its crset groups read for a small system, then the charges
// assembled twice over a fixed geometry (a rebuild of the lists and a reuse).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/crg_reloc.h"
#include "lib/units.h"

using namespace kestro;

// Cutoff, skin and file name are globals that must be set before cr_read_input. The leading
// cr_cleanup drops state from an earlier input, and the last one runs even if the guarded chain
// stopped midway.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int32_t natom = 16;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "crin");
    const std::string log = fuzz::scratch_file("", "crin_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    run_options::boxi.ntb = 0;
    crg_reloc::crcut = 3.0;
    crg_reloc::crskin = 2.0;
    crg_reloc::crin = path;
    std::vector<double> charge(natom, 1.0), f(3 * natom, 0.0), x(3 * natom);
    // The second term adds 0, 0.1 or 0.2 by axis, so atom 0 is at (0, 0.8, 1.6). Atoms 0 to 4
    // still coincide with 11 to 15.
    for (std::int32_t k = 0; k < 3 * natom; ++k)
        x[k] = 0.7 * (k % 11) + 0.1 * (k % 3);
    fuzz::guarded([&] {
        crg_reloc::cr_cleanup();
        crg_reloc::cr_read_input(natom);
        // Taken while every charge is still 1.0, before the reassignments below.
        crg_reloc::cr_backup_charge(charge.data(), natom);
        crg_reloc::cr_allocate(true, natom);
        for (int k = 0; k < 2; ++k) {
            double ct = 0;
            crg_reloc::cr_reassign_charge(x.data(), f.data(), ct, charge.data(), natom);
            // Atom numbers passed here count from 1.
            for (std::int32_t a = 1; a <= natom; ++a)
                crg_reloc::cr_add_dcdr_factor(a, 0.5);
            crg_reloc::cr_calc_force(f.data());
        }
    });
    crg_reloc::cr_cleanup();
    for (const int unit : {6, 21})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
