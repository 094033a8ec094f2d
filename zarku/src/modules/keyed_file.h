// The job's data file: a keyed container of named scalars and arrays on a sequential unformatted
// unit. An entry is a key record ("#" and the key blank-padded or cut to 40 characters), a
// two-character kind record ("I ", "r ", "R ", "II", "rr", "RR"), then the value record of a
// scalar, or the element count and the column-major elements of an array. Writers append and
// never replace; readers take the first entry whose key matches and check its kind and count.
//
// Every routine takes an open unformatted unit (never opened or closed here) and sets `fail` to 1
// when the whole entry was written or read, 0 otherwise (no message). A file whose record
// framing is damaged reads as if the key were absent, and is never appended to.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarku::keyed_file {

void wchk_int(int unit, std::string_view key, std::int32_t value, int& fail);
void wchk_real(int unit, std::string_view key, float value, int& fail);
void wchk_double(int unit, std::string_view key, double value, int& fail);
void wchk_iarray(int unit, std::string_view key, int dim1, int dim2, int dim3,
                 const std::int32_t* array, int& fail);
void wchk_rarray(int unit, std::string_view key, int dim1, int dim2, int dim3, const float* array,
                 int& fail);
void wchk_darray(int unit, std::string_view key, int dim1, int dim2, int dim3, const double* array,
                 int& fail);

// Scalar readers check only the first character of the kind, so rchk_int also accepts an "II"
// entry and returns its element count.
void rchk_int(int unit, std::string_view key, std::int32_t& value, int& fail);
void rchk_real(int unit, std::string_view key, float& value, int& fail);
void rchk_double(int unit, std::string_view key, double& value, int& fail);
// Array readers leave `array` untouched unless the stored count equals dim1 * dim2 * dim3.
void rchk_iarray(int unit, std::string_view key, int dim1, int dim2, int dim3, std::int32_t* array,
                 int& fail);
void rchk_rarray(int unit, std::string_view key, int dim1, int dim2, int dim3, float* array,
                 int& fail);
void rchk_darray(int unit, std::string_view key, int dim1, int dim2, int dim3, double* array,
                 int& fail);

} // namespace zarku::keyed_file
