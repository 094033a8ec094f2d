// Positions a caller hands in, through one energy call of the solvated dipeptide with particle-mesh
// Ewald: the input is a list of moves (2 bytes atom, 1 byte axis, 8 bytes a double in A), applied
// to the restart's positions. Finite positions far from their bonded partners, as a run that
// blows up makes them, either evaluate to finite terms and forces or stop the call by name; a
// refused position is a normal outcome, a crash or a non-finite result of an accepted call is a
// finding.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/api/exports.h"
#include "kestro/api/exports_python.h"
#include "kestro/api/inpcrd_reader.h"

using namespace kestro;

namespace {

const std::string data_dir = KESTRO_TEST_DATA "/ala2_water/";

std::string field(const std::string& name) {
    std::string f = name;
    f.resize(256, ' ');
    return f;
}

struct Start {
    std::vector<double> x;
    std::array<double, 6> box{};
    bool ok = false;
};

const Start& start() {
    static const Start s = [] {
        Start r;
        const std::string crd = field(data_dir + "system.crd");
        std::int32_t natom = -1, ierr = 0;
        kestro_api::get_inpcrd_natom(crd.c_str(), natom);
        if (natom <= 0)
            return r;
        r.x.resize(3 * static_cast<std::size_t>(natom));
        kestro_api::read_inpcrd_file(crd.c_str(), r.x.data(), r.box.data(), ierr);
        r.ok = ierr == 0;
        return r;
    }();
    return s;
}

// Sets the system up when no set-up is alive (a stop releases it).
bool set_up(bool& alive) {
    if (alive)
        return true;
    const Start& s = start();
    if (!s.ok)
        return false;
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    const auto n = static_cast<std::int64_t>(s.x.size());
    std::int32_t ierr = 0;
    ext_kestro_setup_guarded_(field(data_dir + "system.top").c_str(), s.x.data(), &n, s.box.data(),
                              &in, nullptr, &ierr);
    alive = ierr == 0;
    return alive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool alive = false;
    static const bool quiet = [] {
        const std::int32_t off = 0;
        ext_guarded_message_on_streams_(&off);
        return true;
    }();
    (void)quiet;
    if (!set_up(alive))
        return 0;
    std::vector<double> x = start().x;
    const std::size_t natom = x.size() / 3;
    constexpr std::size_t record = 11;
    for (std::size_t at = 0; at + record <= size; at += record) {
        const std::size_t atom = (data[at] | static_cast<std::size_t>(data[at + 1]) << 8) % natom;
        const std::size_t axis = data[at + 2] % 3;
        double move = 0;
        std::memcpy(&move, data + at + 3, sizeof move);
        x[3 * atom + axis] += move;
    }
    std::int32_t ierr = 0;
    ext_set_positions_guarded_(x.data(), &ierr);
    if (ierr == 1)
        alive = false;
    if (ierr != 0)
        return 0;
    state::Potential_energy_rec pot;
    std::vector<double> f(x.size());
    ext_energy_forces_guarded_(&pot, f.data(), &ierr);
    if (ierr != 0) {
        alive = false;
        return 0;
    }
    for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
        if (!std::isfinite(pot(k)))
            std::abort();
    for (const double v : f)
        if (!std::isfinite(v))
            std::abort();
    return 0;
}
