/*
 * Logs each command into a list shared by the whole library and acts on a few of them through the
 * caller's own memory. Commands that hand over forces, virial or stop flag leave their pointers in
 * the instance, and "calc" later writes through those pointers using the shared settings. The atom
 * count must arrive before any per-atom array, since it decides how many values are read. Settings
 * and records outlive the instances, so a test can read them after finalize.
 */
#include "recording_kernel.h"

#include <array>
#include <string>
#include <vector>

#define KERNEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Record {
    std::string key, text;
    std::vector<double> values;
};

struct Config {
    int api_version = 4;
    std::array<double, 3> bias{};
    double virial_add = 0;
    // With -1, no step counted from 0 raises the stop flag.
    int stop_step = -1;
} config;

// The pointers are borrowed: the caller's arrays must stay alive until the last "calc". Those
// never handed over stay null and are skipped there.
struct Instance {
    int natoms = 0, step = 0;
    double* forces = nullptr;
    double* virial = nullptr;
    int* stop = nullptr;
};

std::vector<Record> records;

void record(const char* key, std::vector<double> values = {}, std::string text = {}) {
    records.push_back({key, std::move(text), std::move(values)});
}

// Copies the values, so what "calc" adds later does not change an earlier record. Null gives an
// empty list, and a negative count reads nothing.
std::vector<double> reals(const void* p, int n) {
    const double* d = static_cast<const double*>(p);
    return p ? std::vector<double>(d, d + (n > 0 ? n : 0)) : std::vector<double>{};
}

double integer(const void* p) {
    return p ? *static_cast<const int*>(p) : 0.0;
}

} // namespace

KERNEL_EXPORT void* plumed_kernel_create(void) {
    record("create");
    return new Instance;
}

KERNEL_EXPORT void plumed_kernel_finalize(void* p) {
    record("finalize");
    delete static_cast<Instance*>(p);
}

KERNEL_EXPORT void plumed_kernel_cmd(void* p, const char* key, void* value) {
    Instance& in = *static_cast<Instance*>(p);
    const std::string k = key;
    // Taken before the command is handled, so a new atom count applies from the next command on.
    const int n = in.natoms;
    if (k == "getApiVersion") {
        if (value)
            *static_cast<int*>(value) = config.api_version;
        record(key, {double(config.api_version)});
    } else if (k == "setRealPrecision" || k == "setStep" || k == "setNatoms") {
        record(key, {integer(value)});
        if (k == "setNatoms")
            in.natoms = static_cast<int>(integer(value));
        if (k == "setStep")
            in.step = static_cast<int>(integer(value));
    } else if (k == "setPlumedDat" || k == "setMDEngine") {
        record(key, {}, value ? static_cast<const char*>(value) : "");
    } else if (k == "setPositions" || k == "setForces") {
        record(key, reals(value, 3 * n));
        if (k == "setForces")
            in.forces = static_cast<double*>(value);
    } else if (k == "setMasses" || k == "setCharges") {
        record(key, reals(value, n));
    } else if (k == "setBox" || k == "setVirial") {
        record(key, reals(value, 9));
        if (k == "setVirial")
            in.virial = static_cast<double*>(value);
    } else if (k == "setStopFlag") {
        // The flag is recorded as it stood at hand-over; "calc" only ever sets it to 1 and never
        // resets it.
        in.stop = static_cast<int*>(value);
        record(key, {integer(value)});
    } else if (k == "calc") {
        record(key);
        // Adds to what the caller has there: with a bias of 2 along z, atom 1's z force at index 5
        // goes from 6 to 8.
        if (in.forces)
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    in.forces[3 * i + c] += config.bias[c];
        // 4 * c gives 0, 4 and 8, the diagonal of a 3 x 3 matrix stored as nine reals.
        if (in.virial)
            for (int c = 0; c < 3; ++c)
                in.virial[4 * c] += config.virial_add;
        if (in.stop && in.step == config.stop_step)
            *in.stop = 1;
    } else if (k == "init") {
        record(key);
    } else {
        // setKbT, the unit factors, setTimestep, setEnergy and anything else: one real.
        record(key, reals(value, 1));
    }
}

// Takes effect for instances already created too, as they read the shared settings at each
// command. A null bias means zero.
KERNEL_EXPORT void recording_kernel_configure(int api_version, const double* bias_force,
                                              double virial_add, int stop_step) {
    config.api_version = api_version;
    for (int c = 0; c < 3; ++c)
        config.bias[c] = bias_force ? bias_force[c] : 0.0;
    config.virial_add = virial_add;
    config.stop_step = stop_step;
    records.clear();
}

KERNEL_EXPORT int recording_kernel_count(void) {
    return static_cast<int>(records.size());
}

// An index out of range throws from at(). The pointer is good only until the next command or
// configure, since a growing list may move its strings.
KERNEL_EXPORT const char* recording_kernel_key(int i) {
    return records.at(i).key.c_str();
}

KERNEL_EXPORT int recording_kernel_size(int i) {
    return static_cast<int>(records.at(i).values.size());
}

// May be null for a record without values, so read it together with the size.
KERNEL_EXPORT const double* recording_kernel_values(int i) {
    return records.at(i).values.data();
}

KERNEL_EXPORT const char* recording_kernel_text(int i) {
    return records.at(i).text.c_str();
}
