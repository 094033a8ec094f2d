#include "zarku/src/hessian.h"

#include "zarku/src/hessian_analytic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/grad_open.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace {

namespace calc = zarku_calculated_module;
namespace files = zarku_files_module;
namespace mol = zarku_molspec_module;

constexpr double step = 1.0e-4;    // bohr
constexpr double divisor = 2.0e-4; // the literal, not 2 * step

// SCF status of an evaluation whose SCF ran out of cycles (the engine's code for it).
constexpr int unconverged_scf = 33;

Hessian_step current_step = fdhessian_energy_gradient;

bool all_scf_converged = true;

bool scf_converged_here() {
    const auto& job = zarku_method_module::zarku_method;
    return job.unrst ? job.uscfconverged : job.scfconverged;
}

// Makes `a` an n1 x n2 array unless it already is one.
void ensure_shape(calc::Qm_array<double>& a, std::int64_t n1, std::int64_t n2 = 1) {
    if (a.allocated() && (a.extent1() != n1 || a.extent2() != n2))
        a.release();
    a.allocate(n1, n2);
}

// Puts the coordinates back bit for bit however the loop ends.
class Saved_geometry {
public:
    Saved_geometry() : saved_(mol::xyz) {}
    ~Saved_geometry() { mol::xyz = saved_; }
    double original(std::size_t k) const { return saved_[k]; }

private:
    std::vector<double> saved_;
};

// Job output to the CPHF file while alive (master only), then to the main unit again.
class Cphf_redirect {
public:
    explicit Cphf_redirect(int& ierr) : main_(files::ioutfile) {
        if (!zarku_mpi_module::master)
            return;
        zarku_open(files::icphffile, files::cphffilename.trimmed(), "UNKNOWN", "FORMATTED",
                   "REWIND", false, ierr);
        if (ierr != 0)
            return;
        files::ioutfile = files::icphffile;
        active_ = true;
    }
    ~Cphf_redirect() {
        if (!active_)
            return;
        files::ioutfile = main_;
        kestro::units::close(files::icphffile);
    }
    Cphf_redirect(const Cphf_redirect&) = delete;
    Cphf_redirect& operator=(const Cphf_redirect&) = delete;

private:
    int main_;
    bool active_ = false;
};

// The SCF settings of the displaced evaluations, the job's put back on exit. A gradient off by
// e moves the Hessian by e / 2h (h = 1e-4 bohr): the density is converged to 1e-10 at least, and
// every geometry starts from the same integral cut-offs.
class Displaced_scf_settings {
public:
    Displaced_scf_settings()
        : job_(zarku_method_module::zarku_method), denserms_(job_.denserms),
          integral_(job_.integralcutoff), primitive_(job_.primitivecutoff) {
        job_.denserms = std::min(denserms_, displaced_denserms);
    }
    ~Displaced_scf_settings() {
        job_.denserms = denserms_;
        job_.integralcutoff = integral_;
        job_.primitivecutoff = primitive_;
    }
    void reset_cutoffs() const {
        job_.integralcutoff = integral_;
        job_.primitivecutoff = primitive_;
    }
    Displaced_scf_settings(const Displaced_scf_settings&) = delete;
    Displaced_scf_settings& operator=(const Displaced_scf_settings&) = delete;

private:
    static constexpr double displaced_denserms = 1e-10;
    zarku_method_module::Zarku_method_type& job_;
    double denserms_, integral_, primitive_;
};

// The energy alone at the current coordinates, with the pair tables of this geometry.
void energy_here(int& ierr) {
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    getenergy(false, ierr);
}

} // namespace

void fdhessian_energy_gradient(int& ierr) {
    const auto& job = zarku_method_module::zarku_method;
    energy_here(ierr);
    if (ierr != 0)
        return;
    if (!scf_converged_here()) {
        if (!job.allowbadscf) {
            ierr = unconverged_scf;
            return;
        }
        all_scf_converged = false;
    }
    if (job.unrst)
        zarku_oshell_gradient_module::uscf_gradient();
    else
        zarku_cshell_gradient_module::scf_gradient();
    zarku_cshell_gradient_module::print_gradient_table(files::ioutfile);
}

bool hessian_scf_converged() {
    return all_scf_converged;
}

Hessian_step set_fdhessian_step(Hessian_step s) {
    const Hessian_step old = current_step;
    current_step = s ? s : fdhessian_energy_gradient;
    return old;
}

void fdhessian(int& ierr) {
    auto& q = calc::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const int n = 3 * mol::natom;
    ensure_shape(q.hessian, n, n);
    ensure_shape(q.gradient, n);
    if (job.disp)
        ensure_shape(q.dispersion_gradient, 3, mol::natom);

    Cphf_redirect redirect(ierr);
    if (ierr != 0)
        return;
    const Displaced_scf_settings settings;
    {
        Saved_geometry geometry;
        auto h = q.hessian.view();
        for (int j = 1; j <= n; ++j) {
            const auto k = static_cast<std::size_t>(j - 1);
            mol::xyz[k] = geometry.original(k) + step;
            settings.reset_cutoffs();
            current_step(ierr);
            if (ierr != 0)
                return;
            for (int i = 1; i <= n; ++i)
                h(i, j) = q.gradient(i);
            mol::xyz[k] = geometry.original(k) - step;
            settings.reset_cutoffs();
            current_step(ierr);
            if (ierr != 0)
                return;
            for (int i = 1; i <= n; ++i)
                h(i, j) = (h(i, j) - q.gradient(i)) / divisor;
            mol::xyz[k] = geometry.original(k);
        }
    }
    // Etot and the SCF results of the geometry the Hessian belongs to.
    settings.reset_cutoffs();
    energy_here(ierr);
}

void calchessian(int& ierr) {
    namespace u = kestro::units;
    const auto& job = zarku_method_module::zarku_method;
    ierr = 0;
    all_scf_converged = scf_converged_here();
    prtact(files::ioutfile, "Begin Hessian calculation");
    if (!job.opt) {
        u::write(files::ioutfile,
                 "(/' WARNING !! FREQUENCIES ONLY VALID AT ','OPTIMIZED GEOMETRY!!!')", {});
        note_job_warning("the frequencies are those of the job file's geometry, which the job "
                         "did not optimise (no OPT): they hold only where its gradient vanishes");
    }
    if (job.analyticalhess && job.hf) {
        u::write(files::ioutfile, "(/'ANALYTICAL HESSIAN CURRENTLY BROKEN.')", {});
        hfhessian();
    } else {
        fdhessian(ierr);
    }
    u::write(files::ioutfile, "(/'HESSIAN MATRIX (HARTREE/BOHR**2)')", {});
    prihessian(files::ioutfile, 3 * mol::natom, calc::zarku_qm_struct.hessian.data(), "f12.6");
    prtact(files::ioutfile, "Finish Hessian calculation");
}

} // namespace zarku
