// Data sets: the typed results the library's actions and analyses produce and its data files
// hold. Every set has a type (numbered as the binding vocabulary numbers them), a group, a text
// format for writing, one axis description per dimension and its description (MetaData). Sets
// are held through use counts (Counted): a list, a data file or a binding each hold one.
#pragma once

#include "lorimax/counted.h"
#include "lorimax/export.h"
#include "lorimax/meta_data.h"
#include "lorimax/vec3.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

using SizeArray = std::vector<std::size_t>;

// Text output of the data files: lines gathered in memory, written at once.
class LORIMAX_EXPORT LorimaxFile {
public:
    void Write(const std::string& text) { text_ += text; }
    const std::string& Text() const { return text_; }
    void Clear() { text_.clear(); }

private:
    std::string text_;
};

// An array of values shared with the views handed out of it (Block): a change of its size while a
// view is held moves the array to a new block, so the view keeps valid, unchanged memory.
template <class T> class SharedArray {
public:
    using Block = std::shared_ptr<const std::vector<T>>;
    SharedArray() : v_(std::make_shared<std::vector<T>>()) {}
    SharedArray(const SharedArray& o) : v_(std::make_shared<std::vector<T>>(*o.v_)) {}
    SharedArray& operator=(const SharedArray& o) {
        if (this != &o)
            Sized() = *o.v_;
        return *this;
    }
    std::size_t size() const { return v_->size(); }
    bool empty() const { return v_->empty(); }
    T& operator[](std::size_t i) { return (*v_)[i]; }
    const T& operator[](std::size_t i) const { return (*v_)[i]; }
    const std::vector<T>& Values() const { return *v_; }
    T* data() { return v_->data(); }
    const T* data() const { return v_->data(); }
    // The array for a change of size: a private copy when a view holds the current one.
    std::vector<T>& Sized() {
        if (v_.use_count() > 1)
            v_ = std::make_shared<std::vector<T>>(*v_);
        return *v_;
    }
    Block View() const { return v_; }

private:
    std::shared_ptr<std::vector<T>> v_;
};

class LORIMAX_EXPORT DataSet : public Counted {
public:
    enum DataType {
        DOUBLE = 0,
        FLOAT,
        INTEGER,
        STRING,
        MATRIX_DBL,
        MATRIX_FLT,
        COORDS,
        VECTOR,
        MODES,
        GRID_FLT,
        GRID_DBL,
        REMLOG,
        XYMESH,
        TRAJ,
        REF_FRAME,
        MAT3X3,
        TOPOLOGY,
        UNKNOWN_DATA = 29
    };
    enum DataGroup { GENERIC = 0, SCALAR_1D, MATRIX_2D, GRID_3D, COORDINATES };

    DataSet(DataType type, DataGroup group, const TextFormat& format, int dim);
    DataSet(const DataSet& o);
    DataSet& operator=(const DataSet&) = delete;
    ~DataSet() override;

    // Number of elements (frames for coordinate sets, atoms for a topology).
    virtual std::size_t Size() const = 0;
    virtual SizeArray DimSizes() const { return {Size()}; }
    // One line describing the set on the ordinary channel.
    virtual void Info() const;
    // Appends the text of the element at `pos` (one index per dimension) to the file.
    virtual void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const;
    // Axis coordinate of index i along dimension d.
    virtual double Coord(unsigned d, std::size_t i) const;
    // Sizes the set (one size per dimension; new elements zero). Return 0 or 1.
    virtual int Allocate(const SizeArray& sizes) = 0;
    virtual int MemAlloc(const SizeArray& sizes) { return Allocate(sizes); }
    // Stores the value at address p as element i, growing the set with zeros to reach it.
    virtual void Add(std::size_t i, const void* p) = 0;
    // Appends the elements of another set of the same type. Return 0, or 1 (set unchanged).
    virtual int Append(DataSet* other);
    virtual std::size_t MemUsageInBytes() const = 0;
    // Copies elements [start, start + n) of another set of the same type into this one.
    virtual void CopyBlock(std::size_t start, const DataSet* other, std::size_t n);
    // A deep copy of the set (type, description and values).
    virtual DataSet* Copy() const = 0;

    DataType Type() const { return type_; }
    DataGroup Group() const { return group_; }
    const MetaData& Meta() const { return meta_; }
    int SetMeta(const MetaData& m) {
        meta_ = m;
        return 0;
    }
    void SetLegend(const std::string& l) { meta_.SetLegend(l); }
    const std::string& Name() const { return meta_.Name(); }
    // The legend when one was set, else the name with "[aspect]" when there is one.
    std::string Legend() const;
    int Ndim() const { return static_cast<int>(dims_.size()); }
    // Dimension i (no range check).
    const Dimension& Dim(int i) const { return dims_[static_cast<std::size_t>(i)]; }
    void SetDim(int i, const Dimension& d);
    const TextFormat& Format() const { return format_; }
    void SetupFormat(const TextFormat& f) { format_ = f; }
    // Name of a type as the vocabulary spells it ("DOUBLE", "UNKNOWN_DATA ").
    static const char* TypeName(DataType t);

protected:
    // The type-independent part of Append: a set of another type is refused with an error line.
    int check_append(const DataSet* other) const;

private:
    DataType type_;
    DataGroup group_;
    TextFormat format_;
    std::vector<Dimension> dims_;
    MetaData meta_;
};

// One-dimensional sets: element i has the axis value Xcrd(i) and the value Dval(i).
class LORIMAX_EXPORT DataSet_1D : public DataSet {
public:
    DataSet_1D(DataType type, const TextFormat& format);
    virtual double Dval(std::size_t i) const = 0;
    virtual double Xcrd(std::size_t i) const { return Dim(0).Coord(static_cast<long>(i)); }
    // Element i becomes v, the set growing with zeros to hold it.
    virtual void SetY(std::size_t i, double v) = 0;
    // Size n: earlier values kept, new ones zero. Return 0.
    virtual int Resize(std::size_t n) = 0;
    int Allocate(const SizeArray& sizes) override;
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
};

// A 1-D set over a shared array of T.
template <class T> class LORIMAX_EXPORT DataSet_array1D : public DataSet_1D {
public:
    using DataSet_1D::DataSet_1D;
    std::size_t Size() const override { return data_.size(); }
    double Dval(std::size_t i) const override { return static_cast<double>(data_[i]); }
    void SetY(std::size_t i, double v) override {
        if (i >= data_.size())
            data_.Sized().resize(i + 1, T());
        data_[i] = static_cast<T>(v);
    }
    int Resize(std::size_t n) override {
        data_.Sized().resize(n, T());
        return 0;
    }
    void Add(std::size_t i, const void* p) override {
        if (i >= data_.size())
            data_.Sized().resize(i + 1, T());
        data_[i] = *static_cast<const T*>(p);
    }
    int Append(DataSet* other) override;
    void CopyBlock(std::size_t start, const DataSet* other, std::size_t n) override;
    std::size_t MemUsageInBytes() const override { return data_.size() * sizeof(T); }
    void AddElement(T v) { data_.Sized().push_back(v); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const std::vector<T>& Data() const { return data_.Values(); }
    // The storage for a view that stays valid on its own.
    typename SharedArray<T>::Block Block() const { return data_.View(); }
    T* Dptr() { return data_.data(); }

protected:
    SharedArray<T> data_;
};

class LORIMAX_EXPORT DataSet_double : public DataSet_array1D<double> {
public:
    DataSet_double();
    DataSet* Copy() const override { return new DataSet_double(*this); }
};

class LORIMAX_EXPORT DataSet_float : public DataSet_array1D<float> {
public:
    DataSet_float();
    DataSet* Copy() const override { return new DataSet_float(*this); }
};

// Integer sets: element access by 32-bit values.
class LORIMAX_EXPORT DataSet_integer : public DataSet_array1D<int> {
public:
    DataSet_integer();
    virtual void SetElement(std::size_t i, int v) { SetY(i, v); }
    virtual int GetElement(std::size_t i) const { return data_[i]; }
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
};

// The integer set kept in memory.
class LORIMAX_EXPORT DataSet_integer_mem : public DataSet_integer {
public:
    DataSet_integer_mem() = default;
    DataSet* Copy() const override { return new DataSet_integer_mem(*this); }
};

// Texts, one per element (group 0, one dimension).
class LORIMAX_EXPORT DataSet_string : public DataSet {
public:
    DataSet_string();
    std::size_t Size() const override { return data_.size(); }
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t i, const void* p) override; // p points to a zero-terminated text
    int Append(DataSet* other) override;
    std::size_t MemUsageInBytes() const override;
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
    DataSet* Copy() const override { return new DataSet_string(*this); }
    void Resize(std::size_t n) { data_.resize(n); }
    void AddElement(const std::string& s) { data_.push_back(s); }
    std::string& operator[](std::size_t i) { return data_[i]; }
    const std::string& operator[](std::size_t i) const { return data_[i]; }

private:
    std::vector<std::string> data_;
};

// X-Y pairs with their own x values; the spline arrays stay empty until one is fitted.
class LORIMAX_EXPORT Spline {
public:
    std::vector<double> b, c, d;
};

class LORIMAX_EXPORT DataSet_Mesh : public DataSet_1D {
public:
    DataSet_Mesh();
    std::size_t Size() const override { return y_.size(); }
    double Dval(std::size_t i) const override { return y_[i]; }
    double Xcrd(std::size_t i) const override { return x_[i]; }
    void SetY(std::size_t i, double v) override;
    int Resize(std::size_t n) override;
    void Add(std::size_t i, const void* p) override;
    int Append(DataSet* other) override;
    std::size_t MemUsageInBytes() const override { return 2 * y_.size() * sizeof(double); }
    DataSet* Copy() const override { return new DataSet_Mesh(*this); }
    void AddXY(double x, double y) {
        x_.push_back(x);
        y_.push_back(y);
    }
    double X(std::size_t i) const { return x_[i]; }
    double Y(std::size_t i) const { return y_[i]; }

private:
    std::vector<double> x_;
    std::vector<double> y_;
    Spline spline_;
};

// Vectors with optional origins (both in shared blocks of three doubles per entry).
class LORIMAX_EXPORT DataSet_Vector : public DataSet_1D {
public:
    DataSet_Vector();
    static const Vec3 ZERO;
    std::size_t Size() const override { return vectors_.size(); }
    // Length of vector i.
    double Dval(std::size_t i) const override;
    void SetY(std::size_t i, double v) override;
    int Resize(std::size_t n) override;
    void Add(std::size_t i, const void* p) override; // p points to three doubles
    int Append(DataSet* other) override;
    std::size_t MemUsageInBytes() const override;
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
    DataSet* Copy() const override { return new DataSet_Vector(*this); }
    void AddVxyz(const Vec3& v) { vectors_.Sized().push_back(v); }
    void AddVxyz(const Vec3& v, const Vec3& origin);
    bool HasOrigins() const { return !origins_.empty(); }
    Vec3& operator[](int i) { return vectors_[static_cast<std::size_t>(i)]; }
    const Vec3& operator[](int i) const { return vectors_[static_cast<std::size_t>(i)]; }
    const Vec3& OXYZ(int i) const {
        return origins_.empty() ? ZERO : origins_[static_cast<std::size_t>(i)];
    }
    SharedArray<Vec3>::Block VectorBlock() const { return vectors_.View(); }
    SharedArray<Vec3>::Block OriginBlock() const { return origins_.View(); }

private:
    SharedArray<Vec3> vectors_;
    SharedArray<Vec3> origins_;
};

} // namespace lorimax
