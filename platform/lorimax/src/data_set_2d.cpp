/*
 * Implements matrix storage in full, half and triangular layouts, the two- and three-dimensional
 * sets, and the sets for modes and 3x3 matrices. Sizing goes through checks that run before stored
 * state is changed: matrix element counts are tested for overflow, and a grid's origin and spacing
 * are validated before its storage is made. The modes set is filled by SetModes and can then be
 * converted in place by MassWtEigvect and EigvalToFreq, which overwrite the stored values.
 */
#include "lorimax/data_set_2d.h"

#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lorimax {

// Common end of the three resize methods. The limit keeps the byte count at no more than half of
// the size_t range, and a refusal returns before any member changes. Old elements are not
// preserved: storage is refilled with zeros and next_ starts again at 0. kind and f have to
// describe the same layout as count, since element lookup depends on all three agreeing.
template <class T>
int Matrix<T>::assign(std::size_t count, std::size_t rows, std::size_t cols, int kind, IndexFn f) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) / 2)
        return 1;
    data_.assign(count, T());
    outside_ = T();
    leading_ = rows;
    cols_ = cols;
    rows_ = rows;
    next_ = 0;
    kind_ = kind;
    index_ = f;
    return 0;
}

template <class T> int Matrix<T>::resize_full(std::size_t x, std::size_t y) {
    // Dividing first finds the overflow that x * y would hide by wrapping; y is tested because it
    // is the divisor.
    if (y != 0 && x > std::numeric_limits<std::size_t>::max() / y)
        return 1;
    return assign(x * y, x, y, 0, &calcFullIndex);
}

// Elements including the diagonal: n = 4 needs 4 * 5 / 2 = 10. Capping n at 2^31 keeps the product
// within a 64-bit size_t before it is halved.
template <class T> int Matrix<T>::resize_half(std::size_t n) {
    if (n > (std::size_t{1} << 31))
        return 1;
    return assign(n * (n + 1) / 2, n, n, 1, &calcHalfIndex);
}

// Elements without the diagonal: n = 4 needs 4 * 3 / 2 = 6. Zero is handled apart so that n - 1 is
// not taken from an unsigned 0.
template <class T> int Matrix<T>::resize_tri(std::size_t n) {
    if (n > (std::size_t{1} << 31))
        return 1;
    return assign(n == 0 ? 0 : n * (n - 1) / 2, n, n, 2, &calcTriIndex);
}

// Only these two element types are instantiated, so a matrix of another type needs a line here to
// link.
template class Matrix<double>;
template class Matrix<float>;

namespace {
std::string value_text(const TextFormat& f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f.fmt().c_str(), v);
    return std::string(" ") + buf;
}
} // namespace

DataSet_2D::DataSet_2D(DataType type, const TextFormat& format)
    : DataSet(type, MATRIX_2D, format, 2) {}

// The general Allocate makes a full matrix; the first size is the row count and the second the
// column count. Further sizes are ignored.
int DataSet_2D::Allocate(const SizeArray& sizes) {
    if (sizes.size() < 2)
        return refuse("Error: set '" + Legend() + "': a matrix needs two sizes.");
    return AllocateFullStorage(sizes[0], sizes[1]);
}

// Matrices are not joined. The refusal is silent, so a caller that wants a message must give it.
int DataSet_2D::Append(DataSet*) {
    return 1;
}

void DataSet_2D::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    if (pos.size() >= 2 && pos[0] < RowCount() && pos[1] < ColumnCount())
        file.Write(value_text(Format(), ElementAt(pos[0], pos[1])));
}

DataSet_MatrixDbl::DataSet_MatrixDbl()
    : DataSet_Matrix(MATRIX_DBL, TextFormat(TextFormat::DOUBLE, 12, 4)) {}
DataSet_MatrixFlt::DataSet_MatrixFlt()
    : DataSet_Matrix(MATRIX_FLT, TextFormat(TextFormat::DOUBLE, 12, 4)) {}

// Indices name cells and the origin is a corner, hence the half step: origin 0, spacing 0.5 and
// index 3 give 1.75.
Vec3 GridBin::Center(std::size_t i, std::size_t j, std::size_t k) const {
    return Vec3(origin_[0] + (static_cast<double>(i) + 0.5) * spacing_[0],
                origin_[1] + (static_cast<double>(j) + 0.5) * spacing_[1],
                origin_[2] + (static_cast<double>(k) + 0.5) * spacing_[2]);
}

DataSet_3D::DataSet_3D(DataType type, const TextFormat& format)
    : DataSet(type, GRID_3D, format, 3) {}
DataSet_3D::~DataSet_3D() = default;

int DataSet_3D::Allocate(const SizeArray& sizes) {
    if (sizes.size() < 3)
        return refuse("Error: set '" + Legend() + "': a grid needs three sizes.");
    return AllocateGrid(sizes[0], sizes[1], sizes[2], GridBin());
}

// Checks the bin, then makes the storage, and only then takes over bin_ and the axes, so a refused
// call leaves the earlier bin and axes in place. The finite test is needed beside the comparison
// because NaN <= 0.0 is false.
int DataSet_3D::AllocateGrid(std::size_t nx, std::size_t ny, std::size_t nz, const GridBin& bin) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(bin.GridOrigin()[k]) || !std::isfinite(bin.Spacing()[k]) ||
            bin.Spacing()[k] <= 0.0)
            return refuse("Error: set '" + Legend() +
                          "': grid origin and spacing must be finite, the spacing above 0.");
    if (size_grid(nx, ny, nz) != 0)
        return refuse("Error: set '" + Legend() + "': a grid of " + std::to_string(nx) + " x " +
                      std::to_string(ny) + " x " + std::to_string(nz) + " cannot be made.");
    bin_ = bin;
    // Each axis starts at the grid origin, which is the corner of the first cell and half a
    // spacing before its Center.
    for (int k = 0; k < 3; ++k)
        SetDim(k, Dimension(bin.GridOrigin()[k], bin.Spacing()[k], std::string(1, "XYZ"[k])));
    return 0;
}

int DataSet_3D::Append(DataSet*) {
    return 1;
}

void DataSet_3D::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    if (pos.size() >= 3 && pos[0] < ExtentX() && pos[1] < ExtentY() && pos[2] < ExtentZ())
        file.Write(value_text(Format(), GridValueAt(pos[0], pos[1], pos[2])));
}

DataSet_GridFlt::DataSet_GridFlt()
    : DataSet_GridT(GRID_FLT, TextFormat(TextFormat::DOUBLE, 12, 4)) {}
DataSet_GridDbl::DataSet_GridDbl()
    : DataSet_GridT(GRID_DBL, TextFormat(TextFormat::DOUBLE, 12, 4)) {}

DataSet_Modes::DataSet_Modes()
    : DataSet(MODES, GENERIC, TextFormat(TextFormat::DOUBLE, 10, 5), 1) {}

// Nothing can be sized from one list of sizes; SetModes allocates when the mode count and vector
// length are known.
int DataSet_Modes::Allocate(const SizeArray&) {
    return 0;
}

std::size_t DataSet_Modes::MemUsageInBytes() const {
    return (evalues_.size() + evectors_.size() + avgcrd_.size() + mass_.size()) * sizeof(double);
}

void DataSet_Modes::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    if (i < evalues_.size())
        file.Write(value_text(Format(), evalues_[i]));
}

// Vectors are stored one mode after another, vecsize values each. A null input leaves zeros of the
// right size. Otherwise evals must supply nmodes values and evecs nmodes * vecsize, and neither
// may point into this set, because the arrays are cleared before the copy. Masses and average
// coordinates are left alone.
int DataSet_Modes::SetModes(bool reduced, int nmodes, int vecsize, const double* evals,
                            const double* evecs) {
    if (nmodes < 0 || vecsize < 0)
        return refuse("Error: modes: " + std::to_string(nmodes) + " modes of size " +
                      std::to_string(vecsize) + " cannot be stored.");
    const std::size_t n = static_cast<std::size_t>(nmodes);
    const std::size_t total = n * static_cast<std::size_t>(vecsize);
    evalues_.assign(n, 0.0);
    evectors_.assign(total, 0.0);
    if (evals != nullptr)
        std::copy_n(evals, n, evalues_.begin());
    if (evecs != nullptr)
        std::copy_n(evecs, total, evectors_.begin());
    vecsize_ = vecsize;
    reduced_ = reduced;
    return 0;
}

int DataSet_Modes::MassWtEigvect() {
    if (vecsize_ % 3 != 0 || mass_.size() * 3 != static_cast<std::size_t>(vecsize_))
        return refuse("Error: modes '" + Legend() + "': " + std::to_string(mass_.size()) +
                      " masses for vectors of " + std::to_string(vecsize_) + " values.");
    for (std::size_t a = 0; a < mass_.size(); ++a)
        if (!std::isfinite(mass_[a]) || mass_[a] <= 0.0)
            return refuse("Error: modes '" + Legend() + "': mass of atom " + std::to_string(a + 1) +
                          " is not a finite number above 0.");
    for (std::size_t m = 0; m < evalues_.size(); ++m)
        for (std::size_t a = 0; a < mass_.size(); ++a)
            for (std::size_t k = 0; k < 3; ++k)
                evectors_[m * static_cast<std::size_t>(vecsize_) + 3 * a + k] /=
                    std::sqrt(mass_[a]);
    return 0;
}

// Replaces each eigenvalue by factor / sqrt(|e|) with the sign of e: factor 10 turns 4 into 5 and
// -4 into -5. Zero stays zero, which avoids a division by zero. The eigenvalues are lost, so this
// is to be applied once.
int DataSet_Modes::EigvalToFreq(double factor) {
    if (!std::isfinite(factor))
        return refuse("Error: modes '" + Legend() + "': the frequency factor is not finite.");
    for (double& e : evalues_)
        e = e == 0.0 ? 0.0 : std::copysign(factor / std::sqrt(std::fabs(e)), e);
    return 0;
}

DataSet_Mat3x3::DataSet_Mat3x3()
    : DataSet(MAT3X3, GENERIC, TextFormat(TextFormat::DOUBLE, 12, 9, 9), 1) {}

// Only reserves room; the set stays empty until Add, unlike the string set, whose Allocate changes
// its size.
int DataSet_Mat3x3::Allocate(const SizeArray& sizes) {
    if (!sizes.empty())
        data_.reserve(sizes[0]);
    return 0;
}

// p must point to nine consecutive doubles.
void DataSet_Mat3x3::Add(std::size_t i, const void* p) {
    if (i >= data_.size())
        data_.resize(i + 1);
    data_[i] = Matrix_3x3(static_cast<const double*>(p));
}

int DataSet_Mat3x3::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    const std::vector<Matrix_3x3> add = static_cast<const DataSet_Mat3x3*>(other)->data_;
    data_.insert(data_.end(), add.begin(), add.end());
    return 0;
}

void DataSet_Mat3x3::WriteBuffer(LorimaxFile& file, const SizeArray& pos) const {
    const std::size_t i = pos.empty() ? 0 : pos[0];
    if (i < data_.size())
        for (int k = 0; k < 9; ++k)
            file.Write(value_text(Format(), data_[i][k]));
}

DataSet_RemLog::DataSet_RemLog() : DataSet(REMLOG, GENERIC, TextFormat(), 0) {}

} // namespace lorimax
