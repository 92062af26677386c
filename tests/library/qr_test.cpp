// Householder QR with column pivoting and the least-squares solver with
// required and desired rows, checked against hand-worked solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mbsupport.h"

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// Solves the active system of w with mbqrslv and returns the rank.
int qr_solve(int nrows, int ncols, std::vector<int> rowmap, std::vector<int> colmap,
             std::vector<double> &w, std::vector<double> &b, std::vector<double> &x,
             std::vector<int> *colperm_out = nullptr) {
    const int nr = static_cast<int>(rowmap.size());
    const int nc = static_cast<int>(colmap.size());
    std::vector<int> colperm(nc), iwork(nc);
    std::vector<double> hhlead(nc), work(nr);
    int rank = -1;
    mbqrslv(nrows, ncols, nr, nc, rowmap.data(), colmap.data(), 1e-13, colperm.data(),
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

struct LsWork {
    // Sized generously; entries past the stated sizes keep a sentinel.
    std::vector<double> dwork, rwork;
    std::vector<int> iwork;
    LsWork() : dwork(200, -99.0), rwork(100, -99.0), iwork(60, -99) {}
};

void lsslv(int nrows, int ncols, std::vector<int> rowmap, std::vector<int> colmap, int nsoft,
           std::vector<double> &w, std::vector<double> &b, std::vector<double> &x, LsWork &ws) {
    mblsslv(nrows, ncols, static_cast<int>(rowmap.size()), static_cast<int>(colmap.size()),
            nsoft, rowmap.data(), colmap.data(), 1e-13, ws.dwork.data(), ws.rwork.data(),
            ws.iwork.data(), w.data(), b.data(), x.data());
}

TEST(LeastSquares, RequiredRowWithDesiredRows) {
    // Required x0 + x1 = 1, desired x0 = 0 and x1 = 2: the closest point of
    // the line to (0, 2) is (-0.5, 1.5), with multiplier 0.5.
    std::vector<double> w = {1, 1,
                             1, 0,
                             0, 1};
    std::vector<double> b = {1, 0, 2};
    std::vector<double> x(2);
    LsWork ws;
    lsslv(3, 2, {0, 1, 2}, {0, 1}, 2, w, b, x, ws);
    EXPECT_NEAR(x[0], -0.5, 1e-14);
    EXPECT_NEAR(x[1], 1.5, 1e-14);

    // Workspace layout, s = 5, m = 3: A = [[1,0,1],[0,1,1],[1,1,0]] at dwork[0],
    // B after it; rhs (0, 2, 1) at rwork[2s]; z = A^-1 (-0.5, 1.5, 0.5) at rwork[3s].
    const double a[9] = {1, 0, 1, 0, 1, 1, 1, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ws.dwork[i], a[i]) << i;
    for (int i = 18; i < 200; ++i) ASSERT_EQ(ws.dwork[i], -99.0) << i;
    const double rhs[3] = {0, 2, 1}, z[3] = {-0.75, 1.25, 0.25};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ws.rwork[10 + i], rhs[i]);
        EXPECT_NEAR(ws.rwork[15 + i], z[i], 1e-14);
    }
    for (int i = 20; i < 100; ++i) ASSERT_EQ(ws.rwork[i], -99.0) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ws.iwork[i], i);
    std::vector<bool> seen(3, false);
    for (int i = 0; i < 3; ++i) {
        const int p = ws.iwork[5 + i];
        ASSERT_TRUE(p >= 0 && p < 3);
        seen[p] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true)); // colperm at iwork[s]
    for (int i = 15; i < 60; ++i) ASSERT_EQ(ws.iwork[i], -99) << i;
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
    LsWork ws;
    lsslv(4, 3, {3, 0, 2}, {2, 0}, 2, w, b, x, ws);
    // Row 0 desires x2 = 0 and row 2 desires x0 = 2.
    EXPECT_NEAR(x[2], -0.5, 1e-14);
    EXPECT_NEAR(x[0], 1.5, 1e-14);
    EXPECT_EQ(x[1], 42.0);
}

TEST(LeastSquares, UnderdeterminedRequiredRowsGiveMinimumNorm) {
    // x0 + x1 = 2, x1 + x2 = 2: x = J^T z with (J J^T) z = b, z = (2/3, 2/3).
    std::vector<double> w = {1, 1, 0,
                             0, 1, 1};
    std::vector<double> b = {2, 2};
    std::vector<double> x(3);
    LsWork ws;
    lsslv(2, 3, {0, 1}, {0, 1, 2}, 0, w, b, x, ws);
    EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-14);
    EXPECT_NEAR(x[1], 4.0 / 3.0, 1e-14);
    EXPECT_NEAR(x[2], 2.0 / 3.0, 1e-14);
    // s = 5: rhs at rwork[10], z at rwork[15]; M (2x2) at dwork[0].
    EXPECT_EQ(ws.rwork[10], 2.0);
    EXPECT_EQ(ws.rwork[11], 2.0);
    EXPECT_NEAR(ws.rwork[15], 2.0 / 3.0, 1e-14);
    EXPECT_NEAR(ws.rwork[16], 2.0 / 3.0, 1e-14);
    for (int i = 4; i < 200; ++i) ASSERT_EQ(ws.dwork[i], -99.0) << i;
    for (int i = 20; i < 100; ++i) ASSERT_EQ(ws.rwork[i], -99.0) << i;
    for (int i = 15; i < 60; ++i) ASSERT_EQ(ws.iwork[i], -99) << i;

    // A negative count of desired rows means none: the same bits.
    std::vector<double> xneg(3);
    LsWork wneg;
    lsslv(2, 3, {0, 1}, {0, 1, 2}, -1, w, b, xneg, wneg);
    EXPECT_EQ(xneg, x);
}

TEST(LeastSquares, AllRowsDesired) {
    // Full rank: the line fit (5/6, 3/2).
    {
        std::vector<double> w = {1, 0, 1, 1, 1, 2};
        std::vector<double> b = {1, 2, 4};
        std::vector<double> x(2);
        LsWork ws;
        lsslv(3, 2, {0, 1, 2}, {0, 1}, 3, w, b, x, ws);
        EXPECT_NEAR(x[0], 5.0 / 6.0, 1e-13);
        EXPECT_NEAR(x[1], 1.5, 1e-13);
    }
    // Rank deficient and inconsistent: x0 + x1 = 1 and = 3 give the
    // least-squares line x0 + x1 = 2, whose shortest point is (1, 1).
    {
        std::vector<double> w = {1, 1, 1, 1};
        std::vector<double> b = {1, 3};
        std::vector<double> x(2);
        LsWork ws;
        lsslv(2, 2, {0, 1}, {0, 1}, 2, w, b, x, ws);
        EXPECT_NEAR(x[0], 1.0, 1e-14);
        EXPECT_NEAR(x[1], 1.0, 1e-14);
    }
}

TEST(LeastSquares, InconsistentRequiredRowsStayFinite) {
    // x0 + x1 = 1 and x0 + x1 = 3 both required: J J^T is singular, the rank
    // test drops a row and the answer is finite and of the form (t, t).
    std::vector<double> w = {1, 1, 1, 1};
    std::vector<double> b = {1, 3};
    std::vector<double> x(2);
    LsWork ws;
    lsslv(2, 2, {0, 1}, {0, 1}, 0, w, b, x, ws);
    EXPECT_TRUE(std::isfinite(x[0]));
    EXPECT_EQ(x[0], x[1]);
}

TEST(LeastSquares, EmptyActiveSets) {
    LsWork ws;
    // No rows: x is zero on the active columns, untouched elsewhere.
    {
        std::vector<double> w(4, nan_v), b(2, nan_v), x = {7, 7};
        lsslv(2, 2, {}, {1}, 0, w, b, x, ws);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 0.0);
    }
    // No columns: nothing is written to x.
    for (int nsoft : {0, 1}) {
        std::vector<double> w(4, nan_v), b = {1, 2}, x = {7, 7};
        lsslv(2, 2, {0, 1}, {}, nsoft, w, b, x, ws);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 7.0);
    }
}

} // namespace
