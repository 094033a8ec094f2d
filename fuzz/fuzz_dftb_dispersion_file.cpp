// A dispersion element table (or, first input byte odd, a DISP.INP of per-atom values) read for
// a region of two types, then the atom and pair parameters and the energy of a fixed geometry;
// the DFTB records are released after each input.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/units.h"
#include "xjq/qm2_dftb_dispersion.h"
#include "xjq/tests/dftb_test_tables.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    namespace m = qm2_dftb_module;
    const bool per_atom = (data[0] & 1) != 0;
    const std::string text(fuzz::text_of(data + 1, size - 1));
    const std::string table = fuzz::scratch_file(per_atom ? "H 1 1 1 1 1 1 1 1 1\n" : text, "disp");
    const std::string log = fuzz::scratch_file("", "disp_log");
    // DISP.INP and DISP.CHEK live in the working directory: a private one.
    const auto dir = std::filesystem::path(fuzz::scratch_file("", "disp_dir") + "_d");
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    if (per_atom)
        std::ofstream("DISP.INP", std::ios::binary) << text;
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    dftb_test::size_records(2, 3, false);
    auto& s = qmmm_module::qmmm_struct;
    s.nquant_plus_nlink = 3;
    s.qm_atomic_number_list.release();
    s.qm_atomic_number_list.allocate(3);
    s.qm_positions.release();
    s.qm_positions.allocate(9);
    const double x[9] = {0, 0, 0, 0.97, 0, 0, -0.3, 0.9, 0};
    for (int a = 1; a <= 3; ++a) {
        s.qm_atomic_number_list(a) = a == 1 ? 8 : 1;
        m::izp_str.izp(a) = a == 1 ? 1 : 2;
    }
    std::copy(x, x + 9, s.qm_positions.data());
    if (fuzz::guarded([&] {
            qm2_dftb_dispersion::dispersionread(3, 2, {m::izp_str.izp.data(), 3}, table);
        }) &&
        fuzz::guarded([&] {
            qm2_dftb_dispersion::dispersion_params(3, {m::izp_str.izp.data(), 3});
        }))
        qm2_dftb_dispersion::dispersion_energy(3, {x, 9});
    std::filesystem::current_path(old);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    s.qm_atomic_number_list.release();
    s.qm_positions.release();
    m::qm2_dftb_cleanup();
    units::close(6);
    return 0;
}
