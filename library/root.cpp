// Damped Gauss-Newton root finder for required and desired equations, with a
// forward-difference Jacobian, row scaling, least-squares steps and a
// step-length search.
#include <cmath>
#include <limits>

#include "mbsupport.h"

namespace {

constexpr double jac_zero = 1e-13;   // smaller differences count as no dependence
// Rank tolerance of every least-squares step, relative to the largest
// diagonal element of the Jacobian's triangle: the square root of 1e-13, the
// tolerance a test on the Gram matrix J J^T (whose triangle's diagonal is the
// square of the Jacobian's) applies. A forward-difference Jacobian is good to
// about 1e-8 of its largest element; directions weaker than that are its
// noise, and a step along them would be noise too.
constexpr double ls_tol = 3.1622776601683794e-7;
constexpr double fix_limit = 0.05;   // largest required residual a correction repairs
constexpr int max_corrections = 5;   // Jacobians per correction sub-iteration

struct Measures {
    double softmax = 0.0;
    double hardmax = 0.0;
    double softnorm = 0.0;
};

inline Measures measure(double res[], int nres, int nsoft, int usemax) {
    Measures m;
    mbcalcerrs(res, nres, nsoft, usemax, &m.softmax, &m.hardmax, &m.softnorm);
    return m;
}

// The size of a residual; a NaN counts as infinitely large, so that a point
// where the equations cannot be evaluated is never taken for a solution.
inline double magnitude(double r) {
    return r != r ? std::numeric_limits<double>::infinity() : std::fabs(r);
}

// The number of desired equations among nres: none for a negative count,
// all of them for a count larger than nres.
inline int desired_count(int nsoft, int nres) {
    return nsoft < 0 ? 0 : nsoft > nres ? nres : nsoft;
}

inline void copy(const double src[], double dst[], int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

inline double doubled_capped(double f) {
    f = 2.0 * f;
    return f > 1.0 ? 1.0 : f;
}

// Everything one call of the root finder works with.
struct Solver {
    mbresidfunc func;
    double *x;
    double *params;
    int nres, nvars, nsoft, usemax;
    int *fixed;
    double hardtol, softtol;
    double *jac, *dwork;
    int *rowmap, *colmap, *lsiwork;
    double *res0;     // Jacobian scratch, scaled residuals, trial residuals
    double *res1;     // the same during the correction
    double *rowscale;
    double *step;     // Gauss-Newton step
    double *trial;    // trial point
    double *corr;     // corrected point
    double *cstep;    // correction step
    double *ctrial;   // trial point of the correction
    double *lsrwork;
    double *fres;
    int *evalcount;
    double delta;     // difference step of the Jacobian, smaller in the second pass

    // Least-squares step from pt over the first nrows equations (the last ns
    // of them desired): difference Jacobian against fvals, whose perturbed
    // evaluations and then scaled values go to scratch.
    void newton_step(double pt[], double fvals[], int nrows, int ns, double scratch[],
                     double out[]) {
        mbcalcjac(func, pt, params, nrows, nvars, fixed, delta, fvals, scratch, jac, evalcount,
                  rowscale);
        for (int j = 0; j < nrows; ++j) scratch[j] = fvals[j] * rowscale[j];
        mblsslv(nrows, nvars, nrows, nvars, ns, rowmap, colmap, ls_tol, dwork, lsrwork, lsiwork,
                jac, scratch, out);
        // A locked variable's zero column gives it a zero step, but 0 times a
        // NaN is NaN: hold it exactly.
        for (int i = 0; i < nvars; ++i)
            if (fixed[i]) out[i] = 0.0;
    }

    // Pulls the trial point (residuals in res0, measures t) back onto the
    // required equations; on success the corrected point and its residuals
    // replace the trial's and t holds their measures.
    bool correct(Measures &t, double softnorm_x) {
        const int nhard = nres - nsoft;
        copy(trial, corr, nvars);
        double cfrac = 1.0;
        double ch = t.hardmax;
        for (int cycle = 0; cycle < max_corrections; ++cycle) {
            newton_step(corr, res0, nhard, 0, res1, cstep);
            for (;;) {
                mbadjvars(func, corr, params, nres, nsoft, usemax, nvars, cstep, cfrac, ch,
                          softnorm_x, hardtol, evalcount, ctrial, res1);
                t = measure(res1, nres, nsoft, usemax);
                if (ch - t.hardmax >= hardtol) {
                    if (t.softnorm > softnorm_x) return false;
                    copy(res1, res0, nres);
                    copy(ctrial, corr, nvars);
                    ch = t.hardmax;
                    if (t.hardmax <= hardtol) {
                        copy(corr, trial, nvars);
                        return true;
                    }
                    cfrac = doubled_capped(cfrac);
                    break;
                }
                cfrac = cfrac / 2.0;
                if (cfrac < 0.01) return false;
            }
        }
        return false;
    }

    enum class PassEnd { converged, limit, ended };

    PassEnd pass(int number, Measures &cur, int evallimit) {
        const double minfrac = number == 0 ? 0.01 : 1e-5;
        double frac = 1.0;
        int slow = 0;
        for (;;) {
            if (cur.hardmax <= hardtol && cur.softmax <= softtol) return PassEnd::converged;
            if (*evalcount >= evallimit) return PassEnd::limit;

            newton_step(x, fres, nres, nsoft, res0, step);

            // Search along the same step, halving frac after each rejection.
            for (;;) {
                mbadjvars(func, x, params, nres, nsoft, usemax, nvars, step, frac, cur.hardmax,
                          cur.softnorm, hardtol, evalcount, trial, res0);
                Measures t = measure(res0, nres, nsoft, usemax);
                bool usable = true;
                if (cur.softnorm > t.softnorm && cur.hardmax <= hardtol && t.hardmax > hardtol &&
                    t.hardmax <= fix_limit)
                    usable = correct(t, cur.softnorm);
                if (usable) {
                    double improvement;
                    bool is_slow;
                    if (cur.hardmax <= hardtol && t.hardmax <= hardtol) {
                        improvement = cur.softnorm - t.softnorm;
                        is_slow = 0.1 * softtol + 0.01 * t.softnorm > improvement;
                    } else {
                        improvement = cur.hardmax - t.hardmax;
                        is_slow = 0.01 * hardtol + 0.01 * t.hardmax > improvement;
                    }
                    if (improvement >= 0.0) {
                        copy(trial, x, nvars);
                        copy(res0, fres, nres);
                        cur = t;
                        if (is_slow) {
                            if (++slow == 3) return PassEnd::ended;
                        } else {
                            slow = 0;
                        }
                        frac = doubled_capped(frac);
                        break;
                    }
                }
                frac = frac / 2.0;
                if (frac < minfrac) return PassEnd::ended;
            }
        }
    }
};

} // namespace

extern "C" {

void mbcalcerrs(double residuals[], int nres, int nsoft, int usemax,
                double *softmax, double *hardmax, double *softnorm) {
    *softmax = 0.0;
    *hardmax = 0.0;
    *softnorm = 0.0;
    const int nhard = nres - desired_count(nsoft, nres);
    for (int j = 0; j < nhard; ++j) {
        const double a = magnitude(residuals[j]);
        if (a > *hardmax) *hardmax = a;
    }
    for (int j = nhard; j < nres; ++j) {
        const double a = magnitude(residuals[j]);
        if (a > *softmax) *softmax = a;
        *softnorm += a;
    }
    if (usemax) *softnorm = *softmax;
}

void mbcalcjac(mbresidfunc func, double x[], double params[], int nres,
               int nvars, int fixed[], double delta, double fvals[],
               double fscratch[], double jac[], int *evalcount,
               double rowscale[]) {
    for (int i = 0; i < nvars; ++i) {
        if (fixed[i]) {
            for (int j = 0; j < nres; ++j) jac[j * nvars + i] = 0.0;
            continue;
        }
        const double v = x[i];
        const double h = delta * (std::fabs(v) + 1.0);
        x[i] = x[i] + h;
        func(x, params, fscratch);
        ++*evalcount;
        x[i] = v;
        for (int j = 0; j < nres; ++j) {
            const double d = fscratch[j] - fvals[j];
            jac[j * nvars + i] = std::fabs(d) < jac_zero ? 0.0 : d / h;
        }
    }
    for (int j = 0; j < nres; ++j) {
        double *const row = jac + j * nvars;
        double m = 0.0;
        for (int i = 0; i < nvars; ++i) {
            const double a = std::fabs(row[i]);
            if (a > m) m = a;
        }
        if (m > 0.0) {
            rowscale[j] = 1.0 / m;
            // Zero entries stay zero (a locked column among them), also when
            // the reciprocal of a tiny row maximum overflows.
            for (int i = 0; i < nvars; ++i)
                if (row[i] != 0.0) row[i] *= rowscale[j];
        } else {
            rowscale[j] = 1.0;
        }
    }
}

void mbadjvars(mbresidfunc func, double x[], double params[], int nres,
               int nsoft, int usemax, int nvars, double stepvec[], double frac,
               double hardprev, double softprev, double hardtol,
               int *evalcount, double trialx[], double trialres[]) {
    // Limit the move of every variable to 0.1*|x| + 1.
    double g = 1.0;
    for (int i = 0; i < nvars; ++i) {
        const double r = std::fabs(stepvec[i] * frac) / (0.1 * std::fabs(x[i]) + 1.0);
        if (r > g) g = r;
    }
    double lambda = 1.0 / g;
    double lambdaprev = lambda;
    double hp = hardprev;
    double sp = softprev;
    int count = 0;
    bool last = false;
    for (;;) {
        ++count;
        for (int i = 0; i < nvars; ++i) trialx[i] = x[i] - (stepvec[i] * frac) * lambda;
        func(trialx, params, trialres);
        ++*evalcount;
        if (last) return;

        const Measures t = measure(trialres, nres, nsoft, usemax);
        const double improvement =
            (hardtol >= hp && hardtol >= t.hardmax) ? sp - t.softnorm : hp - t.hardmax;
        hp = t.hardmax;
        sp = t.softnorm;

        if (!(improvement > 0.0)) {
            if (lambda == lambdaprev) return;
            // Go back to the better trial before this one.
            lambda = lambdaprev;
            last = true;
            continue;
        }
        if (lambda >= 0.5) return;
        lambdaprev = lambda;
        const double factor = count < 5 ? 1.25 : count < 10 ? 2.0 : 10.0;
        lambda = factor * lambda;
        if (lambda > 1.0) lambda = 1.0;
    }
}

void mbroot(mbresidfunc func, double x[], double params[], int nres, int nvars,
            int nsoftsel, int fixed[], double hardtol, double softtol,
            int evallimit, double jac[], double dwork[], double rwork[],
            int iwork[], double fres[], int *evalcount, int *errcode) {
    const int nsoft = nsoftsel >= 0 ? desired_count(nsoftsel, nres)
                      : nsoftsel < -nres ? nres
                                         : -nsoftsel;
    const int usemax = nsoftsel < 0 ? 1 : 0;
    *evalcount = 0;
    *errcode = 0;
    const int s = nres + nvars;
    for (int i = 0; i < nres; ++i) iwork[i] = i;
    for (int i = 0; i < nvars; ++i) iwork[nres + i] = i;

    // rwork holds three arrays of nres doubles and five of nvars, then the
    // least-squares solver's work area; iwork the row and column maps, then
    // the solver's integers.
    double *const vars = rwork + 3 * nres;
    Solver sv{};
    sv.func = func;
    sv.x = x;
    sv.params = params;
    sv.nres = nres;
    sv.nvars = nvars;
    sv.nsoft = nsoft;
    sv.usemax = usemax;
    sv.fixed = fixed;
    sv.hardtol = hardtol;
    sv.softtol = softtol;
    sv.jac = jac;
    sv.dwork = dwork;
    sv.rowmap = iwork;
    sv.colmap = iwork + nres;
    sv.lsiwork = iwork + s;
    sv.res0 = rwork;
    sv.res1 = rwork + nres;
    sv.rowscale = rwork + 2 * nres;
    sv.step = vars;
    sv.trial = vars + nvars;
    sv.corr = vars + 2 * nvars;
    sv.cstep = vars + 3 * nvars;
    sv.ctrial = vars + 4 * nvars;
    sv.lsrwork = vars + 5 * nvars;
    sv.fres = fres;
    sv.evalcount = evalcount;
    sv.delta = 1e-6;

    func(x, params, fres);
    ++*evalcount;
    Measures cur = measure(fres, nres, nsoft, usemax);

    for (int number = 0; number < 2; ++number) {
        const Solver::PassEnd end = sv.pass(number, cur, evallimit);
        if (end == Solver::PassEnd::converged) return;
        if (end == Solver::PassEnd::limit) break;
        sv.delta = sv.delta * 0.001;
    }
    if (cur.hardmax > hardtol)
        *errcode = 2;
    else if (cur.softmax > softtol)
        *errcode = 1;
    else
        *errcode = 0;
}

} // extern "C"
