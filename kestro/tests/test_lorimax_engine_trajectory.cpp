// The analysis library reads the trajectory the engine's NetCDF writer makes, frame for frame.
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/output/netcdf_traj.h"
#include "lib/netcdf_conventions.h"
#include "lorimax/data_set_coords.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
namespace fio = kestro::file_io_dat;
namespace vm = kestro::velmonetcdf_mod;

// A file name of this process: the engine builds' copies of the test run side by side.
std::string scratch(const std::string& name) {
    return testing::TempDir() + "/lorimax_engine_" + std::to_string(getpid()) + "_" + name;
}

// Atom i (1-based) of frame f: distinct values exact in 32-bit reals.
std::vector<double> frame_values(int natom, int f) {
    // Frame 2, atom 3 gives 203, 203.25 and 203.5. Frame, atom and axis all show in the number, so
    // a mix-up of any of them is seen.
    std::vector<double> v;
    for (int i = 1; i <= natom; ++i)
        for (int k = 0; k < 3; ++k)
            v.push_back(f * 100 + i + 0.25 * k);
    return v;
}
} // namespace

// Drives the engine's writer through its global settings, then opens the file with the library and
// compares coordinates, box and time.
TEST(LorimaxEngineTrajectory, FramesOfThePeriodicWriterReadBack) {
    const int natom = 4, nframes = 3;
    const std::string crd = scratch("mdcrd.nc");
    fio::mdcrd = crd;
    fio::mdvel = scratch("mdvel.nc");
    fio::mdfrc = scratch("mdfrc.nc");
    fio::title = "engine trajectory";
    fio::owrite = "R";
    fio::facc = "W";
    // Coordinates are the only output with a nonzero interval; velocities and forces are switched
    // off although their files have names.
    fio::ntwx = 1;
    fio::ntwv = 0;
    fio::ntwf = 0;
    fio::ntwprt = 0;
    // The atom count and the periodic setting are in place before the files are opened; the box
    // expected in the read-back goes with ntb = 1.
    kestro::memory_module::memory.natom = natom;
    kestro::run_options::boxi.ntb = 1;
    vm::nc_setupvelmonetcdf(6, "kestro", "1.0");
    kestro::bintraj::open_binary_files();
    for (int f = 1; f <= nframes; ++f) {
        const auto x = frame_values(natom, f);
        kestro::bintraj::write_binary_traj(x, 1, 3 * natom, 12);
        // The first edge grows from 31 to 33 over the frames, so a box kept from an earlier frame
        // would be noticed.
        kestro::ewald::unitcell.a = 30 + f;
        kestro::ewald::unitcell.b = 31;
        kestro::ewald::unitcell.c = 32;
        kestro::ewald::unitcell.alpha = kestro::ewald::unitcell.beta =
            kestro::ewald::unitcell.gamma = 90;
        // The short range 1 to 3 is the box record of the frame. Its values come from unitcell,
        // not from x, as the read-back shows, so the cell must be set first.
        kestro::bintraj::write_binary_traj(x, 1, 3, 12);
        // Set before the frame is ended; the times 0.5, 1.0 and 1.5 are exact in binary.
        kestro::run_options::mdr.t = 0.5 * f;
        kestro::bintraj::end_binary_frame(12);
    }
    kestro::bintraj::close_binary_files();
    vm::nc_setupvelmonetcdf(0, "", "");
    // These globals outlive the test, so output and periodicity are turned off again.
    fio::ntwx = 0;
    kestro::run_options::boxi.ntb = 0;

    lorimax::Topology top;
    // Four atoms, to match the count in the trajectory.
    for (int i = 0; i < natom; ++i)
        top.AddTopAtom(lorimax::Atom("C", 0, 12, "CT"), lorimax::Residue("MOL", 1, ' ', ' '));
    lorimax::DataSet_Coords_TRJ trj;
    lorimax::ArgList none;
    ASSERT_EQ(trj.AddSingleTrajin(crd, none, &top), 0);
    ASSERT_EQ(trj.Size(), static_cast<std::size_t>(nframes));
    EXPECT_TRUE(trj.CoordsInfo().HasBox());
    lorimax::Frame fr = trj.AllocateFrame();
    for (int f = 1; f <= nframes; ++f) {
        // The library counts frames from 0, the writer's loop from 1.
        ASSERT_EQ(trj.ReadFrame(f - 1, fr), 0);
        const auto x = frame_values(natom, f);
        for (int k = 0; k < 3 * natom; ++k)
            EXPECT_EQ(fr.xAddress()[k], x[k]);
        EXPECT_EQ(fr.BoxCrd()[0], 30 + f);
        EXPECT_EQ(fr.BoxCrd()[2], 32);
        EXPECT_EQ(fr.Time(), 0.5 * f);
    }
    std::remove(crd.c_str());
}
