// Derivative pass and the calling order of the equations of motion.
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
    std::mt19937 rng(24);
    for (int trial = 0; trial < 4; ++trial) {
        testing_support::reset_model();
        init_and_set(random_state(rng));
        const Derivs d = derivs();
        double work[26], x[26];
        mbldubslv(26, 26, mbginput.mmmap, work, &mbglhs.mmlow[0][0], mbglhs.mmdinv, mbgrhs.fs,
                  x);
        EXPECT_EQ(std::memcmp(x, d.udot.data(), sizeof x), 0);
    }

    // Any other map (never written by the model) goes through the library.
    testing_support::reset_model();
    for (int i = 0; i < 26; ++i) mbginput.mmmap[i] = 25 - i;
    init_and_set(random_state(rng));
    const Derivs d = derivs();
    double work[26], x[26];
    mbldubslv(26, 26, mbginput.mmmap, work, &mbglhs.mmlow[0][0], mbglhs.mmdinv, mbgrhs.fs, x);
    EXPECT_EQ(std::memcmp(x, d.udot.data(), sizeof x), 0);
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

// After a parameter change, mbinit followed by mbdoww lets mbderiv run
// without a new mbstate. The accelerations must come from tables formed
// with the new parameters, not from the old ones or from the partial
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
    EXPECT_EQ(mbginput.callstate, 2);
    EXPECT_EQ(mbginput.wwdone, 1);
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
// setter already marks every derived table stale, so the new mass is used.
TEST_F(DerivTest, ParameterChangeLeavesNoStaleTables) {
    std::mt19937 rng(23);
    const State s = random_state(rng);
    init_and_set(s);
    const Derivs old = derivs();

    double m20 = 0.0;
    mbgetmass(20, &m20);
    mbmass(20, 3.0 * m20);
    EXPECT_EQ(mbginput.callstate, 0);
    EXPECT_EQ(mbginput.mmdone, 0);
    EXPECT_EQ(mbginput.mmldudone, 0);
    EXPECT_EQ(mbginput.fs0done, 0);
    mbdoww(0);
    const Derivs after = derivs();
    ASSERT_EQ(stored_error(), 0);

    mbinit();
    init_and_set(s);
    const Derivs fresh = derivs();
    EXPECT_EQ(std::memcmp(after.udot.data(), fresh.udot.data(), sizeof fresh.udot), 0);
    EXPECT_NE(std::memcmp(old.udot.data(), after.udot.data(), sizeof old.udot), 0);
}

// ---- Calling order ----------------------------------------------------------

namespace {

constexpr double sentinel = 12345.0;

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
        mk("mblhs", [](Outputs &) { mblhs(17); }, 0, 0, any, 2),
        mk("mbxudot0", [](Outputs &o) { mbxudot0(17, o.d); }, 0, 0, any, 2),
        mk("mbxudotm", [](Outputs &o) { mbxudotm(17, o.d + 100, o.d); }, 0, 0, any, 2),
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
                EXPECT_EQ(mbginput.callstate, c.after < 0 ? cs : c.after);
                if (c.does_nothing) {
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
