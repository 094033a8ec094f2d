// The NMR observable terms on a chain of n atoms: dipolar couplings (one per atom pair along the
// chain, two alignment tensors), shielding anisotropies (200) and proton chemical shifts (a
// proton per residue of ten atoms, one ring per ten residues) and NOESY volumes (n matrix
// protons in methyl groups and single protons, 100 peaks at a short and at a long mixing time),
// energy and forces only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/chemical_shifts.h"
#include "kestro/core/run_options.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/noesy_work.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace {

using namespace kestro;

// A wavy chain, no three atoms on a line, then two tensors.
std::vector<double> chain(int n) {
    std::vector<double> x;
    for (int a = 1; a <= n; ++a)
        x.insert(x.end(), {1.1 * a, 1.5 * std::sin(0.9 * a), 1.5 * std::cos(0.7 * a)});
    x.insert(x.end(), {3.0, -1.2, 2.1, 0.7, -0.4, -2.5, 1.6, 0.8, -1.9, 0.3});
    return x;
}

void BM_align1(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto& a = restraints::align;
    a = {};
    a.num_datasets = 2;
    a.ndip = std::min(n - 1, restraints::max_dipolar);
    for (int k = 0; k < a.ndip; ++k) {
        a.id[k] = k + 1;
        a.jd[k] = k + 2;
        a.dataset[k] = 1 + k % 2;
        a.gigj[k] = 1.0;
        a.dij[k] = k % 3 == 0 ? 1.05 : 0.0;
        a.dwt[k] = 1.0;
        a.dobsl[k] = a.dobsu[k] = 0.1;
    }
    std::vector<double> x = chain(n), f(x.size()), mass(static_cast<std::size_t>(n), 12.0);
    extra_logical.master = 0;
    for (auto _ : state) {
        restraints::wremar.align = 0;
        align1(n, x.data(), f.data(), mass.data());
        benchmark::DoNotOptimize(restraints::wremar.align);
    }
    state.SetItemsProcessed(state.iterations() * a.ndip);
}
BENCHMARK(BM_align1)->Arg(200)->Arg(2001);

void BM_csa1(benchmark::State& state) {
    const int n = 400;
    auto& c = restraints::csa;
    restraints::align = {};
    restraints::align.num_datasets = 2;
    c = {};
    c.ncsa = restraints::max_csa;
    for (int j = 0; j < c.ncsa; ++j) {
        c.icsa[j] = j + 1;
        c.jcsa[j] = j + 2;
        c.kcsa[j] = j + 3;
        c.datasetc[j] = 1 + j % 2;
        c.sigma[j] = {40.0, 12.0, -8.0, 12.0, -25.0, 5.0, -8.0, 5.0, -15.0};
        c.field[j] = 1.0;
        c.cwt[j] = 1.0;
        c.cobsl[j] = c.cobsu[j] = 0.5;
    }
    std::vector<double> x = chain(n), f(x.size());
    for (auto _ : state) {
        restraints::wremar.csa = 0;
        csa1(n, x.data(), f.data());
        benchmark::DoNotOptimize(restraints::wremar.csa);
    }
    state.SetItemsProcessed(state.iterations() * c.ncsa);
}
BENCHMARK(BM_csa1);

// Residues of ten atoms N H CA HA CB C O CG CD CE; every tenth residue holds a ring of six
// (its CB .. CE and the next residue's first two atoms are stood in by a hexagon of its own).
void BM_cshf(benchmark::State& state) {
    const int nres = static_cast<int>(state.range(0));
    const char* names[] = {"N", "H", "CA", "HA", "CB", "C", "O", "CG", "CD", "CE"};
    std::vector<double> x;
    for (int r = 1; r <= nres; ++r)
        for (int k = 0; k < 10; ++k) {
            const int a = 10 * (r - 1) + k + 1;
            restraint_test::set_label(a, names[k], "ALA", r);
            x.insert(x.end(), {1.2 * a / 3.0 + 0.3 * k, 2.0 * std::sin(0.37 * a + k),
                               2.0 * std::cos(0.41 * a - k)});
        }
    const int natom = 10 * nres;
    std::ostringstream in;
    const int nring = std::max(1, nres / 10);
    in << " &shf nring=" << nring << ",";
    for (int k = 1; k <= nring; ++k) {
        const int base = 10 * 10 * (k - 1) + 5;
        in << " natr(" << k << ")=6, str(" << k << ")=1.0, namr(" << k << ")='ALA"
           << ffmt::format("(i3)", {(base - 1) / 10 + 1}) << "', iatr(1," << k << ")=";
        for (int j = 0; j < 6; ++j)
            in << base + j << ",";
    }
    const int nprot = std::min(nres, 1000);
    in << "\n nprot=" << nprot << ", nter=1, cter=" << nres << ",";
    for (int i = 1; i <= nprot; ++i)
        in << " iprot(" << i << ")=" << 10 * (i - 1) + 4 << ", obs(" << i << ")=8.0, wt(" << i
           << ")=1.0,";
    in << " /\n";
    const std::string path =
        (std::filesystem::temp_directory_path() / "kestro_bench_shifts.in").string();
    std::ofstream(path) << in.str();
    file_io_dat::redir[4] = path;
    file_io_dat::iredir[4] = static_cast<std::int32_t>(path.size());
    restraints::nmr1.ipnlty = 2;
    std::vector<double> f(x.size());
    const std::string log =
        (std::filesystem::temp_directory_path() / "kestro_bench_shifts.log").string();
    units::open(6, log, units::Status::replace, units::Form::formatted, units::Position::rewind);
    cshf_reset();
    for (auto _ : state) {
        cshf(natom, x.data(), f.data());
        benchmark::DoNotOptimize(restraints::wremar.shift);
    }
    units::close(6);
    state.SetItemsProcessed(state.iterations() * nprot);
}
BENCHMARK(BM_cshf)->Arg(100)->Arg(190);

void BM_noecalc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    restraint_test::Work_arrays w(n);
    auto& r = restraints::methyli;
    auto& q = restraints::methylr;
    r = {};
    q = {};
    q.omega = 600.0;
    q.taumet = 1.0e-4;
    q.taurot = 1.5;
    q.oscale = q.invwt1 = q.invwt2 = 1.0;
    // Every fourth set of three protons a methyl group, the rest single protons.
    for (int a = 1; a <= n; ++a) {
        const int i = r.nath++;
        const bool methyl = (a - 1) % 12 < 3 && (a - 1) / 3 * 3 + 3 <= n;
        const int c = methyl ? ((a - 1) % 3 == 2 ? 3 : 1) : 2;
        r.proton_atom[i] = a;
        r.proton_class[i] = c;
        q.proton_weight[i] = c == 3 ? std::sqrt(3.0) : c == 2 ? 1.0 : 0.0;
        if (c != 1)
            q.group_weight[static_cast<std::size_t>(r.ngroups++)] = q.proton_weight[i];
        r.group_of_atom[static_cast<std::size_t>(a - 1)] = r.ngroups;
    }
    for (int i = 0, row = 1; i < r.nath; ++i) {
        r.matrix_row[i] = row;
        if (r.proton_class[i] != 1)
            ++row;
    }
    r.nmix = 2;
    q.emix[0] = 0.05;
    q.emix[1] = 0.3;
    for (int j = 0; j < 2; ++j) {
        r.npeak[j] = 100;
        for (int k = 0; k < 100; ++k) {
            const std::size_t jk = static_cast<std::size_t>(j + 5 * k);
            r.ihp[jk] = 3 + (7 * k) % (n - 2);
            r.jhp[jk] = 3 + (13 * k + 5) % (n - 2);
            q.aexp[jk] = 0.01;
        }
    }
    // Protons 1.6 A apart along a helix.
    std::vector<double> x;
    for (int a = 0; a < n; ++a)
        x.insert(x.end(), {2.3 * std::cos(1.7 * a), 2.3 * std::sin(1.7 * a), 0.9 * a});
    std::vector<double> f(x.size());
    auto& nmr1 = restraints::nmr1;
    nmr1 = {};
    nmr1.nmropt = 2;
    nmr1.noeskp = 1;
    nmr1.ipnlty = 1;
    nmr1.tausw = 0.1;
    nmr1.noesy_subspectra = 1;
    run_options::mdi.respa_step = 1;
    extra_logical.master = 0;
    relax_mat::save_subspectrum(w.xx.data(), w.ix.data(), 1);
    for (auto _ : state) {
        relax_mat::noecalc(x.data(), f.data(), w.xx.data(), w.ix.data());
        benchmark::DoNotOptimize(restraints::wremar.noe);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_noecalc)->Arg(24)->Arg(100);

} // namespace
