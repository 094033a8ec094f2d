// The per-cycle work of the delocalised coordinates on one residue, an n-alkane chain: the
// Wilson B matrix, the gradient conversion (B, UT B and the inverse G) and the
// back-transformation of a small step in the coordinates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace {

using namespace zarku::vnthdlc_hdlclib;
using zarku::vnthdlc_matrixlib::Int_matrix;
using zarku::vnthdlc_matrixlib::Matrix;
namespace ml = zarku::vnthdlc_matrixlib;

// CnH2n+2, carbons zigzag in the xy plane (bohr); every atom weight 1.
struct Chain {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    explicit Chain(int n) {
        // Half of the 112 degree C-C-C angle and the bond length: each carbon steps l sin(half),
        // about 2.41, along x and alternates by l cos(half), about 1.63, in y, which keeps
        // neighbours exactly l apart.
        const double half = 0.5 * 112.0 * std::numbers::pi / 180.0, l = 2.91;
        const auto add = [&](std::int32_t zz, double x, double y, double w) {
            z.push_back(zz);
            xyz.insert(xyz.end(), {x, y, w});
        };
        for (int k = 0; k < n; ++k)
            add(6, k * l * std::sin(half), (k % 2) * l * std::cos(half), 0.0);
        // All carbons are stored before any hydrogen, so xyz[3 * k] is still carbon k while the
        // array grows. The pair sits on the outer side of the zigzag: towards +y on odd carbons,
        // -y on even ones.
        for (int k = 0; k < n; ++k) {
            const double x = xyz[3 * k], y = xyz[3 * k + 1], out = (k % 2) ? 1.2 : -1.2;
            add(1, x, y + out, 1.6);
            add(1, x, y + out, -1.6);
        }
        // One more hydrogen closes each end, which makes 3n + 2 atoms: 26 for n = 8, 62 for n =
        // 20.
        add(1, -1.9, -0.9, 0.0);
        add(1, xyz[3 * (n - 1)] + 1.9, xyz[3 * (n - 1) + 1] + ((n - 1) % 2 ? 0.9 : -0.9), 0.0);
    }
    std::int32_t natom() const { return static_cast<std::int32_t>(z.size()); }
};

// Builds the one residue in the global hdlc record, and r points into that record. Only one
// Fixture may be alive at a time, and r must not be used after it is gone.
struct Fixture {
    Chain chain;
    Matrix xyz;
    Residue_type* r = nullptr;
    Fixture(int n, bool dlc) : chain(n) {
        zarku::vnt_global::printl = -1;
        zarku::vnt_global::pi = std::numbers::pi;
        hdlc = Hdlc_ctrl{};
        hdlc.internal = dlc;
        hdlc.ndrop = dlc ? 6 : 0;
        hdlc.res.assign(1, Residue_type{});
        hdlc.first = hdlc.last = 1;
        const std::int32_t natom = chain.natom();
        Matrix grid = ml::matrix_create(3, natom, "xyz");
        xyz = ml::matrix_create(3 * natom, 1, "xyz");
        // The same coordinates in two shapes, 3 x natom for the connectivity search and a single
        // column for hdlc_create. data() counts from 1, so i = 4 takes chain.xyz[3], the x of the
        // second atom.
        for (std::int32_t i = 1; i <= 3 * natom; ++i)
            grid.data(i) = xyz.data(i) = chain.xyz[static_cast<std::size_t>(i - 1)];
        std::int32_t nconn = 0;
        Int_list iconn;
        zarku::vnthdlc_primitive::connect_prim(natom, chain.z, nconn, iconn, grid);
        // Sized only now, because nconn is known once connect_prim has returned.
        Int_matrix con = ml::int_matrix_create(2, nconn, "connections");
        for (std::int32_t j = 1; j <= nconn; ++j) {
            con(1, j) = iconn(1, j);
            con(2, j) = iconn(2, j);
        }
        r = &slot(1);
        // The weights have to be in place before hdlc_create is handed the residue.
        r->weight.allocate(natom);
        for (double& w : r->weight.flat())
            w = 1.0;
        hdlc_create(*r, xyz, con, Matrix{}, 1);
    }
    // Resets the global record so that the next benchmark does not inherit this residue or its
    // settings.
    ~Fixture() { hdlc = Hdlc_ctrl{}; }
};

void BM_hdlc_bprim(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), true);
    Residue_type& r = *f.r;
    for (auto _ : state) {
        // Declared inside the loop, so each iteration starts from empty matrices and their
        // allocation is part of the measured time.
        Matrix b, pw;
        std::int32_t np = 0, nprim = 0;
        hdlc_make_bprim(r.natom, r.x.flat(), r.y.flat(), r.z.flat(),
                        {r.nconn, &r.iconn, r.nbend, &r.ibend, r.nrots, &r.irots}, np, b, nprim,
                        r.weight.flat(), pw);
        benchmark::DoNotOptimize(b.data.flat().data());
    }
}
BENCHMARK(BM_hdlc_bprim)->Arg(8)->Arg(20);

void BM_hdlc_gradient(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), true);
    Residue_type& r = *f.r;
    Matrix gx = ml::matrix_create(f.xyz.nrow, 1, "gx");
    for (std::int32_t i = 1; i <= gx.nrow; ++i)
        gx.data(i) = std::sin(0.7 * i);
    // Its length follows the rows of ut, not the 3 * natom Cartesian components of gx.
    Matrix gq = ml::matrix_create(r.ut.nrow, 1, "gq");
    for (auto _ : state) {
        grad_cart_to_hdlc(r, f.xyz, gx, gq);
        benchmark::DoNotOptimize(gq.data.flat().data());
    }
}
BENCHMARK(BM_hdlc_gradient)->Arg(8)->Arg(20);

void BM_hdlc_back_transformation(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), true);
    Residue_type& r = *f.r;
    Matrix q = ml::matrix_create(3 * r.natom, 1, "q");
    std::vector<double> prim(static_cast<std::size_t>(r.np));
    coord_cart_to_hdlc(r, f.xyz, q, prim, true);
    Matrix target = ml::matrix_create(r.ut.nrow, 1, "target");
    // Displaces each coordinate by at most 0.01 from its value at the starting geometry; only the
    // first ut.nrow entries of q are read.
    for (std::int32_t i = 1; i <= target.nrow; ++i)
        target.data(i) = q.data(i) + 0.01 * std::cos(1.3 * i);
    for (auto _ : state) {
        // Each iteration starts again from the undisplaced geometry with the residue marked valid;
        // otherwise later iterations could begin at the previous result and have less left to do.
        Matrix x = f.xyz;
        r.valid = true;
        coord_hdlc_to_cart(r, x, target);
        benchmark::DoNotOptimize(x.data.flat().data());
    }
}
BENCHMARK(BM_hdlc_back_transformation)->Arg(8)->Arg(20);

} // namespace
