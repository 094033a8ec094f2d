/*
 * Implements reference-counted data sets: a common base with a type tag, legend and axes, and the
 * one-dimensional sets of numbers, strings, mesh points and vectors built on it. Values come in
 * through Add, SetY or Append, and WriteBuffer turns the entry at one position into fixed-format
 * text fields. The Append methods here go through check_append first, because the type tag
 * compared there is what permits the cast to the concrete class. Holders pair Hold with Drop, and
 * the last Drop deletes the set.
 */
#include "lorimax/data_set.h"

#include "live_counts.h"
#include "messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lorimax {

Counted::~Counted() = default;

// The caller must not touch the object after a return of 0. fetch_sub yields the count before the
// subtraction, so a count of 1 gives 0 and deletes, while 2 gives 1 and does not. The
// acquire-release order makes what other holders wrote before their own Drop visible to the thread
// that runs the destructor.
long Counted::Drop() const {
    const long left = uses_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

namespace {
// One output field: a space, then the value in the set's format. An INTEGER format gets its own
// conversion string, such as "%12lld" for width 12, and the value is rounded to the nearest
// integer first, so 2.6 prints as 3. snprintf bounds the text to the buffer.
std::string formatted(const TextFormat& f, double v) {
    char buf[64];
    if (f.Type() == TextFormat::INTEGER)
        std::snprintf(buf, sizeof buf, ("%" + std::to_string(f.Width()) + "lld").c_str(),
                      static_cast<long long>(std::llround(v)));
    else
        std::snprintf(buf, sizeof buf, f.fmt().c_str(), v);
    return std::string(" ") + buf;
}
} // namespace

// The number of axes is fixed here, with a negative dim counting as 0; SetDim replaces axes but
// does not add any.
DataSet::DataSet(DataType type, DataGroup group, const TextFormat& format, int dim)
    : type_(type), group_(group), format_(format),
      dims_(static_cast<std::size_t>(dim < 0 ? 0 : dim)) {
    ++live::data_sets;
}

DataSet::DataSet(const DataSet& o)
    : Counted(o), type_(o.type_), group_(o.group_), format_(o.format_), dims_(o.dims_),
      meta_(o.meta_) {
    // A copy needs its own increment, since its destructor will decrement like that of any other
    // set.
    ++live::data_sets;
}

DataSet::~DataSet() {
    --live::data_sets;
}

void DataSet::Info() const {
    output_line(Legend() + " \"" + TypeName(type_) + "\" (" + std::to_string(Size()) +
                " elements)");
}

void DataSet::WriteBuffer(LorimaxFile&, const SizeArray&) const {}

// A dimension the set has no axis for falls back to the plain index, so a set made with dim 0
// still yields coordinates.
double DataSet::Coord(unsigned d, std::size_t i) const {
    return d < dims_.size() ? dims_[d].Coord(static_cast<long>(i)) : static_cast<double>(i);
}

// Nonzero means refused, with null handled before the type is read. The derived Append methods
// cast without a further check, so a class must have a type tag that no unrelated class uses.
int DataSet::check_append(const DataSet* other) const {
    if (other == nullptr || other->Type() != type_)
        return refuse("Error: set '" + Legend() + "': only a set of type " + TypeName(type_) +
                      " can be appended.");
    return 0;
}

int DataSet::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    return refuse("Error: set '" + Legend() + "': appending is not available for this type.");
}

void DataSet::CopyBlock(std::size_t, const DataSet*, std::size_t) {}

// An explicit legend wins; otherwise the text is built from the name, as name[aspect] when there
// is an aspect.
std::string DataSet::Legend() const {
    if (!meta_.Legend().empty())
        return meta_.Legend();
    return meta_.Aspect().empty() ? meta_.Name() : meta_.Name() + "[" + meta_.Aspect() + "]";
}

void DataSet::SetDim(int i, const Dimension& d) {
    if (i >= 0 && static_cast<std::size_t>(i) < dims_.size())
        dims_[static_cast<std::size_t>(i)] = d;
}

// Besides messages, these texts serve as the base of default set names: DataSetList::AddSet turns
// "DOUBLE" into "DOUBLE_0".
const char* DataSet::TypeName(DataType t) {
    switch (t) {
    case DOUBLE:
        return "DOUBLE";
    case FLOAT:
        return "FLOAT";
    case INTEGER:
        return "INTEGER";
    case STRING:
        return "STRING";
    case MATRIX_DBL:
        return "MATRIX_DBL";
    case MATRIX_FLT:
        return "MATRIX_FLT";
    case COORDS:
        return "COORDS";
    case VECTOR:
        return "VECTOR";
    case MODES:
        return "MODES";
    case GRID_FLT:
        return "GRID_FLT";
    case GRID_DBL:
        return "GRID_DOUBLE";
    case REMLOG:
        return "REMLOG";
    case XYMESH:
        return "XYMESH";
    case TRAJ:
        return "TRAJ";
    case REF_FRAME:
        return "REF_FRAME";
    case MAT3X3:
        return "MAT3X3";
    case TOPOLOGY:
        return "TOPOLOGY";
    default:
        return "UNKNOWN_DATA ";
    }
}

DataSet_1D::DataSet_1D(DataType type, const TextFormat& format)
    : DataSet(type, SCALAR_1D, format, 1) {}

int DataSet_1D::Allocate(const SizeArray& sizes) {
    return sizes.empty() ? 0 : Resize(sizes[0]);
}

// An index past the end writes 0 instead of nothing, so the row keeps its column count. An empty
// position means entry 0.
void DataSet_1D::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    file.Write(formatted(Format(), i < Size() ? Dval(i) : 0.0));
}

template <class T> int DataSet_array1D<T>::Append(DataSet* other) {
    if (this->check_append(other) != 0)
        return 1;
    const auto* o = static_cast<const DataSet_array1D<T>*>(other);
    // Inserting a vector's own range into itself would leave the source iterators invalid, hence
    // the copy.
    const std::vector<T> add = o->Data(); // other may be this set
    auto& v = data_.Sized();
    v.insert(v.end(), add.begin(), add.end());
    return 0;
}

// Copies entries start to start + n of the other set to the front of this one, stopping at the
// other's end. With start 10, n 5 and a source of 12 values, entries 10 and 11 land at 0 and 1. A
// null or differently typed source changes nothing.
template <class T>
void DataSet_array1D<T>::CopyBlock(std::size_t start, const DataSet* other, std::size_t n) {
    if (other == nullptr || other->Type() != this->Type())
        return;
    const auto* o = static_cast<const DataSet_array1D<T>*>(other);
    const std::size_t end = std::min(start + n, o->Size());
    for (std::size_t i = start; i < end; ++i)
        SetY(i - start, static_cast<double>((*o)[i]));
}

// The template bodies above are visible only in this source file, so a further element type needs
// its own line here to link.
template class DataSet_array1D<double>;
template class DataSet_array1D<float>;
template class DataSet_array1D<int>;

DataSet_double::DataSet_double() : DataSet_array1D(DOUBLE, TextFormat(TextFormat::DOUBLE, 12, 4)) {}
DataSet_float::DataSet_float() : DataSet_array1D(FLOAT, TextFormat(TextFormat::DOUBLE, 12, 4)) {}
DataSet_integer::DataSet_integer()
    : DataSet_array1D(INTEGER, TextFormat(TextFormat::INTEGER, 12, 0)) {}

void DataSet_integer::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    file.Write(formatted(Format(), i < Size() ? data_[i] : 0));
}

DataSet_string::DataSet_string()
    : DataSet(STRING, GENERIC, TextFormat(TextFormat::STRING, 1, 0), 1) {}

int DataSet_string::Allocate(const SizeArray& sizes) {
    if (!sizes.empty())
        data_.resize(sizes[0]);
    return 0;
}

// The pointer is read as a zero-terminated C string, and null stores an empty one. Writing past
// the end fills the gap with empty strings.
void DataSet_string::Add(std::size_t i, const void* p) {
    if (i >= data_.size())
        data_.resize(i + 1);
    data_[i] = p != nullptr ? static_cast<const char*>(p) : "";
}

int DataSet_string::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    const std::vector<std::string> add = static_cast<const DataSet_string*>(other)->data_;
    data_.insert(data_.end(), add.begin(), add.end());
    return 0;
}

std::size_t DataSet_string::MemUsageInBytes() const {
    std::size_t n = 0;
    for (const auto& s : data_)
        n += s.size() + sizeof(std::string);
    return n;
}

void DataSet_string::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    file.Write(" " + (i < data_.size() ? data_[i] : std::string()));
}

DataSet_Mesh::DataSet_Mesh() : DataSet_1D(XYMESH, TextFormat(TextFormat::DOUBLE, 12, 4)) {}

void DataSet_Mesh::SetY(std::size_t i, double v) {
    if (i >= y_.size())
        Resize(i + 1);
    y_[i] = v;
}

// x_ and y_ must stay the same length. Growing from 2 to 4 points asks the axis for coordinates 2
// and 3 and sets their y to 0; shrinking skips the loop. Points already present keep their x even
// if the axis is changed later.
int DataSet_Mesh::Resize(std::size_t n) {
    // New points take their x from the set's axis.
    const std::size_t old = x_.size();
    x_.resize(n);
    y_.resize(n, 0.0);
    for (std::size_t i = old; i < n; ++i)
        x_[i] = Dim(0).Coord(static_cast<long>(i));
    return 0;
}

void DataSet_Mesh::Add(std::size_t i, const void* p) {
    SetY(i, *static_cast<const double*>(p));
}

// Appended points bring their own x values along; the axis of this set is not consulted for them.
int DataSet_Mesh::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    const auto* o = static_cast<const DataSet_Mesh*>(other);
    const std::vector<double> ox = o->x_, oy = o->y_;
    x_.insert(x_.end(), ox.begin(), ox.end());
    y_.insert(y_.end(), oy.begin(), oy.end());
    return 0;
}

const Vec3 DataSet_Vector::ZERO(0.0, 0.0, 0.0);

DataSet_Vector::DataSet_Vector() : DataSet_1D(VECTOR, TextFormat(TextFormat::DOUBLE, 8, 4, 6)) {}

// The scalar value of a vector is its length. The index is not checked, so it must be below the
// set's size.
double DataSet_Vector::Dval(std::size_t i) const {
    return std::sqrt(vectors_[i].Magnitude2());
}

// The number is ignored; the call only makes sure that entry i exists.
void DataSet_Vector::SetY(std::size_t i, double) {
    if (i >= vectors_.size())
        Resize(i + 1);
}

int DataSet_Vector::Resize(std::size_t n) {
    vectors_.Sized().resize(n);
    return 0;
}

void DataSet_Vector::Add(std::size_t i, const void* p) {
    if (i >= vectors_.size())
        Resize(i + 1);
    vectors_[i] = Vec3(static_cast<const double*>(p));
}

// Padding has to come before the push, or it would also cover the new vector and shift its origin
// one place on. After three vectors without origins, the fourth call leaves three zero origins
// followed by the given one.
void DataSet_Vector::AddVxyz(const Vec3& v, const Vec3& origin) {
    // Earlier vectors without an origin get the zero origin.
    origins_.Sized().resize(vectors_.size(), ZERO);
    vectors_.Sized().push_back(v);
    origins_.Sized().push_back(origin);
}

int DataSet_Vector::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    const auto* o = static_cast<const DataSet_Vector*>(other);
    const std::vector<Vec3> ov = o->vectors_.Values(), oo = o->origins_.Values();
    // Origins are kept as soon as either side has them. Two vectors without origins plus three
    // with them give two zero origins and then the three; the padding relies on vectors_ not
    // having grown yet.
    if (HasOrigins() || !oo.empty()) {
        origins_.Sized().resize(vectors_.size(), ZERO);
        auto& og = origins_.Sized();
        for (std::size_t i = 0; i < ov.size(); ++i)
            og.push_back(oo.empty() ? ZERO : oo[i]);
    }
    auto& v = vectors_.Sized();
    v.insert(v.end(), ov.begin(), ov.end());
    return 0;
}

std::size_t DataSet_Vector::MemUsageInBytes() const {
    return (vectors_.size() + origins_.size()) * sizeof(Vec3);
}

// A row gets three fields, or six when origins are kept. Unlike the scalar sets, an index past the
// end writes nothing.
void DataSet_Vector::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    if (i >= Size())
        return;
    for (int k = 0; k < 3; ++k)
        file.Write(formatted(Format(), vectors_[i][k]));
    if (HasOrigins())
        for (int k = 0; k < 3; ++k)
            file.Write(formatted(Format(), origins_[i][k]));
}

} // namespace lorimax
