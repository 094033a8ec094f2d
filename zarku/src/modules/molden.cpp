/*
 * Collects per-step energies and geometries of a QM job and writes them out as Molden text
 * sections. initialize_molden sizes the record, opens the output and writes the header; during the
 * run store_scf_energy fills the current snapshot and store_geometry closes it by advancing
 * iexport_snapshot. The section writers then print to the unit held in the record, and the
 * histories cover only closed snapshots. finalize_molden comes last, since it releases the arrays
 * the writers read. Writers take the record as an argument, but the two store functions act on the
 * global zarku_molden.
 */
#include "zarku/src/modules/molden.h"

#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/files_timing.h"

namespace zarku::zarku_molden_module {

// The store functions write here directly, so this is the record that must be initialized for
// their snapshots to have room.
Zarku_molden_type zarku_molden;

namespace {

namespace u = kestro::units;
namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;

// Snapshots are held in bohr; only write_opt applies this factor, so 2.0 bohr prints as 1.058354.
constexpr double angstrom_per_bohr = 0.52917720859;

// One slot per optimisation step, or a single slot for other jobs; a maxopt of 0 still yields 1,
// so the arrays have at least one column.
int snapshot_slots() {
    const auto& job = zarku_method_module::zarku_method;
    return job.opt ? std::max(job.maxopt, 1) : 1;
}

// An array that is already allocated keeps its extents and contents. finalize_molden releases the
// arrays, which is what lets the next initialize_molden size them for a new job.
template <class T> void make(calc::Qm_array<T>& a, std::int64_t n1, std::int64_t n2 = 1) {
    if (!a.allocated())
        a.allocate(n1, n2);
}

// Complete snapshots, bounded by the arrays.
int complete(const Zarku_molden_type& rec) {
    // The slot at iexport_snapshot is still being filled, hence the minus one: 1 after
    // initialization gives 0 complete snapshots, and 4 gives 3. When every slot is used the index
    // stands one past the end and the result equals the slot count.
    return std::clamp(rec.iexport_snapshot - 1, 0, static_cast<int>(rec.nscf_snapshots.size()));
}

// Limits the stored cycle count to the rows of e_snapshots, so loops over the result stay inside
// the column.
int recorded_cycles(const Zarku_molden_type& rec, int s) {
    return std::clamp(rec.nscf_snapshots(s), 0, static_cast<int>(rec.e_snapshots.view().extent1()));
}

// Prints all nbasis orbitals of one spin set, each as label, energy, spin, occupation and
// reordered coefficients. The first `occupied` orbitals get `occupation` and the rest 0.0: with 5
// and 2.0, orbitals 1 to 5 print 2.0 and orbital 6 onwards prints 0.0.
void write_orbitals(Zarku_molden_type& rec, const calc::Qm_array<double>& co,
                    const calc::Qm_array<double>& e, int occupied, double occupation,
                    const char* sym, const char* spin) {
    const int n = bas::nbasis;
    for (int i = 1; i <= n; ++i) {
        std::string label = std::string(sym) + std::to_string(i);
        u::write(rec.iunit, "(A11)", {label});
        u::write(rec.iunit, "(\"  Ene= \",E20.10)", {e(i)});
        u::write_line(rec.iunit, std::string("  ") + spin);
        u::write(rec.iunit, "(\"  Occup= \",F10.8)", {i <= occupied ? occupation : 0.0});
        // Refills the shared work vector for each orbital; the index k printed below is therefore
        // the position in Molden order, not the program's own.
        reorder_mo_coeffs(co, i, rec.mo_work);
        for (int k = 1; k <= n; ++k)
            u::write(rec.iunit, "(I4,F15.10)", {k, rec.mo_work[static_cast<std::size_t>(k - 1)]});
    }
}

} // namespace

// Must run before any store or writer call on the record. ierr comes from zarku_open, and on
// failure the arrays are already made but no header is written.
void initialize_molden(Zarku_molden_type& rec, int& ierr) {
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const int natom = zarku_molspec_module::natom;
    const int nopt = snapshot_slots();
    rec.iexport_snapshot = 1;
    rec.iunit = zarku_files_module::imoldenfile;
    rec.natom = natom;
    rec.optimizing = zarku_method_module::zarku_method.opt;
    if (rec.atom_symbol.size() != static_cast<std::size_t>(natom))
        rec.atom_symbol.assign(static_cast<std::size_t>(natom), kestro::Fixed_text<2>("XX"));
    make(rec.nscf_snapshots, nopt);
    make(rec.e_snapshots, std::max(zarku_method_module::zarku_method.maxscf, 1), nopt);
    // Three rows per atom; the lower bound of one atom keeps the extent positive for an empty
    // molecule.
    make(rec.xyz_snapshots, 3 * static_cast<std::int64_t>(std::max(natom, 1)), nopt);
    for (int i = 0; i < natom; ++i) {
        const int z = mol.atomicno[static_cast<std::size_t>(i)];
        // The atomic number is clamped because it indexes the symbol table directly.
        rec.atom_symbol[static_cast<std::size_t>(i)] =
            zarku_constants_module::symbol[static_cast<std::size_t>(
                std::clamp(z, 0, zarku_constants_module::max_atomic_number))];
    }
    zarku_open(rec.iunit, zarku_files_module::moldenfilename.view(), "UNKNOWN", "FORMATTED",
               "REWIND", true, ierr);
    if (ierr != 0)
        return;
    u::write_line(rec.iunit, "[Molden Format]");
}

// Prints the current geometry, or for an optimisation the last complete snapshot. An optimisation
// therefore needs at least one store_geometry call first, otherwise the job stops with ierr set to
// 1.
void write_coordinates(Zarku_molden_type& rec, int& ierr) {
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const double* xyz = zarku_molspec_module::xyz.data();
    if (rec.optimizing) {
        const int s = complete(rec);
        // The atom loop also indexes mol.atomicno, so the record may not claim more atoms than the
        // molecule has.
        if (s < 1 || rec.natom > zarku_molspec_module::natom) {
            ierr = 1;
            zarku_exception_module::stop_with_error(
                "write_coordinates: an optimisation has no recorded geometry to write");
        }
        // A snapshot column holds x, y, z of successive atoms contiguously, the same layout as the
        // live xyz, so one pointer serves both cases.
        xyz = &rec.xyz_snapshots(1, s);
    }
    u::write_line(rec.iunit, "[Atoms] (AU)");
    for (int i = 1; i <= rec.natom; ++i) {
        const double* r = xyz + 3 * (i - 1);
        u::write(rec.iunit, "(2x,A2,4x,I5,4x,I3,3(2x,F20.10))",
                 {rec.atom_symbol[static_cast<std::size_t>(i - 1)].view(), i,
                  mol.atomicno[static_cast<std::size_t>(i - 1)], r[0], r[1], r[2]});
    }
}

// Lists each atom's shells with their primitives. The shell type equals its number of Cartesian
// functions: 1 for s, 3 for p, 4 for combined s and p, 6 for d, 10 for f; a shell of another type
// prints nothing.
void write_basis_info(int unit, int&) {
    const auto& b = bas::zarku_basis;
    const int natom = zarku_molspec_module::natom;
    auto primitives = [&](int s, int f, const char* kind) {
        const int np = b.kprim[static_cast<std::size_t>(s - 1)];
        u::write(unit, std::string("(2x,\"") + kind + "\",4x,I2)", {np});
        for (int j = 1; j <= np; ++j) {
            // Exponents and coefficients are flat arrays with max_primitives entries per
            // contraction f, counted from 1: primitive 2 of contraction 3 sits at 1 + 2 *
            // max_primitives.
            const std::size_t at = static_cast<std::size_t>(j - 1) +
                                   static_cast<std::size_t>(bas::max_primitives) * (f - 1);
            u::write(unit, "(2E20.10)", {b.prim_expo[at], b.raw_coeff[at]});
        }
    };
    u::write_line(unit, "[GTO] (AU)");
    for (int a = 1; a <= natom; ++a) {
        u::write(unit, "(2x,I5)", {a});
        // Scans all shells for those centred on atom a. It is called three times per atom, which
        // fixes the printed order: s shells, then combined shells, then p, d and f in shell order.
        auto each = [&](auto take) {
            for (int s = 1; s <= bas::nshell; ++s)
                if (b.katom[static_cast<std::size_t>(s - 1)] == a)
                    take(s, b.ktype[static_cast<std::size_t>(s - 1)],
                         b.ksumtype[static_cast<std::size_t>(s - 1)]);
        };
        each([&](int s, int t, int f) {
            if (t == 1)
                primitives(s, f, "s");
        });
        each([&](int s, int t, int f) {
            // A combined shell owns two consecutive contractions, s at f and p at f + 1, and is
            // printed as two separate shells.
            if (t == 4) {
                primitives(s, f, "s");
                primitives(s, f + 1, "p");
            }
        });
        each([&](int s, int t, int f) {
            if (t == 3)
                primitives(s, f, "p");
            else if (t == 6)
                primitives(s, f, "d");
            else if (t == 10)
                primitives(s, f, "f");
        });
        // A blank line ends an atom's shell list in the Molden format.
        u::write_line(unit, "");
    }
}

void write_mo(Zarku_molden_type& rec, int&) {
    const auto& q = calc::zarku_qm_struct;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    u::write_line(rec.iunit, "[MO]");
    rec.mo_work.assign(static_cast<std::size_t>(bas::nbasis), 0.0);
    // Restricted jobs have one orbital set holding electron pairs, so 10 electrons fill 5 orbitals
    // with 2.0 each. Unrestricted jobs print two sets with single occupation.
    if (!zarku_method_module::zarku_method.unrst) {
        write_orbitals(rec, q.co, q.E, mol.nelec / 2, 2.0, "  Sym= a", "Spin= Alpha");
    } else {
        write_orbitals(rec, q.co, q.E, mol.nelec, 1.0, "  Sym= a", "Spin= Alpha");
        write_orbitals(rec, q.cob, q.Eb, mol.nelecb, 1.0, "  Sym= b", "Spin= Beta");
    }
    rec.mo_work.clear();
    rec.mo_work.shrink_to_fit();
}

// Prints the cycle energies of each complete snapshot; energies of a snapshot that store_geometry
// has not closed are left out.
void write_scf(Zarku_molden_type& rec, int&) {
    u::write_line(rec.iunit, "[SCFCONV]");
    const int last = complete(rec);
    for (int s = 1; s <= last; ++s) {
        // The first test wins, so a lone snapshot is labelled scf-first, not scf-last.
        const char* label = s == 1 ? "scf-first" : (s == last ? "scf-last" : "scf");
        const int n = recorded_cycles(rec, s);
        u::write(rec.iunit, "(2x,a,2x,I3,2x,\"THROUGH\",2x,I3)", {label, 1, n});
        for (int j = 1; j <= n; ++j)
            u::write(rec.iunit, "(2x,E16.10)", {rec.e_snapshots(j, s)});
    }
}

void write_opt(Zarku_molden_type& rec, int&) {
    const int last = complete(rec);
    u::write_line(rec.iunit, "[GEOCONV]");
    u::write_line(rec.iunit, "energy");
    for (int s = 1; s <= last; ++s) {
        const int n = recorded_cycles(rec, s);
        // The last recorded cycle supplies the energy of the step; a step without cycles prints
        // 0.0 so that energies and geometries stay paired one to one.
        u::write(rec.iunit, "(2x,E16.10)", {n > 0 ? rec.e_snapshots(n, s) : 0.0});
    }
    u::write_line(rec.iunit, "[GEOMETRIES] (XYZ)");
    for (int s = 1; s <= last; ++s) {
        u::write(rec.iunit, "(2x,I5)", {rec.natom});
        u::write_line(rec.iunit, "");
        for (int i = 1; i <= rec.natom; ++i) {
            // Row 3i - 2 is the x of atom i, with y and z right behind it: atom 2 starts at row 4.
            const double* r = &rec.xyz_snapshots(3 * i - 2, s);
            u::write(rec.iunit, "(A2,2x,3F14.6)",
                     {rec.atom_symbol[static_cast<std::size_t>(i - 1)].view(),
                      r[0] * angstrom_per_bohr, r[1] * angstrom_per_bohr,
                      r[2] * angstrom_per_bohr});
        }
    }
}

void finalize_molden(Zarku_molden_type& rec, int&) {
    rec.atom_symbol.clear();
    for (auto* a : {&rec.e_snapshots, &rec.xyz_snapshots})
        if (a->allocated())
            a->release();
    if (rec.nscf_snapshots.allocated())
        rec.nscf_snapshots.release();
    // Closing depends on the unit being open, so the call also works after a failed open or a
    // repeated finalize.
    if (rec.iunit > 0 && u::is_open(rec.iunit))
        u::close(rec.iunit);
}

void reorder_mo_coeffs(const calc::Qm_array<double>& co, int iorb, std::vector<double>& out) {
    // Entry p is the 1-based place, within the program's block, of the function Molden wants at p.
    // A d block starting at k = 5 fills output 5 to 10 from coefficients 5, 7, 10, 6, 8, 9.
    static constexpr int d_order[6] = {1, 3, 6, 2, 4, 5};
    static constexpr int f_order[10] = {1, 4, 10, 3, 2, 5, 8, 9, 7, 6};
    const int n = bas::nbasis;
    out.resize(static_cast<std::size_t>(n));
    const auto itype = bas::itype_view();
    for (int k = 1; k <= n;) {
        const int lx = itype(1, k);
        // lx is tested only at the start of a block: 2 begins a d block, 3 an f block. Stepping
        // over the whole block keeps its later functions from being taken for a new start, and the
        // bound check keeps the reads within nbasis; everything else is copied in place.
        if (lx == 2 && k + 5 <= n) {
            for (int p = 0; p < 6; ++p)
                out[static_cast<std::size_t>(k - 1 + p)] = co(k - 1 + d_order[p], iorb);
            k += 6;
        } else if (lx == 3 && k + 9 <= n) {
            for (int p = 0; p < 10; ++p)
                out[static_cast<std::size_t>(k - 1 + p)] = co(k - 1 + f_order[p], iorb);
            k += 10;
        } else {
            out[static_cast<std::size_t>(k - 1)] = co(k, iorb);
            ++k;
        }
    }
}

// Call this before store_geometry of the same step, which moves on to the next slot. A cycle or
// snapshot outside the arrays stops the job.
void store_scf_energy(int cycle, double energy) {
    auto& rec = zarku_molden;
    const int s = rec.iexport_snapshot;
    if (s < 1 || s > rec.nscf_snapshots.size() || cycle < 1 ||
        cycle > rec.e_snapshots.view().extent1())
        zarku_exception_module::stop_with_error(
            "store_scf_energy: SCF cycle " + std::to_string(cycle) + " of snapshot " +
            std::to_string(s) + " is outside the Molden record");
    rec.e_snapshots(cycle, s) = energy;
    // The count is simply the latest cycle number, so cycles should arrive as 1, 2, 3 and so on;
    // storing cycle 3 after cycle 5 would cut the record to 3.
    rec.nscf_snapshots(s) = cycle;
}

void store_geometry() {
    auto& rec = zarku_molden;
    const int s = rec.iexport_snapshot;
    const int natom = zarku_molspec_module::natom;
    if (s < 1 || s > rec.xyz_snapshots.view().extent2() ||
        3 * natom > rec.xyz_snapshots.view().extent1())
        zarku_exception_module::stop_with_error("store_geometry: snapshot " + std::to_string(s) +
                                                " is outside the Molden record");
    std::copy(zarku_molspec_module::xyz.begin(), zarku_molspec_module::xyz.begin() + 3 * natom,
              &rec.xyz_snapshots(1, s));
    // Advancing the index is what makes the snapshot visible to the writers, so it follows the
    // copy.
    ++rec.iexport_snapshot;
}

} // namespace zarku::zarku_molden_module
