// Two- and three-dimensional sets, normal modes and sets of 3x3 matrices.
//
// Matrix storage: full storage of x rows by y columns holds element (x, y) at y * x rows + x (the
// row index fastest, leading size the row count); half storage
// the upper triangle of an n by n matrix with its diagonal, row by row (n(n+1)/2 values);
// triangle storage the strict upper triangle (n(n-1)/2 values), its diagonal reading the
// out-of-storage value 0. Element (x, y) and (y, x) of the two triangular kinds are one value.
#pragma once

#include "lorimax/data_set.h"
#include "lorimax/grid.h"
#include "lorimax/matrix_3x3.h"

#include <cstdint>

namespace lorimax {

template <class T> class LORIMAX_EXPORT Matrix {
public:
    using IndexFn = std::int64_t (*)(std::size_t leading, std::size_t x, std::size_t y);

    static std::int64_t calcFullIndex(std::size_t leading, std::size_t x, std::size_t y) {
        return static_cast<std::int64_t>(y * leading + x);
    }
    // Upper triangle with diagonal of an n by n matrix (leading = n).
    static std::int64_t calcHalfIndex(std::size_t n, std::size_t x, std::size_t y) {
        const std::size_t i = x < y ? x : y, j = x < y ? y : x;
        return static_cast<std::int64_t>(i * n - i * (i + 1) / 2 + j);
    }
    // Strict upper triangle; the diagonal has no place (-1).
    static std::int64_t calcTriIndex(std::size_t n, std::size_t x, std::size_t y) {
        if (x == y)
            return -1;
        const std::size_t i = x < y ? x : y, j = x < y ? y : x;
        return static_cast<std::int64_t>(i * n - i * (i + 1) / 2 + (j - i - 1));
    }

    // Return 0, or 1 when the value count does not fit a size (storage unchanged).
    int resize_full(std::size_t x, std::size_t y);
    int resize_half(std::size_t n);
    int resize_tri(std::size_t n);

    T& element(std::size_t x, std::size_t y) {
        const std::int64_t i = index_(leading_, x, y);
        return i < 0 ? outside_ : data_[static_cast<std::size_t>(i)];
    }
    T element(std::size_t x, std::size_t y) const {
        const std::int64_t i = index_(leading_, x, y);
        return i < 0 ? outside_ : data_[static_cast<std::size_t>(i)];
    }
    // Stores v at the next position; 0 (nothing stored) when the storage is full.
    int addElement(T v) {
        if (next_ >= data_.size())
            return 0;
        data_[next_++] = v;
        return 1;
    }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return data_.size(); }
    std::size_t Ncols() const { return cols_; }
    std::size_t Nrows() const { return rows_; }
    int Kind() const { return kind_; }
    const T* Ptr() const { return data_.data(); }
    T* Ptr() { return data_.data(); }

private:
    int assign(std::size_t count, std::size_t rows, std::size_t cols, int kind, IndexFn f);

    std::vector<T> data_;
    T outside_ = T();
    std::size_t leading_ = 0;
    std::size_t cols_ = 0;
    std::size_t rows_ = 0;
    std::size_t next_ = 0;
    int kind_ = 0;
    IndexFn index_ = &calcFullIndex;
};

class LORIMAX_EXPORT DataSet_2D : public DataSet {
public:
    enum MatrixKind { FULL = 0, HALF, TRI };
    DataSet_2D(DataType type, const TextFormat& format);
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t, const void*) override {}
    int Append(DataSet*) override;
    SizeArray DimSizes() const override { return {RowCount(), ColumnCount()}; }
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;

    virtual int AllocateFullStorage(std::size_t x, std::size_t y) = 0;
    virtual int AllocateHalfStorage(std::size_t n) = 0;
    virtual int AllocateTriangleStorage(std::size_t n) = 0;
    virtual void SetElementAt(std::size_t x, std::size_t y, double v) = 0;
    virtual double ElementAt(std::size_t x, std::size_t y) const = 0;
    virtual std::size_t RowCount() const = 0;
    virtual std::size_t ColumnCount() const = 0;
    virtual int StorageKind() const = 0;
};

template <class T> class LORIMAX_EXPORT DataSet_Matrix : public DataSet_2D {
public:
    using DataSet_2D::DataSet_2D;
    std::size_t Size() const override { return mat_.size(); }
    std::size_t MemUsageInBytes() const override { return mat_.size() * sizeof(T); }
    int AllocateFullStorage(std::size_t x, std::size_t y) override {
        return mat_.resize_full(x, y);
    }
    int AllocateHalfStorage(std::size_t n) override { return mat_.resize_half(n); }
    int AllocateTriangleStorage(std::size_t n) override { return mat_.resize_tri(n); }
    void SetElementAt(std::size_t x, std::size_t y, double v) override {
        mat_.element(x, y) = static_cast<T>(v);
    }
    double ElementAt(std::size_t x, std::size_t y) const override { return mat_.element(x, y); }
    std::size_t RowCount() const override { return mat_.Nrows(); }
    std::size_t ColumnCount() const override { return mat_.Ncols(); }
    int StorageKind() const override { return mat_.Kind(); }
    int AddElement(T v) { return mat_.addElement(v); }
    T& operator[](std::size_t i) { return mat_[i]; }
    const T& operator[](std::size_t i) const { return mat_[i]; }
    T& Element(std::size_t x, std::size_t y) { return mat_.element(x, y); }
    const Matrix<T>& Mat() const { return mat_; }

protected:
    Matrix<T> mat_;
};

// Double matrix with what a covariance analysis keeps beside it: a vector (averages), masses,
// and the number of snapshots added.
class LORIMAX_EXPORT DataSet_MatrixDbl : public DataSet_Matrix<double> {
public:
    DataSet_MatrixDbl();
    DataSet* Copy() const override { return new DataSet_MatrixDbl(*this); }
    // Length n: earlier values kept, new ones zero.
    void AllocateVector(std::size_t n) { vect_.resize(n, 0.0); }
    std::vector<double>& Vect() { return vect_; }
    const std::vector<double>& Vect() const { return vect_; }
    void StoreMass(const std::vector<double>& m) { mass_ = m; }
    const std::vector<double>& Mass() const { return mass_; }
    void IncrementSnapshots() { ++snapshots_; }
    int Nsnapshots() const { return snapshots_; }
    void SetNsnapshots(int n) { snapshots_ = n; }

private:
    std::vector<double> vect_;
    std::vector<double> mass_;
    int snapshots_ = 0;
};

class LORIMAX_EXPORT DataSet_MatrixFlt : public DataSet_Matrix<float> {
public:
    DataSet_MatrixFlt();
    DataSet* Copy() const override { return new DataSet_MatrixFlt(*this); }
};

// Placement of a grid: origin and spacing along x, y, z.
class LORIMAX_EXPORT GridBin {
public:
    GridBin() = default;
    GridBin(const Vec3& origin, const Vec3& spacing) : origin_(origin), spacing_(spacing) {}
    const Vec3& GridOrigin() const { return origin_; }
    const Vec3& Spacing() const { return spacing_; }
    // Centre of cell (i, j, k).
    Vec3 Center(std::size_t i, std::size_t j, std::size_t k) const;

private:
    Vec3 origin_;
    Vec3 spacing_{1.0, 1.0, 1.0};
};

class LORIMAX_EXPORT DataSet_3D : public DataSet {
public:
    DataSet_3D(DataType type, const TextFormat& format);
    ~DataSet_3D() override;
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t, const void*) override {}
    int Append(DataSet*) override;
    SizeArray DimSizes() const override { return {ExtentX(), ExtentY(), ExtentZ()}; }
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;

    // Sizes the grid (values zero; a zero extent empties it) and places it. Return 0, or 1 for a
    // grid too large to hold.
    virtual int AllocateGrid(std::size_t nx, std::size_t ny, std::size_t nz, const GridBin& bin);
    virtual double GridValueAt(std::size_t x, std::size_t y, std::size_t z) const = 0;
    virtual std::size_t ExtentX() const = 0;
    virtual std::size_t ExtentY() const = 0;
    virtual std::size_t ExtentZ() const = 0;
    const GridBin& Bin() const { return bin_; }

protected:
    virtual int size_grid(std::size_t nx, std::size_t ny, std::size_t nz) = 0;

private:
    GridBin bin_;
};

// A grid in a shared block: reallocated while a view is held, the set moves to a new grid.
template <class T> class LORIMAX_EXPORT DataSet_GridT : public DataSet_3D {
public:
    using DataSet_3D::DataSet_3D;
    DataSet_GridT(const DataSet_GridT& o)
        : DataSet_3D(o), grid_(std::make_shared<Grid<T>>(*o.grid_)) {}
    std::size_t Size() const override { return grid_->size(); }
    std::size_t MemUsageInBytes() const override { return grid_->size() * sizeof(T); }
    double GridValueAt(std::size_t x, std::size_t y, std::size_t z) const override {
        return grid_->element(x, y, z);
    }
    std::size_t ExtentX() const override { return grid_->NX(); }
    std::size_t ExtentY() const override { return grid_->NY(); }
    std::size_t ExtentZ() const override { return grid_->NZ(); }
    void SetElement(std::size_t x, std::size_t y, std::size_t z, T v) {
        grid_->setGrid(x, y, z, v);
    }
    T& operator[](std::size_t i) { return (*grid_)[i]; }
    const T& operator[](std::size_t i) const { return (*grid_)[i]; }
    const Grid<T>& InternalGrid() const { return *grid_; }
    std::shared_ptr<const Grid<T>> GridBlock() const { return grid_; }

protected:
    int size_grid(std::size_t nx, std::size_t ny, std::size_t nz) override {
        auto g = std::make_shared<Grid<T>>();
        if (g->resize(nx, ny, nz) != 0)
            return 1;
        grid_ = std::move(g);
        return 0;
    }

private:
    std::shared_ptr<Grid<T>> grid_ = std::make_shared<Grid<T>>();
};

class LORIMAX_EXPORT DataSet_GridFlt : public DataSet_GridT<float> {
public:
    DataSet_GridFlt();
    DataSet* Copy() const override { return new DataSet_GridFlt(*this); }
};

class LORIMAX_EXPORT DataSet_GridDbl : public DataSet_GridT<double> {
public:
    DataSet_GridDbl();
    DataSet* Copy() const override { return new DataSet_GridDbl(*this); }
};

// Normal modes: eigenvalues, eigenvectors mode after mode (VectorSize values each), average
// coordinates and masses.
class LORIMAX_EXPORT DataSet_Modes : public DataSet {
public:
    DataSet_Modes();
    std::size_t Size() const override { return evalues_.size(); }
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t, const void*) override {}
    std::size_t MemUsageInBytes() const override;
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
    DataSet* Copy() const override { return new DataSet_Modes(*this); }

    // Copies nmodes eigenvalues and nmodes * vecsize vector values (either pointer may be null:
    // zeros then). Return 0, or 1 with an error line for a negative count.
    int SetModes(bool reduced, int nmodes, int vecsize, const double* evals, const double* evecs);
    // Divides each eigenvector's x, y, z of atom k by sqrt(mass k). Return 0, or 1 with an error
    // line without masses for every atom (vectors unchanged).
    int MassWtEigvect();
    // Eigenvalue lambda becomes factor / sqrt(lambda) (sign of lambda kept, 0 stays 0). Return 0,
    // or 1 with an error line for a factor that is not finite (values unchanged).
    int EigvalToFreq(double factor);
    int Nmodes() const { return static_cast<int>(evalues_.size()); }
    int VectorSize() const { return vecsize_; }
    bool IsReduced() const { return reduced_; }
    double Eigenvalue(int i) const { return evalues_[static_cast<std::size_t>(i)]; }
    const double* Eigenvectors() const { return evectors_.data(); }
    const double* Eigenvector(int i) const {
        return evectors_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(vecsize_);
    }
    const std::vector<double>& AvgCrd() const { return avgcrd_; }
    double* AvgFramePtr() { return avgcrd_.data(); }
    void AllocateAvgCoords(int n) { avgcrd_.resize(static_cast<std::size_t>(n < 0 ? 0 : n), 0.0); }
    void SetAvgCoords(const std::vector<double>& c) { avgcrd_ = c; }
    void SetMasses(const std::vector<double>& m) { mass_ = m; }
    const std::vector<double>& Mass() const { return mass_; }

private:
    std::vector<double> evalues_;
    std::vector<double> evectors_;
    std::vector<double> avgcrd_;
    std::vector<double> mass_;
    int vecsize_ = 0;
    bool reduced_ = false;
};

class LORIMAX_EXPORT DataSet_Mat3x3 : public DataSet {
public:
    DataSet_Mat3x3();
    std::size_t Size() const override { return data_.size(); }
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t i, const void* p) override; // p points to nine doubles
    int Append(DataSet* other) override;
    std::size_t MemUsageInBytes() const override { return data_.size() * sizeof(Matrix_3x3); }
    void WriteBuffer(LorimaxFile& file, const SizeArray& pos) const override;
    DataSet* Copy() const override { return new DataSet_Mat3x3(*this); }
    void AddMat3x3(const Matrix_3x3& m) { data_.push_back(m); }
    Matrix_3x3& operator[](unsigned i) { return data_[i]; }
    const Matrix_3x3& operator[](unsigned i) const { return data_[i]; }
    std::vector<Matrix_3x3>::iterator begin() { return data_.begin(); }
    std::vector<Matrix_3x3>::iterator end() { return data_.end(); }

private:
    std::vector<Matrix_3x3> data_;
};

// Placeholder of replica-exchange logs: known to the lists, holding nothing in this build.
class LORIMAX_EXPORT DataSet_RemLog : public DataSet {
public:
    DataSet_RemLog();
    std::size_t Size() const override { return 0; }
    int Allocate(const SizeArray&) override { return 0; }
    void Add(std::size_t, const void*) override {}
    std::size_t MemUsageInBytes() const override { return 0; }
    DataSet* Copy() const override { return new DataSet_RemLog(*this); }
};

} // namespace lorimax
