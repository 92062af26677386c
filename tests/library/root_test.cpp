// Root finder: error measures, Jacobian, step-length search and the damped
// Gauss-Newton iteration, with the residual evaluations it spends counted
// and traced by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mbsupport.h"

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every point a residual routine was evaluated at, in order.
std::vector<std::vector<double>> trace;

// Thrown once far more evaluations were asked for than any run here needs:
// an iteration that never ends fails its test.
struct Runaway : std::runtime_error {
    Runaway() : std::runtime_error("the iteration never returned") {}
};

void record(const double x[], int n) {
    if (trace.size() >= 100000) throw Runaway{};
    trace.emplace_back(x, x + n);
}

// Workspace of mbroot in the sizes its layout states.
struct RootRun {
    int nres, nvars;
    std::vector<double> jac, dwork, rwork, fres;
    std::vector<int> iwork, fixed;
    int evalcount = -1, errcode = -1;

    // The work areas start out holding NaN and a wild index: what the root
    // finder reads before writing spoils its result.
    RootRun(int nres_, int nvars_)
        : nres(nres_), nvars(nvars_), jac(nres_ * nvars_, nan_v),
          dwork(2 * (nres_ + nvars_) * (nres_ + nvars_), nan_v), rwork(7 * nres_ + 9 * nvars_, nan_v),
          fres(nres_, nan_v), iwork(4 * (nres_ + nvars_), 1 << 30), fixed(nvars_, 0) {}

    void run(mbresidfunc f, double x[], int nsoftsel, double hardtol, double softtol,
             int evallimit, double *params = nullptr) {
        trace.clear();
        mbroot(f, x, params, nres, nvars, nsoftsel, fixed.data(), hardtol, softtol, evallimit,
               jac.data(), dwork.data(), rwork.data(), iwork.data(), fres.data(), &evalcount,
               &errcode);
    }
};

// ---- mbcalcerrs -----------------------------------------------------------

TEST(ErrorMeasures, RequiredFirstDesiredLast) {
    // NaN on both sides of the residuals: a count that reached outside them
    // would make a measure infinite.
    double buf[] = {nan_v, nan_v, 3.0, -4.0, 1.0, -2.0, 0.5, nan_v, nan_v};
    double *const r = buf + 2;
    struct Case {
        int nsoft, usemax;
        double softmax, hardmax, softnorm;
    };
    const Case cases[] = {
        {3, 0, 2.0, 4.0, 3.5},  // sum of the desired magnitudes
        {3, 1, 2.0, 4.0, 2.0},  // their largest
        {0, 0, 0.0, 4.0, 0.0},  // all required
        {5, 0, 4.0, 0.0, 10.5}, // all desired
        {5, 1, 4.0, 0.0, 4.0},
        {8, 0, 4.0, 0.0, 10.5}, // more desired than equations: all of them
        {8, 1, 4.0, 0.0, 4.0},
        {-2, 0, 0.0, 4.0, 0.0}, // fewer than none: none
    };
    for (const Case &c : cases) {
        double sm = -1, hm = -1, sn = -1;
        mbcalcerrs(r, 5, c.nsoft, c.usemax, &sm, &hm, &sn);
        EXPECT_EQ(sm, c.softmax) << c.nsoft << " " << c.usemax;
        EXPECT_EQ(hm, c.hardmax) << c.nsoft << " " << c.usemax;
        EXPECT_EQ(sn, c.softnorm) << c.nsoft << " " << c.usemax;
    }
}

TEST(ErrorMeasures, NaNResidualCountsAsInfinitelyLarge) {
    // A residual that cannot be evaluated is no residual of zero.
    const double inf = std::numeric_limits<double>::infinity();
    double r[] = {nan_v, 1.0, nan_v, 2.0};
    double sm, hm, sn;
    mbcalcerrs(r, 4, 2, 1, &sm, &hm, &sn);
    EXPECT_EQ(hm, inf);
    EXPECT_EQ(sm, inf);
    EXPECT_EQ(sn, inf);
    mbcalcerrs(r, 4, 2, 0, &sm, &hm, &sn);
    EXPECT_EQ(sn, inf);
    double finite[] = {-3.0, 3.0, 1.0, -1.0};
    mbcalcerrs(finite, 4, 2, 1, &sm, &hm, &sn);
    EXPECT_EQ(hm, 3.0);  // ties keep the first: the value is the same
    EXPECT_EQ(sm, 1.0);
}

// ---- mbcalcjac ------------------------------------------------------------

void jac_func(double x[], double *, double f[]) {
    record(x, 3);
    f[0] = 3.0 * x[0] + x[1] * x[1];
    f[1] = 5.0;
    f[2] = 1e-9 * x[0]; // differences far below 1e-13
}

TEST(Jacobian, ForwardDifferencesScaledRowsLockedColumn) {
    double x[] = {1.0, 2.0, 3.0};
    double fvals[3];
    jac_func(x, nullptr, fvals);
    trace.clear();
    int fixed[] = {0, 0, 1};
    double fscratch[3], rowscale[3];
    double jac[9];
    for (double &v : jac) v = nan_v;
    int count = 0;
    mbcalcjac(jac_func, x, nullptr, 3, 3, fixed, 1e-6, fvals, fscratch, jac, &count, rowscale);

    EXPECT_EQ(count, 2); // the locked variable costs nothing
    ASSERT_EQ(trace.size(), 2u);
    const double h0 = 1e-6 * (1.0 + 1.0), h1 = 1e-6 * (2.0 + 1.0);
    EXPECT_EQ(trace[0], (std::vector<double>{1.0 + h0, 2.0, 3.0}));
    EXPECT_EQ(trace[1], (std::vector<double>{1.0, 2.0 + h1, 3.0}));
    EXPECT_TRUE(same_bits(x[0], 1.0) && same_bits(x[1], 2.0) && same_bits(x[2], 3.0));

    // Row 0: (3, 4 + h1) scaled by its largest entry; rows 1 and 2 are zero.
    EXPECT_NEAR(rowscale[0], 1.0 / (4.0 + h1), 1e-9);
    EXPECT_NEAR(jac[0], 3.0 / (4.0 + h1), 1e-9);
    EXPECT_NEAR(jac[1], 1.0, 1e-15);
    EXPECT_EQ(jac[2], 0.0);
    for (int i = 3; i < 9; ++i) EXPECT_EQ(jac[i], 0.0) << i;
    EXPECT_EQ(rowscale[1], 1.0);
    EXPECT_EQ(rowscale[2], 1.0);
}

// A step in each residual at x0 = 1: exactly 1e-13 and just below it.
void tiny_steps(double x[], double *, double f[]) {
    f[0] = x[0] > 1.0 ? 1e-13 : 0.0;
    f[1] = x[0] > 1.0 ? std::nextafter(1e-13, 0.0) : 0.0;
}

TEST(Jacobian, DifferencesFrom1e13OnCount) {
    double x[] = {1.0}, fvals[2] = {0.0, 0.0}, fscratch[2], jac[2], rowscale[2];
    int fixed[] = {0}, count = 0;
    mbcalcjac(tiny_steps, x, nullptr, 2, 1, fixed, 1e-6, fvals, fscratch, jac, &count, rowscale);
    EXPECT_EQ(jac[0], 1.0);  // 1e-13 / h, scaled by its own reciprocal
    EXPECT_EQ(rowscale[0], 1.0 / (1e-13 / (1e-6 * 2.0)));
    EXPECT_EQ(jac[1], 0.0);
    EXPECT_EQ(rowscale[1], 1.0);
}

// ---- mbadjvars ------------------------------------------------------------

// Two desired residuals of one variable: at x = 0 their sum and largest are 3.
void two_soft(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = x[0];
    f[1] = 3.0 - 2.0 * x[0];
}

TEST(StepSearch, DesiredProgressBySumOrByLargest) {
    // Step 4 against 0.1*|x| + 1 = 1 gives lambda 0.25; trials at 4*lambda.
    // Sums: x=1: 2, 1.25: 1.75, 1.5625: 1.6875, 1.953125: 2.859375.
    // Largest: x=1: 1, 1.25: 1.25 (worse, so 1 is evaluated again).
    struct Case {
        int usemax;
        std::vector<double> trials;
    };
    const Case cases[] = {
        {0, {1.0, 1.25, 1.5625, 1.953125, 1.5625}},
        {1, {1.0, 1.25, 1.0}},
    };
    for (const Case &c : cases) {
        double x[] = {0.0}, step[] = {-4.0}, trialx[1], trialres[2];
        int count = 0;
        trace.clear();
        mbadjvars(two_soft, x, nullptr, 2, 2, c.usemax, 1, step, 1.0, 0.0, 3.0, 1e-10, &count,
                  trialx, trialres);
        ASSERT_EQ(trace.size(), c.trials.size()) << c.usemax;
        for (size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i][0], c.trials[i]) << i;
        EXPECT_EQ(count, static_cast<int>(c.trials.size()));
        EXPECT_EQ(trialx[0], c.trials.back());
        EXPECT_EQ(trialres[0], c.trials.back());
        EXPECT_EQ(x[0], 0.0);
    }
}

void offset_linear(double x[], double *p, double f[]) {
    record(x, 1);
    f[0] = x[0] - p[0];
}

TEST(StepSearch, LambdaGrowsByScheduleUpToOneHalf) {
    // lambda starts at 1/|step| and grows by 1.25 for the first four trials,
    // by 2 up to the ninth and by 10 after, until a trial at lambda >= 0.5.
    struct Case {
        double target;
        std::vector<double> lambdas;
    };
    const Case cases[] = {
        {10.0, {0.1, 0.125, 0.15625, 0.1953125, 0.244140625, 0.48828125, 0.9765625}},
        {1e4,
         {1e-4, 1.25e-4, 1.5625e-4, 1.953125e-4, 2.44140625e-4, 4.8828125e-4, 9.765625e-4,
          1.953125e-3, 3.90625e-3, 7.8125e-3, 7.8125e-2, 0.78125}},
        // A first lambda of exactly 0.5 is already large enough.
        {2.0, {0.5}},
        // Ten times 0.2 is capped at 1: the last trial lands on the target.
        {390.625,
         {0.00256, 0.0032, 0.004, 0.005, 0.00625, 0.0125, 0.025, 0.05, 0.1, 0.2, 1.0}},
    };
    for (const Case &c : cases) {
        double x[] = {0.0}, step[] = {-c.target}, p[] = {c.target}, trialx[1], trialres[1];
        int count = 0;
        trace.clear();
        mbadjvars(offset_linear, x, p, 1, 0, 0, 1, step, 1.0, c.target, 0.0, 1e-10, &count,
                  trialx, trialres);
        ASSERT_EQ(trace.size(), c.lambdas.size());
        for (size_t i = 0; i < trace.size(); ++i)
            EXPECT_NEAR(trace[i][0], c.target * c.lambdas[i], 1e-12 * c.target) << i;
        EXPECT_EQ(count, static_cast<int>(c.lambdas.size()));
        EXPECT_EQ(trialx[0], trace.back()[0]);
    }
}

// Required p0 + p1 x, desired x - 10.
void tethered(double x[], double *p, double f[]) {
    record(x, 1);
    f[0] = p[0] + p[1] * x[0];
    f[1] = x[0] - 10.0;
}

TEST(StepSearch, DesiredProgressCountsOnlyWhileTheRequiredStayMet) {
    // Step -10 from 0: lambda 0.1, first trial at 1, where the desired
    // residual falls from 10 to 9. With the required residual within hardtol
    // (0.05) before and at the trial, even exactly, progress is desired
    // progress and lambda grows as for the plain target 10; when the trial
    // breaks it (0.1 > 0.05) progress is the required residual's, which
    // worsened, so the first trial is returned.
    struct Case {
        double p0, p1;
        std::vector<double> trials;
    };
    const Case cases[] = {
        {0.05, 0.0, {1.0, 1.25, 1.5625, 1.953125, 2.44140625, 4.8828125, 9.765625}},
        {0.0, 0.1, {1.0}},
    };
    for (const Case &c : cases) {
        double x[] = {0.0}, step[] = {-10.0}, p[] = {c.p0, c.p1}, trialx[1], trialres[2];
        int count = 0;
        trace.clear();
        mbadjvars(tethered, x, p, 2, 1, 0, 1, step, 1.0, c.p0, 10.0, 0.05, &count, trialx,
                  trialres);
        ASSERT_EQ(trace.size(), c.trials.size()) << c.p1;
        for (size_t i = 0; i < trace.size(); ++i) EXPECT_NEAR(trace[i][0], c.trials[i], 1e-12);
        EXPECT_EQ(trialx[0], c.trials.back());
    }
}

// Required (x - 3)^2.
void parabola(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = (x[0] - 3.0) * (x[0] - 3.0);
}

TEST(StepSearch, EachTrialIsJudgedAgainstTheOneBefore) {
    // Step -10 from 0 (residual 9): trials at 10 lambda by the schedule. The
    // one at 4.8828125 (3.54) is still better than the start but worse than
    // the trial before it at 2.44140625 (0.31), so that one is evaluated
    // again and returned.
    double x[] = {0.0}, step[] = {-10.0}, trialx[1], trialres[1];
    int count = 0;
    trace.clear();
    mbadjvars(parabola, x, nullptr, 1, 0, 0, 1, step, 1.0, 9.0, 0.0, 1e-10, &count, trialx,
              trialres);
    const double want[] = {1.0, 1.25, 1.5625, 1.953125, 2.44140625, 4.8828125, 2.44140625};
    ASSERT_EQ(trace.size(), std::size(want));
    for (size_t i = 0; i < trace.size(); ++i) EXPECT_NEAR(trace[i][0], want[i], 1e-12) << i;
    EXPECT_EQ(count, 7);
    EXPECT_EQ(trialx[0], trace.back()[0]);
}

TEST(StepSearch, FracScalesTheStepAndAWorseFullStepIsKept) {
    // frac 0.5 of step -1 from x = 0: trial 0.5. For x - 0.1 it is worse than
    // at the start (0.4 > 0.1) with lambda 1, so it is returned as it is.
    double x[] = {0.0}, step[] = {-1.0}, p[] = {0.1}, trialx[1], trialres[1];
    int count = 0;
    trace.clear();
    mbadjvars(offset_linear, x, p, 1, 0, 0, 1, step, 0.5, 0.1, 0.0, 1e-10, &count, trialx,
              trialres);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(trialx[0], 0.5);
    EXPECT_EQ(trialres[0], 0.5 - 0.1);
}

// ---- mbroot ---------------------------------------------------------------

// 2 x0 + x1 = 1.8, x0 - x1 = -0.3: solution (0.5, 0.8).
void linear2(double x[], double *, double f[]) {
    record(x, 2);
    f[0] = 2.0 * x[0] + x[1] - 1.8;
    f[1] = x[0] - x[1] + 0.3;
}

TEST(RootFinder, LinearSystemInOneStep) {
    RootRun r(2, 2);
    double x[] = {0.0, 0.0};
    r.run(linear2, x, 0, 1e-8, 1e-8, 100);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_EQ(r.evalcount, 4); // start, two differences, one trial
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0], (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(trace[1], (std::vector<double>{1e-6, 0.0}));
    EXPECT_EQ(trace[2], (std::vector<double>{0.0, 1e-6}));
    EXPECT_EQ(trace[3], (std::vector<double>{x[0], x[1]}));
    EXPECT_NEAR(x[0], 0.5, 1e-8);
    EXPECT_NEAR(x[1], 0.8, 1e-8);
    EXPECT_EQ(r.fres[0], 2.0 * x[0] + x[1] - 1.8);
    EXPECT_EQ(r.fres[1], x[0] - x[1] + 0.3);

    // Work layout (nres = nvars = 2): trial residuals at 0, row scales at
    // 2*nres (rows (2, 1) and (1, -1)), step at 3*nres, trial at 3*nres + nvars;
    // row and column maps at the start of iwork.
    EXPECT_EQ(r.rwork[0], r.fres[0]);
    EXPECT_EQ(r.rwork[1], r.fres[1]);
    EXPECT_NEAR(r.rwork[4], 0.5, 1e-9);
    EXPECT_NEAR(r.rwork[5], 1.0, 1e-9);
    EXPECT_NEAR(r.rwork[6], -0.5, 1e-8);
    EXPECT_NEAR(r.rwork[7], -0.8, 1e-8);
    EXPECT_EQ(r.rwork[8], x[0]);
    EXPECT_EQ(r.rwork[9], x[1]);
    EXPECT_EQ(r.iwork[0], 0);
    EXPECT_EQ(r.iwork[1], 1);
    EXPECT_EQ(r.iwork[2], 0);
    EXPECT_EQ(r.iwork[3], 1);
}

TEST(RootFinder, LongNewtonStepIsCutBack) {
    // x = 10 from 0: the first search grows lambda from 0.1 over 7 trials to
    // about 0.977 (x about 9.77); the next Newton step is short and lands.
    RootRun r(1, 1);
    double x[] = {0.0}, p[] = {10.0};
    r.run(offset_linear, x, 0, 1e-8, 1e-8, 100, p);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_EQ(r.evalcount, 1 + (1 + 7) + (1 + 1));
    ASSERT_EQ(trace.size(), 11u);
    EXPECT_NEAR(trace[8][0], 9.765625, 1e-8);
    EXPECT_NEAR(x[0], 10.0, 1e-8);
}

TEST(RootFinder, EvaluationLimitStopsAtTheNextIteration) {
    // With a limit of 2 the first iteration still runs (Jacobian and all 7
    // trials); x and fres then hold the point it accepted.
    RootRun r(1, 1);
    double x[] = {0.0}, p[] = {10.0};
    r.run(offset_linear, x, 0, 1e-8, 1e-8, 2, p);
    EXPECT_EQ(r.errcode, 2);
    EXPECT_EQ(r.evalcount, 9);
    EXPECT_NEAR(x[0], 9.765625, 1e-8);
    EXPECT_EQ(r.fres[0], x[0] - 10.0);
}

// Required r0 = x0 - a, desired r1 = x0 - b (params a, b).
void one_hard_one_soft(double x[], double *p, double f[]) {
    record(x, 1);
    f[0] = x[0] - p[0];
    f[1] = x[0] - p[1];
}

TEST(RootFinder, EvaluationLimitOfOne) {
    struct Case {
        double a, b, start;
        int errcode;
    };
    const Case cases[] = {
        {1.0, 1.0, 1.0, 0}, // already converged
        {1.0, 1.0, 0.0, 2}, // required equation unmet
        {1.0, 2.0, 1.0, 1}, // required met, desired not
    };
    for (const Case &c : cases) {
        RootRun r(2, 1);
        double x[] = {c.start}, p[] = {c.a, c.b};
        r.run(one_hard_one_soft, x, 1, 1e-10, 1e-10, 1, p);
        EXPECT_EQ(r.errcode, c.errcode) << c.start;
        EXPECT_EQ(r.evalcount, 1);
        EXPECT_EQ(x[0], c.start);
        EXPECT_EQ(r.fres[0], c.start - c.a);
        EXPECT_EQ(r.fres[1], c.start - c.b);
    }
}

TEST(RootFinder, ConvergedStartCostsOneEvaluation) {
    RootRun r(2, 1);
    double x[] = {1.0}, p[] = {1.0, 1.0};
    r.run(one_hard_one_soft, x, 1, 1e-10, 1e-10, 1000, p);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_EQ(r.evalcount, 1);
    EXPECT_EQ(x[0], 1.0);
}

TEST(RootFinder, TolerancesAreMetWhenReachedExactly) {
    // Residuals 2^-20 (required) and -2^-19 (desired) against tolerances of
    // exactly those sizes: converged at the start.
    const double t = 0x1p-20;
    {
        RootRun r(2, 1);
        double x[] = {1.0 + t}, p[] = {1.0, 1.0 + t + 2 * t};
        r.run(one_hard_one_soft, x, 1, t, 2 * t, 1000, p);
        EXPECT_EQ(r.errcode, 0);
        EXPECT_EQ(r.evalcount, 1);
    }
    // With the evaluation limit reached at once: required met exactly, the
    // desired one not, is code 1.
    {
        RootRun r(2, 1);
        double x[] = {1.0 + t}, p[] = {1.0, 3.0};
        r.run(one_hard_one_soft, x, 1, t, 2 * t, 1, p);
        EXPECT_EQ(r.errcode, 1);
        EXPECT_EQ(r.evalcount, 1);
    }
}

TEST(RootFinder, EmptySystemTouchesNoWorkArea) {
    // No equations and no variables: converged at the one evaluation, and
    // nothing is written to arrays whose stated sizes are all 0.
    double x[1] = {-5.0}, jac[1] = {-5.0}, dwork[1] = {-5.0}, rwork[1] = {-5.0}, fres[1] = {-5.0};
    int iwork[1] = {-5}, fixed[1] = {-5}, evalcount = -1, errcode = -1;
    mbroot([](double[], double *, double[]) {}, x, nullptr, 0, 0, 0, fixed, 1e-10, 1e-10, 100,
           jac, dwork, rwork, iwork, fres, &evalcount, &errcode);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(evalcount, 1);
    EXPECT_EQ(iwork[0], -5);
    EXPECT_EQ(fixed[0], -5);
    for (double v : {x[0], jac[0], dwork[0], rwork[0], fres[0]}) EXPECT_EQ(v, -5.0);
}

// x0 + x1 = 3.
void sum3(double x[], double *, double f[]) {
    record(x, 2);
    f[0] = x[0] + x[1] - 3.0;
}

TEST(RootFinder, LockedVariableNeverMovesNorCostsEvaluations) {
    RootRun r(1, 2);
    r.fixed[1] = 1;
    double x[] = {1.5, 1.0};
    r.run(sum3, x, 0, 1e-9, 1e-9, 100);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_EQ(r.evalcount, 3); // start, one difference, one trial
    for (const auto &pt : trace) EXPECT_EQ(pt[1], 1.0);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_NEAR(x[0], 2.0, 1e-9);
}

// With a, b the free variables' indices (params): xa + xb = 3, not defined
// (NaN) for xb in (1.0000001, 1.0001); xa = 2; and an equation met
// everywhere. The third variable takes part in none.
void sum3_with_gap(double x[], double *p, double f[]) {
    record(x, 3);
    const double xa = x[static_cast<int>(p[0])], xb = x[static_cast<int>(p[1])];
    f[0] = xb > 1.0000001 && xb < 1.0001 ? nan_v : xa + xb - 3.0;
    f[1] = xa - 2.0;
    f[2] = 0.0;
}

TEST(RootFinder, LockedVariableHoldsAgainstANaNStep) {
    // From xa = 1.5, xb = 1 the first pass differences xb into the gap: one
    // NaN entry in the Jacobian, which spreads through the factors to the
    // whole step, and 7 trials that are all NaN and rejected. The locked
    // variable, last or first, takes no part in the step, NaN or not. The
    // second pass differences short of the gap and lands on xa = 2, xb = 1.
    struct Case {
        int a, b, locked;
    };
    for (const Case c : {Case{0, 1, 2}, Case{1, 2, 0}}) {
        SCOPED_TRACE(c.locked);
        RootRun r(3, 3);
        r.fixed[c.locked] = 1;
        double x[3], p[] = {static_cast<double>(c.a), static_cast<double>(c.b)};
        x[c.a] = 1.5;
        x[c.b] = 1.0;
        x[c.locked] = 5.0;
        r.run(sum3_with_gap, x, 0, 1e-9, 1e-9, 100, p);
        EXPECT_EQ(r.errcode, 0);
        EXPECT_EQ(r.evalcount, static_cast<int>(trace.size()));
        for (const auto &pt : trace) EXPECT_EQ(pt[c.locked], 5.0);
        ASSERT_GE(trace.size(), 12u);
        for (int i = 3; i < 10; ++i) EXPECT_TRUE(std::isnan(trace[i][c.a])) << i;
        EXPECT_EQ(trace[10][c.a], 1.5 + 1e-9 * 2.5);  // the second pass's differences
        EXPECT_EQ(trace[11][c.b], 1.0 + 1e-9 * 2.0);
        EXPECT_EQ(x[c.locked], 5.0);
        EXPECT_NEAR(x[c.a], 2.0, 1e-9);
        EXPECT_NEAR(x[c.b], 1.0, 1e-9);
    }
}

// Circle of radius 2 through the diagonal: (sqrt 2, sqrt 2).
void circle_diag(double x[], double *, double f[]) {
    record(x, 2);
    f[0] = x[0] * x[0] + x[1] * x[1] - 4.0;
    f[1] = x[0] - x[1];
}

TEST(RootFinder, NonlinearRequiredSystem) {
    RootRun r(2, 2);
    double x[] = {1.0, 0.5};
    r.run(circle_diag, x, 0, 1e-12, 1e-12, 200);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_NEAR(x[0], std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(x[1], std::sqrt(2.0), 1e-12);
    EXPECT_LE(std::fabs(r.fres[0]), 1e-12);
    EXPECT_EQ(r.evalcount, static_cast<int>(trace.size()));
}

// x^2 + 1 = 0 has no real root.
void no_root(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = x[0] * x[0] + 1.0;
}

TEST(RootFinder, NoRootKeepsTheStartAndEndsBothPasses) {
    // Pass 0: the huge Newton step is cut to a trial at -1 (residual 2), which
    // is rejected 7 times until frac < 0.01. Pass 1 differences with 1e-9,
    // too small to see: a zero step accepted as slow three times.
    RootRun r(1, 1);
    double x[] = {0.0};
    r.run(no_root, x, 0, 1e-10, 1e-10, 1000);
    EXPECT_EQ(r.errcode, 2);
    EXPECT_EQ(r.evalcount, 1 + (1 + 7) + 3 * (1 + 1));
    ASSERT_EQ(trace.size(), 15u);
    for (int i = 2; i < 9; ++i) EXPECT_NEAR(trace[i][0], -1.0, 1e-12) << i;
    EXPECT_EQ(trace[9][0], 1e-9);
    EXPECT_EQ(trace[10][0], 0.0);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(r.fres[0], 1.0);
}

// |x| + 1: the difference at 0 sees slope 1, and every trial along the step
// is worse than the start.
void kinked(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = std::fabs(x[0]) + 1.0;
}

TEST(RootFinder, RejectedStepsHalveFracToEachPassesFloor) {
    // Pass 0 tries frac 1 to 1/64 and ends below 0.01; pass 1 tries 1 to
    // 2^-16 and ends below 1e-5. Each trial is at -frac.
    RootRun r(1, 1);
    double x[] = {0.0};
    r.run(kinked, x, 0, 1e-10, 1e-10, 1000);
    EXPECT_EQ(r.errcode, 2);
    EXPECT_EQ(r.evalcount, 1 + (1 + 7) + (1 + 17));
    ASSERT_EQ(trace.size(), 27u);
    EXPECT_EQ(trace[1][0], 1e-6);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(trace[2 + k][0], -std::ldexp(1.0, -k), 1e-9) << k;
    EXPECT_EQ(trace[9][0], 1e-9);
    for (int k = 0; k < 17; ++k)
        EXPECT_NEAR(trace[10 + k][0], -std::ldexp(1.0, -k), 1e-6 * std::ldexp(1.0, -k)) << k;
    EXPECT_EQ(x[0], 0.0);
}

// x, but never below p0: flat, with a zero Jacobian, once the step is there.
void floored(double x[], double *p, double f[]) {
    record(x, 1);
    f[0] = x[0] > p[0] ? x[0] : p[0];
}

TEST(RootFinder, ThreeSlowStepsInARowEndAPass) {
    // One step from the start lands on the floor 2 (lambda 1/(1 + 0.1 x0)
    // of the Newton step x0 already reaches it), then only zero steps,
    // each accepted as slow. A pass ends at its third slow step in a row, so
    // after a first step judged not slow it takes three zero steps, after a
    // slow one two; pass 1 takes three. Each zero step costs a difference
    // and one trial. The first step improves by x0 - 2, judged against
    // 0.01 hardtol + 0.01 * 2 while the equation is required, against
    // 0.1 softtol + 0.01 * 2 while it is desired (nothing required).
    struct Case {
        int nsoftsel;
        double start, hardtol, softtol;
        bool first_slow;
    };
    const Case cases[] = {
        {0, 2.015, 0.5, 1e-10, true},    // 0.015 < 0.005 + 0.02
        {0, 2.027, 0.5, 1e-10, false},   // 0.027 >= 0.025 (but < 0.01 + 0.02)
        {1, 2.13, 1e-10, 1.0, false},    // 0.13 >= 0.12 (but < 0.2 + 0.02, 0.1 + 0.04)
        {1, 2.11, 1e-10, 1.0, true},     // 0.11 < 0.12 (but >= 0.1 + 0.01 / 2)
        {0, 2.0242, 0.42, 1e-10, false}, // 0.0242 == 0.0042 + 0.02 exactly: not slow
        {1, 2.125, 1e-10, 1.05, false},  // 0.125 == 0.105 + 0.02 exactly: not slow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        RootRun r(1, 1);
        double x[] = {c.start}, p[] = {2.0};
        r.run(floored, x, c.nsoftsel, c.hardtol, c.softtol, 1000, p);
        const int zero_steps = (c.first_slow ? 2 : 3) + 3;
        EXPECT_EQ(r.evalcount, 1 + (1 + 1) + 2 * zero_steps);
        EXPECT_EQ(r.errcode, c.nsoftsel ? 1 : 2);
        ASSERT_GE(trace.size(), 3u);
        const double landed = c.start - (1.0 + 0.1 * c.start);
        EXPECT_NEAR(trace[2][0], landed, 1e-9);
        for (size_t i = 2; i < trace.size(); i += 2)
            EXPECT_EQ(trace[i][0], trace[2][0]) << i;  // the zero steps' trials
        EXPECT_EQ(x[0], trace[2][0]);
    }
}

// Required x0 + x1 = 2 and x0 + (1 + e) x1 = 2, root (2, 0): the
// triangle of the Jacobian has diagonal elements about sqrt(2) and e / sqrt(2),
// a ratio of e / 2.
void nearly_parallel(double x[], double *p, double f[]) {
    record(x, 2);
    f[0] = x[0] + x[1] - 2.0;
    f[1] = x[0] + (1.0 + p[0]) * x[1] - 2.0;
}

TEST(RootFinder, RankToleranceOfTheSteps) {
    // A ratio of 3.25e-7, just above the steps' rank tolerance 3.16e-7, is a
    // direction: the root is found. At 3e-7 the direction is dropped: the
    // shortest step from (0, 0) meets the sum near (1, 1), and no step
    // leaves it for the root.
    for (const auto &[e, found] : {std::pair{6.5e-7, true}, std::pair{6e-7, false}}) {
        SCOPED_TRACE(e);
        RootRun r(2, 2);
        double x[] = {0.0, 0.0}, p[] = {e};
        r.run(nearly_parallel, x, 0, 1e-12, 1e-12, 200, p);
        if (found) {
            EXPECT_EQ(r.errcode, 0);
            EXPECT_NEAR(x[0], 2.0, 1e-6);
            EXPECT_NEAR(x[1], 0.0, 1e-6);
        } else {
            EXPECT_EQ(r.errcode, 2);
            EXPECT_NEAR(x[0], 1.0, 1e-6);
            EXPECT_NEAR(x[1], 1.0, 1e-6);
        }
    }
}

// Required: a floor of 0.5 up to x = 0.5, a slope of 1/128 up to 1.5, a
// shelf of 0.5078125 up to 2, then a slope of 1.
void floor_ramp_shelf(double x[], double *, double f[]) {
    record(x, 1);
    const double v = x[0];
    f[0] = v <= 0.5 ? 0.5 : v <= 1.5 ? 0.5 + (v - 0.5) / 128 : v <= 2.0 ? 0.5078125 : v - 1.4921875;
}

TEST(RootFinder, SlowStepsCountOnlyInARow) {
    // From 2 + 2^-10 the first step lands on the ramp, improving by about
    // 0.001: slow. The second reaches the floor, improving by about 0.0078,
    // more than 0.01 of 0.5: not slow, which restarts the count. Each pass
    // then ends at its third zero step: 19 evaluations (a count that kept
    // the first slow step would end the first pass a zero step early, 17).
    RootRun r(1, 1);
    double x[] = {2.0 + 0x1p-10};
    r.run(floor_ramp_shelf, x, 0, 1e-12, 1e-12, 60);
    EXPECT_EQ(r.evalcount, 19);
    EXPECT_EQ(r.errcode, 2);
    EXPECT_GT(x[0], 0.0);
    EXPECT_LT(x[0], 0.5);
    EXPECT_EQ(r.fres[0], 0.5);
}

// Required: 1 - x up to 0.3, then 0.7 + 10 (x - 0.3).
void bent(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = x[0] < 0.3 ? 1.0 - x[0] : 0.7 + 10.0 * (x[0] - 0.3);
}

TEST(RootFinder, AcceptedStepDoublesFrac) {
    // From 0 the Newton step for slope -1 aims at 1: frac 1 and 1/2 land past
    // the bend and are worse, frac 1/4 lands on 0.25 and is accepted. The
    // next search, from 0.25 along its step 0.75, starts at frac 1/2: 0.625.
    RootRun r(1, 1);
    double x[] = {0.0};
    r.run(bent, x, 0, 1e-10, 1e-10, 1000);
    ASSERT_GE(trace.size(), 7u);
    const double want[] = {0.0, 1e-6, 1.0, 0.5, 0.25, 0.25 + 1.25e-6, 0.625};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(trace[i][0], want[i], 1e-9) << i;
    EXPECT_EQ(r.errcode, 2);
}

// x0 + ... + x4 = 5: one equation, more than four times as many variables.
void sum5(double x[], double *, double f[]) {
    record(x, 5);
    f[0] = x[0] + x[1] + x[2] + x[3] + x[4] - 5.0;
}

// Required x0 + ... + x9 = 1, desired x0 = 0.5: more than four times as many
// variables as equations of both kinds.
void sum10_and_target(double x[], double *, double f[]) {
    record(x, 10);
    double s = -1.0;
    for (int i = 0; i < 10; ++i) s += x[i];
    f[0] = s;
    f[1] = x[0] - 0.5;
}

TEST(RootFinder, ManyVariablesForFewEquations) {
    // The shortest step from 0 lands on (1, 1, 1, 1, 1).
    {
        RootRun r(1, 5);
        double x[] = {0, 0, 0, 0, 0};
        r.run(sum5, x, 0, 1e-9, 1e-9, 100);
        EXPECT_EQ(r.errcode, 0);
        EXPECT_EQ(r.evalcount, 1 + 5 + 1);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(x[i], 1.0, 1e-9) << i;
    }
    // The step meets the desired x0 = 0.5 and shares the other 0.5 equally.
    {
        RootRun r(2, 10);
        double x[10] = {};
        r.run(sum10_and_target, x, 1, 1e-9, 1e-9, 100);
        EXPECT_EQ(r.errcode, 0);
        EXPECT_EQ(r.evalcount, 1 + 10 + 1);
        EXPECT_NEAR(x[0], 0.5, 1e-9);
        for (int i = 1; i < 10; ++i) EXPECT_NEAR(x[i], 0.5 / 9.0, 1e-9) << i;
    }
}

// Required equations the first step breaks: f0 = c y^3, which the
// difference at y = 0 cannot see (1e-18), with desired f1 = y - 0.3; further
// variables, locked, take part in nothing.
void cubic_required(double x[], double *p, double f[]) {
    record(x, static_cast<int>(p[1]));
    f[0] = p[0] * x[0] * x[0] * x[0];
    f[1] = x[0] - 0.3;
}

TEST(RootFinder, CorrectionRunsAtMostFiveCycles) {
    // The step from 0 lands on 0.3, where f0 = 0.027: the desired residual
    // improved, the required one broke by at most 0.05, so a correction
    // starts. Each of its cycles takes the full Newton step for y^3, which
    // keeps 2/3 of y (8/27 of f0, a drop of 19/27 > hardtol), one
    // difference and one trial each. With hardtol 0.027/250 the fifth cycle
    // meets it (250 (8/27)^4 > 1 >= 250 (8/27)^5): the corrected point is
    // accepted, and its desired residual 0.3 (1 - (2/3)^5) meets softtol.
    // With hardtol 0.027/800 five cycles are not enough
    // (800 (8/27)^5 > 1): the step is rejected and tried at frac 1/2, from
    // 0.15, where f0 = 0.027/8 needs four cycles.
    struct Case {
        double hardtol;
        double y;
        int evals;
    };
    const double two3 = 2.0 / 3.0;
    const Case cases[] = {
        {0.027 / 250, 0.3 * std::pow(two3, 5), 1 + (1 + 1) + 5 * 2},
        {0.027 / 800, 0.15 * std::pow(two3, 4), 1 + (1 + 1) + 5 * 2 + 1 + 4 * 2},
    };
    for (const Case &c : cases) {
        for (const int nvars : {1, 3}) {
            SCOPED_TRACE(c.hardtol);
            SCOPED_TRACE(nvars);
            RootRun r(2, nvars);
            for (int i = 1; i < nvars; ++i) r.fixed[i] = 1;
            double x[] = {0.0, 0.0, 0.0}, p[] = {1.0, static_cast<double>(nvars)};
            r.run(cubic_required, x, 1, c.hardtol, 0.28, 1000, p);
            EXPECT_EQ(r.errcode, 0);
            EXPECT_EQ(r.evalcount, c.evals);
            EXPECT_NEAR(x[0], c.y, 1e-4 * c.y);
            EXPECT_LE(std::fabs(r.fres[0]), c.hardtol);
            for (int i = 1; i < nvars; ++i) EXPECT_EQ(x[i], 0.0) << i;
            for (const auto &pt : trace)
                for (int i = 1; i < nvars; ++i) EXPECT_EQ(pt[i], 0.0) << i;
        }
    }
}

// Required f0 piecewise in y, desired f1 = y - 0.4: 0 up to 0.1, 0.045 on
// (0.1, 0.25], 0.5 (y - 0.28) on (0.25, 0.35), 0.2 (y - 0.2) from 0.35.
void stepped_required(double x[], double *, double f[]) {
    record(x, 1);
    const double y = x[0];
    f[0] = y <= 0.1 ? 0.0 : y <= 0.25 ? 0.045 : y < 0.35 ? 0.5 * (y - 0.28) : 0.2 * (y - 0.2);
    f[1] = y - 0.4;
}

TEST(RootFinder, CorrectionHalvesAWorseSearchAndDoublesAfterAnImprovement) {
    // The step from 0 lands on 0.4 (f0 = 0.04). Cycle 1: the Newton step for
    // the line through 0.2 goes to 0.2, where f0 = 0.045 is worse: halved,
    // the search from 0.4 goes to 0.3 (f0 = 0.01, better by more than
    // hardtol), which is taken, and frac goes back to 1. Cycle 2 from 0.3
    // takes the full Newton step onto the root 0.28 of its own line, which
    // meets hardtol: the corrected point is accepted and meets softtol.
    RootRun r(2, 1);
    double x[] = {0.0};
    r.run(stepped_required, x, 1, 1e-4, 0.15, 1000);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_EQ(r.evalcount, 1 + (1 + 1) + (1 + 2) + (1 + 1));
    ASSERT_EQ(trace.size(), 8u);
    const double want[] = {0.0, 1e-6, 0.4, 0.4 + 1.4e-6, 0.2, 0.3, 0.3 + 1.3e-6, 0.28};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(trace[i][0], want[i], 1e-9) << i;
    EXPECT_NEAR(x[0], 0.28, 1e-9);
}

// As stepped_required, but f0 = 0.00995 on (0.25, 0.29].
void stepped_with_a_ledge(double x[], double *, double f[]) {
    record(x, 1);
    const double y = x[0];
    f[0] = y <= 0.1    ? 0.0
           : y <= 0.25 ? 0.045
           : y <= 0.29 ? 0.00995
           : y < 0.35  ? 0.5 * (y - 0.28)
                       : 0.2 * (y - 0.2);
    f[1] = y - 0.4;
}

TEST(RootFinder, EachCorrectionCycleIsJudgedAgainstTheLastOne) {
    // As above to 0.3 (f0 = 0.01). Cycle 2's Newton step lands on 0.28,
    // where f0 = 0.00995 is better than at 0.3 by less than hardtol: the
    // search is halved, to 0.29, where the next cycle starts. Judged against
    // the start of the correction (0.04) instead, 0.28 would have been taken
    // and the next cycle would start there.
    RootRun r(2, 1);
    double x[] = {0.0};
    r.run(stepped_with_a_ledge, x, 1, 1e-4, 0.15, 1000);
    ASSERT_GE(trace.size(), 10u);
    const double want[] = {0.0, 1e-6, 0.4, 0.4 + 1.4e-6, 0.2, 0.3, 0.3 + 1.3e-6, 0.28, 0.29, 0.29 + 1.29e-6};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(trace[i][0], want[i], 1e-9) << i;
}

// Required f0: 0 up to 0.2, then the constant p0; desired f1 = y - 0.3.
void shelf_required(double x[], double *p, double f[]) {
    record(x, 1);
    f[0] = x[0] <= 0.2 ? 0.0 : p[0];
    f[1] = x[0] - 0.3;
}

TEST(RootFinder, CorrectionStartsUpToABreakOf005) {
    // The step from 0 lands on 0.3, where f0 is the shelf's value. At 0.05
    // exactly a correction is tried: its Jacobian is zero, so every search
    // returns the same point, no better, and halving cfrac from 1 gives up
    // after 7 searches; the step is rejected either way, and at frac 1/2 the
    // trial 0.15 is accepted. Just above 0.05 there is no correction.
    struct Case {
        double shelf;
        int evals;
    };
    const Case cases[] = {
        {0.05, 1 + (1 + 1) + (1 + 7) + 1},
        {std::nextafter(0.05, 1.0), 1 + (1 + 1) + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shelf);
        RootRun r(2, 1);
        double x[] = {0.0}, p[] = {c.shelf};
        r.run(shelf_required, x, 1, 1e-10, 1e-10, 2, p);
        EXPECT_EQ(r.evalcount, c.evals);
        EXPECT_NEAR(x[0], 0.15, 1e-9);
        EXPECT_EQ(r.errcode, 1);
    }
}

// f0 = v + (u >= a/2 ? w : p0) + (v <= -w/2 ? p1 : 0) required, f1 = u - a
// and f2 = -c + k v desired, with a = 2^-30, w = 2^-44, c = 2^-25 and
// k = a / w: every value on a grid that makes each difference and step exact. The jump w of f0 is below the
// differences' floor 1e-13, so the Jacobian at the start does not see it.
void exact_correction(double x[], double *p, double f[]) {
    record(x, 2);
    const double a = 0x1p-30, w = 0x1p-44;
    f[0] = x[1] + (x[0] >= a / 2 ? w : p[0]) + (x[1] <= -w / 2 ? p[1] : 0.0);
    f[1] = x[0] - a;
    f[2] = -0x1p-25 + 0x1p14 * x[1];
}

TEST(RootFinder, CorrectionThatRestoresTheDesiredMeasureExactlyIsTaken) {
    // The step from (0, 0) goes to (a, 0): the desired sum falls from a + c
    // to c, f0 breaks by w. The correction moves v to -w, which meets f0
    // and brings the desired sum back to c + k w = a + c exactly: no worse
    // than at the start, so it is taken, and accepted with improvement 0.
    // The start may break f0 by up to hardtol, exactly too (p0 below f0's
    // jump, which the differences still do not see), and the correction may
    // leave exactly hardtol (p1, past the corrected v only).
    for (const auto &[p0, p1] : {std::pair{0.0, 0.0}, std::pair{0x1p-50, 0.0}, std::pair{0.0, 0x1p-50}}) {
        SCOPED_TRACE(p0);
        SCOPED_TRACE(p1);
        RootRun r(3, 2);
        double x[] = {0.0, 0.0}, p[] = {p0, p1};
        r.run(exact_correction, x, 2, 0x1p-50, 1e-20, 7, p);
        EXPECT_EQ(r.evalcount, 7);  // start, 2 differences, trial, 2 differences, trial
        EXPECT_EQ(r.errcode, 1);
        EXPECT_EQ(x[0], 0x1p-30);
        EXPECT_EQ(x[1], -0x1p-44);
        EXPECT_EQ(r.fres[0], p1);
        EXPECT_EQ(r.fres[2], -(0x1p-25 + 0x1p-30));
    }
}

// Required x0 + x1 = 1, desired x0 = 0 and x1 = 2: optimum (-0.5, 1.5).
void line_and_target(double x[], double *, double f[]) {
    record(x, 2);
    f[0] = x[0] + x[1] - 1.0;
    f[1] = x[0];
    f[2] = x[1] - 2.0;
}

TEST(RootFinder, RequiredAndInconsistentDesiredEquations) {
    // The sum of the desired magnitudes is flat (1) along the line between
    // (-1, 2) and (0, 1), so once there the steps of the second pass, whose
    // differences of 1e-9 carry relative errors near 1e-7, may drift along it
    // by that much; their largest has its unique minimum at the optimum.
    struct Case {
        int nsoftsel;
        double tol;
    };
    for (const Case c : {Case{2, 1e-6}, Case{-2, 1e-9}}) {
        RootRun r(3, 2);
        double x[] = {0.0, 0.0};
        r.run(line_and_target, x, c.nsoftsel, 1e-10, 1e-10, 1000);
        EXPECT_EQ(r.errcode, 1) << c.nsoftsel; // required met, desired cannot be
        EXPECT_NEAR(x[0], -0.5, c.tol) << c.nsoftsel;
        EXPECT_NEAR(x[1], 1.5, c.tol) << c.nsoftsel;
        EXPECT_LE(std::fabs(r.fres[0]), 1e-10);
        EXPECT_EQ(r.fres[1], x[0]);
        EXPECT_EQ(r.fres[2], x[1] - 2.0);
        // The first two steps are hand-traced: lambda 2/3 to (-1/3, 1), then
        // the full step onto the optimum.
        ASSERT_GE(trace.size(), 7u);
        EXPECT_NEAR(trace[3][0], -1.0 / 3.0, 1e-9);
        EXPECT_NEAR(trace[3][1], 1.0, 1e-9);
        EXPECT_NEAR(trace[6][0], -0.5, 1e-9);
        EXPECT_NEAR(trace[6][1], 1.5, 1e-9);
    }
}

// Desired only: x = 0 and x = 2, best x = 1.
void two_targets(double x[], double *, double f[]) {
    record(x, 1);
    f[0] = x[0];
    f[1] = x[0] - 2.0;
}

TEST(RootFinder, DesiredOnlyMeasuredByLargest) {
    RootRun r(2, 1);
    double x[] = {0.0};
    r.run(two_targets, x, -2, 1e-10, 1e-10, 1000);
    EXPECT_EQ(r.errcode, 1);
    EXPECT_NEAR(x[0], 1.0, 1e-9);
    // The first search lands on 1: largest residual 2 -> 1.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_NEAR(trace[2][0], 1.0, 1e-9);
}

TEST(RootFinder, DesiredOnlyMeasuredBySum) {
    // The sum |x| + |x - 2| is 2 all over [0, 2]: the step onto 1 is no
    // progress by it, but is accepted as slow, as are the zero steps after
    // it, three to a pass. (By the largest residual the first step would be
    // progress, 2 -> 1, and not slow.)
    RootRun r(2, 1);
    double x[] = {0.0};
    r.run(two_targets, x, 2, 1e-10, 1e-10, 1000);
    EXPECT_EQ(r.errcode, 1);
    EXPECT_EQ(r.evalcount, 1 + 3 * (1 + 1) + 3 * (1 + 1));
    ASSERT_GE(trace.size(), 3u);
    EXPECT_NEAR(trace[2][0], 1.0, 1e-9);
    EXPECT_NEAR(x[0], 1.0, 1e-9);
}

TEST(RootFinder, MoreDesiredThanEquationsMeansAllOfThem) {
    // The same evaluations, bit for bit, as with every equation desired.
    for (const int usemax : {0, 1}) {
        const int all = usemax ? -2 : 2;
        RootRun r(2, 1);
        double x[] = {0.0};
        r.run(two_targets, x, all, 1e-10, 1e-10, 1000);
        const auto expected = trace;
        for (const int more : {all * 3, usemax ? std::numeric_limits<int>::min()
                                               : std::numeric_limits<int>::max()}) {
            RootRun again(2, 1);
            double y[] = {0.0};
            again.run(two_targets, y, more, 1e-10, 1e-10, 1000);
            EXPECT_EQ(trace, expected) << more;
            EXPECT_TRUE(same_bits(y[0], x[0])) << more;
            EXPECT_EQ(again.errcode, r.errcode) << more;
            EXPECT_EQ(again.evalcount, r.evalcount) << more;
        }
    }
}

// Required circle x0^2 + x1^2 = 2, desired x0 = 1 and x1 = 1: all meet at (1, 1).
void circle_target(double x[], double *, double f[]) {
    record(x, 2);
    f[0] = x[0] * x[0] + x[1] * x[1] - 2.0;
    f[1] = x[0] - 1.0;
    f[2] = x[1] - 1.0;
}

TEST(RootFinder, CorrectionPullsATrialBackOntoTheRequiredEquation) {
    // From (1, -1) on the circle the step runs along the tangent (1, 1): the
    // trials (2, 0), (1.5, -0.5), (1.25, -0.75) break the circle by more than
    // 0.05; (1.125, -0.875) breaks it by 0.03125 and lowers the largest
    // desired residual from 2 to 1.875, so the correction takes a Jacobian
    // there. (Their sum stays 2 along the tangent.)
    RootRun r(3, 2);
    double x[] = {1.0, -1.0};
    const double hardtol = 1e-10;
    r.run(circle_target, x, -2, hardtol, 1e-8, 1000);
    EXPECT_EQ(r.errcode, 0);
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 1.0, 1e-8);

    ASSERT_GE(trace.size(), 8u);
    const double expected[4][2] = {{2.0, 0.0}, {1.5, -0.5}, {1.25, -0.75}, {1.125, -0.875}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(trace[3 + i][0], expected[i][0], 1e-5) << i;
        EXPECT_NEAR(trace[3 + i][1], expected[i][1], 1e-5) << i;
    }
    const std::vector<double> c = trace[6];
    EXPECT_EQ(trace[7], (std::vector<double>{c[0] + 1e-6 * (std::fabs(c[0]) + 1.0), c[1]}));

    // Every point the iteration accepted meets the circle: a Jacobian taken
    // off it belongs to a correction.
    double f[3];
    circle_target(x, nullptr, f);
    EXPECT_LE(std::fabs(f[0]), hardtol);
}

} // namespace
