// Building the pair list on the subcell grid: the rebuild decision (first call, skin test, the
// old update logic), the candidate gathering over each subcell's half-shell neighbourhood and
// the packing of every image's partners. The list and its counts live in kestro/ewald/nblist.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestro::nblist {

// Type indices and type-pair indices of the topology (ico is ntypes x ntypes, a negative entry
// marks a 10-12 pair) and the belly flags (0 = frozen) with the belly switch (bit 0 on: pairs of
// two frozen atoms are left out).
struct Pair_rules {
    std::span<const std::int32_t> iac;
    std::span<const std::int32_t> ico;
    int ntypes = 0;
    std::span<const std::int32_t> belly;
    int ibelly = 0;
};

// Called before every force evaluation of a periodic run. `first` asks for the Ewald start-up
// (with the exclusion counts and list and the work arrays) and an unconditional build, and is
// cleared by the build; otherwise the list is rebuilt when the skin test fires (nbflag != 0) or
// when ntnb asks for it (nbflag = 0). `update` tells whether this call rebuilt the list.
// `cleared` is set to zero on every road, by the skin test's own pass over the atoms where it
// runs (the caller's forces, to spare their own pass).
void nonbond_list(std::span<const double> crd, const Pair_rules& rules,
                  std::span<const std::int32_t> numex, std::span<const std::int32_t> natex,
                  int natom, std::span<double> x, std::span<std::int32_t> ix,
                  std::vector<std::uint32_t>& ipairs, int ntnb, int& balance, bool& first,
                  bool& update, std::span<double> cleared = {});

// One build from the current coordinates: fractional coordinates, subcell counts (the
// per-subcell arrays grow when the cell holds more subcells than at set-up), translation
// vectors, the sort by subcell, the neighbour tables (periodic: only when the counts changed),
// the images and the list. Needs the arrays of the layout and the mask list of the start-up.
void build_list(std::span<const double> crd, const Pair_rules& rules, int natom,
                std::vector<std::uint32_t>& ipairs);

// True when an atom has moved more than half the skin since the last build. Sets `cleared` to
// zero in the same pass (3 values an atom, the rest after).
void check_skin(std::span<const double> crd, int natom, bool& update,
                std::span<double> cleared = {});

// The build proper on the grid set up by the driver; count receives the entries.
void get_nb_list(const Pair_rules& rules, int natom, std::vector<std::uint32_t>& ipairs,
                 int periodic, int nogrdptrs, int& count);

} // namespace kestro::nblist
