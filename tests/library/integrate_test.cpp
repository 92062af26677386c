// Kutta-Merson integrators against known solutions and the step-control rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mbsupport.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.14159265358979323846;

// Every evaluation, as the integrator asked for it.
struct Call {
    double t;
    double y0;
};
std::vector<Call> calls;

// What the test derivative routines do beyond their formula.
double jump_time = 0.0;    // start of a forcing, a failure or a blow-up
double jump_size = 0.0;    // height of a forcing step
int fail_status = 0;       // status reported past jump_time

// Thrown from a derivative routine once a call has gone on far longer than
// any run here needs: an integration that never ends fails its test.
struct Runaway : std::runtime_error {
    Runaway() : std::runtime_error("the integration never returned") {}
};
constexpr size_t max_calls = 1000000;

void record(double t, const double y[]) {
    if (calls.size() >= max_calls) throw Runaway{};
    calls.push_back({t, y[0]});
}

// y' = -y, componentwise.
void decay(double t, double y[], double ydot[], double params[], int *status) {
    record(t, y);
    const int n = static_cast<int>(params[0]);
    for (int i = 0; i < n; ++i) ydot[i] = -y[i];
    *status = 0;
}

// Harmonic oscillator y0' = y1, y1' = -y0.
void oscillator(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = y[1];
    ydot[1] = -y[0];
    *status = 0;
}

// y' = 1 + 2t - 3t^2 + 4t^3: a cubic in t, which the fifth-order combination
// (Simpson's rule here) integrates exactly.
void cubic(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = 1.0 + 2.0 * t - 3.0 * t * t + 4.0 * t * t * t;
    *status = 0;
}

void still(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = 0.0;
    *status = 0;
}

// Rate 0 before jump_time and jump_size from it on.
void step_forcing(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = t >= jump_time ? jump_size : 0.0;
    *status = 0;
}

// A rate that flips sign at every evaluation: no step, however short, has a
// small error estimate.
void chattering(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = calls.size() % 2 ? jump_size : -jump_size;
    *status = 0;
}

// y' = 1, with the evaluation failing past jump_time.
void failing(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = 1.0;
    *status = t > jump_time ? fail_status : 0;
}

// y' = (1, 1) that turns NaN past jump_time, reported as success.
void blowing_up(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = t > jump_time ? nan : 1.0;
    ydot[1] = 1.0;
    *status = 0;
}

// Success told by leaving the status as it was found: y' = 1, and the rate
// of `chattering`.
void silent(double t, double y[], double ydot[], double *, int *) {
    record(t, y);
    ydot[0] = 1.0;
}
void silent_chattering(double t, double y[], double ydot[], double *, int *) {
    record(t, y);
    ydot[0] = calls.size() % 2 ? jump_size : -jump_size;
}

// Merson's combinations for y' = z y / h: the fourth-order value
// 1 + z + z^2/2 + z^3/6 + z^4/24 and the final one, which adds z^5/144.
double p4(double z) { return 1.0 + z * (1.0 + z * (0.5 + z * (1.0 / 6.0 + z / 24.0))); }
double p5(double z) { return p4(z) + std::pow(z, 5) / 144.0; }

class Integrator : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        jump_time = jump_size = 0.0;
        fail_status = 0;
    }
};

TEST_F(Integrator, OneStepOfLinearDecayIsMersonsPolynomial) {
    // Component 0 is judged by its relative error, component 1 (at most 0.1)
    // by ten times its absolute error.
    for (double h : {0.5, 0.2, -0.3}) {
        double y[2] = {1.0, 0.05};
        double ydot0[2] = {-1.0, -0.05};
        double params[1] = {2};
        double ynew[2], work[4], errvec[2], errmax = -1.0;
        int worst = -1;
        mbrk4m(decay, 0.25, y, ydot0, params, h, ynew, 2, work, errvec, &errmax, &worst);
        const double z = -h;
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(ynew[i], y[i] * p5(z), 4e-16) << h;
        const double e0 = 0.2 * std::fabs(p4(z) - p5(z));
        const double e1 = 0.2 * std::fabs(0.05 * (p4(z) - p5(z)));
        EXPECT_NEAR(errvec[0], e0 / std::fabs(ynew[0]), 3e-15) << h;
        EXPECT_NEAR(errvec[1], 10.0 * e1, 3e-15) << h;
        EXPECT_EQ(errmax, std::fmax(errvec[0], errvec[1]));
        EXPECT_EQ(worst, errvec[1] > errvec[0] ? 1 : 0);
        // Stages at t + h/3, t + h/3, t + h/2, t + h; the state never written.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].t, 0.25 + h / 3.0);
        EXPECT_EQ(calls[1].t, 0.25 + h / 3.0);
        EXPECT_EQ(calls[2].t, 0.25 + h / 2.0);
        EXPECT_EQ(calls[3].t, 0.25 + h);
        EXPECT_EQ(calls[0].y0, 1.0 + h / 3.0 * -1.0);
        EXPECT_EQ(y[0], 1.0);
        calls.clear();
    }
}

// Rates by stage time for a step of 1 from 0: 0.7 at 1/3, -0.5 at 1/2, 1 at
// 1 (with k1 = 1): the final value equals the start exactly
// (k1 + 4 k4 + k5 = 0), the fourth-order one is y - 1.55.
void staged(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    const double rate = t < 0.4 ? 0.7 : t < 0.75 ? -0.5 : 1.0;
    ydot[0] = ydot[1] = rate;
    *status = 0;
}

TEST_F(Integrator, ComponentOfExactly01IsJudgedByItsAbsoluteError) {
    double y[2] = {0.1, 0.15}, ydot0[2] = {1.0, 1.0}, ynew[2], work[4], errvec[2], errmax;
    int worst = -1;
    mbrk4m(staged, 0.0, y, ydot0, nullptr, 1.0, ynew, 2, work, errvec, &errmax, &worst);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ynew[i], y[i]);
        const double y4 = y[i] + 0.5 * (1.0 - 3.0 * 0.7 + 4.0 * -0.5);
        const double e = std::fabs(0.2 * (y4 - ynew[i]));
        // At 0.1 ten times the error, above it the error relative to the value.
        const double want = i == 0 ? 10.0 * e : e / (1e-20 + 0.15);
        EXPECT_EQ(errvec[i], want) << i;
        // The two rules give different bits here.
        ASSERT_NE(10.0 * e, e / (1e-20 + (i == 0 ? 0.1 : 0.15)));
    }
}

TEST_F(Integrator, StepIsExactForCubicForcing) {
    const double t = 0.5, h = 0.75;
    double y[1] = {2.0}, ydot0[1];
    int status = 0;
    cubic(t, y, ydot0, nullptr, &status);
    double ynew[1], work[2], errvec[1], errmax = 0.0;
    int worst = -1;
    mbrk4m(cubic, t, y, ydot0, nullptr, h, ynew, 1, work, errvec, &errmax, &worst);
    auto integral = [](double s) { return s + s * s - s * s * s + s * s * s * s; };
    EXPECT_NEAR(ynew[0], 2.0 + integral(t + h) - integral(t), 1e-14);
    EXPECT_EQ(worst, 0);
    EXPECT_GT(errmax, 0.0);  // the fourth-order value is not exact for a cubic
}

// A coupled nonlinear rate whose stages all differ, with the output address
// of every evaluation.
struct Stage {
    double t;
    double y[3];
    const double *out;
};
std::vector<Stage> stages;

void coupled(double t, double y[], double ydot[], double *, int *status) {
    stages.push_back({t, {y[0], y[1], y[2]}, ydot});
    ydot[0] = std::sin(t + y[1]) - y[0] * y[2];
    ydot[1] = 0.3 * y[0] * y[0] - std::cos(y[2]);
    ydot[2] = 0.05 * t * y[1] + 0.01;
    *status = 0;
}

TEST_F(Integrator, StepFollowsMersonsStagesBitForBit) {
    // Component 2 stays at or below 0.1 in magnitude, so both error forms
    // occur; many step lengths, so that a regrouping shows in some digit.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        const double h = trial == 0 ? 0.7 : 0.7 * d(rng);
        const double t = 1.3 + d(rng);
        double y[3] = {0.8 + 0.1 * d(rng), -1.1 + 0.1 * d(rng), 0.02 * d(rng)};
        double ydot0[3] = {d(rng), d(rng), 0.015 * d(rng)};
        double ynew[3], work[6], errvec[3], errmax = -1.0;
        int worst = -1;
        stages.clear();
        mbrk4m(coupled, t, y, ydot0, nullptr, h, ynew, 3, work, errvec, &errmax, &worst);

        // The stages as written: h/3, h/6, h/8 and h/2 formed once, each
        // bracket summed left to right.
        const double h3 = h / 3.0, h6 = h / 6.0, h8 = h / 8.0, h2 = h / 2.0;
        double k[6][3], s[5][3];
        int ignored = 0;
        for (int i = 0; i < 3; ++i) s[1][i] = y[i] + h3 * ydot0[i];
        coupled(t + h3, s[1], k[2], nullptr, &ignored);
        for (int i = 0; i < 3; ++i) s[2][i] = y[i] + h6 * (ydot0[i] + k[2][i]);
        coupled(t + h3, s[2], k[3], nullptr, &ignored);
        for (int i = 0; i < 3; ++i) s[3][i] = y[i] + h8 * (ydot0[i] + 3.0 * k[3][i]);
        coupled(t + h2, s[3], k[4], nullptr, &ignored);
        for (int i = 0; i < 3; ++i)
            s[4][i] = y[i] + h2 * (ydot0[i] - 3.0 * k[3][i] + 4.0 * k[4][i]);
        coupled(t + h, s[4], k[5], nullptr, &ignored);

        ASSERT_EQ(stages.size(), 8u);
        const double times[4] = {t + h3, t + h3, t + h2, t + h};
        for (int st = 0; st < 4; ++st) {
            EXPECT_EQ(stages[st].t, times[st]) << h << " stage " << st + 2;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(stages[st].y[i], s[st + 1][i]) << h << " " << st;
        }
        // k2, k3 and k5 share the first half of the work area, k4 the second.
        EXPECT_EQ(stages[0].out, work);
        EXPECT_EQ(stages[1].out, work);
        EXPECT_EQ(stages[2].out, work + 3);
        EXPECT_EQ(stages[3].out, work);
        double bestmax = 0.0;
        int best = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(work[i], k[5][i]);
            EXPECT_EQ(work[3 + i], k[4][i]);
            const double fifth = y[i] + h6 * (ydot0[i] + 4.0 * k[4][i] + k[5][i]);
            EXPECT_EQ(ynew[i], fifth) << h << " " << i;
            const double e = std::fabs(0.2 * (s[4][i] - fifth));
            const double a = std::fabs(fifth);
            const double expected = a > 0.1 ? e / (1e-20 + a) : 10.0 * e;
            EXPECT_EQ(errvec[i], expected) << h << " " << i;
            if (expected > bestmax) bestmax = expected, best = i;
        }
        EXPECT_LE(std::fabs(ynew[2]), 0.1);
        EXPECT_EQ(errmax, bestmax);
        EXPECT_EQ(worst, best);
    }
}

TEST_F(Integrator, WorstComponentIsTheFirstStrictlyLargest) {
    double y[3] = {1.0, 1.0, 0.5};
    double ydot0[3] = {-1.0, -1.0, -0.5};
    double params[1] = {3};
    double ynew[3], work[6], errvec[3], errmax = 0.0;
    int worst = -1;
    mbrk4m(decay, 0.0, y, ydot0, params, 0.4, ynew, 3, work, errvec, &errmax, &worst);
    // Equal relative errors for all three: the first one is kept.
    EXPECT_EQ(errvec[0], errvec[1]);
    EXPECT_NEAR(errvec[2], errvec[0], 1e-15);
    EXPECT_EQ(worst, errvec[2] > errvec[0] ? 2 : 0);
    EXPECT_EQ(errmax, errvec[worst]);
}

TEST_F(Integrator, EstimateDoesNotStartFromWhatItsOutputsHeld) {
    // A step with no error at all: the largest estimate is 0 at component 0,
    // whatever errmax and worst held before.
    double y[1] = {1.0}, ydot0[1] = {0.0}, ynew[1], work[2], errvec[1];
    double errmax = 1e300;
    int worst = 99;
    mbrk4m(still, 0.0, y, ydot0, nullptr, 0.5, ynew, 1, work, errvec, &errmax, &worst);
    EXPECT_EQ(errmax, 0.0);
    EXPECT_EQ(worst, 0);
}

TEST_F(Integrator, NonFiniteEstimateFailsTheStep) {
    jump_time = -1.0;  // NaN in component 0 from the first stage on
    double y[2] = {0.0, 0.0}, ydot0[2] = {1.0, 1.0};
    double ynew[2], work[4], errvec[2], errmax = 0.0;
    int worst = -1;
    mbrk4m(blowing_up, 0.0, y, ydot0, nullptr, 0.1, ynew, 2, work, errvec, &errmax, &worst);
    EXPECT_TRUE(std::isnan(errvec[0]));
    EXPECT_EQ(errmax, inf);
    EXPECT_EQ(worst, 0);

    // Past 0.5 the rate turns NaN while the routine reports success: the
    // integrator must stop at a finite state with a nonzero code.
    calls.clear();
    jump_time = 0.5;
    double t = 0.0, step = 0.1, v[2] = {0.0, 0.0}, vdot[2] = {1.0, 1.0}, vwork[12];
    int errcode = -1, w = -1;
    mbvinteg(blowing_up, &t, v, vdot, nullptr, 1.0, &step, 2, 1e-8, vwork, &errcode, &w);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(w, 0);
    EXPECT_LE(t, 0.5);
    EXPECT_GT(t, 0.5 - 1e-9);
    EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]));
    EXPECT_NEAR(v[0], t, 1e-12);
    EXPECT_EQ(vdot[0], 1.0);
    EXPECT_EQ(calls.back().t, t);
}

// Largest deviation from the exact solution, and the evaluations used.
TEST_F(Integrator, DecayAndOscillatorFollowTheirSolutions) {
    for (double tol : {1e-6, 1e-9, 1e-12}) {
        calls.clear();
        double t = 0.0, step = 0.1, y[1] = {1.0}, ydot[1] = {-1.0}, work[6];
        double params[1] = {1};
        int errcode = -1, worst = -1;
        double maxdev = 0.0;
        for (int k = 0; k < 10; ++k) {
            mbvinteg(decay, &t, y, ydot, params, 0.5, &step, 1, tol, work, &errcode, &worst);
            ASSERT_EQ(errcode, 0);
            EXPECT_EQ(t, 0.5 * (k + 1));
            maxdev = std::fmax(maxdev, std::fabs(y[0] - std::exp(-t)));
        }
        EXPECT_EQ(ydot[0], -y[0]);
        // Each step's estimate bounds its own error by tol (relative above
        // 0.1, a tenth of tol absolute below): the global error stays below the
        // number of steps times tol. Every step costs at least 5 evaluations.
        const double nsteps = calls.size() / 5.0;
        EXPECT_LE(maxdev, nsteps * tol) << tol;

        calls.clear();
        double s = 0.0, step2 = 0.1, x[2] = {1.0, 0.0}, xdot[2] = {0.0, -1.0}, work2[12];
        double devosc = 0.0;
        for (int k = 0; k < 8; ++k) {
            mbvinteg(oscillator, &s, x, xdot, nullptr, pi / 4.0, &step2, 2, tol, work2, &errcode,
                     &worst);
            ASSERT_EQ(errcode, 0);
            devosc = std::fmax(devosc, std::hypot(x[0] - std::cos(s), x[1] + std::sin(s)));
        }
        EXPECT_NEAR(s, 2.0 * pi, 1e-14);
        // Near the zero crossings a component is judged absolutely, so allow
        // the tenfold weight of the relative test there.
        EXPECT_LE(devosc, 10.0 * (calls.size() / 5.0) * tol) << tol;
        EXPECT_GT(devosc, 0.0);
    }
}

// Step lengths of the accepted steps of a run of `still` (five evaluations
// each: four stages and the one at the new point).
std::vector<double> accepted_steps(double t0) {
    std::vector<double> steps;
    for (size_t k = 0; k + 4 < calls.size(); k += 5) {
        steps.push_back(calls[k + 4].t - t0);
        t0 = calls[k + 4].t;
    }
    return steps;
}

TEST_F(Integrator, ZeroRatesDoubleTheStepUpToTheInterval) {
    double t = 0.0, step = 0.01, y[1] = {3.0}, ydot[1] = {0.0}, work[6];
    int errcode = -1, worst = -7;
    // An estimate of 0 meets a tolerance of 0, and 64 times it too.
    mbvinteg(still, &t, y, ydot, nullptr, 1.0, &step, 1, 0.0, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(calls.size(), 7u * 5u);
    EXPECT_NEAR(step, 0.74, 1e-15);
    calls.clear();
    t = 0.0;
    step = 0.01;
    mbvinteg(still, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(worst, -7);  // untouched on success
    EXPECT_EQ(t, 1.0);
    EXPECT_EQ(y[0], 3.0);
    const std::vector<double> steps = accepted_steps(0.0);
    ASSERT_EQ(calls.size() % 5, 0u);
    ASSERT_EQ(steps.size(), 7u);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(steps[k], 0.01 * std::pow(2.0, k), 1e-15);
    // At 0.63 the proposed 0.64 reaches past 1 within a quarter of itself, so
    // the last step is stretched to end at 1; twice it still fits in dt.
    EXPECT_NEAR(steps[6], 0.37, 1e-15);
    EXPECT_NEAR(step, 0.74, 1e-15);

    // A proposed step that covers the interval within 1.25 of itself is
    // stretched to it; its double no longer fits in dt.
    calls.clear();
    t = 2.0;
    step = 0.9;
    mbvinteg(still, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 3.0);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].t, 3.0);
    EXPECT_EQ(step, 1.0);

    // The limits met exactly: a step of 0.75 reaches 0.9375 at exactly 1.25
    // times itself, so it is stretched; and a step of 0.5 doubles to exactly
    // the interval 1.
    calls.clear();
    t = 0.0;
    step = 0.75;
    mbvinteg(still, &t, y, ydot, nullptr, 0.9375, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(t, 0.9375);
    EXPECT_EQ(calls.size(), 5u);
    calls.clear();
    t = 0.0;
    step = 0.5;
    mbvinteg(still, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(t, 1.0);
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[4].t, 0.5);
    EXPECT_EQ(step, 1.0);
}

TEST_F(Integrator, RejectedStepIsHalvedWithoutNewStretch) {
    // For y' = -y the estimate of a step h from y is 0.2 (h^5/144) / |y_new|
    // relative: about 3.8e-3 for h = 1 and 7.2e-5 for h = 0.5.
    double t = 0.0, step = 0.9, y[1] = {1.0}, ydot[1] = {-1.0}, work[6];
    double params[1] = {1};
    int errcode = -1, worst = -1;
    mbvinteg(decay, &t, y, ydot, params, 1.0, &step, 1, 1e-3, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    const double expected[] = {1.0 / 3.0, 1.0 / 3.0, 0.5, 1.0,                  // rejected
                               1.0 / 6.0, 1.0 / 6.0, 0.25, 0.5, 0.5,            // accepted
                               0.5 + 1.0 / 6.0, 0.5 + 1.0 / 6.0, 0.75, 1.0, 1.0};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_NEAR(calls[k].t, expected[k], 1e-15) << k;
    // 64 times the estimate exceeds tol: the step is kept, not doubled.
    EXPECT_EQ(step, 0.5);
    EXPECT_NEAR(y[0], p5(-0.5) * p5(-0.5), 1e-15);
}

TEST_F(Integrator, AcceptedStepDoublesWhen64TimesItsEstimateMeetsTol) {
    // One step of 0.25 of y' = -y from 1, estimate E = 0.2 (p4 - p5) / p5
    // relative; with tol = 96 E the step passes and 64 E <= tol, so the next
    // step is twice it.
    const double z = -0.25;
    const double e = 0.2 * std::fabs(p4(z) - p5(z)) / std::fabs(p5(z));
    double params[1] = {1};
    double t = 0.0, step = 0.25, y[1] = {1.0}, ydot[1] = {-1.0}, work[6];
    int errcode = -1, worst = -1;
    mbvinteg(decay, &t, y, ydot, params, 10.0, &step, -1, 96.0 * e, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 0.25);
    EXPECT_EQ(step, 0.5);
}

TEST_F(Integrator, WarningAtTheMinimumStepThenGoingOn) {
    // A jump in the rate cannot be straddled by a step that passes the test;
    // the step across it at the minimum length is taken with code 1 because
    // the next step, past the jump, passes again.
    // The work area holds NaN at the start: nothing of it is read before it
    // is written.
    jump_time = 0.3;
    jump_size = 1e3;
    double t = 0.0, step = 0.1, y[1] = {0.0}, ydot[1] = {0.0}, work[6];
    std::fill(std::begin(work), std::end(work), nan);
    int errcode = -1, worst = -1;
    mbvinteg(step_forcing, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-9, work, &errcode, &worst);
    EXPECT_EQ(errcode, 1);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, 1.0);
    EXPECT_NEAR(y[0], jump_size * 0.7, jump_size * 1e-9);
    EXPECT_EQ(ydot[0], jump_size);
}

TEST_F(Integrator, FailedLookAheadStopsAtTheLastAcceptedPoint) {
    jump_size = 1e6;
    double t = 0.0, step = 1.0, y[1] = {0.0}, ydot[1] = {jump_size}, work[6];
    int errcode = -1, worst = -1;
    mbvinteg(chattering, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_GE(step, 1e-10);  // the step that failed
    EXPECT_LT(step, 2e-10);
    EXPECT_EQ(calls.back().t, 0.0);  // ydot formed again at the returned point

    // From twice the minimum, half of it is the minimum itself, which is
    // still tried before the step is given up.
    calls.clear();
    step = 2 * 1e-10;
    y[0] = 0.0;
    ydot[0] = jump_size;
    mbvinteg(chattering, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(step, 1e-10);
    EXPECT_EQ(calls.size(), 4u + 4u + 1u + 4u + 1u);  // two trials, end point, look-ahead
}

// Two rates that jump from 0 to jump_size: the first at jump_time, the second
// 2e-10 later.
void two_jumps(double t, double y[], double ydot[], double *, int *status) {
    record(t, y);
    ydot[0] = t >= jump_time ? jump_size : 0.0;
    ydot[1] = t >= jump_time + 2e-10 ? jump_size : 0.0;
    *status = 0;
}

TEST_F(Integrator, LookAheadJudgesOnlyTheWorstComponentOfTheStep) {
    // One step from just before the first jump: halving from 0.1 stops at
    // 0.1 / 2^29 (about 1.86e-10), a step across the first jump only, whose
    // worst component is 0. The look-ahead crosses the second jump: its
    // component 1 fails the test, but component 0, judged alone, passes. The
    // step is taken, the derivatives are formed at its end again, and the
    // step kept is the one taken.
    jump_time = 0.5;
    jump_size = 1e3;
    const double t0 = 0.5 - 0.5e-10, hc = 0.1 / (1 << 29);
    double t = t0, step = 0.1, y[2] = {1.0, 1.0}, ydot[2] = {0.0, 0.0}, work[12];
    int errcode = -1, worst = -1;
    mbvinteg(two_jumps, &t, y, ydot, nullptr, 1.0, &step, -2, 1e-9, work, &errcode, &worst);
    EXPECT_EQ(errcode, 1);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, t0 + hc);
    EXPECT_EQ(step, hc);
    EXPECT_GT(y[0], 1.0);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(ydot[0], jump_size);
    EXPECT_EQ(ydot[1], 0.0);
    EXPECT_EQ(calls.back().t, t);
    EXPECT_EQ(calls.back().y0, y[0]);
}

TEST_F(Integrator, LookAheadPassesWithAnErrorEqualToTol) {
    // One step from just before a jump: every step straddles it, down to the
    // minimum. The look-ahead past the jump has a constant rate, on which
    // both of Merson's values agree exactly: its error 0 meets tol 0.
    jump_time = 0.5;
    jump_size = 1e6;
    const double t0 = 0.5 - 0.5e-10;
    double t = t0, step = 0.1, y[1] = {1.0}, ydot[1] = {0.0}, work[6];
    std::fill(std::begin(work), std::end(work), nan);
    int errcode = -1, worst = -1;
    mbvinteg(step_forcing, &t, y, ydot, nullptr, 1.0, &step, -1, 0.0, work, &errcode, &worst);
    EXPECT_EQ(errcode, 1);
    EXPECT_EQ(worst, 0);
    EXPECT_GT(t, 0.5);
    EXPECT_LT(t, t0 + 2e-10);
    EXPECT_GT(y[0], 1.0);
    EXPECT_EQ(ydot[0], jump_size);
}

TEST_F(Integrator, FailingEvaluationAtTheMinimumStepIsCode3) {
    jump_time = 0.5;
    fail_status = 7;
    double t = 0.0, step = 0.1, y[1] = {0.0}, ydot[1] = {1.0}, work[6];
    int errcode = -1, worst = -1;
    mbvinteg(failing, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-8, work, &errcode, &worst);
    EXPECT_EQ(errcode, 3);
    EXPECT_EQ(worst, 7);
    EXPECT_LE(t, 0.5);
    EXPECT_GT(t, 0.5 - 1e-9);
    EXPECT_NEAR(y[0], t, 1e-12);
    EXPECT_GE(step, 1e-10);
    EXPECT_LT(step, 2e-10);
    EXPECT_EQ(calls.back().t, t);
    EXPECT_EQ(calls.back().y0, y[0]);

    // An interval that is not positive (NaN is not) only refreshes ydot; a
    // failure there is code 3 as well.
    for (double dt : {0.0, -0.5, -inf, nan}) {
        for (double at : {0.25, 0.75}) {
            SCOPED_TRACE(dt);
            calls.clear();
            double s = at, st = 0.125, v[1] = {4.0}, vdot[1] = {-9.0};
            errcode = -1;
            worst = -1;
            mbvinteg(failing, &s, v, vdot, nullptr, dt, &st, 1, 1e-8, work, &errcode, &worst);
            EXPECT_EQ(s, at);
            EXPECT_EQ(st, 0.125);
            EXPECT_EQ(v[0], 4.0);
            EXPECT_EQ(vdot[0], 1.0);
            EXPECT_EQ(errcode, at > 0.5 ? 3 : 0);
            EXPECT_EQ(worst, at > 0.5 ? 7 : -1);
            EXPECT_EQ(calls.size(), 1u);
        }
    }
}

TEST_F(Integrator, SingleStepModeAndTheMinimumStep) {
    // A stored step below 1e-10 starts at 1e-10; neq < 0 takes one step.
    double t = 0.0, step = 1e-20, y[1] = {1.0}, ydot[1] = {0.0}, work[6];
    int errcode = -1, worst = -1;
    mbvinteg(still, &t, y, ydot, nullptr, 1.0, &step, -1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 1e-10);
    EXPECT_EQ(step, 2e-10);
    EXPECT_EQ(calls.size(), 5u);

    // One step of the decay, shorter than the interval.
    calls.clear();
    double params[1] = {1};
    t = 1.0;
    step = 0.125;
    y[0] = 1.0;
    ydot[0] = -1.0;
    mbvinteg(decay, &t, y, ydot, params, 1.0, &step, -1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 1.125);
    EXPECT_NEAR(y[0], p5(-0.125), 1e-16);
    EXPECT_EQ(ydot[0], -y[0]);

    // A final step below the minimum leaves the stored step alone; one of
    // exactly the minimum is kept.
    t = 0.0;
    step = 0.1;
    mbvinteg(still, &t, y, ydot, nullptr, 1e-12, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 1e-12);
    EXPECT_EQ(step, 0.1);
    t = 0.0;
    mbvinteg(still, &t, y, ydot, nullptr, 1e-10, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(t, 1e-10);
    EXPECT_EQ(step, 1e-10);
}

// Spacing of the doubles just above t.
double spacing(double t) { return std::nextafter(t, inf) - t; }

TEST_F(Integrator, StepsThatNoLongerMoveTheTimeEndTheInterval) {
    // Near 1e8 (spacing 2^-26, about 1.5e-8) a kept step of 1e-10 no longer
    // moves the time. It is lengthened to the spacing, so the interval is
    // integrated and not skipped: y' = 1 adds the time covered, which is 1e-6
    // rounded to the spacing.
    // At 2^27 the spacing above is twice the one below: a step of 1e-8 moves
    // the time backwards but not forwards, and is lengthened too.
    const double dt = 1e-6;
    jump_time = inf;
    double t, step, y[1], ydot[1], work[6];
    int errcode = -1, worst = -1;
    for (const auto &[t0, kept] : {std::pair{1e8, 1e-10}, std::pair{0x1p27, 1e-8}}) {
        SCOPED_TRACE(t0);
        t = t0;
        step = kept;
        y[0] = 3.0;
        ydot[0] = 1.0;
        mbvinteg(failing, &t, y, ydot, nullptr, dt, &step, 1, 1e-6, work, &errcode, &worst);
        EXPECT_EQ(errcode, 0);
        EXPECT_EQ(t, t0 + dt);
        EXPECT_NEAR(y[0], 3.0 + (t - t0), 1e-14);
        EXPECT_GE(step, spacing(t0));
    }
    const double t0 = 1e8;

    // With a rate that no step follows, the shortest step that moves the
    // time fails its look-ahead: the call stops where it started, with code 2
    // and the spacing as the step that failed, instead of claiming the
    // interval.
    calls.clear();
    jump_size = 1e6;
    t = t0;
    step = 1e-10;
    y[0] = 0.0;
    ydot[0] = jump_size;
    mbvinteg(chattering, &t, y, ydot, nullptr, dt, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, t0);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(step, spacing(t0));

    // Nor is one taken from the end of the interval: a step at the minimum
    // length that ends there is accepted with the warning.
    calls.clear();
    t = 0.0;
    step = 0.1;
    y[0] = 0.0;
    ydot[0] = jump_size;
    mbvinteg(chattering, &t, y, ydot, nullptr, 1.5e-10, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 1);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, 1.5e-10);
    EXPECT_EQ(step, 1.5e-10);
    EXPECT_EQ(calls.size(), 5u);

    // Just below 2^20, where the doubles are 2^-33 apart (twice that above):
    // from 4 u (u = 2^-33) the step is halved to u, which still reaches 2^20;
    // there a step of u, half the spacing above, no longer moves the time,
    // so the step is taken without a look-ahead, the step kept is u, and the
    // steps end the interval.
    const double u = 0x1p-33, below = 0x1p20 - u;
    calls.clear();
    t = below;
    step = 4 * u;
    y[0] = 0.0;
    ydot[0] = jump_size;
    mbvinteg(chattering, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 1);
    EXPECT_EQ(t, below + 1.0);
    EXPECT_EQ(step, u);
    EXPECT_EQ(calls.size(), 3u * 4u + 1u);  // three trials and the end point
    EXPECT_EQ(calls.back().t, 0x1p20);

    // Near 1e7 (spacing 2^-29, about 1.86e-9) halving from 4e-9 stops at
    // 1e-9, whose half (5e-10) would not move the time; the look-ahead then
    // fails and that step is kept.
    calls.clear();
    t = 1e7;
    step = 4e-9;
    y[0] = 0.0;
    ydot[0] = jump_size;
    mbvinteg(chattering, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode, &worst);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(t, 1e7);
    EXPECT_EQ(step, 4e-9 / 4);
}

TEST_F(Integrator, JumpAtLargeTimesIsMetAsAtTimeZero) {
    // From 1e7 on, half the spacing of the times exceeds the minimum step: a
    // step shortened below it no longer moves the time. Across a jump in the
    // rate the shortest step that still moves the time is taken with the
    // warning, as the minimum step is at time 0; before a NaN rate the call
    // stops at the last accepted point.
    for (double t0 : {0.0, 1e7, 1e9}) {
        SCOPED_TRACE(t0);
        calls.clear();
        jump_time = t0 + 0.5;
        jump_size = 1e3;
        double t = t0, step = 0.01, y[1] = {0.0}, ydot[1] = {0.0}, work[12];
        int errcode = -1, worst = -1;
        mbvinteg(step_forcing, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-8, work, &errcode, &worst);
        EXPECT_EQ(errcode, 1);
        EXPECT_EQ(worst, 0);
        EXPECT_EQ(t, t0 + 1.0);
        EXPECT_EQ(ydot[0], jump_size);
        // The jump is met to within one spacing, and every step past it
        // moves the time by its length to within half a spacing.
        const double grain = spacing(t0 + 1.0);
        EXPECT_NEAR(y[0], 0.5 * jump_size,
                    jump_size * (1e-9 + grain * (1.0 + calls.size() / 10.0)));

        calls.clear();
        t = t0;
        step = 0.01;
        double v[2] = {0.0, 0.0}, vdot[2] = {1.0, 1.0};
        mbvinteg(blowing_up, &t, v, vdot, nullptr, 1.0, &step, 2, 1e-8, work, &errcode, &worst);
        EXPECT_EQ(errcode, 2);
        EXPECT_EQ(worst, 0);
        EXPECT_LE(t, jump_time);
        EXPECT_GT(t, jump_time - std::fmax(1e-9, 2.0 * grain));
        EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]));
        EXPECT_NEAR(v[0], t - t0, 1e-12 + grain * calls.size() / 10.0);
        EXPECT_EQ(vdot[0], 1.0);
        EXPECT_EQ(calls.back().t, t);
    }
}

TEST_F(Integrator, StepToANonFiniteTimeIsNeverTaken) {
    // An infinite or NaN step length or time cannot be integrated over, and
    // steps that no longer move the time cannot cover an interval without
    // end: the call stops at the last accepted point with code 2.
    struct Case {
        const char *what;
        double t, dt, step, tol;
        bool stays;  // stops where it started
    };
    const Case cases[] = {
        {"interval to infinity", 0.0, inf, 0.1, 1e-8, false},
        {"interval to infinity without error control", 0.0, inf, 0.1, inf, false},
        {"infinite step to infinity", 0.0, inf, inf, 1e-8, true},
        {"time overflowing", 1e308, 1e308, 1e307, 1e-8, false},
        {"NaN step", 0.0, 1.0, nan, 1e-8, true},
        {"NaN step without error control", 0.0, 1.0, nan, inf, true},
        {"steps below the time's spacing, interval to infinity", 1e8, inf, 1e-10, 1e-8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        double t = c.t, step = c.step, y[1] = {3.0}, ydot[1] = {0.0}, work[6];
        int errcode = -1, worst = -1;
        mbvinteg(still, &t, y, ydot, nullptr, c.dt, &step, 1, c.tol, work, &errcode, &worst);
        EXPECT_EQ(errcode, 2);
        EXPECT_EQ(worst, 0);
        EXPECT_TRUE(std::isfinite(t));
        if (c.stays) EXPECT_EQ(t, c.t);
        else EXPECT_GT(t, c.t);
        EXPECT_EQ(y[0], 3.0);
        EXPECT_EQ(ydot[0], 0.0);
        EXPECT_EQ(calls.back().t, t);
        EXPECT_EQ(calls.back().y0, 3.0);
    }
}

void empty_system(double t, double[], double[], double *, int *status) {
    calls.push_back({t, 0.0});
    *status = 0;
}

TEST_F(Integrator, EmptySystemReadsNothingOutsideItsArrays) {
    // Zero-sized arrays: any access is caught by the address checker.
    std::unique_ptr<double[]> y(new double[0]), ydot(new double[0]), work(new double[0]);
    // A tolerance that no estimate meets: every step is rejected down to the
    // minimum, and the look-ahead, with no component to judge, fails too.
    double t = 0.0, step = 0.1;
    int errcode = -1, worst = -1;
    mbvinteg(empty_system, &t, y.get(), ydot.get(), nullptr, 1.0, &step, 0, -1.0, work.get(),
             &errcode, &worst);
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(step, 0.1 / (1 << 29));  // the halved step that failed
    EXPECT_EQ(calls.back().t, 0.0);

    // Any tolerance that zero meets covers the interval.
    calls.clear();
    step = 0.1;
    mbvinteg(empty_system, &t, y.get(), ydot.get(), nullptr, 1.0, &step, 0, 0.0, work.get(),
             &errcode, &worst);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(t, 1.0);
    EXPECT_EQ(calls.back().t, 1.0);
}

// The status is set to 0 before every evaluation whose status is examined,
// so a derivative routine may tell success by leaving it alone.
TEST_F(Integrator, StatusIsClearedBeforeEachTestedEvaluation) {
    double work[8];
    int errcode = -1, worst = -1;
    {
        // Every step passes and is accepted.
        double t = 0.0, step = 0.25, y[1] = {0.0}, ydot[1] = {1.0};
        mbvinteg(silent, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-8, work, &errcode, &worst);
        EXPECT_EQ(errcode, 0);
        EXPECT_EQ(worst, -1);
        EXPECT_EQ(t, 1.0);
        EXPECT_NEAR(y[0], 1.0, 1e-15);
    }
    {
        // At the minimum step the repeated evaluation succeeds (no code 3);
        // the look-ahead then fails.
        calls.clear();
        jump_size = 1e6;
        double t = 0.0, step = 1.0, y[1] = {0.0}, ydot[1] = {jump_size};
        mbvinteg(silent_chattering, &t, y, ydot, nullptr, 1.0, &step, 1, 1e-6, work, &errcode,
                 &worst);
        EXPECT_EQ(errcode, 2);
        EXPECT_EQ(worst, 0);
        EXPECT_EQ(t, 0.0);
    }
    {
        // The lone evaluation of an interval of 0, and the last one of a
        // fixed step.
        double t = 0.5, step = 0.25, y[1] = {2.0}, ydot[1] = {0.0};
        worst = -1;
        mbvinteg(silent, &t, y, ydot, nullptr, 0.0, &step, 1, 1e-8, work, &errcode, &worst);
        EXPECT_EQ(errcode, 0);
        EXPECT_EQ(worst, -1);
        EXPECT_EQ(ydot[0], 1.0);
        int status = 9;
        double errmax = -1.0;
        mbfinteg(silent, &t, y, ydot, nullptr, 0.25, 1, work, &errmax, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(t, 0.75);
        EXPECT_EQ(y[0], 2.25);
    }
}

TEST_F(Integrator, FixedStep) {
    double params[1] = {2};
    double t = 2.0, y[2] = {1.0, 0.05}, ydot[2] = {-1.0, -0.05}, work[8], errmax = -1.0;
    int status = -1;
    mbfinteg(decay, &t, y, ydot, params, 0.25, 2, work, &errmax, &status);
    EXPECT_EQ(t, 2.25);
    EXPECT_NEAR(y[0], p5(-0.25), 2e-16);
    EXPECT_NEAR(y[1], 0.05 * p5(-0.25), 1e-17);
    EXPECT_EQ(ydot[0], -y[0]);
    EXPECT_EQ(ydot[1], -y[1]);
    EXPECT_EQ(status, 0);
    // The per-component errors sit in the second quarter of the work area.
    EXPECT_EQ(errmax, std::fmax(work[2], work[3]));
    EXPECT_NEAR(work[2], 0.2 * std::fabs(p4(-0.25) - p5(-0.25)) / y[0], 1e-15);
    EXPECT_EQ(calls.back().t, 2.25);

    // h <= 0: y kept, errmax 0, only ydot refreshed, by one evaluation; also
    // at an infinite time, where no step is tried.
    for (double h : {0.0, -0.5}) {
        for (double s0 : {1.5, inf}) {
            double s = s0, v[2] = {2.0, 3.0}, vdot[2] = {9.0, 9.0};
            errmax = -1.0;
            calls.clear();
            mbfinteg(decay, &s, v, vdot, params, h, 2, work, &errmax, &status);
            EXPECT_EQ(s, s0);
            EXPECT_EQ(v[0], 2.0);
            EXPECT_EQ(v[1], 3.0);
            EXPECT_EQ(vdot[0], -2.0);
            EXPECT_EQ(vdot[1], -3.0);
            EXPECT_EQ(errmax, 0.0);
            EXPECT_EQ(calls.size(), 1u);
        }
    }

    // A step to an infinite time is not taken: y kept, no error estimate.
    for (double h : {inf, std::numeric_limits<double>::max()}) {
        double s = 1e300, v[2] = {2.0, 3.0}, vdot[2] = {9.0, 9.0};
        errmax = -1.0;
        mbfinteg(decay, &s, v, vdot, params, h, 2, work, &errmax, &status);
        EXPECT_EQ(s, 1e300);
        EXPECT_EQ(v[0], 2.0);
        EXPECT_EQ(v[1], 3.0);
        EXPECT_EQ(vdot[0], -2.0);
        EXPECT_EQ(errmax, inf);
        EXPECT_EQ(status, 0);
    }

    // The status of the final evaluation comes back; no error control.
    jump_time = 0.5;
    fail_status = 4;
    double s = 0.0, v[1] = {0.0}, vdot[1] = {1.0};
    mbfinteg(failing, &s, v, vdot, nullptr, 1.0, 1, work, &errmax, &status);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(s, 1.0);
    EXPECT_NEAR(v[0], 1.0, 1e-15);
}

}  // namespace
