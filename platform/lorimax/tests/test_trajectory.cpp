// Trajectory files: NetCDF trajectories and restarts, text trajectories and restarts, PDB, frame
// ranges over several files, and the output list.
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"
#include "lorimax/trajectory.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lorimax;

namespace {
// The macro KESTRO_TEST_DATA gives the root and rel is joined to it with a slash, so
// data("ala2_gas/system.top") names a file below that root.
std::string data(const std::string& rel) {
    return std::string(KESTRO_TEST_DATA) + "/" + rel;
}
// The same name gives the same path on each call, so cases run in a loop overwrite the file of the
// case before them.
std::string temp(const std::string& name) {
    return testing::TempDir() + "/lorimax_traj_" + name;
}
// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened gives an empty string and no error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Counts newline characters, so text after the last newline is not counted. The tests use it to
// count error lines on captured stderr.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// A function that returns a value cannot use ASSERT, so a failed read is recorded by EXPECT and
// the caller goes on with whatever the topology then holds.
Topology read_top(const std::string& system) {
    Topology t;
    EXPECT_EQ(ParmFile().ReadTopology(t, FileName(data(system + "/system.top"))), 0);
    return t;
}

// Frame f of a small system: values that are not round in any base used by the files.
Frame make_frame(const Topology& top, int f, bool vel, bool box) {
    Frame fr;
    CoordinateInfo info;
    info.SetVelocity(vel);
    // The velocity flag has to be in info before this call, because the loop below writes through
    // vAddress when vel is set.
    fr.SetupFrameV(top.Atoms(), info);
    for (int k = 0; k < fr.size(); ++k) {
        // The value depends on both k and f, so swapped atoms, axes or frames show up in a
        // comparison. For k = 0 and f = 1 it is 10 sin(1) + 0.001, about 8.41571. The size stays
        // near 10 at most, which fits the fixed-width text columns.
        fr.xAddress()[k] = 10.0 * std::sin(0.37 * k + f) + 0.001 * f;
        if (vel)
            fr.vAddress()[k] = 0.3 * std::cos(0.11 * k - f);
    }
    if (box) {
        Box b;
        // The first edge grows by 0.1 with each frame, so a reader that repeated one frame's box
        // for another would be noticed: frame 0 has 30.0 and frame 2 has 30.2.
        b.SetupFromXyzAbg(30.0 + 0.1 * f, 31.0, 32.5, 90.0, 90.0, 90.0);
        fr.SetBox(b);
    }
    // The 0.1 has no exact binary form, so a time stored in 32 bits differs from the same time
    // stored in 64, and the tests can tell the two apart.
    fr.SetTime(0.5 * f + 0.1);
    return fr;
}

// Returns 1 if the output cannot be added or set up, otherwise the statuses of the writes combined
// with OR, so one failed frame makes the result nonzero. An options word such as "velmotraj" asks
// for a format; the tests that pass none depend on the file name.
int write_frames(const std::string& path, Topology& top, const std::vector<Frame>& frames,
                 const CoordinateInfo& info, const std::string& options = "") {
    TrajoutList out;
    ArgList args(options);
    if (out.AddTrajout(path, args, &top) != 0 || out.SetupTrajout(&top, info, 0) != 0)
        return 1;
    int status = 0;
    // Each frame is written under its own index, counted from 0, and a failed write does not stop
    // the loop.
    for (std::size_t i = 0; i < frames.size(); ++i)
        status |= out.WriteTrajout(static_cast<int>(i), frames[i]);
    // The output has to be closed before a caller reads path, since closing is what puts the
    // finished file at that name.
    out.CloseTrajout();
    return status;
}

// Frames read back through an on-demand set over one file with a range.
std::vector<Frame> read_frames(const std::string& path, Topology& top,
                               const std::string& range = "") {
    DataSet_Coords_TRJ trj;
    ArgList args(range);
    // If the file is refused, the failure is recorded with its path and the set stays without
    // frames, so the caller gets an empty vector. Callers check the size before indexing.
    EXPECT_EQ(trj.AddSingleTrajin(path, args, &top), 0) << path;
    std::vector<Frame> out;
    for (std::size_t i = 0; i < trj.Size(); ++i) {
        // A new frame is allocated for each index, so values left from an earlier read cannot
        // stand in for ones the reader did not fill.
        Frame f = trj.AllocateFrame();
        EXPECT_EQ(trj.ReadFrame(static_cast<int>(i), f), 0);
        out.push_back(f);
    }
    return out;
}

// Collects only what the command prints on stdout. If the command cannot be started the result is
// empty, and the callers' searches in it then fail with the text shown.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    // Each fgets call takes at most 511 characters, so a longer line arrives in pieces, which the
    // appending joins again.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}
} // namespace

TEST(Trajectory, NetcdfTrajectoryRoundTrip) {
    Topology top = read_top("ala2_gas");
    CoordinateInfo info;
    info.SetVelocity(true);
    Box b;
    // This box only tells the output that frames have one. Its first edge is 30, while the frames
    // carry 30.0, 30.1 and 30.2, so the comparison below also shows that each frame's own box was
    // stored.
    b.SetupFromXyzAbg(30, 31, 32.5, 90, 90, 90);
    info.SetBox(b);
    std::vector<Frame> frames;
    for (int f = 0; f < 3; ++f)
        frames.push_back(make_frame(top, f, true, true));
    const std::string path = temp("rt.nc");
    ASSERT_EQ(write_frames(path, top, frames, info), 0);
    EXPECT_EQ(DetectTrajFormat(path), VELMONETCDF);

    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        // The comparisons are exact, not within a tolerance: the expected value goes through the
        // same narrowing to float as the stored one.
        for (int k = 0; k < frames[f].size(); ++k) {
            // 32-bit coordinates; velocities stored divided by the scale factor.
            ASSERT_EQ(back[f].xAddress()[k],
                      static_cast<double>(static_cast<float>(frames[f].xAddress()[k])));
            // Division, narrowing and multiplication must follow the same order as in the file for
            // the last bit to agree. A velocity of 0.3 is stored as about 0.0146663 and multiplied
            // by 20.455 again when read.
            const float stored = static_cast<float>(frames[f].vAddress()[k] / 20.455);
            ASSERT_EQ(back[f].vAddress()[k], static_cast<double>(stored) * 20.455);
        }
        // Box lengths and angles are held as doubles, so they come back without any rounding,
        // unlike the coordinates.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(back[f].BoxCrd()[k], frames[f].BoxCrd()[k]);
        // Time is a 32-bit value in this format: 0.1 comes back as the float nearest to it, hence
        // the cast on the expected side.
        EXPECT_EQ(back[f].Time(), static_cast<double>(static_cast<float>(frames[f].Time())));
        EXPECT_FALSE(back[f].HasForce());
    }
    // An outside tool prints the header, so names, types and attributes are checked independently
    // of the reader, which could share a mistake with the writer.
    const std::string header = run("ncdump -h " + path);
    // The texts are looked for one by one, so their order in the header does not matter. The count
    // of 22 is that of the ala2_gas atoms.
    for (const char* expect :
         {"frame = UNLIMITED", "spatial = 3", "atom = 22", "cell_spatial = 3", "cell_angular = 3",
          "float coordinates(frame, atom, spatial)", "coordinates:units = \"angstrom\"",
          "velocities:scale_factor = 20.455", "double cell_lengths(frame, cell_spatial)",
          "cell_angles:units = \"degree\"", "time:units = \"picosecond\"",
          ":Conventions = \"VELMO\"", ":ConventionVersion = \"1.0\""})
        EXPECT_NE(header.find(expect), std::string::npos) << expect << "\n" << header;
}

TEST(Trajectory, NetcdfRestartHoldsTheLastFrameInDoubles) {
    Topology top = read_top("ala2_gas");
    CoordinateInfo info;
    info.SetVelocity(true);
    // Two frames go in and one is expected back, the one made with f = 2, since a restart keeps
    // just the last frame it was given.
    std::vector<Frame> frames = {make_frame(top, 1, true, false), make_frame(top, 2, true, false)};
    const std::string path = temp("rt.ncrst");
    ASSERT_EQ(write_frames(path, top, frames, info), 0);
    EXPECT_EQ(DetectTrajFormat(path), VELMORESTARTNC);
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 1u);
    for (int k = 0; k < frames[1].size(); ++k) {
        ASSERT_EQ(back[0].xAddress()[k], frames[1].xAddress()[k]);
        // The expected velocity is divided and multiplied in doubles too, because the two
        // roundings may leave a last bit that differs from the value started with.
        ASSERT_EQ(back[0].vAddress()[k], (frames[1].vAddress()[k] / 20.455) * 20.455);
    }
    EXPECT_EQ(back[0].Time(), frames[1].Time());
    const std::string header = run("ncdump -h " + path);
    EXPECT_NE(header.find(":Conventions = \"VELMORESTART\""), std::string::npos) << header;
    EXPECT_NE(header.find("double coordinates(atom, spatial)"), std::string::npos) << header;
}

// The file is made with bare library calls instead of the output list, so the reader is tested on
// a file that owes nothing to the project's own writer.
TEST(Trajectory, PlainNetcdfCallsReadFrameForFrame) {
    const int natom = 3, nframes = 4;
    const std::string path = temp("plain.nc");
    int nc = -1, dframe, datom, dspatial, vc, vt;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc), NC_NOERR);
    // The unlimited dimension lets the frame count grow as frames are put; its length after the
    // loop is the number of frames the reader should find.
    nc_def_dim(nc, "frame", NC_UNLIMITED, &dframe);
    nc_def_dim(nc, "spatial", 3, &dspatial);
    nc_def_dim(nc, "atom", natom, &datom);
    // In the classic file formats the unlimited dimension must be the first of a variable's
    // dimensions, so the order is frame, atom, spatial.
    const int dims[3] = {dframe, datom, dspatial};
    nc_def_var(nc, "coordinates", NC_FLOAT, 3, dims, &vc);
    // Text attributes are stored with an explicit length and no terminator, so the number has to
    // match the text: 8 for "angstrom", 10 for "picosecond", 5 for "VELMO" and 3 for "1.0".
    nc_put_att_text(nc, vc, "units", 8, "angstrom");
    nc_def_var(nc, "time", NC_FLOAT, 1, &dframe, &vt);
    nc_put_att_text(nc, vt, "units", 10, "picosecond");
    int vs;
    nc_def_var(nc, "spatial", NC_CHAR, 1, &dspatial, &vs);
    nc_put_att_text(nc, NC_GLOBAL, "Conventions", 5, "VELMO");
    nc_put_att_text(nc, NC_GLOBAL, "ConventionVersion", 3, "1.0");
    // Dimensions, variables and attributes have to be defined before this call, and a classic file
    // takes data only after it.
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    nc_put_var_text(nc, vs, "xyz");
    // Adding 0.125 gives numbers that a float holds exactly, so the values can be compared without
    // a tolerance: frame 2, value 5 is 25.125.
    for (int f = 0; f < nframes; ++f) {
        std::vector<float> x(3 * natom);
        for (int k = 0; k < 3 * natom; ++k)
            x[k] = static_cast<float>(f * 10 + k) + 0.125f;
        // The start picks frame f and the count covers one frame of all atoms. Writing at an index
        // past the last frame extends the file by that frame.
        const std::size_t start[3] = {static_cast<std::size_t>(f), 0, 0}, count[3] = {1, natom, 3};
        ASSERT_EQ(nc_put_vara_float(nc, vc, start, count, x.data()), NC_NOERR);
        const float t = 2.0f * f;
        const std::size_t at = static_cast<std::size_t>(f);
        nc_put_var1_float(nc, vt, &at, &t);
    }
    // Closing completes the file on disk, so it must come before the reader opens the same path.
    ASSERT_EQ(nc_close(nc), NC_NOERR);

    Topology top;
    // The topology needs as many atoms as the file's atom dimension, because a file of another
    // atom count is refused.
    for (int i = 0; i < natom; ++i)
        top.AddTopAtom(Atom("C", 0, 12, "CT"), Residue("MOL", 1, ' ', ' '));
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), static_cast<std::size_t>(nframes));
    for (int f = 0; f < nframes; ++f) {
        for (int k = 0; k < 3 * natom; ++k)
            EXPECT_EQ(back[f].xAddress()[k], f * 10 + k + 0.125);
        EXPECT_EQ(back[f].Time(), 2.0 * f);
        // No cell or velocity variables were defined, so the reader must leave both out instead of
        // handing back zeros as if they were data.
        EXPECT_FALSE(back[f].BoxCrd().HasBox());
        EXPECT_FALSE(back[f].HasVelocity());
    }
}

TEST(Trajectory, TextTrajectoryAndRestart) {
    Topology top = read_top("ala2_water");
    const Box box = top.ParmBox();
    CoordinateInfo info;
    info.SetBox(box);
    std::vector<Frame> frames = {make_frame(top, 1, false, true), make_frame(top, 2, false, true)};
    const std::string path = temp("rt.crd");
    // The word "velmotraj" asks for the text trajectory explicitly. The restart further down is
    // written without an option, from its .rst7 name.
    ASSERT_EQ(write_frames(path, top, frames, info, "velmotraj"), 0);
    EXPECT_EQ(DetectTrajFormat(path), VELMOTRAJ);
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
        for (int k = 0; k < frames[f].size(); ++k) {
            char printed[16];
            // The expected value is what the printed digits say, not the original number: 8.41571
            // is printed as "   8.416" and must read back as exactly the double parsed from that.
            std::snprintf(printed, sizeof printed, "%8.3f", frames[f].xAddress()[k]);
            ASSERT_EQ(back[f].xAddress()[k], std::strtod(printed, nullptr)) << k;
        }
        // The tolerance is half a unit of the third decimal, the most that rounding to three
        // decimals can move a value.
        EXPECT_NEAR(back[f].BoxCrd()[0], frames[f].BoxCrd()[0], 5e-4);
        EXPECT_EQ(back[f].BoxCrd()[4], 90.0);
    }
    // Writing what was read gives the same bytes.
    const std::string again = temp("again.crd");
    // Values that already went through rounding must print as the same digits again, so a second
    // pass may not change the file. A reader or writer that shifted a column or lost a digit would
    // break this.
    ASSERT_EQ(write_frames(again, top, back, info, "velmotraj"), 0);
    EXPECT_EQ(slurp(again), slurp(path));

    // Restart with velocities and box.
    CoordinateInfo vinfo;
    vinfo.SetVelocity(true);
    vinfo.SetBox(box);
    std::vector<Frame> one = {make_frame(top, 3, true, true)};
    const std::string rst = temp("rt.rst7");
    ASSERT_EQ(write_frames(rst, top, one, vinfo), 0);
    EXPECT_EQ(DetectTrajFormat(rst), VELMORESTART);
    const std::vector<Frame> rback = read_frames(rst, top);
    ASSERT_EQ(rback.size(), 1u);
    ASSERT_TRUE(rback[0].HasVelocity());
    // Only a sample is compared, to save time on a large system. As 97 leaves 1 when divided by 3,
    // successive samples go through x, y and z in turn.
    for (int k = 0; k < one[0].size(); k += 97) {
        char printed[16];
        // Restart velocities have seven decimals in columns 12 wide, so the expected number is
        // again the one parsed from the printed text.
        std::snprintf(printed, sizeof printed, "%12.7f", one[0].vAddress()[k]);
        EXPECT_EQ(rback[0].vAddress()[k], std::strtod(printed, nullptr));
    }
    EXPECT_NEAR(rback[0].Time(), one[0].Time(), 1e-6);
    const std::string rst2 = temp("again.rst7");
    ASSERT_EQ(write_frames(rst2, top, rback, vinfo), 0);
    // Equal bytes cover the whole restart, including the velocities skipped by the sampling above,
    // the time and the box.
    EXPECT_EQ(slurp(rst2), slurp(rst));
}

TEST(Trajectory, ShippedCoordinateFilesReadAsRestarts) {
    for (const char* system : {"ala2_gas", "ala2_water", "villin_gas", "water_box_large"}) {
        SCOPED_TRACE(system);
        Topology top = read_top(system);
        const std::string path = data(std::string(system) + "/system.crd");
        EXPECT_EQ(DetectTrajFormat(path), VELMORESTART);
        const std::vector<Frame> back = read_frames(path, top);
        ASSERT_EQ(back.size(), 1u);
        // The file's values, read here field by field.
        std::ifstream in(path);
        std::string line;
        // The two lines before the coordinates are read and dropped, so v begins with the first
        // atom's x.
        std::getline(in, line);
        std::getline(in, line);
        std::vector<double> v;
        // Fields are cut by width, not by blanks, because neighbouring 12-character numbers may
        // touch. A rest shorter than 12 characters at the end of a line is not a field and is
        // ignored.
        while (std::getline(in, line))
            for (std::size_t c = 0; c + 12 <= line.size(); c += 12)
                v.push_back(std::stod(line.substr(c, 12)));
        // The file may hold more values than coordinates, since a box line can follow them. This
        // check also keeps v[k] below within bounds.
        ASSERT_GE(v.size(), static_cast<std::size_t>(back[0].size()));
        for (int k = 0; k < back[0].size(); ++k)
            ASSERT_EQ(back[0].xAddress()[k], v[k]) << k;
        // Six values beyond the coordinates are a box line. For 22 atoms there are 66 coordinates,
        // so 66 values mean no box and 72 mean one.
        EXPECT_EQ(back[0].BoxCrd().HasBox(),
                  v.size() == static_cast<std::size_t>(back[0].size()) + 6);
    }
}

// Coordinate files the engine refuses are refused here too, naming the file: a byte among a
// coordinate's digits, a line cut inside a value, a box line cut inside an angle, a box that is
// no cell.
TEST(Trajectory, RestartsTheEngineRefusesAreRefused) {
    Topology gas = read_top("ala2_gas");
    Topology water = read_top("ala2_water");
    const std::string gas_crd = slurp(data("ala2_gas/system.crd"));
    const std::string water_crd = slurp(data("ala2_water/system.crd"));
    // The search starts before the file's final newline, so it finds the newline that ends the
    // line before the last; one further is where the box line begins. This needs a file that ends
    // in a newline.
    const std::size_t box_line = water_crd.rfind('\n', water_crd.size() - 2) + 1;
    struct Case {
        const char* name;
        Topology* top;
        std::string text;
    };
    // The two nested searches step over both header lines, and column 5, counted from 0, falls
    // inside the first 12-wide value. The text keeps its length, so only that field is damaged.
    std::string nul = gas_crd;
    nul[nul.find('\n', nul.find('\n') + 1) + 1 + 5] = '\0'; // "   3.7636713" -> "   3\0636713"
    std::string cut = gas_crd;
    // One character is the newline and nine are digits, so three of the last field's twelve
    // characters remain. The newline is put back so that the line is complete but too short.
    cut.resize(cut.size() - 1 - 9); // the last line ends inside its last value
    cut += "\n";
    std::string box_cut = water_crd.substr(0, box_line) +
                          "  28.6940000  28.6940000  28.6940000  90.0000000  90.0000000   1\n";
    // Three angles of 120 degrees add up to 360, which puts the three edges in one plane. The cell
    // volume then comes out as zero: 1 - 3 x 0.25 - 2 x 0.125 = 0.
    std::string flat_box =
        water_crd.substr(0, box_line) +
        "  28.6940000  28.6940000  28.6940000 120.0000000 120.0000000 120.0000000\n";
    std::string short_box =
        water_crd.substr(0, box_line) +
        "   0.5000000  28.6940000  28.6940000  90.0000000  90.0000000  90.0000000\n";
    // A coordinate line written twice: the last one read as a box with negative edges.
    const std::size_t last_line = gas_crd.rfind('\n', gas_crd.size() - 2) + 1;
    const std::string doubled = gas_crd + gas_crd.substr(last_line);
    const std::vector<Case> cases = {
        {"a NUL among a coordinate's digits", &gas, nul},
        {"a box line of negative edges", &gas, doubled},
        {"the last coordinate line cut", &gas, cut},
        {"the box line cut inside an angle", &water, box_cut},
        {"box angles that close no cell", &water, flat_box},
        {"a box edge shorter than 1 A", &water, short_box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp("damaged.rst7");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary) << c.text;
        DataSet_Coords_TRJ trj;
        ArgList none;
        // The capture starts just before the call and ends when the text is fetched, so err holds
        // the messages of this one case.
        testing::internal::CaptureStderr();
        EXPECT_EQ(trj.AddSingleTrajin(path, none, c.top), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path), std::string::npos) << err;
        // A refused file must add no frames, so a caller that goes on with the set does not count
        // frames it cannot read.
        EXPECT_EQ(trj.Size(), 0u);
    }
}

// A reader takes the positions the file holds: atoms at one point (a file written at few
// decimals), or on images of one point in the box, are read as they are.
TEST(Trajectory, FramesWithAtomsAtOnePointAreRead) {
    Topology gas = read_top("ala2_gas");
    Topology water = read_top("ala2_water");
    // Atom `to` written at atom 1's place (moved by `shift` along x).
    const auto moved = [](const std::string& crd, int to, double shift) {
        std::vector<std::string> l;
        std::istringstream in(crd);
        for (std::string line; std::getline(in, line);)
            l.push_back(line);
        // Finds the line that holds a coordinate: two header lines come first, then six values a
        // line. For atom 99 and k = 0 the value is number 297, so the line index is 2 + 49 = 51
        // and the column starts at 12 x 3 = 36. Atoms count from 0 here.
        const auto field = [&](int atom, int k) -> std::string& {
            return l[static_cast<std::size_t>(2 + (3 * atom + k) / 6)];
        };
        const auto value = [&](int atom, int k) {
            return std::stod(field(atom, k).substr(12 * ((3 * atom + k) % 6), 12));
        };
        for (int k = 0; k < 3; ++k) {
            char v[16];
            // The new text must be exactly 12 characters wide, or the fields after it on the line
            // would shift. The shift is added to x only; y and z are printed again from the first
            // atom's numbers.
            std::snprintf(v, sizeof v, "%12.7f", value(0, k) + (k == 0 ? shift : 0.0));
            field(to, k).replace(12 * ((3 * to + k) % 6), 12, v);
        }
        std::string out;
        for (const std::string& line : l)
            out += line + "\n";
        return out;
    };
    struct Case {
        const char* name;
        Topology* top;
        std::string text;
        int to;
        double shift;
    };
    // The first case moves atom 1 onto atom 0. The second puts atom 99 one box edge of 28.694 away
    // along x, which is the same point once periodic images are taken into account.
    const std::vector<Case> cases = {
        {"two atoms at one point", &gas, moved(slurp(data("ala2_gas/system.crd")), 1, 0.0), 1, 0.0},
        {"an atom on another's image", &water,
         moved(slurp(data("ala2_water/system.crd")), 99, 28.694), 99, 28.694},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp("one_point.rst7");
        std::ofstream(path, std::ios::binary) << c.text;
        DataSet_Coords_TRJ trj;
        ArgList none;
        ASSERT_EQ(trj.AddSingleTrajin(path, none, c.top), 0);
        Frame f(c.top->Natom());
        testing::internal::CaptureStderr();
        EXPECT_EQ(trj.ReadFrame(0, f), 0);
        // Reading must also be silent: not even a warning is expected for atoms that coincide.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The shifted x went through an addition and a rounding to seven decimals, so it gets a
        // tolerance. Both y fields and both z fields hold the same digits and are compared
        // exactly.
        EXPECT_NEAR(f.XYZ(c.to)[0], f.XYZ(0)[0] + c.shift, 1e-6);
        EXPECT_EQ(f.XYZ(c.to)[1], f.XYZ(0)[1]);
        EXPECT_EQ(f.XYZ(c.to)[2], f.XYZ(0)[2]);
    }
}

TEST(Trajectory, PdbRoundTrip) {
    Topology top = read_top("ala2_water");
    CoordinateInfo info;
    info.SetBox(top.ParmBox());
    std::vector<Frame> frames = {make_frame(top, 4, false, true), make_frame(top, 5, false, true)};
    const std::string path = temp("rt.pdb");
    ASSERT_EQ(write_frames(path, top, frames, info), 0);
    EXPECT_EQ(DetectTrajFormat(path), PDBFILE);
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
        // Coordinates are printed with three decimals, so they may move by 5e-4. The extra 1e-12
        // leaves room for a value that lies right on the rounding limit.
        for (int k = 0; k < frames[f].size(); ++k)
            ASSERT_NEAR(back[f].xAddress()[k], frames[f].xAddress()[k], 5e-4 + 1e-12) << k;
        EXPECT_NEAR(back[f].BoxCrd()[0], frames[f].BoxCrd()[0], 5e-4);
    }
    const std::string text = slurp(path);
    // The MODEL record shows that the second frame was written as a model of its own, and the ATOM
    // texts fix the columns of serial number, atom name and residue.
    EXPECT_NE(text.find("MODEL        2"), std::string::npos);
    EXPECT_NE(text.find("ATOM      1  CH3 ACE     1"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("ATOM      5  C   ACE     1"), std::string::npos);
}

TEST(Trajectory, FrameRangesAndSeveralFiles) {
    Topology top;
    for (int i = 0; i < 2; ++i)
        top.AddTopAtom(Atom("C", 0, 12, "CT"), Residue("MOL", 1, ' ', ' '));
    std::vector<Frame> frames;
    for (int f = 1; f <= 10; ++f) {
        Frame fr(2);
        // The number a read returns here identifies the frame it came from, so a list of expected
        // frame numbers is enough to check a range.
        fr.xAddress()[0] = f; // frame number in the first coordinate
        frames.push_back(fr);
    }
    const std::string path = temp("ten.nc");
    ASSERT_EQ(write_frames(path, top, frames, CoordinateInfo()), 0);
    // The status has a second use: it is also the expected number of lines on stderr, one for a
    // refused range and none for an accepted one.
    struct Case {
        const char* range;
        std::vector<int> frames;
        int status;
    };
    // The words are first frame, last frame and step, counted from 1. A last frame of -1 means the
    // end, and one past the end is cut to it: "3 99 4" gives 3 and 7, because the next would be 11
    // of 10. A first frame past the end, a step of 0 or a range that runs backwards is refused.
    const std::vector<Case> cases = {
        {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
        {"1 -1 2", {1, 3, 5, 7, 9}, 0},
        {"4 8 1", {4, 5, 6, 7, 8}, 0},
        {"3 99 4", {3, 7}, 0},
        {"10", {10}, 0},
        {"11", {}, 1},
        {"2 8 0", {}, 1},
        {"0 5", {}, 1},
        {"6 4", {}, 1},
        // Words an int cannot hold, or no number at all, are refused, not read as absent.
        {"9223372036854775809 18446744073709551616 1", {}, 1},
        {"1 -1 9223372036854775808", {}, 1},
        {"2147483648", {}, 1},
        {"1 last", {}, 1},
        {"1 5 1 2", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        DataSet_Coords_TRJ trj;
        ArgList args(c.range);
        testing::internal::CaptureStderr();
        EXPECT_EQ(trj.AddSingleTrajin(path, args, &top), c.status);
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), c.status);
        // The sizes must agree before the loop indexes the expected frames. For a refused range
        // both are 0 and nothing is read.
        ASSERT_EQ(trj.Size(), c.frames.size());
        // One frame serves all reads of a case, so each read has to overwrite what the one before
        // it left.
        Frame f = trj.AllocateFrame();
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            ASSERT_EQ(trj.ReadFrame(static_cast<int>(i), f), 0);
            EXPECT_EQ(f.xAddress()[0], c.frames[i]);
        }
    }
    // Two files read as one sequence, in the order they were added.
    const std::string second = temp("second.crd");
    // These are frame numbers 9 and 10, since the vector counts from 0. The second file is text
    // and the first NetCDF, so the sequence also crosses a change of format.
    ASSERT_EQ(write_frames(second, top, {frames[8], frames[9]}, CoordinateInfo()), 0);
    DataSet_Coords_TRJ trj;
    // Each file takes its range from its own argument list. The first gives frames 2 to 4, and the
    // empty list takes both frames of the second, which makes five.
    ArgList r1("2 4"), r2;
    ASSERT_EQ(trj.AddSingleTrajin(path, r1, &top), 0);
    ASSERT_EQ(trj.AddSingleTrajin(second, r2, &top), 0);
    ASSERT_EQ(trj.Size(), 5u);
    Frame f = trj.AllocateFrame();
    std::vector<double> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(trj.ReadFrame(i, f), 0);
        seen.push_back(f.xAddress()[0]);
    }
    EXPECT_EQ(seen, (std::vector<double>{2, 3, 4, 9, 10}));
    testing::internal::CaptureStderr();
    // Index 5 is one past the last of the five frames. This read, the one at -1 and the one into a
    // frame of three atoms must each fail with one line, three lines in all.
    EXPECT_EQ(trj.ReadFrame(5, f), 1);
    EXPECT_EQ(trj.ReadFrame(-1, f), 1);
    Frame wrong(3);
    EXPECT_EQ(trj.ReadFrame(0, wrong), 1);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 3);
}

TEST(Trajectory, RefusalsAndFailedWrites) {
    Topology gas = read_top("ala2_gas");
    Topology water = read_top("ala2_water");
    struct Case {
        const char* name;
        const char* options;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"x.trr", "trx", "GMXTRX: format not available in this build"},
    };
    for (const Case& c : cases) {
        TrajoutList out;
        testing::internal::CaptureStderr();
        // The refusal has to come when the output is added, before any frame exists, and the list
        // must stay empty.
        EXPECT_EQ(out.AddTrajout(temp(c.name), ArgList(c.options), &gas), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        EXPECT_EQ(out.Size(), 0);
    }
    // A file of another atom count is refused naming both counts.
    DataSet_Coords_TRJ trj;
    ArgList none;
    testing::internal::CaptureStderr();
    EXPECT_EQ(trj.AddSingleTrajin(data("ala2_water/system.crd"), none, &gas), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("2218"), std::string::npos) << err;
    EXPECT_NE(err.find("22"), std::string::npos) << err;
    EXPECT_EQ(trj.Size(), 0u);
    // A write that fails closes its output with an error line; later frames are not written.
    TrajoutList full;
    // On Linux, /dev/full can be opened but its writes fail as on a full disk. Adding and setting
    // up therefore succeed, and the error first appears when a frame is written.
    ASSERT_EQ(full.AddTrajout("/dev/full", ArgList("velmotraj"), &water), 0);
    ASSERT_EQ(full.SetupTrajout(&water, CoordinateInfo(), 0), 0);
    const Frame f = make_frame(water, 1, false, false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(full.WriteTrajout(0, f), 1);
    EXPECT_EQ(full.WriteTrajout(1, f), 0); // closed: nothing more is written
    err = testing::internal::GetCapturedStderr();
    // Both writes fall within one capture, so the count shows that the second call added no
    // message of its own to those of the failed one.
    EXPECT_EQ(lines(err), 2) << err;
    // The setting outlasts the call, so it is turned back at the end. Left on, it would silence
    // the error lines that other tests in the same process look for.
    SuppressErrorMsg(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DetectTrajFormat(temp("does_not_exist")), UNKNOWN_TRAJ);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SuppressErrorMsg(false);
}

namespace {
// A DCD file built by hand: `big` endian or not, the cell angles as degrees, or cosines.
struct Dcd_bytes {
    bool big = false;
    std::string s;
    // The shifts choose the order of the bytes, whatever the machine's own order is. The number 84
    // becomes 54 00 00 00 in hexadecimal, or 00 00 00 54 when big is set.
    void u32(std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            s += static_cast<char>(big ? (v >> (24 - 8 * k)) & 0xff : (v >> (8 * k)) & 0xff);
    }
    // The bits are copied into an integer of the same size, so the float goes through u32 and gets
    // the same byte order as the integers.
    void f32(float x) {
        std::uint32_t u;
        std::memcpy(&u, &x, 4);
        u32(u);
    }
    void f64(double x) {
        std::uint64_t u;
        std::memcpy(&u, &x, 8);
        // Reversing the bytes within each half is not enough for an 8-byte number: the halves have
        // to change places too, so the high one comes first in a big-endian file.
        if (big) {
            u32(static_cast<std::uint32_t>(u >> 32));
            u32(static_cast<std::uint32_t>(u));
        } else {
            u32(static_cast<std::uint32_t>(u));
            u32(static_cast<std::uint32_t>(u >> 32));
        }
    }
};

// Builds a DCD file as a chain of records, each with its length in bytes written both before and
// after it. The order is header, titles, atom count, then for each frame an optional cell and the
// x, y and z records.
std::string dcd_file(bool big, int natom, const std::vector<std::vector<float>>& xyz,
                     const double* cell, int first, int every, float delta) {
    Dcd_bytes d{big, {}};
    // The header record is 4 letters and 20 words of 4 bytes, 84 bytes in all. The same number
    // closes it after the loop.
    d.u32(84);
    d.s += "CORD";
    // Only the first three words are given: the frame count, the first step and the steps between
    // frames. The others start as zero.
    const std::uint32_t control[20] = {static_cast<std::uint32_t>(xyz.size()),
                                       static_cast<std::uint32_t>(first),
                                       static_cast<std::uint32_t>(every)};
    // Word 9 holds the time step as a float and word 10 says whether each frame carries a cell.
    // The last word is nonzero here, unlike in the version-0 header, whose time step is a double.
    for (int k = 0; k < 20; ++k) {
        if (k == 9)
            d.f32(delta);
        else if (k == 10)
            d.u32(cell != nullptr ? 1 : 0);
        else
            d.u32(k < 3 ? control[k] : k == 19 ? 24 : 0);
    }
    d.u32(84);
    // The title record holds a line count and two lines of 80 characters: 4 + 2 x 80 = 164.
    d.u32(164);
    d.u32(2);
    d.s += std::string(80, 'a') + std::string(80, 'b');
    d.u32(164);
    d.u32(4);
    d.u32(static_cast<std::uint32_t>(natom));
    d.u32(4);
    for (const auto& frame : xyz) {
        if (cell != nullptr) {
            // The cell is six doubles, 48 bytes. With its two markers it takes 56 bytes, which the
            // offsets in the damage test depend on.
            d.u32(48);
            for (int k = 0; k < 6; ++k)
                d.f64(cell[k]);
            d.u32(48);
        }
        // The input has x, y and z together for each atom, but the file has one record per axis,
        // so value 3a + c is picked for atom a in record c.
        for (int c = 0; c < 3; ++c) {
            d.u32(4 * static_cast<std::uint32_t>(natom));
            for (int a = 0; a < natom; ++a)
                d.f32(frame[static_cast<std::size_t>(3 * a + c)]);
            d.u32(4 * static_cast<std::uint32_t>(natom));
        }
    }
    return d.s;
}

// `frames` frames of n atoms, every frame's coordinates 1, 1 + step, 1 + 2 step, ...
std::vector<std::vector<float>> spread_frames(int n, std::size_t frames, float step) {
    std::vector<std::vector<float>> xyz(frames,
                                        std::vector<float>(3 * static_cast<std::size_t>(n)));
    for (auto& frame : xyz)
        for (std::size_t k = 0; k < frame.size(); ++k)
            frame[k] = 1.0f + step * static_cast<float>(k);
    return xyz;
}

// The file is cut to nothing first, so a shorter text leaves no tail of an earlier one. It is
// closed when the statement ends and can be read at once.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
} // namespace

TEST(Trajectory, DcdRoundTripKeepsCellAndTimes) {
    Topology top = read_top("ala2_gas");
    std::vector<Frame> frames;
    for (int f = 0; f < 4; ++f) {
        frames.push_back(make_frame(top, f, false, false));
        Box b;
        // The three angles differ from each other and from 90, so any two that changed places
        // would be noticed.
        b.SetupFromXyzAbg(30.0 + 0.1 * f, 31.0, 32.5, 80.0, 95.0, 105.0);
        frames.back().SetBox(b);
        // The times are evenly spaced on purpose: the format keeps a first step, an interval and a
        // time step, not a time for each frame. They are rebuilt from these on reading, so they
        // are compared within a tolerance.
        frames.back().SetTime(2.0 + 0.5 * f);
    }
    CoordinateInfo info;
    info.SetTime(true);
    const std::string path = temp("rt.dcd");
    ASSERT_EQ(write_frames(path, top, frames, info), 0);
    EXPECT_EQ(DetectTrajFormat(path), CHARMMDCD);
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t f = 0; f < 4; ++f) {
        for (int k = 0; k < frames[f].size(); ++k)
            ASSERT_EQ(back[f].xAddress()[k],
                      static_cast<double>(static_cast<float>(frames[f].xAddress()[k])));
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(back[f].BoxCrd()[k], frames[f].BoxCrd()[k], 1e-9) << k;
        EXPECT_NEAR(back[f].Time(), frames[f].Time(), 1e-6);
    }
    // Written frame by frame, the header always counts the frames already there.
    const std::string bytes = slurp(path);
    std::uint32_t count;
    // The count follows the 4-byte record marker and the 4 letters, hence offset 8. It is read in
    // the machine's own byte order.
    std::memcpy(&count, bytes.data() + 8, 4);
    EXPECT_EQ(count, 4u);
}

TEST(Trajectory, DcdOfEitherByteOrderAndAngleConvention) {
    Topology top = read_top("ala2_gas");
    const int n = top.Natom();
    std::vector<std::vector<float>> xyz(3, std::vector<float>(3 * static_cast<std::size_t>(n)));
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t k = 0; k < xyz[f].size(); ++k)
            xyz[f][k] = static_cast<float>(0.25 * k - 3.0 * f);
    // a, gamma, b, beta, alpha, c: degrees in one file, cosines in the other.
    const double degrees[6] = {40, 100, 41, 95, 85, 42};
    const double pi = std::acos(-1.0);
    // Edges stay as they are in slots 0, 2 and 5, and only the three angles turn into cosines: 100
    // degrees becomes about -0.1736. Both forms must give the same box.
    const double cosines[6] = {
        40, std::cos(100 * pi / 180), 41, std::cos(95 * pi / 180), std::cos(85 * pi / 180), 42};
    for (const bool big : {false, true})
        for (const double* cell : {degrees, cosines}) {
            const std::string path = temp(big ? "big.dcd" : "little.dcd");
            put(path, dcd_file(big, n, xyz, cell, 10, 5, 0.5f));
            const std::vector<Frame> back = read_frames(path, top);
            ASSERT_EQ(back.size(), 3u) << big;
            for (std::size_t f = 0; f < 3; ++f) {
                for (int k = 0; k < 3 * n; ++k)
                    ASSERT_EQ(back[f].xAddress()[k], xyz[f][static_cast<std::size_t>(k)]);
                // A frame's box lists the three edges first and then alpha, beta and gamma, so the
                // file's slots are expected in the order 0, 2, 5, 4, 3, 1.
                const double want[6] = {40, 41, 42, 85, 95, 100};
                for (int k = 0; k < 6; ++k)
                    EXPECT_NEAR(back[f].BoxCrd()[k], want[k], 1e-9) << k;
                // (first step + frame x steps between) x time step x 0.04888821 ps.
                EXPECT_NEAR(back[f].Time(), (10 + 5.0 * f) * 0.5 * 0.04888821, 1e-9);
            }
        }
}

namespace {
// The layouts other writers use: 8-byte record markers, fixed atoms (later frames hold the free
// atoms only), a fourth dimension, and the version-0 header with a double time step.
struct Dcd_layout {
    bool big = false;
    bool wide = false;               // 8-byte record markers
    std::vector<std::uint32_t> free; // numbers from 1; empty: no atom fixed
    bool four_d = false;
    bool version0 = false;
};

std::string dcd_layout_file(const Dcd_layout& l, int natom,
                            const std::vector<std::vector<float>>& xyz, int first, int every,
                            double delta) {
    Dcd_bytes d{l.big, {}};
    // Writes a record length in 4 or 8 bytes. The 8-byte form is two u32 calls whose order depends
    // on the byte order, as in f64.
    auto marker = [&](std::uint64_t v) {
        if (!l.wide) {
            d.u32(static_cast<std::uint32_t>(v));
        } else if (l.big) {
            d.u32(static_cast<std::uint32_t>(v >> 32));
            d.u32(static_cast<std::uint32_t>(v));
        } else {
            d.u32(static_cast<std::uint32_t>(v));
            d.u32(static_cast<std::uint32_t>(v >> 32));
        }
    };
    marker(84);
    d.s += "CORD";
    // Like the header in dcd_file, but words 8, 9 and 11 follow the layout. Word 8 holds the
    // number of fixed atoms, so 22 atoms with five free ones give 17.
    for (int k = 0; k < 20; ++k) {
        if (k == 0)
            d.u32(static_cast<std::uint32_t>(xyz.size()));
        else if (k == 1)
            d.u32(static_cast<std::uint32_t>(first));
        else if (k == 2)
            d.u32(static_cast<std::uint32_t>(every));
        else if (k == 8)
            d.u32(l.free.empty() ? 0
                                 : static_cast<std::uint32_t>(natom) -
                                       static_cast<std::uint32_t>(l.free.size()));
        else if (k == 9 && l.version0) {
            // A double fills the place of words 9 and 10, so k is moved on by one. Without that
            // the record would be 4 bytes longer than the 84 its markers state.
            d.f64(delta);
            ++k;
        } else if (k == 9)
            d.f32(static_cast<float>(delta));
        else if (k == 11)
            d.u32(l.four_d ? 1 : 0);
        else
            d.u32(k == 19 && !l.version0 ? 24 : 0);
    }
    marker(84);
    // This opens the title record, which also has 84 bytes, now as a 4-byte count and one line of
    // 80 characters. The marker before it closed the header.
    marker(84);
    d.u32(1);
    d.s += std::string(80, 't');
    marker(84);
    marker(4);
    d.u32(static_cast<std::uint32_t>(natom));
    marker(4);
    // The list of free atoms is present only when some atom is fixed. A reader needs it to know
    // which atoms the shorter records of later frames belong to.
    if (!l.free.empty()) {
        marker(4 * l.free.size());
        for (std::uint32_t a : l.free)
            d.u32(a);
        marker(4 * l.free.size());
    }
    for (std::size_t f = 0; f < xyz.size(); ++f) {
        std::vector<int> atoms;
        for (int a = 0; a < natom; ++a)
            atoms.push_back(a);
        // The first frame holds all atoms and gives the fixed ones their place; the frames after
        // it hold the free ones only. The list counts from 1 and the coordinates from 0.
        if (f > 0 && !l.free.empty()) {
            atoms.clear();
            for (std::uint32_t a : l.free)
                atoms.push_back(static_cast<int>(a) - 1);
        }
        // The fourth record is filled with 99, a number that the coordinates in the layout test do
        // not reach, so a reader that took it for an axis would be caught.
        for (int c = 0; c < (l.four_d ? 4 : 3); ++c) {
            marker(4 * atoms.size());
            for (int a : atoms)
                d.f32(c < 3 ? xyz[f][static_cast<std::size_t>(3 * a + c)] : 99.0f);
            marker(4 * atoms.size());
        }
    }
    return d.s;
}
} // namespace

TEST(Trajectory, DcdOfOtherWritersLayouts) {
    Topology top = read_top("ala2_gas");
    const int n = top.Natom();
    std::vector<std::vector<float>> xyz(3, std::vector<float>(3 * static_cast<std::size_t>(n)));
    // The last term grows with both k and f, so atoms move by different amounts from frame to
    // frame, and a value put on the wrong atom does not match.
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t k = 0; k < xyz[f].size(); ++k)
            xyz[f][k] = static_cast<float>(0.5 * k + 2.0 * f + 0.01 * k * f);
    // The list has gaps, two neighbouring numbers and the last atom, so treating the free atoms as
    // one block would give wrong positions.
    const std::vector<std::uint32_t> some_free = {2, 5, 6, 9, static_cast<std::uint32_t>(n)};
    const struct {
        const char* name;
        Dcd_layout layout;
    } cases[] = {
        {"8-byte markers", {false, true, {}, false, false}},
        {"8-byte markers, big endian", {true, true, {}, false, false}},
        {"fixed atoms", {false, false, some_free, false, false}},
        {"fixed atoms, big endian, 8-byte markers", {true, true, some_free, false, false}},
        {"four dimensions", {false, false, {}, true, false}},
        {"fixed atoms and four dimensions", {false, false, some_free, true, false}},
        {"version 0, double time step", {false, false, {}, false, true}},
        {"version 0, big endian", {true, false, {}, false, true}},
    };
    for (const auto& c : cases) {
        const std::string path = temp("layout.dcd");
        put(path, dcd_layout_file(c.layout, n, xyz, 10, 5, 0.5));
        EXPECT_EQ(DetectTrajFormat(path), CHARMMDCD) << c.name;
        const std::vector<Frame> back = read_frames(path, top);
        ASSERT_EQ(back.size(), 3u) << c.name;
        for (std::size_t f = 0; f < 3; ++f) {
            for (int a = 0; a < n; ++a) {
                const bool free =
                    c.layout.free.empty() ||
                    std::find(c.layout.free.begin(), c.layout.free.end(),
                              static_cast<std::uint32_t>(a + 1)) != c.layout.free.end();
                // A fixed atom stays where the first frame put it.
                const std::size_t from = free ? f : 0;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(back[f].XYZ(a)[k], xyz[from][static_cast<std::size_t>(3 * a + k)])
                        << c.name << " frame " << f << " atom " << a;
            }
            EXPECT_NEAR(back[f].Time(), (10 + 5.0 * f) * 0.5 * 0.04888821, 1e-9) << c.name;
        }
    }
}

TEST(Trajectory, DcdFreeAtomListsThatDoNotFitAreRefused) {
    SuppressErrorMsg(true);
    Topology top = read_top("ala2_gas");
    const int n = top.Natom();
    const std::vector<std::vector<float>> xyz = spread_frames(n, 2, 0.3f);
    const std::uint32_t past = static_cast<std::uint32_t>(n) + 1;
    // Atoms count from 1, so the lists hold in turn a number below the first atom, one past the
    // last, and one atom twice.
    for (const std::vector<std::uint32_t>& free :
         {std::vector<std::uint32_t>{0, 3}, {3, past}, {4, 4}}) {
        const std::string path = temp("free.dcd");
        put(path, dcd_layout_file({false, false, free, false, false}, n, xyz, 0, 1, 1.0));
        DataSet_Coords_TRJ trj;
        ArgList args;
        EXPECT_NE(trj.AddSingleTrajin(path, args, &top), 0) << free[0] << "," << free[1];
    }
    SuppressErrorMsg(false);
}

TEST(Trajectory, DcdFilesThatAreNotWholeAreRefusedOrCut) {
    SuppressErrorMsg(true);
    Topology top = read_top("ala2_gas");
    const int n = top.Natom();
    // Atoms apart (frames of atoms at one point are refused for themselves).
    const std::vector<std::vector<float>> xyz = spread_frames(n, 2, 0.7f);
    const double cell[6] = {40, 90, 41, 90, 90, 42};
    const std::string good = dcd_file(false, n, xyz, cell, 0, 1, 1.0f);
    const std::string path = temp("cut.dcd");
    // Every length short of the whole file: refused, or the whole frames only.
    for (std::size_t len = 0; len < good.size(); len += 7) {
        put(path, good.substr(0, len));
        DataSet_Coords_TRJ trj;
        ArgList args;
        if (trj.AddSingleTrajin(path, args, &top) == 0) {
            // The whole file has two frames, so a shortened one may report one at most, and each
            // frame it does report has to be readable.
            EXPECT_LT(trj.Size(), 2u) << len;
            Frame f = trj.AllocateFrame();
            for (std::size_t i = 0; i < trj.Size(); ++i)
                EXPECT_EQ(trj.ReadFrame(static_cast<int>(i), f), 0) << len;
        }
    }
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    // The offsets follow from dcd_file. Header word k is at 8 + 4k, so the fixed atoms are at 40
    // and the fourth dimension at 52. The title record starts at 92 and takes 172 bytes with its
    // markers, the atom count record starts at 264, and the first cell at 276.
    const Case cases[] = {
        {"title record length", 92, 165},
        {"title line count", 96, 3},
        {"atom count record", 264, 8},
        {"atom count", 268, 0},
        {"atom count of another topology", 268, 23},
        {"fixed atoms", 40, 2},
        {"four dimensions", 52, 1},
        {"cell record", 276, 40},
        {"x record", 276 + 56, 12},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        std::memcpy(bad.data() + c.at, &c.value, 4);
        put(path, bad);
        DataSet_Coords_TRJ trj;
        ArgList args;
        // The damage may be found when the file is added or only when a frame is read; either
        // counts. A set that was added and then read without an error fails the check.
        if (trj.AddSingleTrajin(path, args, &top) == 0) {
            Frame f = trj.AllocateFrame();
            int status = 0;
            for (std::size_t i = 0; i < trj.Size(); ++i)
                status |= trj.ReadFrame(static_cast<int>(i), f);
            EXPECT_NE(status, 0) << c.name;
        }
    }
    // A NaN coordinate is refused when its frame is read.
    std::vector<std::vector<float>> nan = xyz;
    // Value 4 is the y of the second atom, in the second frame. The file must still be accepted
    // and its first frame read, so the error belongs to the frame, not to the file.
    nan[1][4] = std::nanf("");
    put(path, dcd_file(false, n, nan, nullptr, 0, 1, 1.0f));
    DataSet_Coords_TRJ trj;
    ArgList args;
    ASSERT_EQ(trj.AddSingleTrajin(path, args, &top), 0);
    Frame f = trj.AllocateFrame();
    EXPECT_EQ(trj.ReadFrame(0, f), 0);
    EXPECT_NE(trj.ReadFrame(1, f), 0);
    SuppressErrorMsg(false);
}

// gmx_d's files (tests/data/gmx) cut at every length and with bytes changed: each read is
// refused with a line, or gives whole frames of finite coordinates, never reads past the file.
TEST(Trajectory, XtcAndTrrFilesThatAreDamaged) {
    SuppressErrorMsg(true);
    Topology top = read_top("water64_box");
    for (const char* name : {"gmx/water64.xtc", "gmx/water64.trr"}) {
        const std::string good = slurp(data(name));
        // A file that could not be read gives an empty string. The test stops here then, before
        // the size is reduced by 4 further down.
        ASSERT_GT(good.size(), 1000u) << name;
        EXPECT_EQ(DetectTrajFormat(data(name)), GMXTRX);
        ASSERT_EQ(read_frames(data(name), top).size(), 3u);
        const std::string path = temp("damaged");
        // Refusing the file or a frame is a valid outcome, so neither counts as a failure. What is
        // checked is that a read that reports success has left only finite coordinates.
        auto read_all = [&](const std::string& bytes, const std::string& what) {
            put(path, bytes);
            DataSet_Coords_TRJ trj;
            ArgList args;
            if (trj.AddSingleTrajin(path, args, &top) != 0)
                return;
            Frame f = trj.AllocateFrame();
            for (std::size_t i = 0; i < trj.Size(); ++i)
                if (trj.ReadFrame(static_cast<int>(i), f) == 0)
                    for (int k = 0; k < f.size(); ++k)
                        ASSERT_TRUE(std::isfinite(f.xAddress()[k])) << what;
        };
        for (std::size_t len = 0; len < good.size(); len += 13)
            read_all(good.substr(0, len), name + std::string(" cut at ") + std::to_string(len));
        // Cut inside its last frame, a file reads as its whole frames.
        put(path, good.substr(0, good.size() - 4));
        EXPECT_EQ(read_frames(path, top).size(), 2u) << name;
        // A fixed start value makes each run damage the same bytes, so a failing trial can be
        // repeated from its number. The multiplication wraps around at 32 bits, which is well
        // defined for unsigned numbers.
        std::uint32_t state = 12345;
        for (int trial = 0; trial < 400; ++trial) {
            std::string bad = good;
            for (int k = 0; k < 3; ++k) {
                state = state * 1664525u + 1013904223u;
                // Different bits of the state choose the position and the new byte. The new byte
                // may equal the old one, so a trial can change fewer than three bytes.
                bad[(state >> 8) % bad.size()] = static_cast<char>(state >> 24);
            }
            read_all(bad, name + std::string(" trial ") + std::to_string(trial));
        }
    }
    SuppressErrorMsg(false);
}

TEST(Trajectory, Mol2RoundTripAndRefusals) {
    Topology top = read_top("ala2_gas");
    std::vector<Frame> frames;
    for (int f = 0; f < 3; ++f)
        frames.push_back(make_frame(top, f, false, true));
    const std::string path = temp("rt.mol2");
    ASSERT_EQ(write_frames(path, top, frames, CoordinateInfo()), 0);
    EXPECT_EQ(DetectTrajFormat(path), MOL2FILE);
    const std::vector<Frame> back = read_frames(path, top);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        // Half a unit of the fourth decimal is 5e-5; the limit is slightly larger to allow for
        // values on the rounding edge.
        for (int k = 0; k < frames[f].size(); ++k)
            ASSERT_NEAR(back[f].xAddress()[k], frames[f].xAddress()[k], 5.1e-5);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(back[f].BoxCrd()[k], frames[f].BoxCrd()[k], 5.1e-5);
    }
    const std::string good = slurp(path);
    // Each frame has 22 atom lines, 21 bond lines and 15 others, 58 in all, so three frames make
    // 174 lines.
    EXPECT_EQ(lines(good), 3 * (9 + 22 + 21 + 3 + 3));
    struct Case {
        const char* name;
        std::string from, to;
        const char* expect;
    };
    const std::string first_atom = good.substr(good.find("      1 CH3"), 60);
    // Each text is replaced where it first occurs, so the damage is in the first frame. The last
    // case takes the whole file as the text to replace and puts in a version that stops 200
    // characters before the first bond section.
    const Case cases[] = {
        {"atom count", "    22     21", "    23     21", "holds 23 atoms, the topology 22"},
        {"atom count not a number", "    22     21", "    2x     21", "atom count is not a whole"},
        {"no atom section", "@<TRIPOS>ATOM", "@<TRIPOS>ATOX", "has no @<TRIPOS>ATOM section"},
        {"coordinate", first_atom, "      1 CH3          3.8x41", "coordinates are not numbers"},
        {"cut inside atoms", good, good.substr(0, good.find("@<TRIPOS>BOND") - 200),
         "ends inside its atoms"},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        const std::size_t at = bad.find(c.from);
        // If the text to replace were not there, the file would stay whole and the case would test
        // nothing.
        ASSERT_NE(at, std::string::npos) << c.name;
        bad.replace(at, c.from.size(), c.to);
        put(path, bad);
        testing::internal::CaptureStderr();
        DataSet_Coords_TRJ trj;
        ArgList args;
        // Both adding and reading are tried within the capture, because the cases do not say which
        // of the two has to find the damage.
        int status = trj.AddSingleTrajin(path, args, &top);
        if (status == 0) {
            Frame f = trj.AllocateFrame();
            for (std::size_t i = 0; i < trj.Size(); ++i)
                status |= trj.ReadFrame(static_cast<int>(i), f);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(status, 0) << c.name;
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.name << ": " << err;
    }
}

namespace {
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted to allow a comparison with
    // a list.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// Whatever is left at "<output>.tmp" (a killed run's file, a link planted to another file) is
// neither written through nor in the way: every format writes a file made anew beside the
// output, renamed over it, and leaves nothing else behind.
TEST(Trajectory, OutputsAreWrittenThroughANewFileWhateverIsLeftBesideThem) {
    namespace fs = std::filesystem;
    Topology top = read_top("ala2_gas");
    std::vector<Frame> frames;
    for (int f = 0; f < 3; ++f)
        frames.push_back(make_frame(top, f, false, false));
    struct Case {
        const char* file;
        double tolerance; // of a coordinate read back
        bool last_only;   // a restart holds the last frame
    };
    // Each tolerance follows the precision kept by the format: 0 for doubles, 5e-8 for seven
    // decimals, 5e-4 for three and 1e-5 for 32-bit floats.
    const Case cases[] = {
        {"out.nc", 1e-5, false},  {"out.ncrst", 0.0, true}, {"out.crd", 5e-4, false},
        {"out.rst7", 5e-8, true}, {"out.pdb", 5e-4, false}, {"out.mol2", 5.1e-5, false},
        {"out.dcd", 1e-5, false},
    };
    const std::string dir = temp("left_beside");
    for (const Case& c : cases)
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (link ? ", a link left" : ", a file left"));
            // The directory is emptied for each case, so the listing at the end shows only what
            // this case made.
            fs::remove_all(dir);
            fs::create_directories(dir);
            const std::string out = dir + "/" + c.file, left = out + ".tmp";
            put(dir + "/victim", "victim\n");
            // An earlier output is put in place, so the write has to replace a file and not just
            // create one.
            put(out, "earlier\n");
            if (link)
                fs::create_symlink(dir + "/victim", left);
            else
                put(left, "left by a killed run\n");
            ASSERT_EQ(write_frames(out, top, frames, CoordinateInfo()), 0);
            EXPECT_TRUE(slurp(dir + "/victim") == "victim\n") << "the victim was written";
            // The link itself is read, not the file it leads to, which shows that it was neither
            // removed nor replaced.
            if (link)
                EXPECT_EQ(fs::read_symlink(left), dir + "/victim");
            else
                EXPECT_EQ(slurp(left), "left by a killed run\n");
            // Exactly three names may remain, so a temporary file that was not renamed or removed
            // would show up as a fourth.
            EXPECT_EQ(names_in(dir),
                      (std::vector<std::string>{c.file, std::string(c.file) + ".tmp", "victim"}));
            const std::vector<Frame> back = read_frames(out, top);
            // For a restart the only frame read is the last one written: with three frames first
            // is 2, one frame is expected, and it is compared with frames[2].
            const std::size_t first = c.last_only ? frames.size() - 1 : 0;
            ASSERT_EQ(back.size(), frames.size() - first);
            for (std::size_t f = 0; f < back.size(); ++f)
                for (int k = 0; k < back[f].size(); ++k)
                    ASSERT_NEAR(back[f].xAddress()[k], frames[first + f].xAddress()[k],
                                c.tolerance + 1e-12)
                        << "frame " << f << " value " << k;
        }
    fs::remove_all(dir);
}

// A file put at the temporary's name while the frames are written is not renamed over the
// output: the save is refused naming it, and both files stay as they were.
TEST(Trajectory, AFilePutAtTheTemporarysNameIsNotRenamedOverTheOutput) {
    namespace fs = std::filesystem;
    Topology top = read_top("ala2_gas");
    const std::string dir = temp("taken_over");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string out = dir + "/out.nc";
    put(out, "earlier\n");
    TrajoutList list;
    ASSERT_EQ(list.AddTrajout(out, ArgList(), &top), 0);
    ASSERT_EQ(list.SetupTrajout(&top, CoordinateInfo(), 0), 0);
    std::string temporary;
    // The temporary already exists once the output is set up. Its full name is not known
    // beforehand, so it is found by its beginning; rfind with position 0 matches only at the start
    // of a name.
    for (const std::string& name : names_in(dir))
        if (name.rfind("out.nc.tmp.", 0) == 0)
            temporary = dir + "/" + name;
    ASSERT_FALSE(temporary.empty()) << "no temporary beside " << out;
    put(dir + "/other", "another file\n");
    // The rename gives the temporary's name to another file, while the output list still holds its
    // own file open. Writing the frame therefore succeeds, and the exchange is reported only when
    // the output is closed.
    fs::rename(dir + "/other", temporary);
    EXPECT_EQ(list.WriteTrajout(0, make_frame(top, 0, false, false)), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(list.CloseTrajout(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: trajectory '" + out +
                       "' could not be written: its temporary file '" + temporary +
                       "' was replaced by another file, which is left as it is; the "
                       "earlier file is kept."),
              std::string::npos)
        << err;
    // Nothing may be lost by the refusal: the earlier output keeps its text, and so does the file
    // that took over the temporary's name.
    EXPECT_EQ(slurp(out), "earlier\n");
    EXPECT_EQ(slurp(temporary), "another file\n");
    fs::remove_all(dir);
}
