// Opening of a job's files on their fixed units (with a backup of a file that would be
// overwritten), the engine's wall-clock reference, and the split of tasks into per-process
// blocks.
#pragma once

#include <span>
#include <string_view>

namespace zarku {

// Opens `unit` on `name` (leading and trailing blanks dropped). Letters (first character
// counts): status O old, R replace, N new, else unknown; form U unformatted, else formatted;
// position A append, else as is (rewound). An existing file is first renamed to name + "~"
// unless `keep` is set or it is opened as an old file. On failure ierr becomes 12 (backup
// failed) or the open-failure code of the unit (13 input, 14 output, 15 basis, 16 data file,
// 17 any other); on success ierr is not changed.
void zarku_open(int unit, std::string_view name, std::string_view status, std::string_view form,
                std::string_view position, bool keep, int& ierr);

// Why the last zarku_open could not move its file aside (ierr 12), naming both files:
//   "job.out" cannot be moved aside to "job.out~": Is a directory
// Empty when that open moved nothing aside or did so.
std::string_view backup_failure();

// Takes the current time of day as the reference of walltime (zero until called).
void init_ref_time();
// Seconds since the reference.
double walltime();

// Deals ntasks tasks round-robin to nprocs processes and gives each a contiguous block
// istart(p) .. iend(p) (the first ranks take the larger blocks). Needs nprocs >= 1 and
// nprocs entries in both outputs; otherwise nothing is written.
void naive_distribute(int ntasks, int nprocs, std::span<int> istart, std::span<int> iend);

} // namespace zarku
