// Test drivers of the library's request loops over plain functions of the coordinates.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "qltmin/qltmin.h"

namespace qltmin_test {

// Energy and gradient at x.
using Function = std::function<double(const std::vector<double>& x, std::vector<double>& g)>;

struct Xmin_result {
    std::int32_t status = 0;
    std::int32_t iteration = 0;
    int evaluations = 0;
    std::vector<std::int32_t> requests;
    double rms = 0;
};

// Minimises x in place and serves requests until the library returns 0 or a negative status. Since
// calls starts at 0 here, each use begins a new run.
inline Xmin_result xmin(const Function& f, std::vector<double>& x, int method, int depth,
                        double drms, int maxcyc) {
    Xmin_result r;
    std::int32_t one = 1, meth = method, maxit = maxcyc, natom = static_cast<int>(x.size() / 3),
                 m = depth, mvpm = 1, verbosity = 0, two = 2, twenty = 20, spare = 0;
    double tol = drms, e = 0, calls = 0;
    // Float literals widened to double, so 0.2f arrives as slightly more than 0.2. The library
    // reads s1, s2 and s5 as the largest move, the shrink factor and the sufficient decrease.
    double s1 = 0.2f, s2 = 0.5f, s3 = 0.4f, s4 = 1.0f, s5 = 1.0e-4f, s6 = 0.9f;
    std::vector<double> g(x.size(), -1.0);
    std::int32_t request = 0;
    for (;;) {
        xminc_(&one, &meth, &maxit, &tol, &natom, &m, &mvpm, x.data(), &e, g.data(), &r.rms,
               &r.iteration, &calls, &verbosity, &two, &twenty, &spare, &s1, &s2, &s3, &s4, &s5,
               &s6, &request, &r.status);
        r.requests.push_back(request);
        // Tested after logging but before evaluating, so the closing request is recorded and not
        // counted as an evaluation.
        if (r.status < 0 || request == 0)
            return r;
        e = f(x, g);
        ++r.evaluations;
    }
}

} // namespace qltmin_test
