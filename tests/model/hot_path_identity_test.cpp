// The derivative hot path against plain computations of the same sums in
// the same order: every stored entry must agree to the last bit, signed
// zeros and NaNs included.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fixture.h"

using testing_support::random_state;
using testing_support::State;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(const double *a, const double *b, int n) {
    return std::memcmp(a, b, sizeof(double) * n) == 0;
}

// ---- Factorisation: identity map against a permuted map ---------------------
// With map = perm and the matrix laid out so that its row perm[i] holds row
// i of m, the mapped loop does exactly the identity map's arithmetic: the
// factors come out at the permuted places, the position-indexed scratch and
// sumvec unchanged.
struct Factors {
    std::vector<double> l, d, scratch, sumvec;
    Factors(int n, int na) : l(n * n, -5.0), d(n, -5.0), scratch(na * na, -5.0), sumvec(n, -5.0) {}
};

void expect_identity_matches_mapped(int n, int na, const std::vector<double> &m, double tol,
                                    std::mt19937_64 &rng) {
    std::vector<int> ident(n), perm(n);
    for (int i = 0; i < n; ++i) ident[i] = perm[i] = i;
    // A permutation of the active rows only; it must not be the identity.
    do {
        std::shuffle(perm.begin(), perm.begin() + na, rng);
    } while (na > 1 && std::equal(perm.begin(), perm.begin() + na, ident.begin()));
    if (na == 1) return;

    std::vector<double> mi = m, mp(n * n, -5.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) mp[perm[i] * n + perm[j]] = m[i * n + j];
    Factors fi(n, na), fp(n, na);
    mbldudcomp(n, na, ident.data(), tol, fi.scratch.data(), fi.sumvec.data(), mi.data(),
               fi.l.data(), fi.d.data());
    mbldudcomp(n, na, perm.data(), tol, fp.scratch.data(), fp.sumvec.data(), mp.data(),
               fp.l.data(), fp.d.data());

    EXPECT_TRUE(same_bits(fi.scratch.data(), fp.scratch.data(), na * na));
    EXPECT_TRUE(same_bits(fi.sumvec.data(), fp.sumvec.data(), n));
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(same_bits(&fi.d[i], &fp.d[perm[i]], 1)) << "d " << i;
        for (int j = 0; j < n; ++j) {
            const double li = fi.l[i * n + j], lp = fp.l[perm[i] * n + perm[j]];
            if (i < na && j < na) {
                EXPECT_TRUE(same_bits(&li, &lp, 1)) << "l " << i << " " << j;
            }
        }
    }
    EXPECT_TRUE(same_bits(mi.data(), m.data(), n * n)) << "the matrix is read only";
}

std::vector<double> random_symmetric(int n, std::mt19937_64 &rng, double diag) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) m[i * n + j] = m[j * n + i] = u(rng) + (i == j ? diag : 0.0);
    return m;
}

}  // namespace

TEST(HotPathFactors, IdentityMapMatchesMappedLoopBitForBit) {
    std::mt19937_64 rng(7);
    // (n, nactive): the model's size, a smaller and a partial identity map.
    const int sizes[][2] = {{26, 26}, {26, 20}, {7, 7}, {30, 26}, {2, 2}};
    for (const auto &sz : sizes) {
        const int n = sz[0], na = sz[1];
        for (int trial = 0; trial < 6; ++trial) {
            // Definite, indefinite, and with exactly zero or NaN entries.
            std::vector<double> m = random_symmetric(n, rng, trial % 2 == 0 ? n : 0.0);
            if (trial == 2)
                for (int j = 0; j < n; ++j) m[3 % na * n + j] = m[j * n + 3 % na] = 0.0;
            if (trial == 3) m[1 * n + (na - 1)] = m[(na - 1) * n + 1] = kNaN;
            if (trial == 4) m[0] = kNaN;
            if (trial == 5)
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) m[i * n + j] = i == j ? 1.0 : -0.0;
            expect_identity_matches_mapped(n, na, m, 1e-13, rng);
        }
    }
}

TEST(HotPathFactors, PivotAtToleranceIsDroppedOnBothPaths) {
    std::mt19937_64 rng(8);
    std::vector<double> m = random_symmetric(26, rng, 26.0);
    // Row 0 alone gives its own pivot: exactly tol is dropped.
    for (int j = 1; j < 26; ++j) m[j] = m[j * 26] = 0.0;
    m[0] = 0.5;
    expect_identity_matches_mapped(26, 26, m, 0.5, rng);
    std::vector<int> ident(26);
    for (int i = 0; i < 26; ++i) ident[i] = i;
    Factors f(26, 26);
    mbldudcomp(26, 26, ident.data(), 0.5, f.scratch.data(), f.sumvec.data(), m.data(),
               f.l.data(), f.d.data());
    EXPECT_EQ(f.d[0], 0.0);
    EXPECT_EQ(f.l[0], 0.0);
    EXPECT_EQ(f.scratch[0], 0.5);
}

// ---- The model's tables ------------------------------------------------------

namespace {

// A state of the hot path: random pose and speeds, some of them exactly
// zero, loads on a few bodies and joints, and sometimes a stabilisation gain.
State special_state(std::mt19937 &rng, int kind) {
    State s = random_state(rng, 2.0);
    switch (kind % 5) {
    case 1:
        for (int i = 6; i < 26; ++i) s.q[i] = 0.0;
        break;
    case 2:
        for (double &u : s.u) u = 0.0;
        break;
    case 3:
        for (int i = 0; i < 26; i += 3) s.u[i] = -0.0;
        for (int i = 7; i < 26; i += 4) s.q[i] = 0.0;
        break;
    default:
        break;
    }
    return s;
}

}  // namespace

TEST_F(ModelTest, MassMatrixFactorsAreThoseOfTheMappedLoop) {
    std::mt19937 rng(41);
    mbinit();
    std::vector<int> perm(26);
    for (int i = 0; i < 26; ++i) perm[i] = 25 - i;
    for (int trial = 0; trial < 20; ++trial) {
        State s = special_state(rng, trial);
        mbstate(s.t, s.q, s.u);
        mbdommldu(17);

        // The upper triangle, laid out for the reversed map.
        const auto &mm = mbglhs.mm;
        std::vector<double> mp(26 * 26, -5.0);
        for (int i = 0; i < 26; ++i)
            for (int j = i; j < 26; ++j) mp[perm[i] * 26 + perm[j]] = mm[i][j];
        Factors f(26, 26);
        mbldudcomp(26, 26, perm.data(), 1e-13, f.scratch.data(), f.sumvec.data(), mp.data(),
                   f.l.data(), f.d.data());
        EXPECT_TRUE(same_bits(mbglhs.mmwork, f.sumvec.data(), 26));
        for (int i = 0; i < 26; ++i) {
            EXPECT_TRUE(same_bits(&mbglhs.mmdinv[i], &f.d[perm[i]], 1)) << i;
            for (int j = 0; j <= i; ++j) {
                EXPECT_TRUE(same_bits(&mbglhs.mmlow[i][j], &f.l[perm[i] * 26 + perm[j]], 1))
                    << i << " " << j;
                EXPECT_TRUE(same_bits(&mbglhs.mmscr[i][j], &f.scratch[i * 26 + j], 1))
                    << i << " " << j;
            }
        }
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
}
