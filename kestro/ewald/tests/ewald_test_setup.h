// Shared set-up of the Ewald tests: a periodic run of a given box, and coordinate files.
#pragma once

#include <fstream>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/unitcell.h"
#include "lib/tests/unit_capture.h"

namespace kestro::ewald_testing {

// Run options of a periodic MD run with cut 8 and the box a, b, c with right angles.
inline void periodic_run(double a, double b, double c) {
    run_options::boxi.ntb = 1;
    run_options::mdi.igb = run_options::mdi.ipb = run_options::mdi.imin = 0;
    run_options::mdi.ntx = 1;
    run_options::mdr.fswitch = -1.0;
    run_options::boxr.cut = 8.0;
    file_io_dat::mdin_ewald = false;
    auto& uc = ewald::unitcell;
    uc.a = a;
    uc.b = b;
    uc.c = c;
    uc.alpha = uc.beta = uc.gamma = 90.0;
}

// A text file in the temporary directory; removed with the object.
class Temp_file {
public:
    explicit Temp_file(const std::string& text) : path_(testing::temp_path("crd")) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~Temp_file() { std::remove(path_.c_str()); }
    Temp_file(const Temp_file&) = delete;
    Temp_file& operator=(const Temp_file&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kestro::ewald_testing
