// Householder QR with column pivoting and the least-squares solver with
// required and desired rows, checked against hand-worked solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mbsupport.h"

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// Solves the active system of w with mbqrslv and returns the rank.
int qr_solve(int nrows, int ncols, std::vector<int> rowmap, std::vector<int> colmap,
             std::vector<double> &w, std::vector<double> &b, std::vector<double> &x,
             std::vector<int> *colperm_out = nullptr, double tol = 1e-13) {
    const int nr = static_cast<int>(rowmap.size());
    const int nc = static_cast<int>(colmap.size());
    std::vector<int> colperm(nc), iwork(nc);
    std::vector<double> hhlead(nc), work(nr);
    int rank = -1;
    mbqrslv(nrows, ncols, nr, nc, rowmap.data(), colmap.data(), tol, colperm.data(),
            hhlead.data(), work.data(), iwork.data(), w.data(), b.data(), x.data(), &rank);
    if (colperm_out) *colperm_out = colperm;
    return rank;
}

TEST(QrDecomposition, LargerColumnIsExchangedAndFactorIsHandWorked) {
    // Columns of norms 1 and 3: the second is moved to the front.
    std::vector<double> w = {0.6, 0.0,
                             0.8, 3.0};
    int rowmap[] = {0, 1}, colmap[] = {0, 1}, colperm[2];
    double hhlead[2];
    mbqrdcomp(2, 2, 2, 2, rowmap, colmap, w.data(), hhlead, colperm);
    EXPECT_EQ(colperm[0], 1);
    EXPECT_EQ(colperm[1], 0);
    // Reflection with v = (1, 1) maps (0, 3) to (-3, 0) and (0.6, 0.8) to (-0.8, -0.6).
    EXPECT_EQ(w[0], -3.0);
    EXPECT_NEAR(w[1], -0.8, 1e-15);
    EXPECT_EQ(w[2], 1.0); // Householder vector below the diagonal
    EXPECT_NEAR(w[3], -0.6, 1e-15);
    EXPECT_EQ(hhlead[0], 1.0);
    EXPECT_EQ(hhlead[1], 0.0); // the last row makes no reflection
}

TEST(QrDecomposition, EqualNormsKeepTheEarlierColumn) {
    // Through a reversed column map: positions 0 and 1 name columns 1 and 0,
    // both of norm 5.
    double w[] = {3.0, 0.0,
                  4.0, 5.0};
    int rowmap[] = {0, 1}, colmap[] = {1, 0}, colperm[2];
    double hhlead[2];
    mbqrdcomp(2, 2, 2, 2, rowmap, colmap, w, hhlead, colperm);
    EXPECT_EQ(colperm[0], 0);
    EXPECT_EQ(colperm[1], 1);
    // Position 0 was (0, 5): nu = 5, v = (1, 1), R(0,0) = -5 stays in column 1.
    EXPECT_EQ(w[1], -5.0);
    EXPECT_EQ(w[3], 1.0);
}

TEST(QrDecomposition, ExchangedColumnTakesItsNormAlong) {
    // One row, columns of norms 1, 2, 3: the third is moved to the front and
    // the first, now at position 2, carries its norm 1 there; the last row
    // makes no reflection, so position 0 holds 0.
    double w[] = {1.0, -2.0, 3.0};
    int rowmap[] = {0}, colmap[] = {0, 1, 2}, colperm[3];
    double hhlead[3];
    mbqrdcomp(1, 3, 1, 3, rowmap, colmap, w, hhlead, colperm);
    EXPECT_EQ(colperm[0], 2);
    EXPECT_EQ(colperm[1], 1);
    EXPECT_EQ(colperm[2], 0);
    EXPECT_EQ(w[0], 3.0);
    EXPECT_EQ(w[2], 1.0);
    EXPECT_EQ(hhlead[0], 0.0);
    EXPECT_EQ(hhlead[1], 2.0);
    EXPECT_EQ(hhlead[2], 1.0);
}

TEST(QrSolve, ExchangedColumnsReturnSolutionInInputOrder) {
    std::vector<double> w = {0.6, 0.0, 0.8, 3.0};
    std::vector<double> b = {0.6 * 1.0, 0.8 * 1.0 + 3.0 * 2.0};
    std::vector<double> x(2, nan_v);
    std::vector<int> colperm;
    const int rank = qr_solve(2, 2, {0, 1}, {0, 1}, w, b, x, &colperm);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(colperm, (std::vector<int>{1, 0}));
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
}

TEST(QrSolve, OverdeterminedLeastSquaresLineFit) {
    // Fit of y = x0 + x1*t to (0,1), (1,2), (2,4): normal equations give (5/6, 3/2).
    std::vector<double> w = {1, 0, 1, 1, 1, 2};
    std::vector<double> b = {1, 2, 4};
    std::vector<double> x(2);
    EXPECT_EQ(qr_solve(3, 2, {0, 1, 2}, {0, 1}, w, b, x), 2);
    EXPECT_NEAR(x[0], 5.0 / 6.0, 1e-14);
    EXPECT_NEAR(x[1], 1.5, 1e-14);
}

TEST(QrSolve, DependentColumnGivesRankOneAndZeroEntry) {
    // Column 1 is twice column 0; the larger comes first and the other gets 0.
    std::vector<double> w = {1, 2, 2, 4, 3, 6};
    std::vector<double> b = {1, 0, 0};
    std::vector<double> x(2, nan_v);
    std::vector<int> colperm;
    EXPECT_EQ(qr_solve(3, 2, {0, 1, 2}, {0, 1}, w, b, x, &colperm), 1);
    EXPECT_EQ(colperm, (std::vector<int>{1, 0}));
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NEAR(x[1], 2.0 / 56.0, 1e-15); // (col1 . b) / (col1 . col1)
}

// The rank counts the leading diagonal elements of R strictly above tol times
// |R(0, 0)|. For diag(a, d) R is diag(-a, d), and b = (a, 3 d) gives x = (1, 3),
// or (1, 0) when d is dropped.
TEST(QrSolve, RankThresholdIsTolTimesTheFirstDiagonal) {
    struct Case {
        double a, d, tol;
        int rank;
    };
    const Case cases[] = {
        {2.0, 0.5, 0.25, 1},                        // at the threshold: dropped
        {2.0, std::nextafter(0.5, 1.0), 0.25, 2},  // just above it: kept
        {1000.0, 1e-12, 1e-13, 1},                  // below 1e-13 * 1000
        {1000.0, 1e-9, 1e-13, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d);
        std::vector<double> w = {c.a, 0.0, 0.0, c.d};
        std::vector<double> b = {c.a, 3.0 * c.d};
        std::vector<double> x(2, nan_v);
        EXPECT_EQ(qr_solve(2, 2, {0, 1}, {0, 1}, w, b, x, nullptr, c.tol), c.rank);
        EXPECT_EQ(w[0], -c.a);
        EXPECT_EQ(w[3], c.d);
        EXPECT_NEAR(x[0], 1.0, 1e-15);
        if (c.rank == 2) EXPECT_NEAR(x[1], 3.0, 1e-15);
        else EXPECT_EQ(x[1], 0.0);
    }
}

TEST(QrSolve, OneColumn) {
    // The line through the origin fitted to (1, 1), (2, 2), (2, 3):
    // x = (1 + 4 + 6) / (1 + 4 + 4).
    std::vector<double> w = {1, 2, 2};
    std::vector<double> b = {1, 2, 3};
    std::vector<double> x(1, nan_v);
    EXPECT_EQ(qr_solve(3, 1, {0, 1, 2}, {0}, w, b, x), 1);
    EXPECT_NEAR(x[0], 11.0 / 9.0, 1e-15);
}

TEST(QrSolve, ZeroMatrixHasRankZeroAndZeroSolution) {
    std::vector<double> w(6, 0.0);
    std::vector<double> b = {1, 2};
    std::vector<double> x = {7, 7, 7};
    EXPECT_EQ(qr_solve(2, 3, {0, 1}, {0, 2}, w, b, x), 0);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 7.0);
    EXPECT_EQ(x[2], 0.0);
}

TEST(QrSolve, OnlyMappedEntriesAreReadOrWritten) {
    // Active rows 2, 0 and columns 2, 0 of a 3x3 matrix; row 1 and column 1 hold
    // NaN, which would spread into the result if read. The system is
    //   row 2: 1*x2 + 4*x0 = 6,  row 0: 3*x2 + 1*x0 = 7  ->  x0 = 1, x2 = 2.
    std::vector<double> w = {1.0, nan_v, 3.0,
                             nan_v, nan_v, nan_v,
                             4.0, nan_v, 1.0};
    std::vector<double> b = {7.0, nan_v, 6.0};
    std::vector<double> x = {nan_v, 5.0, nan_v};
    EXPECT_EQ(qr_solve(3, 3, {2, 0}, {2, 0}, w, b, x), 2);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_EQ(x[1], 5.0);
    EXPECT_NEAR(x[2], 2.0, 1e-14);
    for (int i : {1, 3, 4, 5, 7}) EXPECT_TRUE(std::isnan(w[i])) << i;
}

TEST(QrSolve, FactorsOnceSolvesTwice) {
    // mbqrbslv keeps colperm intact, so one factorisation serves several b.
    double w[] = {0.6, 0.0, 0.8, 3.0};
    int rowmap[] = {0, 1}, colmap[] = {0, 1}, colperm[2], iwork[2], rank = -1;
    double hhlead[2], work[2], x[2];
    mbqrdcomp(2, 2, 2, 2, rowmap, colmap, w, hhlead, colperm);
    const double rhs[2][2] = {{0.6, 6.8}, {-0.6, 2.2}}; // x = (1, 2) and (-1, 1)
    const double sol[2][2] = {{1.0, 2.0}, {-1.0, 1.0}};
    for (int c = 0; c < 2; ++c) {
        double b[2] = {rhs[c][0], rhs[c][1]};
        mbqrbslv(2, 2, 2, 2, rowmap, colmap, 1e-13, work, iwork, w, hhlead, colperm, b, x, &rank);
        EXPECT_EQ(rank, 2);
        EXPECT_EQ(colperm[0], 1);
        EXPECT_NEAR(x[0], sol[c][0], 1e-14);
        EXPECT_NEAR(x[1], sol[c][1], 1e-14);
    }
}

TEST(QrSolve, CyclicPermutationIsUndone) {
    // Column norms 1, 2, 3 are pivoted into the order 2, 1, 0 (one exchange).
    std::vector<double> w = {1, 0, 0,
                             0, 2, 0,
                             0, 0, 3};
    std::vector<double> b = {1, 4, 9}; // x = (1, 2, 3)
    std::vector<double> x(3);
    std::vector<int> colperm;
    EXPECT_EQ(qr_solve(3, 3, {0, 1, 2}, {0, 1, 2}, w, b, x, &colperm), 3);
    EXPECT_EQ(colperm, (std::vector<int>{2, 1, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], i + 1.0, 1e-14);

    // Norms 2, 3, 1 with columns that stay orthogonal: order 1, 0, 2.
    std::vector<double> w2 = {2, 0, 0,
                              0, 3, 0,
                              0, 0, 1};
    std::vector<double> b2 = {2, 6, 3};
    EXPECT_EQ(qr_solve(3, 3, {0, 1, 2}, {0, 1, 2}, w2, b2, x, &colperm), 3);
    EXPECT_EQ(colperm, (std::vector<int>{1, 0, 2}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], i + 1.0, 1e-14);

    // Norms 1, 3, 2 give the true 3-cycle 1, 2, 0.
    std::vector<double> w3 = {1, 0, 0,
                              0, 3, 0,
                              0, 0, 2};
    std::vector<double> b3 = {1, 6, 6};
    EXPECT_EQ(qr_solve(3, 3, {0, 1, 2}, {0, 1, 2}, w3, b3, x, &colperm), 3);
    EXPECT_EQ(colperm, (std::vector<int>{1, 2, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], i + 1.0, 1e-14);
}

TEST(QrSolve, EmptyActiveSetsReadNothing) {
    // No active rows: rank 0 and the active columns get 0; w and b are not
    // touched (null would fault if they were).
    int colmap[] = {2, 0}, colperm[2] = {9, 9}, iwork[2], rank = -1;
    double hhlead[2], x[3] = {7, 7, 7};
    mbqrslv(0, 3, 0, 2, nullptr, colmap, 1e-13, colperm, hhlead, nullptr, iwork, nullptr,
            nullptr, x, &rank);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 7.0);
    EXPECT_EQ(x[2], 0.0);
    EXPECT_EQ(colperm[0], 0);
    EXPECT_EQ(colperm[1], 1);

    // No active columns: rank 0 and nothing written.
    int rowmap[] = {0};
    double work[1];
    rank = -1;
    mbqrslv(1, 3, 1, 0, rowmap, nullptr, 1e-13, nullptr, nullptr, work, nullptr, nullptr,
            nullptr, x, &rank);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(x[1], 7.0);
}

// ---- mblsslv --------------------------------------------------------------

// Work areas of exactly the stated sizes for nactrows rows, nactcols columns
// and nsoft desired rows, each followed by a tail of sentinels that must
// survive the call.
struct LsWork {
    static constexpr int tail = 64;
    int dsize, rsize, isize;
    std::vector<double> dwork, rwork;
    std::vector<int> iwork;
    LsWork(int nactrows, int nactcols, int nsoft) {
        const int s = nactrows + nactcols;
        const int m = nactcols + nactrows - nsoft;
        dsize = nsoft > 0 ? 2 * m * m : nactrows * nactrows;
        rsize = 4 * s;
        isize = 3 * s;
        // What the solver must write before it reads holds NaN (or a wild
        // index): any read of it spoils the result.
        dwork.assign(dsize + tail, -99.0);
        rwork.assign(rsize + tail, -99.0);
        iwork.assign(isize + tail, -99);
        std::fill(dwork.begin(), dwork.begin() + dsize, nan_v);
        std::fill(rwork.begin(), rwork.begin() + rsize, nan_v);
        std::fill(iwork.begin(), iwork.begin() + isize, 1 << 30);
    }
    void expect_tails_intact() const {
        for (int i = dsize; i < dsize + tail; ++i) ASSERT_EQ(dwork[i], -99.0) << "dwork " << i;
        for (int i = rsize; i < rsize + tail; ++i) ASSERT_EQ(rwork[i], -99.0) << "rwork " << i;
        for (int i = isize; i < isize + tail; ++i) ASSERT_EQ(iwork[i], -99) << "iwork " << i;
    }
};

void lsslv(int nrows, int ncols, std::vector<int> rowmap, std::vector<int> colmap, int nsoft,
           std::vector<double> &w, std::vector<double> &b, std::vector<double> &x,
           double tol = 1e-13) {
    const int nr = static_cast<int>(rowmap.size());
    const int nc = static_cast<int>(colmap.size());
    LsWork ws(nr, nc, nsoft < 0 ? 0 : nsoft > nr ? nr : nsoft);
    mblsslv(nrows, ncols, nr, nc, nsoft, rowmap.data(), colmap.data(), tol, ws.dwork.data(),
            ws.rwork.data(), ws.iwork.data(), w.data(), b.data(), x.data());
    ws.expect_tails_intact();
}

TEST(LeastSquares, RequiredRowWithDesiredRows) {
    // Required x0 + x1 = 1, desired x0 = 0 and x1 = 2: the closest point of
    // the line to (0, 2) is (-0.5, 1.5).
    std::vector<double> w = {1, 1,
                             1, 0,
                             0, 1};
    std::vector<double> b = {1, 0, 2};
    const std::vector<double> w0 = w, b0 = b;
    std::vector<double> x(2);
    lsslv(3, 2, {0, 1, 2}, {0, 1}, 2, w, b, x);
    EXPECT_NEAR(x[0], -0.5, 1e-15);
    EXPECT_NEAR(x[1], 1.5, 1e-15);
    EXPECT_EQ(w, w0);  // the matrix and right-hand side are only read
    EXPECT_EQ(b, b0);
}

TEST(LeastSquares, MapsChooseRowsColumnsAndKinds) {
    // The same problem inside a 4x3 matrix: rows 3 (required), 0, 2 (desired),
    // columns 2 and 0; row 1, column 1 and x[1] are outside the maps.
    std::vector<double> w = {0.0, nan_v, 1.0,
                             nan_v, nan_v, nan_v,
                             1.0, nan_v, 0.0,
                             1.0, nan_v, 1.0};
    std::vector<double> b = {0.0, nan_v, 2.0, 1.0};
    std::vector<double> x = {nan_v, 42.0, nan_v};
    lsslv(4, 3, {3, 0, 2}, {2, 0}, 2, w, b, x);
    // Row 0 desires x2 = 0 and row 2 desires x0 = 2.
    EXPECT_NEAR(x[2], -0.5, 1e-15);
    EXPECT_NEAR(x[0], 1.5, 1e-15);
    EXPECT_EQ(x[1], 42.0);
}

TEST(LeastSquares, UnderdeterminedRequiredRowsGiveMinimumNorm) {
    // x0 + x1 = 2, x1 + x2 = 2: the shortest solution is (2/3, 4/3, 2/3).
    // Three columns do not fit the rows' work area of 2 x 2 doubles.
    std::vector<double> w = {1, 1, 0,
                             0, 1, 1};
    std::vector<double> b = {2, 2};
    std::vector<double> x(3);
    lsslv(2, 3, {0, 1}, {0, 1, 2}, 0, w, b, x);
    EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(x[1], 4.0 / 3.0, 1e-15);
    EXPECT_NEAR(x[2], 2.0 / 3.0, 1e-15);

    // A negative count of desired rows means none: the same bits.
    std::vector<double> xneg(3);
    lsslv(2, 3, {0, 1}, {0, 1, 2}, -1, w, b, xneg);
    EXPECT_EQ(xneg, x);
}

TEST(LeastSquares, AllRowsDesired) {
    // Full rank: the line fit (5/6, 3/2).
    {
        std::vector<double> w = {1, 0, 1, 1, 1, 2};
        std::vector<double> b = {1, 2, 4};
        std::vector<double> x(2);
        lsslv(3, 2, {0, 1, 2}, {0, 1}, 3, w, b, x);
        EXPECT_NEAR(x[0], 5.0 / 6.0, 1e-15);
        EXPECT_NEAR(x[1], 1.5, 1e-15);

        // More desired rows than rows: all of them, the same bits (the count
        // must not reach before the first row).
        std::vector<double> xmore(2);
        lsslv(3, 2, {0, 1, 2}, {0, 1}, 7, w, b, xmore);
        EXPECT_EQ(xmore, x);
    }
    // Rank deficient and inconsistent: x0 + x1 = 1 and = 3 give the
    // least-squares line x0 + x1 = 2, whose shortest point is (1, 1).
    {
        std::vector<double> w = {1, 1, 1, 1};
        std::vector<double> b = {1, 3};
        std::vector<double> x(2);
        lsslv(2, 2, {0, 1}, {0, 1}, 2, w, b, x);
        EXPECT_NEAR(x[0], 1.0, 1e-15);
        EXPECT_NEAR(x[1], 1.0, 1e-15);
    }
}

TEST(LeastSquares, InconsistentRequiredRowsGiveTheLeastSquaresSolution) {
    // x0 + x1 = 1 and x0 + x1 = 3 both required: they cannot both hold; the
    // answer is the shortest least-squares solution (1, 1).
    std::vector<double> w = {1, 1, 1, 1};
    std::vector<double> b = {1, 3};
    std::vector<double> x(2);
    lsslv(2, 2, {0, 1}, {0, 1}, 0, w, b, x);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
}

TEST(LeastSquares, EmptyActiveSets) {
    // No rows: x is zero on the active columns, untouched elsewhere.
    {
        std::vector<double> w(4, nan_v), b(2, nan_v), x = {7, 7};
        lsslv(2, 2, {}, {1}, 0, w, b, x);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 0.0);
    }
    // No columns: nothing is written to x.
    for (int nsoft : {0, 1}) {
        std::vector<double> w(4, nan_v), b = {1, 2}, x = {7, 7};
        lsslv(2, 2, {0, 1}, {}, nsoft, w, b, x);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 7.0);
    }
    // No columns and every row desired: the double work area has size 0 and
    // is not touched (null would fault), nor is w.
    {
        double x[2] = {7, 7}, b[2] = {1, 2}, rwork[8];
        int rowmap[2] = {0, 1}, iwork[6];
        mblsslv(2, 2, 2, 0, 2, rowmap, nullptr, 1e-13, nullptr, rwork, iwork, nullptr, b, x);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 7.0);
    }
}

// Required rows with more columns than rows and of rank 1: (1 2 3) and twice
// it. Their least-squares solution of least norm lies along (1, 2, 3): for
// b = (1, 3) the reachable part of b is (7/5)(1, 2), so x = (1, 2, 3) / 10;
// for the consistent b = (1, 2), x = (1, 2, 3) / 14.
TEST(LeastSquares, RankDeficientWideRequiredRows) {
    std::vector<double> w = {1, 2, 3,
                             2, 4, 6};
    struct Case {
        double b1, scale;
    };
    for (const Case c : {Case{3.0, 10.0}, Case{2.0, 14.0}}) {
        SCOPED_TRACE(c.b1);
        std::vector<double> b = {1.0, c.b1}, x(3, nan_v);
        lsslv(2, 3, {0, 1}, {0, 1, 2}, 0, w, b, x);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], (j + 1) / c.scale, 1e-15) << j;
    }
}

// The desired rows are solved for what the required rows leave of them:
// required x0 = 1 fixes x0, so desired x0 + x1 = 3 asks x1 = 2.
TEST(LeastSquares, DesiredRowsSeeTheRequiredSolution) {
    std::vector<double> w = {1, 0,
                             1, 1};
    std::vector<double> b = {1, 3};
    std::vector<double> x(2, nan_v);
    lsslv(2, 2, {0, 1}, {0, 1}, 1, w, b, x);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);
}

// A desired row in the span of the required rows asks nothing the required
// rows do not already fix: (7, 8, 9) = 2 (4, 5, 6) - (1, 2, 3), and b agrees,
// so the answer is the shortest solution of the required rows, (1, 1, 1), as
// with every row of one kind. What rounding leaves of that row in the
// required rows' null space is no direction of its own.
TEST(LeastSquares, DesiredRowInTheSpanOfTheRequiredRows) {
    for (int nsoft : {1, 0, 3}) {
        std::vector<double> w = {1, 2, 3,
                                 4, 5, 6,
                                 7, 8, 9};
        std::vector<double> b = {6, 15, 24};
        std::vector<double> x(3, nan_v);
        lsslv(3, 3, {0, 1, 2}, {0, 1, 2}, nsoft, w, b, x);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], 1.0, 1e-14) << nsoft << " " << j;
    }
}

// The same with a first required row 1e9 times the second, and the desired
// row c0 r0 + c1 r1 formed in doubles (a case found by a random search):
// what rounding leaves of it in the null space of the required rows is far
// above tol times the desired row's own size, but not above tol times the
// first row's. The answer is the required rows' minimum-norm solution: it
// meets them and lies in their row space.
TEST(LeastSquares, DesiredRowInTheSpanOfMuchLargerRequiredRows) {
    std::vector<double> w = {
        -130258.13900738895, -349259730.26640517, 1711147357.2984681, 689665960.87495399, 575411498.22547185,
        -1.5847343459898839, -0.77743661793455532, 1.0603019548072734, -0.48039683547439099, -2.727998645439452,
        0, 0, 0, 0, 0};
    const double c0 = 3.4673821798292335e-10, c1 = -0.5096845921979537;
    const double xs[5] = {0.32500250272549547, -1.3506714937919526, 0.59104265466238948, -0.43674438042101854,
                          -0.35840494098814574};
    for (int j = 0; j < 5; ++j) w[10 + j] = c0 * w[j] + c1 * w[5 + j];
    std::vector<double> b(3, 0.0), x(5, nan_v);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) b[i] += w[5 * i + j] * xs[j];
    lsslv(3, 5, {0, 1, 2}, {0, 1, 2, 3, 4}, 1, w, b, x);
    // Row space of r0 / |r0| and r1 (a well-conditioned pair): x = y0 u + y1 v,
    // to the accuracy a condition number of 1e9 leaves.
    double u[5], norm0 = 0.0;
    for (int j = 0; j < 5; ++j) norm0 += w[j] * w[j];
    norm0 = std::sqrt(norm0);
    for (int j = 0; j < 5; ++j) u[j] = w[j] / norm0;
    const double *v = &w[5];
    double uu = 0, uv = 0, vv = 0, ux = 0, vx = 0;
    for (int j = 0; j < 5; ++j) {
        uu += u[j] * u[j];
        uv += u[j] * v[j];
        vv += v[j] * v[j];
        ux += u[j] * x[j];
        vx += v[j] * x[j];
    }
    EXPECT_NEAR(ux, b[0] / norm0, 1e-9);
    EXPECT_NEAR(vx, b[1], 1e-9);
    const double det = uu * vv - uv * uv, y0 = (vv * ux - uv * vx) / det, y1 = (uu * vx - uv * ux) / det;
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(x[j], y0 * u[j] + y1 * v[j], 1e-9) << j;
}

// Required rows that are all zero (and met) leave every column to the
// desired rows: x0 = 1, x1 = 2.
TEST(LeastSquares, ZeroRequiredRowsLeaveEveryColumnFree) {
    std::vector<double> w = {0, 0,
                             1, 0,
                             0, 1};
    std::vector<double> b = {0, 1, 2};
    std::vector<double> x(2, nan_v);
    lsslv(3, 2, {0, 1, 2}, {0, 1}, 2, w, b, x);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);
}

// One required and one desired row over ten columns, which leaves nine free
// directions, more than three times the rows: required sum x = 10, desired
// x0 = 5. The shortest of the solutions with x0 = 5 shares 5 among the rest.
TEST(LeastSquares, ManyColumnsWithRequiredAndDesiredRows) {
    const int n = 10;
    std::vector<double> w(2 * n, 0.0), b = {10, 5}, x(n, nan_v);
    for (int j = 0; j < n; ++j) w[j] = 1.0;
    w[n] = 1.0;
    std::vector<int> colmap(n);
    for (int j = 0; j < n; ++j) colmap[j] = j;
    lsslv(2, n, {0, 1}, colmap, 1, w, b, x);
    EXPECT_NEAR(x[0], 5.0, 1e-14);
    for (int j = 1; j < n; ++j) EXPECT_NEAR(x[j], 5.0 / 9.0, 1e-14) << j;
}

// A row below the tolerance counts as absent, and the answer is the shortest
// solution of the others: x0 + 1e-9 x2 = 1 and x1 = 2 give
// x = (1, 2, 1e-9) / (1 + 1e-18) in x0 and x2, whatever the third row
// 1e-20 x2 = 3e-20 asks. The small entry beside a large diagonal one must
// not be lost to cancellation.
TEST(LeastSquares, ShortestSolutionBesideADroppedRow) {
    std::vector<double> w = {1.0, 0.0, 1e-9,
                             0.0, 1.0, 0.0,
                             0.0, 0.0, 1e-20};
    std::vector<double> b = {1.0, 2.0, 3e-20};
    for (int nsoft : {0, 3}) {
        SCOPED_TRACE(nsoft);
        std::vector<double> x(3, nan_v);
        lsslv(3, 3, {0, 1, 2}, {0, 1, 2}, nsoft, w, b, x);
        EXPECT_NEAR(x[0], 1.0, 1e-15);
        EXPECT_NEAR(x[1], 2.0, 1e-15);
        EXPECT_NEAR(x[2], 1e-9, 1e-22);
    }
}

// Map entries past the active counts are never read: each map here goes on
// with an entry naming row or column 3, whose values would show in x[3] or
// in the solution.
TEST(LeastSquares, MapsAreReadOnlyUpToTheActiveCounts) {
    struct Case {
        const char *name;
        int nrows, ncols, nsoft;
    };
    const Case cases[] = {
        {"rows, all required", 3, 2, 0},
        {"rows, required and desired", 3, 2, 1},
        {"more columns than required rows", 2, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the identity on the active part; row and column 3 hold 5.
        std::vector<double> w(16, 5.0), b = {1, 2, 3, 5};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) w[i * 4 + j] = i == j ? 1.0 : 0.0;
        std::vector<double> x = {nan_v, nan_v, nan_v, 42.0};
        int rowmap[4] = {0, 1, 2, 3}, colmap[4] = {0, 1, 2, 3};
        LsWork ws(c.nrows, c.ncols, c.nsoft);
        mblsslv(4, 4, c.nrows, c.ncols, c.nsoft, rowmap, colmap, 1e-13, ws.dwork.data(),
                ws.rwork.data(), ws.iwork.data(), w.data(), b.data(), x.data());
        ws.expect_tails_intact();
        for (int j = 0; j < c.ncols; ++j) EXPECT_NEAR(x[j], j < c.nrows ? j + 1.0 : 0.0, 1e-15) << j;
        EXPECT_EQ(x[3], 42.0);
    }
}

// Systems with a known exact solution: J = U diag(sigma) V^T, where the
// columns of U and V are columns of Sylvester-Hadamard matrices scaled to
// unit length (entries +-1/2 or +-1/4) and every sigma is a power of two, so
// that J, b and x = V diag(1/sigma) U^T b are dyadic and held exactly. A
// solver whose rank test or accuracy went by the square or fourth power of
// the condition number (2^33 here) gets these wrong in the leading digits.
double hadamard(int i, int j, int n) {
    return (__builtin_popcount(static_cast<unsigned>(i & j)) % 2 ? -1.0 : 1.0) /
           std::sqrt(static_cast<double>(n));
}

struct Conditioned {
    const char *name;
    int m, n;           // rows and columns of J
    int nsoft;          // desired rows among the m (0: all required)
    int cols;           // columns of U and V used
    int exps[4];        // sigma_k = 2^-exps[k]; -1 for a zero singular value
    double residual;    // multiple of column `cols` of U added to b (m > cols)
    double kappa;       // condition number that bounds the error
};

TEST(LeastSquares, IllConditionedAndRankDeficientAgainstExactSolutions) {
    const Conditioned cases[] = {
        {"square, all required", 4, 4, 0, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"square, all desired", 4, 4, 4, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"tall, all desired", 16, 4, 16, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"tall, all required", 16, 4, 0, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"wide, all required", 4, 16, 0, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"wide, all desired", 4, 16, 4, 4, {0, 11, 22, 33}, 0.0, 0x1p33},
        {"tall, inconsistent", 16, 4, 16, 4, {0, 3, 6, 9}, 0.75, 0x1p18},
        {"rank 3 of 4, inconsistent", 4, 4, 4, 4, {0, 5, 10, -1}, 0.0, 0x1p10},
        {"rank 2 of 16 columns", 16, 16, 16, 4, {0, 20, -1, -1}, 0.5, 0x1p20},
        {"rank 3, more desired than rows", 4, 4, 9, 4, {0, 15, 30, -1}, 0.0, 0x1p30},
        {"wide, rank 2 of 4 rows, all required", 4, 16, 0, 4, {0, 20, -1, -1}, 0.0, 0x1p20},
    };
    const double c[4] = {0.5, -0.25, 1.0, 0.75};
    for (const Conditioned &k : cases) {
        SCOPED_TRACE(k.name);
        // One zero column is added at column position 1 of a wider matrix:
        // nothing depends on it, so the shortest solution leaves it at 0.
        const int ncols = k.n + 1;
        std::vector<double> w(k.m * ncols, 0.0), b(k.m, 0.0), expect(ncols, 0.0);
        std::vector<int> rowmap(k.m), colmap;
        for (int i = 0; i < k.m; ++i) rowmap[i] = k.m - 1 - i;  // reversed rows
        colmap.push_back(0);
        colmap.push_back(k.n);  // the zero column
        for (int j = 1; j < k.n; ++j) colmap.push_back(j);
        for (int r = 0; r < k.cols; ++r) {
            const double sigma = k.exps[r] < 0 ? 0.0 : std::ldexp(1.0, -k.exps[r]);
            for (int i = 0; i < k.m; ++i) {
                b[i] += hadamard(i, r, k.m) * c[r];
                for (int j = 0; j < k.n; ++j)
                    w[i * ncols + j] += hadamard(i, r, k.m) * sigma * hadamard(j, r, k.n);
            }
            if (sigma != 0.0)
                for (int j = 0; j < k.n; ++j) expect[j] += hadamard(j, r, k.n) * (c[r] / sigma);
        }
        // A part of b that no x can reach: the least-squares solution ignores it.
        if (k.residual != 0.0)
            for (int i = 0; i < k.m; ++i) b[i] += k.residual * hadamard(i, k.cols, k.m);
        // Rank-deficient cases: the directions of zero sigma carry b as well.
        for (int r = 0; r < k.cols; ++r)
            if (k.exps[r] < 0)
                for (int i = 0; i < k.m; ++i) b[i] += 0.125 * hadamard(i, r, k.m);

        std::vector<double> x(ncols, nan_v);
        lsslv(k.m, ncols, rowmap, colmap, k.nsoft, w, b, x);
        double scale = 0.0;
        for (double v : expect) scale = std::fmax(scale, std::fabs(v));
        const double bound = 10.0 * k.kappa * std::numeric_limits<double>::epsilon() * scale;
        for (int j = 0; j < ncols; ++j) EXPECT_NEAR(x[j], expect[j], bound) << j;
        EXPECT_EQ(x[k.n], 0.0);
    }
}

TEST(LeastSquares, DesiredRowsInTheNullSpaceOfTheRequiredRows) {
    // Columns v0..v3 of H4 / 2. The required rows (one repeated, so they are
    // dependent) fix the component along v0 at 3; the desired rows see the
    // other three directions with sigma 1, 2^-15, 2^-30 and also v0, whose
    // share of the right-hand side the solution must take off first. With a
    // part of the desired right-hand side along u3 (which no x reaches) the
    // least-squares solution is the same.
    const double sig[3] = {1.0, 0x1p-15, 0x1p-30};
    const double e[3] = {0.5, -1.0, 0.25};
    for (const double f : {1.5, 2.5}) {
        SCOPED_TRACE(f);
        const int m = 6, n = 4;
        std::vector<double> w(m * n, 0.0), b(m, 0.0), expect(n, 0.0);
        for (int j = 0; j < n; ++j) {
            w[0 * n + j] = 0x1p-20 * hadamard(j, 0, n);
            w[1 * n + j] = 0x1p-20 * hadamard(j, 0, n);
        }
        b[0] = b[1] = 3.0 * 0x1p-20;
        for (int i = 0; i < 4; ++i) {
            double *row = &w[(2 + i) * n];
            for (int r = 0; r < 3; ++r) {
                b[2 + i] += hadamard(i, r, 4) * e[r];
                for (int j = 0; j < n; ++j) row[j] += hadamard(i, r, 4) * sig[r] * hadamard(j, r + 1, n);
            }
            for (int j = 0; j < n; ++j) row[j] += hadamard(i, 3, 4) * 0.5 * hadamard(j, 0, n);
            b[2 + i] += hadamard(i, 3, 4) * f;
        }
        for (int j = 0; j < n; ++j) {
            expect[j] = 3.0 * hadamard(j, 0, n);
            for (int r = 0; r < 3; ++r) expect[j] += hadamard(j, r + 1, n) * (e[r] / sig[r]);
        }
        std::vector<double> x(n, nan_v);
        lsslv(m, n, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, 4, w, b, x);
        const double bound = 10.0 * 0x1p30 * std::numeric_limits<double>::epsilon() * 0x1p30;
        for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], expect[j], bound) << j;
        // The required rows hold to the rounding of x, whatever the desired ones.
        double along_v0 = 0.0;
        for (int j = 0; j < n; ++j) along_v0 += hadamard(j, 0, n) * x[j];
        EXPECT_NEAR(along_v0, 3.0, 16 * std::numeric_limits<double>::epsilon() * 0x1p30);
    }
}

// Square systems of rank n - 1 with integer entries, null vector z and left
// null vector u. A shortest solution xs (orthogonal to z) gives b = J xs, and
// xs stays the least-squares solution when b gains a multiple of u. Each
// matrix's last column is its largest, so pivoting moves it first and the
// factor's reflections are full.
TEST(LeastSquares, RankDeficientSquareGivesTheShortestSolution) {
    struct Case {
        const char *name;
        int n;
        std::vector<double> w, xs, u;
    };
    const Case cases[] = {
        {"rank 2 of 3", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1}, {1, -2, 1}},  // z (1, -2, 1)
        {"rank 3 of 4", 4,  // column 3 = the sum of the others: z (1, 1, 1, -1)
         {1, 2, 3, 6, 4, 5, 6, 15, 7, 8, 10, 25, 2, 1, 1, 4}, {1, 1, 1, 3}, {1, 1, -1, 1}},
    };
    for (const Case &c : cases) {
        for (const int nsoft : {0, c.n}) {
            for (const double extra : {0.0, 1.0}) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(nsoft);
                SCOPED_TRACE(extra);
                std::vector<double> w = c.w, b(c.n, 0.0), x(c.n, nan_v);
                for (int i = 0; i < c.n; ++i) {
                    for (int j = 0; j < c.n; ++j) b[i] += w[i * c.n + j] * c.xs[j];
                    b[i] += extra * c.u[i];
                }
                std::vector<int> map(c.n);
                for (int i = 0; i < c.n; ++i) map[i] = i;
                lsslv(c.n, c.n, map, map, nsoft, w, b, x);
                for (int j = 0; j < c.n; ++j) EXPECT_NEAR(x[j], c.xs[j], 1e-13) << j;
            }
        }
    }
}

// The desired rows are solved from a right-hand side of their own: the
// required row's large value, whose rotation shares the work area, must not
// leak into them. Required x0 = 2^60, desired x2 = 5; x1 is in no row.
TEST(LeastSquares, DesiredRowsStartFromTheirOwnRightHandSide) {
    std::vector<double> w = {1, 0, 0,
                             0, 0, 1};
    std::vector<double> b = {0x1p60, 5.0};
    std::vector<double> x(3, nan_v);
    lsslv(2, 3, {0, 1}, {0, 1, 2}, 1, w, b, x);
    EXPECT_EQ(x[0], 0x1p60);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 5.0);
}

TEST(LeastSquares, ToleranceDropsDirectionsBelowItRelativeToTheLargest) {
    // diag(a, d) and b = (2 a, 3 d): x = (2, 3), or (2, 0) when the weak
    // direction is dropped, that is when d <= tol * a (exactly at it too).
    struct Case {
        double a, d, tol;
        bool kept;
    };
    const Case cases[] = {
        {1.0, 1e-6, 1e-5, false},
        {1.0, 1e-6, 1e-7, true},
        {1e3, 1e-3, 1e-5, false},  // 1e-3 <= 1e-2: relative to a, not to 1
        {1e3, 1e-3, 1e-7, true},
        {2.0, 0.5, 0.25, false},   // at the threshold
        {2.0, std::nextafter(0.5, 1.0), 0.25, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        SCOPED_TRACE(c.tol);
        std::vector<double> w = {c.a, 0.0, 0.0, c.d};
        std::vector<double> b = {2.0 * c.a, 3.0 * c.d};
        for (int nsoft : {0, 2}) {
            std::vector<double> x(2, nan_v);
            lsslv(2, 2, {0, 1}, {0, 1}, nsoft, w, b, x, c.tol);
            EXPECT_EQ(x[0], 2.0);
            if (c.kept) EXPECT_NEAR(x[1], 3.0, 1e-15);
            else EXPECT_EQ(x[1], 0.0);
        }
        // The same rows beside a third, zero column: required rows with more
        // columns than rows take the weak direction out the same way.
        std::vector<double> wide = {c.a, 0.0, 0.0, 0.0, c.d, 0.0};
        std::vector<double> x(3, nan_v);
        lsslv(2, 3, {0, 1}, {0, 1, 2}, 0, wide, b, x, c.tol);
        EXPECT_EQ(x[0], 2.0);
        if (c.kept) EXPECT_NEAR(x[1], 3.0, 1e-15);
        else EXPECT_EQ(x[1], 0.0);
        EXPECT_EQ(x[2], 0.0);
    }
}

} // namespace
