// The AMOEBA valence terms the engine cannot evaluate yet (torsions,
// torsion-torsion). Each reads only its counts, so the driver knows the topology holds it; once
// both its data and its user switch are on, it stops naming itself instead of adding nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestro {

class Pending_valence_term {
public:
    Pending_valence_term(std::string_view prefix, std::string_view module, std::string_view what)
        : prefix_(prefix), module_(module), what_(what) {}

    // 1 when the topology holds entries and parameter sets of the term.
    int readparm(int unit);
    void set_user_bit(int value);
    void eval(double& energy);
    void deallocate() { do_flag &= ~1; }

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0, num_params = 0;

private:
    [[noreturn]] void stop() const;
    std::string_view prefix_, module_, what_;
};

namespace amoeba_torsions {
inline Pending_valence_term term("AMOEBA_TORSION_", "amoeba_torsions", "AMOEBA torsions");
}
namespace amoeba_pitorsions {
inline Pending_valence_term term("AMOEBA_PI_TORSION_", "amoeba_pitorsions", "AMOEBA pi-torsions");
}
namespace amoeba_torsion_torsion {
inline Pending_valence_term term("AMOEBA_TORSION_TORSION_", "amoeba_torsion_torsion",
                                 "AMOEBA torsion-torsion maps");
}
namespace amoeba_stretch_torsions {
inline Pending_valence_term term("AMOEBA_STRETCH_TORSION_", "amoeba_stretch_torsions",
                                 "AMOEBA stretch-torsion coupling");
}

} // namespace kestro
