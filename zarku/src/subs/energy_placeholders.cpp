/*
 * Joins a routine name and a description into one message and ends the job with it through
 * stop_with_error.
 */
#include "zarku/src/subs/energy_placeholders.h"

#include <string>

#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

void not_implemented(std::string_view routine, std::string_view what) {
    zarku_exception_module::stop_with_error(std::string(routine) +
                                            ": not implemented yet: " + std::string(what));
}

} // namespace zarku
