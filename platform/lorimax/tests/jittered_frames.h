// A system of the test data read for the tests, and frames of it moved at random.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/frame.h"
#include "lorimax/parm_file.h"
#include "lorimax/topology.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lorimax::testing_frames {

// The first frame of <dir>/system.crd, `top` read from <dir>/system.top.
inline Frame first_frame(Topology& top, const std::string& dir) {
    EXPECT_EQ(ParmFile().ReadTopology(top, FileName(dir + "/system.top")), 0);
    DataSet_Coords_TRJ crd;
    ArgList none;
    EXPECT_EQ(crd.AddSingleTrajin(dir + "/system.crd", none, &top), 0);
    Frame f = crd.AllocateFrame();
    EXPECT_EQ(crd.ReadFrame(0, f), 0);
    return f;
}

// n copies of f, every coordinate moved by a normal deviate of `sd` Å drawn in order from one
// seeded stream.
inline std::vector<Frame> jittered(const Frame& f, int n, unsigned seed, double sd) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, sd);
    std::vector<Frame> out;
    for (int i = 0; i < n; ++i) {
        Frame c = f;
        for (int k = 0; k < c.size(); ++k)
            c.xAddress()[k] += g(rng);
        out.push_back(c);
    }
    return out;
}

} // namespace lorimax::testing_frames
