/*
 * Builds three Python types from tables that pair a member name with a field offset in an engine
 * record, and moves values between instances and such records. ready_types has to run first: it
 * fills the static type objects and the member spans that the other functions walk. Row i of a
 * table, slot i of an instance and entry i of the PyMemberDef array stand for the same member, so
 * one loop index serves all three. Instances hold Python objects, and what a script assigns is
 * checked only when one of the to_record passes converts it.
 */
#include "python/pykestro/types.h"

#include <structmember.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kestro/api/exports.h"
#include "kestro/api/kestro_input.h"
#include "kestro/core/state.h"
#include "python/pykestro/convert.h"

namespace pykestro {
namespace {

using kestro::kestro_api::Kestro_input;
using kestro::qmmm_module::Qmmm_input_options;
using kestro::state::Potential_energy_rec;

// The stringized field name becomes the Python attribute name, so renaming a field in the record
// renames the attribute too. The field must be a 32-bit integer, because four bytes are copied at
// its offset without a type check. The size of 1 is a filler that the number conversions do not
// read.
#define INTEGER(rec, f, doc)                                                                       \
    Member {                                                                                       \
#f, Kind::integer, doc, offsetof(rec, f), 1                                                \
    }
// The field must be a double: its bytes are copied with memcpy, so a float field here would
// compile and yield wrong values.
#define REAL(rec, f, doc)                                                                          \
    Member {                                                                                       \
#f, Kind::real, doc, offsetof(rec, f), 1                                                   \
    }
// The size is the whole byte width of the field, the limit handed to the text conversion. An
// optional last argument becomes the initial text, and __VA_OPT__ drops the comma when there is
// none, leaving the default of Member in place.
#define TEXT(rec, f, doc, ...)                                                                     \
    Member {                                                                                       \
#f, Kind::text, doc, offsetof(rec, f), sizeof(rec::f) __VA_OPT__(, ) __VA_ARGS__           \
    }
// The size counts entries, not bytes: an array of 40 bytes gives 10. The empty string fills the
// place of the initial text so that must_be lands in its own field.
#define INT_LIST(rec, f, doc, must_be)                                                             \
    Member {                                                                                       \
#f, Kind::int_list, doc, offsetof(rec, f), sizeof(rec::f) / sizeof(std::int32_t), "",      \
            must_be                                                                                \
    }

// Row order is slot order and also the order of conversion, so it decides which of several bad
// values in one pass is reported first.
const std::array input_members = {
    INTEGER(Kestro_input, igb, "GB model to use"),
    INTEGER(Kestro_input, alpb, "Whether to use ALPB"),
    INTEGER(Kestro_input, gbsa, "Whether to use a SASA term with GB"),
    INTEGER(Kestro_input, lj1264, "Use the 12-6-4 potential"),
    INTEGER(Kestro_input, ipb, "Use PB"),
    INTEGER(Kestro_input, inp, "PB SASA model to use"),
    INTEGER(Kestro_input, vdwmeth, "Whether to use long-range dispersion correction"),
    INTEGER(Kestro_input, ew_type,
            "Determines whether to use PME or Ewald for long-range electrostatics\n"
            "0 - Use PME\n"
            "1 - Use Ewald"),
    INTEGER(Kestro_input, ntb, "Whether PBC are present"),
    INTEGER(Kestro_input, ifqnt, "Whether to use QM/MM"),
    INTEGER(Kestro_input, jfastw, "Whether to use analytical constraint algo. for 3-pt. waters"),
    INTEGER(Kestro_input, ntf, "Which (if any) potential energy terms are omitted"),
    INTEGER(Kestro_input, ntc, "Flag to set whether or not SHAKE is used to constrain bonds"),
    INTEGER(Kestro_input, ntr, "Flag to set whether positional cartesian restraints are used"),
    INTEGER(Kestro_input, ibelly, "Flag to set whether belly are used"),
    INTEGER(Kestro_input, mask_from_ref, "Flag to set whether mask uses reference coords"),
    REAL(Kestro_input, extdiel, "External dielectric constant for GB"),
    REAL(Kestro_input, intdiel, "Internal dielectric constant for GB"),
    REAL(Kestro_input, rgbmax, "Effective radii cutoff"),
    REAL(Kestro_input, saltcon, "GB salt concentration (M)"),
    REAL(Kestro_input, cut, "Nonbonded cutoff"),
    REAL(Kestro_input, dielc, "dielectric constant"),
    REAL(Kestro_input, rdt,
         "Cutoff determining when only a single effective GB radius will\n"
         "be used when computing energies with LES"),
    REAL(Kestro_input, fswitch,
         "Distance at which the force-switch is turned on for Lennard-Jones\n"
         "interactions"),
    REAL(Kestro_input, restraint_wt, "Force constant (kcal/mol/A^2) for positional restraints"),
    TEXT(Kestro_input, restraintmask, "Mask string selecting the atoms to restrain positions of"),
    TEXT(Kestro_input, bellymask, "Mask string selecting the atoms for belly"),
    TEXT(Kestro_input, refc, "reference filename"),
};
// Stops the build when a row is lost or added without this number being changed as well.
static_assert(input_members.size() == 28);

// Every row is a real, so for this type the text and list passes find nothing to do and succeed.
const std::array energy_members = {
    REAL(Potential_energy_rec, tot, "Total potential energy"),
    REAL(Potential_energy_rec, vdw, "van der Waals energy (excluding 1-4)"),
    REAL(Potential_energy_rec, elec, "Electrostatic energy (excluding 1-4)"),
    REAL(Potential_energy_rec, gb, "Generalized Born polar solvation energy"),
    REAL(Potential_energy_rec, bond, "Bond energy"),
    REAL(Potential_energy_rec, angle, "Angle energy"),
    REAL(Potential_energy_rec, dihedral, "Dihedral energy (including impropers)"),
    REAL(Potential_energy_rec, vdw_14, "1-4 van der Waals energy"),
    REAL(Potential_energy_rec, elec_14, "1-4 electrostatic energy"),
    REAL(Potential_energy_rec, constraint, "Restraint energy"),
    REAL(Potential_energy_rec, polar, "Polarization energy (for polarized force fields)"),
    REAL(Potential_energy_rec, hbond, "Hydrogen bond (10-12 potential) energy"),
    REAL(Potential_energy_rec, surf, "Nonpolar solvation energy for implicit solvent"),
    REAL(Potential_energy_rec, scf, "QM energy"),
    REAL(Potential_energy_rec, disp, "Dispersion nonpolar solvation energy from PB"),
    REAL(Potential_energy_rec, dvdl, "DV/DL from TI"),
    REAL(Potential_energy_rec, angle_ub, "Urey-Bradley energy (CHARMM FF only)"),
    REAL(Potential_energy_rec, imp, "Improper torsion energy (CHARMM FF only)"),
    REAL(Potential_energy_rec, cmap, "Coupled torsion correction map energy (CHARMM only)"),
    REAL(Potential_energy_rec, emap, "Energy map restraint energy"),
    REAL(Potential_energy_rec, les, "LES energy"),
    REAL(Potential_energy_rec, noe, "NOE restraint energy"),
    REAL(Potential_energy_rec, pb, "PB polar solvation energy"),
    REAL(Potential_energy_rec, rism, "3D-RISM energy"),
    REAL(Potential_energy_rec, ct, "Charge-transfer energy (from charge-relocation module)"),
    REAL(Potential_energy_rec, amd_boost, "accelerated MD boost energy"),
    REAL(Potential_energy_rec, ml, "machine learning contribution to the energy"),
};
// Ties the table to the record's own count, so raising that count without adding a row here fails
// to compile.
static_assert(energy_members.size() == Potential_energy_rec::count);

using Q = Qmmm_input_options;
// The one table with list members. The three lists differ in the wording used when a value is
// refused, which lists_to_record appends to the member name.
const std::array qm_members = {
    INT_LIST(Q, iqmatoms, "List of atom indexes (starting from 1) to be treated using QM",
             "must be a list of integers"),
    INTEGER(Q, qmgb, "GB model to use for QM region (use InputOptions.igb instead)"),
    INTEGER(Q, lnk_atomic_no, "Atomic number of element to use as link atoms"),
    INTEGER(Q, ndiis_matrices, "Number of previous error matrices to use in DIIS convergence"),
    INTEGER(Q, ndiis_attempts, "Number of DIIS attempts"),
    INTEGER(Q, lnk_method, "Link atom method"),
    INTEGER(Q, qmcharge, "Charge of QM region (integer)"),
    INTEGER(Q, corecharge, "Charge of QM core region (integer)"),
    INTEGER(Q, buffercharge, "Charge of QM buffer region (integer)"),
    INTEGER(Q, spin, "Spin multiplicity"),
    INTEGER(Q, qmqmdx, "Analytical (1) or numerical (2) QM-QM derivatives"),
    INTEGER(Q, verbosity, "QM/MM verbosity (should always be 0)"),
    INTEGER(Q, printcharges, "Whether to print QM charges to stdout"),
    INTEGER(Q, printdipole, "Whether to print QM dipoles to stdout"),
    INTEGER(Q, print_eigenvalues, "Whether to print QM eigenvalues"),
    INTEGER(Q, peptide_corr, "Don't (0) or Do (1) apply a correction to peptide linkages"),
    INTEGER(Q, itrmax, "Maximum number of SCF iterations"),
    INTEGER(Q, printbondorders, "Whether to print bond orders to stdout"),
    INTEGER(Q, qmshake, "Whether to constrain H-heavy bonds in QM region using SHAKE"),
    INTEGER(Q, qmmmrij_incore, "????"),
    INTEGER(Q, qmqm_erep_incore, "????"),
    INTEGER(Q, pseudo_diag, "Whether to use pseudo-diagonalizer for Fock matrix"),
    INTEGER(Q, qm_ewald, "Whether to use Ewald in QM/MM (overridden by other settings)"),
    INTEGER(Q, qm_pme,
            "Whether to use Particle mesh Ewald in QM/MM (overridden by other settings)"),
    INTEGER(Q, kmaxqx, "Max number of k-space vectors to use in X dimension for QM PME/Ewald"),
    INTEGER(Q, kmaxqy, "Max number of k-space vectors to use in Y dimension for QM PME/Ewald"),
    INTEGER(Q, kmaxqz, "Max number of k-space vectors to use in Z dimension for QM PME/Ewald"),
    INTEGER(Q, ksqmaxq,
            "Max number of k^2 values for spherical cutoff in recip. space (QM PME/Ewald)"),
    INTEGER(Q, qmmm_int, "Controls QM-MM interactions (see VelmoTools manual)"),
    INTEGER(Q, adjust_q, "Method to control how charges are adjusted to conserve charge"),
    INTEGER(Q, tight_p_conv, "Controls tightness of convergence criteria on density matrix in SCF"),
    INTEGER(Q, diag_routine, "Controls which diagonalization routine is used for the Fock matrix"),
    INTEGER(Q, density_predict, "Initial guess method (??? -- just use default)"),
    INTEGER(Q, fock_predict, "Initial guess for the Fock matrix"),
    INTEGER(Q, vsolv, "Controls inclusion of solvent in QM region in adaptive QM/MM"),
    INTEGER(Q, dftb_maxiter, "Max number of SCF iterations for DFTB calculations"),
    INTEGER(Q, dftb_disper, "Whether to use a dispersion correction for SCC-DFTB"),
    INTEGER(Q, dftb_chg, "Type of charges to report (0 -- Mulliken or 2 -- CM3 charges)"),
    INTEGER(Q, abfqmmm, "Whether to do adaptive biased force QM/MM"),
    INTEGER(Q, hot_spot, "Whether to use hot spot-like adaptive QM/MM"),
    INTEGER(Q, qmmm_switch, "Whether to switch QM/MM non-bonded interactions"),
    INT_LIST(Q, core_iqmatoms, "List of QM atom indexes (starting from 1) in the core QM region",
             "must be a list"),
    INT_LIST(Q, buffer_iqmatoms,
             "List of QM atom indexes (starting from 1) in the buffer QM region", "must be a list"),
    REAL(Q, qmcut, "Cutoff for QM-MM nonbonded interactions"),
    REAL(Q, lnk_dis, "Bond distance for bonds with link atoms"),
    REAL(Q, scfconv, "SCF convergence criteria"),
    REAL(Q, errconv, "SCF tolerance on the error matrix"),
    REAL(Q, dftb_telec, "Electronic temperature (K) used to accelerate SCC-DFTB convergence"),
    REAL(Q, dftb_telec_step, "Step size for dftb_telec changes"),
    REAL(Q, fockp_d1, "????"),
    REAL(Q, fockp_d2, "????"),
    REAL(Q, fockp_d3, "????"),
    REAL(Q, fockp_d4, "????"),
    REAL(Q, damp, "Damping factor"),
    REAL(Q, vshift, "Level shifting control"),
    REAL(Q, kappa, "Set automatically to control salt concentration in GB calcs (do not use)"),
    REAL(Q, pseudo_diag_criteria, "Pseudo diagonalization 'convergence' criteria"),
    REAL(Q, min_heavy_mass, "Smallest atomic mass to consider as a \"heavy\" atom"),
    REAL(Q, r_switch_hi, "Distance at which switched interactions are 0 (should be qmcut)"),
    REAL(Q, r_switch_lo, "Distance at which switching function turns on (default qmcut-2)"),
    TEXT(Q, qmmask, "Velmo-style atom mask to specify QM region"),
    TEXT(Q, coremask, "Velmo-style atom mask to specify core QM region"),
    TEXT(Q, buffermask, "Velmo-style atom mask to specify buffer QM region"),
    TEXT(Q, centermask, "Velmo-style atom mask to specify center of QM region"),
    TEXT(Q, dftb_3rd_order, "Whether to use DFTB 3rd-order correction", "NONE"),
    TEXT(Q, qm_theory, "Level of QM theory to use (see VelmoTools manual for options)"),
};
static_assert(qm_members.size() == 66);

#undef INTEGER
#undef REAL
#undef TEXT
#undef INT_LIST

// Instance layout: the object header and one slot a member.
template <std::size_t N> struct Record_object { PyObject_HEAD PyObject* slot[N]; };
// The QM table is the longest, 66 rows against 28 and 27, so its length covers the slot index of
// any of the three types. A table that outgrows it needs this constant changed.
constexpr std::size_t max_members = qm_members.size();
using Any_object = Record_object<max_members>;
// The slots follow the object header whatever N is, so one offset fits all three layouts. With a
// 16-byte header and 8-byte pointers, slot 0 is at 16 and slot 3 at 40.
constexpr std::size_t slot_offset = offsetof(Any_object, slot);

// Gives a reference so that callers can fill, clear or swap the pointer in place. The index must
// stay below the member count of the object's own type: the cast claims 66 slots, but an
// InputOptions instance is allocated with 28.
PyObject*& slot(PyObject* self, std::size_t i) {
    return reinterpret_cast<Any_object*>(self)->slot[i];
}

// Declared ahead because record_new and record_dealloc need it, while its body needs the storage
// objects defined further down.
Record_type& owner(PyTypeObject* type);

// Selects the kinds that travel in both directions; texts and lists are only ever written from
// Python to the record.
bool is_number(Kind k) {
    return k == Kind::integer || k == Kind::real;
}

// Returns a new reference, or null when the object could not be made. Numbers are read from the
// record, or are 0 when the record is null. Texts and lists ignore the record and start from the
// table row alone.
PyObject* fresh_value(const Member& m, const void* record) {
    const auto* field = static_cast<const char*>(record) + m.offset;
    switch (m.kind) {
    case Kind::integer: {
        // The zero stands when there is no record. Copying bytes avoids a typed access through a
        // pointer that is known only as an offset.
        std::int32_t v = 0;
        if (record)
            std::memcpy(&v, field, sizeof v);
        return PyLong_FromLong(v);
    }
    case Kind::real: {
        double v = 0;
        if (record)
            std::memcpy(&v, field, sizeof v);
        return PyFloat_FromDouble(v);
    }
    case Kind::text:
        // The initial text is empty unless the row names one, as dftb_3rd_order does with "NONE".
        return PyUnicode_FromString(m.initial);
    case Kind::int_list: {
        // The new list has as many entries as the engine field can hold, so a script may set
        // entries in place but cannot append without passing the limit in lists_to_record.
        // PyList_New leaves the entries null, and the loop must fill them before the list is
        // handed out.
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(m.size));
        if (!list)
            return nullptr;
        // PyList_SET_ITEM takes over the reference, so the new integers are not released here.
        for (std::size_t i = 0; i < m.size; ++i)
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyLong_FromLong(0));
        return list;
    }
    }
    return nullptr;
}

// Allocation function of the three types: arguments are ignored, every member gets a fresh
// object. QmInputOptions takes its numbers from the engine's QM/MM defaults.
PyObject* record_new(PyTypeObject* type, PyObject*, PyObject*) {
    Record_type& t = owner(type);
    // Stays null for the other two types, which makes fresh_value give zeros. The smart pointer
    // releases the defaults on every return path below.
    std::unique_ptr<Qmmm_input_options> qm_defaults;
    if (&t == &qm_input_options()) {
        // The non-throwing form turns a failed allocation into a Python MemoryError instead of a
        // C++ exception passing through the interpreter's C frames.
        qm_defaults.reset(new (std::nothrow) Qmmm_input_options);
        if (!qm_defaults)
            return PyErr_NoMemory();
        // Has to run before the slot loop, which reads its numbers out of this record.
        ext_qm_kestro_input_(qm_defaults.get());
    }
    // tp_alloc zeroes the memory, so all slots start as null. The failure path in the loop depends
    // on that.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    for (std::size_t i = 0; i < t.members.size(); ++i) {
        slot(self, i) = fresh_value(t.members[i], qm_defaults.get());
        if (!slot(self, i)) {
            // Dropping the only reference runs record_dealloc on a half-filled object. If slot 5
            // failed, slots 0 to 4 are released and the null ones after them are skipped.
            Py_DECREF(self);
            return nullptr;
        }
    }
    return self;
}

// Releases the slots first and the memory last, since the slots live inside that memory. Py_CLEAR
// accepts a null slot, which occurs after a member was deleted or when record_new gave up early.
void record_dealloc(PyObject* self) {
    const Record_type& t = owner(Py_TYPE(self));
    for (std::size_t i = 0; i < t.members.size(); ++i)
        Py_CLEAR(slot(self, i));
    Py_TYPE(self)->tp_free(self);
}

// A member's current value (borrowed), or AttributeError as the interpreter reports a deleted
// member.
PyObject* member_value(PyObject* self, const Record_type& t, std::size_t i) {
    // record_new fills every slot before it returns an object, so a null here means that Python
    // code has deleted the member.
    PyObject* v = slot(self, i);
    if (!v)
        PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'",
                     Py_TYPE(self)->tp_name, t.members[i].name);
    return v;
}

// Keeps a type object beside the member definitions it points to. Both need static lifetime,
// because the interpreter goes on using these addresses after the type is readied.
template <std::size_t N> struct Type_storage {
    Record_type record{};
    // The extra entry stays zeroed and ends the list, as tp_members has no length of its own: 28
    // members take 29 entries.
    std::array<PyMemberDef, N + 1> defs{};
};

// Fills in everything PyType_Ready needs, so it must come before that call. The name, the doc text
// and the table are kept by pointer or span, not copied, and must outlive the type.
template <std::size_t N>
void describe(Type_storage<N>& s, const char* name, const char* doc,
              const std::array<Member, N>& members) {
    PyTypeObject& type = s.record.type;
    Py_SET_REFCNT(&type, 1); // a static type is never freed
    type.tp_name = name;
    type.tp_doc = doc;
    // Sized by this type's own N rather than by max_members, so a small type does not pay for 66
    // slots. With a 16-byte header and 8-byte pointers, 28 members need 16 + 28 * 8 = 240 bytes.
    type.tp_basicsize = static_cast<Py_ssize_t>(slot_offset + N * sizeof(PyObject*));
    type.tp_itemsize = 0;
    // Without Py_TPFLAGS_BASETYPE Python refuses to derive from the type. owner compares exact
    // type addresses, so with that flag a subclass of QmInputOptions would be handled with the
    // input options table.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_new = record_new;
    type.tp_dealloc = record_dealloc;
    // These offsets point into the Python instance, unlike Member::offset, which points into the
    // engine record. T_OBJECT_EX with flags 0 lets scripts read, assign and delete the member, and
    // it accepts an object of any type, which is why the to_record passes check types themselves.
    for (std::size_t i = 0; i < N; ++i)
        s.defs[i] = PyMemberDef{members[i].name, T_OBJECT_EX,
                                static_cast<Py_ssize_t>(slot_offset + i * sizeof(PyObject*)), 0,
                                members[i].doc};
    type.tp_members = s.defs.data();
    s.record.members = members;
}

// The sizes come from the tables, so describe deduces the same N from the storage and the table,
// and a mismatched pair does not compile.
Type_storage<input_members.size()> input_storage;
Type_storage<energy_members.size()> energy_storage;
Type_storage<qm_members.size()> qm_storage;

// The types take no subclasses, so an instance's type is one of the three.
Record_type& owner(PyTypeObject* type) {
    if (type == &qm_storage.record.type)
        return qm_storage.record;
    if (type == &energy_storage.record.type)
        return energy_storage.record;
    // Also the answer for a type that matches neither test, so callers must pass one of the three.
    return input_storage.record;
}

} // namespace

// This accessor and the two after it can be called at any time, but until ready_types has run the
// record has an empty member span and a type that cannot be instantiated.
Record_type& input_options() {
    return input_storage.record;
}
Record_type& energy_terms() {
    return energy_storage.record;
}
Record_type& qm_input_options() {
    return qm_storage.record;
}

// Returns false with the Python exception set when a type cannot be readied. It is meant for a
// single call: describe resets the reference count and the flags, which would disturb types
// already in use.
bool ready_types() {
    describe(input_storage, "kestro.pykestro.InputOptions", "List of kestro input options",
             input_members);
    describe(energy_storage, "kestro.pykestro.EnergyTerms", "List of kestro energy terms",
             energy_members);
    describe(qm_storage, "kestro.pykestro.QmInputOptions", "List of QM/MM input options",
             qm_members);
    // PyType_Ready turns the member definitions into attributes, so describe has to come first.
    // The first failure ends the loop, and types readied before it stay ready.
    for (Record_type* t : {&input_options(), &energy_terms(), &qm_input_options()})
        if (PyType_Ready(&t->type) < 0)
            return false;
    return true;
}

// The call reaches record_new through tp_new, so the type must be readied first. The caller owns
// the returned reference; null means an exception is set.
PyObject* new_instance(Record_type& t) {
    return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&t.type));
}

// Texts and lists keep their current values. On failure the members already visited hold new
// values and the rest their old ones, and nothing is rolled back.
bool numbers_from_record(PyObject* self, const Record_type& t, const void* record) {
    for (std::size_t i = 0; i < t.members.size(); ++i) {
        const Member& m = t.members[i];
        if (!is_number(m.kind))
            continue;
        // The new object is made before the old one is touched, so a failure leaves this member as
        // it was.
        PyObject* v = fresh_value(m, record);
        if (!v)
            return false;
        // Stores the new value before releasing the old one, because that release can run Python
        // code that reads this member. The X form accepts a null slot, so a deleted member gets a
        // value again.
        Py_XSETREF(slot(self, i), v);
    }
    return true;
}

namespace {

// Each member of a wanted kind in row order, its value kept alive while `convert` writes its
// record field (the conversion may run code that replaces the member); the first failure stops.
template <class Wanted, class Convert>
bool each_member(PyObject* self, const Record_type& t, void* record, Wanted wanted,
                 Convert convert) {
    for (std::size_t i = 0; i < t.members.size(); ++i) {
        const Member& m = t.members[i];
        // Tested before the slot is read, so a deleted member raises an error only in the pass
        // that handles its kind.
        if (!wanted(m.kind))
            continue;
        PyObject* v = member_value(self, t, i);
        if (!v)
            return false;
        Py_INCREF(v);
        const bool ok = convert(m, v, static_cast<char*>(record) + m.offset);
        Py_DECREF(v);
        // Fields converted before the failure stay written, so after a false return the record may
        // be partly updated.
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Integers and reals share one pass in table order. Each value is converted into a local first and
// copied only on success, so a refused value leaves its own field unchanged.
bool numbers_to_record(PyObject* self, const Record_type& t, void* record) {
    return each_member(self, t, record, is_number, [](const Member& m, PyObject* v, char* field) {
        if (m.kind == Kind::integer) {
            std::int32_t x = 0;
            if (!to_int32(v, m.name, x))
                return false;
            std::memcpy(field, &x, sizeof x);
        } else {
            double x = 0;
            if (!to_double(v, m.name, x))
                return false;
            std::memcpy(field, &x, sizeof x);
        }
        return true;
    });
}

// The converter receives the full byte width of the field, which is the only bound it has on what
// it may write.
bool texts_to_record(PyObject* self, const Record_type& t, void* record) {
    return each_member(
        self, t, record, [](Kind k) { return k == Kind::text; },
        [](const Member& m, PyObject* v, char* field) {
            return to_text_field(v, m.name, field, m.size);
        });
}

bool lists_to_record(PyObject* self, const Record_type& t, void* record) {
    return each_member(
        self, t, record, [](Kind k) { return k == Kind::int_list; },
        [](const Member& m, PyObject* v, char* field) {
            // Must come before the size test, since PyList_GET_SIZE does not check its argument. A
            // tuple is refused too: for iqmatoms the message reads "iqmatoms must be a list of
            // integers".
            if (!PyList_Check(v)) {
                PyErr_Format(PyExc_ValueError, "%s %s", m.name, m.must_be);
                return false;
            }
            // A list exactly as long as the field passes; one entry more is refused before
            // anything is written.
            if (static_cast<std::size_t>(PyList_GET_SIZE(v)) > m.size) {
                PyErr_Format(PyExc_ValueError, "%s is too large", m.name);
                return false;
            }
            // Passes the capacity of the field, not the length of the list. The cast fits because
            // INT_LIST counts the field in 32-bit entries.
            return to_int32_field(v, m.name, reinterpret_cast<std::int32_t*>(field), m.size);
        });
}

} // namespace pykestro
