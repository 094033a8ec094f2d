// The packed direct-space pair list as its readers see it: the direct sum and the terms that
// walk the same pairs (kestro/ewald/nblist.h holds the list itself).
#pragma once

#include <cstdint>

namespace kestro::ewald {

// The packed pair list and the grid it was built on (see kestro/ewald/nblist.h).
struct Pair_list_view {
    const std::uint32_t* ipairs = nullptr; // per image in grid order: numvdw, then numhbnd entries
    const double* imagcrds = nullptr;      // 3 per image
    const std::int32_t* bckptr = nullptr;  // atom of each image
    const double* tranvec = nullptr;       // 3 x 18 translations
    const std::int32_t* numvdw = nullptr;  // per atom
    const std::int32_t* numhbnd = nullptr; // per atom
    // Subcells myindexlo .. myindexhi with their image counts and first and last images.
    std::int32_t myindexlo = 1, myindexhi = 0;
    const std::int32_t* numimg = nullptr;
    const std::int32_t* nlogrid = nullptr;
    const std::int32_t* nhigrid = nullptr;
    // Build count of the list (kestro::nblist::list_builds); -1 for a list made elsewhere.
    std::int64_t generation = -1;
};

} // namespace kestro::ewald
