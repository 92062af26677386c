// Mass matrix: the defining sums over bodies, kinetic energy, structure,
// factors, laziness and the singularity reports.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fixture.h"

namespace {

using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

constexpr int kInb[21] = {-1, 0, 0, 1, 2, 3, 4, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 19};

// Speed r moves body b: every base speed; a pin speed its own body and the
// bodies outboard of it.
bool moves(int r, int b) {
    if (r < 6) return true;
    for (; b >= 0; b = kInb[b])
        if (b == r - 5) return true;
    return false;
}

bool same_chain(int i, int j) {
    for (int b : {i, j})
        if (b < 6) return true;
    return moves(i, j - 5) || moves(j, i - 5);
}

struct Mat {
    double m[26][26];
};

Mat massmat() {
    Mat a;
    mbmassmat(a.m);
    return a;
}

// The defining sum, over every body, from the partial-velocity tables; mag
// receives the sum of the terms' magnitudes, the scale of rounding errors.
Mat defining_sum(Mat *mag) {
    Mat a{};
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 26; ++j) {
            double s = 0.0, sa = 0.0;
            for (int b = 0; b < 21; ++b) {
                const double *vi = mbglhs.vpk[i][b + 5], *vj = mbglhs.vpk[j][b + 5];
                const double *wi = mbglhs.wpk[i][b + 5], *wj = mbglhs.wpk[j][b + 5];
                const double m = mbginput.mass[b];
                for (int r = 0; r < 3; ++r) {
                    s += m * vi[r] * vj[r];
                    sa += std::fabs(m * vi[r] * vj[r]);
                    for (int c = 0; c < 3; ++c) {
                        const double t = wi[r] * mbginput.iner[b][r][c] * wj[c];
                        s += t;
                        sa += std::fabs(t);
                    }
                }
            }
            a.m[i][j] = s;
            mag->m[i][j] = sa;
        }
    return a;
}

double total_mass() {
    double m = 0.0;
    for (int b = 0; b < 21; ++b) m += mbginput.mass[b];
    return m;
}

// Plain Cholesky; false when a pivot is not positive.
bool cholesky_succeeds(const Mat &a) {
    double l[26][26] = {};
    for (int j = 0; j < 26; ++j) {
        double d = a.m[j][j];
        for (int k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
        if (!(d > 0.0)) return false;
        l[j][j] = std::sqrt(d);
        for (int i = j + 1; i < 26; ++i) {
            double s = a.m[i][j];
            for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
            l[i][j] = s / l[j][j];
        }
    }
    return true;
}

class MassMatrixTest : public ModelTest {
protected:
    void set(const State &s) {
        mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
    }
};

TEST_F(MassMatrixTest, EqualsDefiningSumOverBodiesAtRandomStates) {
    std::mt19937 rng(11);
    const double eps = 2.220446049250313e-16;
    mbinit();
    for (int n = 0; n < 50; ++n) {
        set(random_state(rng));
        const Mat a = massmat();
        Mat mag;
        const Mat ref = defining_sum(&mag);
        // The composite sums regroup the same terms: they differ by rounding
        // on the scale of the terms' magnitudes.
        for (int i = 0; i < 26; ++i)
            for (int j = 0; j < 26; ++j) {
                ASSERT_NEAR(a.m[i][j], ref.m[i][j], 64.0 * eps * mag.m[i][j]) << i << "," << j;
            }
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(MassMatrixTest, KineticEnergyMatchesMomentumRoutine) {
    std::mt19937 rng(12);
    mbinit();
    for (int n = 0; n < 20; ++n) {
        const State s = random_state(rng, 2.0);
        set(s);
        const Mat a = massmat();
        double twice = 0.0;
        for (int i = 0; i < 26; ++i)
            for (int j = 0; j < 26; ++j) twice += s.u[i] * a.m[i][j] * s.u[j];
        double lin[3], ang[3], ke = 0.0;
        mbmom(lin, ang, &ke);
        EXPECT_NEAR(0.5 * twice, ke, 1e-13 * (1.0 + ke));
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(MassMatrixTest, StructureSymmetryAndDefiniteness) {
    std::mt19937 rng(13);
    mbinit();
    const double m = total_mass();
    for (int n = 0; n < 20; ++n) {
        set(random_state(rng));
        const Mat a = massmat();
        for (int i = 0; i < 26; ++i)
            for (int j = 0; j < 26; ++j) {
                ASSERT_EQ(a.m[i][j], a.m[j][i]);
                if (j > i) {
                    ASSERT_EQ(a.m[i][j], mbglhs.mm[i][j]);
                }
                if (j < i) {
                    ASSERT_EQ(mbglhs.mm[i][j], 0.0) << "lower triangle " << i << "," << j;
                }
                if (!same_chain(i, j)) {
                    ASSERT_EQ(a.m[i][j], 0.0) << i << "," << j;
                }
            }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.m[i][i], m, 8e-16 * m);
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(a.m[i][j], 0.0, 8e-16 * m);
        EXPECT_TRUE(cholesky_succeeds(a));
    }
}

TEST_F(MassMatrixTest, LeafEntriesFromOneBody) {
    std::mt19937 rng(14);
    mbinit();
    set(random_state(rng));
    const Mat a = massmat();
    const double *v = mbglhs.vpk[25][25];
    const double want = mbginput.mass[20] * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                        mbginput.iner[20][1][1];
    EXPECT_NEAR(a.m[25][25], want, 1e-18);

    // Joint 1 and joint 5 share body 5 only.
    const double *v6 = mbglhs.vpk[6][10], *v10 = mbglhs.vpk[10][10];
    const double *w6 = mbglhs.wpk[6][10];
    const auto &in5 = mbginput.iner[5];
    // wpk[10][10] is the pin of joint 5, -z: I w is minus the third column.
    const double iw[3] = {-in5[0][2], -in5[1][2], -in5[2][2]};
    const double want610 = mbginput.mass[5] * (v6[0] * v10[0] + v6[1] * v10[1] + v6[2] * v10[2]) +
                           (w6[0] * iw[0] + w6[1] * iw[1] + w6[2] * iw[2]);
    EXPECT_NEAR(a.m[6][10], want610, 1e-18);
}

// The inertia products kept for the 86 listed pairs, and nowhere else.
TEST_F(MassMatrixTest, InertiaProductsForTheListedPairs) {
    struct Row {
        int speed;
        std::vector<int> frames;
    };
    std::vector<Row> rows = {
        {3, {}}, {4, {}}, {5, {6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25}},
        {6, {8, 10}}, {7, {9, 11}}, {8, {10}}, {9, {11}},
        {12, {14, 16, 18, 20, 22}}, {13, {15, 17, 19, 21, 23}},
        {14, {16, 18, 20, 22}}, {15, {17, 19, 21, 23}},
        {16, {22}}, {18, {22}}, {20, {22}}, {17, {23}}, {19, {23}}, {21, {23}}, {24, {25}}};
    for (int k = 6; k <= 25; ++k) rows[0].frames.push_back(k);
    for (int k = 8; k <= 25; ++k) rows[1].frames.push_back(k);

    std::mt19937 rng(15);
    mbinit();
    set(random_state(rng));
    // Poison: only the listed pairs may be written.
    for (auto &a : mbglhs.iwpart)
        for (auto &b : a)
            for (double &x : b) x = 777.0;
    massmat();
    bool listed[26][26] = {};
    int count = 0;
    for (const Row &r : rows)
        for (int k : r.frames) {
            listed[r.speed][k] = true;
            ++count;
        }
    ASSERT_EQ(count, 86);
    for (int j = 0; j < 26; ++j)
        for (int k = 0; k < 26; ++k) {
            const double *got = mbglhs.iwpart[j][k];
            if (!listed[j][k]) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], 777.0) << j << "," << k;
                continue;
            }
            const double *w = mbglhs.wpk[j][k];
            const auto &in = mbginput.iner[k - 5];
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got[c], in[c][0] * w[0] + in[c][1] * w[1] + in[c][2] * w[2]);
        }
}

TEST_F(MassMatrixTest, FactorsReproduceTheMatrix) {
    std::mt19937 rng(16);
    mbinit();
    set(random_state(rng));
    mbdommldu(17);
    ASSERT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.mmdone, 1);
    EXPECT_EQ(mbginput.mmldudone, 1);
    const Mat a = massmat();
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int k = 0; k <= j; ++k) {
                const double lik = k == i ? 1.0 : mbglhs.mmlow[i][k];
                const double ljk = k == j ? 1.0 : mbglhs.mmlow[j][k];
                s += lik * ljk / mbglhs.mmdinv[k];
            }
            EXPECT_NEAR(s, a.m[i][j], 1e-14 * (1.0 + std::fabs(a.m[i][j]))) << i << "," << j;
        }
}

TEST_F(MassMatrixTest, FormedOncePerPosition) {
    std::mt19937 rng(17);
    mbinit();
    State s = random_state(rng);
    set(s);
    const Mat first = massmat();
    ASSERT_EQ(mbginput.mmdone, 1);
    ASSERT_EQ(mbginput.mmldudone, 0);  // the public copy does not factor
    mbdommldu(17);
    ASSERT_EQ(mbginput.mmldudone, 1);
    // A second demand forms nothing: poisoned entries stay.
    mbglhs.mm[3][7] = 12345.0;
    mbglhs.mmlow[9][3] = 54321.0;
    EXPECT_EQ(massmat().m[3][7], 12345.0);
    mbdommldu(17);
    EXPECT_EQ(mbglhs.mmlow[9][3], 54321.0);

    // New speeds keep the position: still no new pass.
    s.u[4] += 1.0;
    set(s);
    EXPECT_EQ(massmat().m[3][7], 12345.0);
    EXPECT_EQ(mbglhs.mmlow[9][3], 54321.0);

    // A new time clears the flags: the same matrix again.
    s.t += 1.0;
    set(s);
    EXPECT_EQ(mbginput.mmdone, 0);
    const Mat again = massmat();
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
}

TEST_F(MassMatrixTest, RefusedBeforeState) {
    Mat out;
    for (auto &r : out.m)
        for (double &x : r) x = 5.0;
    mbinit();
    mbmassmat(out.m);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 57);
    for (auto &r : out.m)
        for (double x : r) ASSERT_EQ(x, 5.0);
    EXPECT_EQ(mbginput.mmdone, 0);
}

TEST_F(MassMatrixTest, MasslessLeafIsSingular) {
    double zero[3][3] = {};
    mbmass(20, 0.0);
    mbiner(20, zero);
    mbinit();
    std::mt19937 rng(18);
    set(random_state(rng));
    ASSERT_EQ(stored_error(), 0);
    const Mat a = massmat();
    EXPECT_EQ(stored_error(), 47);
    EXPECT_EQ(stored_routine(), 57);
    EXPECT_EQ(mbginput.mmdone, 0);
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(a.m[i][25], 0.0) << i;
        EXPECT_EQ(a.m[25][i], 0.0) << i;
    }
    EXPECT_GT(a.m[24][24], 0.0);
    // While the error is stored, every demand forms the matrix again.
    mbglhs.mm[3][3] = -1.0;
    EXPECT_EQ(massmat().m[3][3], a.m[3][3]);
    EXPECT_EQ(mbginput.mmdone, 0);

    mbdommldu(66);
    EXPECT_EQ(stored_routine(), 57);  // the first error stays
    EXPECT_EQ(mbglhs.mmdinv[25], 0.0);
    EXPECT_EQ(mbginput.mmldudone, 0);
}

TEST_F(MassMatrixTest, FactorPivotTestReportsUnderCallersNumber) {
    double zero[3][3] = {};
    mbmass(20, 0.0);
    mbiner(20, zero);
    mbinit();
    std::mt19937 rng(19);
    set(random_state(rng));
    mbdommldu(67);
    EXPECT_EQ(stored_error(), 47);
    EXPECT_EQ(stored_routine(), 67);
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);
}

TEST_F(MassMatrixTest, EarlierErrorKeepsFlagsClear) {
    std::mt19937 rng(20);
    mbinit();
    State s = random_state(rng);
    s.q[26] *= 3.0;  // Euler parameters far from unit length: error 14
    set(s);
    ASSERT_EQ(stored_error(), 14);
    const Mat a = massmat();
    mbdommldu(17);
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);
    EXPECT_EQ(stored_error(), 14);
    mbclearerr();
    const Mat b = massmat();
    EXPECT_EQ(mbginput.mmdone, 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Only body 0 has mass; with the base unturned and every pin angle zero
// each body's partial velocities of the translations are exact coordinate
// axes, so the translation diagonals are exactly the base's mass.
class SingularLimitTest : public MassMatrixTest {
protected:
    void only_base_mass(double m0) {
        for (int b = 1; b < 21; ++b) mbmass(b, 0.0);
        mbmass(0, m0);
        mbinit();
    }
    State unturned() {
        State s;
        s.q[26] = 1.0;
        return s;
    }
};

// Both tests use 1e-13: a diagonal below it is reported, one equal to it
// is not; a reciprocal pivot at or below it is reported, one above is not.
TEST_F(SingularLimitTest, DiagonalTestMetExactly) {
    const double tiny = 1e-13;
    only_base_mass(tiny);
    set(unturned());
    Mat a = massmat();
    ASSERT_EQ(a.m[0][0], tiny);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.mmdone, 1);

    testing_support::reset_model();
    only_base_mass(std::nextafter(tiny, 0.0));
    set(unturned());
    a = massmat();
    ASSERT_LT(a.m[0][0], tiny);
    EXPECT_EQ(stored_error(), 47);
    EXPECT_EQ(stored_routine(), 57);
    EXPECT_EQ(mbginput.mmdone, 0);
}

// The first diagonal and the first pivot are tested like every other: in
// a turned base's pose where only the first translation entry rounds to the
// wrong side of its limit, the pass reports it.
TEST_F(SingularLimitTest, FirstEntryAloneAtTheLimitIsReported) {
    struct Row {
        const char *name;
        double base_mass;
        int routine;
        void (*pass)();
        bool (*fails)(int i);  // entry i is beyond its limit
    };
    const Row rows[] = {
        {"diagonal", 1e-13, 57, [] { massmat(); },
         [](int i) { return mbglhs.mm[i][i] < 1e-13; }},
        {"pivot", 1e13, 66, [] { mbdommldu(66); },
         [](int i) { return mbglhs.mmdinv[i] <= 1e-13; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::reset_model();
        only_base_mass(row.base_mass);
        std::mt19937 rng(22);
        bool found = false;
        for (int n = 0; n < 500 && !found; ++n) {
            State s = random_state(rng);
            for (int i = 6; i < 26; ++i) s.q[i] = 0.0;
            mbclearerr();
            set(s);
            row.pass();
            bool others_pass = true;
            for (int i = 1; i < 26; ++i) others_pass &= !row.fails(i);
            if (!(row.fails(0) && others_pass)) continue;
            found = true;
            EXPECT_EQ(stored_error(), 47);
            EXPECT_EQ(stored_routine(), row.routine);
        }
        ASSERT_TRUE(found) << "no pose puts only the first entry beyond the limit";
    }
}

TEST_F(SingularLimitTest, PivotTestMetExactly) {
    // The first pivot is mm[0][0] itself; 1 / 1e13 is the double 1e-13.
    const double big = 1e13;
    ASSERT_EQ(1.0 / big, 1e-13);
    only_base_mass(big);
    set(unturned());
    mbdommldu(66);
    ASSERT_EQ(mbglhs.mm[0][0], big);
    EXPECT_EQ(mbglhs.mmdinv[0], 1e-13);
    EXPECT_EQ(stored_error(), 47);
    EXPECT_EQ(stored_routine(), 66);
    EXPECT_EQ(mbginput.mmdone, 1);
    EXPECT_EQ(mbginput.mmldudone, 0);

    testing_support::reset_model();
    only_base_mass(std::nextafter(big, 0.0));
    set(unturned());
    mbdommldu(66);
    ASSERT_GT(mbglhs.mmdinv[0], 1e-13);
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.mmldudone, 1);
}

// The entries between the translations are formed by their sum over the
// bodies, not set to the zero they equal in exact arithmetic. With every pin
// angle zero all bodies share the base's axes; in a pose where each body's
// dot product of the two axes rounds to the same sign whatever the order of
// its three products, the entry has that sign and lies between the sums of
// the smallest and the largest of those roundings.
TEST_F(MassMatrixTest, TranslationCouplingsAreTheirRoundedSums) {
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    std::mt19937 rng(23);
    mbinit();
    bool found = false;
    for (int n = 0; n < 2000 && !found; ++n) {
        State s = random_state(rng);
        for (int i = 6; i < 26; ++i) s.q[i] = 0.0;
        set(s);
        const Mat a = massmat();
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool usable = true;
        for (int e = 0; e < 3 && usable; ++e) {
            int sign = 0;
            for (int b = 0; b < 21 && usable; ++b) {
                const double *v = mbglhs.vpk[pairs[e][0]][b + 5];
                const double *w = mbglhs.vpk[pairs[e][1]][b + 5];
                const double x = v[0] * w[0], y = v[1] * w[1], z = v[2] * w[2];
                const double d[3] = {(x + y) + z, (x + z) + y, (y + z) + x};
                const double mn = std::min({d[0], d[1], d[2]}), mx = std::max({d[0], d[1], d[2]});
                const int sg = mn > 0.0 ? 1 : mx < 0.0 ? -1 : 0;
                if (sg == 0 || (sign != 0 && sg != sign)) usable = false;
                sign = sg;
                lo[e] += mbginput.mass[b] * mn;
                hi[e] += mbginput.mass[b] * mx;
            }
        }
        // The three ranges must not overlap, so that each entry is told
        // from the others.
        auto below = [](double x, double y) {
            return x + 1e-12 * std::fabs(x) < y - 1e-12 * std::fabs(y);
        };
        for (int e = 0; e < 3 && usable; ++e)
            for (int f = e + 1; f < 3; ++f) usable &= below(hi[e], lo[f]) || below(hi[f], lo[e]);
        if (!usable) continue;
        found = true;
        for (int e = 0; e < 3; ++e) {
            const double got = a.m[pairs[e][0]][pairs[e][1]];
            EXPECT_NE(got, 0.0) << "entry " << e;
            EXPECT_GE(std::fabs(got), std::fabs(lo[e]) * (1 - 1e-12)) << "entry " << e;
            EXPECT_LE(std::fabs(got), std::fabs(hi[e]) * (1 + 1e-12)) << "entry " << e;
            EXPECT_EQ(std::signbit(got), std::signbit(lo[e])) << "entry " << e;
        }
    }
    ASSERT_TRUE(found) << "no pose with order-independent roundings";
}

// The translation diagonals are formed by their sums, m |v|^2 over the
// bodies, and not replaced by the total mass they equal in exact arithmetic.
// With the mass on body 0 alone each is m0 times the squared length of a
// row of the base's orientation; in a pose where that length rounds alike
// in every order of its three squares, the diagonal is that product to the
// last bit, and at least one of the three lengths is not exactly 1.
TEST_F(MassMatrixTest, TranslationDiagonalsAreTheirRoundedSums) {
    for (int b = 1; b < 21; ++b) mbmass(b, 0.0);
    mbinit();
    const double m0 = mbginput.mass[0];
    std::mt19937 rng(27);
    int checked = 0, off_one = 0;
    for (int n = 0; n < 50; ++n) {
        set(random_state(rng));
        const Mat a = massmat();
        for (int p = 0; p < 3; ++p) {
            const double *v = mbglhs.vpk[p][5];
            const double x = v[0] * v[0], y = v[1] * v[1], z = v[2] * v[2];
            const double d = (x + y) + z;
            if (d != (x + z) + y || d != (y + z) + x) continue;
            ++checked;
            off_one += d != 1.0;
            EXPECT_EQ(a.m[p][p], m0 * d) << "pose " << n << ", speed " << p;
        }
    }
    EXPECT_GT(checked, 20);
    EXPECT_GT(off_one, 5);
}

// Every pass writes the whole upper triangle, the stored zeros included,
// and never the lower one.
TEST_F(MassMatrixTest, EveryPassWritesTheUpperTriangleOnly) {
    std::mt19937 rng(24);
    mbinit();
    set(random_state(rng));
    const double nan = std::nan("");
    for (auto &r : mbglhs.mm)
        for (double &x : r) x = nan;
    massmat();
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 26; ++j) {
            const double x = mbglhs.mm[i][j];
            if (j < i)
                EXPECT_TRUE(std::isnan(x)) << "lower " << i << "," << j;
            else if (!same_chain(i, j))
                EXPECT_EQ(x, 0.0) << "apart " << i << "," << j;
            else
                EXPECT_FALSE(std::isnan(x)) << i << "," << j;
        }
}

// The translation rows have no angular term: they take nothing from the
// inertias, not even a NaN, while every rotational row that body 20 moves
// with takes it up.
TEST_F(MassMatrixTest, TranslationRowsTakeNothingFromTheInertias) {
    const double nan = std::nan("");
    double bad[3][3] = {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}};
    mbiner(20, bad);
    mbinit();
    std::mt19937 rng(25);
    set(random_state(rng));
    const Mat a = massmat();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 26; ++j) EXPECT_FALSE(std::isnan(a.m[i][j])) << i << "," << j;
    for (int i = 3; i < 26; ++i) EXPECT_EQ(std::isnan(a.m[i][25]), moves(i, 20)) << i;
}

// Bodies b and b + 1 (odd b up to 17) are mirror images in the body-0 y
// direction: equal masses, lever arms mirrored in y, and, once the inertias
// of the even bodies are set to the mirrors of the odd ones', mirrored
// inertias. With the base unturned and each pair of joints at one angle (a
// mirror pose: the pins of a pair are equal along y, opposite along x and
// z) each pin speed's diagonal, the inertia of its subtree about its joint
// along its pin, is the same for the two chains to the last bit.
TEST_F(MassMatrixTest, MirroredChainsHaveEqualPinDiagonals) {
    for (int b = 1; b <= 17; b += 2) {
        ASSERT_EQ(mbginput.mass[b], mbginput.mass[b + 1]) << b;
        for (int c = 0; c < 3; ++c) {
            const double y = c == 1 ? -1.0 : 1.0;
            ASSERT_EQ(mbginput.btj[b][c], y * mbginput.btj[b + 1][c]) << b;
            ASSERT_EQ(mbginput.itj[b][c], y * mbginput.itj[b + 1][c]) << b;
        }
        double mirrored[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                mirrored[r][c] = ((r == 1) != (c == 1) ? -1.0 : 1.0) * mbginput.iner[b][r][c];
        mbiner(b + 1, mirrored);
    }
    mbinit();
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (int n = 0; n < 1000; ++n) {
        State s;
        s.q[26] = 1.0;
        for (int b = 1; b <= 17; b += 2) s.q[b + 5] = s.q[b + 6] = angle(rng);
        s.q[24] = angle(rng);
        s.q[25] = angle(rng);
        set(s);
        const Mat a = massmat();
        for (int b = 1; b <= 17; b += 2) {
            const int k = b + 5;
            ASSERT_EQ(a.m[k][k], a.m[k + 1][k + 1]) << "joints " << b << " and " << b + 1;
        }
    }
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(MassMatrixTest, NanPinAngle) {
    std::mt19937 rng(21);
    mbinit();
    State s = random_state(rng);
    s.q[10] = std::nan("");  // joint 5
    set(s);
    const Mat a = massmat();
    EXPECT_TRUE(std::isnan(a.m[0][0]));
    EXPECT_TRUE(std::isnan(a.m[6][6]));   // joint 1 carries body 5
    EXPECT_FALSE(std::isnan(a.m[10][10]));  // body 5's own angle does not enter
    EXPECT_FALSE(std::isnan(a.m[12][12]));  // other chain
    EXPECT_EQ(stored_error(), 0);
    EXPECT_EQ(mbginput.mmdone, 1);
    mbdommldu(17);
    EXPECT_EQ(stored_error(), 47);
    EXPECT_EQ(stored_routine(), 17);
    EXPECT_EQ(mbginput.mmldudone, 0);
}

}  // namespace
