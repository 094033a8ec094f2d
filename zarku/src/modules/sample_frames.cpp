/*
 * Copies one of the built-in sample frames into caller-supplied arrays, and prints the energy and
 * gradients of one step as a fixed-layout listing. Both entry points compare counts and array
 * sizes with what they are about to touch, and a failed check goes through one helper that ends
 * the run with a prefixed message. The frame data sit in two flat single-precision tables and are
 * widened to double during the copy. The two entry points share no mutable state, so neither
 * depends on the other having run.
 */
#include "zarku/src/modules/sample_frames.h"

#include <array>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::test_zarku_api_module {

namespace {

// Single-precision constants: the stored doubles are the nearest floats to the decimals.
constexpr std::array<float, 45> all_coords = {
    -0.778803f, 0.0f,       1.132683f,  -0.666682f, 0.764099f,  1.706291f,  -0.666682f, -0.764099f,
    1.70629f,   -0.678803f, 8e-06f,     1.232683f,  -0.724864f, 0.755998f,  1.606291f,  -0.724862f,
    -0.756005f, 1.60629f,   -0.71443f,  3e-06f,     1.267497f,  -0.687724f, 0.761169f,  1.624424f,
    -0.687723f, -0.761172f, 1.624427f,  -0.771504f, 0.0f,       1.167497f,  -0.669068f, 0.763767f,
    1.697008f,  -0.669068f, -0.763767f, 1.697008f,  -0.771372f, 0.0f,       1.162784f,  -0.668845f,
    0.767538f,  1.698983f,  -0.668845f, -0.767538f, 1.698982f};

// Four values per charge and three charges per frame make 5 x 3 x 4 = 60 entries. The positions
// repeat in each frame; the fourth values change, from -0.834 to -0.842 and from 0.417 to 0.413.
constexpr std::array<float, 60> all_extchg = {
    1.6492f, 0.0f, -2.356f, -0.834f, 0.5448f, 0.0f, -3.8f, 0.417f, 0.5448f, 0.0f, -0.9121f, 0.417f,
    1.6492f, 0.0f, -2.356f, -0.836f, 0.5448f, 0.0f, -3.8f, 0.416f, 0.5448f, 0.0f, -0.9121f, 0.416f,
    1.6492f, 0.0f, -2.356f, -0.838f, 0.5448f, 0.0f, -3.8f, 0.415f, 0.5448f, 0.0f, -0.9121f, 0.415f,
    1.6492f, 0.0f, -2.356f, -0.84f,  0.5448f, 0.0f, -3.8f, 0.414f, 0.5448f, 0.0f, -0.9121f, 0.414f,
    1.6492f, 0.0f, -2.356f, -0.842f, 0.5448f, 0.0f, -3.8f, 0.413f, 0.5448f, 0.0f, -0.9121f, 0.413f};

// The noreturn promise holds only while stop_with_error does not come back by a normal return;
// leaving by an exception is allowed.
[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error("Sample frames: " + text);
}

// Both bounds are inclusive.
void check_count(const char* what, int n, int low, int high) {
    if (n < low || n > high)
        refuse(std::string(what) + " " + std::to_string(n) + " is outside " + std::to_string(low) +
               " to " + std::to_string(high));
}

// An array larger than needed is accepted; callers then use its leading elements.
void check_size(const char* what, std::size_t have, std::size_t need) {
    if (have < need)
        refuse(std::string(what) + " holds " + std::to_string(have) + " values; " +
               std::to_string(need) + " are needed");
}

} // namespace

void load_test_data(int frame, int natoms, int nptchg, std::span<double> coords,
                    std::span<double> xc_coord) {
    // The frame is checked before any offset is formed: a frame of 0 would make frame - 1
    // negative, and the cast to size_t would turn it into a huge index.
    check_count("frame", frame, 1, nframes);
    check_count("atom count", natoms, 1, atoms_per_frame);
    check_count("point-charge count", nptchg, 0, nptg_pframe);
    const auto n3 = 3 * static_cast<std::size_t>(natoms);
    check_size("the coordinate array", coords.size(), n3);
    const auto c0 = n3 * static_cast<std::size_t>(frame - 1);
    for (std::size_t e = 0; e < n3; ++e)
        coords[e] = all_coords[c0 + e];
    // Returning ahead of the size check lets a caller without point charges pass an empty span.
    if (nptchg <= 0)
        return;
    const auto m4 = 4 * static_cast<std::size_t>(nptchg);
    check_size("the point-charge array", xc_coord.size(), m4);
    // The stride is the full frame of three charges, whatever nptchg is. Frame 2 with one charge
    // starts at 4 x 3 x 1 = 12 and copies entries 12 to 15.
    const auto p0 = 4 * static_cast<std::size_t>(nptg_pframe) * static_cast<std::size_t>(frame - 1);
    for (std::size_t e = 0; e < m4; ++e)
        xc_coord[e] = all_extchg[p0 + e];
}

// The checks all come before the first write, so a refused call leaves no partial listing.
void printzarkuoutput(int natoms, int nptchg, std::span<const int> atomic_numbers, double energy,
                      std::span<const double> gradients, std::span<const double> ptchgrad) {
    namespace u = kestro::units;
    constexpr int out = u::run_log;
    // Tested before the cast, which would wrap a negative count to a huge one. Zero atoms pass and
    // give a gradient heading without rows.
    if (natoms < 0)
        refuse("atom count " + std::to_string(natoms) + " is negative");
    const auto n = static_cast<std::size_t>(natoms);
    check_size("the atomic-number list", atomic_numbers.size(), n);
    check_size("the gradient array", gradients.size(), 3 * n);
    if (nptchg > 0)
        check_size("the point-charge gradient array", ptchgrad.size(),
                   3 * static_cast<std::size_t>(nptchg));

    const auto text = [](std::string_view s) { u::write_list(out, {std::string(s)}); };
    const auto empty = [] { u::write_line(out, ""); };
    // F14.10 leaves three places for the sign and the integer digits, so -99.9999999999 just fits.
    const char* row = "(6x, I5, 2x, F14.10, 2x, F14.10, 2x, F14.10)";
    const char* head = "(A14, 3x, A6, 10x, A6, 10x, A6)";

    empty();
    text("*** TESTING ZARKU API ***");
    empty();
    text("PRINTING ENERGY");
    text("---------------");
    empty();
    u::write(out, "(A14, 3x, F14.10, 1x, A4)",
             {std::string("TOTAL ENERGY ="), energy, std::string("A.U.")});
    empty();
    text("PRINTING GRADIENTS");
    text("------------------");
    empty();
    u::write(out, head,
             {std::string("ATOMIC NUMBER"), std::string("GRAD-X"), std::string("GRAD-Y"),
              std::string("GRAD-Z")});
    // Gradients are flat with three components per atom: the second atom (a = 1) reads elements 3,
    // 4 and 5.
    for (std::size_t a = 0; a < n; ++a)
        u::write(out, row,
                 {atomic_numbers[a], gradients[3 * a], gradients[3 * a + 1], gradients[3 * a + 2]});
    if (nptchg > 0) {
        empty();
        text("PRINTING POINT CHARGE GRADIENTS");
        text(std::string(31, '-'));
        empty();
        u::write(out, head,
                 {std::string("CHARGE NUMBER"), std::string("GRAD-X"), std::string("GRAD-Y"),
                  std::string("GRAD-Z")});
        // Point charges have no atomic number, so their rows carry a running number from 1.
        for (int k = 0; k < nptchg; ++k) {
            const auto e = 3 * static_cast<std::size_t>(k);
            u::write(out, row, {k + 1, ptchgrad[e], ptchgrad[e + 1], ptchgrad[e + 2]});
        }
    }
    empty();
}

} // namespace zarku::test_zarku_api_module
