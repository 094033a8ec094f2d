// The pykestro module: one engine system at a time, set up from a topology file, with positions,
// box, energies and forces crossing as Python objects. Every argument is checked before the
// engine sees it, and every engine call that can stop runs through the library's guarded entry
// points, so an engine error becomes a RuntimeError instead of ending the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_python.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/kestro_input.h"
#include "lib/cell_checks.h"
#include "python/pykestro/convert.h"
#include "python/pykestro/types.h"

namespace pykestro {
namespace {

// "a = 10, b = 10, ..." of a box of six values, as the engine's messages write them.
std::string box_text(const std::array<double, 6>& box) {
    // The order of the names matches the order of the six values: three lengths, then three
    // angles. A box of 10, 10, 10, 90, 90, 90 gives "a = 10, b = 10, c = 10, alpha = 90, beta =
    // 90, gamma = 90".
    static constexpr const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    std::string t;
    for (std::size_t k = 0; k < 6; ++k) {
        char v[32];
        // Ten significant digits with a sign, point and exponent stay well below 32 characters, so
        // no number is cut.
        std::snprintf(v, sizeof v, "%.10g", box[k]);
        t += std::string(k ? ", " : "") + names[k] + " = " + v;
    }
    return t;
}

using kestro::kestro_api::Kestro_input;
using kestro::qmmm_module::Qmmm_input_options;
using kestro::state::Potential_energy_rec;

// Size in bytes of the file-name fields passed to the engine. Both users refuse a name of 256
// bytes or more, so the longest one taken has 255 and leaves at least one byte of filling behind
// it.
constexpr std::size_t name_field = 256;

// 1 between a successful setup and cleanup; the engine's own flag is not consulted.
unsigned char IS_SETUP = 0;

// The buffer of the last call's forces, kept for the next: a new buffer of a large system's
// forces costs fresh pages on every call. A call made while another holds it (from a warning
// filter) makes its own.
std::vector<double> kept_forces;

// Borrows the storage of kept_forces for one call and gives it back on every way out, error
// returns included. While it is held kept_forces is empty, so a nested call allocates its own
// storage instead of overwriting forces the outer call has yet to hand out.
struct Forces_buffer {
    std::vector<double> values;
    // resize() keeps the capacity taken over: a second call for the same system neither allocates
    // nor clears anything. With n = 0 the storage is merely carried through the call and returned
    // by the destructor.
    explicit Forces_buffer(std::size_t n) : values(std::move(kept_forces)) { values.resize(n); }
    ~Forces_buffer() {
        // After nested calls two buffers come back, the inner one first. The larger one is kept,
        // so an outer buffer for 66 values does not replace an inner one for 3000.
        if (kept_forces.capacity() < values.capacity())
            kept_forces = std::move(values);
    }
    Forces_buffer(const Forces_buffer&) = delete;
    Forces_buffer& operator=(const Forces_buffer&) = delete;
};

// The last lists of forces and of positions handed out, for the next calls to fill again. The
// forces come right after the engine's call, whose threads are still spinning: they fill the
// list. Positions come when the caller asks, often after the threads went to sleep, and waking
// them costs about what they would save.
Float_lists returned_forces(true);
Float_lists returned_positions(false);

// What the module keeps between calls of one system.
void release_kept() {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<double>().swap(kept_forces);
    returned_forces.release();
    returned_positions.release();
}

// The text of a library entry that hands out a text and its length.
std::string text_of(void (*entry)(char*, const std::int64_t*, std::int64_t*)) {
    // Two calls of the same entry: the first, with no buffer and capacity 0, gets the length, the
    // second fills a string of exactly that length. Nothing that could change the text may run
    // between them. An empty text gives length 0 and an empty string.
    std::int64_t capacity = 0;
    std::int64_t length = 0;
    entry(nullptr, &capacity, &length);
    std::string text(static_cast<std::size_t>(length), '\0');
    capacity = length;
    entry(text.data(), &capacity, &length);
    return text;
}

std::string engine_message() {
    // Each caller copies the message into a string of its own right after the failed call, before
    // any other engine call or Python code can run.
    return text_of(ext_last_engine_message_);
}

void add_note(PyObject* exception, const std::string& note) {
    // An empty note is skipped, so the exception carries no blank line after its message.
    if (note.empty())
        return;
    // The "#" in the format takes the length as Py_ssize_t, which is why the cast is there and why
    // PY_SSIZE_T_CLEAN is defined ahead of Python.h.
    PyObject* r = PyObject_CallMethod(exception, "add_note", "s#", note.data(),
                                      static_cast<Py_ssize_t>(note.size()));
    // A note that cannot be attached is dropped and its error cleared: the exception it belongs to
    // matters more and is still to be raised by the caller.
    if (r)
        Py_DECREF(r);
    else
        PyErr_Clear();
}

// RuntimeError `text` with `note` attached, as an exception of the running call.
std::nullptr_t raise_runtime(const std::string& text, const std::string& note) {
    // The exception object is built by hand, since a note can be attached only to an existing
    // instance. If building it fails, the error of that failure is left set, and null still tells
    // the interpreter that the call raised.
    PyObject* exception = PyObject_CallFunction(PyExc_RuntimeError, "s#", text.data(),
                                                static_cast<Py_ssize_t>(text.size()));
    if (!exception)
        return nullptr;
    add_note(exception, note);
    // PyErr_SetObject takes a reference of its own, so the one from the constructor is dropped
    // afterwards.
    PyErr_SetObject(PyExc_RuntimeError, exception);
    Py_DECREF(exception);
    return nullptr;
}

// The engine stopped inside a call: the library has released the system.
std::nullptr_t engine_stopped() {
    // The order matters. Letting the kept lists go can destroy objects a caller has put in them
    // and so run Python code: by then the flag must already say that no system exists, and the
    // message must already be copied.
    IS_SETUP = 0;
    const std::string text = engine_message();
    release_kept();
    return raise_runtime(text, "The kestro system was released; set it up again to continue.");
}

// The engine refused a value handed in (ierr 2): ValueError with its message; nothing changed.
std::nullptr_t value_refused() {
    // IS_SETUP and the kept lists are left alone, unlike in engine_stopped: a system that was set
    // up stays usable and the caller may try again with other values.
    const std::string text = engine_message();
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

// Returning nullptr_t lets a caller write "return refuse(...)" wherever a PyObject* is expected:
// the exception is set and null returned in one statement. The message is copied into the
// exception.
std::nullptr_t refuse(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

constexpr const char* no_system = "No kestro system is currently set up!";

// pykestro.EnergyWarning: finite energies beyond the blown-up limit were returned.
PyObject* energy_warning_type = nullptr;

// An empty string means that the last energy call has nothing to warn about; energy_forces tests
// for that.
std::string energy_warning_text() {
    return text_of(ext_energy_warning_);
}

// Callers test IS_SETUP first and size their buffers from this count, 3 * natom reals: 22 atoms
// need 66.
std::int32_t engine_natom() {
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    return natom;
}

// The tuple (a, b) of two new references, which it takes over; null when either is null.
PyObject* pair_of(PyObject* a, PyObject* b) {
    // PyTuple_Pack adds references of its own, so the two handed in are dropped whether or not the
    // tuple was made. A caller can therefore pass the results of two calls unchecked: if one is
    // null, the other is freed and the exception already set goes on to Python.
    PyObject* pair = a && b ? PyTuple_Pack(2, a, b) : nullptr;
    Py_XDECREF(a);
    Py_XDECREF(b);
    return pair;
}

// Buffers of the engine calls are C++ containers; an allocation failure becomes MemoryError.
template <class Body> PyObject* checked_call(Body&& body) {
    // A C++ exception must not cross into the interpreter's C code. By the time the handler runs,
    // the body's containers have been destroyed. Only bad_alloc is turned into a Python exception
    // here, so a body must avoid calls that throw anything else, as read_coordinates does by using
    // std::error_code.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// Works in three stages: check the types and shapes, convert everything into plain records and
// vectors, then make a single engine call. A return before that call leaves the engine without a
// system, and IS_SETUP turns to 1 after success alone.
PyObject* setup(PyObject*, PyObject* args) {
    return checked_call([&]() -> PyObject* {
        // The record is filled before the arguments are read. With None for qm_options it goes to
        // the engine just as this call leaves it, so the engine is never handed a null pointer;
        // with an object, its members are written over it.
        auto qm = std::make_unique<Qmmm_input_options>();
        ext_qm_kestro_input_(qm.get());

        const char* prmtop = nullptr;
        PyObject *coordinates, *box, *options, *qm_options;
        // "s" yields a pointer into the str itself and refuses a NUL inside, so strlen below sees
        // the whole name. The pointer and the "O" objects are borrowed from args, which outlives
        // the call.
        if (!PyArg_ParseTuple(args, "sOOOO", &prmtop, &coordinates, &box, &options, &qm_options))
            return nullptr;
        if (IS_SETUP == 1)
            return refuse(PyExc_RuntimeError, "A kestro system is already set up!");
        Real_input coords;
        bool failed = false;
        // open() has three outcomes: false without an exception for an object of the wrong kind,
        // which gets its message here; true with failed set, where the exception is already in
        // place and must not be replaced; and true with values ready to read.
        if (!coords.open(coordinates, "coordinates", failed))
            return refuse(PyExc_TypeError, "2nd argument must be a list");
        if (failed)
            return nullptr;
        // The atom count is not known before the topology is read, so the shape alone is judged
        // here: (21, 3) and (66,) pass, (3, 21) does not. The number of values goes to the engine
        // with them.
        if (!coords.flat_or_rows_of_three())
            return PyErr_Format(PyExc_ValueError,
                                "coordinates must be an (natom, 3) array or a flat one of "
                                "3*natom values, not one of shape %s",
                                coords.shape_text().c_str());
        if (!PyList_Check(box))
            return refuse(PyExc_TypeError, "3rd argument must be a list");
        // PyList_GET_SIZE does not check the type, so the list test has to come first.
        if (PyList_GET_SIZE(box) != 6)
            return refuse(PyExc_ValueError, "3rd argument must have 6 elements");
        // Instances of subclasses pass too. The conversions below rely on this test, since they
        // read the object by the layout of its record type.
        if (!PyObject_TypeCheck(options, &input_options().type))
            return refuse(PyExc_TypeError, "4th argument must be of type InputOptions");
        if (qm_options != Py_None && !PyObject_TypeCheck(qm_options, &qm_input_options().type))
            return refuse(PyExc_TypeError, "5th argument must be of type QmInputOptions");

        // The record starts as zeros, so a member that no conversion writes holds 0 and not stray
        // memory.
        Kestro_input input{};
        if (!numbers_to_record(options, input_options(), &input))
            return nullptr;
        // Set after the numbers are copied, so whatever that step may have written here does not
        // survive.
        input.plj1264 = 0;
        if (!texts_to_record(options, input_options(), &input))
            return nullptr;
        if (qm_options != Py_None) {
            const Record_type& t = qm_input_options();
            // The first conversion that fails ends the chain with its own exception set; the
            // half-filled record is dropped with qm.
            if (!numbers_to_record(qm_options, t, qm.get()) ||
                !texts_to_record(qm_options, t, qm.get()) ||
                !lists_to_record(qm_options, t, qm.get()))
                return nullptr;
        }

        const Py_ssize_t ncoord = coords.size();
        // The vector is sized from the count read just before, and copy_to checks a list against
        // it again: converting an entry can run Python code that shortens or lengthens the list.
        std::vector<double> x(static_cast<std::size_t>(ncoord));
        if (!coords.copy_to(x.data(), ncoord))
            return nullptr;
        std::array<double, 6> cell{};
        Real_input box_in;
        box_in.open(box, "box", failed);
        if (!box_in.copy_to(cell.data(), 6))
            return nullptr;

        // The name is refused rather than cut, so a shortened name never opens another file.
        const std::size_t name_length = std::strlen(prmtop);
        // The length counts UTF-8 bytes, not letters: a name of 200 two-byte letters has 400 bytes
        // and is refused.
        if (name_length >= name_field)
            return refuse(PyExc_ValueError, "prmtop must be smaller than 256 characters");
        // The array starts as zeros and at most 255 bytes are copied, so the name is always
        // terminated.
        std::array<char, name_field> name{};
        std::memcpy(name.data(), prmtop, name_length);

        const std::int64_t count = ncoord;
        // Starts as a failure, here and in the other calls, so an entry that came back without
        // writing it would not pass for a success.
        std::int32_t ierr = 1;
        ext_kestro_setup_guarded_(name.data(), x.data(), &count, cell.data(), &input, qm.get(),
                                  &ierr);
        // 2 means a refused value (ValueError), any other nonzero code a failed setup
        // (RuntimeError). Neither touches IS_SETUP, which is still 0, so setup may be called
        // again. engine_stopped is not used, as its note speaks of a system that had been set up.
        if (ierr == 2)
            return value_refused();
        if (ierr != 0)
            return raise_runtime("Problem setting up kestro", engine_message());
        IS_SETUP = 1;
        Py_RETURN_NONE;
    });
}

// Whatever the engine answers, the flag ends at 0: a failure goes through engine_stopped, which
// clears it too. As there, the flag is cleared before the kept lists go, because freeing their
// items may run Python code that calls the module.
PyObject* cleanup(PyObject*, PyObject*) {
    if (IS_SETUP == 0)
        return refuse(PyExc_RuntimeError, no_system);
    std::int32_t ierr = 1;
    ext_kestro_cleanup_guarded_(&ierr);
    if (ierr != 0)
        return engine_stopped();
    IS_SETUP = 0;
    release_kept();
    Py_RETURN_NONE;
}

// Returns a new reference, or null with an exception set. An instance whose members could not all
// be written is freed, so Python never sees a partly filled one.
PyObject* input_from_record(const Kestro_input& record) {
    PyObject* options = new_instance(input_options());
    if (options && !numbers_from_record(options, input_options(), &record))
        Py_CLEAR(options);
    return options;
}

PyObject* gas_input(PyObject*, PyObject* args) {
    // "|i" leaves igb untouched when the argument is missing, so 6 is the value gas_input() uses.
    int igb = 6;
    if (!PyArg_ParseTuple(args, "|i", &igb))
        return nullptr;
    // Checked ahead of the engine's entry, which has no error code to report a bad model with.
    // gas_input(3) raises ValueError here. No system needs to be set up.
    if (!kestro::kestro_api::known_gb_model(igb))
        return refuse(PyExc_ValueError, "igb must be 0, 1, 2, 5, 6, 7, 8, or 10");
    Kestro_input record{};
    const std::int32_t gb = igb;
    ext_gas_kestro_input_(&record, &gb);
    return input_from_record(record);
}

// Like gas_input this only fills a record and copies it into a new object, so it may be called
// before setup or while a system is active.
PyObject* pme_input(PyObject*, PyObject*) {
    Kestro_input record{};
    ext_pme_kestro_input_(&record);
    return input_from_record(record);
}

PyObject* natom(PyObject*, PyObject*) {
    if (IS_SETUP == 0)
        return refuse(PyExc_RuntimeError, "Cannot query number of atoms -- no system set up");
    return PyLong_FromLong(engine_natom());
}

// The optional keyword of the calls that return positions or forces.
bool wants_array(PyObject* args, PyObject* kwargs, const char* format, bool& as_array) {
    static const char* keywords[] = {"numpy", nullptr};
    // "p" writes a C int, so the flag cannot be the caller's bool itself. It takes the truth of
    // any object: numpy=1 is true, numpy=[] false.
    int flag = 0;
    // "$" in the callers' formats makes the argument keyword-only, so energy_forces(True) raises
    // TypeError. The name after the colon appears in such messages. The cast is needed for the
    // parameter's type alone; the strings are not written to.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &flag))
        return false;
    as_array = flag != 0;
    return true;
}

// Three values make a row: 66 become an array of shape (22, 3) or a flat list of 66 floats. Either
// way the result is a new reference, or null with an exception set.
PyObject* coordinates_object(const std::vector<double>& values, bool as_array, Float_lists& lists) {
    return as_array ? float_array(values.data(), values.size() / 3)
                    : lists.list(values.data(), values.size());
}

// The engine writes the forces either into a new array's own memory or into the borrowed buffer.
// From then on the warning, the terms object and the result are made from local data, so a warning
// filter that calls back into the module does not disturb the results of this call.
PyObject* energy_forces(PyObject*, PyObject* args, PyObject* kwargs) {
    return checked_call([&]() -> PyObject* {
        bool as_array = false;
        if (!wants_array(args, kwargs, "|$p:energy_forces", as_array))
            return nullptr;
        if (IS_SETUP == 0)
            return refuse(PyExc_RuntimeError,
                          "Cannot compute energies and forces -- no system set up");
        const auto natom = static_cast<std::size_t>(engine_natom());
        // An array takes the forces straight from the engine's copy, on its threads; a list
        // from a buffer.
        Forces_buffer buffer(as_array ? 0 : 3 * natom);
        // With as_array the buffer has no elements, and empty_float_array replaces this pointer by
        // the array's data before it is used.
        double* forces = buffer.values.data();
        PyObject* array = nullptr;
        if (as_array && !(array = empty_float_array(natom, forces)))
            return nullptr;
        Potential_energy_rec energy;
        std::int32_t ierr = 1;
        ext_energy_forces_guarded_(&energy, forces, &ierr);
        // The array is still unset or half written here, so it is dropped on both branches. Code 2
        // keeps the system set up, for instance after a non-finite energy; any other code means
        // the engine has released it.
        if (ierr != 0) {
            Py_XDECREF(array);
            return ierr == 2 ? value_refused() : engine_stopped();
        }
        // A warning the caller turned into an error raises it.
        if (const std::string warning = energy_warning_text();
            !warning.empty() && PyErr_WarnEx(energy_warning_type, warning.c_str(), 1) < 0) {
            // The results are thrown away, but the system stays set up: the engine's call itself
            // succeeded.
            Py_XDECREF(array);
            return nullptr;
        }
        PyObject* terms = new_instance(energy_terms());
        if (!terms || !numbers_from_record(terms, energy_terms(), &energy)) {
            Py_XDECREF(terms);
            Py_XDECREF(array);
            return nullptr;
        }
        // pair_of takes over both references, so a list that could not be made frees terms as
        // well. The length uses the natom read before the engine's call, which is the one the
        // buffer was sized for.
        return pair_of(terms, array ? array : returned_forces.list(forces, 3 * natom));
    });
}

PyObject* set_positions(PyObject*, PyObject* args) {
    return checked_call([&]() -> PyObject* {
        PyObject* positions;
        if (!PyArg_ParseTuple(args, "O", &positions))
            return nullptr;
        if (IS_SETUP == 0)
            return refuse(PyExc_RuntimeError, no_system);
        // Must live until the engine's call has returned: for an array, the pointer handed over
        // below may lead straight into the memory whose buffer this object holds.
        Real_input in;
        bool failed = false;
        if (!in.open(positions, "coordinates", failed))
            return refuse(PyExc_TypeError, "set_positions expects a list of coordinates");
        if (failed)
            return nullptr;
        // Signed, to compare with Python's sizes: 22 atoms give 66.
        const Py_ssize_t n = 3 * static_cast<Py_ssize_t>(engine_natom());
        // The count alone is not enough. For 22 atoms an array of shape (3, 22) also has 66
        // values, but read in C order it would give all x first and mix up the atoms' coordinates;
        // it is refused with its shape in the message.
        if (in.size() != n || !in.flat_or_rows_of_three())
            return PyErr_Format(PyExc_ValueError,
                                "coordinate list must have length 3*natom (natom %zd: %zd values, "
                                "flat or as (natom, 3)), not shape %s",
                                n / 3, n, in.shape_text().c_str());
        // An array's own values go to the engine, which checks them before it copies them.
        const double* given = in.values_in_place(n);
        // Declared outside the branch because given may point into it until the engine's call is
        // done. It stays empty, without an allocation, when the values are read in place.
        std::vector<double> x;
        // Taken for lists, and for arrays that are not one aligned C-ordered block, such as every
        // second row of a larger array.
        if (!given) {
            x.resize(static_cast<std::size_t>(n));
            if (!in.copy_to(x.data(), n))
                return nullptr;
            given = x.data();
        }
        std::int32_t ierr = 1;
        ext_set_positions_guarded_(given, &ierr);
        // The positions in use before the call remain, and the caller may send others.
        if (ierr == 2)
            return value_refused();
        if (ierr != 0)
            return engine_stopped();
        Py_RETURN_NONE;
    });
}

PyObject* get_positions(PyObject*, PyObject* args, PyObject* kwargs) {
    return checked_call([&]() -> PyObject* {
        bool as_array = false;
        if (!wants_array(args, kwargs, "|$p:get_positions", as_array))
            return nullptr;
        if (IS_SETUP == 0)
            return refuse(PyExc_RuntimeError, "Cannot get positions when no system is set up.");
        // The engine writes into a vector of this call, and Python objects are made from it only
        // after success, so a failure leaves nothing to free by hand.
        std::vector<double> x(3 * static_cast<std::size_t>(engine_natom()));
        std::int32_t ierr = 1;
        ext_get_positions_guarded_(x.data(), &ierr);
        if (ierr != 0)
            return engine_stopped();
        return coordinates_object(x, as_array, returned_positions);
    });
}

PyObject* set_box(PyObject*, PyObject* args) {
    double a, b, c, alpha, beta, gamma;
    // "d" takes integers as well as floats. The arguments are parsed before the system is looked
    // for, so a wrong count raises TypeError even when none is set up.
    if (!PyArg_ParseTuple(args, "dddddd", &a, &b, &c, &alpha, &beta, &gamma))
        return nullptr;
    if (IS_SETUP == 0)
        return refuse(PyExc_RuntimeError, no_system);
    std::int32_t ierr = 1;
    ext_set_box_guarded_(&a, &b, &c, &alpha, &beta, &gamma, &ierr);
    // Whether the six values form a usable cell is left to the engine. Its refusal keeps the
    // former box and the system; any other failure releases the system.
    if (ierr == 2)
        return value_refused();
    if (ierr != 0)
        return engine_stopped();
    Py_RETURN_NONE;
}

PyObject* get_box(PyObject*, PyObject*) {
    if (IS_SETUP == 0)
        return refuse(PyExc_RuntimeError, no_system);
    double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
    std::int32_t ierr = 1;
    ext_get_box_guarded_(&a, &b, &c, &alpha, &beta, &gamma, &ierr);
    if (ierr != 0)
        return engine_stopped();
    // The six values come back in the order set_box takes them, so set_box(*get_box()) is a valid
    // call.
    return Py_BuildValue("(dddddd)", a, b, c, alpha, beta, gamma);
}

// Independent of IS_SETUP, so it may be called before setup. The engine judges the count; a number
// too large for a C int already raises OverflowError in the parsing.
PyObject* set_threads(PyObject*, PyObject* args) {
    int n = 0;
    if (!PyArg_ParseTuple(args, "i", &n))
        return nullptr;
    std::int32_t ierr = 1;
    const std::int32_t count = n;
    ext_set_threads_(&count, &ierr);
    if (ierr != 0)
        return refuse(PyExc_ValueError, "set_threads: the thread count must be at least 1");
    Py_RETURN_NONE;
}

PyObject* is_setup(PyObject*, PyObject*) {
    return PyBool_FromLong(IS_SETUP == 1);
}

constexpr const char* setup_doc =
    "Sets up kestro calc (private)\n"
    "\n"
    "setup(prmtop, coordinates, box, options, qm_options) -> None\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "prmtop : str\n"
    "    The topology file (fewer than 256 characters).\n"
    "coordinates : list or NumPy array\n"
    "    3 * natom positions in Angstrom, x1, y1, z1, x2, ..., or natom rows (x, y, z): an\n"
    "    (natom, 3) array or a list of lists; other shapes are refused.\n"
    "box : list of 6 floats\n"
    "    a, b, c in Angstrom and alpha, beta, gamma in degrees; [0, 0, 0, 90, 90, 90] without a\n"
    "    periodic box.\n"
    "options : InputOptions\n"
    "    From gas_input() or pme_input(), changed as needed.\n"
    "qm_options : QmInputOptions or None\n"
    "    A QM/MM region (with ifqnt = 1), or None.\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError, ValueError\n"
    "    An argument of the wrong type or size, or a value the engine refuses.\n"
    "RuntimeError\n"
    "    \"A kestro system is already set up!\" (call cleanup() first), or \"Problem setting up\n"
    "    kestro\" with the engine's message attached as a note; nothing stays set up.";
constexpr const char* cleanup_doc =
    "Cleans up kestro calc\n"
    "\n"
    "cleanup() -> None: releases the system set up, so that setup() may be called again.\n"
    "Raises RuntimeError when no system is set up.";
constexpr const char* natom_doc = "Returns the number of atoms in the currently set-up system\n"
                                  "\n"
                                  "natom() -> int. Raises RuntimeError when no system is set up.";
constexpr const char* set_positions_doc =
    "Sets the active positions to the passed list of positions (private)\n"
    "\n"
    "set_positions(coordinates) -> None\n"
    "\n"
    "coordinates: 3 * natom positions in Angstrom (a list, or an (natom, 3) NumPy array).\n"
    "Raises RuntimeError when no system is set up, TypeError when coordinates is no list or\n"
    "array, ValueError when its length is not 3 * natom or a value is not finite.";
constexpr const char* is_setup_doc = "Returns True if kestro is set up and False otherwise\n"
                                     "\n"
                                     "is_setup() -> bool";
constexpr const char* set_threads_doc =
    "Sets the number of threads of every later energy call\n"
    "\n"
    "set_threads(n) -> None\n"
    "\n"
    "The count starts from OMP_NUM_THREADS, or when that is unset from the cores other work\n"
    "leaves free at the first call. Raises ValueError when n is below 1.";
constexpr const char* gas_input_doc =
    "Returns a populated InputOptions instance optimized for gas-phase\n"
    "or implicit solvent calculations. Optional argument is the GB model\n"
    "you wish to use (1, 2, 5, 7, or 8)\n"
    "\n"
    "gas_input(igb=6) -> InputOptions: igb 6 is plain vacuum; 0, 1, 2, 5, 7, 8 and 10 are\n"
    "taken too. Raises ValueError for any other igb.";
constexpr const char* pme_input_doc =
    "Returns a populated InputOptions instance optimized with Velmo\n"
    "defaults for PME calculations.\n"
    "\n"
    "pme_input() -> InputOptions: a periodic box with particle-mesh Ewald (cut in Angstrom).";
constexpr const char* energy_forces_doc =
    "Computes energies and forces from the given set of coordinates.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "energy : type EnergyTerms\n"
    "    An EnergyTerms instance populated with the energy components\n"
    "    in kilocalories per mole\n"
    "forces : list\n"
    "    A list of all forces in kilocalories/mole/Angstroms\n"
    "\n"
    "With numpy=True the forces are a NumPy array of shape (natom, 3).\n"
    "\n"
    "Raises RuntimeError when no system is set up, or when the engine stops (its message\n"
    "attached as a note; the system is then released). Raises ValueError naming the term and\n"
    "its value when an energy or a force is not finite; the system stays set up for other\n"
    "positions. Finite energies are returned whatever their size: when a term or EPtot is\n"
    "beyond 1e8 kcal/mol (or 1000 an atom), where a program run would stop, an EnergyWarning\n"
    "naming the term and its value is issued (warnings.warn) with the results.";
constexpr const char* get_positions_doc =
    "Returns the currently active positions as a list\n"
    "\n"
    "With numpy=True they are a NumPy array of shape (natom, 3). Positions are in Angstrom.\n"
    "Raises RuntimeError when no system is set up.";
constexpr const char* set_box_doc = "Sets the box dimensions of the active system.\n"
                                    "\n"
                                    "Parameters\n"
                                    "----------\n"
                                    "a : float\n"
                                    "    Length of the first side of the unit cell\n"
                                    "b : float\n"
                                    "    Length of the second side of the unit cell\n"
                                    "c : float\n"
                                    "    Length of the third side of the unit cell\n"
                                    "alpha : float\n"
                                    "    Angle between sides b and c of the unit cell\n"
                                    "beta : float\n"
                                    "    Angle between sides a and c of the unit cell\n"
                                    "gamma : float\n"
                                    "    Angle between sides a and b of the unit cell\n"
                                    "\n"
                                    "Lengths are in Angstrom and angles in degrees. Raises\n"
                                    "RuntimeError when no system is set up, ValueError when\n"
                                    "the engine refuses the box (nothing is changed).";
constexpr const char* get_box_doc = "Gets the box dimensions of the active system.\n"
                                    "\n"
                                    "Returns\n"
                                    "-------\n"
                                    "a, b, c, alpha, beta, gamma : float, float, ..., float\n"
                                    "    Unit cell dimensions and angles between the vectors\n"
                                    "\n"
                                    "Lengths are in Angstrom and angles in degrees. Raises\n"
                                    "RuntimeError when no system is set up.";

constexpr const char* read_coordinates_doc =
    "read_coordinates(path) -> (coordinates, box)\n"
    "\n"
    "Reads a coordinate or restart file, fixed-column text or NetCDF: the positions in\n"
    "Angstrom as a NumPy array of shape (natom, 3), and the box [a, b, c, alpha, beta, gamma]\n"
    "(lengths in Angstrom, angles in degrees), or None when the file holds no box. Both may be\n"
    "handed to setup as they are (with a box of [0, 0, 0, 90, 90, 90] for None).\n"
    "\n"
    "Raises OSError when the file is missing or a folder, ValueError when it is not a\n"
    "coordinate or restart file.";

// read_coordinates(path): the file's positions as an (natom, 3) array and its box or None.
PyObject* read_coordinates(PyObject*, PyObject* arg) {
    return checked_call([&]() -> PyObject* {
        PyObject* bytes = nullptr;
        // Takes a str, bytes or path object and encodes it for the file system. The bytes object
        // is a new reference; its content is copied so that it can be released at once, ahead of
        // the returns that follow.
        if (!PyUnicode_FSConverter(arg, &bytes))
            return nullptr;
        const std::string path(PyBytes_AS_STRING(bytes),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
        if (path.size() >= name_field || path.find('\0') != std::string::npos)
            return refuse(PyExc_ValueError, "the path must be a text of fewer than 256 characters");
        // The overloads with an error code are used throughout: the others throw filesystem_error,
        // which checked_call does not catch.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            // Set directly before the exception is made from it. ENOENT becomes FileNotFoundError
            // and EISDIR IsADirectoryError, both kinds of OSError. Whatever exists without being a
            // regular file counts as a folder here.
            errno = std::filesystem::exists(path, ec) ? EISDIR : ENOENT;
            return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        }
        // Filled with blanks up to 256 bytes, unlike the zero-filled name in setup: a path of 11
        // bytes is followed by 245 blanks. The size test above makes sure resize() lengthens the
        // path and never cuts it.
        std::string field = path;
        field.resize(name_field, ' ');
        // Stays below 1, and so is refused, if the entry does not write a count.
        std::int32_t n = -1;
        ext_get_inpcrd_natom_(field.c_str(), &n);
        // Each atom takes at least 12 bytes of the file (three 4-byte reals), so a count that
        // the file could not hold is refused before it sizes anything.
        const auto size = std::filesystem::file_size(path, ec);
        // For 22 atoms the file needs 264 bytes; with 263 the quotient is 21 and the count is
        // refused. Dividing the size, rather than multiplying the count, cannot overflow. The
        // tests before it make sure that n is positive when cast and that size is valid when used.
        if (n < 1 || ec || static_cast<std::uintmax_t>(n) > size / 12) {
            // PyErr_Format knows no %ju.
            const std::string why =
                path + ": not a coordinate or restart file (its atom count " + std::to_string(n) +
                " does not fit the file of " +
                (ec ? std::string("unknown size") : std::to_string(size) + " bytes") + ")";
            PyErr_SetString(PyExc_ValueError, why.c_str());
            return nullptr;
        }
        std::vector<double> x(3 * static_cast<std::size_t>(n));
        std::array<double, 6> box{};
        std::int32_t ierr = 1;
        ext_read_inpcrd_file_(field.c_str(), x.data(), box.data(), &ierr);
        // 2 means the box is at fault: its values are in place and are quoted in the message, with
        // the reason from cell_fault. Other codes mean that the coordinates could not be read.
        if (ierr == 2) {
            const std::string why =
                path + ": the box (" + box_text(box) + ") " +
                kestro::cell_fault(box[0], box[1], box[2], box[3], box[4], box[5]);
            PyErr_SetString(PyExc_ValueError, why.c_str());
            return nullptr;
        }
        if (ierr != 0) {
            PyErr_Format(PyExc_ValueError, "%s: the coordinates of its %d atoms could not be read",
                         path.c_str(), static_cast<int>(n));
            return nullptr;
        }
        PyObject* xyz = float_array(x.data(), static_cast<std::size_t>(n));
        // The three lengths decide alone: 0, 0, 0, 90, 90, 90 counts as no box whatever its
        // angles, while a single nonzero length makes the box be returned.
        const bool no_box = box[0] == 0 && box[1] == 0 && box[2] == 0;
        // pair_of drops a reference to each part, so None needs one of its own here.
        return pair_of(xyz, no_box ? Py_NewRef(Py_None) : float_list(box.data(), box.size()));
    });
}

// Functions with keywords take three parameters, but the table's type has two. The pointer is only
// stored under that type; the interpreter calls it by the row's flags, so such a row must carry
// METH_KEYWORDS.
template <class F> PyCFunction function(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The flags fix how each function is called: METH_VARARGS passes a tuple, METH_O the argument
// itself, METH_NOARGS null. They must agree with what the function does with its second parameter.
// The row of nulls ends the table.
PyMethodDef methods[] = {
    {"setup", setup, METH_VARARGS, setup_doc},
    {"cleanup", cleanup, METH_NOARGS, cleanup_doc},
    {"gas_input", gas_input, METH_VARARGS, gas_input_doc},
    {"pme_input", pme_input, METH_NOARGS, pme_input_doc},
    {"natom", natom, METH_NOARGS, natom_doc},
    {"energy_forces", function(energy_forces), METH_VARARGS | METH_KEYWORDS, energy_forces_doc},
    {"set_positions", set_positions, METH_VARARGS, set_positions_doc},
    {"get_positions", function(get_positions), METH_VARARGS | METH_KEYWORDS, get_positions_doc},
    {"set_box", set_box, METH_VARARGS, set_box_doc},
    {"get_box", get_box, METH_NOARGS, get_box_doc},
    {"is_setup", is_setup, METH_NOARGS, is_setup_doc},
    {"read_coordinates", read_coordinates, METH_O, read_coordinates_doc},
    {"set_threads", set_threads, METH_VARARGS, set_threads_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The kept lists go with the module, while the interpreter can still free them.
void free_module(void*) {
    release_kept();
}

// And when the interpreter begins to end, while all of it still runs: an object a caller put in a
// list it let go of may hold the module itself (through its class's globals), which would then
// never be freed, nor would the object.
PyObject* release_at_exit(PyObject*, PyObject*) {
    // free_module may release again later, after further calls have filled the lists anew.
    release_kept();
    Py_RETURN_NONE;
}

// Static, because the function object made from it keeps a pointer to it for as long as it lives.
PyMethodDef release_at_exit_def = {"release_kept_lists", release_at_exit, METH_NOARGS, nullptr};

// Registers release_at_exit with Python's atexit module. False means an exception is set, and the
// module's import then fails with it.
bool release_kept_at_exit() {
    PyObject* atexit = PyImport_ImportModule("atexit");
    if (!atexit)
        return false;
    PyObject* f = PyCFunction_New(&release_at_exit_def, nullptr);
    // atexit holds its own reference to the function once registered, so the one made here is
    // dropped either way. Without a function the call is skipped and its exception stays set.
    PyObject* done = f ? PyObject_CallMethod(atexit, "register", "O", f) : nullptr;
    Py_XDECREF(f);
    Py_DECREF(atexit);
    Py_XDECREF(done);
    return done != nullptr;
}

// The size -1 says that the module keeps its state in globals, as IS_SETUP and the kept lists do,
// and so does not support being set up separately in several interpreters.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "pykestro",
    "Python interface into kestro energy and force evaluation",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    free_module,
};

} // namespace
} // namespace pykestro

// Runs at import. Each step that fails drops the module, if there is one yet, and returns null
// with the exception set, so Python never gets a module that lacks some of its types.
PyMODINIT_FUNC PyInit_pykestro() {
    using namespace pykestro;
    // Comes first because the types have to be ready before they can be put in the module or make
    // instances.
    if (!ready_types())
        return nullptr;
    PyObject* module = PyModule_Create2(&module_def, 1013);
    if (!module)
        return nullptr;
    if (!release_kept_at_exit()) {
        Py_DECREF(module);
        return nullptr;
    }
    // A failed call's message is raised with its exception, not written as well.
    const std::int32_t raised_only = 0;
    ext_guarded_message_on_streams_(&raised_only);
    const std::pair<const char*, Record_type*> types[] = {
        {"InputOptions", &input_options()},
        {"EnergyTerms", &energy_terms()},
        {"QmInputOptions", &qm_input_options()},
    };
    for (const auto& [name, t] : types) {
        // PyModule_AddObjectRef adds a reference of its own and takes none from the caller, so on
        // failure the module is the only thing to drop.
        if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(&t->type)) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    // Made once and held by this pointer for the life of the process, since energy_forces raises
    // the warning through it. A repeated initialisation reuses the class, so filters that name it
    // still match. Being a RuntimeWarning, it also obeys filters set for that class.
    if (!energy_warning_type)
        energy_warning_type = PyErr_NewExceptionWithDoc(
            "pykestro.EnergyWarning",
            "energy_forces() returned finite energies with a term or EPtot beyond the blown-up\n"
            "limit (1e8 kcal/mol, or 1000 an atom): atoms overlap, or the structure is far from\n"
            "any sound one. The message names the term and its value.",
            PyExc_RuntimeWarning, nullptr);
    if (!energy_warning_type ||
        PyModule_AddObjectRef(module, "EnergyWarning", energy_warning_type) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
