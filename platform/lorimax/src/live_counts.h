// Live-object counts of the records the binding modules create and delete, so that their tests
// can see that every record made is released. Test programs only; the bindings never include it.
#pragma once

#include "lorimax/export.h"

#include <atomic>

namespace lorimax::live {

extern LORIMAX_EXPORT std::atomic<long> atoms;
extern LORIMAX_EXPORT std::atomic<long> molecules;
extern LORIMAX_EXPORT std::atomic<long> coordinate_infos;
extern LORIMAX_EXPORT std::atomic<long> frames;
extern LORIMAX_EXPORT std::atomic<long> topologies;
extern LORIMAX_EXPORT std::atomic<long> data_sets;
extern LORIMAX_EXPORT std::atomic<long> data_set_lists;
extern LORIMAX_EXPORT std::atomic<long> data_files;
extern LORIMAX_EXPORT std::atomic<long> data_file_lists;
extern LORIMAX_EXPORT std::atomic<long> actions;
extern LORIMAX_EXPORT std::atomic<long> analyses;
extern LORIMAX_EXPORT std::atomic<long> arg_lists;
extern LORIMAX_EXPORT std::atomic<long> atom_masks;
extern LORIMAX_EXPORT std::atomic<long> boxes;

} // namespace lorimax::live
