// The job's dispersion correction: the version from the card's D2/D3 keywords, the damping
// parameters of the job's functional, and the energy (and, in gradient jobs, the gradient) of
// the current geometry into the SCF record.
#include <algorithm>
#include <string>
#include <vector>

#include "zarku/src/dftd3/dftd3_api.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/libxc_setup.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/dispersion_entry.h"

namespace zarku::zarku_dftd3_module {

namespace {

// The parameter-table name of the job's functional; blank when it has none.
std::string functional_name(const zarku_method_module::Zarku_method_type& job) {
    // The label has to equal a keyword exactly, capitals included. A "BP86" job gets "b-p", while
    // a DFT label outside the list gets an empty string and is reported as "none" if the lookup
    // fails.
    const std::string label = zarku_method_module::functional_label(job);
    const std::pair<const char*, const char*> tables[] = {
        {"B3LYP", "b3-lyp"},  {"O3LYP", "o3-lyp"}, {"PBE0", "pbe0"},  {"PBE", "pbe"},
        {"REVPBE", "revpbe"}, {"BLYP", "b-lyp"},   {"OLYP", "o-lyp"}, {"BP86", "b-p"}};
    // The DFT flag is tested first, so a job with both flags set takes its functional's name and
    // never "hf".
    if (job.dft) {
        for (const auto& [keyword, table] : tables)
            if (label == keyword)
                return table;
        return "";
    }
    return job.hf ? "hf" : "";
}

} // namespace

void calculate_dispersion_energy(int& ierr) {
    namespace mol = zarku_molspec_module;
    using zarku_timer_module::Timer_phases;
    ierr = 0;
    zarku_timer_module::begin_phase(&Timer_phases::t_disp);
    const auto& job = zarku_method_module::zarku_method;
    // The first flag set wins, so a job with both D2 and D3BJ runs as version 2. With no flag set
    // the version is 0.
    const int version = job.dftd2      ? 2
                        : job.dftd3    ? 3
                        : job.dftd3bj  ? 4
                        : job.dftd3m   ? 5
                        : job.dftd3mbj ? 6
                                       : 0;
    dftd3_api::Dftd3_calc calc;
    dftd3_api::dftd3_init(calc, dftd3_api::Dftd3_input{});
    const std::string name = functional_name(job);
    dftd3_api::dftd3_set_functional(calc, name, version, false, ierr);
    if (ierr != 0) {
        // Indexed by version: the two blank entries stand for 0 and 1, so that version 4 reads
        // "D3BJ".
        static const char* damping[] = {"", "", "D2", "D3", "D3BJ", "D3M", "D3MBJ"};
        zarku_exception_module::stop_with_error(
            std::string(zarku_exception_module::error_text(ierr)) + " (functional \"" +
            (name.empty() ? std::string("none") : name) + "\" with " + damping[version] + ")");
    }

    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto n = static_cast<std::size_t>(mol::natom);
    // Each view covers at most the molecule's own atoms, and the minimum keeps it inside the array
    // when the array is shorter.
    const std::span<const double> xyz(mol::xyz.data(), std::min(mol::xyz.size(), 3 * n));
    const std::span<const int> z(mol::zarku_molspec.atomicno.data(),
                                 std::min(mol::zarku_molspec.atomicno.size(), n));
    // The view stays empty unless the record's gradient array is allocated, and an empty view asks
    // for the energy alone. Otherwise the result goes straight into the record's storage.
    std::span<double> grad;
    if (q.dispersion_gradient.allocated())
        grad = {q.dispersion_gradient.data(),
                static_cast<std::size_t>(q.dispersion_gradient.size())};
    dftd3_api::dftd3_dispersion(calc, xyz, z, q.dispersion_correction, grad);
    zarku_timer_module::end_phase(&Timer_phases::t_disp);
}

} // namespace zarku::zarku_dftd3_module
