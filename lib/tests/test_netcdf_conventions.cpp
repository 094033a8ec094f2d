/*
 * Checks the module that creates, recognises and reads netCDF files, largely by comparing its
 * results with what the netCDF library itself reports. Test files come from the module's own
 * nc_create, at times completed through the library, or from make_file, which builds small files
 * with single items left out or changed. The fixture points the module's messages at a file on
 * log_unit, and log() returns what was added since its last call, so a test drains it before a
 * step whose message it compares. The module keeps its log unit, program name and verbosity
 * between calls, which is why the fixture sets them before each test and resets them after.
 */
#include "lib/netcdf_conventions.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace vm = velmonetcdf_mod;
using testing::slurp;

constexpr int log_unit = 31;

std::string att_text(int ncid, int varid, const char* name) {
    // Text attributes carry a length and no terminator, so the string is sized from that length
    // first; trailing blanks are kept.
    std::size_t len = 0;
    if (nc_inq_attlen(ncid, varid, name, &len) != NC_NOERR)
        return "<absent>";
    std::string s(len, '\0');
    nc_get_att_text(ncid, varid, name, s.data());
    return s;
}

bool has_dim(int ncid, const char* name) {
    int id = -1;
    return nc_inq_dimid(ncid, name, &id) == NC_NOERR;
}

int var_id(int ncid, const char* name) {
    int id = -1;
    return nc_inq_varid(ncid, name, &id) == NC_NOERR ? id : -1;
}

// Dimension names of a variable, slowest first, and its type.
std::string var_shape(int ncid, const char* name) {
    // A missing variable gives <absent>, and a scalar gives empty parentheses: the time of a
    // restart is double(), that of a trajectory float(frame).
    const int id = var_id(ncid, name);
    if (id < 0)
        return "<absent>";
    nc_type type;
    int ndims = 0;
    std::array<int, NC_MAX_VAR_DIMS> dims{};
    nc_inq_var(ncid, id, nullptr, &type, &ndims, dims.data(), nullptr);
    std::string s = type == NC_FLOAT    ? "float"
                    : type == NC_DOUBLE ? "double"
                    : type == NC_CHAR   ? "char"
                    : type == NC_INT    ? "int"
                                        : "other";
    s += "(";
    for (int k = 0; k < ndims; ++k) {
        std::array<char, NC_MAX_NAME + 1> dn{};
        nc_inq_dimname(ncid, dims[k], dn.data());
        s += (k ? "," : "") + std::string(dn.data());
    }
    return s + ")";
}

// Collects standard output only, in pieces of up to 511 characters that join up again if a line is
// longer. If the command cannot be started the result is empty, so a check that looks for a line
// in the ncdump text fails instead of passing.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf;
        while (std::fgets(buf.data(), buf.size(), p))
            out += buf.data();
        pclose(p);
    }
    return out;
}

class Netcdf_test : public testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        log_path = path("mdout");
        ASSERT_TRUE(units::open(log_unit, log_path, units::Status::replace, units::Form::formatted,
                                units::Position::rewind));
        // The program name is 16 characters long and must come back from the file as kestro-pro,
        // its first ten.
        vm::nc_setupvelmonetcdf(log_unit, "kestro-prog-long", "22.0");
        vm::verbose_netcdf = 1;
    }
    void TearDown() override {
        // These settings belong to the module and outlive the fixture, so they are reset for
        // whatever test runs next.
        vm::nc_setupvelmonetcdf(0, "", "");
        vm::verbose_netcdf = 1;
        Temp_dir_test::TearDown();
    }
    // What the module wrote since the last call.
    std::string log() {
        // The unit buffers its output, so it is flushed before the file is read. seen is a byte
        // offset: if the first call finds 45 bytes it returns them and sets seen to 45, and the
        // next call returns what starts at byte 45. This holds as long as the file only grows.
        units::flush(log_unit);
        std::string all = slurp(log_path);
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }

    // The start value -7 is neither a valid id nor the -1 that stands for a missing variable, so a
    // test can tell an id the module did not touch from one it set to -1.
    struct Ids {
        int ncid = -1, time = -7, coord = -7, vel = -7, frc = -7, len = -7, ang = -7, remd = -7,
            frame = -7;
    };
    // Fills in the arguments the tests keep fixed, among them four atoms. With with_frame false a
    // null frame pointer is passed, which suits a restart but makes the module refuse a
    // trajectory. The result is 0 on success and 1 on refusal.
    int create(const std::string& file, char owrite, bool restart, bool vel, bool box, bool forces,
               Ids& ids, bool with_frame = true, std::string title = "run title") {
        return vm::nc_create(file, owrite, restart, 4, true, vel, box, false, true, forces, title,
                             ids.ncid, ids.time, ids.coord, ids.vel, ids.frc, ids.len, ids.ang,
                             ids.remd, with_frame ? &ids.frame : nullptr);
    }

    std::string log_path;
    std::size_t seen = 0;
};

TEST_F(Netcdf_test, RestartLayoutWithBoxAndVelocities) {
    const std::string file = path("r.nc");
    Ids ids;
    // Twelve characters and 68 blanks make an 80-character title, which must be stored in full.
    const std::string title = std::string("padded title") + std::string(68, ' ');
    // The log() operand is evaluated only if the assertion fails, so a passing run does not move
    // seen.
    ASSERT_EQ(create(file, 'N', true, true, true, false, ids, false, title), 0) << log();
    EXPECT_EQ(ids.frc, -7) << "forces were not requested";
    EXPECT_EQ(ids.remd, -7);
    ASSERT_EQ(nc_close(ids.ncid), NC_NOERR);

    int ncid = -1;
    ASSERT_EQ(nc_open(file.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    int format = 0;
    nc_inq_format(ncid, &format);
    EXPECT_EQ(format, NC_FORMAT_64BIT_OFFSET);
    EXPECT_FALSE(has_dim(ncid, "frame"));
    EXPECT_EQ(var_shape(ncid, "time"), "double()");
    EXPECT_EQ(var_shape(ncid, "coordinates"), "double(atom,spatial)");
    EXPECT_EQ(var_shape(ncid, "velocities"), "double(atom,spatial)");
    EXPECT_EQ(var_shape(ncid, "forces"), "<absent>");
    EXPECT_EQ(var_shape(ncid, "cell_lengths"), "double(cell_spatial)");
    EXPECT_EQ(var_shape(ncid, "cell_angles"), "double(cell_angular)");
    EXPECT_EQ(var_shape(ncid, "cell_angular"), "char(cell_angular,label)");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "Conventions"), "VELMORESTART");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "ConventionVersion"), "1.0");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "application"), "VELMO");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "program"), "kestro-pro");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "programVersion"), "22.0");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "title"), title) << "full length, trailing blanks kept";
    EXPECT_EQ(att_text(ncid, var_id(ncid, "velocities"), "units"), "angstrom/picosecond");
    double scale = 0;
    nc_get_att_double(ncid, var_id(ncid, "velocities"), "scale_factor", &scale);
    EXPECT_EQ(scale, 20.455);
    // Three labels of five characters, the second padded with a blank, fill 15 bytes. The library
    // adds no terminator, so the strings are built with an explicit length; the second read
    // overwrites the first three bytes.
    std::array<char, 16> labels{};
    nc_get_var_text(ncid, var_id(ncid, "cell_angular"), labels.data());
    EXPECT_EQ(std::string(labels.data(), 15), "alphabeta gamma");
    nc_get_var_text(ncid, var_id(ncid, "cell_spatial"), labels.data());
    EXPECT_EQ(std::string(labels.data(), 3), "abc");
    nc_close(ncid);

    const std::string header = run_output("ncdump -h " + file);
    for (const char* line :
         {"\tatom = 4 ;", "\tdouble time ;", "\t\ttime:units = \"picosecond\" ;",
          "\tdouble coordinates(atom, spatial) ;", "\t\tvelocities:scale_factor = 20.455 ;",
          "\t\tcell_angles:units = \"degree\" ;", "\t\t:Conventions = \"VELMORESTART\" ;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
}

TEST_F(Netcdf_test, TrajectoryLayoutWithoutBox) {
    const std::string file = path("t.nc");
    Ids ids;
    ASSERT_EQ(create(file, 'R', false, false, false, true, ids), 0) << log();
    nc_close(ids.ncid);
    int ncid = -1;
    ASSERT_EQ(nc_open(file.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    int unlimited = -1;
    nc_inq_unlimdim(ncid, &unlimited);
    // Ids stay the same when a file is closed and opened again, so the dimension id from creation
    // can be compared with the one found here.
    EXPECT_EQ(unlimited, ids.frame);
    EXPECT_EQ(var_shape(ncid, "time"), "float(frame)");
    EXPECT_EQ(var_shape(ncid, "coordinates"), "float(frame,atom,spatial)");
    EXPECT_EQ(var_shape(ncid, "forces"), "float(frame,atom,spatial)");
    EXPECT_EQ(att_text(ncid, var_id(ncid, "forces"), "units"), "kilocalorie/mole/angstrom");
    EXPECT_EQ(var_shape(ncid, "velocities"), "<absent>");
    for (const char* d : {"cell_spatial", "label", "cell_angular"})
        EXPECT_FALSE(has_dim(ncid, d)) << d;
    EXPECT_EQ(var_shape(ncid, "cell_lengths"), "<absent>");
    std::array<char, 4> xyz{};
    nc_get_var_text(ncid, var_id(ncid, "spatial"), xyz.data());
    EXPECT_EQ(std::string(xyz.data(), 3), "xyz");
    EXPECT_EQ(att_text(ncid, NC_GLOBAL, "Conventions"), "VELMO");
    nc_close(ncid);
    EXPECT_NE(run_output("ncdump -h " + file).find("\tframe = UNLIMITED ; // (0 currently)"),
              std::string::npos);
}

TEST_F(Netcdf_test, CreationRefusals) {
    const std::string file = path("t.nc");
    Ids ids;
    // This refusal comes after the file has been made: ids.ncid needs closing, and the next create
    // finds the file there and refuses mode N for it. The blocks of this test therefore depend on
    // their order.
    EXPECT_EQ(create(file, 'R', false, false, false, false, ids, false), 1);
    EXPECT_EQ(log(), "Internal Error: NC_create called without frameDID.\n");
    nc_close(ids.ncid);

    EXPECT_EQ(create(file, 'N', false, false, false, false, ids), 1);
    EXPECT_EQ(log(), "Error: NetCDF file exists and -O not specified: " + file + "\n");

    vm::verbose_netcdf = 0; // the existing-file refusal is not silenced
    EXPECT_EQ(create(file, 'N', true, false, false, false, ids), 1);
    EXPECT_NE(log().find("file exists"), std::string::npos);
    vm::verbose_netcdf = 1;

    ASSERT_EQ(create(file, 'U', true, false, false, false, ids), 0) << "other modes replace";
    nc_close(ids.ncid);
    EXPECT_TRUE(vm::nc_checkrestart(file));

    int ncid = -1;
    int v = -1;
    EXPECT_EQ(vm::nc_create(path("z.nc"), 'R', true, 0, true, false, false, false, true, false, "t",
                            ncid, v, v, v, v, v, v, v),
              1);
    EXPECT_EQ(log(), "Error: NetCDF file needs at least one atom, got 0\n");
}

// A hand-made file for the checks: every item can be left out or changed.
struct File_spec {
    bool restart = true;
    // An empty optional leaves the attribute out, which is a different case from a changed or
    // padded value.
    std::optional<std::string> conventions = "VELMORESTART";
    std::optional<std::string> version = "1.0";
    std::optional<std::string> title = "hand made";
    int spatial = 3;
    bool coordinates = true;
    std::optional<std::string> coord_units = "angstrom";
    bool time = true;
    bool cell_lengths = false;
    bool cell_angles = false;
};

void make_file(const std::string& file, const File_spec& s) {
    int ncid = -1, atom = -1, spatial = -1, frame = -1, cs = -1, ca = -1, v = -1;
    ASSERT_EQ(nc_create(file.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &ncid), NC_NOERR);
    if (!s.restart)
        nc_def_dim(ncid, "frame", NC_UNLIMITED, &frame);
    nc_def_dim(ncid, "atom", 2, &atom);
    nc_def_dim(ncid, "spatial", s.spatial, &spatial);
    nc_def_var(ncid, "spatial", NC_CHAR, 1, &spatial, &v);
    auto text = [&](int var, const char* name, const std::string& t) {
        nc_put_att_text(ncid, var, name, t.size(), t.data());
    };
    if (s.coordinates) {
        // For a restart the array is used from its second entry, giving (atom, spatial); frame is
        // still -1 then and is not read. Otherwise all three entries are used, with the unlimited
        // frame first.
        const int dims[3] = {frame, atom, spatial};
        nc_def_var(ncid, "coordinates", NC_DOUBLE, s.restart ? 2 : 3, s.restart ? dims + 1 : dims,
                   &v);
        if (s.coord_units)
            text(v, "units", *s.coord_units);
    }
    if (s.time) {
        nc_def_var(ncid, "time", NC_DOUBLE, s.restart ? 0 : 1, &frame, &v);
        text(v, "units", "picosecond");
    }
    nc_def_dim(ncid, "cell_spatial", 3, &cs);
    nc_def_dim(ncid, "cell_angular", 3, &ca);
    if (s.cell_lengths)
        nc_def_var(ncid, "cell_lengths", NC_DOUBLE, 1, &cs, &v);
    if (s.cell_angles)
        nc_def_var(ncid, "cell_angles", NC_DOUBLE, 1, &ca, &v);
    if (s.conventions)
        text(NC_GLOBAL, "Conventions", *s.conventions);
    if (s.version)
        text(NC_GLOBAL, "ConventionVersion", *s.version);
    if (s.title)
        text(NC_GLOBAL, "title", *s.title);
    // In this file format data can be written only after define mode ends. Coordinates are defined
    // but given no values, since the checks look at the header; time gets 12.5, which comes back
    // in the table below.
    nc_enddef(ncid);
    if (s.time && s.restart) {
        const double t = 12.5;
        nc_put_var_double(ncid, var_id(ncid, "time"), &t);
    }
    nc_close(ncid);
}

// The start values mark what was not filled in: result stays -9 if the file cannot be opened.
struct Header_result {
    int result = -9;
    double time = -1;
    std::string title;
    int natom = -9, coord = -9, vel = -9;
};

Header_result setup_restart(const std::string& file) {
    Header_result r;
    int ncid = -1;
    if (vm::nc_openread(file, ncid) != 0)
        return r;
    // The title starts as a known text, so a file without a title shows that the module leaves the
    // argument alone.
    vm::Title title = "unchanged";
    int remd = -9;
    r.result = vm::nc_setuprestart(ncid, title, r.natom, r.coord, r.vel, remd, r.time);
    r.title = title.str();
    vm::nc_close(ncid);
    return r;
}

TEST_F(Netcdf_test, ConventionAndHeaderChecks) {
    const std::string not_restart =
        "ERROR: NetCDF restart has Conventions that are not VELMORESTART.\n";
    struct Case {
        const char* name;
        std::function<void(File_spec&)> change;
        bool verbose;
        bool restart_ok;
        bool traj_ok;
        int setup_result;
        std::string setup_log;
        double time;
    };
    // Each row after the first changes one item of a good restart file. A version of 2.0 or other
    // units give a warning and still 0, while missing coordinates or a wrong convention give 1. A
    // missing time is read as 0 and is no failure. nc_checkrestart can accept a file that the
    // setup then refuses, as with two spatial dimensions, so the two verdicts have separate
    // columns.
    const std::vector<Case> cases = {
        {"plain restart", [](File_spec&) {}, true, true, false, 0, "", 12.5},
        {"padded convention name", [](File_spec& s) { s.conventions = "VELMORESTART   "; }, true,
         true, false, 0, "", 12.5},
        {"trajectory convention", [](File_spec& s) { s.conventions = "VELMO"; }, true, false, true,
         1, not_restart, -1},
        {"version 2.0 warns", [](File_spec& s) { s.version = "2.0"; }, true, true, false, 0,
         "Warning: Netcdf file  has ConventionVersion that is not 1.0:\n", 12.5},
        {"no title, verbose", [](File_spec& s) { s.title.reset(); }, true, true, false, 0,
         "NetCDF note:  A title was not found.\n", 12.5},
        {"no title, quiet", [](File_spec& s) { s.title.reset(); }, false, true, false, 0, "", 12.5},
        {"no time", [](File_spec& s) { s.time = false; }, true, true, false, 0,
         "Warning: NetCDF restart has no time value.\n", 0},
        {"two spatial dimensions", [](File_spec& s) { s.spatial = 2; }, true, true, false, 1,
         "Error: Netcdf: Expected 3 spatial dimensions, got      2\n", -1},
        {"other coordinate units", [](File_spec& s) { s.coord_units = "nanometer"; }, true, true,
         false, 0,
         "Warning: In netcdf file, expected angstrom for attribute units, got nanometer\n", 12.5},
        {"coordinates without units", [](File_spec& s) { s.coord_units.reset(); }, false, true,
         false, 1, "", -1},
        {"no coordinates", [](File_spec& s) { s.coordinates = false; }, true, true, false, 1,
         "Error: NetCDF file has no coordinates.\n", -1},
        {"no Conventions attribute", [](File_spec& s) { s.conventions.reset(); }, false, false,
         false, 1, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File_spec spec;
        c.change(spec);
        const std::string file = path("check.nc");
        make_file(file, spec);
        vm::verbose_netcdf = c.verbose ? 1 : 0;
        // The log is drained here for what earlier steps left, and again after the two checks for
        // what they wrote, so setup_log is compared with the messages of the setup alone.
        log();
        EXPECT_EQ(vm::nc_checkrestart(file), c.restart_ok);
        EXPECT_EQ(vm::nc_checktraj(file), c.traj_ok);
        log();
        const Header_result r = setup_restart(file);
        EXPECT_EQ(r.result, c.setup_result);
        EXPECT_EQ(log(), c.setup_log);
        // The time of a failing row is not looked at. On success natom is the 2 that make_file
        // defines, and vel is -1 because the file has no velocities.
        if (r.result == 0) {
            EXPECT_EQ(r.time, c.time);
            EXPECT_EQ(r.natom, 2);
            EXPECT_EQ(r.vel, -1);
            EXPECT_EQ(r.title, spec.title ? *spec.title : "unchanged");
        }
    }
}

TEST_F(Netcdf_test, LibraryErrorLinesAndSilentChecks) {
    const std::string text_file = path("plain.txt");
    testing::spit(text_file, "not a netcdf file\n");
    EXPECT_FALSE(vm::nc_checkrestart(text_file));
    EXPECT_FALSE(vm::netcdffileexists(text_file));
    EXPECT_EQ(log(), "") << "the checks are silent on files that do not open";

    int ncid = -1;
    EXPECT_EQ(vm::nc_openread(path("missing.nc"), ncid), 1);
    EXPECT_EQ(log(), "NetCDF error: No such file or directory\n");
    // nc_error returns 1 for an error code and 0 for NC_NOERR, and puts the location on a second
    // line. Verbosity 0 silences the text but does not change the result.
    EXPECT_EQ(vm::nc_error(NC_EBADID, "Getting things"), 1);
    EXPECT_EQ(log(), "NetCDF error: NetCDF: Not a valid ID\n  at Getting things\n");
    EXPECT_EQ(vm::nc_error(NC_NOERR, "x"), 0);
    vm::verbose_netcdf = 0;
    EXPECT_EQ(vm::nc_error(NC_EBADID, "Getting things"), 1);
    EXPECT_EQ(log(), "");
}

TEST_F(Netcdf_test, BoxNeedsBothVariables) {
    const std::string file = path("box.nc");
    File_spec spec;
    spec.cell_lengths = true;
    make_file(file, spec);
    int ncid = -1;
    ASSERT_EQ(vm::nc_openread(file, ncid), 0);
    // The ids start at 5 so that the -1 in both must come from nc_setupbox: the lengths are in the
    // file, but without the angles neither id is given out.
    int len = 5, ang = 5;
    vm::nc_setupbox(ncid, len, ang);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(ang, -1);
    EXPECT_EQ(log(), "NetCDF error: NetCDF: Variable not found\n  at Getting cell angles\n");
    double a, b, c, al, be, ga;
    EXPECT_EQ(vm::nc_readrestartbox(ncid, a, b, c, al, be, ga), 1);
    vm::nc_close(ncid);
}

TEST_F(Netcdf_test, TrajectoryFramesAndBoxReadBack) {
    const std::string file = path("t.nc");
    Ids ids;
    ASSERT_EQ(create(file, 'R', false, true, true, false, ids), 0);
    // Frame f gets lengths 10 + f, 11, 12, angles 90, 91 + f, 92 and time 0.5 * (f + 1). start and
    // count pick one row of three values; time has one dimension, so only the first entry of start
    // is used for it. No nc_enddef is needed because the module's nc_create leaves the file ready
    // for data.
    for (std::size_t f = 0; f < 2; ++f) {
        const std::size_t start[2] = {f, 0};
        const std::size_t count[2] = {1, 3};
        const double len[3] = {10.0 + f, 11.0, 12.0};
        const double ang[3] = {90.0, 91.0 + f, 92.0};
        nc_put_vara_double(ids.ncid, ids.len, start, count, len);
        nc_put_vara_double(ids.ncid, ids.ang, start, count, ang);
        const float t = 0.5f * static_cast<float>(f + 1);
        nc_put_var1_float(ids.ncid, ids.time, start, &t);
    }
    nc_close(ids.ncid);

    int ncid = -1;
    ASSERT_EQ(vm::nc_openread(file, ncid), 0);
    vm::Title title;
    int nframes = 0, natom = 0, coord = -9, vel = -9, time = -9, len = -9, ang = -9, remd = -9;
    ASSERT_EQ(vm::nc_setupmdcrd(ncid, title, nframes, natom, coord, vel, time, len, ang, remd), 0);
    EXPECT_EQ(nframes, 2);
    EXPECT_EQ(natom, 4);
    EXPECT_EQ(title.str(), "run title");
    EXPECT_EQ(coord, ids.coord);
    EXPECT_EQ(vel, ids.vel);
    EXPECT_EQ(len, ids.len);
    EXPECT_EQ(remd, -1);
    double a, b, c, al, be, ga;
    // Frames are counted from 1: number 2 is f = 1, which holds 11, 11, 12 and 90, 92, 92. Number
    // 0 is refused further down.
    ASSERT_EQ(vm::nc_readtrajbox(ncid, a, b, c, al, be, ga, 2), 0);
    EXPECT_EQ(std::vector<double>({a, b, c, al, be, ga}),
              std::vector<double>({11, 11, 12, 90, 92, 92}));
    double first_time = 0;
    int natom2 = 0, remd2 = 0;
    EXPECT_EQ(vm::nc_setuptraj(ncid, title, natom2, coord, vel, remd2, first_time), 0);
    EXPECT_EQ(first_time, 0.5);
    EXPECT_EQ(vm::nc_readtrajbox(ncid, a, b, c, al, be, ga, 0), 1);
    vm::nc_close(ncid);
}

TEST_F(Netcdf_test, ReplicaIndicesOfARestart) {
    // Builds a restart with nrepdim replica dimensions, or without replica indices if with_indices
    // is false. The value lists have three entries and count cuts them to nrepdim, so two.nc gets
    // indices 3, 5 and groups 1, 2.
    const auto make = [&](const std::string& file, int nrepdim, bool with_indices) {
        Ids ids;
        ASSERT_EQ(create(file, 'R', true, false, false, false, ids), 0);
        if (with_indices) {
            int indices = -1, rep = -1, crd = -1, groups = -1, values = -1, types = -1;
            const std::vector<int> dimtypes(static_cast<std::size_t>(nrepdim), 1);
            ASSERT_EQ(vm::nc_defineremdindices(ids.ncid, nrepdim, indices, rep, crd, dimtypes, true,
                                               true, true, nullptr, &groups, values, types),
                      0)
                << log();
            const std::vector<int> idx = {3, 5, 7}, grp = {1, 2, 1};
            const int r = 4, k = 9;
            const std::size_t start[1] = {0};
            const std::size_t count[1] = {static_cast<std::size_t>(nrepdim)};
            nc_put_var_int(ids.ncid, rep, &r);
            nc_put_var_int(ids.ncid, crd, &k);
            nc_put_vara_int(ids.ncid, indices, start, count, idx.data());
            nc_put_vara_int(ids.ncid, groups, start, count, grp.data());
        }
        nc_close(ids.ncid);
    };
    std::array<int, 3> idx{}, grp{};
    int rep = 0, crd = 0;

    // Failures come in two kinds. The result is 1 when the file opens but has no fitting indices,
    // and -1 when it cannot be opened or when an array is too short, as with the span of two
    // entries for three dimensions.
    make(path("none.nc"), 3, false);
    log();
    EXPECT_EQ(vm::nc_readrestartindices(path("none.nc"), idx, grp, rep, crd, 3), 1);
    EXPECT_EQ(log(), "| Warning: NetCDF restart does not contain replica indices.\n");
    EXPECT_EQ(rep, -1);

    make(path("two.nc"), 2, true);
    log();
    EXPECT_EQ(vm::nc_readrestartindices(path("two.nc"), idx, grp, rep, crd, 3), 1);
    EXPECT_EQ(log(), "Warning: # of dimensions in restart file (     2) does not match current # "
                     "(     3)\n| Warning: NetCDF restart does not contain replica indices.\n");

    make(path("three.nc"), 3, true);
    log();
    EXPECT_EQ(vm::nc_readrestartindices(path("three.nc"), idx, grp, rep, crd, 3), 0) << log();
    EXPECT_EQ(idx, (std::array<int, 3>{3, 5, 7}));
    EXPECT_EQ(grp, (std::array<int, 3>{1, 2, 1}));
    EXPECT_EQ(rep, 4);
    EXPECT_EQ(crd, 9);
    EXPECT_EQ(
        vm::nc_readrestartindices(path("three.nc"), std::span(idx).first(2), grp, rep, crd, 3), -1);
    EXPECT_EQ(vm::nc_readrestartindices(path("missing.nc"), idx, grp, rep, crd, 3), -1);
}

TEST_F(Netcdf_test, Reservoir) {
    const std::string file = path("res.nc");
    Ids ids;
    ASSERT_EQ(create(file, 'R', false, false, false, false, ids), 0);
    int eptot = -1, bins = -1, temp = -1;
    // The module's nc_create has already left define mode, so it is entered again for the extra
    // variables and left before their data is written.
    nc_redef(ids.ncid);
    nc_def_var(ids.ncid, "eptot", NC_DOUBLE, 1, &ids.frame, &eptot);
    nc_def_var(ids.ncid, "binstemp0", NC_INT, 1, &ids.frame, &bins);
    nc_def_var(ids.ncid, "temp0", NC_DOUBLE, 0, nullptr, &temp);
    const int seed = 71277;
    nc_put_att_int(ids.ncid, NC_GLOBAL, "iseed", NC_INT, 1, &seed);
    nc_enddef(ids.ncid);
    const double e[2] = {-10.5, -11.5};
    const int cl[2] = {3, 4};
    const double t0 = 300.0;
    const std::size_t start[1] = {0}, count[1] = {2};
    nc_put_vara_double(ids.ncid, eptot, start, count, e);
    nc_put_vara_int(ids.ncid, bins, start, count, cl);
    nc_put_var_double(ids.ncid, temp, &t0);
    nc_close(ids.ncid);

    int ncid = -1;
    ASSERT_EQ(vm::nc_openread(file, ncid), 0);
    int nframes = 0, natom = 0, coord = 0, vel = 0, ev = 0, bv = 0, s = 0;
    double temp0 = 0;
    ASSERT_EQ(vm::nc_setupreservoir(ncid, nframes, temp0, natom, coord, vel, ev, bv, s), 0)
        << log();
    EXPECT_EQ(nframes, 2);
    EXPECT_EQ(temp0, 300.0);
    EXPECT_EQ(s, seed);
    std::array<double, 1> energy{};
    std::array<int, 1> cluster{};
    // Frames count from 1 here too, so number 2 gives the second entries, -11.5 and 4.
    ASSERT_EQ(vm::nc_readreservoir(ncid, 2, ev, bv, energy, cluster), 0);
    EXPECT_EQ(energy[0], -11.5);
    EXPECT_EQ(cluster[0], 4);
    vm::nc_close(ncid);
}

} // namespace
} // namespace kestro
