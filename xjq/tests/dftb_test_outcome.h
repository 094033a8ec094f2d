// Test helper: one call with the fatal exit caught, its exit status (-1 when it returned) and
// what it wrote on unit 6.
#pragma once

#include <string>

#include "lib/tests/unit_capture.h"

namespace kestro::dftb_test {

struct Outcome {
    int status;
    std::string out;
};

template <class F> Outcome run(F&& f) {
    testing::Unit_capture log(6);
    Outcome o;
    o.status = testing::exit_status_of(f);
    o.out = log.text();
    return o;
}

} // namespace kestro::dftb_test
