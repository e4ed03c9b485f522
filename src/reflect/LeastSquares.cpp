/*
 * Fits a quartic by solving the normal equations with small dense matrices. The fit builds a
 * matrix of powers of x, multiplies it by its transpose and inverts the 5 × 5 result, where
 * Inverse chains FactorLU into SolveLU. Failure travels through the pivots: a 0 left there by
 * FactorLU makes SolveLU answer zeros, so Inverse can drop the returned flag.
 */
#include "reflect/LeastSquares.h"

#include <cmath>

DenseMatrix::DenseMatrix(uint32_t rows, uint32_t columns)
    : m_elements(kMem_TitleMisc), m_rows(rows), m_columns(columns) {
  const uint32_t n = rows * columns;
  m_elements.SetCapacityExact(n);
  for (uint32_t i = 0; i < n; ++i) m_elements.Add(0.0);
}

DenseMatrix& DenseMatrix::operator=(const DenseMatrix& other) {
  if (this != &other) {
    m_elements = other.m_elements;
    m_rows = other.m_rows;
    m_columns = other.m_columns;
  }
  return *this;
}

DenseMatrix& DenseMatrix::operator=(DenseMatrix&& other) noexcept {
  if (this != &other) {
    m_elements = std::move(other.m_elements);
    m_rows = other.m_rows;
    m_columns = other.m_columns;
    // The sizes must match the emptied storage; the self test above keeps a self-move from zeroing
    // its own.
    other.m_rows = other.m_columns = 0;
  }
  return *this;
}

DenseMatrix DenseMatrix::Identity(uint32_t n) {
  DenseMatrix m(n, n);
  for (uint32_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

DenseMatrix DenseMatrix::Transpose(const DenseMatrix& a) {
  DenseMatrix t(a.m_columns, a.m_rows);
  for (uint32_t r = 0; r < a.m_rows; ++r)
    for (uint32_t c = 0; c < a.m_columns; ++c) t(c, r) = a(r, c);
  return t;
}

DenseMatrix DenseMatrix::Multiply(const DenseMatrix& a, const DenseMatrix& b) {
  DenseMatrix c(a.m_rows, b.m_columns);
  // Summed in increasing j so results do not depend on the compiler's choices.
  for (uint32_t i = 0; i < a.m_rows; ++i)
    for (uint32_t e = 0; e < b.m_columns; ++e) {
      double sum = 0.0;
      for (uint32_t j = 0; j < a.m_columns && j < b.m_rows; ++j) sum = a(i, j) * b(j, e) + sum;
      c(i, e) = sum;
    }
  return c;
}

// Both factors share one matrix: U on and above the diagonal, the multipliers of L below it, with
// L's diagonal of ones implied. For rows (2, 1) and (4, 6) the rows swap because 4 is larger,
// giving multiplier 0.5, last diagonal 1 - 0.5 * 6 = -2 and pivots {2, 2}.
bool DenseMatrix::FactorLU(const DenseMatrix& a, DenseMatrix& lu, Array<uint32_t>& pivots) {
  DenseMatrix m(a);  // a and lu may be the same matrix
  const uint32_t n = m.m_rows < m.m_columns ? m.m_rows : m.m_columns;
  pivots.Clear();
  pivots.SetCapacityExact(n);
  for (uint32_t i = 0; i < n; ++i) pivots.Add(0);  // 0: no pivot, the column is singular
  bool singular = false;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint32_t p = i;
    double largest = std::fabs(m(i, i));
    for (uint32_t r = i + 1; r < n; ++r)
      if (std::fabs(m(r, i)) > largest) largest = std::fabs(m(r, i)), p = r;
    if (largest == 0.0 || std::isnan(largest)) {
      singular = true;
      continue;
    }
    pivots[i] = p + 1;
    // Whole rows move, including multipliers already stored, so L stays in step with the recorded
    // swaps.
    if (p != i)
      for (uint32_t c = 0; c < m.m_columns; ++c) {
        const double t = m(i, c);
        m(i, c) = m(p, c);
        m(p, c) = t;
      }
    for (uint32_t j = i + 1; j < n; ++j) {
      m(j, i) = m(j, i) / m(i, i);
      for (uint32_t k = i + 1; k < n; ++k) m(j, k) = m(j, k) - m(j, i) * m(i, k);
    }
  }
  if (n > 0) {
    if (m(n - 1, n - 1) != 0.0) pivots[n - 1] = n;
    else singular = true;
  }
  lu = std::move(m);
  return singular;
}

DenseMatrix DenseMatrix::SolveLU(const DenseMatrix& lu, const Array<uint32_t>& pivots,
                                 const DenseMatrix& b) {
  const uint32_t n = lu.m_rows;
  if (&b == &lu) return Identity(n);  // A X = A
  DenseMatrix x(b);
  bool usable = pivots.Count() == n && lu.m_columns == n && b.m_rows == n;
  // Testing usable first keeps pivots from being indexed when its count is wrong.
  for (uint32_t j = 0; usable && j < n; ++j) usable = pivots[j] >= 1 && pivots[j] <= n;
  if (!usable) return DenseMatrix(b.m_rows, b.m_columns);  // singular: no defined solution
  // The swaps are replayed in the order they were made. With the factors of (2, 1), (4, 6) and b =
  // (3, 10), b becomes (10, 3), forward substitution gives 3 - 0.5 * 10 = -2, and back
  // substitution gives -2 / -2 = 1, then (10 - 6 * 1) / 4 = 1.
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t p = pivots[j] - 1;
    if (p != j)
      for (uint32_t c = 0; c < x.m_columns; ++c) {
        const double t = x(j, c);
        x(j, c) = x(p, c);
        x(p, c) = t;
      }
  }
  for (uint32_t c = 0; c < x.m_columns; ++c) {
    // Row 0 has nothing to subtract, and no row is divided because L's diagonal is 1.
    for (uint32_t k = 1; k < n; ++k) {
      double v = x(k, c);
      for (uint32_t e = 0; e < k; ++e) v -= lu(k, e) * x(e, c);
      x(k, c) = v;
    }
    // Visits n - 1 down to 0; the decrement inside the test lets an unsigned index stop there.
    for (uint32_t m = n; m-- > 0;) {
      double v = x(m, c);
      for (uint32_t i = m + 1; i < n; ++i) v -= lu(m, i) * x(i, c);
      x(m, c) = v / lu(m, m);
    }
  }
  return x;
}

DenseMatrix DenseMatrix::Inverse(const DenseMatrix& a) {
  DenseMatrix lu;
  Array<uint32_t> pivots(kMem_TitleMisc);
  FactorLU(a, lu, pivots);
  return SolveLU(lu, pivots, Identity(a.m_rows));
}

void FitQuarticLeastSquares(const Array<double>& points, Array<double>& out) {
  // An odd trailing value is ignored: 11 values make 5 points.
  const uint32_t n = points.Count() / 2;
  if (n < 5) return;
  DenseMatrix a(n, 5), y(n, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const double x = points[2 * i];
    double power = 1.0;
    // For x = 2 the row is 1, 2, 4, 8, 16.
    for (uint32_t k = 0; k < 5; ++k, power *= x) a(i, k) = power;
    y(i, 0) = points[2 * i + 1];
  }
  const DenseMatrix at = DenseMatrix::Transpose(a);
  const DenseMatrix normal = DenseMatrix::Inverse(DenseMatrix::Multiply(at, a));
  const DenseMatrix c = DenseMatrix::Multiply(DenseMatrix::Multiply(normal, at), y);
  out.Clear();
  out.SetCapacityExact(5);
  for (uint32_t k = 0; k < 5; ++k) out.Add(c(k, 0));
}
