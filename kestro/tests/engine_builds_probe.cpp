// Loads both engine builds into one process and checks that each answers for itself: it names
// its build, and each sets up the topologies of its own kind through its exported entry points,
// from a file and from a record, and refuses the other kind with its three lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/kestro_input.h"
#include "kestro/core/prmtop_type.h"
#include "kestro/tests/engine_probe_util.h"
#include "lib/units.h"

namespace {

using kestro::kestro_api::Kestro_input;
using kestro::prmtop_type::Prmtop_struct;
using kestro::probe::bind;
using kestro::probe::coordinates;
using kestro::probe::field;
using kestro::probe::open_engine;
using kestro::qmmm_module::Qmmm_input_options;

struct Engine {
    const char* path = nullptr;
    int les = 0;
    void* handle = nullptr;
    int (*build_is_les)() = nullptr;
    void (*gas_input)(Kestro_input*, const std::int32_t*) = nullptr;
    void (*setup)(const char*, const double*, const double*, const Kestro_input*,
                  const Qmmm_input_options*, std::int32_t*) = nullptr;
    void (*read_prmtop)(const char*, Prmtop_struct*, std::int32_t*) = nullptr;
    void (*setup2)(const Prmtop_struct*, const double*, const double*, const Kestro_input*,
                   const Qmmm_input_options*, std::int32_t*) = nullptr;
    void (*is_setup)(std::int32_t*) = nullptr;
    void (*cleanup)() = nullptr;
};

bool load(Engine& e) {
    e.handle = open_engine(e.path);
    if (!e.handle)
        return false;
    return bind(e.handle, "kestro_build_is_les", e.build_is_les) &&
           bind(e.handle, "ext_gas_kestro_input_", e.gas_input) &&
           bind(e.handle, "ext_kestro_setup_", e.setup) &&
           bind(e.handle, "ext_read_prmtop_file_", e.read_prmtop) &&
           bind(e.handle, "ext_kestro_setup2_", e.setup2) &&
           bind(e.handle, "ext_is_setup_", e.is_setup) &&
           bind(e.handle, "ext_kestro_cleanup_", e.cleanup);
}

// What unit 6 received during f: the run log goes to standard output, caught in a scratch file.
template <class F> std::string run_log_of(F&& f) {
    kestro::units::flush_all();
    std::fflush(stdout);
    char path[] = "/tmp/engine_probe_XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    f();
    kestro::units::flush_all();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    return text;
}

const char* refusal(int les) {
    return les ? "  *** THIS VERSION ONLY ACCEPTS TOPOLOGY FILES\n"
                 "      THAT WERE CREATED BY TREVOK, WITH NPARM=1\n"
                 "      USE A VERSION COMPILED WITHOUT -DLES \n"
                 " -- the topology has NPARM = 0 in its POINTERS section\n"
               : "  *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES\n"
                 "      THAT WERE CREATED BY TREVOK, WITH NPARM=1\n"
                 "      USE A VERSION COMPILED WITH -DLES \n"
                 " -- the topology has NPARM = 1 in its POINTERS section\n";
}

// Sets up `system` (a folder of the test data) in e from its file, then from its record: both
// succeed when `accepted`, else both give the three lines of e's build and nothing more.
int check_setups(const Engine& e, const std::string& data, const std::string& system,
                 bool accepted) {
    const std::string top = data + "/" + system + "/system.top";
    const std::vector<double> x = coordinates(data + "/" + system + "/system.crd");
    const double box[6] = {0, 0, 0, 90, 90, 90};
    // A generalized-Born model that both builds take (the LES build refuses the gas-phase one).
    Kestro_input in;
    const std::int32_t model = 1;
    e.gas_input(&in, &model);
    int bad = 0;
    for (const bool record : {false, true}) {
        const char* road = record ? "record" : "file";
        std::int32_t ierr = -1, flag = -1;
        Prmtop_struct parm;
        if (record) {
            std::int32_t read = -1;
            e.read_prmtop(field(top).c_str(), &parm, &read);
            if (read != 0) {
                std::fprintf(stderr, "%s: cannot read %s into a record\n", e.path, top.c_str());
                return 1;
            }
        }
        const std::string log = run_log_of([&] {
            if (record)
                e.setup2(&parm, x.data(), box, &in, nullptr, &ierr);
            else
                e.setup(field(top).c_str(), x.data(), box, &in, nullptr, &ierr);
        });
        e.is_setup(&flag);
        const bool ok =
            accepted ? ierr == 0 && flag == 1 : ierr == 1 && flag == 0 && log == refusal(e.les);
        if (!ok) {
            std::fprintf(stderr, "%s, %s from its %s: ierr %d, set up %d, run log:\n%s\n", e.path,
                         system.c_str(), road, ierr, flag, log.c_str());
            ++bad;
        }
        e.cleanup();
    }
    return bad;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    Engine engines[2];
    engines[0].path = argv[1];
    engines[1].path = argv[2];
    engines[1].les = 1;
    const std::string data = argv[3];
    int bad = 0;
    for (Engine& e : engines) {
        if (!load(e))
            return 1;
        if (e.build_is_les() != e.les) {
            std::fprintf(stderr, "%s reports les=%d, expected %d\n", e.path, e.build_is_les(),
                         e.les);
            ++bad;
        }
    }
    for (const Engine& e : engines) {
        bad += check_setups(e, data, "ala2_gas", e.les == 0);
        bad += check_setups(e, data, "les/ala2_gas_les3", e.les == 1);
    }
    if (bad == 0)
        std::puts("both engine builds answer for themselves");
    return bad == 0 ? 0 : 1;
}
