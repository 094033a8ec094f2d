// The atom-mask parser over a small fixed system with coordinates (water, a sodium ion and an
// alanine-like residue); the first input byte picks whether coordinates are given.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/findmask.h"

using namespace kestro;

namespace {

struct System {
    std::vector<Word4> igraph, isymbl, lbres;
    std::vector<std::int32_t> ipres{1};
    std::vector<double> crd;

    void residue(const char* label) {
        lbres.emplace_back(label);
        ipres.push_back(ipres.back());
    }
    void atom(const char* name, const char* type, double x, double y, double z) {
        igraph.emplace_back(name);
        isymbl.emplace_back(type);
        crd.insert(crd.end(), {x, y, z});
        ++ipres.back();
    }
};

const System& sys() {
    static const System s = [] {
        System s;
        s.residue("WAT");
        s.atom("O", "OW", 0.0, 0.0, 0.0);
        s.atom("H1", "HW", 0.96, 0.0, 0.0);
        s.atom("H2", "HW", -0.24, 0.93, 0.0);
        s.residue("NA+");
        s.atom("NA+", "IP", 2.8, 0.0, 0.0);
        s.residue("ALA");
        s.atom("N", "N", 6.0, 0.0, 0.0);
        s.atom("H", "H", 5.2, 0.5, 0.0);
        s.atom("CA", "CT", 7.2, 0.8, 0.0);
        s.atom("CB", "C*", 8.4, 0.2, 1.0);
        s.atom("C", "C", 7.5, 1.0, -1.4);
        s.atom("O", "O", 6.9, 1.8, -2.1);
        return s;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool coordinates = (data[0] & 1) == 0;
    std::string field(fuzz::text_of(data + 1, size - 1));
    const System& s = sys();
    const auto natom = static_cast<std::int32_t>(s.igraph.size());
    std::vector<std::int32_t> mask(static_cast<std::size_t>(natom));
    fuzz::guarded([&] {
        findmask::atommask(natom, static_cast<std::int32_t>(s.lbres.size()), 0, s.igraph, s.isymbl,
                           s.ipres, s.lbres,
                           coordinates ? std::span<const double>(s.crd) : std::span<const double>(),
                           field, mask);
    });
    return 0;
}
