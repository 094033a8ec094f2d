// The module's three types: InputOptions, EnergyTerms and QmInputOptions. Each instance is the
// object header and one object slot per member; the member tables map every member to its field
// in the engine record it stands for.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>

namespace pykestro {

enum class Kind { integer, real, text, int_list };

struct Member {
    const char* name;
    Kind kind;
    const char* doc;
    std::size_t offset;       // of the field in the engine record
    std::size_t size;         // bytes of a text field, entries of a list field
    const char* initial = ""; // text of a new instance
    const char* must_be = ""; // what a list member is when it is refused
};

struct Record_type {
    PyTypeObject type;
    std::span<const Member> members;
};

Record_type& input_options();
Record_type& energy_terms();
Record_type& qm_input_options();

// Readies the three types, in the order InputOptions, EnergyTerms, QmInputOptions.
bool ready_types();

// A new instance, made by calling its type without arguments.
PyObject* new_instance(Record_type& t);

// The integer and real members replaced by the record's values, each old value released.
bool numbers_from_record(PyObject* self, const Record_type& t, const void* record);
// Record fields from the members, in three passes: numbers, then texts, then lists; the first
// failure stops with its Python exception set. A deleted member raises AttributeError.
bool numbers_to_record(PyObject* self, const Record_type& t, void* record);
bool texts_to_record(PyObject* self, const Record_type& t, void* record);
bool lists_to_record(PyObject* self, const Record_type& t, void* record);

} // namespace pykestro
