// Kutta-Merson integrators: one step with a per-component error estimate
// (mbrk4m), one fixed step (mbfinteg) and step-size controlled integration
// over an interval (mbvinteg). All work areas belong to the caller.
#include "mbsupport.h"

#include <cmath>
#include <limits>

namespace {

constexpr double hmin = 1e-10;
constexpr double infinity = std::numeric_limits<double>::infinity();

// Leaves the derivatives at (t, y) in ydot; the status is not examined.
inline void refresh(mbderivfunc func, double t, double y[], double ydot[], double params[]) {
    int status = 0;
    func(t, y, ydot, params, &status);
}

inline void copy(const double from[], double to[], int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

inline bool all_finite(const double v[], int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

extern "C" {

void mbrk4m(mbderivfunc func, double t, double y[], double ydot0[], double params[], double h,
            double ynew[], int n, double work[], double errvec[], double *errmax, int *worst) {
    const double h3 = h / 3.0;
    const double h6 = h / 6.0;
    const double h8 = h / 8.0;
    const double h2 = h / 2.0;
    const double *k1 = ydot0;
    double *k235 = work;   // k2, then k3, then k5
    double *k4 = work + n;
    int ignored = 0;  // the stages' own status is not examined

    for (int i = 0; i < n; ++i) ynew[i] = y[i] + h3 * k1[i];
    func(t + h3, ynew, k235, params, &ignored);

    for (int i = 0; i < n; ++i) ynew[i] = y[i] + h6 * (k1[i] + k235[i]);
    func(t + h3, ynew, k235, params, &ignored);

    for (int i = 0; i < n; ++i) ynew[i] = y[i] + h8 * (k1[i] + 3.0 * k235[i]);
    func(t + h2, ynew, k4, params, &ignored);

    for (int i = 0; i < n; ++i) ynew[i] = y[i] + h2 * (k1[i] - 3.0 * k235[i] + 4.0 * k4[i]);
    func(t + h, ynew, k235, params, &ignored);

    *errmax = 0.0;
    *worst = 0;
    for (int i = 0; i < n; ++i) {
        const double y4 = ynew[i];
        ynew[i] = y[i] + h6 * (k1[i] + 4.0 * k4[i] + k235[i]);
        const double e = std::fabs(0.2 * (y4 - ynew[i]));
        const double a = std::fabs(ynew[i]);
        errvec[i] = a > 0.1 ? e / (1e-20 + a) : 10.0 * e;
        // A non-finite state gives a NaN estimate, which no comparison would
        // let win; it must count as the largest error so the step fails.
        const double judged = std::isnan(errvec[i]) ? infinity : errvec[i];
        if (judged > *errmax) {
            *errmax = judged;
            *worst = i;
        }
    }
}

void mbfinteg(mbderivfunc func, double *t, double y[], double ydot[], double params[], double h,
              int n, double work[], double *errmax, int *status) {
    double t0 = *t;
    if (h > 0.0 && !std::isfinite(t0 + h)) {
        // A step to an infinite or NaN time cannot be taken: y is kept and
        // no error can be estimated.
        *errmax = std::numeric_limits<double>::infinity();
    } else if (h > 0.0) {
        double *ynew = work;
        double *errvec = work + n;
        int worst = 0;
        mbrk4m(func, t0, y, ydot, params, h, ynew, n, work + 2 * n, errvec, errmax, &worst);
        copy(ynew, y, n);
        t0 = t0 + h;
    } else {
        *errmax = 0.0;
    }
    *status = 0;
    func(t0, y, ydot, params, status);
    *t = t0;
}

void mbvinteg(mbderivfunc func, double *t, double y[], double ydot[], double params[], double dt,
              double *step, int neq, double tol, double work[], int *errcode, int *worst) {
    const int n = neq < 0 ? -neq : neq;
    const bool single = neq < 0;
    double *trial = work;
    double *ahead = work + n;
    double *trialdot = work + 2 * n;
    double *errvec = work + 3 * n;
    double *rkwork = work + 4 * n;

    double t0 = *t;
    const double tend = t0 + dt;
    double h = *step;
    if (hmin > h) h = hmin;
    *errcode = 0;

    if (!(dt > 0.0)) {
        int status = 0;
        func(t0, y, ydot, params, &status);
        if (status != 0) {
            *errcode = 3;
            *worst = status;
        }
        return;
    }

    // Ends the call at the last accepted point (t0, y), with ydot formed there
    // again and `kept` as the step to continue with.
    auto stop = [&](int code, int worstvalue, double kept) {
        *errcode = code;
        *worst = worstvalue;
        *t = t0;
        *step = kept;
        refresh(func, t0, y, ydot, params);
    };

    while (tend > t0) {
        if (t0 + 1.25 * h >= tend) h = tend - t0;
        double hc = h;
        // A step too short to move the time (one kept from smaller times) is
        // lengthened to the spacing of the times at t0: a step that does not
        // move the time would be taken without integrating anything.
        if (t0 + hc == t0) hc = std::nextafter(t0, tend) - t0;
        double tnew = t0;
        int w = 0;
        for (;;) {
            double errmax = 0.0;
            mbrk4m(func, t0, y, ydot, params, hc, trial, n, rkwork, errvec, &errmax, &w);
            tnew = t0 + hc;
            // A step to an infinite or NaN time (an infinite or NaN length, or
            // the time overflowing) can be neither taken nor shortened.
            if (!std::isfinite(tnew)) {
                stop(2, w, hc);
                return;
            }
            // An infinite estimate is no estimate: the state overflowed or
            // turned NaN. It fails even a tolerance of +inf, which lets every
            // real estimate pass.
            if (errmax <= tol && errmax < infinity) {
                int status = 0;
                func(tnew, trial, trialdot, params, &status);
                if (status == 0) {
                    h = (64.0 * errmax <= tol && 2.0 * hc <= dt) ? 2.0 * hc : hc;
                    break;
                }
            }
            // Halving ends at the minimum step, or earlier where half the step
            // would no longer move the time: such a step passes, is doubled,
            // fails again and is halved again, for ever.
            if (hc / 2.0 >= hmin && t0 + hc / 2.0 > t0) {
                hc = hc / 2.0;
                continue;
            }

            // At the minimum step: a failing evaluation ends the call, else the
            // step is taken when one more step of its length passes the test.
            int status = 0;
            func(tnew, trial, trialdot, params, &status);
            if (status != 0) {
                stop(3, status, hc);
                return;
            }
            // A trial state that overflowed or turned NaN cannot be taken,
            // with or without the look-ahead that would have judged it.
            if (!all_finite(trial, n)) {
                stop(2, w, hc);
                return;
            }
            if (*errcode == 0) {
                *errcode = 1;
                *worst = w;
            }
            const double hl = tnew + hc > tend ? tend - tnew : hc;
            if (tnew + hl == tnew) {
                h = hc;
                break;
            }
            double aheadmax = 0.0;
            int aheadworst = 0;
            mbrk4m(func, tnew, trial, trialdot, params, hl, ahead, n, rkwork, errvec, &aheadmax,
                   &aheadworst);
            // An empty system has no component w: its largest error (zero)
            // is judged instead, so nothing past the error area is read.
            const double aheaderr = n > 0 ? errvec[w] : aheadmax;
            if (aheaderr <= tol) {
                refresh(func, tnew, trial, trialdot, params);
                h = hc;
                break;
            }
            stop(2, w, hc);
            return;
        }

        t0 = tnew;
        copy(trial, y, n);
        copy(trialdot, ydot, n);
        if (h >= hmin) *step = h;
        if (t0 + h == t0) {
            // The steps no longer move the time: the rest of the interval is
            // taken as covered, which an interval without end cannot be.
            if (!std::isfinite(tend)) {
                stop(2, w, h);
                return;
            }
            t0 = tend;
        }
        if (single) {
            *t = t0;
            return;
        }
    }
    *t = tend;
}

}  // extern "C"
