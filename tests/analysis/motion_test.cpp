// Motion integration of the robot: invariants of the free motion, the step
// kept between calls, the fixed step, and evaluations the model refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "mbanalysis.h"
#include "analysis/guarded_memory.h"
#include "model/fixture.h"

namespace {

std::vector<double> uforce_times;  // time of every evaluation
bool reset_gravity = false;        // make the next evaluation refused
int uforce_mismatches = 0;         // calls not handed the state just given to mbstate

}  // namespace

void mbuforce(double t, double q[27], double u[26]) {
    uforce_times.push_back(t);
    // After an accepted mbstate the user's routine gets that time and state.
    if (mbginput.callstate == 2 &&
        (t != mbgstate.statetime || std::memcmp(q, mbgstate.q, sizeof mbgstate.q) != 0 ||
         std::memcmp(u, mbgstate.u, sizeof mbgstate.u) != 0))
        ++uforce_mismatches;
    if (reset_gravity) {
        double g[3] = {0.0, 0.0, -9.8};
        mbgrav(g);  // sends the model back to before mbinit
        reset_gravity = false;
    }
}

namespace {

using testing_support::State;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void pack(const State &s, double y[53]) {
    std::memcpy(y, s.q, sizeof s.q);
    std::memcpy(y + 27, s.u, sizeof s.u);
}

struct Invariants {
    double lin[3], ang[3];
    double energy;  // kinetic plus potential -M g.c
};

// At the model's stored state.
Invariants invariants() {
    Invariants v{};
    double kinetic = 0.0, mass = 0.0, centre[3], inertia[3][3];
    mbmom(v.lin, v.ang, &kinetic);
    mbsys(&mass, centre, inertia);
    double g[3];
    mbgetgrav(g);
    v.energy = kinetic - mass * (g[0] * centre[0] + g[1] * centre[1] + g[2] * centre[2]);
    return v;
}

double norm3(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

class Motion : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        uforce_times.clear();
        reset_gravity = false;
        uforce_mismatches = 0;
    }
    void TearDown() override { EXPECT_EQ(uforce_mismatches, 0); }
};

// Drift of the invariants along a free motion of the robot.
struct Drift {
    double energy = 0.0, lin = 0.0, ang = 0.0;
    double steps = 0.0;  // an upper bound: every step costs 5 evaluations or more
    double energy_scale = 0.0, momentum_scale = 0.0;
};

Drift free_motion(bool gravity, double tol) {
    testing_support::reset_model();
    uforce_times.clear();
    if (!gravity) {
        double g0[3] = {0.0, 0.0, 0.0};
        mbgrav(g0);
    }
    mbinit();
    std::mt19937 rng(gravity ? 3 : 4);
    const State s = testing_support::random_state(rng, 0.5);
    double y[53], ydot[53];
    pack(s, y);
    mbstate(s.t, const_cast<double *>(s.q), const_cast<double *>(s.u));
    const Invariants start = invariants();
    double t = s.t;
    int first = 1, code = -1;
    Drift d;
    for (int k = 0; k < 30; ++k) {
        mbmotion(&t, y, ydot, 0.1, 0.0, tol, &first, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(first, 0);
        EXPECT_NEAR(t, s.t + 0.1 * (k + 1), 1e-13);
        const Invariants now = invariants();
        d.energy = std::fmax(d.energy, std::fabs(now.energy - start.energy));
        double dl[3], da[3];
        for (int i = 0; i < 3; ++i) {
            dl[i] = now.lin[i] - start.lin[i];
            da[i] = now.ang[i] - start.ang[i];
        }
        d.lin = std::fmax(d.lin, norm3(dl));
        d.ang = std::fmax(d.ang, norm3(da));
        // Per step an entry moves by at most about tol times its size: the
        // energy (quadratic in the speeds, linear in the heights) by about
        // tol (2 T + M g (|c| + 1)), the momenta by tol times their
        // mass-weighted speeds.
        double kinetic = 0.0, lin[3], ang[3], mass = 0.0, centre[3], inertia[3][3];
        mbmom(lin, ang, &kinetic);
        mbsys(&mass, centre, inertia);
        double umax = 0.1;
        for (int i = 27; i < 53; ++i) umax = std::fmax(umax, std::fabs(y[i]));
        d.energy_scale = std::fmax(d.energy_scale,
                                   2.0 * kinetic + mass * 9.8 * (norm3(centre) + 1.0));
        d.momentum_scale = std::fmax(d.momentum_scale, mass * umax * (norm3(centre) + 1.0));
    }
    d.steps = uforce_times.size() / 5.0;
    EXPECT_EQ(testing_support::stored_error(), 0);
    // The model is left at the returned state, after a derivative pass.
    EXPECT_EQ(mbginput.callstate, 3);
    EXPECT_EQ(std::memcmp(mbgstate.q, y, sizeof mbgstate.q), 0);
    EXPECT_EQ(mbgstate.statetime, t);
    return d;
}

TEST_F(Motion, FreeMotionKeepsEnergyAndMomentum) {
    // Three seconds from a state with nonzero speeds: under gravity the
    // energy is kept, without it also both momenta. Each drift stays within
    // the sum of the per-step bounds and shrinks with the tolerance.
    for (bool gravity : {true, false}) {
        const double coarse_tol = 1e-5, fine_tol = 1e-9;
        const Drift coarse = free_motion(gravity, coarse_tol);
        const Drift fine = free_motion(gravity, fine_tol);
        for (const auto &[d, tol] : {std::pair{coarse, coarse_tol}, std::pair{fine, fine_tol}}) {
            EXPECT_LE(d.energy, d.steps * tol * d.energy_scale) << gravity << " " << tol;
            if (!gravity) {
                EXPECT_LE(d.lin, d.steps * tol * d.momentum_scale) << tol;
                EXPECT_LE(d.ang, d.steps * tol * d.momentum_scale) << tol;
            }
        }
        EXPECT_LT(fine.energy, 1e-2 * coarse.energy) << gravity;
        if (!gravity) {
            EXPECT_LT(fine.lin, 1e-2 * coarse.lin);
            EXPECT_LT(fine.ang, 1e-2 * coarse.ang);
        }
    }
}

TEST_F(Motion, FirstCallAndTheKeptStep) {
    mbinit();
    std::mt19937 rng(7);
    const State s = testing_support::random_state(rng, 0.5);
    const double tol = 1e-10, dt = 0.1;

    // Reference: the integrator driven directly, starting with step dt.
    double yr[53], ydr[53], work[318], tr = s.t, stepr = dt, params[1] = {0.0};
    int coder = -1, worstr = -1, status = 0;
    pack(s, yr);
    mbmotfunc(tr, yr, ydr, params, &status);
    ASSERT_EQ(status, 0);
    mbvinteg(mbmotfunc, &tr, yr, ydr, params, dt, &stepr, 53, tol, work, &coder, &worstr);
    ASSERT_EQ(coder, 0);
    ASSERT_LT(stepr, dt / 4);  // a step well inside the interval

    // First call: statedot garbage, formed by the routine itself.
    double y[53], ydot[53], t = s.t;
    int first = 1, code = -1;
    pack(s, y);
    for (double &v : ydot) v = nan;
    mbmotion(&t, y, ydot, dt, 123.0, tol, &first, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(t, s.t + dt);
    EXPECT_EQ(std::memcmp(y, yr, sizeof y), 0);
    EXPECT_EQ(std::memcmp(ydot, ydr, sizeof ydot), 0);

    // Second call: it starts with the kept step, not with dt.
    uforce_times.clear();
    mbmotion(&t, y, ydot, dt, 0.0, tol, &first, &code);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(uforce_times.empty());
    EXPECT_NEAR(uforce_times.front(), s.t + dt + stepr / 3.0, 1e-15);

    // dt = 0 refreshes statedot at t and changes nothing else.
    double before[53];
    std::memcpy(before, y, sizeof y);
    const double tkeep = t;
    for (double &v : ydot) v = nan;
    mbmotion(&t, y, ydot, 0.0, 0.0, tol, &first, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(t, tkeep);
    EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);
    double qd[27], ud[26];
    mbderiv(qd, ud);
    EXPECT_EQ(std::memcmp(ydot, qd, sizeof qd), 0);
    EXPECT_EQ(std::memcmp(ydot + 27, ud, sizeof ud), 0);
    EXPECT_EQ(testing_support::stored_error(), 0);  // the stamps agree
}

TEST_F(Motion, KeptStepNotPositiveStartsFromDt) {
    mbinit();
    std::mt19937 rng(21);
    const State s = testing_support::random_state(rng, 0.5);
    // A first call over an interval that is not positive (NaN is not) keeps
    // that interval as the step and only forms statedot.
    for (double first_dt : {-0.1, 0.0, -std::numeric_limits<double>::infinity(), nan}) {
        SCOPED_TRACE(first_dt);
        double y[53], ydot[53], before[53], t = s.t;
        int first = 1, code = -1;
        pack(s, y);
        std::memcpy(before, y, sizeof y);
        mbmotion(&t, y, ydot, first_dt, 0.0, 1e-8, &first, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(t, s.t);
        EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);

        // The next call finds the kept step not positive and starts from its
        // own interval (stretched to end exactly there), not from the minimum
        // step.
        uforce_times.clear();
        mbmotion(&t, y, ydot, 0.1, 0.0, 1e-8, &first, &code);
        EXPECT_EQ(code, 0);
        ASSERT_FALSE(uforce_times.empty());
        const double h = (s.t + 0.1) - s.t;
        EXPECT_EQ(uforce_times.front(), s.t + h / 3.0);
        EXPECT_EQ(t, s.t + 0.1);
    }
}

TEST_F(Motion, FixedStep) {
    mbinit();
    std::mt19937 rng(9);
    const State s = testing_support::random_state(rng, 0.5);
    double y[53], ydot[53], t = s.t, errmax = -1.0;
    int first = 1, code = -1;
    pack(s, y);
    for (double &v : ydot) v = nan;
    mbfmotion(&t, y, ydot, 0.01, 0.0, &first, &errmax, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(t, s.t + 0.01);
    EXPECT_GT(errmax, 0.0);
    // statedot belongs to the new state, where the model was left.
    double qd[27], ud[26];
    EXPECT_EQ(std::memcmp(mbgstate.q, y, sizeof mbgstate.q), 0);
    mbderiv(qd, ud);
    EXPECT_EQ(std::memcmp(ydot, qd, sizeof qd), 0);
    EXPECT_EQ(std::memcmp(ydot + 27, ud, sizeof ud), 0);

    // Against a tight variable-step run over the same step: each entry off
    // by about its error estimate (relative above 0.1, tenfold absolute
    // below), which errmax bounds.
    double yv[53], ydv[53], tv = s.t;
    int firstv = 1;
    pack(s, yv);
    mbmotion(&tv, yv, ydv, 0.01, 0.0, 1e-13, &firstv, &code);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < 53; ++i)
        EXPECT_NEAR(y[i], yv[i], 10.0 * errmax * std::fmax(std::fabs(yv[i]), 0.1) + 1e-12) << i;

    // dt <= 0: state and time kept, errmax 0, statedot refreshed.
    for (double dt : {0.0, -0.5}) {
        double before[53];
        std::memcpy(before, y, sizeof y);
        const double tkeep = t;
        for (double &v : ydot) v = nan;
        errmax = -1.0;
        mbfmotion(&t, y, ydot, dt, 0.0, &first, &errmax, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(errmax, 0.0);
        EXPECT_EQ(t, tkeep);
        EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);
        mbstate(t, y, y + 27);
        mbderiv(qd, ud);
        EXPECT_EQ(std::memcmp(ydot + 27, ud, sizeof ud), 0);
    }
    EXPECT_EQ(testing_support::stored_error(), 0);
}

TEST_F(Motion, NothingPastTheStateArrays) {
    // Both integrations read and write the 53 entries of the state and of
    // its derivative and nothing after them: each array ends where the
    // accessible memory ends. The results are those of ordinary arrays.
    mbinit();
    std::mt19937 rng(17);
    const State s = testing_support::random_state(rng, 0.5);
    double start[53];
    pack(s, start);
    testing_support::GuardedDoubles y(53), ydot(53);
    ASSERT_NE(y.data(), nullptr);
    ASSERT_NE(ydot.data(), nullptr);
    for (bool fixed_step : {false, true}) {
        SCOPED_TRACE(fixed_step ? "mbfmotion" : "mbmotion");
        double ya[53], yda[53];
        std::memcpy(ya, start, sizeof ya);
        y.fill(start);
        double t = s.t, ta = s.t, errmax = 0.0;
        int first = 1, firsta = 1, code = -1, codea = -1;
        if (fixed_step) {
            mbfmotion(&t, y.data(), ydot.data(), 0.01, 0.0, &first, &errmax, &code);
            mbfmotion(&ta, ya, yda, 0.01, 0.0, &firsta, &errmax, &codea);
        } else {
            mbmotion(&t, y.data(), ydot.data(), 0.05, 0.0, 1e-8, &first, &code);
            mbmotion(&ta, ya, yda, 0.05, 0.0, 1e-8, &firsta, &codea);
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(t, ta);
        EXPECT_EQ(std::memcmp(y.data(), ya, sizeof ya), 0);
        EXPECT_EQ(std::memcmp(ydot.data(), yda, sizeof yda), 0);
    }
}

TEST_F(Motion, RefusedEvaluationsAreReportedAsFailures) {
    std::mt19937 rng(13);
    const State s = testing_support::random_state(rng, 0.5);
    double y[53], ydot[54], before[53];  // ydot: 53 entries and a guard
    pack(s, y);
    std::memcpy(before, y, sizeof y);

    // No mbinit: every evaluation is refused.
    int status = 0;
    for (double &v : ydot) v = nan;
    ydot[53] = 7.0;
    mbmotfunc(s.t, y, ydot, nullptr, &status);
    EXPECT_EQ(status, 1);
    for (int i = 0; i < 53; ++i) EXPECT_EQ(ydot[i], 0.0) << i;
    EXPECT_EQ(ydot[53], 7.0);
    EXPECT_EQ(testing_support::stored_error(), 22);  // the record is kept
    EXPECT_EQ(testing_support::stored_routine(), 8);

    double t = s.t;
    int first = 1, code = -1;
    mbmotion(&t, y, ydot, 0.1, 0.0, 1e-8, &first, &code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(t, s.t);
    EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);
    for (int i = 0; i < 53; ++i) EXPECT_EQ(ydot[i], 0.0) << i;
    EXPECT_EQ(ydot[53], 7.0);

    double errmax = -1.0;
    first = 1;
    mbfmotion(&t, y, ydot, 0.1, 0.0, &first, &errmax, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);

    // An accepted evaluation sets the status to 0, whatever it held.
    mbinit();
    status = 7;
    mbmotfunc(s.t, y, ydot, nullptr, &status);
    EXPECT_EQ(status, 0);

    // A parameter changed during the motion: the step that meets it fails
    // and the motion stops at the last point the model accepted.
    t = s.t;
    first = 1;
    mbmotion(&t, y, ydot, 0.1, 0.0, 1e-8, &first, &code);
    ASSERT_EQ(code, 0);
    std::memcpy(before, y, sizeof y);
    const double tkeep = t;
    reset_gravity = true;
    mbmotion(&t, y, ydot, 0.1, 0.0, 1e-8, &first, &code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(t, tkeep);
    EXPECT_EQ(std::memcmp(y, before, sizeof y), 0);
}

}  // namespace
