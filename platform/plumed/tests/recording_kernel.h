// A kernel for tests: records every command of its instances with the values it was handed,
// reports a settable interface version, adds a set bias force to every atom and to the virial's
// diagonal at each "calc", and raises the stop flag at a set step. Tests reach these functions
// with dlsym on the kernel the loader opened.
#pragma once

extern "C" {

typedef void (*recording_kernel_configure_fn)(int api_version, const double* bias_force,
                                              double virial_add, int stop_step);
typedef int (*recording_kernel_count_fn)(void);
typedef const char* (*recording_kernel_key_fn)(int index);
typedef int (*recording_kernel_size_fn)(int index);
typedef const double* (*recording_kernel_values_fn)(int index);
typedef const char* (*recording_kernel_text_fn)(int index);
}

// Commands recorded besides the interface's own: "create" and "finalize" of an instance.
// Values: integers and reals as reals; texts in the text of the record; "setPositions",
// "setForces" (as handed over, before the bias), "setMasses", "setCharges" with the atom count of
// "setNatoms"; "setBox" and "setVirial" nine reals; "getApiVersion" the version it reported.
