// Limited-memory BFGS minimiser with the More-Thuente line search, in reverse communication: the
// routine returns whenever it needs the function value and gradient at a new point.
//
// Protocol: set iflag = 0, evaluate f and g at x, call. On return iflag 1: evaluate f, g at the
// new x and call again; 2 (diag_supplied only): store the positive diagonal of the initial
// inverse Hessian in h0diag and call again; 0: converged; -1 line search failed, -2 a supplied
// diagonal element is not positive, -3 n or m not positive. Any iflag other than 1 or 2 on entry
// starts afresh. The saved state is process-wide: one minimisation at a time.
#pragma once

#include <array>

namespace zarku::lbfgs {

// Shared parameters. Only lbfgs writes here (gtol, reset to 0.9 when 1e-4 or less).
struct Lb3 {
    int out_unit = 6; // progress report
    int err_unit = 6; // error messages, written only when > 0
    double gtol = 0.9;
    double step_min = 1e-20;
    double step_max = 1e20;
};
extern Lb3 lb3;

// print_ctl[0] < 0: no report; 0: first and last iteration; k > 0: every k-th and the last.
// print_ctl[1]: 0 none, 1 also x and g at the start, 2 x each reported iteration, 3 x and g.
using Print_control = std::array<int, 2>;

// work holds n(2m+1) + 2m doubles and must not be touched between calls.
void lbfgs(int n, int m, double* x, double& f, double* g, bool diag_supplied, double* h0diag,
           const Print_control& print_ctl, double gnorm_tol, double width_tol, double* work,
           int& iflag);

// Progress report on lb3.out_unit.
void lb1(const Print_control& print_ctl, int iter, int nfun, double gnorm, int n, int m,
         const double* x, double f, const double* g, double stp, bool finish);

// Line search along dir from x (reverse communication through info: -1 asks for f and g at the
// new x). xstart receives the starting point.
void mcsrch(int n, double* x, double f, const double* g, const double* dir, double& stp,
            double ftol, double width_tol, int maxfev, int& info, int& nfev, double* xstart);

// One safeguarded update of the interval of uncertainty and of the trial step.
void mcstep(double& stx, double& fx, double& dgx, double& sty, double& fy, double& dgy, double& stp,
            double f, double dg, bool& brackt, double stmin, double stmax, int& infoc);

// Strided kernels; a negative stride starts from the far end.
double lbfgs_ddot(int count, const double* a, int stride_a, const double* b, int stride_b);
void lbfgs_daxpy(int count, double alpha, const double* a, int stride_a, double* b, int stride_b);

} // namespace zarku::lbfgs
