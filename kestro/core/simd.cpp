#include "kestro/core/simd.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>

namespace kestro::simd {

namespace {

// The suite's name of a target: the AVX-512 targets under one name, the emulated 128-bit target
// as "scalar".
std::string name_of(std::int64_t t) {
    switch (t) {
    case HWY_AVX3_DL:
    case HWY_AVX3:
        return "AVX-512";
    case HWY_AVX2:
        return "AVX2";
    case HWY_SSE4:
        return "SSE4";
    case HWY_SSSE3:
        return "SSSE3";
    case HWY_EMU128:
    case HWY_SCALAR:
        return "scalar";
    default:
        return hwy::TargetName(t);
    }
}

// The processor's targets among the compiled ones, read before any target is forced.
std::int64_t processor_targets() {
    static const std::int64_t t = hwy::SupportedTargets() & HWY_TARGETS;
    return t;
}

} // namespace

std::string target_name() {
    processor_targets();
    const std::int64_t t = hwy::SupportedTargets() & HWY_TARGETS;
    return name_of(t & -t); // the lowest bit is the best target
}

std::vector<std::string> supported_targets() {
    std::vector<std::string> names;
    for (std::int64_t t = processor_targets(); t != 0; t &= t - 1) {
        const std::string n = name_of(t & -t);
        if (names.empty() || names.back() != n)
            names.push_back(n);
    }
    return names;
}

bool force_target(std::string_view name, std::string& message) {
    const std::int64_t have = processor_targets();
    std::int64_t chosen = 0;
    if (!name.empty()) {
        bool compiled = false;
        for (std::int64_t t = HWY_TARGETS; t != 0; t &= t - 1)
            if (name_of(t & -t) == name) {
                compiled = true;
                if (chosen == 0 && (have & (t & -t)) != 0)
                    chosen = t & -t;
            }
        if (!compiled) {
            message = "vector target " + std::string(name) + " is not one this build has";
            return false;
        }
        if (chosen == 0) {
            message = "vector target " + std::string(name) + " is not supported by this processor";
            return false;
        }
    }
    hwy::SetSupportedTargetsForTest(chosen);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    return true;
}

} // namespace kestro::simd
