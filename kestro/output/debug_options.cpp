#include "kestro/output/debug_options.h"

#include <cstdint>
#include <limits>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

Debug_rec debug{};
Flocntrl_rec flocntrl{};
Deb_heap_rec deb_heap{};

namespace {

// The seven switches the checks save and zero, in record order.
std::array<int*, 7> first_seven() {
    return {&flocntrl.term_direct,  &flocntrl.term_recip, &flocntrl.term_adjust,
            &flocntrl.term_self,    &flocntrl.term_bond,  &flocntrl.term_angle,
            &flocntrl.term_dihedral};
}

[[noreturn]] void refuse(std::string_view what, std::int64_t value) {
    units::write(6, "(1x,a,a,i0)", {"debug_mem: bad ", what, static_cast<long long>(value)});
    mexit(6, 1);
}

} // namespace

void load_debug() {
    debug = Debug_rec{};
    flocntrl = Flocntrl_rec{};
}

void debug_mem(int natom, int nttyp, int start, int& end) {
    if (natom < 0)
        refuse("natom ", natom);
    if (nttyp < 0)
        refuse("nttyp ", nttyp);
    if (start < 1)
        refuse("start offset ", start);
    std::int64_t next = start;
    auto take = [&](std::int64_t n) {
        const std::int64_t at = next;
        next += n;
        return static_cast<int>(at);
    };
    const std::int64_t n3 = 3 * std::int64_t{natom};
    // Offsets are 32-bit: refuse a layout that would not fit before handing any out.
    const std::int64_t total = 26 * std::int64_t{natom} + 2 * std::int64_t{nttyp};
    if (start + total > std::numeric_limits<int>::max())
        refuse("layout end ", start + total);
    deb_heap.saved_charges = take(natom);
    deb_heap.compare_scratch = take(natom);
    deb_heap.reserved_1 = take(n3);
    deb_heap.saved_dipoles = take(n3);
    deb_heap.saved_cn1 = take(nttyp);
    deb_heap.saved_cn2 = take(nttyp);
    deb_heap.reserved_2 = take(n3);
    for (int& b : deb_heap.compare_buffers)
        b = take(n3);
    end = static_cast<int>(next);
}

void save_flow(Saved_flow& saved) {
    const auto sw = first_seven();
    for (std::size_t k = 0; k < sw.size(); ++k)
        saved.switches[k] = *sw[k];
    saved.zero_charges = debug.zero_charges;
    saved.zero_dipoles = debug.zero_dipoles;
    saved.zero_vdw = debug.zero_vdw;
}

void restore_flow(const Saved_flow& saved) {
    const auto sw = first_seven();
    for (std::size_t k = 0; k < sw.size(); ++k)
        *sw[k] = saved.switches[k];
    debug.zero_charges = saved.zero_charges;
    debug.zero_dipoles = saved.zero_dipoles;
    debug.zero_vdw = saved.zero_vdw;
}

void zero_flow() {
    for (int* s : first_seven())
        *s = 0;
}

void dump_flow() {
    const Flocntrl_rec& f = flocntrl;
    units::write(6, "(1x,9i5)",
                 {f.term_bond, f.term_angle, f.term_dihedral, f.term_direct, f.term_recip,
                  f.term_adjust, f.term_self, debug.zero_vdw, debug.zero_charges});
}

} // namespace kestro
