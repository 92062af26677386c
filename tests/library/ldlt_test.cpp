// LDL^T factorisation and solves over index maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mbsupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kSentinel = -777.25;

// Random symmetric positive definite n x n matrix, stored in full.
std::vector<double> random_spd(int n, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(n * n), m(n * n, 0.0);
    for (double &v : b) v = u(rng);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += b[i * n + k] * b[j * n + k];
            m[i * n + j] = s + (i == j ? n : 0.0);
        }
    return m;
}

// Work areas for one factor-and-solve of size n with nactive rows.
struct Ldlt {
    int n, na;
    std::vector<double> l, d, scratch, sumvec, work, x;
    Ldlt(int n_, int na_)
        : n(n_),
          na(na_),
          l(n * n, kSentinel),
          d(n, kSentinel),
          scratch(na * na, kSentinel),
          sumvec(n, kSentinel),
          work(n, kSentinel),
          x(n, kSentinel) {}
    void factor(std::vector<int> &map, double tol, std::vector<double> &m) {
        mbldudcomp(n, na, map.data(), tol, scratch.data(), sumvec.data(), m.data(), l.data(),
                   d.data());
    }
    void solve(std::vector<int> &map, std::vector<double> &b) {
        mbldubslv(n, na, map.data(), work.data(), l.data(), d.data(), b.data(), x.data());
    }
};

std::vector<int> identity_map(int n) {
    std::vector<int> map(n);
    for (int i = 0; i < n; ++i) map[i] = i;
    return map;
}

TEST(Ldlt, SolvesRandomSpdSystemReadingOnlyUpperTriangle) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {1, 2, 5, 12, 26}) {
        std::vector<double> full = random_spd(n, rng);
        std::vector<double> m = full;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j) m[i * n + j] = kNaN;  // never read
        std::vector<double> b(n);
        for (double &v : b) v = u(rng);
        std::vector<int> map = identity_map(n);
        Ldlt f(n, n);
        f.factor(map, 0.0, m);
        f.solve(map, b);
        double mnorm = 0.0, xnorm = 0.0;
        for (int i = 0; i < n; ++i) {
            double row = 0.0;
            for (int j = 0; j < n; ++j) row += std::fabs(full[i * n + j]);
            mnorm = std::max(mnorm, row);
            xnorm = std::max(xnorm, std::fabs(f.x[i]));
        }
        for (int i = 0; i < n; ++i) {
            double r = -b[i];
            for (int j = 0; j < n; ++j) r += full[i * n + j] * f.x[j];
            EXPECT_LE(std::fabs(r), 8.0 * n * kEps * mnorm * xnorm) << "n=" << n << " row " << i;
        }
        // L D L^T rebuilds the matrix; the stored diagonal of l is pivot * (1/pivot).
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(f.l[i * n + i], 1.0, 2 * kEps);
            for (int j = i + 1; j < n; ++j) EXPECT_EQ(f.l[i * n + j], kSentinel);
            for (int j = 0; j <= i; ++j) {
                double s = 0.0;
                for (int k = 0; k <= j; ++k) {
                    double lik = k == i ? 1.0 : f.l[i * n + k];
                    double ljk = k == j ? 1.0 : f.l[j * n + k];
                    s += lik * ljk / f.d[k];
                }
                EXPECT_NEAR(s, full[i * n + j], 8.0 * n * kEps * mnorm);
            }
        }
    }
}

TEST(Ldlt, HandWorkedTwoByTwo) {
    // [4 2; 2 3] = [1 0; 0.5 1] diag(4, 2) [1 0.5; 0 1]
    std::vector<double> m = {4, 2, kNaN, 3};
    std::vector<int> map = {0, 1};
    Ldlt f(2, 2);
    f.factor(map, 0.0, m);
    EXPECT_EQ(f.d[0], 0.25);
    EXPECT_EQ(f.d[1], 0.5);
    EXPECT_EQ(f.l[2], 0.5);
    EXPECT_EQ(f.l[0], 1.0);
    EXPECT_EQ(f.l[3], 1.0);
    EXPECT_EQ(f.l[1], kSentinel);
    std::vector<double> b = {10, 8};  // x = (1.75, 1.5)
    f.solve(map, b);
    EXPECT_EQ(f.x[0], 1.75);
    EXPECT_EQ(f.x[1], 1.5);
}

// A permuted map eliminates in map order and reads only the mapped upper
// triangle in that order: (2,0,1) reads (2,2), (2,0), (2,1), (0,0), (0,1), (1,1).
// The result is bit for bit that of the permuted matrix with the identity map.
TEST(Ldlt, PermutedMapMatchesPermutedMatrix) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 3;
    std::vector<double> full = random_spd(n, rng);
    std::vector<int> map = {2, 0, 1};
    std::vector<double> m(n * n, kNaN);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) m[map[i] * n + map[j]] = full[map[i] * n + map[j]];
    // The entries left NaN are exactly the three the elimination must not read.
    EXPECT_TRUE(std::isnan(m[0 * n + 2]) && std::isnan(m[1 * n + 0]) && std::isnan(m[1 * n + 2]));

    std::vector<double> pm(n * n), b(n), pb(n);
    for (int i = 0; i < n; ++i) {
        b[i] = u(rng);
        for (int j = 0; j < n; ++j) pm[i * n + j] = full[map[i] * n + map[j]];
    }
    for (int i = 0; i < n; ++i) pb[i] = b[map[i]];

    Ldlt f(n, n), g(n, n);
    std::vector<int> id = identity_map(n);
    f.factor(map, 0.0, m);
    f.solve(map, b);
    g.factor(id, 0.0, pm);
    g.solve(id, pb);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(f.d[map[i]], g.d[i]);
        EXPECT_EQ(f.x[map[i]], g.x[i]);
        for (int j = 0; j <= i; ++j) EXPECT_EQ(f.l[map[i] * n + map[j]], g.l[i * n + j]);
        for (int j = i + 1; j < n; ++j) EXPECT_EQ(f.l[map[i] * n + map[j]], kSentinel);
    }
    for (int i = 0; i < n; ++i) {
        double r = -b[i];
        for (int j = 0; j < n; ++j) r += full[i * n + j] * f.x[j];
        EXPECT_NEAR(r, 0.0, 64 * kEps);
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// With every pivot NaN the factors are NaN throughout, and which NaN each
// entry holds follows the operands of each product: the identity map gives
// bit for bit what any other map gives for the matching permuted matrix. The
// first row holds NaNs of both signs, so products of two different NaNs
// occur; sizes 3 and 26 take the two identity-map paths.
TEST(Ldlt, AllNaNPivotsGiveTheMappedLoopsBits) {
    const double pos = std::copysign(kNaN, 1.0), neg = std::copysign(kNaN, -1.0);
    for (const int n : {3, 26}) {
        SCOPED_TRACE(n);
        std::mt19937_64 rng(17);
        std::vector<double> m = random_spd(n, rng);
        for (int j = 0; j < n; ++j) m[j] = j % 2 ? neg : pos;
        std::vector<int> id = identity_map(n), rev(n);
        for (int i = 0; i < n; ++i) rev[i] = n - 1 - i;
        std::vector<double> pm(n * n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) pm[rev[i] * n + rev[j]] = m[i * n + j];
        Ldlt f(n, n), g(n, n);
        f.factor(id, 0.0, m);
        g.factor(rev, 0.0, pm);
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isnan(f.sumvec[i])) << i;
            EXPECT_TRUE(same_bits(f.d[i], g.d[rev[i]])) << i;
            EXPECT_TRUE(same_bits(f.sumvec[i], g.sumvec[i])) << i;
            for (int j = 0; j <= i; ++j) {
                EXPECT_TRUE(same_bits(f.l[i * n + j], g.l[rev[i] * n + rev[j]])) << i << "," << j;
                EXPECT_TRUE(same_bits(f.scratch[i * n + j], g.scratch[i * n + j])) << i << "," << j;
            }
        }
    }
}

// Subtractions run one term at a time in map order; the chosen values round
// differently under any other grouping or order.
TEST(Ldlt, SumsRunInMapOrder) {
    const double expected = ((1.0 - 0.1) - 0.2) - 0.3;
    ASSERT_NE(expected, 1.0 - (0.1 + 0.2 + 0.3));
    ASSERT_NE(expected, ((1.0 - 0.3) - 0.2) - 0.1);
    const int n = 4;
    std::vector<int> map = identity_map(n);
    std::vector<double> b(n, 1.0), x(n, kSentinel);

    std::vector<double> lower(n * n, 0.0);
    lower[3 * n + 0] = 0.1, lower[3 * n + 1] = 0.2, lower[3 * n + 2] = 0.3;
    mbldubsl(n, n, map.data(), lower.data(), b.data(), x.data());
    EXPECT_EQ(x[3], expected);

    std::vector<double> upper(n * n, 0.0);  // column 0 of l below the diagonal
    upper[1 * n + 0] = 0.1, upper[2 * n + 0] = 0.2, upper[3 * n + 0] = 0.3;
    mbldubsu(n, n, map.data(), upper.data(), b.data(), x.data());
    EXPECT_EQ(x[0], expected);

    // Factoring: the last pivot is m33 minus the products taken one by one.
    const double pivot = ((1.0 - 0.1 * 0.1) - 0.2 * 0.2) - 0.7 * 0.7;
    ASSERT_NE(pivot, 1.0 - (0.1 * 0.1 + 0.2 * 0.2 + 0.7 * 0.7));
    ASSERT_NE(pivot, ((1.0 - 0.7 * 0.7) - 0.2 * 0.2) - 0.1 * 0.1);
    std::vector<double> m = {1,    0,    0, 0.1, kNaN, 1,    0,    0.2,
                             kNaN, kNaN, 1, 0.7, kNaN, kNaN, kNaN, 1};
    Ldlt f(n, n);
    f.factor(map, 0.0, m);
    EXPECT_EQ(f.sumvec[3], pivot);
    EXPECT_EQ(f.scratch[3 * n + 3], pivot);
    EXPECT_EQ(f.d[3], 1.0 / pivot);
    EXPECT_EQ(f.scratch[3 * n + 0], 0.1);
    EXPECT_EQ(f.l[3 * n + 2], 0.7);
}

// A zero row and column is dropped: d = 0, solution entry 0, and the other
// rows come out bit for bit as in the system without it.
TEST(Ldlt, ZeroRowIsDroppedAndRestSolvedWithoutIt) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 5;
    for (int zero : {0, 2, 4}) {
        std::vector<double> m = random_spd(n, rng);
        for (int k = 0; k < n; ++k) m[zero * n + k] = m[k * n + zero] = 0.0;
        std::vector<double> b(n);
        for (double &v : b) v = u(rng);
        std::vector<int> map = {3, 0, 4, 1, 2};
        Ldlt f(n, n);
        f.factor(map, 0.0, m);
        f.solve(map, b);
        EXPECT_EQ(f.d[zero], 0.0);
        EXPECT_EQ(f.x[zero], 0.0);

        std::vector<int> reduced;
        for (int r : map)
            if (r != zero) reduced.push_back(r);
        Ldlt g(n, n - 1);
        g.factor(reduced, 0.0, m);
        g.solve(reduced, b);
        for (int r : reduced) {
            EXPECT_EQ(f.x[r], g.x[r]) << "zero row " << zero << ", row " << r;
            EXPECT_EQ(f.d[r], g.d[r]);
        }
    }
}

// Pivots are kept only when |pivot| > tol; equal to tol, or NaN, drops them.
TEST(Ldlt, PivotTolerance) {
    const double tol = 0.5;
    struct Case {
        double pivot;
        bool kept;
    };
    const Case cases[] = {
        {0.5, false},
        {-0.5, false},
        {std::nextafter(0.5, 1.0), true},
        {-std::nextafter(0.5, 1.0), true},
        {std::nextafter(0.5, 0.0), false},
        {0.0, false},
        {kNaN, false},
        {-3.0, true},
    };
    for (const Case &c : cases) {
        // Pivot row 0 couples to row 1; when dropped the coupling goes too.
        std::vector<double> m = {c.pivot, 0.25, kNaN, 2.0};
        std::vector<int> map = {0, 1};
        Ldlt f(2, 2);
        f.factor(map, tol, m);
        std::vector<double> b = {1.0, 3.0};
        f.solve(map, b);
        if (c.kept) {
            EXPECT_EQ(f.d[0], 1.0 / c.pivot) << c.pivot;
            EXPECT_NEAR(c.pivot * f.x[0] + 0.25 * f.x[1], 1.0, 4 * kEps);
            EXPECT_NEAR(0.25 * f.x[0] + 2.0 * f.x[1], 3.0, 4 * kEps);
        } else {
            EXPECT_EQ(f.d[0], 0.0) << c.pivot;
            EXPECT_EQ(f.l[1 * 2 + 0], 0.0);
            EXPECT_EQ(f.x[0], 0.0);
            EXPECT_EQ(f.x[1], 1.5);  // row 1 alone: 2 x1 = 3
        }
    }
}

// With nactive < n only mapped entries are touched; x may alias b.
TEST(Ldlt, PartialMapTouchesOnlyMappedEntriesAndAllowsAliasing) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 6;
    std::vector<double> m = random_spd(n, rng);
    std::vector<int> map = {4, 1, 3};
    std::vector<double> b(n);
    for (double &v : b) v = u(rng);
    Ldlt f(n, 3);
    f.factor(map, 0.0, m);
    f.solve(map, b);
    auto mapped = [&](int r) { return std::find(map.begin(), map.end(), r) != map.end(); };
    for (int r = 0; r < n; ++r) {
        if (!mapped(r)) {
            EXPECT_EQ(f.d[r], kSentinel);
            EXPECT_EQ(f.x[r], kSentinel);
            EXPECT_EQ(f.work[r], kSentinel);
        }
        for (int c = 0; c < n; ++c)
            if (!mapped(r) || !mapped(c)) {
                EXPECT_EQ(f.l[r * n + c], kSentinel);
            }
    }
    for (int j = 3; j < n; ++j) EXPECT_EQ(f.sumvec[j], kSentinel);
    for (int i = 0; i < 3; ++i) {
        double r = -b[map[i]];
        for (int c : map) r += m[map[i] * n + c] * f.x[c];
        EXPECT_NEAR(r, 0.0, 64 * kEps);
    }

    // Each solve stage, and the full solve, in place gives the same bits as
    // with separate arrays.
    std::vector<double> ys(n, kSentinel), zs(n, kSentinel), ws(n, kSentinel);
    mbldubsl(n, 3, map.data(), f.l.data(), b.data(), ys.data());
    mbldubsd(n, 3, map.data(), f.d.data(), ys.data(), zs.data());
    mbldubsu(n, 3, map.data(), f.l.data(), zs.data(), ws.data());
    std::vector<double> y = b;
    mbldubsl(n, 3, map.data(), f.l.data(), y.data(), y.data());
    std::vector<double> z = y;
    mbldubsd(n, 3, map.data(), f.d.data(), z.data(), z.data());
    std::vector<double> w = z;
    mbldubsu(n, 3, map.data(), f.l.data(), w.data(), w.data());
    std::vector<double> v = b;
    std::vector<double> work(n);
    mbldubslv(n, 3, map.data(), work.data(), f.l.data(), f.d.data(), v.data(), v.data());
    for (int r = 0; r < n; ++r) {
        EXPECT_EQ(y[r], mapped(r) ? ys[r] : b[r]);
        EXPECT_EQ(z[r], mapped(r) ? zs[r] : b[r]);
        EXPECT_EQ(w[r], mapped(r) ? ws[r] : b[r]);
        EXPECT_EQ(w[r], mapped(r) ? f.x[r] : b[r]);
        EXPECT_EQ(v[r], mapped(r) ? f.x[r] : b[r]);
    }
}

// The combined routine factors and solves exactly like the two steps.
TEST(Ldlt, CombinedRoutineMatchesTwoSteps) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 7;
    std::vector<double> m = random_spd(n, rng), b(n);
    for (double &v : b) v = u(rng);
    std::vector<int> map = {6, 2, 0, 5, 3};
    Ldlt f(n, 5), g(n, 5);
    f.factor(map, 1e-3, m);
    f.solve(map, b);
    mblduslv(n, 5, map.data(), 1e-3, g.scratch.data(), g.sumvec.data(), m.data(), b.data(),
             g.l.data(), g.d.data(), g.x.data());
    EXPECT_EQ(f.x, g.x);
    EXPECT_EQ(f.l, g.l);
    EXPECT_EQ(f.d, g.d);
}

// An empty map (or a negative count) leaves every array untouched and reads
// no map entry.
TEST(Ldlt, EmptyMapIsANoOp) {
    const int n = 3;
    for (int na : {0, -1}) {
        std::vector<double> m(n * n, 1.0), l(n * n, kSentinel), d(n, kSentinel),
            scratch(1, kSentinel), sumvec(n, kSentinel), work(n, kSentinel), b(n, 2.0),
            x(n, kSentinel);
        mbldudcomp(n, na, nullptr, 0.0, scratch.data(), sumvec.data(), m.data(), l.data(),
                   d.data());
        mbldubsl(n, na, nullptr, l.data(), b.data(), x.data());
        mbldubsd(n, na, nullptr, d.data(), b.data(), x.data());
        mbldubsu(n, na, nullptr, l.data(), b.data(), x.data());
        mbldubslv(n, na, nullptr, work.data(), l.data(), d.data(), b.data(), x.data());
        mblduslv(n, na, nullptr, 0.0, scratch.data(), sumvec.data(), m.data(), b.data(), l.data(),
                 d.data(), x.data());
        for (double v : l) EXPECT_EQ(v, kSentinel);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(d[i], kSentinel);
            EXPECT_EQ(sumvec[i], kSentinel);
            EXPECT_EQ(work[i], kSentinel);
            EXPECT_EQ(x[i], kSentinel);
            EXPECT_EQ(b[i], 2.0);
        }
        EXPECT_EQ(scratch[0], kSentinel);
    }
}

}  // namespace
