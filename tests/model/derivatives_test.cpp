// Derivative pass and the calling order of the equations of motion.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dynamics_helpers.h"
#include "fixture.h"

using namespace dyn_test;
using testing_support::random_state;
using testing_support::State;
using testing_support::stored_error;
using testing_support::stored_routine;

namespace {

class DerivTest : public ModelTest {};

constexpr double sentinel = 12345.0;  // an output no refused call may touch

State at_rest(std::mt19937 &rng) {
    State s = random_state(rng);
    for (double &x : s.u) x = 0.0;
    return s;
}

}  // namespace

TEST_F(DerivTest, RobotAtRestFallsFreely) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 5; ++trial) {
        testing_support::reset_model();
        init_and_set(at_rest(rng));
        const Derivs d = derivs();
        ASSERT_EQ(stored_error(), 0);
        for (int i = 0; i < 26; ++i) {
            const double expect = i == 2 ? -9.8 : 0.0;
            EXPECT_NEAR(d.udot[i], expect, 1e-9) << "speed " << i;
        }
        for (int i = 0; i < 27; ++i) EXPECT_EQ(d.qdot[i], 0.0) << "coordinate " << i;
    }
}

// The solved accelerations satisfy M udot = fs0, with the matrix and the
// vector taken from the public queries, at random states with loads.
TEST_F(DerivTest, AccelerationsSolveTheEquationsOfMotion) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 8; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        if (trial % 2) apply_random_loads(rng);
        const Mat26 m = mass_matrix();
        const Vec26 f = force_vector();
        const Derivs d = derivs();
        ASSERT_EQ(stored_error(), 0);
        const Vec26 mu = times(m, d.udot.data());
        // Backward error of a symmetric solve of order 26.
        const double tol =
            1e-12 * (norm_inf(m) * max_abs(d.udot.data(), 26) + max_abs(f.data(), 26));
        for (int i = 0; i < 26; ++i) EXPECT_NEAR(mu[i], f[i], tol) << "row " << i;
    }
}

// The written-out solve for the identity row map gives the bits of the
// support library's mapped solve; another map takes the library's path.
TEST_F(DerivTest, SolveMatchesTheMappedSolveOfTheLibrary) {
    // The library's solve with the model's map and factors, bit for bit.
    auto expect_library_solve = [](const Derivs &d) {
        double work[26], x[26];
        mbldubslv(26, 26, mbginput.mmmap, work, &mbglhs.mmlow[0][0], mbglhs.mmdinv, mbgrhs.fs,
                  x);
        EXPECT_EQ(std::memcmp(x, d.udot.data(), sizeof x), 0);
    };
    std::mt19937 rng(24);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        expect_library_solve(derivs());
    }

    // Any other map (never written by the model) goes through the library:
    // the reversal, whose factors of the upper triangle are diagonal, and
    // the map that swaps rows 2k and 2k+1, which leaves no row in its place
    // and eliminates in another order than the rows' own.
    for (const bool reversed : {true, false}) {
        SCOPED_TRACE(reversed ? "reversed map" : "pairs swapped");
        testing_support::reset_model();
        for (int i = 0; i < 26; ++i) mbginput.mmmap[i] = reversed ? 25 - i : i ^ 1;
        init_and_set(random_state(rng));
        expect_library_solve(derivs());
    }
}

TEST_F(DerivTest, CoordinateRatesAreThoseOfTheState) {
    std::mt19937 rng(13);
    const State s = random_state(rng);
    init_and_set(s);
    Vec27 stored{};
    mbqdot(stored.data());
    const Derivs d = derivs();
    for (int i = 0; i < 27; ++i) EXPECT_EQ(d.qdot[i], stored[i]);
    for (int i = 0; i < 26; ++i) {
        if (i >= 3 && i <= 5) continue;
        EXPECT_EQ(d.qdot[i], s.u[i]);
    }
    // udotout is the record's udot.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(d.udot[i], mbgrhs.udot[i]);
    // Exactly 27 rates and 26 accelerations are written, nothing beyond.
    struct {
        double v[27], guard = sentinel;
    } qd;
    struct {
        double v[26], guard = sentinel;
    } ud;
    mbderiv(qd.v, ud.v);
    EXPECT_EQ(qd.guard, sentinel);
    EXPECT_EQ(ud.guard, sentinel);
    EXPECT_EQ(mbglhs.nindep, 0);
    EXPECT_EQ(mbginput.callstate, 3);
}

// A second evaluation at the same state forms nothing again and gives the
// same bits; mbudot0 gives the same accelerations as mbderiv.
TEST_F(DerivTest, RepeatedEvaluationReusesTheLazyTables) {
    std::mt19937 rng(14);
    init_and_set(random_state(rng));
    const Derivs first = derivs();
    EXPECT_EQ(mbginput.vpkdone, 1);
    EXPECT_EQ(mbginput.inerdone, 1);
    EXPECT_EQ(mbginput.mmdone, 1);
    EXPECT_EQ(mbginput.mmldudone, 1);
    EXPECT_EQ(mbginput.fs0done, 1);
    // Spoil inputs that only a pass running again would read: the mass
    // matrix (factorisation), a partial velocity (mass matrix and force
    // vector) and a velocity term (force vector).
    mbglhs.mm[0][0] += 1.0;
    mbglhs.vpk[6][6][0] += 1.0;
    mbglhs.linrem[3][0] += 1.0;
    const Derivs second = derivs();
    mbglhs.mm[0][0] -= 1.0;
    mbglhs.vpk[6][6][0] -= 1.0;
    mbglhs.linrem[3][0] -= 1.0;
    EXPECT_EQ(std::memcmp(first.udot.data(), second.udot.data(), sizeof first.udot), 0);
    EXPECT_EQ(std::memcmp(first.qdot.data(), second.qdot.data(), sizeof first.qdot), 0);

    Vec26 u0{};
    mbudot0(u0.data());
    EXPECT_EQ(std::memcmp(first.udot.data(), u0.data(), sizeof u0), 0);
    EXPECT_EQ(mbginput.callstate, 2);
}

// After mbudot0 or mbudotm the load routines accept loads again; a load
// given then reaches the next mbderiv, and a load after mbderiv is refused.
TEST_F(DerivTest, LoadsBetweenEvaluationsReachTheNextOne) {
    std::mt19937 rng(15);
    init_and_set(random_state(rng));
    const Derivs before = derivs();
    mbhinget(7, 0, 0.5);
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 10);
    mbclearerr();
    const Derivs unchanged = derivs();
    EXPECT_EQ(std::memcmp(before.udot.data(), unchanged.udot.data(), sizeof before.udot), 0);

    for (const bool through_udotm : {false, true}) {
        testing_support::reset_model();
        std::mt19937 again(15);
        init_and_set(random_state(again));
        const Derivs base = derivs();
        Vec26 out{};
        double mult[1] = {0.0};
        if (through_udotm)
            mbudotm(mult, out.data());
        else
            mbudot0(out.data());
        mbhinget(7, 0, 0.5);
        ASSERT_EQ(stored_error(), 0);
        const Derivs loaded = derivs();
        // The load changes the accelerations by M^-1 e_12 * 0.5.
        const Mat26 m = mass_matrix();
        Vec26 delta{};
        for (int i = 0; i < 26; ++i) delta[i] = loaded.udot[i] - base.udot[i];
        const Vec26 md = times(m, delta.data());
        const double tol = 1e-10 * (norm_inf(m) * max_abs(loaded.udot.data(), 26) + 1.0);
        for (int i = 0; i < 26; ++i) EXPECT_NEAR(md[i], i == 12 ? 0.5 : 0.0, tol) << i;
    }
}

TEST_F(DerivTest, MultiplierFreeEntryPoints) {
    std::mt19937 rng(16);
    init_and_set(random_state(rng));
    derivs();
    Vec26 out;
    out.fill(7.0);
    double mult[4] = {1, 2, 3, 4};
    mbudotm(mult, out.data());
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(out[i], 0.0);
        EXPECT_EQ(mbgrhs.udot[i], 0.0);
    }
    EXPECT_EQ(mult[0], 1.0);
    EXPECT_EQ(mbginput.callstate, 2);

    // The constraint step has nothing to project: over a stored state it
    // marks itself done and brings the calling order to 2, also from 3.
    for (const bool after_deriv : {false, true}) {
        init_and_set(random_state(rng));
        if (after_deriv) derivs();
        ASSERT_EQ(mbginput.wwdone, 0);
        mbdoww(0);
        EXPECT_EQ(mbginput.wwdone, 1);
        EXPECT_EQ(mbginput.callstate, 2);
    }

    derivs();
    int count = -1, map[2] = {9, 9};
    mbmult(mult, &count, map);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(map[0], 9);
    EXPECT_EQ(mult[3], 4.0);
    EXPECT_EQ(stored_error(), 0);
}

TEST_F(DerivTest, SetUdotDrivesTheAccelerationQueries) {
    std::mt19937 rng(17);
    init_and_set(random_state(rng));
    Vec26 acc;
    for (int i = 0; i < 26; ++i) acc[i] = 0.1 * (i + 1);
    mbsetudot(acc.data());
    EXPECT_EQ(mbginput.callstate, 3);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(mbgrhs.udot[i], acc[i]);
    double alpha[3];
    mbangacc(0, alpha);
    EXPECT_EQ(alpha[0], acc[3]);
    EXPECT_EQ(alpha[1], acc[4]);
    EXPECT_EQ(alpha[2], acc[5]);
    // mbsetudot neither forms nor factors the mass matrix.
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);

    // After mbderiv (callstate 3) given accelerations are taken up all the
    // same, by mbsetudot and by mbresid.
    for (const bool through_resid : {false, true}) {
        derivs();
        ASSERT_EQ(mbginput.callstate, 3);
        for (int i = 0; i < 26; ++i) acc[i] = 0.05 * (i - 4) + (through_resid ? 0.3 : 0.0);
        if (through_resid) {
            Vec27 qd{};
            double res[53], none[1] = {0.0};
            mbresid(qd.data(), acc.data(), none, res);
        } else {
            mbsetudot(acc.data());
        }
        mbangacc(0, alpha);
        EXPECT_EQ(alpha[0], acc[3]);
        EXPECT_EQ(alpha[1], acc[4]);
        EXPECT_EQ(alpha[2], acc[5]);
        EXPECT_EQ(mbginput.callstate, 3);
    }
}

// A massless, inertialess leaf makes the mass matrix singular: each entry
// point reports it under its own routine number, goes on, and hands out
// its accelerations with 0 for the dropped pivot's speed.
TEST_F(DerivTest, SingularMatrixIsReportedUnderEachEntryPointsNumber) {
    struct Entry {
        const char *name;
        int routine;
        void (*call)(double *out);
    };
    const Entry entries[] = {
        {"mbderiv", 17, [](double *o) { mbderiv(o, o + 27); }},
        {"mbudot0", 66, [](double *o) { mbudot0(o + 27); }},
        {"mbudotm", 67,
         [](double *o) {
             double none[1] = {0.0};
             mbudotm(none, o + 27);
         }},
        {"mbxudot0", 17, [](double *o) { mbxudot0(17, o + 27); }},
    };
    std::mt19937 rng(28);
    const State s = random_state(rng);
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        testing_support::reset_model();
        double zero[3][3] = {};
        mbmass(20, 0.0);
        mbiner(20, zero);
        init_and_set(s);
        ASSERT_EQ(stored_error(), 0);
        double out[53];
        std::fill(out, out + 53, sentinel);
        e.call(out);
        EXPECT_EQ(stored_error(), 47);
        EXPECT_EQ(stored_routine(), e.routine);
        EXPECT_EQ(mbginput.mmldudone, 0);
        EXPECT_EQ(mbglhs.mmdinv[25], 0.0);
        for (int i = 0; i < 26; ++i) EXPECT_NE(out[27 + i], sentinel) << "speed " << i;
        EXPECT_EQ(out[27 + 25], 0.0);
    }
}

TEST_F(DerivTest, UnspecifiedStabilisationIsReportedAndTheSolveGoesOn) {
    std::mt19937 rng(18);
    const State s = random_state(rng);
    init_and_set(s);
    const Derivs ref = derivs();
    for (const auto &[velstat, posstat, err] :
         {std::tuple{1, 3, 32}, std::tuple{3, 1, 33}, std::tuple{1, 1, 32}}) {
        mbclearerr();
        mbginput.stabvelstat = velstat;
        mbginput.stabposstat = posstat;
        mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
        const Derivs d = derivs();
        EXPECT_EQ(stored_error(), err);
        EXPECT_EQ(stored_routine(), 17);
        EXPECT_EQ(std::memcmp(ref.udot.data(), d.udot.data(), sizeof d.udot), 0);
    }
}

namespace {

// mbderiv refused for the calling order: error 23 under its number 17, and
// nothing written.
void expect_derivatives_refused() {
    Derivs refused;
    refused.udot.fill(sentinel);
    refused.qdot.fill(sentinel);
    mbderiv(refused.qdot.data(), refused.udot.data());
    EXPECT_EQ(stored_error(), 23);
    EXPECT_EQ(stored_routine(), 17);
    for (double x : refused.udot) EXPECT_EQ(x, sentinel);
    for (double x : refused.qdot) EXPECT_EQ(x, sentinel);
}

}  // namespace

// After a parameter change, mbinit followed by mbdoww does not let mbderiv
// run on the tables of the old parameters: only mbstate lifts the calling
// order. Once it has run with the stored state, the accelerations come from
// tables formed with the new mass, not from the old ones or from the partial
// velocities that mbinit zeroed.
TEST_F(DerivTest, ReinitialisationLeavesNoStaleTables) {
    std::mt19937 rng(19);
    const State s = random_state(rng);
    init_and_set(s);
    const Derivs old = derivs();

    double m20 = 0.0;
    mbgetmass(20, &m20);
    mbmass(20, 3.0 * m20);
    mbinit();
    EXPECT_EQ(mbginput.vpkdone, 0);
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);
    EXPECT_EQ(mbginput.inerdone, 0);
    EXPECT_EQ(mbginput.fs0done, 0);
    mbdoww(0);
    EXPECT_EQ(mbginput.callstate, 1);
    EXPECT_EQ(mbginput.wwdone, 0);
    expect_derivatives_refused();
    mbclearerr();

    State stored;
    stored.t = mbgstate.statetime;
    std::memcpy(stored.q, mbgstate.q, sizeof stored.q);
    std::memcpy(stored.u, mbgstate.u, sizeof stored.u);
    set_state(stored);
    const Derivs after = derivs();
    ASSERT_EQ(stored_error(), 0);
    // The partial velocities were formed again, with the lever arm of body 0.
    EXPECT_EQ(mbglhs.vpk[5][5][0], mbginput.btj[0][1]);
    EXPECT_EQ(mbglhs.vpk[5][5][1], -mbginput.btj[0][0]);
    EXPECT_EQ(mbglhs.wpk[5][5][2], 1.0);

    // A fresh evaluation at the same stored state with the new mass.
    mbinit();
    init_and_set(s);
    const Derivs fresh = derivs();
    EXPECT_EQ(std::memcmp(after.udot.data(), fresh.udot.data(), sizeof fresh.udot), 0);
    bool differs = false;
    for (int i = 0; i < 26; ++i) differs |= old.udot[i] != after.udot[i];
    EXPECT_TRUE(differs) << "the heavier body must change the accelerations";
}

// The same route without mbinit: a setter, then mbdoww, then mbderiv. The
// setter marks every derived table stale and the calling order stays 0, so
// mbderiv refuses and writes nothing.
TEST_F(DerivTest, ParameterChangeLeavesNoStaleTables) {
    std::mt19937 rng(23);
    const State s = random_state(rng);
    init_and_set(s);
    derivs();

    double m20 = 0.0;
    mbgetmass(20, &m20);
    mbmass(20, 3.0 * m20);
    EXPECT_EQ(mbginput.callstate, 0);
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);
    EXPECT_EQ(mbginput.fs0done, 0);
    mbdoww(0);
    EXPECT_EQ(mbginput.callstate, 0);
    expect_derivatives_refused();
}

// ---- Calling order ----------------------------------------------------------

namespace {

struct Outputs {
    double d[1200];
    int count;
    int idx[4];
    Outputs() {
        for (double &x : d) x = sentinel;
        count = -77;
        for (int &i : idx) i = -77;
    }
    bool untouched() const {
        for (double x : d)
            if (x != sentinel) return false;
        return count == -77 && idx[0] == -77;
    }
};

struct OrderCase {
    std::string name;
    std::function<void(Outputs &)> call;
    int routine;        // routine number of a refusal
    int refusal;        // its error; 0 = never refused
    bool accepts[4];    // by callstate 0..3
    int after;          // callstate after an accepted call; -1 = unchanged
    bool does_nothing;  // no record changes at all
};

std::vector<OrderCase> order_cases() {
    const bool any[4] = {true, true, true, true};
    const bool stored[4] = {false, false, true, true};
    const bool derived[4] = {false, false, false, true};
    const bool state_only[4] = {false, false, true, false};
    auto mk = [](std::string n, std::function<void(Outputs &)> f, int routine, int refusal,
                 const bool (&acc)[4], int after, bool nothing = false) {
        return OrderCase{std::move(n), std::move(f), routine, refusal,
                         {acc[0], acc[1], acc[2], acc[3]}, after, nothing};
    };
    double *none = nullptr;
    return {
        mk("mbderiv", [](Outputs &o) { mbderiv(o.d, o.d + 27); }, 17, 23, stored, 3),
        mk("mbsetudot",
           [](Outputs &o) {
               double a[26] = {};
               mbsetudot(a);
               (void)o;
           },
           68, 23, stored, 3),
        mk("mbudot0", [](Outputs &o) { mbudot0(o.d); }, 66, 23, stored, 2),
        mk("mbudotm", [](Outputs &o) { mbudotm(o.d + 100, o.d); }, 67, 23, stored, 2),
        mk("mbmult", [](Outputs &o) { mbmult(o.d + 100, &o.count, o.idx); }, 34, 24, derived,
           -1),
        mk("mblhs", [](Outputs &) { mblhs(17); }, 17, 23, stored, 2),
        mk("mbxudot0", [](Outputs &o) { mbxudot0(17, o.d); }, 17, 23, stored, 2),
        mk("mbxudotm", [](Outputs &o) { mbxudotm(17, o.d + 100, o.d); }, 17, 23, stored, 2),
        mk("mbdoww", [](Outputs &) { mbdoww(5); }, 0, 0, any, 2),
        mk("mbrhs", [](Outputs &) { mbrhs(); }, 0, 0, any, 3),
        mk("mbmfrc", [](Outputs &o) { mbmfrc(o.d); }, 0, 0, any, -1, true),
        mk("mbpseudo", [](Outputs &o) { mbpseudo(o.d, o.d + 10); }, 0, 0, any, -1, true),
        mk("mbpsqdot", [](Outputs &o) { mbpsqdot(o.d); }, 0, 0, any, -1, true),
        mk("mbpsudot", [](Outputs &o) { mbpsudot(o.d); }, 0, 0, any, -1, true),
        mk("mbperr", [](Outputs &o) { mbperr(o.d); }, 0, 0, any, -1, true),
        mk("mbverr", [](Outputs &o) { mbverr(o.d); }, 0, 0, any, -1, true),
        mk("mbaerr", [](Outputs &o) { mbaerr(o.d); }, 0, 0, any, -1, true),
        mk("mbpseudo(null)", [none](Outputs &) { mbpseudo(none, none); }, 0, 0, any, -1, true),
        mk("mbacc",
           [](Outputs &o) {
               double p[3] = {0.01, 0.02, 0.03};
               mbacc(4, p, o.d);
           },
           32, 24, derived, -1),
        mk("mbangacc", [](Outputs &o) { mbangacc(4, o.d); }, 33, 24, derived, -1),
        mk("mbgetht", [](Outputs &o) { mbgetht(7, 0, o.d); }, 30, 24, derived, -1),
        mk("mbreac",
           [](Outputs &o) {
               mbreac(reinterpret_cast<double(*)[3]>(o.d),
                      reinterpret_cast<double(*)[3]>(o.d + 63));
           },
           31, 24, derived, -1),
        mk("mbfulltrq", [](Outputs &o) { mbfulltrq(o.d + 100, o.d + 200, o.d); }, 61, 23,
           stored, -1),
        mk("mbcomptrq", [](Outputs &o) { mbcomptrq(o.d + 100, o.d); }, 60, 23, stored, -1),
        mk("mbmulttrq", [](Outputs &o) { mbmulttrq(o.d + 100, o.d); }, 65, 23, stored, -1),
        mk("mbequivht", [](Outputs &o) { mbequivht(o.d); }, 56, 23, stored, -1),
        mk("mbresid",
           [](Outputs &o) {
               double qd[27] = {}, ud[26] = {};
               mbresid(qd, ud, o.d + 100, o.d);
           },
           16, 23, stored, 3),
        mk("mbmassmat", [](Outputs &o) { mbmassmat(reinterpret_cast<double(*)[26]>(o.d)); }, 57,
           23, stored, -1),
        mk("mbfrcmat", [](Outputs &o) { mbfrcmat(o.d); }, 58, 23, stored, -1),
        mk("mbhinget", [](Outputs &) { mbhinget(7, 0, 0.5); }, 10, 23, state_only, -1),
        mk("mbpointf",
           [](Outputs &) {
               double p[3] = {0.01, 0.02, 0.03}, f[3] = {1.0, -2.0, 0.5};
               mbpointf(9, p, f);
           },
           11, 23, state_only, -1),
        mk("mbbodyt",
           [](Outputs &) {
               double t[3] = {0.1, 0.2, -0.3};
               mbbodyt(0, t);
           },
           12, 23, state_only, -1),
    };
}

// Bring the model to the calling state cs with a stored state where one
// exists: 0 = a parameter changed after a run, 1 = re-initialised,
// 2 = state set, 3 = derivatives formed.
void reach(int cs, const State &s) {
    testing_support::reset_model();
    mbinit();
    if (cs == 1) return;
    dyn_test::set_state(s);
    if (cs == 0) {
        double m = 0.0;
        mbgetmass(3, &m);
        mbmass(3, m);
        return;
    }
    if (cs == 3) dyn_test::derivs();
}

struct Snapshot {
    mbginput_t in;
    mbgstate_t st;
    mbglhs_t lhs;
    mbgrhs_t rhs;
    Snapshot() : in(mbginput), st(mbgstate), lhs(mbglhs), rhs(mbgrhs) {}
    bool same() const {
        return std::memcmp(&in, &mbginput, sizeof in) == 0 &&
               std::memcmp(&st, &mbgstate, sizeof st) == 0 &&
               std::memcmp(&lhs, &mbglhs, sizeof lhs) == 0 &&
               std::memcmp(&rhs, &mbgrhs, sizeof rhs) == 0;
    }
};

}  // namespace

TEST_F(DerivTest, CallingOrderOfEveryEntryPoint) {
    std::mt19937 rng(20);
    const State s = random_state(rng);
    for (const OrderCase &c : order_cases()) {
        for (int cs = 0; cs < 4; ++cs) {
            SCOPED_TRACE(c.name + " with callstate " + std::to_string(cs));
            reach(cs, s);
            ASSERT_EQ(mbginput.callstate, cs);
            ASSERT_EQ(stored_error(), 0);
            const Snapshot before;
            Outputs out;
            c.call(out);
            if (c.accepts[cs]) {
                const int err = stored_error();
                EXPECT_TRUE(err != 22 && err != 23 && err != 24) << "error " << err;
                // Only mbstate lifts the calling order from 0 or 1; a step
                // that would lift it does nothing there.
                const bool idle = c.does_nothing || (c.after >= 0 && cs < 2);
                EXPECT_EQ(mbginput.callstate, c.after < 0 || idle ? cs : c.after);
                if (idle) {
                    EXPECT_EQ(err, 0);
                    EXPECT_TRUE(out.untouched());
                    EXPECT_TRUE(before.same());
                }
            } else {
                EXPECT_EQ(stored_error(), c.refusal);
                EXPECT_EQ(stored_routine(), c.routine);
                EXPECT_TRUE(out.untouched());
                EXPECT_TRUE(before.same()) << "a refused call changed a record";
            }
        }
    }
}

// The queries and the inverse-dynamics routines only read: once mbderiv
// has made every lazy table current (and mbreac has filled its own), a call
// leaves every record as it was, bit for bit, a second call hands out the
// same bits, and nothing is written past the end of the output.
TEST_F(DerivTest, QueriesLeaveTheRecordsAsTheyWere) {
    std::mt19937 rng(29);
    const State s = random_state(rng);
    struct Query {
        const char *name;
        int written;  // entries of the output
        void (*call)(double *out);
    };
    static double accels[26];
    for (int i = 0; i < 26; ++i) accels[i] = 0.07 * (i - 9);
    const Query queries[] = {
        {"mbmassmat", 676, [](double *o) { mbmassmat(reinterpret_cast<double(*)[26]>(o)); }},
        {"mbfrcmat", 26, [](double *o) { mbfrcmat(o); }},
        {"mbfulltrq", 26,
         [](double *o) {
             double none[1] = {0.0};
             mbfulltrq(accels, none, o);
         }},
        {"mbcomptrq", 26, [](double *o) { mbcomptrq(accels, o); }},
        {"mbmulttrq", 26,
         [](double *o) {
             double none[1] = {0.0};
             mbmulttrq(none, o);
         }},
        {"mbequivht", 26, [](double *o) { mbequivht(o); }},
        {"mbacc", 3,
         [](double *o) {
             double p[3] = {0.02, -0.01, 0.03};
             mbacc(13, p, o);
         }},
        {"mbangacc", 3, [](double *o) { mbangacc(18, o); }},
        {"mbacc of the ground", 3,
         [](double *o) {
             double p[3] = {0.02, -0.01, 0.03};
             mbacc(-1, p, o);
         }},
        {"mbangacc of the ground", 3, [](double *o) { mbangacc(-1, o); }},
        {"mbgetht", 1, [](double *o) { mbgetht(12, 0, o); }},
        {"mbreac", 126,
         [](double *o) {
             mbreac(reinterpret_cast<double(*)[3]>(o), reinterpret_cast<double(*)[3]>(o + 63));
         }},
        {"mbmult", 1,
         [](double *o) {
             int count = -1, map[1] = {-1};
             double none[1] = {0.0};
             mbmult(none, &count, map);
             o[0] = count;
         }},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.name);
        testing_support::reset_model();
        init_and_set(s);
        std::mt19937 loads(30);
        apply_random_loads(loads);
        derivs();
        double reac[2][21][3];
        mbreac(reac[0], reac[1]);
        double first[700], second[700];
        std::fill(first, first + 700, sentinel);
        std::fill(second, second + 700, sentinel);
        const Snapshot before;
        q.call(first);
        q.call(second);
        EXPECT_TRUE(before.same());
        EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
        for (int i = q.written; i < 700; ++i) ASSERT_EQ(first[i], sentinel) << "entry " << i;
        EXPECT_EQ(stored_error(), 0);
    }
}

// ---- Parameter changes and the calling order --------------------------------

namespace {

constexpr int kOut = 1300;  // room for the largest output (mbmassmat, 676)
using Buffer = std::array<double, kOut>;

// Everything a route hands back: what the step that may lift the calling
// order and the step that reads wrote, the report each left behind, and
// the calling order at the end.
struct Outcome {
    Buffer lifted, read;
    int lift_report[2] = {0, 0}, read_report[2] = {0, 0};
    int callstate = -1;
    Outcome() {
        lifted.fill(sentinel);
        read.fill(sentinel);
    }
};

bool untouched(const Buffer &b) {
    for (double x : b)
        if (x != sentinel) return false;
    return true;
}

bool same_bits(const Outcome &a, const Outcome &b) {
    return std::memcmp(a.lifted.data(), b.lifted.data(), sizeof a.lifted) == 0 &&
           std::memcmp(a.read.data(), b.read.data(), sizeof a.read) == 0 &&
           std::equal(a.lift_report, a.lift_report + 2, b.lift_report) &&
           std::equal(a.read_report, a.read_report + 2, b.read_report) &&
           a.callstate == b.callstate;
}

// The report of the step just run; the record is emptied for the next.
void take_report(int (&report)[2]) {
    mberror(&report[0], &report[1]);
    mbclearerr();
}

struct Setter {
    const char *name;
    std::function<void()> call;
    int error;            // its own report: 19 where nothing can be set
    bool resets;          // sends the calling order back to 0
    bool changes_motion;  // the new value changes the accelerations
};

std::vector<Setter> setters() {
    return {
        {"mbgrav",
         [] {
             double g[3] = {0.4, -0.3, -9.0};
             mbgrav(g);
         },
         0, true, true},
        {"mbmass",
         [] {
             double m = 0.0;
             mbgetmass(20, &m);
             mbmass(20, 3.0 * m);
         },
         0, true, true},
        {"mbiner",
         [] {
             double i[3][3];
             mbgetiner(6, i);
             i[0][0] *= 1.5;
             i[1][1] *= 1.5;
             i[0][1] += 0.01;
             mbiner(6, i);
         },
         0, true, true},
        {"mbbtj",
         [] {
             double v[3];
             mbgetbtj(12, v);
             v[0] += 0.03;
             v[1] -= 0.02;
             v[2] += 0.05;
             mbbtj(12, v);
         },
         0, true, true},
        {"mbitj",
         [] {
             double v[3];
             mbgetitj(9, v);
             v[0] -= 0.04;
             v[1] += 0.02;
             v[2] += 0.01;
             mbitj(9, v);
         },
         0, true, true},
        {"mbpin",
         [] {
             double a[3] = {1.0, 0.0, 0.0};
             mbpin(5, 0, a);
         },
         19, true, false},
        {"mbpres", [] { mbpres(3, 0, 1); }, 19, false, false},
        {"mbconschg", [] { mbconschg(); }, 0, false, false},
        {"mbstab", [] { mbstab(0.5, 0.25); }, 0, false, false},
    };
}

// A step of a route and its refusal while no state is stored (routine 0:
// it reports nothing).
struct Step {
    const char *name;
    std::function<void(double *)> call;
    int routine, error;
};

double mult[4] = {1.0, 2.0, 3.0, 4.0};  // no multipliers act: never read
double accels[26], qdot_given[27], udot_given[26], speeds[26];
double point[3] = {0.01, -0.02, 0.03}, force[3] = {0.3, -0.1, 0.2}, torque[3] = {0.02, 0.01, -0.03};

void fill_inputs() {
    for (int i = 0; i < 26; ++i) {
        accels[i] = 0.05 * (i - 12);
        udot_given[i] = 0.03 * (7 - i);
        speeds[i] = 0.1 * ((i * 7) % 11) - 0.5;
    }
    for (int i = 0; i < 27; ++i) qdot_given[i] = 0.02 * (i - 13);
}

// The steps that could bring the calling order back to 2 or 3 without a new
// mbstate, each with what it writes itself.
std::vector<Step> lifts() {
    return {
        {"nothing", [](double *) {}, 0, 0},
        {"mbdoww", [](double *) { mbdoww(0); }, 0, 0},
        {"mblhs", [](double *) { mblhs(17); }, 17, 23},
        {"mbxudot0", [](double *o) { mbxudot0(17, o); }, 17, 23},
        {"mbxudotm", [](double *o) { mbxudotm(17, mult, o); }, 17, 23},
        {"mbrhs", [](double *) { mbrhs(); }, 0, 0},
    };
}

double (*rows3(double *o))[3] { return reinterpret_cast<double(*)[3]>(o); }

// Every public routine that hands out accelerations, the mass matrix, the
// force vector, inverse dynamics, reactions or the kinematics of the state.
std::vector<Step> reads() {
    return {
        {"mbderiv", [](double *o) { mbderiv(o, o + 27); }, 17, 23},
        {"mbudot0", [](double *o) { mbudot0(o); }, 66, 23},
        {"mbudotm", [](double *o) { mbudotm(mult, o); }, 67, 23},
        {"mbsetudot",
         [](double *o) {
             mbsetudot(accels);
             mbangacc(7, o);
             mbacc(9, point, o + 3);
             mbreac(rows3(o + 6), rows3(o + 69));
         },
         68, 23},
        {"mbresid",
         [](double *o) {
             mbresid(qdot_given, udot_given, mult, o);
             mbacc(14, point, o + 53);
         },
         16, 23},
        {"mbfulltrq", [](double *o) { mbfulltrq(accels, mult, o); }, 61, 23},
        {"mbcomptrq", [](double *o) { mbcomptrq(accels, o); }, 60, 23},
        {"mbmulttrq", [](double *o) { mbmulttrq(mult, o); }, 65, 23},
        {"mbequivht", [](double *o) { mbequivht(o); }, 56, 23},
        {"mbmassmat", [](double *o) { mbmassmat(reinterpret_cast<double(*)[26]>(o)); }, 57, 23},
        {"mbfrcmat", [](double *o) { mbfrcmat(o); }, 58, 23},
        {"loads",
         [](double *o) {
             mbhinget(7, 0, 0.5);
             mbpointf(11, point, force);
             mbbodyt(2, torque);
             mbderiv(o, o + 27);
         },
         10, 23},
        {"mbqdot", [](double *o) { mbqdot(o); }, 63, 23},
        {"mbu2qdot", [](double *o) { mbu2qdot(speeds, o); }, 64, 23},
        {"mbpsstate", [](double *o) { mbpsstate(o); }, 9, 23},
        {"mbpos", [](double *o) { mbpos(5, point, o); }, 21, 23},
        {"mbvel", [](double *o) { mbvel(11, point, o); }, 22, 23},
        {"mborient", [](double *o) { mborient(14, rows3(o)); }, 23, 23},
        {"mbangvel", [](double *o) { mbangvel(17, o); }, 24, 23},
        {"mbtrans", [](double *o) { mbtrans(3, point, 18, o); }, 25, 23},
        {"mbrel2cart", [](double *o) { mbrel2cart(12, 16, point, o, o + 3); }, 59, 23},
        {"mbmom", [](double *o) { mbmom(o, o + 3, o + 6); }, 19, 23},
        {"mbsys", [](double *o) { mbsys(o, o + 1, rows3(o + 4)); }, 20, 23},
        {"mbacc", [](double *o) { mbacc(9, point, o); }, 32, 24},
        {"mbangacc", [](double *o) { mbangacc(20, o); }, 33, 24},
        {"mbgetht", [](double *o) { mbgetht(7, 0, o); }, 30, 24},
        {"mbreac", [](double *o) { mbreac(rows3(o), rows3(o + 63)); }, 31, 24},
        {"mbmult",
         [](double *o) {
             int count = -1, map[1] = {-1};
             mbmult(mult, &count, map);
             if (count != -1) o[0] = count;
         },
         34, 24},
    };
}

// What comes between the parameter change and the route: nothing, mbinit,
// or mbinit and mbstate with the stored time, coordinates and speeds.
enum class Between { nothing, init, init_and_state };

struct Scene {
    Between between;
    bool derived;  // mbderiv ran before the change
};

// A run with state s and loads, mbderiv if the scene says so, the change,
// what comes between, then the two steps. With changed_first the
// parameter changes before mbinit: the fresh evaluation of the same calls.
Outcome run(const State &s, const Setter *change, const Scene &scene, const Step &lift,
            const Step &read, bool changed_first) {
    testing_support::reset_model();
    if (change && changed_first) {
        change->call();
        mbclearerr();
    }
    mbinit();
    dyn_test::set_state(s);
    std::mt19937 rng(31);
    apply_random_loads(rng);
    if (scene.derived) dyn_test::derivs();
    if (change && !changed_first) {
        change->call();
        EXPECT_EQ(stored_error(), change->error) << change->name;
        mbclearerr();
    }
    if (scene.between != Between::nothing) mbinit();
    if (scene.between == Between::init_and_state) {
        State stored;
        stored.t = mbgstate.statetime;
        std::memcpy(stored.q, mbgstate.q, sizeof stored.q);
        std::memcpy(stored.u, mbgstate.u, sizeof stored.u);
        dyn_test::set_state(stored);
    }
    EXPECT_EQ(stored_error(), 0);
    Outcome o;
    lift.call(o.lifted.data());
    take_report(o.lift_report);
    read.call(o.read.data());
    take_report(o.read_report);
    o.callstate = mbginput.callstate;
    return o;
}

}  // namespace

// After every parameter change, whatever lies between it and a public
// routine that reads the state or the dynamics, that routine gives exactly
// what the same calls give on a model that had the new value from the start,
// or refuses under its own number. Only mbstate may bring the calling order
// back from 0 (changed parameters) or 1 (initialised, no state stored): the
// tables it forms belong to the parameters and the loads of their own time.
TEST_F(DerivTest, EveryRouteAfterAParameterChangeIsFreshOrRefused) {
    fill_inputs();
    std::mt19937 rng(25);
    State s = random_state(rng);
    // Euler parameters of exactly unit length, so that a new stabilisation
    // gain adds exactly nothing to the rates.
    s.q[3] = 0.5, s.q[4] = -0.5, s.q[5] = 0.5, s.q[26] = 0.5;

    // With mbstate between, only after a run without mbderiv: mbrhs turns
    // whatever udot the record holds into accelerations, and after mbderiv
    // that is the udot of the old parameters.
    const Scene scenes[] = {{Between::nothing, false}, {Between::nothing, true},
                            {Between::init, false},    {Between::init, true},
                            {Between::init_and_state, false}};
    const std::vector<Step> lift_steps = lifts();
    const std::vector<Step> read_steps = reads();
    for (const Setter &change : setters()) {
        for (const Scene &scene : scenes) {
            // The calling order when the route starts.
            int open = scene.derived ? 3 : 2;
            if (scene.between == Between::init) open = 1;
            if (scene.between == Between::nothing && change.resets) open = 0;
            for (const Step &lift : lift_steps)
                for (const Step &read : read_steps) {
                    const Outcome got = run(s, &change, scene, lift, read, false);
                    const std::string what = std::string(change.name) + ", then " +
                                             (scene.between == Between::nothing ? ""
                                              : scene.between == Between::init
                                                  ? "mbinit, "
                                                  : "mbinit and mbstate, ") +
                                             lift.name + ", " + read.name +
                                             (scene.derived ? " (after mbderiv)" : "");
                    if (open < 2) {
                        const bool refused =
                            got.lift_report[0] == lift.routine &&
                            got.lift_report[1] == lift.error && untouched(got.lifted) &&
                            got.read_report[0] == read.routine &&
                            got.read_report[1] == read.error && untouched(got.read) &&
                            got.callstate == open;
                        EXPECT_TRUE(refused)
                            << what << ": not refused; reports (" << got.lift_report[0] << ", "
                            << got.lift_report[1] << ") and (" << got.read_report[0] << ", "
                            << got.read_report[1] << "), callstate " << got.callstate;
                    } else {
                        const Outcome fresh = run(s, &change, scene, lift, read, true);
                        EXPECT_TRUE(same_bits(got, fresh)) << what << ": not the fresh result";
                    }
                }
        }
        // The new values matter: once mbstate has run again, the accelerations
        // are not those of before the change.
        if (change.changes_motion) {
            const Scene again{Between::init_and_state, false};
            const Outcome before = run(s, nullptr, again, lift_steps[0], read_steps[0], false);
            const Outcome after = run(s, &change, again, lift_steps[0], read_steps[0], false);
            EXPECT_NE(std::memcmp(before.read.data() + 27, after.read.data() + 27,
                                  26 * sizeof(double)),
                      0)
                << change.name << " left the accelerations as they were";
        }
    }
}

// Every routine of the equations of motion works with the parameters as
// set, not with the compiled-in ones: after each kind of change the
// routines that form their results by separate sweeps still agree with one
// another and with Newton's law for the whole robot, whose mass and gravity
// the getters report.
TEST_F(DerivTest, EveryRoutineWorksWithTheParametersAsSet) {
    struct Change {
        const char *name;
        void (*apply)();
    };
    const Change changes[] = {
        {"gravity",
         [] {
             double g[3] = {0.8, -1.3, -7.1};
             mbgrav(g);
         }},
        {"mass of body 13", [] { mbmass(13, 0.41); }},
        {"mass of body 0", [] { mbmass(0, 0.55); }},
        {"inertia of body 4",
         [] {
             double i[3][3] = {{3e-4, 2e-5, -1e-5}, {2e-5, 1e-4, 3e-5}, {-1e-5, 3e-5, 2.5e-4}};
             mbiner(4, i);
         }},
        {"body-to-joint of joint 9",
         [] {
             double v[3] = {0.03, -0.02, 0.025};
             mbbtj(9, v);
         }},
        {"inboard-to-joint of joint 15",
         [] {
             double v[3] = {-0.02, 0.015, -0.07};
             mbitj(15, v);
         }},
        {"body-to-joint of joint 0",
         [] {
             double v[3] = {0.02, 0.01, -0.06};
             mbbtj(0, v);
         }},
    };
    std::mt19937 rng(26);
    const State s = random_state(rng);
    State rest = s;
    for (double &x : rest.u) x = 0.0;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        testing_support::reset_model();
        change.apply();
        ASSERT_EQ(stored_error(), 0);
        mbinit();
        set_state(s);
        std::mt19937 loads(27);
        apply_random_loads(loads);
        const Mat26 m = mass_matrix();
        const Derivs d = derivs();
        ASSERT_EQ(stored_error(), 0);
        const double scale = 1.0 + norm_inf(m) * max_abs(d.udot.data(), 26);

        // Inverse dynamics of the solved accelerations: zero.
        double res[53], none[1] = {0.0};
        Derivs given = d;
        mbresid(given.qdot.data(), given.udot.data(), none, res);
        for (int i = 0; i < 26; ++i) EXPECT_NEAR(res[27 + i], 0.0, 1e-11 * scale) << "speed " << i;

        // The base joint transmits only the loads applied across it.
        double force[21][3], torque[21][3], f0[3];
        mbreac(force, torque);
        mbtrans(-1, &mbgstate.apphtrq[0], 0, f0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(force[0][c], f0[c], 1e-10 * scale) << c;
            EXPECT_NEAR(torque[0][c], mbgstate.apphtrq[3 + c], 1e-10 * scale) << c;
        }

        // Newton for the whole robot, from the accelerations of the mass
        // centres and the parameters as the getters give them back.
        double g[3], sum[3] = {0, 0, 0}, external[3], zero[3] = {0, 0, 0};
        mbgetgrav(g);
        for (int c = 0; c < 3; ++c) external[c] = mbgstate.apphtrq[c];
        for (int b = 0; b < 21; ++b) {
            double mb, a[3], f[3];
            mbgetmass(b, &mb);
            mbacc(b, zero, a);
            mbtrans(b, mbgstate.appfrc[b], -1, f);
            for (int c = 0; c < 3; ++c) {
                sum[c] += mb * a[c];
                external[c] += mb * g[c] + f[c];
            }
        }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], external[c], 1e-11 * scale) << c;

        // At rest the equivalent hinge torques are the force vector.
        set_state(rest);
        apply_random_loads(loads);
        Vec26 eq{};
        mbequivht(eq.data());
        const Vec26 f = force_vector();
        for (int r = 0; r < 26; ++r)
            EXPECT_NEAR(eq[r], f[r], 1e-12 * (1.0 + max_abs(f.data(), 26))) << "speed " << r;
        EXPECT_EQ(stored_error(), 0);
    }
}

// Argument checks come before the calling-order test.
TEST_F(DerivTest, QueriesCheckTheirArgumentsFirst) {
    std::mt19937 rng(21);
    const State s = random_state(rng);
    struct Bad {
        std::function<void(double *)> call;
        int routine, error;
    };
    const std::vector<Bad> bad = {
        {[](double *o) {
             double p[3] = {};
             mbacc(21, p, o);
         },
         32, 15},
        {[](double *o) {
             double p[3] = {};
             mbacc(-2, p, o);
         },
         32, 15},
        {[](double *o) { mbangacc(21, o); }, 33, 15},
        {[](double *o) { mbangacc(-2, o); }, 33, 15},
        {[](double *o) { mbgetht(0, -1, o); }, 30, 17},
        {[](double *o) { mbgetht(21, 0, o); }, 30, 16},
        {[](double *o) { mbgetht(-1, 0, o); }, 30, 16},
        {[](double *o) { mbgetht(0, 7, o); }, 30, 17},
        {[](double *o) { mbgetht(3, 1, o); }, 30, 18},
    };
    for (int cs : {2, 3}) {
        for (size_t i = 0; i < bad.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i) + " callstate " + std::to_string(cs));
            reach(cs, s);
            double out[3] = {sentinel, sentinel, sentinel};
            bad[i].call(out);
            EXPECT_EQ(stored_error(), bad[i].error);
            EXPECT_EQ(stored_routine(), bad[i].routine);
            EXPECT_EQ(out[0], sentinel);
            EXPECT_EQ(out[2], sentinel);
        }
    }
}

// ---- Conservation laws along the motion -------------------------------------

namespace {

struct Momentum {
    double lin[3], ang[3], kin;
};

Momentum momentum_at(const State &s) {
    dyn_test::set_state(s);
    Momentum m{};
    mbmom(m.lin, m.ang, &m.kin);
    return m;
}

void ground_vec(int body, const double v[3], double out[3]) {
    double in[3] = {v[0], v[1], v[2]};
    mbtrans(body, in, -1, out);
}

}  // namespace

// Newton and Euler for the whole robot: the central differences of its
// linear and angular momentum (about the system mass centre) along the
// computed motion equal the external loads; the internal hinge torques and
// the point forces' reactions cancel.
TEST_F(DerivTest, MomentumChangesByTheExternalLoads) {
    std::mt19937 rng(22);
    const double h = 1e-5;
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        const State s = random_state(rng, 0.5);
        init_and_set(s);
        apply_random_loads(rng);
        const Derivs d = derivs();
        ASSERT_EQ(stored_error(), 0);

        double total_mass = 0.0, cm[3], inertia[3][3];
        mbsys(&total_mass, cm, inertia);
        double force[3], torque[3];
        for (int c = 0; c < 3; ++c) {
            force[c] = total_mass * mbginput.grav[c] + mbgstate.apphtrq[c];
            torque[c] = 0.0;
        }
        // The base joint's forces act at its point, its torques about body 0's axes.
        double joint0[3], zero[3] = {0, 0, 0};
        mbpos(0, mbginput.btj[0], joint0);
        double arm[3], mom[3], hb[3];
        for (int c = 0; c < 3; ++c) arm[c] = joint0[c] - cm[c];
        mbvcross(arm, &mbgstate.apphtrq[0], mom);
        ground_vec(0, &mbgstate.apphtrq[3], hb);
        for (int c = 0; c < 3; ++c) torque[c] += mom[c] + hb[c];
        for (int b = 0; b < 21; ++b) {
            double f[3], t[3], pos[3];
            ground_vec(b, mbgstate.appfrc[b], f);
            ground_vec(b, mbgstate.apptrq[b], t);
            mbpos(b, zero, pos);
            for (int c = 0; c < 3; ++c) arm[c] = pos[c] - cm[c];
            mbvcross(arm, f, mom);
            for (int c = 0; c < 3; ++c) {
                force[c] += f[c];
                torque[c] += t[c] + mom[c];
            }
        }

        const Momentum plus = momentum_at(advanced(s, d, h));
        const Momentum minus = momentum_at(advanced(s, d, -h));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR((plus.lin[c] - minus.lin[c]) / (2 * h), force[c], 1e-6) << c;
            EXPECT_NEAR((plus.ang[c] - minus.ang[c]) / (2 * h), torque[c], 1e-6) << c;
        }
    }
}

// The kinetic energy changes by the power of gravity and of the generalized
// forces on every axis.
TEST_F(DerivTest, KineticEnergyChangesByThePowerOfTheLoads) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> load(-0.2, 0.2);
    const double h = 1e-5;
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        const State s = random_state(rng, 0.5);
        init_and_set(s);
        for (int axis = 0; axis < 6; ++axis) mbhinget(0, axis, load(rng));
        for (int j = 1; j < 21; ++j) mbhinget(j, 0, 0.1 * load(rng));
        double power = 0.0;
        for (int r = 0; r < 26; ++r) power += mbgstate.apphtrq[r] * s.u[r];
        double lin[3], ang[3], kin;
        mbmom(lin, ang, &kin);
        power += mbvdot(mbginput.grav, lin);
        const Derivs d = derivs();
        const Momentum plus = momentum_at(advanced(s, d, h));
        const Momentum minus = momentum_at(advanced(s, d, -h));
        EXPECT_NEAR((plus.kin - minus.kin) / (2 * h), power, 1e-6);
    }
}
