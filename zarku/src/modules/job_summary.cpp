// The one line the program prints for a job that ended well: what it ran and what it found.
#include <string>
#include <utility>
#include <vector>

#include "lib/fixed_text.h"
#include "zarku/job.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"

namespace zarku {

namespace {

// A copy held apart from the energy record, so later geometries and the freeing of that record do
// not change what the summary reports.
double job_energy = 0.0;
std::vector<std::string> job_warnings;

// MP2 is tested first and gets no U prefix. An unrestricted DFT job with label B3LYP and
// dispersion becomes UB3LYP-D.
std::string method_name(const zarku_method_module::Zarku_method_type& m) {
    std::string name;
    if (m.mp2)
        name = "MP2";
    else if (m.hf)
        name = "HF";
    else if (m.dft)
        name = zarku_method_module::functional_label(m);
    // An empty name means that no method flag matched, or that the functional has no label.
    if (name.empty())
        name = m.dft ? "DFT" : "SCF";
    if (m.unrst && !m.mp2)
        name = "U" + name;
    if (m.disp)
        name += "-D";
    return name;
}

// The first match wins, so the order ranks the tasks: an optimisation that also has a gradient is
// still called an optimisation.
std::string task_name(const zarku_method_module::Zarku_method_type& m) {
    if (m.opt)
        return m.freq ? "optimisation and frequencies" : "optimisation";
    if (m.freq)
        return "frequencies";
    if (m.analyticalhess)
        return "Hessian";
    // MP2 has no gradient of its own: the job's answer is its energy, the gradient the SCF's.
    if (m.optdropped)
        return m.mp2 ? "single point (no optimisation with MP2; Hartree-Fock gradient)"
                     : "single point (no optimisation with this functional)";
    if (m.grad)
        return m.mp2 ? "energy and Hartree-Fock gradient" : "gradient";
    return "energy";
}

} // namespace

// For MP2 the correlation energy is added to the SCF total, so calmp2 must have run before this
// call.
void note_job_energy() {
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    job_energy =
        zarku_method_module::zarku_method.mp2 ? q.total_energy + q.mp2_energy : q.total_energy;
}

void note_job_warning(std::string text) {
    job_warnings.push_back(std::move(text));
}

void forget_job_warnings() {
    job_warnings.clear();
}

// Everything is copied into the result, so a later job cannot alter a summary already handed out.
// An empty basis name leaves the method without a slash.
Job_summary last_job_summary() {
    const auto& m = zarku_method_module::zarku_method;
    Job_summary s;
    s.method = method_name(m);
    const std::string basis(kestro::trim_right(zarku_files_module::basissetname.view()));
    if (!basis.empty())
        s.method += "/" + basis;
    s.task = task_name(m);
    s.energy = job_energy;
    s.warnings = job_warnings;
    s.report = std::string(kestro::trim_right(zarku_files_module::outfilename.view()));
    return s;
}

} // namespace zarku
