#include "zarku/src/subs/energy_placeholders.h"

#include <string>

#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

void not_implemented(std::string_view routine, std::string_view what) {
    zarku_exception_module::stop_with_error(std::string(routine) +
                                            ": not implemented yet: " + std::string(what));
}

// Every function below is a stand-in: its caller only reaches it with the stage's switch on.

void zarku_dftd3_module::calculate_dispersion_energy(int&) {
    not_implemented("calculate_dispersion_energy", "dispersion correction");
}

} // namespace zarku
