// The members of the data-set wrappers over the set's description and values: the metadata of
// every set, the one-dimensional operations, and the double and float sets whose storage NumPy
// reads without a copy.
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"
#include "nubrix/core/binding/typed_array.h"

#include "lorimax/data_set.h"

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace nubrix::dataset_types {

namespace {

using binding::Ref;
using layouts::Dataset_dim_leaf_object;
using layouts::Dataset_dim_object;
using layouts::Dataset_object;

// Looks up the wrapper's general pointer, the one that serves metadata, size and coordinates.
// Callers treat null as an exception already set and return at once.
lorimax::DataSet* set_of(PyObject* self) {
    return held_set<lorimax::DataSet>(reinterpret_cast<Dataset_object*>(self)->dataset, self);
}

// The 1-D pointer as a set; a string set stands there too, so the 1-D class is reached through a
// checked cast (null for a set that has none of its operations).
lorimax::DataSet* dim_set(PyObject* self) {
    return held_set<lorimax::DataSet>(reinterpret_cast<Dataset_dim_object*>(self)->dim, self);
}

// T has to be the library class that this wrapper type stores. The typed pointer is a field of its
// own, which _recast_pointers leaves alone when it moves dataset and dim.
template <class T> T* typed(PyObject* self) {
    return held_set<T>(reinterpret_cast<Dataset_dim_leaf_object*>(self)->typed, self);
}

// Decoding is strict, so bytes in the library's string that are not valid UTF-8 raise
// UnicodeDecodeError instead of being replaced.
PyObject* text(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

// value.encode() as bytes; false with the exception set (bytes have no encode).
bool encoded(PyObject* value, std::string& out) {
    // A str encodes to UTF-8 by default, which is what text() decodes, so a name written here
    // reads back the same.
    Ref b(PyObject_CallMethod(value, "encode", nullptr));
    if (!b)
        return false;
    char* data = nullptr;
    Py_ssize_t n = 0;
    // An encode method other than str's may return a bytearray, which PyBytes_AsStringAndSize
    // would reject. A result of any other type raises TypeError there.
    if (PyByteArray_Check(b.get())) {
        data = PyByteArray_AS_STRING(b.get());
        n = PyByteArray_GET_SIZE(b.get());
    } else if (PyBytes_AsStringAndSize(b.get(), &data, &n) < 0) {
        return false;
    }
    // The length is passed explicitly, so a zero byte inside the value does not cut the string
    // short.
    out.assign(data, static_cast<std::size_t>(n));
    return true;
}

// The first name of `dict_name` with value `number`, in small letters.
PyObject* name_of(long number, const char* dict_name) {
    // Both lookups are module globals used as borrowed references, hence no release. A failed
    // get_key lookup skips the second one, and table is then null for either failure.
    PyObject* get_key = global("get_key");
    PyObject* table = get_key ? global(dict_name) : nullptr;
    if (!table)
        return nullptr;
    Ref key(PyObject_CallFunction(get_key, "lO", number, table));
    return key ? PyObject_CallMethod(key.get(), "lower", nullptr) : nullptr;
}

// Metadata.

PyObject* get_name(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? text(d->Meta().Name()) : nullptr;
}

PyObject* get_aspect(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? text(d->Meta().Aspect()) : nullptr;
}

PyObject* get_legend(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? text(d->Meta().Legend()) : nullptr;
}

// A text property: the encoded value and the set, or null with the exception set.
lorimax::DataSet* text_write(PyObject* self, PyObject* value, std::string& s) {
    // The value is encoded before the set is looked up: encode can run Python code, so the pointer
    // is read only after that has finished. A bad value is therefore reported ahead of a missing
    // set.
    if (binding::refuse_delete(value) || !encoded(value, s))
        return nullptr;
    return set_of(self);
}

// name and aspect: a changed copy of the record handed to the set.
template <void (lorimax::MetaData::*Set)(const std::string&)>
int set_meta_text(PyObject* self, PyObject* value, void*) {
    std::string s;
    lorimax::DataSet* d = text_write(self, value, s);
    if (!d)
        return -1;
    // Starting from the set's current record carries the other fields through SetMeta unchanged; a
    // fresh record would reset them.
    lorimax::MetaData m;
    m = d->Meta();
    (m.*Set)(s);
    d->SetMeta(m);
    return 0;
}

// The legend alone is written in place.
int set_legend(PyObject* self, PyObject* value, void*) {
    std::string s;
    lorimax::DataSet* d = text_write(self, value, s);
    if (!d)
        return -1;
    d->SetLegend(s);
    return 0;
}

PyObject* get_size(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? PyLong_FromSize_t(d->Size()) : nullptr;
}

// The library's type number is turned into a name by a reverse lookup in the module's
// DataTypeDict, so a type missing from that dictionary has no name to return here.
PyObject* get_dtype(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? name_of(static_cast<long>(d->Type()), "DataTypeDict") : nullptr;
}

PyObject* get_scalar_type(PyObject* self, void*) {
    lorimax::DataSet* d = set_of(self);
    return d ? name_of(static_cast<long>(d->Meta().ScalarType()), "ScalarTypeDict") : nullptr;
}

// ScalarTypeDict[value.upper()]; a name that is no key raises KeyError of the key view.
bool scalar_number(PyObject* value, std::int32_t& out) {
    PyObject* table = global("ScalarTypeDict");
    // Case is ignored by raising the value to capitals, the mirror of name_of, which lowers the
    // key on the way out. A value without an upper method fails here with AttributeError.
    Ref upper(table ? PyObject_CallMethod(value, "upper", nullptr) : nullptr);
    if (!upper)
        return false;
    Ref number(PyObject_GetItem(table, upper.get()));
    if (!number) {
        // Only a missing key gets the friendlier error. Others, such as TypeError for an
        // unhashable result of upper(), pass through untouched.
        if (!PyErr_ExceptionMatches(PyExc_KeyError))
            return false;
        PyErr_Clear();
        // The KeyError carries the table's keys so that the message shows the accepted names. If
        // keys() itself fails, its own exception is the one that stands.
        Ref keys(PyObject_CallMethod(table, "keys", nullptr));
        if (keys)
            PyErr_SetObject(PyExc_KeyError, keys.get());
        return false;
    }
    if (!binding::to_int32(number.get(), out))
        return false;
    // The table is an ordinary Python dictionary that may hold any number, so the range is checked
    // before the cast to the enumeration. UNDEFINED itself is accepted as the top value.
    if (out < 0 || out > lorimax::MetaData::UNDEFINED) {
        PyErr_Format(PyExc_ValueError, "scalar type %d is outside 0 to %d", out,
                     static_cast<int>(lorimax::MetaData::UNDEFINED));
        return false;
    }
    return true;
}

int set_scalar_type(PyObject* self, PyObject* value, void*) {
    if (binding::refuse_delete(value))
        return -1;
    lorimax::DataSet* d = set_of(self);
    if (!d)
        return -1;
    lorimax::MetaData m;
    m = d->Meta();
    std::int32_t number = 0;
    // The set is changed only after the name has resolved, so an unknown name leaves its record as
    // it was.
    if (!scalar_number(value, number))
        return -1;
    m.SetScalarType(static_cast<lorimax::MetaData::scalarType>(number));
    d->SetMeta(m);
    return 0;
}

PyObject* get_base(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<Dataset_object*>(self)->base);
}

// Deleting _base stores None.
int set_base(PyObject* self, PyObject* value, void*) {
    // Py_SETREF stores the new object before releasing the old one, whose destructor may run
    // Python code that reads _base. The field must never become null, because get_base takes a
    // reference without checking.
    Py_SETREF(reinterpret_cast<Dataset_object*>(self)->base, Py_NewRef(value ? value : Py_None));
    return 0;
}

// Shared by the base versions of data, item reading and item writing. It returns null so that
// getters can return its result directly; the int slot has to return -1 itself.
PyObject* must_override() {
    PyErr_SetString(PyExc_NotImplementedError, "Must over-write Dataset data attr");
    return nullptr;
}

PyObject* get_base_data(PyObject*, void*) {
    return must_override();
}

PyObject* base_subscript(PyObject*, PyObject*) {
    return must_override();
}

// Python calls this slot for deletion too, with a null value, so that case is told apart first and
// gets its own message.
int base_assign_subscript(PyObject* self, PyObject*, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    must_override();
    return -1;
}

// Entries with a null setter are read-only: assigning to them from Python raises AttributeError.
PyGetSetDef dataset_getset[] = {
    {"_base", get_base, set_base, "the object that keeps the set's owner alive", nullptr},
    {"name", get_name, set_meta_text<&lorimax::MetaData::SetName>, nullptr, nullptr},
    {"aspect", get_aspect, set_meta_text<&lorimax::MetaData::SetAspect>, nullptr, nullptr},
    {"_legend", get_legend, set_legend, nullptr, nullptr},
    {"dtype", get_dtype, nullptr, nullptr, nullptr},
    {"size", get_size, nullptr, nullptr, nullptr},
    {"data", get_base_data, nullptr, nullptr, nullptr},
    {"scalar_type", get_scalar_type, set_scalar_type, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One-dimensional sets.

Py_ssize_t length_1d(PyObject* self) {
    // The length comes from the Python attribute, not from the library set, so a subclass that
    // overrides size also changes len() and the loops in per_index.
    PyObject* size = PyObject_GetAttrString(self, "size");
    if (!size)
        return -1;
    // Passing an exception type makes a size beyond Py_ssize_t raise OverflowError; with null it
    // would be clipped silently. A result of -1 signals failure.
    const Py_ssize_t n = PyNumber_AsSsize_t(size, PyExc_OverflowError);
    Py_DECREF(size);
    return n;
}

// Keeps the general and the 1-D pointer in step after one of them was changed. An idx of 0, the
// default, copies dataset to dim; 1 copies dim to dataset and moves the hold with it. Comparison
// is by Python equality, so False counts as 0 and True as 1.
PyObject* recast_pointers(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* idx = nullptr;
    if (!binding::parse_args({"_recast_pointers", {"idx"}, 0}, args, kwds, &idx))
        return nullptr;
    auto* o = reinterpret_cast<Dataset_dim_object*>(self);
    Ref zero(PyLong_FromLong(0)), one(PyLong_FromLong(1));
    if (!zero || !one)
        return nullptr;
    const int is_zero = idx ? PyObject_RichCompareBool(idx, zero.get(), Py_EQ) : 1;
    if (is_zero < 0)
        return nullptr;
    if (is_zero) {
        o->dim = o->head.dataset;
        Py_RETURN_NONE;
    }
    const int is_one = PyObject_RichCompareBool(idx, one.get(), Py_EQ);
    if (is_one < 0)
        return nullptr;
    if (!is_one) {
        PyErr_SetString(PyExc_ValueError, "idx must be 0 or 1");
        return nullptr;
    }
    // The wrapper's hold follows its set pointer.
    if (o->head.dataset != o->dim) {
        if (o->dim)
            static_cast<lorimax::DataSet*>(o->dim)->Hold();
        if (o->head.dataset)
            static_cast<lorimax::DataSet*>(o->head.dataset)->Drop();
    }
    o->head.dataset = o->dim;
    Py_RETURN_NONE;
}

PyObject* allocate_1d(PyObject* self, PyObject* size) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        // The size is converted first, so a bad argument fails before the set is looked up. The
        // result of Allocate goes back to Python as an int and is not turned into an exception.
        lorimax::DataSet* d = binding::to_size(size, n) ? dim_set(self) : nullptr;
        return d ? PyLong_FromLong(d->Allocate({n})) : nullptr;
    });
}

// np.array of f(i) for every index.
template <class F> PyObject* per_index(PyObject* self, F f) {
    const Py_ssize_t n = length_1d(self);
    if (n < 0)
        return nullptr;
    Ref list(PyList_New(n));
    if (!list)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = f(static_cast<std::size_t>(i));
        if (!v)
            return nullptr;
        // PyList_SET_ITEM takes over the reference to v. If a later f fails, Ref drops the
        // half-filled list, which is allowed to have null slots.
        PyList_SET_ITEM(list.get(), i, v);
    }
    PyObject* np = global("np");
    return np ? PyObject_CallMethod(np, "array", "O", list.get()) : nullptr;
}

// A set without the 1-D operations (the string set) takes x from its first dimension.
PyObject* xcrd(PyObject* self, PyObject*) {
    lorimax::DataSet* set = dim_set(self);
    if (!set)
        return nullptr;
    // The cast is made once, outside the loop; a null d selects the fallback for every index.
    auto* d = dynamic_cast<lorimax::DataSet_1D*>(set);
    return per_index(self, [&](std::size_t i) {
        return PyFloat_FromDouble(d ? d->Xcrd(i) : set->Dim(0).Coord(static_cast<long>(i)));
    });
}

PyObject* coord(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* dim = nullptr;
    if (!binding::parse_args({"_coord", {"dim"}, 0}, args, kwds, &dim))
        return nullptr;
    std::uint32_t d = 0;
    if (dim && !binding::to_uint32(dim, d))
        return nullptr;
    lorimax::DataSet* set = set_of(self);
    if (!set)
        return nullptr;
    // The set has Ndim() axes: another one is refused, not read past the list.
    if (d >= static_cast<std::uint32_t>(set->Ndim())) {
        PyErr_Format(PyExc_IndexError, "dimension %u of a set of %d", d, set->Ndim());
        return nullptr;
    }
    // By now d is below Ndim(), so the lambda can pass it on for each index unchecked. For a set
    // with Ndim() of 1, only dim=0 gets this far.
    return per_index(self, [&](std::size_t i) { return PyFloat_FromDouble(set->Coord(d, i)); });
}

PyMethodDef dim1_methods[] = {
    {"_recast_pointers", binding::with_keywords(recast_pointers), METH_VARARGS | METH_KEYWORDS,
     "Dataset1D._recast_pointers(self, idx=0)"},
    {"_allocate_1D", allocate_1d, METH_O, "Dataset1D._allocate_1D(self, size_t size)"},
    {"_xcrd", xcrd, METH_NOARGS, "Dataset1D._xcrd(self)"},
    {"_coord", binding::with_keywords(coord), METH_VARARGS | METH_KEYWORDS,
     "Dataset1D._coord(self, unsigned int dim=0)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// The double and float sets.

template <class T> struct Set_traits;
template <> struct Set_traits<double> {
    using Set = lorimax::DataSet_double;
    static constexpr char format = 'd';
};
template <> struct Set_traits<float> {
    using Set = lorimax::DataSet_float;
    static constexpr char format = 'f';
};

template <class T> PyObject* get_data(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The size attribute must fit in 32 bits or the read fails. It only decides whether None
        // is returned; the shape of the view comes from the block itself.
        Ref size(PyObject_GetAttrString(self, "size"));
        std::int32_t n = 0;
        if (!size || !binding::to_int32(size.get(), n))
            return nullptr;
        auto* set = typed<typename Set_traits<T>::Set>(self);
        if (!set)
            return nullptr;
        if (n == 0 || set->Size() == 0)
            Py_RETURN_NONE;
        // The shared pointer goes along into the view, so the array's memory outlives a later
        // change of storage in the set.
        const auto block = set->Block();
        const std::array<Py_ssize_t, 1> shape{static_cast<Py_ssize_t>(block->size())};
        // The block is the set's own array until the set grows; writes reach the set.
        return storage_view(self, block, const_cast<T*>(block->data()), Set_traits<T>::format,
                            shape);
    });
}

// Every item converted to a double before the set changes.
bool doubles_of(PyObject* value, std::vector<double>& out) {
    // A list or tuple is used as it is, and any other iterable is first gathered into a list. The
    // message is the text of the TypeError for a value that cannot be iterated.
    Ref seq(PySequence_Fast(value, "data must be an iterable of numbers"));
    if (!seq)
        return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        double v = 0.0;
        if (!binding::to_double(PySequence_Fast_GET_ITEM(seq.get(), k), v))
            return false;
        out.push_back(v);
    }
    return true;
}

int set_double_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        std::vector<double> v;
        if (binding::refuse_delete(value) || !doubles_of(value, v))
            return -1;
        auto* set = typed<lorimax::DataSet_double>(self);
        if (!set)
            return -1;
        // All values are already in v, so [1.0, "x"] fails earlier and leaves the set as it was.
        // It also means the new values may come from the set's own data. After emptying, the set
        // ends with exactly the new length: 10 elements given 3 values become 3.
        set->Resize(0);
        for (double x : v)
            set->AddElement(x);
        return 0;
    });
}

// resize(0), then each item appended as it is converted (earlier items stay on a failure).
int set_float_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        if (binding::refuse_delete(value))
            return -1;
        // Going through the Python method lets a subclass's resize take part. It runs before the
        // value is iterated, so a value that is not iterable raises with the set already emptied.
        Ref done(PyObject_CallMethod(self, "resize", "i", 0));
        Ref it(done ? PyObject_GetIter(value) : nullptr);
        auto* set = it ? typed<lorimax::DataSet_float>(self) : nullptr;
        if (!set)
            return -1;
        while (Ref item{PyIter_Next(it.get())}) {
            double v = 0.0;
            if (!binding::to_double(item.get(), v))
                return -1;
            // Narrowing rounds to the nearest float, so 0.1 reads back as about 0.10000000149.
            set->AddElement(static_cast<float>(v));
        }
        // PyIter_Next returns null both at the end and on an error, and only the pending exception
        // tells the two apart.
        return PyErr_Occurred() ? -1 : 0;
    });
}

// An integer index reads one element (counted from the end when negative); anything else is
// handed to data.
template <class T> PyObject* subscript(PyObject* self, PyObject* key) {
    auto* set = typed<typename Set_traits<T>::Set>(self);
    if (!set)
        return nullptr;
    // An empty set skips this path, so its integer index goes to data, which is None, and fails
    // there. Slices and NumPy integers, which are not Python ints, also take the data path.
    if (PyLong_Check(key) && set->Size() > 0) {
        Py_ssize_t i = PyLong_AsSsize_t(key);
        // -1 is a valid index as well as the error mark, so the exception state decides.
        if (i == -1 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError))
                return nullptr;
            PyErr_Clear();
            // An index too large for Py_ssize_t, of either sign, becomes the largest value and so
            // fails the range check with IndexError instead of OverflowError.
            i = std::numeric_limits<Py_ssize_t>::max();
        }
        const auto n = static_cast<Py_ssize_t>(set->Size());
        // With 5 elements, -2 becomes 3 and is read, while -6 becomes -1 and is refused below.
        if (i < 0)
            i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "Out of bounds on buffer access (axis 0)");
            return nullptr;
        }
        return PyFloat_FromDouble(static_cast<double>((*set)[static_cast<std::size_t>(i)]));
    }
    Ref data(PyObject_GetAttrString(self, "data"));
    return data ? PyObject_GetItem(data.get(), key) : nullptr;
}

// DatasetDouble: a 32-bit index and a double, written straight into the set (within it).
int double_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    std::int32_t i = 0;
    double v = 0.0;
    if (PySlice_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return -1;
    }
    // Both conversions finish before the set is touched, so a bad key or value changes nothing.
    if (!binding::to_int32(key, i) || !binding::to_double(value, v))
        return -1;
    auto* set = typed<lorimax::DataSet_double>(self);
    if (!set)
        return -1;
    // Negative indexes are not counted from the end here, unlike in subscript: s[-1] reads the
    // last element but s[-1] = 2.0 raises IndexError.
    if (i < 0 || static_cast<std::size_t>(i) >= set->Size()) {
        PyErr_SetString(PyExc_IndexError, "Out of bounds on buffer access (axis 0)");
        return -1;
    }
    (*set)[static_cast<std::size_t>(i)] = v;
    return 0;
}

// DatasetFloat: through data; a slice takes a number for all its elements or a buffer.
int float_assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    if (!value)
        return refuse_item_deletion(self);
    // For an empty set data is None, so both the plain and the slice assignment fail with the
    // TypeError that None gives.
    Ref data(PyObject_GetAttrString(self, "data"));
    if (!data)
        return -1;
    if (!PySlice_Check(key))
        return PyObject_SetItem(data.get(), key, value);
    // The slice has to share memory with data, since the writes below go to part and reach the set
    // only through it.
    Ref part(PyObject_GetItem(data.get(), key));
    if (!part)
        return -1;
    // NumPy arrays pass PyNumber_Check too, so the buffer test is what keeps them out of the
    // single-number branch.
    if (PyNumber_Check(value) && !PyObject_CheckBuffer(value)) {
        double v = 0.0;
        if (!binding::to_double(value, v))
            return -1;
        Ref number(PyFloat_FromDouble(v));
        // For s[0:3] = 2 the length is 3, and 2.0 is stored at positions 0, 1 and 2. If number
        // could not be made, n is -1, the loop is skipped and the failure is returned after it.
        const Py_ssize_t n = number ? PyObject_Length(part.get()) : -1;
        for (Py_ssize_t k = 0; k < n; ++k) {
            Ref at(PyLong_FromSsize_t(k));
            if (!at || PyObject_SetItem(part.get(), at.get(), number.get()) < 0)
                return -1;
        }
        return n < 0 ? -1 : 0;
    }
    // A full slice, the same as part[:], hands the whole buffer to the view's own assignment,
    // which applies its own rules on length and type.
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    return all ? PyObject_SetItem(part.get(), all.get(), value) : -1;
}

PyObject* double_append(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        double v = 0.0;
        // The value is converted before the set is looked up, so a failed conversion appends
        // nothing.
        auto* set = binding::to_double(value, v) ? typed<lorimax::DataSet_double>(self) : nullptr;
        if (!set)
            return nullptr;
        set->AddElement(v);
        Py_RETURN_NONE;
    });
}

PyMethodDef double_methods[] = {
    {"append", double_append, METH_O, "DatasetDouble.append(self, double d)"},
    {"resize", resize_1d, METH_O, "DatasetDouble.resize(self, size_t sizeIn)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef float_methods[] = {
    {"resize", resize_1d, METH_O, "DatasetFloat.resize(self, size_t sizeIn)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef double_getset[] = {
    {"data", get_data<double>, set_double_data, nullptr, nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef float_getset[] = {
    {"data", get_data<float>, set_float_data, nullptr, nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// What keeps a storage view valid: the block and the wrapper.
struct View_keeper {
    // Shared ownership keeps the elements allocated even if the set moves on to another block.
    std::shared_ptr<const void> block;
    PyObject* wrapper;
};

// Runs when the capsule dies, that is, once no array uses it as owner. The name must match the one
// given to PyCapsule_New, or PyCapsule_GetPointer returns null.
void release_keeper(PyObject* capsule) {
    auto* k = static_cast<View_keeper*>(PyCapsule_GetPointer(capsule, "nubrix.dataset_view"));
    Py_XDECREF(k->wrapper);
    delete k;
}

} // namespace

// Builds an array over memory it does not copy. data must point into block and match format and
// shape; the capsule passed as owner carries the lifetime of both block and wrapper.
PyObject* storage_view(PyObject* self, std::shared_ptr<const void> block, void* data, char format,
                       std::span<const Py_ssize_t> shape) {
    // The wrapper stays null until the capsule exists. If PyCapsule_New fails, the unique_ptr
    // frees the keeper and there is no Python reference to give back.
    auto keeper = std::make_unique<View_keeper>(View_keeper{std::move(block), nullptr});
    Ref owner(PyCapsule_New(keeper.get(), "nubrix.dataset_view", release_keeper));
    if (!owner)
        return nullptr;
    // From here the capsule's destructor owns the keeper, so the unique_ptr must let go or it
    // would be freed twice. If typed_array then fails, dropping owner releases everything.
    keeper.release()->wrapper = Py_NewRef(self);
    return binding::typed_array(owner.get(), data, format, shape, true);
}

// Copies the numbers, so the list does not depend on the memory behind v. With n of 0 it returns
// an empty list.
PyObject* float_list(const double* v, std::size_t n) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* x = PyFloat_FromDouble(v[i]);
        if (!x)
            return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), x);
    }
    return list.release();
}

// np.empty leaves the elements uninitialised, so the caller must fill every one before handing the
// array to Python. The dtype is passed by name.
PyObject* new_array(std::span<const Py_ssize_t> shape, const char* dtype) {
    PyObject* np = global("np");
    Ref extents(np ? PyTuple_New(static_cast<Py_ssize_t>(shape.size())) : nullptr);
    if (!extents)
        return nullptr;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        PyObject* n = PyLong_FromSsize_t(shape[k]);
        if (!n)
            return nullptr;
        PyTuple_SET_ITEM(extents.get(), static_cast<Py_ssize_t>(k), n);
    }
    return PyObject_CallMethod(np, "empty", "Os", extents.get(), dtype);
}

// Returns false with IndexError set. For i = 5 and size = 5 the message gives the range as 0 to 4.
bool index_within(std::size_t i, std::size_t size, const char* what) {
    if (i < size)
        return true;
    PyErr_Format(PyExc_IndexError, "%s %zu is outside 0 to %zd", what, i,
                 static_cast<Py_ssize_t>(size) - 1);
    return false;
}

// Only sets the exception; the caller still has to return its own failure value. The same holds
// for no_set.
void wrong_class(PyObject* self) {
    PyErr_Format(PyExc_TypeError, "%s holds a set of another class",
                 binding::short_name(Py_TYPE(self)));
}

void no_set(PyObject* self) {
    PyErr_Format(PyExc_ValueError, "%s holds no library object",
                 binding::short_name(Py_TYPE(self)));
}

// Returns -1, the failure value of an assignment slot, so a slot can return this call directly.
int refuse_item_deletion(PyObject* self) {
    PyErr_Format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s",
                 Py_TYPE(self)->tp_name);
    return -1;
}

// Serves both the double and the float set: it works through the 1-D pointer and the library's
// virtual class, so it needs no element type.
PyObject* resize_1d(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        lorimax::DataSet* set = binding::to_size(value, n) ? dim_set(self) : nullptr;
        if (!set)
            return nullptr;
        // The dim pointer may also hold a set without 1-D operations, so the cast is checked and a
        // null result becomes a TypeError.
        auto* d = dynamic_cast<lorimax::DataSet_1D*>(set);
        if (!d) {
            PyErr_Format(PyExc_TypeError, "%s has no 1-D resize",
                         binding::short_name(Py_TYPE(self)));
            return nullptr;
        }
        d->Resize(n);
        Py_RETURN_NONE;
    });
}

// A plain number kept in the wrapper. Reading or writing it here does not touch the set or its
// holds.
PyObject* get_own_memory(PyObject* self, void*) {
    return PyLong_FromLong(reinterpret_cast<Dataset_dim_leaf_object*>(self)->own_memory);
}

int set_own_memory(PyObject* self, PyObject* value, void*) {
    std::int32_t v = 0;
    if (binding::refuse_delete(value) || !binding::to_int32(value, v))
        return -1;
    reinterpret_cast<Dataset_dim_leaf_object*>(self)->own_memory = v;
    return 0;
}

// Returns false only with an exception set. No arguments, or a first argument that is not a list,
// count as success and leave the set alone; a tuple is therefore not taken as data.
bool double_from_list(PyObject* self, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0 || !PyList_Check(PyTuple_GET_ITEM(args, 0)))
        return true;
    // Assigning through the attribute runs the data setter, so the list is checked and converted
    // as in an assignment from Python.
    return PyObject_SetAttrString(self, "data", PyTuple_GET_ITEM(args, 0)) == 0;
}

const Members dataset_members{
    nullptr,
    dataset_getset,
    {{Py_mp_subscript, reinterpret_cast<void*>(base_subscript)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(base_assign_subscript)}}};

// Adds only len() to the slots; reading and writing items is left to the tables of the double and
// float sets, which know their element type.
const Members dim1_members{
    dim1_methods, nullptr, {{Py_mp_length, reinterpret_cast<void*>(length_1d)}}};

const Members double_members{
    double_methods,
    double_getset,
    {{Py_mp_subscript, reinterpret_cast<void*>(subscript<double>)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(double_assign_subscript)}}};

// Differs from the double table in assignment: items are written through data, which allows
// slices, where the double set takes a single integer index.
const Members float_members{
    float_methods,
    float_getset,
    {{Py_mp_subscript, reinterpret_cast<void*>(subscript<float>)},
     {Py_mp_ass_subscript, reinterpret_cast<void*>(float_assign_subscript)}}};

} // namespace nubrix::dataset_types
