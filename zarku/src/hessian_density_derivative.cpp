// The derivative of each spin's density matrix with respect to one nuclear coordinate, from the
// coupled-perturbed solution and the derivative of the occupied orbitals' overlap:
// P^x = sum_ai u_ai (C_a C_i^T + C_i C_a^T) - sum_ij s_ij C_i C_j^T.
#include <algorithm>
#include <string>

#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"

namespace zarku {

void dmxderiv(int icoord, std::span<const double> u) {
    using hessian_detail::Spin;
    const Cphf_spaces s = cphf_spaces();
    hessian_detail::check_coordinate_and_solution("dmxderiv", icoord, u.size(), s.d);
    const auto sp = hessian_detail::spins(s, "dmxderiv");
    auto& scratch = zarku_scratch_module::zarku_scratch;
    zarku_scratch_module::allocate_zarku_scratch(scratch, s.n);
    const std::vector<double> dS = hessian_detail::overlap_derivative(icoord);
    const auto n = static_cast<std::size_t>(s.n);
    std::vector<double> Y(n * n);
    for (std::size_t spin = 0; spin < 2; ++spin) {
        const Spin& o = sp[spin];
        std::vector<double>& D = spin == 0 ? scratch.wmat1 : scratch.wmat2;
        std::fill(D.begin(), D.begin() + static_cast<std::ptrdiff_t>(n * n), 0.0);
        const auto no = static_cast<std::size_t>(o.nocc);
        const std::vector<double> sij = hessian_detail::occupied_overlap_derivatives(o, dS, 1);
        // Y(p, i) = sum_a u_ai C(p, a) - 1/2 sum_j s_ij C(p, j); then D = Y C_occ^T + C_occ Y^T.
        std::fill(Y.begin(), Y.end(), 0.0);
        const double* ui = u.data() + o.offset;
        for (int a = o.nocc + 1; a <= s.n; ++a)
            for (int i = 1; i <= o.nocc; ++i) {
                const double t = ui[static_cast<std::size_t>(a - o.nocc - 1) * no +
                                    static_cast<std::size_t>(i - 1)];
                if (t == 0.0)
                    continue;
                double* y = Y.data() + n * static_cast<std::size_t>(i - 1);
                const double* ca = o.C + n * static_cast<std::size_t>(a - 1);
                for (std::size_t p = 0; p < n; ++p)
                    y[p] += t * ca[p];
            }
        for (int j = 1; j <= o.nocc; ++j)
            for (int i = 1; i <= o.nocc; ++i) {
                const double t =
                    -0.5 *
                    sij[static_cast<std::size_t>(i - 1) + no * static_cast<std::size_t>(j - 1)];
                double* y = Y.data() + n * static_cast<std::size_t>(i - 1);
                const double* cj = o.C + n * static_cast<std::size_t>(j - 1);
                for (std::size_t p = 0; p < n; ++p)
                    y[p] += t * cj[p];
            }
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t p = q; p < n; ++p) {
                double sum = 0.0;
                for (std::size_t i = 0; i < no; ++i)
                    sum += Y[p + n * i] * o.C[q + n * i] + o.C[p + n * i] * Y[q + n * i];
                D[p + n * q] = sum;
                D[q + n * p] = sum;
            }
    }
}

} // namespace zarku
