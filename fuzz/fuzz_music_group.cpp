// The `music` option group as the outside driver reads it from the option file on unit 5, then
// the settings report and one evaluation of the terms on a small metal-and-water system (no pair
// entries: the surface location and the orientation terms with the options read).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/terms/music_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "music");
    const std::string log = fuzz::scratch_file("", "music_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    fuzz::guarded([] {
        music_module::read_music_nml();
        music_module::print_music_settings();
    });
    if (music_module::init == 1) {
        const std::vector<double> x = {0, 0,   0,   2,   2,    0,   0.5, 0.5,
                                       3, 1.2, 0.5, 3.6, -0.2, 0.7, 3.6};
        const std::vector<double> q = {1, 1, -15, 7.5, 7.5};
        const std::vector<Fixed_text<4>> type = {"Pt", "Pt", "OW", "HW", "HW"};
        const std::array<double, 9> ucell{10, 0, 0, 0, 10, 0, 0, 0, 20};
        const std::vector<std::int32_t> one = {1}, five = {5}, zeros(5, 0), atoms = {1, 2, 3, 4, 5};
        const std::vector<double> tranvec(54, 0.0);
        std::vector<double> f(15, 0.0);
        music_module::Music_system sys;
        sys.natom = 5;
        sys.coordinate = x.data();
        sys.charge = q.data();
        sys.atom_type = type.data();
        sys.ucell = &ucell;
        sys.cutoffnb = sys.filter_cut = 8;
        sys.list.imagcrds = x.data();
        sys.list.bckptr = atoms.data();
        sys.list.tranvec = tranvec.data();
        sys.list.numvdw = zeros.data();
        sys.list.numhbnd = zeros.data();
        sys.list.myindexlo = sys.list.myindexhi = 1;
        sys.list.numimg = five.data();
        sys.list.nlogrid = one.data();
        sys.list.nhigrid = five.data();
        sys.force = f.data();
        double e[4];
        fuzz::guarded([&] { music_module::music_energy(sys, e[0], e[1], e[2], e[3]); });
    }
    music_module::init = 0;
    music_module::init_plane = 0;
    units::close(5);
    units::close(6);
    return 0;
}
