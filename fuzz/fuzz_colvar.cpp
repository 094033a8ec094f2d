// The `&colvar` groups of a collective-variable file read one after another into records, each
// record read set up (periodic box on every other input), printed, evaluated with its forces on
// a small system and cleaned up. The same text is then the option file and the CV file of the
// restraint methods (`&pmd`, `&smd`, `&stsm`): each set-up runs, then a few steps and the ends
// of the run. Inputs naming any file are skipped, so the methods' files keep their default
// names inside this process's scratch folder.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/nfe_smd_hooks.h"
#include "kestro/sampling/nfe_stsm_hooks.h"
#include "lib/units.h"

using namespace kestro;

namespace {

// The methods' files are opened by name relative to the working folder: for one input, a folder
// of this process's own (the fuzzer's own paths may be relative to the folder it started in).
class In_scratch_folder {
public:
    In_scratch_folder() : old_(std::filesystem::current_path()) {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("kestro_fuzz_" + std::to_string(getpid()) + "_restraints");
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~In_scratch_folder() { std::filesystem::current_path(old_); }
    In_scratch_folder(const In_scratch_folder&) = delete;
    In_scratch_folder& operator=(const In_scratch_folder&) = delete;

private:
    std::filesystem::path old_;
};

bool names_a_file(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("file") != std::string::npos;
}

void close_units(std::initializer_list<int> list) {
    for (const int u : list)
        if (units::is_open(u))
            units::close(u);
}

// Set-up, three force calls (two of them MD steps) and the ends of the run of every method,
// with the text as option file (unit 5) and as every CV file.
void run_methods(std::string_view text, const std::string& log, std::span<const double> mass,
                 std::span<const double> x, std::span<double> f) {
    // A stop closes the run log: every method starts with it open.
    const auto log_open = [&] {
        return units::is_open(6) || units::open(6, log, units::Status::replace,
                                                units::Form::formatted, units::Position::rewind);
    };
    const In_scratch_folder scratch;
    for (const char* name : {"mdin", "nfe-pmd-cv", "nfe-smd-cv", "nfe-stsm-cv"})
        std::ofstream(name, std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!units::open(5, "mdin", units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        return;
    run_options::mdi.nstlim = 20;
    run_options::mdi.imin = 0;
    run_options::mdr.dt = 0.001;
    nfe_kestro_proxy::remember_rem(0);
    if (log_open())
        fuzz::guarded([&] { nfe_smd_hooks::on_kestro_init(5, mass, x); });
    if (log_open() &&
        (units::is_open(5) || units::open(5, "mdin", units::Status::old_file,
                                          units::Form::formatted, units::Position::rewind)))
        fuzz::guarded([&] { nfe_pmd_hooks::on_kestro_init(5, mass); });
    if (log_open() &&
        (units::is_open(5) || units::open(5, "mdin", units::Status::old_file,
                                          units::Form::formatted, units::Position::rewind)))
        fuzz::guarded([&] { nfe_stsm_hooks::on_kestro_init(5, mass); });
    close_units({5, 92, 94, 96});
    if (!log_open())
        return;
    for (int call = 0; call < 3; ++call) {
        double w = 0, u = 0, e = 0;
        nfe_kestro_proxy::nfe_real_mdstep = call != 1;
        if (!log_open())
            break;
        fuzz::guarded([&] {
            nfe_smd_hooks::on_force(x, f, w, u, e);
            nfe_pmd_hooks::on_force(x, f, e);
            nfe_stsm_hooks::on_force(x, f, e);
        });
    }
    nfe_kestro_proxy::nfe_real_mdstep = false;
    fuzz::guarded([] { nfe_smd_hooks::on_kestro_exit(); });
    nfe_pmd_hooks::on_kestro_exit();
    nfe_stsm_hooks::on_kestro_exit();
    nfe_pmd_hooks::on_multikestro_exit();
    nfe_stsm_hooks::on_multikestro_exit();
    // A set-up that stopped part way leaves what it had read.
    nfe_smd_hooks::ncolvars = 0;
    nfe_smd_hooks::cv.clear();
    close_units({79, 80, 81});
    nfe_kestro_proxy::remember_rem(nfe_kestro_proxy::rem_unset);
}

} // namespace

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
    if (units::is_open(cv_unit))
        units::close(cv_unit);
    const std::string_view text = fuzz::text_of(data, size);
    if (!names_a_file(text))
        run_methods(text, log, mass, x, f);
    nfe_kestro_proxy::proxy_finalize();
    run_options::boxi.ntb = 0;
    if (units::is_open(6))
        units::close(6);
    return 0;
}
