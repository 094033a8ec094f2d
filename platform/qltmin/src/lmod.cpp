// LMOD: a Monte Carlo search over minima. Each iteration moves the current minimum at random,
// asks for the moved structure to be minimised and accepts the new minimum by the Metropolis
// rule; the lowest distinct minima are kept in the conformation library.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "fail_hook.h"
#include "qltmin/qltmin.h"

namespace {

// In start the next energy belongs to the minimised input structure, in search to a minimised
// random move.
enum class Phase { start, search };

struct Kept {
    double energy;
    std::vector<double> x;
};

struct Search {
    // Coordinates, three per atom.
    std::size_t n = 0;
    int iterations = 0, iteration = 0;
    int conflib_size = 1;
    // Capacity of the trajectory in frames, and the next frame to write.
    std::size_t frames = 0, frame = 0;
    double window = 0, separation = 0, temperature = 1, step_min = 0, step_max = 0;
    int method = 1;
    Phase phase = Phase::start;
    std::mt19937_64 random;
    // Energy and coordinates of the current minimum, from which the next move departs. It can lie
    // above the lowest kept one after an uphill acceptance.
    double e = 0;
    std::vector<double> x;
    std::vector<Kept> kept; // lowest first
};

// Lives outside lmodc_ because the function returns at every request and must resume where it
// stopped.
Search search;

double rms_distance(const std::vector<double>& a, const double* b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    // The sum is divided by the number of atoms, not coordinates: two atoms each shifted by 1
    // along one axis are sqrt(2 / 2) = 1 apart. Nothing is superimposed first, so a shifted copy
    // counts as different.
    return std::sqrt(s / static_cast<double>(a.size() / 3));
}

// Files the minimum at x: a near twin is replaced only by a lower one.
void keep(Search& s, double e, const double* x, double* conflib) {
    for (std::size_t k = 0; k < s.kept.size(); ++k)
        if (rms_distance(s.kept[k].x, x) < s.separation) {
            // An equal energy returns as well, so finding a stored minimum again leaves the
            // library untouched.
            if (e >= s.kept[k].energy)
                return;
            s.kept.erase(s.kept.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    // Inserting before the first strictly higher energy keeps the list sorted; among equals the
    // older entry stays in front.
    const auto at = std::find_if(s.kept.begin(), s.kept.end(),
                                 [e](const Kept& k) { return e < k.energy; });
    s.kept.insert(at, Kept{e, std::vector<double>(x, x + s.n)});
    // The list may hold one entry too many for a moment. With four places taken, a fifth minimum
    // that is the highest is inserted last and dropped again here.
    if (static_cast<int>(s.kept.size()) > s.conflib_size)
        s.kept.pop_back();
    // A window of zero or less sets no limit. With a lowest energy of -10 and a window of 3,
    // entries above -7 are dropped from the back.
    if (s.window > 0)
        while (s.kept.size() > 1 && s.kept.back().energy > s.kept.front().energy + s.window)
            s.kept.pop_back();
    // An insertion shifts the entries behind it, so the caller's array is written again from the
    // first slot.
    for (std::size_t k = 0; k < s.kept.size(); ++k)
        std::copy(s.kept[k].x.begin(), s.kept[k].x.end(), conflib + k * s.n);
}

void record(Search& s, double* trajectory) {
    // The bound keeps writes inside the frames that frames_of allows for the caller's array.
    if (s.frame < s.frames)
        std::copy(s.x.begin(), s.x.end(), trajectory + s.frame++ * s.n);
}

// A random direction, scaled so the atom that moves most moves by a step drawn in
// [step_min, step_max].
void move(Search& s, double* x) {
    // Built anew for each move, so the numbers drawn depend on the engine's state alone.
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(s.step_min, s.step_max);
    std::vector<double> d(s.n);
    double largest = 0;
    // Three independent normal components give each atom a direction with no preferred axis.
    for (std::size_t i = 0; i < s.n; i += 3) {
        for (std::size_t c = 0; c < 3; ++c)
            d[i + c] = normal(s.random);
        largest = std::max(largest, std::hypot(d[i], d[i + 1], d[i + 2]));
    }
    // If the largest atom displacement is 2.5 and the step drawn is 5, the scale is 2 and the
    // other atoms move in proportion. The test avoids a division by zero.
    const double scale = largest > 0 ? uniform(s.random) / largest : 0.0;
    // The move starts from s.x, because x still holds the last minimised structure, which may have
    // been rejected.
    for (std::size_t i = 0; i < s.n; ++i)
        x[i] = s.x[i] + scale * d[i];
}

std::size_t frames_of(int iterations, int explored, int moves, int verbosity) {
    // With 3 explored modes, 12 iterations and no moves this gives 4 * 12 * 3 = 144 frames;
    // otherwise 12 iterations give 13, the start included.
    if (verbosity == 5)
        return static_cast<std::size_t>(explored + 1) * static_cast<std::size_t>(iterations) *
               static_cast<std::size_t>(4 * moves + 3);
    return static_cast<std::size_t>(iterations) + 1;
}

} // namespace

extern "C" double lmodc_(
    const std::int32_t* iterations, const std::int32_t* /*total_low_modes*/,
    const std::int32_t* explored_low_modes, const std::int32_t* /*free_rotrans_modes*/,
    const std::int32_t* natom, double* x, const double* energy, const double* /*gradient*/,
    const std::int32_t* conflib_size, const double* energy_window, const double* separation,
    double* conflib, double* trajectory, const std::int32_t* /*eigenvector_recalc*/,
    const std::int32_t* /*arnoldi_dimension*/, const std::int32_t* /*restart_frequency*/,
    const std::int32_t* /*restart_pool*/, const std::int32_t* monte_carlo_method,
    const double* temperature, const double* step_min, const double* step_max,
    const std::int32_t* moves, const std::int32_t* /*ligands*/,
    const std::int32_t* /*lig_start*/, const std::int32_t* /*lig_end*/,
    const std::int32_t* /*ligand_frequency*/, const std::int32_t* /*ligand_moves*/,
    const double* /*tr_min*/, const double* /*tr_max*/, const std::int32_t* /*lig_cent*/,
    const double* /*rot_min*/, const double* /*rot_max*/, const std::int32_t* seed,
    const std::int32_t* verbosity, double* calls, std::int32_t* /*spare*/,
    std::int32_t* request, std::int32_t* status) {
    const qltmin::Request_note note(2, request);
    Search& s = search;
    // The caller's counter doubles as the start signal: it must be 0 on the first call of a run
    // and left alone until the run ends.
    const bool start = *calls == 0;
    *calls += 1;
    // Taken before the arguments are looked at, so an armed failure wins over a bad argument.
    if (const std::int32_t f = qltmin::take_failure(2); f < 0) {
        *status = f;
        *request = 0;
        return 0;
    }
    if (start) {
        // The temperature must be positive because it divides the rise in energy, and the step
        // limits must be in order for the uniform distribution.
        const bool ok = *natom >= 1 && *natom <= 100000000 && *iterations >= 0 &&
                        *conflib_size >= 1 && *explored_low_modes >= 0 && *moves >= 0 &&
                        std::isfinite(*separation) && std::isfinite(*energy_window) &&
                        std::isfinite(*temperature) && *temperature > 0 &&
                        std::isfinite(*step_min) && std::isfinite(*step_max) && *step_min >= 0 &&
                        *step_min <= *step_max && *monte_carlo_method >= 1 &&
                        *monte_carlo_method <= 3 && conflib && trajectory;
        if (!ok) {
            *status = -2;
            *request = 0;
            return 0;
        }
        // Drops the minima, phase and counters of an earlier run.
        s = Search{};
        s.n = 3 * static_cast<std::size_t>(*natom);
        s.iterations = *iterations;
        s.conflib_size = *conflib_size;
        s.frames = frames_of(*iterations, *explored_low_modes, *moves, *verbosity);
        s.window = *energy_window;
        s.separation = *separation;
        s.temperature = *temperature;
        s.step_min = *step_min;
        s.step_max = *step_max;
        s.method = *monte_carlo_method;
        // Passing through 32 unsigned bits keeps a negative seed from being sign-extended: -1
        // seeds with 4294967295.
        s.random.seed(static_cast<std::uint64_t>(static_cast<std::uint32_t>(*seed)));
        *status = 0;
        *request = 7;
        return 0;
    }
    // Checked before anything is filed, since a NaN would break the ordering of the library.
    if (!std::isfinite(*energy)) {
        *status = -3;
        *request = 0;
        return 0;
    }
    if (s.phase == Phase::start) {
        s.phase = Phase::search;
        s.x.assign(x, x + s.n);
        s.e = *energy;
        keep(s, s.e, x, conflib);
        record(s, trajectory);
    } else {
        // Metropolis with the temperature as an energy; the quench methods go downhill only.
        std::uniform_real_distribution<double> uniform;
        const double rise = *energy - s.e;
        // A number is drawn only for an uphill step under method 1. A rise of 1.5 at temperature
        // 1.5 passes with probability exp(-1), about 0.37.
        const bool accept =
            rise <= 0 || (s.method == 1 && uniform(s.random) < std::exp(-rise / s.temperature));
        // Filed before the verdict is applied, so a rejected minimum can still enter the library.
        keep(s, *energy, x, conflib);
        if (accept) {
            s.x.assign(x, x + s.n);
            s.e = *energy;
        }
        // A rejected move counts as an iteration too, and its frame repeats the current minimum.
        ++s.iteration;
        record(s, trajectory);
    }
    // With zero iterations the run ends here right after the start has been filed.
    if (s.iteration >= s.iterations) {
        *request = 0;
        return 0;
    }
    move(s, x);
    *request = 5;
    return 0;
}
