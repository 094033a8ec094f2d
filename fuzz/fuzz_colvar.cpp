// The `&colvar` groups of a collective-variable file read one after another into records, each
// record read set up (periodic box on every other input), printed, evaluated with its forces on
// a small system and cleaned up.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int cv_unit = 92, natom = 8;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "colvar");
    const std::string log = fuzz::scratch_file("", "colvar_log");
    if (!units::open(cv_unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    memory_module::memory.natom = natom;
    memory_module::memory.atom_name_off = 1;
    std::vector<Word4> ih(natom, Word4("C"));
    fuzz::guarded([&] { nfe_kestro_proxy::remember_atom_names(ih); });
    const bool periodic = size % 2 == 1;
    run_options::boxi.ntb = periodic ? 1 : 0;
    ewald::unitcell = ewald::Unitcell_rec{};
    for (int k = 0; k < 3; ++k) {
        ewald::unitcell.ucell[4 * k] = 9;
        ewald::unitcell.recip[4 * k] = 1.0 / 9;
    }
    std::vector<double> x(3 * natom), f(3 * natom, 0.0);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = 0.37 * static_cast<double>(k * k % 17);
    const std::vector<double> mass(natom, 12.0);
    for (int n = 1; n <= 4; ++n) {
        nfe_colvar_type::Colvar_t cv;
        if (fuzz::guarded([&] { nfe_colvar::colvar_nlread(cv_unit, cv, n); }))
            fuzz::guarded([&] {
                nfe_colvar::colvar_bootstrap(cv, n, mass);
                nfe_colvar::colvar_print(cv, 6);
                const double v = nfe_colvar::colvar_value(cv, x);
                nfe_colvar::colvar_force(cv, x, -0.5 * v, f);
            });
        nfe_colvar::colvar_cleanup(cv);
        if (!units::is_open(cv_unit))
            break;
    }
    nfe_kestro_proxy::proxy_finalize();
    run_options::boxi.ntb = 0;
    units::close(cv_unit);
    units::close(6);
    return 0;
}
