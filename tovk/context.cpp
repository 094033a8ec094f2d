/*
 * Builds a correction to the energy from a database of training snapshots and serves it to a
 * Fortran program through two C entry points. tovk_init_ replaces the global context, whose Init
 * reads the control file, the reference structure and the database, discards outliers and keeps
 * the rest as the model. tovk_frccalc_ then evaluates that model at the caller's coordinates, adds
 * the energy to the caller's total and, if the weights have gradients, logs block averages of
 * dvdl. Initialisation has to come first, and it also writes two diagnostic files.
 */
#include "tovk/context.h"

#include "tovk/control.h"
#include "tovk/database.h"
#include "tovk/kernel.h"
#include "tovk/stop.h"
#include "tovk/structure.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace tovk {

// Owns the one model in use and is null until tovk_init_ has run. Replacing it destroys the old
// context, whose destructor closes the log.
std::unique_ptr<tovkHostContext> TOVK;

namespace {

// Opens a file for writing, emptying an old one of that name. Failure ends in stop(1), so callers
// use the result without testing it.
std::FILE* create_output(const char* name) {
    std::FILE* f = std::fopen(name, "w");
    if (!f) {
        std::fprintf(stderr, "couldn't create output file %s\n", name);
        stop(1);
    }
    return f;
}

void print_reference(const Reference& ref) {
    // Limits the listing to the atoms 0 to 40. With no atoms, last is -1 and nothing is printed.
    const int last = std::min(ref.natom() - 1, 40);
    for (int i = 0; i <= last; ++i) {
        std::printf("%i atname: %s x,y,z: %.2f, %.2f, %.2f resids: %i\n", i, ref.names[i].c_str(),
                    ref.crd[3 * i], ref.crd[3 * i + 1], ref.crd[3 * i + 2], ref.resids[i]);
        if (i == 40)
            std::printf("    ...etc\n");
    }
}

} // namespace

tovkHostContext::tovkHostContext(const char* path) {
    Init(path);
}

tovkHostContext::~tovkHostContext() {
    if (dvdl_file)
        std::fclose(dvdl_file);
}

void tovkHostContext::Init(const char* path) {
    std::ifstream control_file(path);
    if (!control_file) {
        std::fprintf(stderr, "Couldn't open TOVK control file, path: %s\n", path);
        stop(1);
    }
    std::fprintf(stderr, "Opened TOVK control file, path: %s\n", path);
    Control control;
    std::fprintf(stderr, "scanning TOVK input JSON file %s\n", path);
    scan_json_tags(control_file, control);
    control_file.close();

    Reference ref;
    get_pdb(*control.ref_pdb, ref);
    print_reference(ref);

    std::printf("building some atom indices...\n");
    std::vector<int> atoms =
        assign_dh_atoms(control.dh_byres, control.dh_resdel, control.dh_atnames, ref);
    // Four consecutive atom indices make up one entry, so 12 indices give ndh = 3.
    const int ndh = static_cast<int>(atoms.size() / 4);

    Training t;
    scan_db(*control.db_path, t, atoms, ndh, false);
    // The model is trained on the difference between the two energies; neither of them is used
    // again after this.
    t.deltaene.resize(t.size());
    for (int i = 0; i < t.size(); ++i)
        t.deltaene[i] = t.qene[i] - t.ffene[i];
    t.qene.clear();
    t.ffene.clear();

    // Taken before the cleaning for the message below, as the number of snapshots changes there.
    const int before = t.size();
    const int kept = DB_clean_highEneSnaps(t, ndh);
    std::fprintf(stderr, "discarding outliers, reduced number of training points from %i to %i\n",
                 before, kept);
    double sum = 0, minimum = 9e99;
    for (double d : t.deltaene) {
        sum += d;
        minimum = std::min(minimum, d);
    }
    std::printf("mean energy correction: %e   minimum: %e\n \n", sum / kept, minimum);
    std::FILE* trimmed = create_output("trimmed_ene_deltas.dat");
    for (int i = 0; i < kept; ++i)
        std::fprintf(trimmed, "%i %.12f\n", i, t.deltaene[i]);
    std::fclose(trimmed);

    n_train = kept;
    n_dh = ndh;
    // Scales the width from the control file by the square root of the number of features, 2 *
    // n_dh. With n_dh = 8 the factor is sqrt(16) = 4.
    sigma2 = std::sqrt(2.0 * n_dh) * control.sigma2;
    // The log exists only for weights that come with gradients. One left open by an earlier Init
    // on the same object is closed before the new one is created.
    if (t.wgrads) {
        dvdl_sum = 0;
        dvdl_count = 0;
        acc_dvdl_steps = control.acc_dvdl_steps;
        if (dvdl_file)
            std::fclose(dvdl_file);
        dvdl_file = create_output(control.dvdl_logfile ? control.dvdl_logfile->c_str()
                                                       : "TOVK_ti_gradients.txt");
    }
    // The arrays move into the context because they have to outlive this function; t must not be
    // read for them afterwards.
    dh_atoms = std::move(atoms);
    train_dof = std::move(t.dof);
    train_weights = std::move(t.weights);
    train_wgrads = std::move(t.wgrads);
    train_deltaene = std::move(t.deltaene);

    // Self-check: the model at each kept snapshot's own features.
    std::FILE* smooth = create_output("trainpt_smooth_enes.dat");
    // A snapshot has two features per entry of n_dh. dx holds one such vector for each training
    // point, K one value for each, and F one force per feature.
    const std::size_t m = 2 * static_cast<std::size_t>(n_dh);
    std::vector<double> dx(m * n_train), K(n_train), F(m);
    double max_f2 = 0;
    for (int j = 0; j < n_train; ++j) {
        // Snapshots lie one after another, m values each: with n_dh = 3, snapshot 2 starts at
        // index 12.
        const double* x = train_dof.data() + j * m;
        // Has to run before the reduction below, which takes the dx, K and W it produces for this
        // snapshot.
        const double W = point_dx_vecs_host(train_dof.data(), train_weights.data(), x, dx.data(),
                                            K.data(), sigma2, n_dh, n_train);
        // Cleared on each pass so that the norm below cannot contain forces of an earlier
        // snapshot.
        std::fill(F.begin(), F.end(), 0.0);
        double dvdl = 0;
        const double E = reduce_dof_forces_host(
            dx.data(), K.data(), train_wgrads ? train_wgrads->data() : nullptr, &dvdl, x, F.data(),
            sigma2, W, train_deltaene.data(), n_dh, n_train);
        double f2 = 0;
        for (double f : F)
            f2 += f * f;
        max_f2 = std::max(max_f2, f2);
        std::fprintf(smooth, "%i true_deltaene: %e  smooth_deltaene: %e |frc|: %.12e\n", j,
                     train_deltaene[j], E, std::sqrt(f2));
    }
    std::fclose(smooth);
    std::printf("sigma2: %.4f scaled to: %.4e gives max force component: %.12e\n", control.sigma2,
                sigma2, max_f2);
}

} // namespace tovk

extern "C" {

// The value returned is the number of characters printf wrote, not a status; a control file that
// cannot be opened ends in stop(1) instead.
int tovk_init_(const char* path) {
    // The previous model goes first, closing its TI log.
    tovk::TOVK.reset();
    // make_unique finishes before the assignment would destroy an old context. Without the reset
    // above, the new log would be created while the old one was still open, possibly under the
    // same name.
    tovk::TOVK = std::make_unique<tovk::tovkHostContext>(path);
    return std::printf("Initialised TOVK, was called from fortran code: start sigma2=%.4e\n",
                       tovk::TOVK->sigma2);
}

void tovk_frccalc_(const double* crd, double* frc, double* ene) {
    tovk::tovkHostContext* c = tovk::TOVK.get();
    if (!c) {
        std::fprintf(stderr, "tovk_frccalc_ called before tovk_init_\n");
        tovk::stop(1);
    }
    double dvdl = 0;
    // The energy is added to *ene, so the caller has to pass in a set value, and the terms already
    // in it are kept.
    const double e = tovk::point_ene_host(c->train_dof.data(), c->train_weights.data(),
                                          c->train_wgrads ? c->train_wgrads->data() : nullptr,
                                          &dvdl, c->train_deltaene.data(), c->dh_atoms.data(),
                                          c->sigma2, crd, frc, c->n_dh, c->n_train, "test_Ext");
    *ene += e;
    // Without gradients no log was opened, so dvdl_file must not be reached.
    if (!c->train_wgrads)
        return;
    c->dvdl_sum += dvdl;
    c->dvdl_count += 1;
    // Writes the mean of each block of acc_dvdl_steps calls and starts afresh: with 100 steps, the
    // first line covers calls 1 to 100 and the second 101 to 200. A block that is not full is not
    // written. The flush makes the lines readable while the run goes on.
    if (c->dvdl_count % c->acc_dvdl_steps == 0) {
        std::fprintf(c->dvdl_file, "%.12f\n", c->dvdl_sum / c->dvdl_count);
        std::fflush(c->dvdl_file);
        c->dvdl_sum = 0;
        c->dvdl_count = 0;
    }
}
}
