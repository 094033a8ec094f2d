// The large water box of the test data for the benchmarks: 21480 TIP3P atoms (O H H per
// residue) in a 61 A cube, coordinates from the restart file (six 12-column fields a line),
// charges in the internal unit as the topology holds them; and its pair list.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"

namespace kestro_bench {

inline constexpr double water_box_side = 61.0;

struct Water_box {
    std::vector<double> crd;    // 3 per atom
    std::vector<double> charge; // 1 per atom
    bool ok = false;
    int natom() const { return static_cast<int>(crd.size() / 3); }
};

inline const Water_box& water_box() {
    static const Water_box w = [] {
        Water_box b;
        std::ifstream in(std::string(KESTRO_TEST_DATA) + "/water_box_large/system.crd");
        std::string line;
        int natom = 0;
        if (!std::getline(in, line) || !(in >> natom) || !std::getline(in, line))
            return b;
        while (static_cast<int>(b.crd.size()) < 3 * natom && std::getline(in, line))
            for (std::size_t c = 0; c + 12 <= line.size() && c < 72; c += 12)
                b.crd.push_back(std::stod(line.substr(c, 12)));
        for (int a = 0; a < natom; ++a)
            b.charge.push_back(a % 3 == 0 ? -15.1973982 : 7.5986991);
        b.ok = static_cast<int>(b.crd.size()) == 3 * natom && natom > 0;
        return b;
    }();
    return w;
}

// The pair list of the whole box with each water's own pairs excluded, cut-off `cut` plus `skin`,
// two atom types (oxygen 1, hydrogen 2); `pgm` lists the excluded partners too, with the short
// pairs counted within `scf_local_cut` plus the skin. The cube's side is `side`.
inline void build_water_list(const Water_box& box, double cut, double skin,
                             const std::vector<std::int32_t>& iac,
                             const std::vector<std::int32_t>& ico, bool pgm = false,
                             double scf_local_cut = 4.0, double side = water_box_side) {
    namespace nb = kestro::nblist;
    namespace ew = kestro::ewald;
    const int natom = box.natom();
    std::vector<int> numex, natex;
    for (int o = 1; o + 2 <= natom; o += 3) {
        numex.insert(numex.end(), {2, 1, 1});
        natex.insert(natex.end(), {o + 1, o + 2, o + 2, 0});
    }
    kestro::run_options::boxi.ifbox = 1;
    ew::ewcntrl.periodic = 1;
    ew::ew_upd.nbflag = 1;
    ew::fill_ucell(side, side, side, 90, 90, 90);
    ew::unitcell.cutoffnb = cut;
    ew::unitcell.skinnb = skin;
    ew::unitcell.cutlist = cut + skin;
    nb::ipgm = pgm ? 1 : 0;
    nb::scf_local_cut = scf_local_cut;
    nb::dirpars = {};
    nb::dirpars.nghb = 25;
    nb::dirpars.mask_capacity = static_cast<int>(2 * natex.size());
    nb::nblist_allocate(natom, 2);
    ew::load_list_mask(numex, natex, natom, nb::dirpars.mask_capacity);
    const nb::Pair_rules rules{iac, ico, 2, {}, 0};
    nb::build_list(box.crd, rules, natom, nb::ipairs);
}

} // namespace kestro_bench
