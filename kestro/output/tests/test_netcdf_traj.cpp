/*
 * Writes small NetCDF trajectories through bintraj, then opens them with the NetCDF C library and
 * compares what was stored. The settings are globals, which the fixture fills before each test. A
 * run then goes through one order: open the files, write the coordinates, the box if periodic and
 * the velocities if requested, set the time, end the frame, close the files. Settings that cannot
 * work and failed writes must end with status 1, and their messages are read from unit 6.
 */
#include "kestro/output/netcdf_traj.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/tests/unit_capture.h"
#include "lib/netcdf_conventions.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
namespace vm = velmonetcdf_mod;
using testing::exit_status_of;
using testing::temp_path;
using testing::Unit_capture;

// Positions of atom i (1-based) in frame f: distinct and exact in 32-bit reals.
std::vector<double> frame_values(int natom, int f, double scale = 1.0) {
    // Frame 2, atom 3 gives 203, 203.25 and 203.5, and with scale -2 it gives -406, -406.5 and
    // -407. Quarters of small integers lose nothing when stored as floats, so the tests can
    // compare whole vectors with == after reading back.
    std::vector<double> v;
    for (int i = 1; i <= natom; ++i)
        for (int k = 0; k < 3; ++k)
            v.push_back(scale * (f * 100 + i + 0.25 * k));
    return v;
}

// Returns an empty vector if the variable is absent or the read fails. Comparing that with the
// non-empty expected frame fails the test, so an error cannot pass for a frame of zeros.
std::vector<double> read_frame(int ncid, const char* var, int frame, int natom) {
    int vid = -1;
    if (nc_inq_varid(ncid, var, &vid) != NC_NOERR)
        return {};
    std::vector<double> v(3 * static_cast<std::size_t>(natom));
    // The caller counts frames from 1 and NetCDF indexes from 0, so frame 11 starts at index 10.
    // The dimensions run frame, atom, component, which matches the x, y, z order built by
    // frame_values.
    const std::size_t start[3] = {static_cast<std::size_t>(frame - 1), 0, 0};
    const std::size_t count[3] = {1, static_cast<std::size_t>(natom), 3};
    if (nc_get_vara_double(ncid, vid, start, count, v.data()) != NC_NOERR)
        return {};
    return v;
}

// The members are public because the refusal cases call write_run through a reference to this base
// class, which protected access would not allow from a derived test. SetUp and TearDown must also
// bear being run several times within one test.
class Netcdf_traj_test : public ::testing::Test {
public:
    void SetUp() override {
        crd = temp_path("mdcrd") + ".nc";
        vel = temp_path("mdvel") + ".nc";
        frc = temp_path("mdfrc") + ".nc";
        fio::mdcrd = crd;
        fio::mdvel = vel;
        fio::mdfrc = frc;
        fio::title = "traj title";
        // With "R" an existing file may be replaced. The overwrite test switches to "N" to get the
        // refusal.
        fio::owrite = "R";
        fio::facc = "W";
        // By default coordinates alone are written. A positive ntwv or ntwf asks for a separate
        // file, and a negative one puts the data in the coordinate file.
        fio::ntwx = 1;
        fio::ntwv = 0;
        fio::ntwf = 0;
        fio::ntwprt = 0;
        memory_module::memory.natom = 4;
        run_options::boxi.ntb = 0;
        run_options::mdr.t = 0;
        vm::nc_setupvelmonetcdf(6, "kestro", "1.0");
    }
    void TearDown() override {
        // Most tests create just the coordinate file, so the result of remove is ignored for names
        // that do not exist.
        for (const auto& f : {crd, vel, frc})
            std::remove(f.c_str());
        vm::nc_setupvelmonetcdf(0, "", "");
        fio::facc = "W";
        // These globals outlive the fixture, so the intervals are cleared to keep one test's
        // requests from reaching the next in the same process.
        fio::ntwx = fio::ntwv = fio::ntwf = 0;
    }
    // Writes `frames` frames of coordinates (and box when periodic) and closes the files.
    void write_run(int frames, double t0 = 0) {
        bintraj::open_binary_files();
        for (int f = 1; f <= frames; ++f) {
            // Frame numbers restart at 1 on each call. After an append, the first new frame in the
            // file therefore holds the values of frame 1 again.
            const auto x = frame_values(4, f);
            bintraj::write_binary_traj(x, 1, 12, 12);
            // The box goes out as a second block, 1 to 3, on the same unit after the coordinates.
            // Its numbers come from ewald::unitcell, so the cell must be filled before the call.
            if (run_options::boxi.ntb > 0) {
                ewald::unitcell.a = 30 + f;
                ewald::unitcell.b = 31;
                ewald::unitcell.c = 32;
                ewald::unitcell.alpha = ewald::unitcell.beta = ewald::unitcell.gamma = 90;
                bintraj::write_binary_traj(x, 1, 3, 12);
            }
            // The time must be set before the frame is ended, since the stored time is the value
            // current at that point. With t0 = 100 the first frame gets 100.5.
            run_options::mdr.t = t0 + 0.5 * f;
            bintraj::end_binary_frame(12);
        }
        bintraj::close_binary_files();
    }
    std::string crd, vel, frc;
};

TEST_F(Netcdf_traj_test, NothingRequestedCreatesNothing) {
    fio::ntwx = 0;
    // A stale id is planted so that the -1 below shows that opening resets the ids even when no
    // file is requested.
    bintraj::crd_ncid = 5;
    bintraj::open_binary_files();
    EXPECT_EQ(bintraj::crd_ncid, -1);
    EXPECT_EQ(bintraj::vel_ncid, -1);
    EXPECT_EQ(bintraj::frc_ncid, -1);
    EXPECT_FALSE(vm::netcdffileexists(crd));
}

TEST_F(Netcdf_traj_test, VelocitiesInTheCoordinateFileWithBox) {
    // A negative interval sends velocities to the coordinate file, so both ids must be the same
    // and no velocity file is involved.
    fio::ntwv = -1;
    run_options::boxi.ntb = 1;
    bintraj::open_binary_files();
    EXPECT_EQ(bintraj::vel_ncid, bintraj::crd_ncid);
    for (int f = 1; f <= 2; ++f) {
        bintraj::write_binary_traj(frame_values(4, f), 1, 12, 12);
        ewald::unitcell.a = 20 + f;
        ewald::unitcell.b = 21;
        ewald::unitcell.c = 22;
        ewald::unitcell.alpha = 80;
        ewald::unitcell.beta = 85 + f;
        ewald::unitcell.gamma = 95;
        // The empty array shows that the box is taken from the unit cell and not from the values
        // passed in.
        bintraj::write_binary_traj({}, 1, 3, 12);
        // Unit 13 selects the velocities and unit 12 the coordinates. The factor -2 keeps the two
        // sets apart, so data stored under the wrong variable would be noticed.
        bintraj::write_binary_traj(frame_values(4, f, -2.0), 1, 12, 13);
        run_options::mdr.t = 1.5 * f;
        bintraj::end_binary_frame(12);
    }
    // The counters hold the number of the next frame to write. They start at 1, so two finished
    // frames leave 3.
    EXPECT_EQ(bintraj::crd_frame, 3);
    EXPECT_EQ(bintraj::vel_frame, 3) << "one end of frame advances both";
    bintraj::close_binary_files();

    int ncid = -1;
    ASSERT_EQ(nc_open(crd.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    vm::Title title;
    int nframes = 0, natom = 0, cv = -1, vv = -1, tv = -1, lv = -1, av = -1, rv = -1;
    // The variable ids start at -1, so the check on vv below proves that the velocity variable was
    // found in the file.
    ASSERT_EQ(vm::nc_setupmdcrd(ncid, title, nframes, natom, cv, vv, tv, lv, av, rv), 0);
    EXPECT_EQ(nframes, 2);
    EXPECT_EQ(natom, 4);
    EXPECT_NE(vv, -1);
    EXPECT_EQ(title.str(), "traj title");
    for (int f = 1; f <= 2; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(read_frame(ncid, "coordinates", f, 4), frame_values(4, f));
        EXPECT_EQ(read_frame(ncid, "velocities", f, 4), frame_values(4, f, -2.0));
        double a, b, c, al, be, ga;
        ASSERT_EQ(vm::nc_readtrajbox(ncid, a, b, c, al, be, ga, f), 0);
        // Length a and angle beta change with the frame, 21 and 86 then 22 and 87, so a box read
        // from the wrong frame does not match.
        EXPECT_EQ(std::vector<double>({a, b, c, al, be, ga}),
                  std::vector<double>({20.0 + f, 21, 22, 80, 85.0 + f, 95}));
        const std::size_t index[1] = {static_cast<std::size_t>(f - 1)};
        float t = 0;
        nc_get_var1_float(ncid, tv, index, &t);
        EXPECT_EQ(t, 1.5f * f);
    }
    nc_close(ncid);
}

TEST_F(Netcdf_traj_test, AppendContinuesAfterTheLastFrame) {
    write_run(10);
    // "A" makes the next open continue the existing file. The 2 new frames then follow the 10 old
    // ones, giving 12.
    fio::facc = "A";
    write_run(2, 100);
    int ncid = -1;
    ASSERT_EQ(nc_open(crd.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    int dim = -1;
    std::size_t nframes = 0;
    nc_inq_dimid(ncid, "frame", &dim);
    nc_inq_dimlen(ncid, dim, &nframes);
    EXPECT_EQ(nframes, 12u);
    // Frame 11 is the first one of the second run, so it repeats the values of frame 1.
    EXPECT_EQ(read_frame(ncid, "coordinates", 11, 4), frame_values(4, 1));
    int tv = -1;
    nc_inq_varid(ncid, "time", &tv);
    // Index 10 is frame 11, whose time is 100 + 0.5 * 1.
    const std::size_t index[1] = {10};
    float t = 0;
    nc_get_var1_float(ncid, tv, index, &t);
    EXPECT_EQ(t, 100.5f);
    nc_close(ncid);
}

TEST_F(Netcdf_traj_test, SetUpRefusals) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. They reach the
        // fixture through the argument and the settings through globals.
        void (*prepare)(Netcdf_traj_test&);
        std::string log_end;
    };
    const std::vector<Case> cases = {
        {"append with another atom count",
         [](Netcdf_traj_test& t) {
             // write_run still passes the values of 4 atoms. What matters is the atom count the
             // file is created with, 100, against the 120 set before the append.
             memory_module::memory.natom = 100;
             t.write_run(1);
             memory_module::memory.natom = 120;
             fio::facc = "A";
         },
         "Error: NetCDF traj file has      100 atoms, but current topology has      120\n"},
        {"append periodic run to a file without box",
         [](Netcdf_traj_test& t) {
             t.write_run(1);
             run_options::boxi.ntb = 1;
             fio::facc = "A";
         },
         "Error: Cannot append to netcdf traj, box info mismatch.\n"},
        {"append forces kept in a file without forces",
         [](Netcdf_traj_test& t) {
             t.write_run(1);
             fio::ntwf = -1;
             fio::facc = "A";
         },
         "Error: Cannot append netcdf forces, no force info present.\n"},
        {"velocities in a coordinate file that is not written",
         [](Netcdf_traj_test&) {
             fio::ntwx = 0;
             fio::ntwv = -1;
         },
         "ntwx = 0 and ntwv < 0 not allowed.\n"},
        {"forces in a coordinate file that is not written",
         [](Netcdf_traj_test&) {
             fio::ntwx = 0;
             fio::ntwf = -5;
         },
         "ntwx = 0 and ntwf < 0 not allowed.\n"},
        {"append to an existing force file",
         [](Netcdf_traj_test& t) {
             // Zero frames are written, so the file is created and closed empty. Its existence
             // alone is enough for the append to be refused.
             fio::ntwx = 0;
             fio::ntwf = 1;
             t.write_run(0);
             fio::facc = "A";
         },
         " Error: Cannot append netcdf forces.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh settings and no files from the case before, so the fixture is set
        // up and torn down by hand inside the loop, in addition to the framework's own calls.
        SetUp();
        c.prepare(*this);
        // The capture starts after prepare, so messages from building the first file are not mixed
        // with those of the refused open.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { bintraj::open_binary_files(); }), 1);
        const std::string text = log.text();
        EXPECT_TRUE(text.ends_with(c.log_end)) << text;
        TearDown();
    }
}

TEST_F(Netcdf_traj_test, NoOverwriteOfAnExistingTrajectory) {
    write_run(1);
    fio::owrite = "N";
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { bintraj::open_binary_files(); }), 1);
    // Two messages are expected in this order: the reason with the file name, then the failed
    // creation.
    EXPECT_EQ(log.text(), "Error: NetCDF file exists and -O not specified: " + crd +
                              "\nCreation of NetCDF trajectory file failed.\n");
}

TEST_F(Netcdf_traj_test, UnhandledUnitsAreReportedAndIgnored) {
    bintraj::open_binary_files();
    Unit_capture log(6);
    const auto x = frame_values(4, 1);
    // Unit 15 is not one that bintraj handles. Both calls must report it and return, leaving the
    // frame counter at 1.
    bintraj::write_binary_traj(x, 1, 12, 15);
    bintraj::end_binary_frame(15);
    EXPECT_EQ(log.text(), " Error: unhandled unit " + std::string(10, ' ') +
                              "15  selected for output in bintraj\n"
                              " Error: unhandled unit " +
                              std::string(10, ' ') + "15  selected for end frame in bintraj\n");
    EXPECT_EQ(bintraj::crd_frame, 1);
    bintraj::close_binary_files();
}

TEST_F(Netcdf_traj_test, WriteErrorsStopTheRun) {
    bintraj::open_binary_files();
    const auto x = frame_values(5, 1); // one atom more than the file holds
    {
        Unit_capture log(6);
        // Block 1 to 15 is five whole atoms, so it passes bintraj's own check. The NetCDF library
        // then rejects it because the file holds four.
        EXPECT_EQ(exit_status_of([&] { bintraj::write_binary_traj(x, 1, 15, 12); }), 1);
        // The file is named, so a full disk or a lost folder is found.
        EXPECT_EQ(log.text(), "NetCDF error: NetCDF: Start+count exceeds dimension bound\n"
                              "  at write atom coords (file \"" +
                                  crd + "\")\n");
    }
    {
        Unit_capture log(6);
        // The block has 15 values, a multiple of 3, but it starts at the y of atom 1 and ends one
        // past the array. It is refused before NetCDF is called, hence the different message.
        EXPECT_EQ(exit_status_of([&] { bintraj::write_binary_traj(x, 2, 16, 12); }), 1);
        EXPECT_EQ(log.text(), "Error: NetCDF block 2..16 is not whole atoms of the 15 values "
                              "given\n");
    }
    bintraj::close_binary_files();
}

} // namespace
} // namespace kestro
