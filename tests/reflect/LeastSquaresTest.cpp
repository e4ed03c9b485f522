// Dense matrices and the quartic fit: exact data must come back to rounding
// error, pivoting must follow the largest magnitude, singular input must stay finite.
#include <gtest/gtest.h>

#include <cmath>

#include "reflect/LeastSquares.h"

namespace {

// Values are taken row by row, so {1, 2, 3, 4, 5, 6} as 2 by 3 puts 6 at (1, 2). The list must
// hold at least rows * columns numbers, because the iterator is advanced without a check against
// its end.
DenseMatrix FromRows(uint32_t rows, uint32_t columns, std::initializer_list<double> values) {
  DenseMatrix m(rows, columns);
  auto it = values.begin();
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) m(r, c) = *it++;
  return m;
}

// The shapes are compared first because the loops index b by the sizes of a. A failed ASSERT
// leaves just this helper; the calling test goes on. A tolerance of 0.0 demands equal values.
void ExpectNear(const DenseMatrix& a, const DenseMatrix& b, double tolerance) {
  ASSERT_EQ(a.Rows(), b.Rows());
  ASSERT_EQ(a.Columns(), b.Columns());
  for (uint32_t r = 0; r < a.Rows(); ++r)
    for (uint32_t c = 0; c < a.Columns(); ++c)
      EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "at (" << r << ", " << c << ")";
}

// Builds the flat x, y, x, y... list that the fit takes, with y evaluated by Horner's rule and
// c[0] as the constant term. With five coefficients of 1, x = 2 gives 1 + 2 + 4 + 8 + 16 = 31.
Array<double> Points(std::initializer_list<double> xs, const double (&c)[5]) {
  Array<double> points;
  for (double x : xs) {
    points.Add(x);
    points.Add(c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4]))));
  }
  return points;
}

TEST(DenseMatrixTest, ShapesAndProducts) {
  const DenseMatrix a = FromRows(2, 3, {1, 2, 3, 4, 5, 6});
  const DenseMatrix t = DenseMatrix::Transpose(a);
  EXPECT_EQ(t.Rows(), 3u);
  EXPECT_EQ(t.Columns(), 2u);
  EXPECT_EQ(t(2, 1), 6.0);
  // Row by row: 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 16 + 25 + 36 = 77. Small whole numbers are
  // exact in a double, so no tolerance is needed.
  ExpectNear(DenseMatrix::Multiply(a, t), FromRows(2, 2, {14, 32, 32, 77}), 0.0);

  const DenseMatrix tall(30, 5), column(5, 1);
  const DenseMatrix product = DenseMatrix::Multiply(tall, column);
  EXPECT_EQ(product.Rows(), 30u);
  EXPECT_EQ(product.Columns(), 1u);
}

TEST(DenseMatrixTest, CopiesAndMovesKeepShape) {
  DenseMatrix a = FromRows(2, 2, {1, 2, 3, 4});
  DenseMatrix b;
  b = a;
  // Changing the source after the assignment shows that b has storage of its own.
  a(0, 0) = 9;
  EXPECT_EQ(b(0, 0), 1.0);
  DenseMatrix c(std::move(b));
  EXPECT_EQ(c.Rows(), 2u);
  EXPECT_EQ(c(1, 1), 4.0);
  EXPECT_EQ(b.Rows(), 0u);
}

TEST(DenseMatrixTest, FactorPivotsOnLargestMagnitude) {
  // Column 0 holds 1, -3 and 2. Comparing signed values would pick the 2; comparing magnitudes
  // picks -3. After that step column 1 holds 1/3 and 14/3, so rows 2 and 3 swap as well.
  const DenseMatrix a = FromRows(3, 3, {1, 0, 2, -3, 1, 1, 2, 4, 0});
  DenseMatrix lu;
  Array<uint32_t> pivots;
  EXPECT_FALSE(DenseMatrix::FactorLU(a, lu, pivots));
  ASSERT_EQ(pivots.Count(), 3u);
  EXPECT_EQ(pivots[0], 2u);  // row 1 (one-based 2) holds -3
  EXPECT_EQ(lu(0, 0), -3.0);

  // L and U share the storage: rebuilding P A from them gives back the rows.
  DenseMatrix l = DenseMatrix::Identity(3), u(3, 3);
  // Entries below the diagonal are the multipliers of L, whose ones on the diagonal come from
  // Identity. The entries of u below its diagonal are not assigned, so the product relies on a new
  // matrix starting at zero.
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 3; ++c) (r > c ? l(r, c) : u(r, c)) = lu(r, c);
  DenseMatrix permuted = a;
  // The swaps must be replayed in order, since a pivot names a row position as it stands after the
  // earlier swaps. Pivots are one-based, hence the - 1.
  for (uint32_t j = 0; j < 3; ++j)
    if (pivots[j] - 1 != j)
      for (uint32_t c = 0; c < 3; ++c) std::swap(permuted(j, c), permuted(pivots[j] - 1, c));
  ExpectNear(DenseMatrix::Multiply(l, u), permuted, 1e-12);

  // Factorising in place gives the same result.
  DenseMatrix same = a;
  DenseMatrix::FactorLU(same, same, pivots);
  ExpectNear(same, lu, 0.0);
}

TEST(DenseMatrixTest, SolveAndInverse) {
  ExpectNear(DenseMatrix::Inverse(DenseMatrix::Identity(4)), DenseMatrix::Identity(4), 0.0);
  const DenseMatrix a = FromRows(3, 3, {4, -2, 1, -2, 4, -2, 1, -2, 4});
  ExpectNear(DenseMatrix::Multiply(a, DenseMatrix::Inverse(a)), DenseMatrix::Identity(3), 1e-12);

  DenseMatrix lu;
  Array<uint32_t> pivots;
  DenseMatrix::FactorLU(a, lu, pivots);
  // Two right-hand sides are solved from one factorisation, and multiplying back by a checks both
  // columns at once.
  const DenseMatrix b = FromRows(3, 2, {1, 0, 2, 1, 3, -1});
  ExpectNear(DenseMatrix::Multiply(a, DenseMatrix::SolveLU(lu, pivots, b)), b, 1e-12);
}

TEST(DenseMatrixTest, SingularStaysFinite) {
  const DenseMatrix cases[] = {
      FromRows(3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}),  // zero first column
      FromRows(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1}),  // dependent rows
      FromRows(2, 2, {1, 1, 1, 1}),                 // zero last pivot
  };
  for (const DenseMatrix& a : cases) {
    DenseMatrix lu;
    Array<uint32_t> pivots;
    // True reports a singular matrix. In the 2 by 2 case the last pivot is 1 - 1 * 1 = 0 exactly.
    EXPECT_TRUE(DenseMatrix::FactorLU(a, lu, pivots));
    const DenseMatrix inverse = DenseMatrix::Inverse(a);
    for (uint32_t r = 0; r < inverse.Rows(); ++r)
      for (uint32_t c = 0; c < inverse.Columns(); ++c) EXPECT_EQ(inverse(r, c), 0.0);
  }
}

TEST(FitQuarticTest, ReproducesQuartics) {
  // Coefficients run from the constant term up to x^4, the order in which the fit returns them.
  const double c[5] = {0.5, -2.0, 3.0, 1.5, -0.75};
  struct Case {
    const char* name;
    Array<double> points;
  } cases[] = {
      {"five points interpolate", Points({0, 0.25, 0.5, 0.75, 1}, c)},
      {"thirty points",
       Points({0,        1 / 29.,  2 / 29.,  3 / 29.,  4 / 29.,  5 / 29.,  6 / 29.,  7 / 29.,
               8 / 29.,  9 / 29.,  10 / 29., 11 / 29., 12 / 29., 13 / 29., 14 / 29., 15 / 29.,
               16 / 29., 17 / 29., 18 / 29., 19 / 29., 20 / 29., 21 / 29., 22 / 29., 23 / 29.,
               24 / 29., 25 / 29., 26 / 29., 27 / 29., 28 / 29., 1},
              c)},
      {"wide range", Points({-3, -1, 0, 2, 5, 7}, c)},
  };
  for (Case& k : cases) {
    // The output starts with a stale value and its own memory category: the fit must replace the
    // first and keep the second.
    Array<double> out(kMem_Temp1);
    out.Add(42.0);
    FitQuarticLeastSquares(k.points, out);
    ASSERT_EQ(out.Count(), 5u) << k.name;
    EXPECT_EQ(out.Category(), kMem_Temp1) << k.name;
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(out[i], c[i], 1e-7) << k.name << " c" << i;
  }
}

TEST(FitQuarticTest, FewPointsOrRepeatedPositions) {
  const double c[5] = {1, 1, 1, 1, 1};
  Array<double> out;
  out.Add(7.0);
  FitQuarticLeastSquares(Points({0, 1, 2, 3}, c), out);
  ASSERT_EQ(out.Count(), 1u);  // fewer than five points: untouched
  EXPECT_EQ(out[0], 7.0);

  // Every point at one position: the normal matrix is singular; the fit is
  // defined (zeros), never NaN.
  FitQuarticLeastSquares(Points({0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, c), out);
  // Six points pass the minimum of five, which counts points and not distinct positions, so the
  // output is rewritten here.
  ASSERT_EQ(out.Count(), 5u);
  for (double v : out) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
