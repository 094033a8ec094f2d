// The members of the integer, string and vector sets: the first two hand Python copies of their
// values, the vector set copies as arrays and views of single vectors.
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace nubrix::dataset_types {

namespace {

using binding::Ref;
using layouts::Dataset_dim_leaf_object;
using layouts::Dataset_leaf_object;

// Integer and string sets keep their typed pointer in the Dataset_dim_leaf_object layout, the
// vector set in Dataset_leaf_object. The cast is unchecked, so these helpers must be given a
// wrapper of the matching kind. Callers take null to mean that an exception is set.
lorimax::DataSet_integer* integer_set(PyObject* self) {
    return held_set<lorimax::DataSet_integer>(
        reinterpret_cast<Dataset_dim_leaf_object*>(self)->typed, self);
}

lorimax::DataSet_string* string_set(PyObject* self) {
    return held_set<lorimax::DataSet_string>(
        reinterpret_cast<Dataset_dim_leaf_object*>(self)->typed, self);
}

lorimax::DataSet_Vector* vector_set(PyObject* self) {
    return held_set<lorimax::DataSet_Vector>(reinterpret_cast<Dataset_leaf_object*>(self)->typed,
                                             self);
}

// An index of the set: 0 to size - 1, else IndexError naming both.
bool within(std::size_t i, std::size_t size, const char* what) {
    // Both numbers are unsigned, so one comparison is enough, and a size of 0 refuses each index.
    if (i < size)
        return true;
    PyErr_Format(PyExc_IndexError, "%s index %zu is outside a set of %zu", what, i, size);
    return false;
}

// The sign is tested before the cast so that -1 is reported as -1 and not as a huge unsigned
// number. Negative indices are refused here; they do not count from the end.
bool within_signed(std::int32_t i, std::size_t size, const char* what) {
    if (i >= 0)
        return within(static_cast<std::size_t>(i), size, what);
    PyErr_Format(PyExc_IndexError, "%s index %d is outside a set of %zu", what, i, size);
    return false;
}

// The cast needs a real slice object, so the caller has to run PySlice_Check first. A key written
// [:] has None in all three fields, while [0:] has start 0 and does not count as full.
bool is_full_slice(PyObject* key) {
    auto* s = reinterpret_cast<PySliceObject*>(key);
    return s->start == Py_None && s->stop == Py_None && s->step == Py_None;
}

// np.array of every element of an integer set.
PyObject* all_integers(PyObject* self, lorimax::DataSet_integer* set) {
    Ref size(PyObject_GetAttrString(self, "size"));
    std::size_t n = 0;
    if (!size || !binding::to_size(size.get(), n))
        return nullptr;
    // The size comes from a Python attribute that a subclass may override, so it is capped by what
    // the set holds: a reported 5 over 3 elements gives 3. A smaller reported size shortens the
    // result.
    n = std::min(n, set->Size());
    Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = PyLong_FromLong(set->GetElement(i));
        if (!v)
            return nullptr;
        // The list takes over the new reference, so v is not released here. If a later element
        // fails, the Ref frees the partly filled list.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    PyObject* np = global("np");
    return np ? PyObject_CallMethod(np, "array", "O", list.get()) : nullptr;
}

PyObject* integer_subscript(PyObject* self, PyObject* key) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_integer* set = integer_set(self);
        // A Python-level function decides what counts as an integer key. Each step passes a null
        // on, so the one test of integer < 0 below catches a missing set, a failed lookup, a
        // failed call and a failed truth test, each with its exception kept.
        PyObject* is_int = set ? global("is_int") : nullptr;
        Ref whole(is_int ? PyObject_CallOneArg(is_int, key) : nullptr);
        const int integer = whole ? PyObject_IsTrue(whole.get()) : -1;
        if (integer < 0)
            return nullptr;
        if (integer) {
            std::size_t i = 0;
            if (!binding::to_size(key, i) || !within(i, set->Size(), "integer"))
                return nullptr;
            return PyLong_FromLong(set->GetElement(i));
        }
        // Keys that are neither integers nor slices, such as tuples or lists, end here. The slice
        // test also makes the cast inside is_full_slice valid.
        if (!PySlice_Check(key)) {
            PyErr_SetString(PyExc_NotImplementedError,
                            "only support single indexing or slice(None)");
            return nullptr;
        }
        if (!is_full_slice(key)) {
            PyErr_SetString(PyExc_NotImplementedError, "only support slice(None)");
            return nullptr;
        }
        return all_integers(self, set);
    });
}

// Unlike reading, assignment takes a single index and no slice. Both arguments are converted
// before the set is touched, and an index equal to the size is refused: growing is left to append
// and _add. A null value stands for del.
int integer_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    std::int32_t i = 0, v = 0;
    if (!binding::to_int32(key, i) || !binding::to_int32(value, v))
        return -1;
    lorimax::DataSet_integer* set = integer_set(self);
    if (!set || !within_signed(i, set->Size(), "integer"))
        return -1;
    set->SetElement(static_cast<std::size_t>(i), v);
    return 0;
}

PyObject* integer_append(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::int32_t v = 0;
        lorimax::DataSet_integer* set = binding::to_int32(value, v) ? integer_set(self) : nullptr;
        if (!set)
            return nullptr;
        set->AddElement(v);
        Py_RETURN_NONE;
    });
}

// _add(idx, value): an index inside the set or the one past its end (the set then grows).
PyObject* integer_add(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 2> a{};
        if (!binding::parse_args({"_add", {"idx", "value"}, 2}, args, kwds, a.data()))
            return nullptr;
        std::int32_t i = 0, v = 0;
        if (!binding::to_int32(a[0], i) || !binding::to_int32(a[1], v))
            return nullptr;
        lorimax::DataSet_integer* set = integer_set(self);
        // Passing Size() + 1 as the limit admits the position just past the end: with 3 elements,
        // 0 to 3 are accepted and 4 is an IndexError.
        if (!set || !within_signed(i, set->Size() + 1, "integer"))
            return nullptr;
        // Add takes the value by address; v is a local that outlives the call.
        set->Add(static_cast<std::size_t>(i), &v);
        Py_RETURN_NONE;
    });
}

// A memory view over a new int32 array holding a copy of every element.
PyObject* get_integer_data(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref size(PyObject_GetAttrString(self, "size"));
        std::int32_t n = 0;
        lorimax::DataSet_integer* set =
            size && binding::to_int32(size.get(), n) ? integer_set(self) : nullptr;
        PyObject* np = set ? global("np") : nullptr;
        // The format builds the one-element shape tuple (n,) and the dtype name. A negative size
        // from a subclass fails here with NumPy's exception, so n is not negative in the code
        // below and its cast to size_t keeps the value.
        Ref arr(np ? PyObject_CallMethod(np, "empty", "(i)s", n, "i4") : nullptr);
        if (!arr)
            return nullptr;
        // An empty set yields None and not a view of length 0, so Python callers have to expect
        // both kinds of result.
        if (n == 0)
            Py_RETURN_NONE;
        binding::Buffer b;
        if (!b.acquire(arr.get(), 1, 'i', true))
            return nullptr;
        auto* out = static_cast<std::int32_t*>(b.data());
        // The loop is limited by both the reported size and the real one, which keeps GetElement
        // inside the set.
        const std::size_t count = std::min(static_cast<std::size_t>(n), set->Size());
        for (std::size_t i = 0; i < count; ++i)
            out[i] = set->GetElement(i);
        // The memory view holds its own reference to the array, so the array outlives the local
        // Ref. Writing to the view changes the array and leaves the set alone.
        return PyMemoryView_FromObject(arr.get());
    });
}

// Resize to len(values), then each item in turn (earlier items stay written on a failure).
int set_integer_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        if (binding::refuse_delete(value))
            return -1;
        // An object without a length, such as a generator, fails here with n = -1, before the set
        // has been resized.
        const Py_ssize_t n = PyObject_Length(value);
        lorimax::DataSet_integer* set = n >= 0 ? integer_set(self) : nullptr;
        if (!set)
            return -1;
        set->Resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Items are fetched by position with value[0], value[1] and so on, so the source has
            // to support indexing as well as len. The string setter below iterates instead.
            Ref at(PyLong_FromSsize_t(i));
            Ref item(at ? PyObject_GetItem(value, at.get()) : nullptr);
            std::int32_t v = 0;
            if (!item || !binding::to_int32(item.get(), v))
                return -1;
            set->SetElement(static_cast<std::size_t>(i), v);
        }
        return 0;
    });
}

PyObject* string_subscript(PyObject* self, PyObject* key) {
    std::int32_t i = 0;
    lorimax::DataSet_string* set = binding::to_int32(key, i) ? string_set(self) : nullptr;
    if (!set || !within_signed(i, set->Size(), "string"))
        return nullptr;
    // Indexing returns the stored bytes undecoded, while the data property returns str objects.
    // The size is passed explicitly, so zero bytes inside a string are kept.
    const std::string& s = (*set)[static_cast<std::size_t>(i)];
    return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

int string_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    std::int32_t i = 0;
    if (!binding::to_int32(key, i))
        return -1;
    const char* data = nullptr;
    Py_ssize_t n = 0;
    // bytes and bytearray are accepted; a str raises TypeError and has to be encoded first, as
    // set_string_data does. The data pointer is borrowed from value and is used before this
    // function returns.
    if (PyBytes_Check(value)) {
        data = PyBytes_AS_STRING(value);
        n = PyBytes_GET_SIZE(value);
    } else if (PyByteArray_Check(value)) {
        data = PyByteArray_AS_STRING(value);
        n = PyByteArray_GET_SIZE(value);
    } else {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(value)->tp_name);
        return -1;
    }
    lorimax::DataSet_string* set = string_set(self);
    if (!set || !within_signed(i, set->Size(), "string"))
        return -1;
    // The assignment may allocate and throw, and a C++ exception must not pass into the
    // interpreter, so this step runs guarded. With the explicit length, the three bytes of b"a\0b"
    // are all stored.
    return binding::guarded<int>(-1, [&]() -> int {
        (*set)[static_cast<std::size_t>(i)].assign(data, static_cast<std::size_t>(n));
        return 0;
    });
}

PyObject* string_resize(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        lorimax::DataSet_string* set = binding::to_size(value, n) ? string_set(self) : nullptr;
        if (!set)
            return nullptr;
        set->Resize(n);
        Py_RETURN_NONE;
    });
}

PyObject* get_string_data(PyObject* self, void*) {
    lorimax::DataSet_string* set = string_set(self);
    if (!set)
        return nullptr;
    // The list is created at full length and filled slot by slot; if one string fails, the Ref
    // drops the whole list and no partial result gets out.
    Ref list(PyList_New(static_cast<Py_ssize_t>(set->Size())));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < set->Size(); ++i) {
        const std::string& s = (*set)[i];
        // A null error mode means strict decoding: one string that is not valid UTF-8 makes the
        // whole property raise UnicodeDecodeError. Its bytes can still be read by index.
        PyObject* t = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
        if (!t)
            return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
}

int set_string_data(PyObject* self, PyObject* value, void*) {
    if (binding::refuse_delete(value))
        return -1;
    const Py_ssize_t n = PyObject_Length(value);
    lorimax::DataSet_string* set = n >= 0 ? string_set(self) : nullptr;
    if (!set)
        return -1;
    // The length is known by now, so an object without len has been refused with the set
    // unchanged. After this resize a failure leaves the set at its new length, with the items
    // stored so far.
    set->Resize(static_cast<std::size_t>(n));
    Ref it(PyObject_GetIter(value));
    if (!it)
        return -1;
    // The Ref declared in the condition owns the item for one pass and ends the loop when
    // PyIter_Next returns null.
    for (Py_ssize_t i = 0; Ref item{PyIter_Next(it.get())}; ++i) {
        // Each item is encoded by its own encode method, UTF-8 for a str; a bytes object has no
        // such method and raises AttributeError. Storing goes through PyObject_SetItem and so
        // through the index check of string_assign_subscript. An iterator that yields more items
        // than len promised gets an IndexError and does not write past the end.
        Ref bytes(PyObject_CallMethod(item.get(), "encode", nullptr));
        Ref at(bytes ? PyLong_FromSsize_t(i) : nullptr);
        if (!at || PyObject_SetItem(self, at.get(), bytes.get()) < 0)
            return -1;
    }
    // PyIter_Next returns null both at the end and on an error, so the pending exception is what
    // tells the two apart.
    return PyErr_Occurred() ? -1 : 0;
}

// The vector set.

PyTypeObject* vec3_view_type = nullptr; // Vec3 objects over a vector of a set, kept valid

// A Vec3 view also holds the storage block it points into and the wrapper of its set.
struct Vec3_view_object {
    // The Vec3 part has to come first: code that knows just Vec3_object then finds thisptr and
    // own_memory at the offsets it expects, and the base type's release works on a view.
    layouts::Vec3_object head;
    PyObject* keeper;
};

// The payload of the capsule a view holds as its keeper. The block keeps the vector's storage
// alive, and wrapper is a strong reference to the Python set, null until the capsule exists.
struct Vector_keeper {
    lorimax::SharedArray<lorimax::Vec3>::Block block;
    PyObject* wrapper;
};

// Runs when the capsule is destroyed, normally as the view that holds it goes away. The name must
// be the same string that vector_subscript gives to PyCapsule_New, or PyCapsule_GetPointer returns
// null.
void release_vector_keeper(PyObject* capsule) {
    auto* k = static_cast<Vector_keeper*>(PyCapsule_GetPointer(capsule, "nubrix.vector_view"));
    Py_XDECREF(k->wrapper);
    delete k;
}

// An instance of a type made at run time owns a reference to that type, so the type is reported to
// the collector along with the keeper. Py_VISIT skips a null keeper, which a freshly allocated
// view still has.
int traverse_view(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<Vec3_view_object*>(self)->keeper);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Py_CLEAR nulls the field before it drops the reference, so code run by the release cannot meet a
// stale pointer. A second call, from release_view after the collector has cleared the view, does
// nothing.
int clear_view(PyObject* self) {
    Py_CLEAR(reinterpret_cast<Vec3_view_object*>(self)->keeper);
    return 0;
}

void release_view(PyObject* self) {
    // The collector must stop tracking the view before its fields are taken apart, or a collection
    // started by the release could visit it half destroyed.
    PyObject_GC_UnTrack(self);
    clear_view(self);
    // The Vec3 release: own_memory is 0, so the vector stays with its block.
    PyTypeObject* base = Py_TYPE(self)->tp_base;
    // This comes last because it frees self. The view type is not flagged as subclassable, so
    // Py_TYPE(self) is the view type itself and its base is Vec3. With a further subclass, tp_base
    // would be the view type and this call would come back to release_view.
    base->tp_dealloc(self);
}

PyObject* vector_subscript(PyObject* self, PyObject* key) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet_Vector* set = vector_set(self);
        // One negative index is supported, -1 for the last vector, and it is recognised by
        // comparing for equality before any conversion. In a set of 4, -1 gives vector 3, while -2
        // goes on to within_signed and raises IndexError.
        Ref minus_one(set ? PyLong_FromLong(-1) : nullptr);
        const int last = minus_one ? PyObject_RichCompareBool(key, minus_one.get(), Py_EQ) : -1;
        if (last < 0)
            return nullptr;
        std::int32_t i = 0;
        if (last) {
            // Without this test Size() - 1 would wrap round for an empty set.
            if (set->Size() == 0) {
                PyErr_SetString(PyExc_IndexError, "vector index -1 of an empty set");
                return nullptr;
            }
            i = static_cast<std::int32_t>(set->Size() - 1);
        } else if (!binding::to_int32(key, i)) {
            return nullptr;
        }
        // The view type is created by add_vec3_view, which therefore has to run before the first
        // vector is read.
        if (!within_signed(i, set->Size(), "vector") || !vec3_view_type)
            return nullptr;
        // The keeper starts with a null wrapper: if the capsule cannot be made, the unique_ptr
        // deletes the keeper and there is no Python reference to give back.
        auto keeper = std::make_unique<Vector_keeper>(Vector_keeper{set->VectorBlock(), nullptr});
        // The address is taken inside the block the keeper holds, so it stays good for as long as
        // the keeper does. The block gives const access, and the cast lets the Vec3 wrapper write:
        // assigning to a view changes the shared vector itself.
        auto* vector = const_cast<lorimax::Vec3*>(&(*keeper->block)[static_cast<std::size_t>(i)]);
        Ref capsule(PyCapsule_New(keeper.get(), "nubrix.vector_view", release_vector_keeper));
        if (!capsule)
            return nullptr;
        // The capsule owns the keeper from this line on, so the unique_ptr has to let go, or the
        // keeper would be deleted twice. If the allocation below fails, dropping the capsule
        // releases the block and the reference to self.
        keeper.release()->wrapper = Py_NewRef(self);
        // Allocating directly avoids running the Vec3 constructor. tp_alloc returns zeroed memory,
        // so the keeper is null until it is set below.
        PyObject* view = vec3_view_type->tp_alloc(vec3_view_type, 0);
        if (!view)
            return nullptr;
        auto* v = reinterpret_cast<Vec3_view_object*>(view);
        v->head.thisptr = vector;
        v->head.own_memory = 0;
        // The view takes over the capsule reference, and clear_view gives it back.
        v->keeper = capsule.release();
        return view;
    });
}

PyObject* vector_resize(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        lorimax::DataSet_Vector* set = binding::to_size(value, n) ? vector_set(self) : nullptr;
        if (!set)
            return nullptr;
        set->Resize(n);
        Py_RETURN_NONE;
    });
}

PyObject* vector_append(PyObject* self, PyObject* vec) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyTypeObject* vec3 = binding::imported("nubrix.math.math_ext", "Vec3");
        if (!vec3 || !binding::check_argument(vec, vec3, "vec", false))
            return nullptr;
        auto* v = binding::held<lorimax::Vec3>(vec);
        lorimax::DataSet_Vector* set = v ? vector_set(self) : nullptr;
        if (!set)
            return nullptr;
        // vec may be a view returned by indexing this same set and so point into its storage. A
        // local copy keeps the argument independent of whatever the append does to that storage.
        const lorimax::Vec3 copy(*v);
        set->AddVxyz(copy);
        Py_RETURN_NONE;
    });
}

// Vectors in columns 0 to 2 and, when the set holds origins, the origins in 3 to 5 (a vector
// past the end of the origins reads the origin 0, 0, 0).
PyObject* possible_data6(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref size(PyObject_GetAttrString(self, "size"));
        std::int32_t n = 0;
        lorimax::DataSet_Vector* set =
            size && binding::to_int32(size.get(), n) ? vector_set(self) : nullptr;
        PyObject* np = set ? global("np") : nullptr;
        if (!np)
            return nullptr;
        // The width is settled once, before the array is made, and serves both the shape and the
        // row arithmetic: 6 with origins, 3 without.
        const int columns = set->HasOrigins() ? 6 : 3;
        // The outer parentheses of the format form the argument tuple, so the call is np.empty((n,
        // columns), "f8"), an uninitialised array of doubles.
        Ref arr(PyObject_CallMethod(np, "empty", "((ii)s)", n, columns, "f8"));
        binding::Buffer b;
        if (!arr || !b.acquire(arr.get(), 2, 'd', true))
            return nullptr;
        auto* out = static_cast<double*>(b.data());
        // The origins are fetched once as a block and kept in a local for the whole loop. Their
        // count may differ from that of the vectors, which is why the loop tests it for each row.
        const auto origins = set->OriginBlock();
        const std::size_t count = std::min(static_cast<std::size_t>(n), set->Size());
        for (std::size_t i = 0; i < count; ++i) {
            const lorimax::Vec3 v((*set)[static_cast<int>(i)]);
            // Rows are packed, so with 6 columns row 2 starts at out + 12: the vector fills 12 to
            // 14 and the origin 15 to 17.
            double* row = out + i * static_cast<std::size_t>(columns);
            std::memcpy(row, v.Dptr(), 3 * sizeof(double));
            if (columns == 6) {
                const lorimax::Vec3& o =
                    i < origins->size() ? (*origins)[i] : lorimax::DataSet_Vector::ZERO;
                std::memcpy(row + 3, o.Dptr(), 3 * sizeof(double));
            }
        }
        // The array already holds float64 values, so np.asarray returns it as it is.
        return PyObject_CallMethod(np, "asarray", "Os", arr.get(), "f8");
    });
}

int set_vector_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        if (binding::refuse_delete(value))
            return -1;
        binding::Buffer b;
        // None skips the buffer request and gets the shape message below. The order in that
        // condition matters: with None, b has not been acquired, and the first half of the test
        // keeps b.shape(1) from being read.
        if (value != Py_None && !b.acquire(value, 2, 'd', true))
            return -1;
        // The width must be exactly 3, so a six-column array, such as possible_data6 gives for a
        // set with origins, is refused. This happens before the set is cleared, and the old
        // vectors survive a bad argument.
        if (value == Py_None || b.shape(1) != 3) {
            PyErr_SetString(PyExc_ValueError, "must have shape = (n_frames, 3))");
            return -1;
        }
        // Clearing calls the Python method resize, so a subclass override takes part. That can run
        // arbitrary Python code, and the library pointer is looked up afterwards. An array with no
        // rows leaves the set empty.
        Ref cleared(PyObject_CallMethod(self, "resize", "i", 0));
        lorimax::DataSet_Vector* set = cleared ? vector_set(self) : nullptr;
        if (!set)
            return -1;
        const auto* rows = static_cast<const double*>(b.data());
        for (Py_ssize_t i = 0; i < b.shape(0); ++i) {
            lorimax::Vec3 v;
            v.Assign(rows + 3 * i);
            set->AddVxyz(v);
        }
        return 0;
    });
}

PyObject* get_vector_data(PyObject* self, void*) {
    // The data is derived from the possible_data6 attribute, read through Python so that an
    // override counts. The number of columns then decides whether the array can be returned
    // unchanged.
    Ref d(PyObject_GetAttrString(self, "possible_data6"));
    PyObject* np = d ? global("np") : nullptr;
    if (!np)
        return nullptr;
    Ref shape(PyObject_GetAttrString(d.get(), "shape"));
    Ref columns(shape ? PySequence_GetItem(shape.get(), 1) : nullptr);
    if (!columns)
        return nullptr;
    if (PyLong_AsLong(columns.get()) != 6)
        return d.release();
    // These lines build the key for d[:, :3], a tuple of one full slice and one that stops at 3,
    // to cut the origins off.
    Ref first(PySlice_New(nullptr, nullptr, nullptr));
    Ref three(PyLong_FromLong(3));
    Ref upto(three ? PySlice_New(nullptr, three.get(), nullptr) : nullptr);
    Ref key(first && upto ? PyTuple_Pack(2, first.get(), upto.get()) : nullptr);
    Ref part(key ? PyObject_GetItem(d.get(), key.get()) : nullptr);
    // The slice still steps over the origins: its rows lie 48 bytes apart but use 24.
    // ascontiguousarray copies it into a packed array, which also lets the six-column one be
    // freed.
    return part ? PyObject_CallMethod(np, "ascontiguousarray", "O", part.get()) : nullptr;
}

// integer_add takes keywords and so has three parameters, which with_keywords adapts to the
// table's function type. The null entry ends the table and has to stay last.
PyMethodDef integer_methods[] = {
    {"resize", resize_1d, METH_O, "DatasetInteger.resize(self, size_t sizeIn)"},
    {"append", integer_append, METH_O, "DatasetInteger.append(self, int val)"},
    {"_add", binding::with_keywords(integer_add), METH_VARARGS | METH_KEYWORDS,
     "DatasetInteger._add(self, int idx, int value)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef string_methods[] = {
    {"resize", string_resize, METH_O, "DatasetString.resize(self, size_t sizeIn)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef vector_methods[] = {
    {"resize", vector_resize, METH_O, "DatasetVector.resize(self, size_t sizeIn)"},
    {"append", vector_append, METH_O, "DatasetVector.append(self, Vec3 vec)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef integer_getset[] = {
    {"data", get_integer_data, set_integer_data, nullptr, nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef string_getset[] = {
    {"data", get_string_data, set_string_data, nullptr, nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// possible_data6 has no setter, so assigning to it raises AttributeError. New vectors are set
// through data, which takes three columns. Unlike the integer and string tables, this one has no
// _own_memory entry.
PyGetSetDef vector_getset[] = {
    {"possible_data6", possible_data6, nullptr, nullptr, nullptr},
    {"data", get_vector_data, set_vector_data, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Creates the type that vector_subscript allocates its views from. Vec3 is imported first because
// it becomes the base, which is what makes a view pass as a Vec3 in Python. On failure the
// exception is left set for the caller.
bool add_vec3_view(PyObject* module) {
    PyTypeObject* vec3 = binding::imported("nubrix.math.math_ext", "Vec3");
    if (!vec3)
        return false;
    // The type has the collector flag, so it needs the traverse function, and its release function
    // must untrack the object itself. The array may be local because it is read during the
    // creation call.
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(release_view)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse_view)},
        {Py_tp_clear, reinterpret_cast<void*>(clear_view)},
        {0, nullptr},
    };
    // Named as the vectors it stands for; the module does not bind it.
    PyType_Spec spec = {"nubrix.math.math_ext.Vec3", static_cast<int>(sizeof(Vec3_view_object)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    PyObject* type = PyType_FromModuleAndSpec(module, &spec, reinterpret_cast<PyObject*>(vec3));
    vec3_view_type = reinterpret_cast<PyTypeObject*>(type); // kept for the process
    return type != nullptr;
}

// The same subscript slot serves single elements and the full slice; the assignment slot also
// receives deletions, as a null value.
const Members integer_members{
    integer_methods,
    integer_getset,
    {{Py_mp_subscript, reinterpret_cast<void*>(integer_subscript)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(integer_assign_subscript)}}};

const Members string_members{
    string_methods,
    string_getset,
    {{Py_mp_subscript, reinterpret_cast<void*>(string_subscript)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(string_assign_subscript)}}};

// Just the reading slot is registered here. To change one vector, Python code writes to the view
// that indexing returns, which points into the set's block.
const Members vector_members{
    vector_methods, vector_getset, {{Py_mp_subscript, reinterpret_cast<void*>(vector_subscript)}}};

} // namespace nubrix::dataset_types
