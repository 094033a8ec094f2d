// The functional library (libxc) as the QM engine uses it: functional names and numbers, one
// initialised functional at a time with its family, kind and exact-exchange fraction, and the
// library version. Every libxc call of the engine goes through here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarku::libxc {

struct Version {
    int major = 0;
    int minor = 0;
    int micro = 0;
};
Version version();

// The library's own name of functional `id` ("gga_x_b88"); nullopt when no functional has it.
std::optional<std::string> functional_name(int id);
// The id of the functional with `name` (any case); -1 when there is none.
int functional_number(std::string_view name);

// Family codes and kind codes as the library reports them.
inline constexpr int family_lda = 1;
inline constexpr int family_gga = 2;
inline constexpr int family_mgga = 4;
inline constexpr int family_hyb_gga = 32;
inline constexpr int family_hyb_mgga = 64;
inline constexpr int kind_exchange = 0;
inline constexpr int kind_correlation = 1;
inline constexpr int kind_exchange_correlation = 2;
inline constexpr int kind_kinetic = 3;

// One initialised functional; released when the object goes.
class Functional {
public:
    // ok() tells whether the library could initialise functional `id`.
    Functional(int id, bool polarized);
    ~Functional();
    Functional(const Functional&) = delete;
    Functional& operator=(const Functional&) = delete;

    bool ok() const { return ok_; }
    // Descriptive name ("Becke 88"), family, kind and exact-exchange fraction (0 for a pure
    // functional). Only valid when ok().
    std::string info_name() const;
    int family() const;
    int kind() const;
    double exx_coef() const;

    // Energy per particle and first derivatives at one point: rho (1 or 2 spin densities),
    // sigma (1 or 3 invariants; not read for an LDA), zk, vrho (1 or 2) and vsigma (1 or 3;
    // zeroed for an LDA). Only for the LDA, GGA and hybrid-GGA families.
    void exc_vxc(const double* rho, const double* sigma, double& zk, double* vrho,
                 double* vsigma) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = false;
};

} // namespace zarku::libxc
