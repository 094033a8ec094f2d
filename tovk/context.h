// The kernel-correction model of the process and its two plain entry points.
#pragma once

#include "lib/export.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace tovk {

class KESTRO_EXPORT tovkHostContext {
public:
    // Builds the model from the control file at `path` (Init).
    explicit tovkHostContext(const char* path);
    virtual void Init(const char* path);
    virtual ~tovkHostContext();
    tovkHostContext(const tovkHostContext&) = delete;
    tovkHostContext& operator=(const tovkHostContext&) = delete;

    int n_dh = 0;
    int n_train = 0;
    double sigma2 = 0.1; // the control file's width times sqrt(2 n_dh)
    int acc_dvdl_steps = 1;
    int dvdl_count = 0;
    std::FILE* dvdl_file = nullptr; // the TI gradient log, open with weight gradients only
    double dvdl_sum = 0;
    std::vector<int> dh_atoms;
    std::vector<double> train_dof;
    std::vector<double> train_weights;
    std::optional<std::vector<double>> train_wgrads;
    std::vector<double> train_deltaene;
};

// The one model of the process; empty until tovk_init_.
extern KESTRO_EXPORT std::unique_ptr<tovkHostContext> TOVK;

} // namespace tovk

extern "C" {
// path: NUL-terminated control-file path. A second call replaces the model.
KESTRO_EXPORT int tovk_init_(const char* path);
// Adds the correction energy (kcal/mol) to *ene and its forces (kcal/(mol angstrom)) to frc;
// crd holds x, y, z (angstrom) per atom of the reference structure.
KESTRO_EXPORT void tovk_frccalc_(const double* crd, double* frc, double* ene);
}
