#pragma once
// Small dense matrices of doubles with an LU factorisation, and the quartic
// least-squares fit that curve compilation rests on. Plain values: one owner,
// no sharing rules; storage in category Title Misc.
#include <cstdint>
#include <utility>

#include "core/Array.h"

class DenseMatrix {
 public:
  DenseMatrix() : m_elements(kMem_TitleMisc) {}
  // rows × columns of zeros.
  DenseMatrix(uint32_t rows, uint32_t columns);
  DenseMatrix(const DenseMatrix& other) : m_elements(kMem_TitleMisc) { *this = other; }
  DenseMatrix& operator=(const DenseMatrix& other);
  // The source is left empty (0 × 0).
  DenseMatrix(DenseMatrix&& other) noexcept : m_elements(kMem_TitleMisc) {
    *this = std::move(other);
  }
  DenseMatrix& operator=(DenseMatrix&& other) noexcept;

  uint32_t Rows() const { return m_rows; }
  uint32_t Columns() const { return m_columns; }
  // Column-major: (r, c) lives at r + c * rows.
  double& operator()(uint32_t r, uint32_t c) { return m_elements[r + c * m_rows]; }
  double operator()(uint32_t r, uint32_t c) const { return m_elements[r + c * m_rows]; }

  static DenseMatrix Identity(uint32_t n);
  static DenseMatrix Transpose(const DenseMatrix& a);
  // a × b; a's columns must equal b's rows.
  static DenseMatrix Multiply(const DenseMatrix& a, const DenseMatrix& b);
  // Doolittle LU with partial pivoting of a copy of the square matrix `a` into
  // `lu`; `pivots` gets one one-based row per column. True when singular.
  static bool FactorLU(const DenseMatrix& a, DenseMatrix& lu, Array<uint32_t>& pivots);
  // X with A X = B from FactorLU's output. A singular factorisation (no pivot
  // recorded for some column, or a zero diagonal) yields zeros.
  static DenseMatrix SolveLU(const DenseMatrix& lu, const Array<uint32_t>& pivots,
                             const DenseMatrix& b);
  // a⁻¹; zeros when a is singular (not reported).
  static DenseMatrix Inverse(const DenseMatrix& a);

 private:
  Array<double> m_elements;
  uint32_t m_rows = 0;
  uint32_t m_columns = 0;
};

// Least-squares quartic through `points` (x, y pairs): `out` becomes exactly
// c0..c4 of x^0..x^4 in its own category. Fewer than five points leave it as it is.
void FitQuarticLeastSquares(const Array<double>& points, Array<double>& out);
