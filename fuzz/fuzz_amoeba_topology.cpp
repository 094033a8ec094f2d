// The AMOEBA sections of a topology file: the force-field check and every term's parameter
// reading with its refusals; when multipoles and frames were read, one rotation into the
// laboratory frame and one torque transfer on fixed positions; when van der Waals parameters were
// read, the pair kernel over every pair of those positions and the long-range energy; then the
// release.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "amoeba_top");
    const std::string log = fuzz::scratch_file("", "amoeba_top_log");
    if (!units::open(8, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    nxtsec_reset();
    amoeba_mdin::iamoeba = 1;
    amoeba_mdin::do_amoeba_nonbond = 1;
    run_options::boxr.cut = 9.0;
    memory_module::memory.natom = 24;
    am_val_set_user_bit(1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    am_nonbond_set_user_bit(0, 0, 0, 0, 0, 0);
    std::int32_t ntf = 1, ntc = 1;
    // One calcium among the masses, for the ion damping of the polarizabilities.
    std::vector<double> masses(24, 12.011);
    masses[3] = 40.078;
    fuzz::guarded([&] { amoeba_interface::amoeba_readparm(8, ntf, ntc, 24, masses.data()); });
    if ((amoeba_multipoles::do_flag & 1) != 0) {
        // 24 atoms on a helix: no two coincide, no three in a line.
        std::vector<double> crd, frc(72, 0.0), torque(240, 0.5);
        for (int i = 0; i < 24; ++i)
            crd.insert(crd.end(), {1.5 * std::cos(1.7 * i), 1.5 * std::sin(1.7 * i), 0.4 * i});
        if (!stack::r_stack.allocated())
            stack::stack_setup();
        fuzz::guarded([&] {
            amoeba_multipoles::am_mpole_local_to_global(crd.data());
            std::copy(torque.begin(), torque.end(), amoeba_multipoles::torque_field.begin());
            std::array<double, 9> vir{};
            amoeba_multipoles::am_mpole_torque_to_force(24, crd.data(), frc.data(), vir.data());
        });
    }
    if ((amoeba_vdw::do_flag & 1) != 0) {
        std::vector<double> crd, frc(72, 0.0), tranvec(54, 0.0);
        for (int i = 0; i < 24; ++i)
            crd.insert(crd.end(), {1.5 * std::cos(1.7 * i), 1.5 * std::sin(1.7 * i), 0.4 * i});
        std::vector<std::int32_t> back(24);
        for (int i = 0; i < 24; ++i)
            back[i] = i + 1;
        amoeba_vdw::do_flag = 3;
        ewald::unitcell.volume = 1000.0;
        fuzz::guarded([&] {
            std::array<double, 9> vir{};
            double e = 0;
            for (int i = 1; i <= 24; ++i) {
                std::vector<std::uint32_t> words;
                for (int j = i + 1; j <= 24; ++j)
                    words.push_back((5u << 27) | static_cast<std::uint32_t>(j));
                const double* xi = &crd[3 * (i - 1)];
                amoeba_vdw::am_vdw_direct_ene_frc_i(i, words, {xi[0], xi[1], xi[2]},
                                                    {crd, back, tranvec}, crd, e, frc, vir);
            }
            amoeba_vdw::am_vdw_longrange_ene(e, vir);
        });
    }
    amoeba_interface::amoeba_deallocate();
    for (const int unit : {6, 8})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
