#include "kestro/ewald/cfft1d.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <tuple>

#include "lib/mexit.h"

namespace kestro::cfft1d {

namespace {

// Plans live for the process. The planner is not thread-safe, executing a plan is.
struct Plan_cache {
    using Key = std::tuple<Lines, bool, int, int, int>; // lines, in place, alignments, sign
    std::mutex lock;
    std::map<Key, fftw_plan> plans;

    fftw_plan get(const Lines& l, int sign, const double* in, const double* out) {
        const bool in_place = in == out;
        auto* cin = reinterpret_cast<fftw_complex*>(const_cast<double*>(in));
        auto* cout = reinterpret_cast<fftw_complex*>(const_cast<double*>(out));
        const Key key{l, in_place, fftw_alignment_of(const_cast<double*>(in)),
                      fftw_alignment_of(const_cast<double*>(out)), sign};
        std::lock_guard guard(lock);
        if (auto it = plans.find(key); it != plans.end())
            return it->second;
        fftw_iodim dim{l.n, l.stride, l.out_stride()};
        fftw_iodim batch[2] = {{l.count2, l.dist2, l.out_dist2()},
                               {l.count1, l.dist1, l.out_dist1()}};
        // Estimated plans touch no data and always choose the same algorithm, so a transform
        // gives the same bits whenever it is set up again.
        fftw_plan p = fftw_plan_guru_dft(1, &dim, 2, batch, cin, cout,
                                         sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
        if (p == nullptr)
            aass("fftw_plan_guru_dft", __FILE__, __LINE__);
        plans.emplace(key, p);
        return p;
    }
};

Plan_cache& cache() {
    static Plan_cache c;
    return c;
}

} // namespace

Batch::Batch(const Lines& lines, const double* in, const double* out)
    : lines_(lines), in_place_(in == out) {
    if (lines_.n <= 1 || lines_.count1 < 1 || lines_.count2 < 1)
        return;
    align_in_ = fftw_alignment_of(const_cast<double*>(in));
    align_out_ = fftw_alignment_of(const_cast<double*>(out));
    forward_ = cache().get(lines_, -1, in, out);
    backward_ = cache().get(lines_, +1, in, out);
}

void Batch::run(int sign, double* in, double* out) const {
    if (forward_ == nullptr)
        return;
    if ((in == out) != in_place_)
        aass("in-place batch run out of place", __FILE__, __LINE__);
    auto plan = static_cast<fftw_plan>(sign < 0 ? forward_ : backward_);
    // Arrays aligned unlike the planned ones need their own plan.
    if (fftw_alignment_of(in) != align_in_ || fftw_alignment_of(out) != align_out_)
        plan = cache().get(lines_, sign, in, out);
    fftw_execute_dft(plan, reinterpret_cast<fftw_complex*>(in),
                     reinterpret_cast<fftw_complex*>(out));
}

} // namespace kestro::cfft1d
