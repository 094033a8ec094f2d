/*
 * Takes just the entry and parameter counts of a valence term and halts the run when do_flag
 * reaches 3; testing in both readparm and eval catches a user bit set before or after the read.
 */
#include "kestro/amoeba/amoeba_valence_pending.h"

#include <string>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"

namespace kestro {

void Pending_valence_term::stop() const {
    not_implemented(std::string(module_),
                    std::string(what_) + " (switch the term off in the &amoeba group)");
}

int Pending_valence_term::readparm(int unit) {
    num_list = amoeba_get_numlist(prefix_, unit);
    // An empty list skips the parameter lookup altogether.
    num_params = num_list < 1 ? 0 : am_val_get_num_params(prefix_, unit);
    if (num_list < 1 || num_params < 1) {
        do_flag &= ~1;
        return 0;
    }
    do_flag |= 1;
    if (do_flag == 3)
        stop();
    return 1;
}

void Pending_valence_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Pending_valence_term::eval(double& /*energy*/) {
    if (do_flag == 3)
        stop();
}

} // namespace kestro
