// Test support: an AMOEBA test system's topology open on the topology unit with the atom count
// set, and the stop of a call with what it wrote on the run log.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_nonbond_modules.h"
#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/core/memory.h"
#include "lib/nxtsec.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro::testing {

constexpr int amoeba_topology_unit = 8;

// The exit status of f (-1: it returned) and what it wrote on the run log.
template <class F> std::pair<int, std::string> stop_of(F&& f) {
    Unit_capture log(6);
    const int status = exit_status_of(f);
    return {status, log.text()};
}

// The system's topology written and open on unit 8 for the life of the object.
class Open_amoeba_topology {
public:
    explicit Open_amoeba_topology(const Amoeba_system& s) : path_(write_amoeba_topology(s, "am")) {
        memory_module::memory.natom = s.natom();
        EXPECT_TRUE(units::open(amoeba_topology_unit, path_, units::Status::old_file,
                                units::Form::formatted, units::Position::rewind));
        nxtsec_reset();
    }
    Open_amoeba_topology(const Open_amoeba_topology&) = delete;
    Open_amoeba_topology& operator=(const Open_amoeba_topology&) = delete;
    ~Open_amoeba_topology() {
        if (units::is_open(amoeba_topology_unit))
            units::close(amoeba_topology_unit);
        std::remove(path_.c_str());
        nxtsec_reset();
    }

private:
    std::string path_;
};

// The AMOEBA options at their load values, every term released with its switches off, and the
// nonbonded entries of a system without nonbonded data.
inline void reset_amoeba() {
    namespace o = amoeba_mdin;
    amoeba_interface::amoeba_deallocate();
    o::iamoeba = 0;
    o::am_nbead = 1;
    o::beeman_integrator = 0;
    o::ee_dsum_cut = 7.0;
    o::do_amoeba_valence = o::do_amoeba_nonbond = 1;
    o::amoeba_verbose = 0;
    o::sor_coefficient = 0.75;
    o::dipole_scf_tol = 0.01;
    o::dipole_scf_iter_max = 50;
    o::dipole_scf_use_cg = 0;
    o::dipole_scf_cg_niter = 4;
    o::ee_damped_cut = 4.5;
    o::thole_expon_coeff = 0.39;
    o::vdw_taper = 0.9;
    o::do_vdw_taper = o::do_vdw_longrange = 1;
    o::compress = 4.6e-05;
    o::soft_lambda = 1.0;
    o::soft_alpha = 0.5;
    o::soft_expo = 4.0;
    o::vdw_longrange_lambda = 1.0;
    for (std::int32_t* v : {&o::do_bond, &o::do_ureyb, &o::do_reg_angle, &o::do_trig_angle,
                            &o::do_opbend, &o::do_torsion, &o::do_str_torsion, &o::do_pi_torsion,
                            &o::do_strbend, &o::do_torsion_torsion, &o::do_recip, &o::do_adjust,
                            &o::do_direct, &o::do_self, &o::do_vdw, &o::do_induced})
        *v = 1;
    am_val_set_user_bit(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    am_nonbond_set_user_bit(0, 0, 0, 0, 0, 0);
    amoeba_interface::nonbond_modules = amoeba_interface::built_nonbond_modules();
}

} // namespace kestro::testing
