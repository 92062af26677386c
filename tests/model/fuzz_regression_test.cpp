// Inputs found by fuzzing the public interface, each reduced to the call
// that went wrong: a hang, a read past a caller's array, or a failed search
// reported as converged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "mbmodel.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Ends a runaway integration from inside its derivative routine.
struct Runaway {};

struct Counter {
    long evals = 0;
    long limit = 200000;  // far beyond what any finite search of these needs
} counter;

void count_or_stop() {
    if (++counter.evals > counter.limit) throw Runaway{};
}

// y' = 0, failing at every evaluation.
void always_failing(double, double[], double ydot[], double[], int *status) {
    count_or_stop();
    ydot[0] = 0.0;
    *status = 1;
}

// y' = 0, failing only where the time is not finite.
void failing_at_infinite_time(double t, double[], double ydot[], double[], int *status) {
    count_or_stop();
    ydot[0] = 0.0;
    *status = std::isfinite(t) ? 0 : 1;
}

// y' = 0, always succeeding.
void standing_still(double, double[], double ydot[], double[], int *status) {
    count_or_stop();
    ydot[0] = 0.0;
    *status = 0;
}

// The rates of a system of no equations: nothing to write.
void no_rates(double, double[], double[], double[], int *status) {
    count_or_stop();
    *status = 0;
}

}  // namespace

// An interval that ends at +inf makes the stretched last step infinite, and
// halving an infinite step never reaches the minimum step length: a rejected
// step there must still end the call, at a finite time and state: no step
// of infinite length is taken.
TEST(FuzzRegression, VariableStepReturnsWhenTheIntervalEndsAtInfinity) {
    struct Case {
        const char *what;
        mbderivfunc func;
        double t, dt, step;
    };
    const Case cases[] = {
        {"infinite dt, infinite stored step", always_failing, 0.0, kInf, kInf},
        {"infinite dt, steps doubling up to infinity", failing_at_infinite_time, 0.0, kInf, 0.1},
        {"t + dt overflowing", always_failing, 1e308, 1e308, kInf},
        {"infinite dt, rates that never fail", standing_still, 0.0, kInf, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        counter.evals = 0;
        double t = c.t, step = c.step;
        double y[1] = {1.0}, ydot[1] = {0.0}, work[6];
        int errcode = -1, worst = -1;
        bool returned = true;
        try {
            mbvinteg(c.func, &t, y, ydot, nullptr, c.dt, &step, 1, 1e-6, work, &errcode, &worst);
        } catch (const Runaway &) {
            returned = false;
        }
        EXPECT_TRUE(returned) << "still integrating after " << counter.evals << " evaluations";
        EXPECT_TRUE(std::isfinite(t) && std::isfinite(y[0]))
            << "code " << errcode << " at t = " << t << ", y = " << y[0];
    }
}

// A system of no equations has no worst component; the step test at the
// minimum step must not read an error entry it does not have. The work area
// is exactly as long as the system needs: none.
TEST(FuzzRegression, VariableStepOnAnEmptySystemStaysInsideItsArrays) {
    counter.evals = 0;
    std::unique_ptr<double[]> y(new double[0]), ydot(new double[0]), work(new double[0]);
    double t = 0.0, step = 0.5;
    int errcode = -1, worst = -1;
    // A negative tolerance rejects every step down to the minimum step.
    mbvinteg(no_rates, &t, y.get(), ydot.get(), nullptr, 1.0, &step, 0, -1.0, work.get(), &errcode,
             &worst);
    EXPECT_GE(errcode, 0);
    EXPECT_LE(errcode, 3);
}

namespace {

// y' = y: finite rates at every finite state.
void growing(double, double y[], double ydot[], double[], int *status) {
    count_or_stop();
    ydot[0] = y[0];
    *status = 0;
}

}  // namespace

// Without error control (tol = +inf) every estimate passes, but a step whose
// state overflows has no estimate at all: finite rates at finite states
// must never give an infinite or NaN state reported as a success or as the
// last accepted point.
TEST(FuzzRegression, VariableStepTakesNoStepWhoseStateOverflows) {
    struct Case {
        const char *what;
        double y0, dt, step;
    };
    const Case cases[] = {
        {"steps doubling until the state overflows", 1.0, 1e300, 1.0},
        {"one step past the largest double", 1e307, 100.0, 100.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        counter.evals = 0;
        double t = 0.0, step = c.step, y[1] = {c.y0}, ydot[1] = {c.y0}, work[6];
        int errcode = -1, worst = -1;
        mbvinteg(growing, &t, y, ydot, nullptr, c.dt, &step, 1, kInf, work, &errcode, &worst);
        EXPECT_TRUE(std::isfinite(t) && std::isfinite(y[0]))
            << "code " << errcode << " at t = " << t << ", y = " << y[0];
        EXPECT_EQ(errcode, 2);
    }
}

namespace {

// y' = 1e308: finite, but four times it is not.
void near_overflow(double, double[], double ydot[], double[], int *status) {
    count_or_stop();
    ydot[0] = 1e308;
    *status = 0;
}

}  // namespace

// An interval shorter than the minimum step is taken in one step at the
// minimum length, with no room left for the look-ahead. The rates are finite
// but the step's combination of them overflows: such a step has no state to
// take, and the call must not report it as taken.
TEST(FuzzRegression, VariableStepTakesNoOverflowedStepAtTheEndOfTheInterval) {
    counter.evals = 0;
    double t = 0.0, step = 0.1, y[1] = {0.0}, ydot[1] = {1e308}, work[6];
    int errcode = -1, worst = -1;
    mbvinteg(near_overflow, &t, y, ydot, nullptr, 1e-12, &step, 1, 1e3, work, &errcode, &worst);
    EXPECT_TRUE(std::isfinite(y[0])) << "code " << errcode << ", y = " << y[0];
    EXPECT_EQ(errcode, 2);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(y[0], 0.0);
}

namespace {

// f(x) = sqrt(x0 - 0.5) + 1: at least 1 wherever it is defined, NaN below
// x0 = 0.5. It has no root.
void sqrt_residual(double x[], double[], double r[]) { r[0] = std::sqrt(x[0] - 0.5) + 1.0; }

// f(x) = 1 + 1e-309 x0 + 0 x1 from x0 = 1e303: the difference quotient in
// x0 is 1e-309, so the reciprocal row scale is infinite, and infinity times
// the locked zero column is NaN.
void tiny_slope_residual(double x[], double[], double r[]) {
    r[0] = 1.0 + 1e-309 * x[0] + 0.0 * x[1];
}

// A residual that is NaN everywhere: no step can improve on the start.
void nan_residual(double x[], double[], double r[]) { r[0] = std::nan("") + x[0] + x[1]; }

struct RootRun {
    double x[2];
    double fres[1] = {};
    int evalcount = -1, errcode = -1;
};

RootRun run_root(mbresidfunc f, double x0, double x1, int fixed1, int nsoftsel = 0,
                 double hardtol = 1e-10) {
    RootRun run{{x0, x1}};
    constexpr int nres = 1, nvars = 2, s = nres + nvars;
    int fixed[nvars] = {0, fixed1};
    double jac[nres * nvars], dwork[2 * s * s], rwork[7 * nres + 9 * nvars];
    int iwork[4 * s];
    mbroot(f, run.x, nullptr, nres, nvars, nsoftsel, fixed, hardtol, 1e-10, 20, jac, dwork, rwork, iwork,
           run.fres, &run.evalcount, &run.errcode);
    return run;
}

}  // namespace

// A NaN residual is no residual of zero: a search that steps to a point
// where the residual is NaN has not converged, and must not report it.
TEST(FuzzRegression, RootFinderDoesNotTakeANaNResidualForConvergence) {
    const RootRun run = run_root(sqrt_residual, 0.5, 0.0, 0);
    EXPECT_NE(run.errcode, 0) << "converged at x0 = " << run.x[0] << " with f = " << run.fres[0];
    EXPECT_TRUE(std::isfinite(run.fres[0]));
    EXPECT_TRUE(std::isfinite(run.x[0]));
}

// A locked variable never moves, also when the scaled Jacobian overflows;
// and f >= 1 has no root to converge to.
TEST(FuzzRegression, RootFinderKeepsALockedVariableWhenTheRowScaleOverflows) {
    const RootRun run = run_root(tiny_slope_residual, 1e303, 0.25, 1);
    EXPECT_EQ(run.x[1], 0.25);
    EXPECT_NE(run.errcode, 0) << "converged with f = " << run.fres[0];
}

// With no better point anywhere, no step is taken: the search ends where it
// started, without having converged.
TEST(FuzzRegression, RootFinderStaysAtTheStartWhenEveryResidualIsNaN) {
    const RootRun run = run_root(nan_residual, 0.5, 0.25, 1);
    EXPECT_EQ(run.x[0], 0.5);
    EXPECT_EQ(run.x[1], 0.25);
    EXPECT_NE(run.errcode, 0);
}

// A desired equation only, and a required tolerance that nothing can meet:
// every step then passes the acceptance test, a NaN one too. The locked
// variable must still stay where it is.
TEST(FuzzRegression, RootFinderKeepsALockedVariableWhenANaNStepIsTaken) {
    const RootRun run = run_root(nan_residual, 0.5, 0.25, 1, 1, -1.0);
    EXPECT_EQ(run.x[1], 0.25);
}
