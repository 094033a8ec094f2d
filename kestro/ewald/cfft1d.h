// The 1-D complex transforms under the engine's 3-D FFTs: batches of equal-length lines of
// interleaved complex doubles, transformed forward with exp(-2 pi i jk/n) or backward with
// exp(+2 pi i jk/n), unnormalised. Plans are made once per shape and kept for the process; a
// batch of length 1 transforms nothing.
#pragma once

#include <compare>

namespace kestro::cfft1d {

// Lines of n complex values, `stride` complex values apart, laid out over two batch dimensions
// (count1 lines dist1 apart, repeated count2 times dist2 apart); distances in complex values.
// The output of an out-of-place batch may be laid out otherwise (ostride, odist1, odist2; 0:
// as the input).
struct Lines {
    int n = 1;
    int stride = 1;
    int count1 = 1;
    int dist1 = 0;
    int count2 = 1;
    int dist2 = 0;
    int ostride = 0;
    int odist1 = 0;
    int odist2 = 0;
    int out_stride() const { return ostride != 0 ? ostride : stride; }
    int out_dist1() const { return ostride != 0 ? odist1 : dist1; }
    int out_dist2() const { return ostride != 0 ? odist2 : dist2; }
    auto operator<=>(const Lines&) const = default;
};

class Batch {
public:
    Batch() = default;
    // Plans the batch for arrays aligned like `in` and `out` (in == out: in place). Neither
    // array is read or written.
    Batch(const Lines& lines, const double* in, const double* out);

    const Lines& lines() const { return lines_; }
    bool in_place() const { return in_place_; }

    // Transforms in place (the batch must be planned in place) or from `in` to `out`; `in` may
    // be overwritten by an out-of-place transform.
    void forward(double* data) const { run(-1, data, data); }
    void backward(double* data) const { run(+1, data, data); }
    void forward(double* in, double* out) const { run(-1, in, out); }
    void backward(double* in, double* out) const { run(+1, in, out); }

private:
    void run(int sign, double* in, double* out) const;

    Lines lines_;
    bool in_place_ = true;
    int align_in_ = 0;
    int align_out_ = 0;
    void* forward_ = nullptr; // plans, owned by the process-wide cache
    void* backward_ = nullptr;
};

} // namespace kestro::cfft1d
