// The guarded entry points: a set-up failure and an engine stop come back as an error flag with
// the engine's message kept, the output still reaches the standard streams, and the process
// carries on with a clean engine.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports_python.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/api_systems.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;

constexpr std::array<double, 6> no_box = {0, 0, 0, 90, 90, 90};

// The text of a C entry that hands out a text and its length.
std::string text_of(void (*entry)(char*, const std::int64_t*, std::int64_t*)) {
    std::int64_t capacity = 0, length = -1;
    entry(nullptr, &capacity, &length);
    std::string text(static_cast<std::size_t>(length), '\0');
    capacity = length;
    entry(text.data(), &capacity, &length);
    return text;
}

std::string last_message() {
    return text_of(ext_last_engine_message_);
}

std::int32_t guarded_setup(const std::string& name, const std::vector<double>& x,
                           const kestro_api::Kestro_input& in, const double* box) {
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    std::int32_t ierr = -1;
    ext_kestro_setup_guarded_(name_field(name).c_str(), x.data(), &n, box, &in, nullptr, &ierr);
    return ierr;
}

using Guarded = Api_test;

// A set-up from a topology that does not exist, both streams captured.
struct Failed_setup {
    std::int32_t ierr;
    std::string out, err;
};
Failed_setup missing_topology_setup() {
    const auto x = restart_coordinates("ala2_gas");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto ierr =
        guarded_setup("/nonexistent/system.top", x, testing::gas_input(), no_box.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    return {ierr, std::move(out), ::testing::internal::GetCapturedStderr()};
}

TEST_F(Guarded, SetUpFailureKeepsTheMessageAndStillPrintsIt) {
    const auto [ierr, out, err] = missing_topology_setup();
    EXPECT_EQ(ierr, 1);
    const std::string message = last_message();
    EXPECT_NE(message.find("/nonexistent/system.top"), std::string::npos) << message;
    // Every line of the message was written where the engine wrote it.
    EXPECT_NE((out + err).find(message.substr(0, message.find('\n'))), std::string::npos);

    // A short buffer gets the first bytes; the length is always the whole.
    std::array<char, 4> head{};
    std::int64_t capacity = head.size(), length = 0;
    ext_last_engine_message_(head.data(), &capacity, &length);
    EXPECT_EQ(length, static_cast<std::int64_t>(message.size()));
    EXPECT_EQ(std::string(head.data(), head.size()), message.substr(0, 4));
}

// A host that raises the message itself keeps it off the streams; the rest still reaches them.
TEST_F(Guarded, MessageKeptOffTheStreamsWhenAsked) {
    const std::int32_t off = 0, on = 1;
    ext_guarded_message_on_streams_(&off);
    const auto [ierr, out, err] = missing_topology_setup();
    ext_guarded_message_on_streams_(&on);
    EXPECT_EQ(ierr, 1);
    EXPECT_NE(last_message().find("/nonexistent/system.top"), std::string::npos);
    EXPECT_EQ((out + err).find("/nonexistent/system.top"), std::string::npos) << out << err;
}

TEST_F(Guarded, CountOtherThanThreeNatomIsARefusedValue) {
    auto x = restart_coordinates("ala2_gas");
    x.pop_back();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guarded_setup(topology_of("ala2_gas"), x, testing::gas_input(), no_box.data()), 2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(last_message().find("65"), std::string::npos) << last_message();
}

TEST_F(Guarded, StopInTheEnergyCallReleasesTheSystem) {
    const auto gas = restart_coordinates("ala2_gas");
    ASSERT_EQ(guarded_setup(topology_of("ala2_gas"), gas, testing::gas_input(), no_box.data()), 0);
    state::Potential_energy_rec before;
    std::vector<double> f_before(gas.size());
    std::int32_t ierr = -1;
    ext_energy_forces_guarded_(&before, f_before.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    ext_kestro_cleanup_guarded_(&ierr);
    ASSERT_EQ(ierr, 0);

    // A periodic cell far smaller than the cut-off sphere cannot be evaluated.
    const auto water = restart_coordinates("ala2_water");
    kestro_api::Kestro_input pme;
    ext_pme_kestro_input_(&pme);
    const std::array<double, 6> box = {28.694, 28.694, 28.694, 90, 90, 90};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(guarded_setup(topology_of("ala2_water"), water, pme, box.data()), 0);
    const double a = 12, alpha = 90;
    ext_set_box_guarded_(&a, &a, &a, &alpha, &alpha, &alpha, &ierr);
    EXPECT_EQ(ierr, 0);
    state::Potential_energy_rec e;
    std::vector<double> f(water.size());
    ext_energy_forces_guarded_(&e, f.data(), &ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 1);
    const std::string message = last_message();
    EXPECT_FALSE(message.empty());
    EXPECT_NE(out.find(message.substr(0, message.find('\n'))), std::string::npos) << out;
    std::int32_t flag = -1;
    ext_is_setup_(&flag);
    EXPECT_EQ(flag, 0);

    // The next system starts clean.
    ASSERT_EQ(guarded_setup(topology_of("ala2_gas"), gas, testing::gas_input(), no_box.data()), 0);
    state::Potential_energy_rec after;
    std::vector<double> f_after(gas.size());
    ext_energy_forces_guarded_(&after, f_after.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(after.tot, before.tot);
    EXPECT_EQ(f_after, f_before);
    EXPECT_EQ(last_message(), message); // success leaves the last failure's message
}

} // namespace
} // namespace kestro

namespace kestro {
namespace {

std::string energy_warning() {
    return text_of(ext_energy_warning_);
}

// Finite energies beyond the blown-up limit come back with ierr 0, their warning readable on the
// C++ road and through the C entry alike; the next sound call clears it.
TEST_F(Guarded, EnergyBeyondTheLimitIsReturnedWithItsWarning) {
    auto x = restart_coordinates("ala2_gas");
    ASSERT_EQ(guarded_setup(topology_of("ala2_gas"), x, testing::gas_input(), no_box.data()), 0);
    state::Potential_energy_rec sound;
    std::vector<double> f(x.size());
    std::int32_t ierr = -1;
    ext_energy_forces_guarded_(&sound, f.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(energy_warning(), "");

    // Atom 20 0.05 A from atom 1: no bond, angle or exclusion between them.
    std::vector<double> clash = x;
    for (int d = 0; d < 3; ++d)
        clash[3 * 19 + d] = x[d] + (d == 0 ? 0.05 : 0.0);
    ext_set_positions_guarded_(clash.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    state::Potential_energy_rec e;
    ext_energy_forces_guarded_(&e, f.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_GT(e.vdw, 1e8);
    for (const double v : f)
        EXPECT_TRUE(std::isfinite(v));
    const std::string warning = energy_warning();
    EXPECT_EQ(warning.rfind("Warning: the energy call: the energy term VDWAALS = ", 0), 0u)
        << warning;
    EXPECT_EQ(warning, kestro_api::energy_warning());

    ext_set_positions_guarded_(x.data(), &ierr);
    ext_energy_forces_guarded_(&e, f.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(energy_warning(), "");
    EXPECT_EQ(e.tot, sound.tot);
}

} // namespace
} // namespace kestro
