#include "kestro/api/setup2.h"

#include <optional>
#include <span>

#include "kestro/api/setup.h"
#include "kestro/core/memory.h"
#include "kestro/input/cpparm.h"

namespace kestro::kestro_api {

void kestro_setup2(const prmtop_type::Prmtop_struct& parm, const double* coordinates,
                   const double* box, const Kestro_input& input,
                   const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr) {
    namespace mm = memory_module;
    // The record's CTITLE flag and the CHARMM and CMAP tables it holds decide the force field;
    // the record has no place for AMOEBA terms (the topology reader refuses such files).
    const Topology_road record_road{
        std::nullopt, [&](std::int32_t& e) { cpparm1(parm, e); },
        [&](std::int32_t& e) {
            cpparm2({mm::x.data(), static_cast<std::size_t>(mm::x.size())},
                    {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())},
                    {mm::ih.data(), static_cast<std::size_t>(mm::ih.size())}, parm, e);
        }};
    setup_system(record_road, coordinates, std::nullopt, box, input, qmmm_options, ierr);
}

} // namespace kestro::kestro_api
