// The global command interface of the enhanced-sampling kernel, over a kernel library loaded at
// run time. A kernel is a shared library exporting the three functions of Kernel_api below; the
// loader opens it with dlopen and hands every command of the global instance to it. Commands are
// a key and a pointer whose meaning the kernel knows from the key.
#pragma once

#define PLUMED_LOADER_EXPORT __attribute__((visibility("default")))

extern "C" {

// What a kernel exports, under exactly these names.
typedef void* (*plumed_kernel_create_fn)(void);
typedef void (*plumed_kernel_cmd_fn)(void* instance, const char* key, void* value);
typedef void (*plumed_kernel_finalize_fn)(void* instance);
#define PLUMED_KERNEL_CREATE "plumed_kernel_create"
#define PLUMED_KERNEL_CMD "plumed_kernel_cmd"
#define PLUMED_KERNEL_FINALIZE "plumed_kernel_finalize"

// Opens the kernel library at `path` (once per path; a new path replaces a kernel with no live
// instance). 0 on success; 1 on failure, with the reason in plumed_loader_error().
PLUMED_LOADER_EXPORT int plumed_loader_open(const char* path);
PLUMED_LOADER_EXPORT const char* plumed_loader_error(void);
// 1 while a kernel is open.
PLUMED_LOADER_EXPORT int plumed_loader_is_open(void);

// The global instance. Without an open kernel, create does nothing and so do the commands
// (plumed_f_ginitialized tells); finalize ends the instance.
PLUMED_LOADER_EXPORT void plumed_f_gcreate(void);
PLUMED_LOADER_EXPORT void plumed_f_gcmd(const char* key, void* value);
PLUMED_LOADER_EXPORT void plumed_f_gfinalize(void);
PLUMED_LOADER_EXPORT int plumed_f_ginitialized(void);
}
