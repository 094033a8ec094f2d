// The learned-surface files training.dat and test.dat, read by mlses_density over the feature
// points of a small two-atom grid; the first byte picks which files are read.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "solvix/density_surface.h"

using namespace kestro;
namespace ds = kestro::density_surface;

// Writes the input after its first byte to both training.dat and test.dat, then runs mlses_feature
// and mlses_density over one fixed two-atom grid. The first byte becomes the two read switches,
// and both calls share the level-set array. Directory and unit 6 are set up once per process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The data files are opened by bare name, so the working directory must be this process's own
    // before the first write.
    static const std::filesystem::path dir = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("kestro_fuzz_mlses_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        std::filesystem::current_path(p);
        units::open(6, "/dev/null", units::Status::unknown, units::Form::formatted,
                    units::Position::append);
        return p;
    }();
    const std::uint8_t road = data[0];
    const std::string text(fuzz::text_of(data + 1, size - 1));
    for (const char* name : {"training.dat", "test.dat"})
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
    static const std::vector<double> gcrd = {2.2, 2.1, 2.4, 3.1, 2.6, 2.2}, rad = {1.0, 0.6};
    ds::Mlses_grid in;
    in.natom = 2;
    in.xm = in.ym = in.zm = 4;
    in.h = 0.5;
    in.reach = 0.8;
    in.gcrd = gcrd;
    in.rad = rad;
    // 216 is 6 x 6 x 6, the 4-point grid with one more layer on each side.
    std::vector<double> lvlset(216, 0.5);
    std::vector<std::int32_t> insas(216, 0);
    // Bit 0 is the feature switch and bit 1 the function switch: byte 2 sets only the second, byte
    // 3 both.
    ds::mlses_rdfeature = road & 1;
    ds::mlses_rdfunction = (road >> 1) & 1;
    ds::mlses_bench = 0;
    fuzz::guarded([&] {
        ds::mlses_feature(in, lvlset);
        ds::mlses_density(4, 4, 4, insas, lvlset);
    });
    for (int unit : {100, 200})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
