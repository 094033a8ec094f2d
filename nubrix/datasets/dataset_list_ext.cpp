// nubrix.datasets.dataset_list_ext: the library's data-set list as a Python list of typed
// wrappers and a dict keyed by legend. The object holds one use count on its library list (a view
// list's library list holds counts on its parent's sets), so a list or set goes with its last
// holder whatever _own_memory says: nothing is freed while anything can reach it.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/held_type.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"

#include <array>
#include <string>

namespace nubrix::dataset_list {

namespace {

using binding::Ref;
using layouts::Dataset_list_object;
using layouts::Dataset_object;

using List_type = binding::Held_type<Dataset_list_object, lorimax::DataSetList,
                                     &Dataset_list_object::parent_lists>;

// Filled by exec near its end, before the Python members are defined. set_argument, base_wrapper
// and contains depend on it.
PyTypeObject* dataset_type = nullptr; // nubrix.datasets.dataset_types_ext.Dataset
// Used by _add_traj to check its argument before the object is read through the trajectory layout.
PyTypeObject* trajectory_type =
    nullptr; // nubrix.trajectory.c_traj.trajectory_ext.TrajectoryLorimax

Dataset_list_object* as_list(PyObject* self) {
    return reinterpret_cast<Dataset_list_object*>(self);
}

// Dereferences without a test, so a list object must have its library list from allocation until
// release. The methods below rely on this and do not check for null.
lorimax::DataSetList& list_of(PyObject* self) {
    return *static_cast<lorimax::DataSetList*>(as_list(self)->thisptr);
}

// DatasetList(_own_memory=True): a new, empty library list.
PyObject* new_list(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    PyObject* own = nullptr;
    if (!binding::parse_args({"__cinit__", {"_own_memory"}, 0}, args, kwds, &own))
        return nullptr;
    // From here self owns whatever alloc set up, so the early returns below release it without
    // further cleanup.
    Ref self(List_type::alloc(type));
    bool flag = true;
    if (!self || (own && !binding::to_bool(own, flag)))
        return nullptr;
    // The flag is recorded but does not decide the lifetime of the library list, which follows use
    // counts.
    as_list(self.get())->own_memory = flag ? 1 : 0;
    // The new list is made before the field is touched, so a failed allocation leaves the object
    // in its earlier state. parent_lists keeps the Python lists a view was taken from alive, and
    // each object needs its own.
    PyObject* parents = PyList_New(0);
    if (!parents)
        return nullptr;
    Py_SETREF(as_list(self.get())->parent_lists, parents);
    return self.release();
}

// The set of a data-set argument: an instance of Dataset (None refused) holding a set.
lorimax::DataSet* set_argument(PyObject* value, const char* name) {
    // The type test must come first, because the cast below reads the value through the
    // Dataset_object layout. Subclasses pass too, as that layout is their beginning.
    if (!dataset_type || !binding::check_argument(value, dataset_type, name, false))
        return nullptr;
    // The returned pointer carries no count of its own. It stays valid through the wrapper in
    // value, so an operation that keeps the set has to take its own count.
    auto* set = static_cast<lorimax::DataSet*>(reinterpret_cast<Dataset_object*>(value)->dataset);
    if (!set)
        PyErr_Format(PyExc_ValueError, "%s holds no library object",
                     binding::short_name(Py_TYPE(value)));
    return set;
}

// A new base Dataset over `set` (null allowed), holding one count on it.
PyObject* base_wrapper(lorimax::DataSet* set) {
    // Calls the Python type, so the wrapper starts as an empty Dataset with its own fields set up.
    // A null d passes the constructor's exception on.
    PyObject* d = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(dataset_type));
    if (d && set) {
        // The count is taken before the pointer is stored, so the wrapper can outlive the list:
        // clearing the list or removing the set leaves the wrapper's set usable.
        set->Hold();
        reinterpret_cast<Dataset_object*>(d)->dataset = set;
    }
    return d;
}

// Walks the library list and counts, so len() costs time in proportion to the list, while the size
// property asks the library directly.
Py_ssize_t length(PyObject* self) {
    Py_ssize_t n = 0;
    for (auto it = list_of(self).begin(); it != list_of(self).end(); ++it)
        ++n;
    return n;
}

PyObject* get_size(PyObject* self, void*) {
    return PyLong_FromSize_t(list_of(self).size());
}

// _dataset_at(i): the base wrapper of set i (0 to size - 1).
PyObject* dataset_at(PyObject* self, PyObject* value) {
    std::int32_t i = 0;
    if (!binding::to_int32(value, i))
        return nullptr;
    const lorimax::DataSetList& list = list_of(self);
    // Negative indices are refused and not wrapped: in a list of 3, 0 to 2 pass and -1 raises
    // IndexError. The Python getitem converts negative values with get_positive_idx first, whereas
    // get_dataset(idx=...) passes the number on unchanged. The test for a negative value comes
    // before the cast to an unsigned size.
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) {
        PyErr_Format(PyExc_IndexError, "set index %d is outside a list of %zu", i, list.size());
        return nullptr;
    }
    return base_wrapper(list[static_cast<std::size_t>(i)]);
}

// Membership is identity of library sets, found through the list's own iteration.
int contains(PyObject* self, PyObject* other) {
    // Both a wrong type and an empty Dataset raise, so "in" reports an error for them instead of
    // answering False.
    auto* wanted = set_argument(other, "other");
    if (!wanted)
        return -1;
    // Uses the Python __iter__, so a subclass that changes iteration also changes membership.
    Ref it(PyObject_GetIter(self));
    if (!it)
        return -1;
    while (Ref item{PyIter_Next(it.get())}) {
        // An overridden iterator may yield anything, so the type is confirmed before the dataset
        // field is read.
        if (!binding::check_cast(item.get(), dataset_type))
            return -1;
        // Pointers are compared, not values. Two wrappers of one library set match, while a set
        // made by _add_copy_of_set does not match its source.
        if (reinterpret_cast<Dataset_object*>(item.get())->dataset == wanted)
            return 1;
    }
    // PyIter_Next ends the loop with null both when the items run out and when iteration fails.
    // Only the latter leaves an exception, and it must reach the caller as -1, not as "not found".
    return PyErr_Occurred() ? -1 : 0;
}

// One library list operation on the set of a data-set argument named `Name`. Removing takes the
// set out of this list only: its other holders (a parent list, wrappers) keep it.
template <const char* Name, void (*Operation)(lorimax::DataSetList&, lorimax::DataSet*)>
PyObject* on_set(PyObject* self, PyObject* value) {
    // Name and Operation are template arguments because a method-table entry has no room for extra
    // data. Each pairing becomes its own function with the plain signature Python calls.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::DataSet* set = set_argument(value, Name);
        if (!set)
            return nullptr;
        Operation(list_of(self), set);
        Py_RETURN_NONE;
    });
}

// Named arrays are needed because a string literal cannot be a template argument. The text is the
// parameter name that set_argument passes to its checks.
constexpr char ds_name[] = "ds";
constexpr char dset_name[] = "dset";
// Puts the same library set into the list, so it is shared with its present holders. Slices, index
// lists and grep build their views this way, and a change made through a view shows in the parent.
void add_existing(lorimax::DataSetList& l, lorimax::DataSet* s) {
    l.AddSet(s);
}
// Unlike add_existing, the list receives a set separate from the argument. The Python copy method
// calls this for each item, so later changes to the copies leave the source list alone.
void add_copy(lorimax::DataSetList& l, lorimax::DataSet* s) {
    l.AddCopyOfSet(s);
}
// The Python _pop method reaches this through remove_set, after turning its index into a wrapper.
void remove(lorimax::DataSetList& l, lorimax::DataSet* s) {
    l.RemoveSet(s);
}

PyObject* clear(PyObject* self, PyObject*) {
    // Base wrappers handed out earlier have their own counts, so their sets remain after the list
    // is emptied.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        list_of(self).Clear();
        Py_RETURN_NONE;
    });
}

// _new_set(type, name): a new set of the type number named by the bytes, as a base wrapper; None
// when the library makes none.
PyObject* new_set(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        int type = 0;
        const char* name = nullptr;
        Py_ssize_t n = 0;
        // "y#" takes the name as bytes with its length. The length is used when the string is
        // built, so a zero byte does not cut the name short. add encodes the name before it calls
        // this.
        if (!PyArg_ParseTuple(args, "iy#:_new_set", &type, &name, &n))
            return nullptr;
        // The number is checked before it is cast to DataType, so no value outside the
        // enumeration's range reaches the library. UNKNOWN_DATA itself is still accepted.
        if (type < 0 || type > static_cast<int>(lorimax::DataSet::UNKNOWN_DATA)) {
            PyErr_SetString(PyExc_OverflowError, "value out of range for DataType");
            return nullptr;
        }
        lorimax::DataSet* set = list_of(self).AddSet(
            static_cast<lorimax::DataSet::DataType>(type),
            lorimax::MetaData(std::string(name, static_cast<std::size_t>(n))), std::string());
        // None has to be returned here because base_wrapper would turn a null set into an empty
        // Dataset. The Python add method tests for None and raises ValueError.
        if (!set)
            Py_RETURN_NONE;
        return base_wrapper(set);
    });
}

// _named_set(name): a base wrapper of the set the library finds by that name (no set when none).
PyObject* named_set(PyObject* self, PyObject* name) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        char* text = nullptr;
        Py_ssize_t n = 0;
        // name must be bytes, and any other type raises TypeError. get_dataset encodes its str
        // argument before calling.
        if (PyBytes_AsStringAndSize(name, &text, &n) < 0)
            return nullptr;
        // An unknown name gives a null pointer, and base_wrapper then returns a Dataset that holds
        // no set. Callers receive neither None nor an exception, and passing that empty wrapper to
        // remove_set, for example, raises ValueError.
        return base_wrapper(
            list_of(self).GetDataSet(std::string(text, static_cast<std::size_t>(n))));
    });
}

// _add_traj(traj, name="_traj"): the trajectory's set goes into the list under the name; the
// trajectory keeps viewing it (and its own count on it).
PyObject* add_traj(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Starts as null pointers, so an omitted name is recognised by a[1] still being null.
        std::array<PyObject*, 2> a{};
        if (!binding::parse_args({"_add_traj", {"traj", "name"}, 1}, args, kwds, a.data()) ||
            !trajectory_type || !binding::check_argument(a[0], trajectory_type, "traj", false))
            return nullptr;
        // Both branches yield bytes, so the code below has one path for a given name and for the
        // default "_traj". text points into this object, which must live until the name has been
        // copied into meta.
        Ref bytes(a[1] ? PyObject_CallMethod(a[1], "encode", nullptr)
                       : PyBytes_FromString("_traj"));
        char* text = nullptr;
        Py_ssize_t n = 0;
        if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &text, &n) < 0)
            return nullptr;
        auto* t = reinterpret_cast<layouts::Trajectory_object*>(a[0]);
        auto* set = static_cast<lorimax::DataSet_Coords_TRJ*>(t->thisptr);
        // Tested before anything is changed, so a trajectory without a library object raises and
        // keeps its flag, and the list stays as it was.
        if (!set) {
            PyErr_SetString(PyExc_ValueError, "TrajectoryLorimax holds no library object");
            return nullptr;
        }
        // Starts from blank metadata and fills in the name alone. It is applied before AddSet, so
        // the set already carries its new name when it enters the list.
        lorimax::MetaData meta;
        meta.SetName(std::string(text, static_cast<std::size_t>(n)));
        t->own_memory = 0;
        static_cast<lorimax::DataSet*>(set)->SetMeta(meta);
        list_of(self).AddSet(set);
        Py_RETURN_NONE;
    });
}

PyObject* set_own_memory(PyObject* self, PyObject* value) {
    bool v = false;
    // The conversion comes before the store, so a value without a truth value raises and leaves
    // the flag unchanged. The Python new_view passes False here for every view it makes.
    if (!binding::to_bool(value, v))
        return nullptr;
    as_list(self)->own_memory = v ? 1 : 0;
    Py_RETURN_NONE;
}

PyObject* parent_lists_append(PyObject* self, PyObject* data) {
    // Once the garbage collector has cleared the object the field may be null. None stands in for
    // it, so the call raises AttributeError for the missing append instead of using a null
    // pointer.
    PyObject* parents = as_list(self)->parent_lists;
    // The Python getitem and grep append the parent after filling a view, which keeps the parent
    // list object alive as long as the view. A view taken from a view reaches the first list
    // through this chain.
    Ref done(PyObject_CallMethod(parents ? parents : Py_None, "append", "O", data));
    if (!done)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* parent_lists_free(PyObject* self, PyObject*) {
    // Replaces the list instead of emptying it, so other code holding the old list still sees its
    // contents. Creating the new one first means a failed allocation changes nothing.
    PyObject* fresh = PyList_New(0);
    if (!fresh)
        return nullptr;
    // Py_XSETREF accepts a null field, which can occur after garbage collection has cleared the
    // object. The old list is released after the new one is stored, so destructors that run then
    // find a valid field.
    Py_XSETREF(as_list(self)->parent_lists, fresh);
    Py_RETURN_NONE;
}

// Names with a leading underscore are mostly steps for the Python members, which encode names,
// convert indices and wrap results in their final types. The table must have static storage
// because the type refers to it.
PyMethodDef methods[] = {
    {"_dataset_at", dataset_at, METH_O, nullptr},
    {"_add_existing_set", on_set<ds_name, add_existing>, METH_O,
     "DatasetList._add_existing_set(self, Dataset ds)"},
    {"_add_copy_of_set", on_set<dset_name, add_copy>, METH_O,
     "DatasetList._add_copy_of_set(self, Dataset dset)"},
    {"_add_traj", binding::with_keywords(add_traj), METH_VARARGS | METH_KEYWORDS,
     "DatasetList._add_traj(self, TrajectoryLorimax traj, name='_traj')"},
    {"remove_set", on_set<dset_name, remove>, METH_O, "DatasetList.remove_set(self, Dataset dset)"},
    {"clear", clear, METH_NOARGS, "DatasetList.clear(self)"},
    {"_new_set", new_set, METH_VARARGS, nullptr},
    {"_named_set", named_set, METH_O, nullptr},
    {"set_own_memory", set_own_memory, METH_O, "DatasetList.set_own_memory(self, value)"},
    {"_parent_lists_append", parent_lists_append, METH_O,
     "DatasetList._parent_lists_append(self, data)"},
    {"_parent_lists_free", parent_lists_free, METH_NOARGS, "DatasetList._parent_lists_free(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// size has no setter. The Python walks read it again at every step, so it must reflect the list as
// it stands.
PyGetSetDef getset[] = {
    {"size", get_size, nullptr, "the number of sets", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Run in the module's namespace before python_members, so these names are globals the methods find
// when called: dsrecast turns base wrappers into typed ones, DataTypeDict maps a dtype name to the
// number _new_set takes, and DataFile with ArgList serve read_data.
constexpr const char* load = R"py(
import numpy as np
from collections import defaultdict
from nubrix.utils.cyutils import get_positive_idx
from collections import defaultdict
from nubrix.datasets.dsrecast import dsrecast
from nubrix.utils.check_and_assert import is_array
from nubrix.utils import is_int
from nubrix.data_files_ext.data_files_ext import DataFile
from nubrix.core.c_core import ArgList
from nubrix.core.vocabulary_ext import DataTypeDict
__all__ = ["DatasetList"]
)py";

// The members written in Python: they walk the list by index and read its size at every step,
// so a list changed during a walk is never read past its end.
constexpr const char* python_members = R"py(
def _members():
    from nubrix.datasets.dataset_types_ext import (Dataset, DatasetDouble, DatasetFloat,
                                                   DatasetGridDouble, DatasetGridFloat)

    # The sets whose values view their storage: assignment writes through the full slice.
    viewing = (DatasetDouble, DatasetFloat, DatasetGridFloat, DatasetGridDouble)

    def text(self):
        return "<nubrix.datasets.LorimaxDatasetList - %s datasets>" % self.size

    def repr_by_str(self):
        return self.__str__()

    def iterate(self):
        i = 0
        while i < self.size:
            d = self._dataset_at(i)
            try:
                w = dsrecast(d, dtype=d.dtype)
            except NotImplementedError:
                w = d
            yield w
            i += 1

    def base_dataset_iter(self):
        i = 0
        while i < self.size:
            yield self._dataset_at(i)
            i += 1

    def new_view(self):
        view = self.__class__()
        view.set_own_memory(False)
        return view

    def getitem(self, idx):
        if self.size == 0:
            raise ValueError("size = 0: can not index")
        if is_int(idx):
            i = get_positive_idx(idx, self.size)
            d = self._dataset_at(i)
            w = dsrecast(d, dtype=d.dtype)
            w._base = self
            return w
        if isinstance(idx, str):
            for w in self:
                if w.key.upper() == idx.upper():
                    w._base = self
                    return w
            return None
        if type(idx) is slice:
            start, stop, step = idx.indices(self.size)
            view = new_view(self)
            for i in range(start, stop, step):
                view._add_existing_set(self[i])
            view._parent_lists_append(self)
            return view
        if is_array(idx) or isinstance(idx, list):
            view = new_view(self)
            for i in idx:
                view._add_existing_set(self[i])
            view._parent_lists_append(self)
            return view
        raise ValueError()

    def get_values(self):
        try:
            return self.to_ndarray()
        except ValueError:
            raise ValueError("don't know how to cast to numpy arraytry `tolist`, `to_dict`")

    DatasetList.__str__ = text
    DatasetList.__repr__ = repr_by_str
    DatasetList.__iter__ = iterate
    DatasetList.__getitem__ = getitem
    DatasetList._base_dataset_iter = base_dataset_iter
    DatasetList.values = property(get_values)

    # Adding, removing, copying and reading sets.
    def add(self, dtype=None, name=""):
        d = Dataset()
        if dtype is None:
            raise ValueError("dtype must not be None")
        dtype = dtype.upper()
        name = name.encode()
        number = DataTypeDict[dtype]
        d = self._new_set(number, name)
        if d is None:
            raise ValueError("cannot create a data set of type %s" % dtype)
        return dsrecast(d, dtype=d.dtype)

    def pop(self, i):
        self.remove_set(self[_int32(i)])

    def copy(self):
        new = DatasetList()
        for d in self:
            new._add_copy_of_set(d)
        return new

    def get_dataset(self, idx=None, name=None, dtype=None):
        if name is not None and idx is not None:
            raise ValueError("name and idx must not be set at the same time")
        if dtype is None:
            if name is not None:
                return self._named_set(name.encode())
            if idx is not None:
                return self._dataset_at(_int32(idx))
            return Dataset()
        assert idx is None
        assert name is None
        dtype = dtype.upper()
        found = []
        for d in self:
            if d.dtype.upper() == dtype:
                found.append(d[:])
        return found

    def read_data(self, filename, arg=""):
        df = DataFile()
        df.read_data(filename, ArgList(arg), self)

    def assign_item(self, idx, value):
        source = value.values if isinstance(value, Dataset) else value
        target = self[idx]
        if not isinstance(target, Dataset):
            raise TypeError("item assignment needs one data set, not %s" % type(target).__name__)
        if isinstance(target, viewing):
            target.values[:] = source
            return
        try:
            target.data = source
        except AttributeError:
            raise TypeError("%s takes no assigned values" % type(target).__name__) from None

    def refuse_delete(self, idx):
        raise NotImplementedError("Subscript deletion not supported by %.200s" % (
            type(self).__module__ + "." + type(self).__qualname__))

    DatasetList.add = add
    DatasetList._pop = pop
    DatasetList.copy = copy
    DatasetList.get_dataset = get_dataset
    DatasetList.read_data = read_data
    DatasetList.__setitem__ = assign_item
    DatasetList.__delitem__ = refuse_delete
    add.__doc__ = "DatasetList.add(self, dtype=None, name='')"
    copy.__doc__ = "DatasetList.copy(self)"
    get_dataset.__doc__ = "DatasetList.get_dataset(self, idx=None, name=None, dtype=None)"
    read_data.__doc__ = "DatasetList.read_data(self, filename, arg='')"

    # Queries and export.
    def per_set(attribute):
        def query(self):
            out = []
            for d in self._base_dataset_iter():
                out.append(getattr(d, attribute))
            return out
        return query

    def get_aspects(self, is_set=True):
        out = []
        for d in self._base_dataset_iter():
            out.append(d.aspect)
        return set(out) if is_set else out

    def get_scalar_modes(self):
        out = []
        for d in self._base_dataset_iter():
            out.append(_scalar_mode(d))
        return out

    def keys(self):
        return self.get_legends()

    def iteritems(self):
        for key in self.keys():
            yield key, self[key]

    def grep(self, key, mode="key"):
        import re
        view = new_view(self)
        for d in self._base_dataset_iter():
            text = getattr(d, mode)
            if isinstance(key, str):
                if re.search(key, text):
                    view._add_existing_set(d)
            elif isinstance(key, (list, tuple)):
                for pattern in key:
                    if re.search(pattern, text):
                        view._add_existing_set(d)
            else:
                raise ValueError("support string or list/tuple of strings")
        view._parent_lists_append(self)
        return view

    def to_dict(self):
        from collections import OrderedDict
        try:
            return OrderedDict((d.key, d.to_ndarray(copy=True)) for d in self)
        except ValueError:
            try:
                return OrderedDict((d.key, d.values) for d in self)
            except ValueError:
                raise ValueError("don't know tho to convert to dict")

    def to_ndarray(self):
        try:
            if self.size == 1:
                return self[0].to_ndarray(copy=True)
            return np.asarray([d.to_ndarray(copy=True) for d in self])
        except BaseException:
            raise ValueError("don't know how to convert to ndarray")

    def to_dataframe(self):
        import pandas
        from collections import OrderedDict
        return pandas.DataFrame(OrderedDict((d.key, d.to_ndarray(copy=True)) for d in self))

    DatasetList.get_legends = per_set("key")
    DatasetList.get_scalar_types = per_set("scalar_type")
    DatasetList.get_dtypes = per_set("dtype")
    DatasetList.get_aspects = get_aspects
    DatasetList.get_scalar_modes = get_scalar_modes
    DatasetList.keys = keys
    DatasetList.iteritems = iteritems
    DatasetList.grep = grep
    DatasetList.to_dict = to_dict
    DatasetList.to_ndarray = to_ndarray
    DatasetList.to_dataframe = to_dataframe


_members()
del _members
)py";

// A set's metadata mode number (the base wrapper names none).
PyObject* scalar_mode(PyObject*, PyObject* ds) {
    // A module function, not a method of the set, called by get_scalar_modes for each base
    // wrapper. A wrong type or an empty Dataset raises in set_argument, and the null is passed on.
    lorimax::DataSet* set = set_argument(ds, "ds");
    return set ? PyLong_FromLong(static_cast<long>(set->Meta().ScalarMode())) : nullptr;
}

// A 32-bit integer argument with the conversion's own errors.
PyObject* int32(PyObject*, PyObject* value) {
    // Lets the Python members reject an index that does not fit before it reaches a C++ method.
    // _pop and get_dataset use it, so 2**31 fails here, being one above the largest value.
    std::int32_t i = 0;
    return binding::to_int32(value, i) ? PyLong_FromLong(i) : nullptr;
}

// Added to the module rather than the type, so the Python members call them as globals.
PyMethodDef functions[] = {{"_scalar_mode", scalar_mode, METH_O, nullptr},
                           {"_int32", int32, METH_O, nullptr},
                           {nullptr, nullptr, 0, nullptr}};

int exec(PyObject* module) {
    // The traverse and clear slots are needed because parent_lists can close a reference cycle,
    // for instance when a list is appended to its own parents. The array may be local, unlike the
    // method and getset tables it points to.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_list)},
        {Py_tp_dealloc, reinterpret_cast<void*>(List_type::release)},
        {Py_tp_traverse, reinterpret_cast<void*>(List_type::traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(List_type::clear)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_mp_length, reinterpret_cast<void*>(length)},
        {Py_sq_contains, reinterpret_cast<void*>(contains)},
        {0, nullptr},
    };
    if (PyModule_AddFunctions(module, functions) < 0)
        return -1;
    // The final true goes with the traverse and clear slots above; the data file types, which have
    // neither, pass false.
    PyTypeObject* type = binding::make_type(module, "nubrix.datasets.dataset_list_ext.DatasetList",
                                            sizeof(Dataset_list_object), nullptr, slots, true);
    if (!type)
        return -1;
    // Gives up the reference make_type returned. The type stays reachable through the module,
    // where the Python code looks it up as DatasetList.
    Py_DECREF(type);
    namespace g = binding::groups;
    // Placed after DatasetList exists because imports can come back here: the data files module
    // imports the dataset_list group during its own start, and modules loaded in such a circle can
    // use just the names already defined.
    if (!binding::import_groups({&g::math(), &g::box(), &g::data_files(), &g::c_core(),
                                 &g::topology_items(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::frame(), &g::datasets(), &g::actions(),
                                 &g::actlane(), &g::trajectory()}))
        return -1;
    // Looked up after the groups have been imported and before any Python member exists, so no
    // list method written in Python can run while these are null.
    dataset_type = binding::imported("nubrix.datasets.dataset_types_ext", "Dataset");
    trajectory_type =
        binding::imported("nubrix.trajectory.c_traj.trajectory_ext", "TrajectoryLorimax");
    // The order matters: a missing type stops the chain, then load defines the globals, and
    // python_members attaches the methods that use them. The first failure ends startup with -1
    // and its exception.
    return dataset_type && trajectory_type && binding::run_in_module(module, load) &&
                   binding::run_in_module(module, python_members)
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::dataset_list

NUBRIX_MODULE(dataset_list_ext, nubrix::dataset_list::exec)
