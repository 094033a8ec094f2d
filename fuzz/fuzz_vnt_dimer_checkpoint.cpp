// The dimer checkpoint file: the input is the file. The reader fills only the arrays the set-up
// made.
#include "fuzz/vnt_checkpoint_reader.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_dimer.h"

using zarku::vnt_dimer::dimer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kestro::fuzz::vnt_checkpoint_reader(
        data, size, "vnt_dimer",
        [] {
            // The record of a search of two plain variables, as its set-up leaves it.
            using namespace zarku::vnt_allocate;
            dimer.nivar = 2;
            allocate_r2(dimer.axis_cartesian, 1, 2);
            allocate_r2(dimer.midpoint_cartesian, 1, 2);
            for (auto* a :
                 {&dimer.rotation_gradient, &dimer.rotation_step, &dimer.rotation_gradient_start,
                  &dimer.rotation_direction_scaled, &dimer.axis, &dimer.rotation_direction,
                  &dimer.endpoint_gradient_before})
                allocate_r1(*a, 2);
        },
        [] {
            bool ok = false;
            zarku::vnt_checkpoint_dimer_read(ok);
            if (ok && (dimer.axis.size() != 2 || dimer.axis_cartesian.size() != 2))
                std::abort();
        },
        [] { zarku::vnt_dimer::dimer_reset(); });
}
