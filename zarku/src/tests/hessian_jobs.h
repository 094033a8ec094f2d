// Test support of the Hessian tests: job files of small molecules written in a scratch folder,
// run through the stand-alone job's own steps up to the Hessian so the Hessian record can be
// read before the shutdown frees it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/hessian.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/job_folder.h"

namespace zarku::testing {

struct Xyz_atom {
    std::string symbol;
    double x, y, z; // bohr
};

// The atom lines of a job file (Å) for positions in bohr.
inline std::string atom_lines(const std::vector<Xyz_atom>& atoms) {
    std::string text;
    for (const Xyz_atom& a : atoms) {
        char line[160];
        const double b = zarku_molspec_module::angstrom_to_bohr;
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", a.symbol.c_str(), a.x / b,
                      a.y / b, a.z / b);
        text += line;
    }
    return text;
}

// Tight SCF and screening, so the gradient differences carry the Hessian to 1e-8.
inline const std::string tight = " DENSERMS=1.0E-12 CUTOFF=1.0E-14";

// A file of tests/data/qm_reference.
inline std::string reference_text(const std::string& name) {
    return file_text(std::filesystem::path(KESTRO_TEST_DATA) / "qm_reference" / name);
}

// The atoms of a psi4 input's molecule block (bohr), "@mass" suffixes dropped.
inline std::vector<Xyz_atom> psi4_molecule(const std::string& input) {
    std::istringstream in(input);
    std::vector<Xyz_atom> atoms;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "0 1") {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line.rfind("symmetry", 0) == 0)
            break;
        std::istringstream f(line);
        Xyz_atom a{};
        f >> a.symbol >> a.x >> a.y >> a.z;
        a.symbol = a.symbol.substr(0, a.symbol.find('@'));
        atoms.push_back(a);
    }
    return atoms;
}

// The numbers of a text in order, past words that are not numbers and lines starting "# ".
inline std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    for (std::string word; in >> word;) {
        if (word == "#") {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        try {
            std::size_t used = 0;
            const double x = std::stod(word, &used);
            if (used == word.size())
                v.push_back(x);
        } catch (const std::exception&) {
        }
    }
    return v;
}

// Largest |H(i, j) - H(j, i)| of an n x n column-major matrix.
inline double asymmetry(const std::vector<double>& h, int n) {
    double m = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            m = std::max(m, std::abs(h[i + n * j] - h[j + n * i]));
    return m;
}

// Largest sum over the atoms of one axis, along rows and along columns: a rigid translation
// changes neither energy nor gradient.
inline double translation_sum(const std::vector<double>& h, int n) {
    double m = 0.0;
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) {
            double row = 0.0, column = 0.0;
            for (int a = 0; a < n / 3; ++a) {
                row += h[k + n * (3 * a + c)];
                column += h[(3 * a + c) + n * k];
            }
            m = std::max({m, std::abs(row), std::abs(column)});
        }
    return m;
}

// The wavenumbers of a job output, in printed order.
inline std::vector<double> wavenumbers(const std::string& out) {
    const std::string head = " THE HARMONIC FREQUENCIES (1/cm): \n\n";
    const auto at = out.find(head);
    if (at == std::string::npos)
        return {};
    std::istringstream in(out.substr(at + head.size()));
    std::vector<double> v;
    for (std::string line; std::getline(in, line) && !line.empty();)
        v.push_back(std::stod(line));
    return v;
}

class Hessian_job : public Job_folder {
protected:
    struct Hessian_result {
        int status = 0;
        int ierr = 0;
        std::vector<double> hessian; // 3N x 3N, column-major
        std::vector<double> xyz_before, xyz_after;
        double total_energy = 0.0;
        std::string output;
    };
    // The job's steps up to its SCF (as run_job takes them), body() on the record, then the
    // shutdown; the exit status (0 after a normal end) and mol.out.
    template <class Body>
    std::pair<int, std::string> run_steps(const std::string& keywords,
                                          const std::vector<Xyz_atom>& atoms, Body&& body) {
        write_file(dir() / "mol.in", keywords + "\n\n" + atom_lines(atoms) + "\n");
        int status = 0;
        try {
            kestro::Mexit_guard guard;
            start_job("mol.in");
            run_job_step();
            body();
            finalize(zarku_files_module::ioutfile, 0, 0);
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        return {status, file_text(dir() / "mol.out")};
    }
    // The job's steps up to calchessian, then the shutdown.
    Hessian_result hessian_of(const std::string& keywords, const std::vector<Xyz_atom>& atoms,
                              Hessian_step step = nullptr) {
        Hessian_result r;
        std::tie(r.status, r.output) = run_steps(keywords, atoms, [&] {
            r.xyz_before = zarku_molspec_module::xyz;
            const Hessian_step old = set_fdhessian_step(step);
            calchessian(r.ierr);
            set_fdhessian_step(old);
            const auto& h = zarku_calculated_module::zarku_qm_struct.hessian;
            r.hessian.assign(h.begin(), h.end());
            r.xyz_after = zarku_molspec_module::xyz;
            r.total_energy = zarku_calculated_module::zarku_qm_struct.total_energy;
        });
        return r;
    }
};

} // namespace zarku::testing
