/*
 * Writes small NetCDF restarts through binrestart and reads them back, comparing values, header
 * text, log messages and exit status. The fixture gives each test a file name and fills the global
 * unit cell, from which the periodic box in the file is expected to come. Its write helper and the
 * free function read carry most of the traffic, with values making coordinates that identify the
 * write they came from. Calls expected to stop the program run under exit_status_of, with unit 6
 * captured beforehand so the message can be compared. After a refused or failed write the earlier
 * restart must still read back, and no temporary may remain.
 */
#include "kestro/output/netcdf_restart.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/core/unitcell_rec.h"
#include "lib/netcdf_conventions.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace vm = velmonetcdf_mod;
namespace fs = std::filesystem;
using testing::exit_status_of;
using testing::slurp;
using testing::temp_path;
using testing::Unit_capture;

// Values that need all 64 bits, so a round trip through 32-bit reals would show.
std::vector<double> values(int natom, double base) {
    // Three values for each atom. With base 1.0 the second is 1 + 1/3 + 1e-9, which a 32-bit real
    // cannot hold. Tests give each write its own base, so the coordinates read back tell which
    // write is in the file.
    std::vector<double> v;
    for (int i = 0; i < 3 * natom; ++i)
        v.push_back(base + i / 3.0 + 1e-9 * i);
    return v;
}

// The -h option prints dimensions, variables and attributes without the data. A line longer than
// the buffer arrives in pieces, and appending them joins it again. If the pipe cannot be opened
// the result is empty.
std::string ncdump_header(const std::string& file) {
    std::string out;
    if (FILE* p = popen(("ncdump -h " + file).c_str(), "r")) {
        std::array<char, 512> buf;
        while (std::fgets(buf.data(), buf.size(), p))
            out += buf.data();
        pclose(p);
    }
    return out;
}

// The -1 values cannot come from the files written here, so a field the reader failed to set shows
// up in a comparison.
struct Read_back {
    Fixed_text<80> title;
    int natom = -1;
    std::vector<double> x, v;
    std::array<double, 2> remd{0, 0};
    double time = -1;
};

// With natom = -1 the count is taken from the file; any other value must match it. The capacity is
// in atoms, three values each, and the arrays are cut to the file's count only after the call.
// Velocities start at -1.0 so that a read which skips them can be recognised.
Read_back read(const std::string& file, int ntx, int natom = -1, int capacity = 10) {
    Read_back r;
    r.natom = natom;
    r.x.assign(3 * capacity, 0.0);
    r.v.assign(3 * capacity, -1.0);
    binrestart::read_nc_restart(file, r.title, ntx, r.natom, r.x, r.v, r.remd, 2, r.time);
    r.x.resize(3 * r.natom);
    r.v.resize(3 * r.natom);
    return r;
}

class Netcdf_restart_test : public ::testing::Test {
protected:
    // write_nc_restart takes no box argument; these globals are what the periodic test expects to
    // find in the file. All six differ from zero, and beta and the lengths differ from each other,
    // so swapped items would be noticed.
    void SetUp() override {
        file = temp_path("restrt") + ".nc";
        ewald::unitcell.a = 30.5;
        ewald::unitcell.b = 31.25;
        ewald::unitcell.c = 32.125;
        ewald::unitcell.alpha = 90;
        ewald::unitcell.beta = 109.4712206;
        ewald::unitcell.gamma = 90;
    }
    // The error_code forms keep a failed removal from throwing. The ".tmp" name is cleared as well
    // because one test puts its own link or file there.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(file, ec);
        fs::remove_all(file + ".tmp", ec);
    }
    // Velocities are built from -base so they cannot be mistaken for coordinates. The time 12.75
    // is exact in binary, and the blanks at the end of the title let a test see whether they are
    // kept.
    void write(int natom, int ntb, bool first, bool vel, double base = 1.0, char owrite = 'R') {
        binrestart::write_nc_restart(file, "restart title   ", owrite, natom, ntb, first,
                                     values(natom, base), values(natom, -base), 12.75, vel);
    }
    std::string file;
};

TEST_F(Netcdf_restart_test, PeriodicRoundTrip) {
    write(3, 1, true, true);
    const Read_back r = read(file, 5);
    EXPECT_EQ(r.natom, 3);
    EXPECT_EQ(r.x, values(3, 1.0));
    EXPECT_EQ(r.v, values(3, -1.0));
    EXPECT_EQ(r.time, 12.75);
    EXPECT_EQ(r.title.str(), "restart title");
    // A file without replica values gives this fill value in both places, replacing the zeros that
    // Read_back starts with.
    EXPECT_EQ(r.remd, (std::array<double, 2>{12344321.0, 12344321.0}));

    Unit_capture log(6);
    double a, b, c, al, be, ga;
    binrestart::read_nc_restart_box(file, a, b, c, al, be, ga);
    EXPECT_EQ(std::vector<double>({a, b, c, al, be, ga}),
              std::vector<double>({30.5, 31.25, 32.125, 90, 109.4712206, 90}));
    EXPECT_EQ(log.text(), "| NetCDF restart box info found\n");

    // The file keeps the title's trailing blanks, although the title read back above compares
    // without them.
    const std::string header = ncdump_header(file);
    for (const char* line :
         {"\tdouble coordinates(atom, spatial) ;", "\tdouble velocities(atom, spatial) ;",
          "\tdouble time ;", "\tdouble cell_lengths(cell_spatial) ;",
          "\t\t:title = \"restart title   \" ;", "\t\t:Conventions = \"VELMORESTART\" ;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // A restart holds a single set of coordinates, so its variables have no frame dimension.
    EXPECT_EQ(header.find("frame"), std::string::npos);
    EXPECT_EQ(testing::temporaries_of(file), std::vector<std::string>{});
}

// ntb = 0 leaves out every cell item, not only the lengths, and vel = false leaves out the
// velocities. Asking such a file for its box is fatal and does not return default values.
TEST_F(Netcdf_restart_test, NonPeriodicRestartHasNoCell) {
    write(2, 0, true, false);
    const std::string header = ncdump_header(file);
    for (const char* name : {"cell_spatial", "label", "cell_angular", "cell_lengths", "velocities"})
        EXPECT_EQ(header.find(name), std::string::npos) << name;
    Unit_capture log(6);
    double a, b, c, al, be, ga;
    EXPECT_EQ(exit_status_of([&] { binrestart::read_nc_restart_box(file, a, b, c, al, be, ga); }),
              1);
    EXPECT_EQ(log.text(), "FATAL: NetCDF restart has no readable box: " + file + "\n");
}

TEST_F(Netcdf_restart_test, LaterWritesReplaceTheFile) {
    // The first write of a run and the later ones are told apart by the flag; the later one must
    // replace the file of the first, so only base 5.0 is found.
    write(2, 1, true, true, 1.0);
    write(2, 1, false, true, 5.0);
    EXPECT_EQ(read(file, 5).x, values(2, 5.0));
    EXPECT_EQ(testing::temporaries_of(file), std::vector<std::string>{});
}

TEST_F(Netcdf_restart_test, FailedWriteKeepsTheLastGoodRestart) {
    // This is the good restart; the failing writes below use base 5.0, so finding 1.0 afterwards
    // proves it was not touched.
    write(2, 0, true, false, 1.0);
    {
        // The library cannot make a NetCDF file of the temporary (here reached as a folder).
        const testing::Scoped_temporary_reach folder(fs::temp_directory_path().string());
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { write(2, 0, false, false, 5.0); }), 1);
        EXPECT_TRUE(log.text().ends_with("write_nc_restart(): Could not open restart\n"))
            << log.text();
        EXPECT_EQ(read(file, 1).x, values(2, 1.0));
        EXPECT_EQ(testing::temporaries_of(file), std::vector<std::string>{});
    }
    // The temporary file cannot be made: its name would be longer than a file name may be.
    const std::string folder = temp_path("restrt_long");
    fs::create_directories(folder);
    // The name itself, 250 characters, is within the usual limit of 255, but the 11 characters of
    // ".tmp.XXXXXX" bring it to 261. The restart can therefore exist while its temporary cannot.
    const std::string longer = folder + "/" + std::string(250, 'r');
    // The whole file is kept as bytes, so the comparison after the failure covers the header as
    // well as the coordinates.
    const std::string kept = testing::slurp(file);
    fs::copy_file(file, longer);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  binrestart::write_nc_restart(longer, "restart title   ", 'R', 2, 0, false,
                                               values(2, 5.0), values(2, -5.0), 12.75, false);
              }),
              1);
    EXPECT_NE(log.text().find("write_nc_restart(): Could not open restart \"" + longer +
                              "\": no temporary file \"" + longer +
                              ".tmp.XXXXXX\" can be made beside it: File name too long"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(testing::slurp(longer), kept);
    fs::remove_all(folder);
}

// Whatever is at "<restart>.tmp" (a link planted to another file, a file a killed run left) is
// neither written nor removed; a write that meets a full disk leaves no temporary behind.
TEST_F(Netcdf_restart_test, WhatIsLeftAtTheTmpNameIsLeftAlone) {
    // Its contents show whether a write went through the link: opening "<restart>.tmp" for writing
    // would follow the link and change this file.
    const std::string victim = file + ".victim";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "planted link" : "stale file");
        testing::spit(victim, "victim\n");
        // Removing a symbolic link takes away the link and not its target. The name must be free
        // before the next round can make its own link or file there.
        fs::remove(file + ".tmp");
        if (link)
            fs::create_symlink(victim, file + ".tmp");
        else
            testing::spit(file + ".tmp", "left\n");
        // Both the first write and a later one are made, so each path is tried with the name
        // already taken.
        write(2, 1, true, true, 1.0);
        write(2, 1, false, true, 3.0);
        EXPECT_EQ(read(file, 5).x, values(2, 3.0));
        EXPECT_EQ(testing::slurp(victim), "victim\n");
        if (link)
            EXPECT_EQ(fs::read_symlink(file + ".tmp"), victim);
        else
            EXPECT_EQ(testing::slurp(file + ".tmp"), "left\n");
        EXPECT_EQ(testing::temporaries_of(file), std::vector<std::string>{});
    }
    // TearDown does not know this name, so it is removed here, ahead of the early return.
    fs::remove(victim);
    if (!fs::exists("/dev/full"))
        return;
    // On Linux each write to /dev/full fails as if the disk had no space left, which reaches the
    // error path without filling a real disk.
    const testing::Scoped_temporary_reach full("/dev/full");
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { write(2, 1, false, true, 5.0); }), 1);
    EXPECT_EQ(read(file, 5).x, values(2, 3.0));
    EXPECT_EQ(testing::temporaries_of(file), std::vector<std::string>{});
}

TEST_F(Netcdf_restart_test, NoOverwriteOnTheFirstWrite) {
    write(2, 0, true, false, 1.0);
    // The refusal is expected on unit 6, so this setup has to come before the write. The setting
    // is global and is put back to 0 straight after.
    vm::nc_setupvelmonetcdf(6, "", "");
    Unit_capture log(6);
    // 'N' on the first write of a run refuses a file that already exists, where 'R' replaces it.
    EXPECT_EQ(exit_status_of([&] { write(2, 0, true, false, 5.0, 'N'); }), 1);
    vm::nc_setupvelmonetcdf(0, "", "");
    EXPECT_EQ(log.text(), "Error: NetCDF file exists and -O not specified: " + file + "\n");
    EXPECT_EQ(read(file, 1).x, values(2, 1.0));
}

TEST_F(Netcdf_restart_test, ReadRefusals) {
    write(3, 0, true, false);
    struct Case {
        const char* name;
        int ntx;
        int natom;
        int capacity;
        std::string log;
    };
    // Each case breaks one condition against a file of 3 atoms without velocities. The last passes
    // natom = -1 so that no count mismatch is met first: 3 atoms need 9 values, while a capacity
    // of 2 atoms gives 6.
    const std::vector<Case> cases = {
        {"wrong atom count", 1, 4, 10,
         "  FATAL: NATOM mismatch in restart and topology files.\n  the coordinate file holds 3 "
         "atoms ('" +
             file + "'), the topology 4\n"},
        {"velocities asked, none in the file", 5, 3, 10,
         "  FATAL: ntx=5 specified but no velocities in INPCRD " + file + "\n " + file +
             ": the NetCDF restart has no velocities, which ntx = 5 reads. To start from its "
             "coordinates with new velocities give irest = 0, ntx = 1 (tempi sets their "
             "temperature)\n"},
        {"array too small for the file", 1, -1, 2,
         "FATAL: NetCDF restart " + file + " needs 9 coordinate values, the array holds 6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case lets the log be compared whole, without the message of the
        // case before.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { read(file, c.ntx, c.natom, c.capacity); }), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    const Read_back r = read(file, 1, 3);
    EXPECT_EQ(r.x, values(3, 1.0));
    EXPECT_EQ(r.v, std::vector<double>(9, -1.0)) << "ntx 1 leaves velocities alone";

    const std::string text = temp_path("text");
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not netcdf\n", f);
    std::fclose(f);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { read(text, 1); }), 1);
    EXPECT_EQ(log.text(), "FATAL: Could not read NetCDF restart file " + text + "\n");
    std::remove(text.c_str());
}

// The six numbers are the lowest x, y and z and then the highest. A single atom gives the same
// point twice, which would fail if the limits started from zero. Without velocities an empty array
// is accepted.
TEST_F(Netcdf_restart_test, Extents) {
    const std::vector<double> one = {1.5, -2.5, 3.0};
    binrestart::write_nc_restart(file, "t", 'R', 1, 0, true, one, {}, 0.0, false);
    std::array<double, 6> e{};
    binrestart::read_nc_restart_extents(file, e);
    EXPECT_EQ(e, (std::array<double, 6>{1.5, -2.5, 3.0, 1.5, -2.5, 3.0}));

    // The atoms are (0, 5, -1), (4, -3, 2) and (-6, 1, 7). No atom holds all the lowest or all the
    // highest values, so each axis must be searched separately: x runs from -6 to 4, y from -3 to
    // 5 and z from -1 to 7.
    const std::vector<double> three = {0, 5, -1, 4, -3, 2, -6, 1, 7};
    binrestart::write_nc_restart(file, "t", 'R', 3, 0, true, three, {}, 0.0, false);
    binrestart::read_nc_restart_extents(file, e);
    EXPECT_EQ(e, (std::array<double, 6>{-6, -3, -1, 4, 5, 7}));
}

TEST_F(Netcdf_restart_test, ReplicaItems) {
    write(2, 0, true, false);
    // Starting at 5 shows that the reader writes -1 itself when the file has no replica
    // dimensions.
    std::array<int, 3> types{5, 5, 5};
    int ndim = 0;
    binrestart::read_nc_remd_types(file, types, 3);
    binrestart::read_nc_remd_dimension(file, ndim);
    EXPECT_EQ(types[0], -1);
    EXPECT_EQ(ndim, -1);

    // The replica items are added to the finished restart through the library. The file must be
    // closed before the readers below open it, so that what was added is on disk.
    int ncid = -1;
    ASSERT_EQ(nc_open(file.c_str(), NC_WRITE, &ncid), NC_NOERR);
    int indices, rep, crd, groups, vals, dimtype;
    const std::vector<int> kinds = {1, 4};
    ASSERT_EQ(vm::nc_defineremdindices(ncid, 2, indices, rep, crd, kinds, true, true, true, nullptr,
                                       &groups, vals, dimtype),
              0);
    const double rv[2] = {300.0, 0.25};
    nc_put_var_double(ncid, vals, rv);
    nc_close(ncid);

    // The kinds 1 and 4 come back in the order they were defined, and the two stored values now
    // take the place of the fill value in remd.
    binrestart::read_nc_remd_types(file, types, 2);
    binrestart::read_nc_remd_dimension(file, ndim);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(types[1], 4);
    EXPECT_EQ(ndim, 2);
    EXPECT_EQ(read(file, 1).remd, (std::array<double, 2>{300.0, 0.25}));

    Unit_capture log(6);
    // No file has this name, so the open fails and the reader stops with status 1 instead of
    // reporting -1 dimensions.
    EXPECT_EQ(exit_status_of([&] { binrestart::read_nc_remd_dimension(file + "x", ndim); }), 1);
    EXPECT_TRUE(log.text().ends_with("read_nc_remd_dimension(): Could not open restart file.\n"));
}

} // namespace
} // namespace kestro
