// Operations on the support library: error record, LDL^T and QR solvers,
// least squares, the root finder and its pieces, the integrators,
// orientation conversions and 3-vector routines.
#include "driver.h"

namespace mbfuzz {

namespace {

// Fills the coefficients shared by the two callbacks below. Each is drawn either small, which
// tends to give an ordinary problem, or from the wider range of r.real. The sizes in sys are not
// set here but by the caller.
void draw_sys(Reader &r) {
    for (auto &row : sys.a)
        for (double &x : row) x = r.coin() ? r.small() : r.real();
    for (double &x : sys.c) x = r.coin() ? r.small() : r.real();
    // Zero about half of the time, so that many systems are purely linear in some or all of their
    // equations.
    for (double &x : sys.nl) x = r.coin() ? 0.0 : r.small();
    // -1 means that sys_deriv never fails on purpose. A value of 5 lets evaluations pass while the
    // count is at most 5 and makes them fail from the sixth on. sys_resid does not look at it.
    sys.fail_after = r.coin() ? -1 : r.below(40);
}

// Residual j is c[j] plus row j of a times x, plus nl[j] times the square of one variable. That
// variable is number j modulo nvars: with two variables, residual 3 squares x1.
void sys_resid(double x[], double params[], double res[]) {
    // The library must hand the caller's parameter pointer through to the callback unaltered.
    CHECK(params == sys.params);
    ++sys.evals;
    for (int j = 0; j < sys.nres; ++j) {
        double s = sys.c[j];
        for (int k = 0; k < sys.nvars; ++k) s += sys.a[j][k] * x[k];
        // Without variables the remainder below would divide by zero; the residual is then the
        // constant c[j].
        if (sys.nvars > 0) {
            const double y = x[j % sys.nvars];
            s += sys.nl[j] * y * y;
        }
        // This callback has no status argument, so once the evaluation budget is spent NaN
        // residuals are its way to spoil any further search.
        res[j] = sys.evals > kSysBudget ? kNaN : s;
    }
    // The first evaluations are printed in full and later ones once in a million, which keeps the
    // trace readable when a search runs long.
    if (trace && (sys.evals < 40 || sys.evals % 1000000 == 0)) {
        std::fprintf(stderr, "resid %ld:", sys.evals);
        for (int k = 0; k < sys.nvars; ++k) std::fprintf(stderr, " x%d=%a", k, x[k]);
        for (int j = 0; j < sys.nres; ++j) std::fprintf(stderr, " r%d=%a", j, res[j]);
        std::fprintf(stderr, "\n");
    }
}

// The rates are linear in time and state: c[i] plus nl[i] times t plus row i of a times y. Here nl
// is the coefficient of time, not of a square as in sys_resid.
void sys_deriv(double t, double y[], double ydot[], double params[], int *status) {
    CHECK(params == sys.params);
    ++sys.evals;
    for (int i = 0; i < sys.n; ++i) {
        double s = sys.c[i] + sys.nl[i] * t;
        for (int k = 0; k < sys.n; ++k) s += sys.a[i][k] * y[k];
        ydot[i] = s;
    }
    // A failing status lies between 1 and 3 and varies with the evaluation count, for example 2 at
    // evaluation 7. An integrator that returned the status of an earlier call would thus often be
    // noticed against last_status.
    const bool failing =
        sys.evals > kSysBudget || (sys.fail_after >= 0 && sys.evals > sys.fail_after);
    *status = failing ? 1 + static_cast<int>(sys.evals % 3) : 0;
    sys.last_status = *status;
    // Remembers rates that overflowed although time and state were finite. The mark is not cleared
    // here; op_integ clears it before mbvinteg and uses it to excuse a result that is not finite.
    if (std::isfinite(t) && all_finite(y, sys.n) && !all_finite(ydot, sys.n))
        sys.produced_nonfinite = true;
}

}  // namespace

// ---- Support library -------------------------------------------------------

void op_error(Reader &r) {
    switch (r.below(5)) {
    case 0: {
        const int routine = r.number(1, 68), err = r.number(0, 47);
        mbseterr(routine, err);
        // The new pair must be stored when no error was on record. If one was already there, this
        // check demands nothing.
        if (before.err.errorcode == 0) {
            CHECK(mbgerror.errorcode == err && mbgerror.routineno == routine);
        }
        break;
    }
    case 1: {
        int routine = -7, err = -7;
        mberror(&routine, &err);
        CHECK(routine == mbgerror.routineno && err == mbgerror.errorcode);
        break;
    }
    case 2:
        mbclearerr();
        CHECK(mbgerror.errorcode == 0 && mbgerror.routineno == 0);
        break;
    case 3: mbprinterr(null_stream); break;
    default: mbprerrmsg(null_stream, r.number(1, 68), r.number(0, 47)); break;
    }
    // Handling the error record, printing included, must not touch the model or its state.
    CHECK(input_same({}) && state_same());
}

// Runs the factorisation and the solves on a matrix of order 0 to 6 of which only the mapped rows
// and columns are active. The numbers obtained are not checked, only which memory was read-only or
// left alone.
void op_ldlt(Reader &r) {
    const int n = r.below(7);
    const int nactive = r.below(n + 1);
    Int map(nactive);
    fill_map(r, map, n);
    Dbl m(n * n), l(n * n), d(n), b(n), x(n), work(n), sumvec(n), scratch(nactive * nactive);
    const bool spd = r.coin();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m[i * n + j] = r.coin() ? r.small() : r.real();
    if (spd) {  // diagonally dominant: a well-posed factorisation
        for (int i = 0; i < n; ++i) {
            // Both mirror entries take one drawn value, so the matrix is symmetric. Each diagonal
            // entry is then at least 8: with n = 6 and a draw of -2 it becomes 8 + 2 * 6 = 20.
            for (int j = i + 1; j < n; ++j) m[j * n + i] = m[i * n + j] = r.small();
            m[i * n + i] = 8.0 + std::fabs(r.small()) * n;
        }
    }
    // Taken after the last change to m, so that the comparison below is with the matrix the
    // routines were given.
    m.save();
    fill(r, l);
    fill(r, d);
    fill(r, b);
    fill(r, x);
    fill(r, work);
    const double tol = r.coin() ? 0.0 : r.real();
    const bool alias = r.coin();
    // With alias set the solution overwrites the right-hand side, which the solvers must allow.
    double *xp = alias ? b.get() : x.get();
    // Cases 1 to 3 solve with l and d as drawn, not with real factors, so the single sweeps also
    // meet zeros and extreme values. Case 4 factors first and then solves; the last case does both
    // in one call.
    switch (r.below(6)) {
    case 0: mbldudcomp(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), l.get(), d.get()); break;
    case 1: mbldubsl(n, nactive, map.get(), l.get(), b.get(), xp); break;
    case 2: mbldubsd(n, nactive, map.get(), d.get(), b.get(), xp); break;
    case 3: mbldubsu(n, nactive, map.get(), l.get(), b.get(), xp); break;
    case 4:
        mbldudcomp(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), l.get(), d.get());
        mbldubslv(n, nactive, map.get(), work.get(), l.get(), d.get(), b.get(), xp);
        break;
    default:
        mblduslv(n, nactive, map.get(), tol, scratch.get(), sumvec.get(), m.get(), b.get(), l.get(), d.get(), xp);
        break;
    }
    // Only mapped rows and columns are read or written; m and the map are
    // read only.
    CHECK(m.unchanged() && map.unchanged());
    // With n = 3 and a map of 0 and 2, entry 1 of d, work and the solution must keep its value,
    // and so must row 1 and column 1 of l. Under alias the solution is b, so b is compared instead
    // of x.
    for (int i = 0; i < n; ++i) {
        const bool mi = in_map(map, i);
        if (!mi) {
            CHECK(d.unchanged(i) && work.unchanged(i));
            CHECK(alias ? b.unchanged(i) : x.unchanged(i));
        }
        for (int j = 0; j < n; ++j)
            if (!mi || !in_map(map, j)) CHECK(l.unchanged(i * n + j));
    }
    CHECK(input_same({}) && state_same());
}

namespace {

// A matrix with row and column maps, right-hand side and solution for the QR and least squares
// operations. Members are initialised in the order they are declared, and the active counts and
// buffer sizes are computed from earlier members, so the counts must stay ahead of the buffers.
struct QrProblem {
    int nrows, ncols, nactrows, nactcols;
    Int rowmap, colmap;
    Dbl w, b, x;
    explicit QrProblem(Reader &r)
        : nrows(r.below(6)), ncols(r.below(6)), nactrows(r.below(nrows + 1)),
          nactcols(r.below(ncols + 1)), rowmap(nactrows), colmap(nactcols),
          w(nrows * ncols), b(nrows), x(ncols) {
        fill_map(r, rowmap, nrows);
        fill_map(r, colmap, ncols);
        for (size_t i = 0; i < w.size(); ++i) w[i] = r.coin() ? r.small() : r.real();
        // Column 1 becomes three times column 0, which lowers the rank when both are active.
        // Column 1 exists only if there are at least two columns.
        if (r.coin() && ncols > 1)  // a dependent column
            for (int i = 0; i < nrows; ++i) w[i * ncols + 1] = 3.0 * w[i * ncols];
        // Saved only now, so that the dependent column is part of what check_outside compares
        // with.
        w.save();
        fill(r, b);
        fill(r, x);
    }
    // Entries outside the active rows and columns are neither read nor
    // written; x only at active columns.
    void check_outside() {
        // An entry of w is active only if both its row and its column are mapped. The active part
        // is not compared, because the QR routines may factor it in place.
        for (int i = 0; i < nrows; ++i)
            for (int j = 0; j < ncols; ++j)
                if (!in_map(rowmap, i) || !in_map(colmap, j)) CHECK(w.unchanged(i * ncols + j));
        for (int j = 0; j < ncols; ++j)
            if (!in_map(colmap, j)) CHECK(x.unchanged(j));
        CHECK(rowmap.unchanged() && colmap.unchanged());
    }
};

}  // namespace

void op_qr(Reader &r) {
    QrProblem p(r);
    Dbl hhlead(p.nactcols), work(p.nactrows);
    Int colperm(p.nactcols), iwork(p.nactcols);
    const double tol = r.coin() ? 1e-13 : r.real();
    // -7 marks that no rank was returned, as in case 0, which skips the range check after the
    // switch.
    int rank = -7;
    switch (r.below(3)) {
    case 0: {
        mbqrdcomp(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(),
                  p.w.get(), hhlead.get(), colperm.get());
        const int kmax = p.nactrows < p.nactcols ? p.nactrows : p.nactcols;
        // Any number of factored columns may be used in the solve, from none up to the smaller
        // active count: with 3 active rows and 5 active columns, k runs from 0 to 3.
        const int k = r.below(kmax + 1);
        mbqrsl(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), k,
               work.get(), p.w.get(), hhlead.get(), p.b.get(), p.x.get());
        break;
    }
    case 1:
        mbqrdcomp(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(),
                  p.w.get(), hhlead.get(), colperm.get());
        // The permutation counts positions among the active columns, not columns of w, so its
        // entries stay below nactcols.
        for (int j = 0; j < p.nactcols; ++j) CHECK(colperm[j] >= 0 && colperm[j] < p.nactcols);
        mbqrbslv(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), tol,
                 work.get(), iwork.get(), p.w.get(), hhlead.get(), colperm.get(), p.b.get(),
                 p.x.get(), &rank);
        break;
    default:
        mbqrslv(p.nrows, p.ncols, p.nactrows, p.nactcols, p.rowmap.get(), p.colmap.get(), tol,
                colperm.get(), hhlead.get(), work.get(), iwork.get(), p.w.get(), p.b.get(),
                p.x.get(), &rank);
        break;
    }
    if (rank != -7) {
        const int kmax = p.nactrows < p.nactcols ? p.nactrows : p.nactcols;
        CHECK(rank >= 0 && rank <= kmax);
    }
    p.check_outside();
    CHECK(input_same({}) && state_same());
}

namespace {

// A count of desired rows or equations, now and then beyond their number
// (all desired) or below zero (none).
int draw_desired(Reader &r, int n) {
    // With n = 4, three draws in four give 0 to 4. The others are split between 5 to 9, which is
    // too many, and -1 to -5, which is below zero.
    const int k = r.below(n + 1);
    if (r.below(4) != 0) return k;
    return r.coin() ? n + 1 + k : -1 - k;
}
// The count that an out-of-range draw has to be equivalent to: for n = 4, 7 becomes 4 and -3
// becomes 0.
int clamp_desired(int k, int n) { return k < 0 ? 0 : k > n ? n : k; }

}  // namespace

// Solves a least squares problem in which some equations are only desired, then checks that a
// count outside its range acts like the nearest count inside it.
void op_lsslv(Reader &r) {
    QrProblem p(r);
    const int nsoft = draw_desired(r, p.nactrows);
    const int counted = clamp_desired(nsoft, p.nactrows);
    const int nhard = p.nactrows - counted;
    const int s = p.nactrows + p.nactcols;
    const int m = p.nactcols + nhard;
    // The workspace depends on the clamped count. With 4 active rows, 3 active columns and 1
    // desired row, nhard is 3 and m is 6, which takes 72 entries; with no desired row the square
    // of 4, 16 entries, must be enough.
    const size_t ndwork = counted == 0 ? p.nactrows * p.nactrows : 2 * m * m;
    Dbl dwork(ndwork), rwork(4 * s);
    Int iwork(3 * s);
    const double tol = r.coin() ? 1e-13 : r.real();
    mblsslv(p.nrows, p.ncols, p.nactrows, p.nactcols, nsoft, p.rowmap.get(), p.colmap.get(), tol,
            dwork.get(), rwork.get(), iwork.get(), p.w.get(), p.b.get(), p.x.get());
    // Unlike the QR routines, which may factor w in place, this solver must leave the whole matrix
    // and right-hand side alone.
    CHECK(p.w.unchanged() && p.b.unchanged());
    p.check_outside();
    if (nsoft != counted) {
        // The same solve as with the count in range.
        Dbl dwork2(ndwork), rwork2(4 * s), x2(p.ncols);
        Int iwork2(3 * s);
        // The second solve starts from the same initial x. Inactive entries are not written, so
        // without this copy the comparison over all columns would fail on them.
        for (int j = 0; j < p.ncols; ++j) x2[j] = p.x.saved(j);
        mblsslv(p.nrows, p.ncols, p.nactrows, p.nactcols, counted, p.rowmap.get(),
                p.colmap.get(), tol, dwork2.get(), rwork2.get(), iwork2.get(), p.w.get(),
                p.b.get(), x2.get());
        for (int j = 0; j < p.ncols; ++j) CHECK(std::memcmp(&x2[j], &p.x[j], sizeof(double)) == 0);
    }
    CHECK(input_same({}) && state_same());
}

namespace {

void draw_sizes(Reader &r) {
    // Zero equations and zero variables are both drawn, alone or together, so the solvers meet
    // empty systems as well.
    sys.nres = r.below(5);
    sys.nvars = r.below(5);
    draw_sys(r);
}

}  // namespace

// Runs the root finder on the system in sys, checks its counters, locked variables and tolerances,
// and repeats the search when the desired count was too large.
void op_root(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars, s = nres + nvars;
    const int nsoft = draw_desired(r, nres);
    // For mbroot the sign of the count is a separate choice and the magnitude is the number of
    // desired equations. This differs from mblsslv, where a count below zero means none.
    const int nsoftsel = r.coin() ? -nsoft : nsoft;
    // The buffers are sized from the two dimensions alone: 2 equations and 3 variables give s = 5,
    // so 50 entries in dwork, 41 in rwork and 20 in iwork.
    Dbl x(nvars), jac(nres * nvars), dwork(2 * s * s), rwork(7 * nres + 9 * nvars), fres(nres);
    Int iwork(4 * s), fixed(nvars);
    fill_small(r, x);
    // Any nonzero value locks a variable, so 1 to 3 are all drawn; about one variable in four is
    // locked.
    for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = r.below(4) == 0 ? r.number(1, 3) : 0;
    fixed.save();
    const double hardtol = r.coin() ? 1e-10 : r.real();
    const double softtol = r.coin() ? 1e-10 : r.real();
    // A negative or NaN hardtol is never met, so the search then runs up to
    // the limit: keep it small.
    const int evallimit = r.coin() ? r.below(8) : r.below(40) - 8;
    int evalcount = -7, errcode = -7;
    // sys.evals runs on from earlier use and is not reset here, so the calls made by this search
    // are counted as a difference.
    const long start = sys.evals;
    mbroot(sys_resid, x.get(), sys.params, nres, nvars, nsoftsel, fixed.get(), hardtol, softtol,
           evallimit, jac.get(), dwork.get(), rwork.get(), iwork.get(), fres.get(), &evalcount,
           &errcode);
    if (trace) {
        std::fprintf(stderr, "mbroot nres %d nvars %d nsoftsel %d evallimit %d: errcode %d\n", nres,
                     nvars, nsoftsel, evallimit, errcode);
        std::fprintf(stderr, "  hardtol %a softtol %a\n", hardtol, softtol);
        for (int j = 0; j < nres; ++j) {
            std::fprintf(stderr, "  r%d = %a + %a x^2", j, sys.c[j], sys.nl[j]);
            for (int k = 0; k < nvars; ++k) std::fprintf(stderr, " + %a x%d", sys.a[j][k], k);
            std::fprintf(stderr, "\n");
        }
        for (int i = 0; i < nvars; ++i)
            std::fprintf(stderr, "  x[%d] %a -> %a fixed %d\n", i, x.saved(i), x[i], fixed[i]);
    }
    CHECK(errcode >= 0 && errcode <= 2);
    // Every call of the residual function must be counted, whether it served a Jacobian, a trial
    // step or a failed search.
    CHECK(evalcount == sys.evals - start);
    CHECK(fixed.unchanged());
    // A locked variable never moves; a converged search has met both
    // tolerances, so no residual is NaN.
    for (int i = 0; i < nvars; ++i)
        if (fixed[i] != 0) CHECK(same_value(x[i], x.saved(i)));
    // All residuals are held to the larger of the two tolerances, since desired and required ones
    // are not told apart here. A NaN residual fails the comparison, so it cannot pass as
    // converged.
    if (errcode == 0 && std::isfinite(hardtol) && std::isfinite(softtol))
        for (int j = 0; j < nres; ++j) CHECK(std::fabs(fres[j]) <= std::fmax(hardtol, softtol));
    // The magnitude is clamped and the sign put back for the second search: with 3 equations, -5
    // is rerun as -3.
    const int counted = clamp_desired(nsoftsel < 0 ? -nsoftsel : nsoftsel, nres);
    if (nsoftsel != counted && nsoftsel != -counted) {
        // More desired equations than there are: all of them, the same
        // search as with the count in range (and the same sign).
        const long after = sys.evals;
        // The count goes back to its value before the first search so that the budget in sys_resid
        // runs out at the same evaluation in both. Otherwise the second search could see NaN
        // earlier and take another path.
        sys.evals = start;
        Dbl x2(nvars), jac2(nres * nvars), dwork2(2 * s * s), rwork2(7 * nres + 9 * nvars),
            fres2(nres);
        Int iwork2(4 * s);
        for (int i = 0; i < nvars; ++i) x2[i] = x.saved(i);
        int evalcount2 = -7, errcode2 = -7;
        mbroot(sys_resid, x2.get(), sys.params, nres, nvars, nsoftsel < 0 ? -counted : counted,
               fixed.get(), hardtol, softtol, evallimit, jac2.get(), dwork2.get(), rwork2.get(),
               iwork2.get(), fres2.get(), &evalcount2, &errcode2);
        CHECK(evalcount2 == evalcount && errcode2 == errcode);
        for (int i = 0; i < nvars; ++i) CHECK(std::memcmp(&x2[i], &x[i], sizeof(double)) == 0);
        for (int j = 0; j < nres; ++j)
            CHECK(std::memcmp(&fres2[j], &fres[j], sizeof(double)) == 0);
        // Counts the repeated search as if it had not happened, so the total still reflects the
        // first one only.
        sys.evals = after;
    }
    CHECK(input_same({}) && state_same());
}

void op_calcerrs(Reader &r) {
    const int nres = r.below(6);
    const int nsoft = draw_desired(r, nres);
    Dbl res(nres);
    fill(r, res);
    // Each result starts below zero, so one that was not written fails the sign check.
    double softmax = -7, hardmax = -7, softnorm = -7;
    const int usemax = r.coin();
    mbcalcerrs(res.get(), nres, nsoft, usemax, &softmax, &hardmax, &softnorm);
    CHECK(res.unchanged());
    // Written as not less than zero instead of at least zero, because a NaN among the residuals
    // may show up in the results and must be let through.
    CHECK(!(softmax < 0) && !(hardmax < 0) && !(softnorm < 0));
    const int counted = clamp_desired(nsoft, nres);
    if (nsoft != counted) {  // as for the count in range
        double m[3] = {-7, -7, -7};
        mbcalcerrs(res.get(), nres, counted, usemax, &m[0], &m[1], &m[2]);
        CHECK(same_value(m[0], softmax) && same_value(m[1], hardmax) &&
              same_value(m[2], softnorm));
    }
}

void op_calcjac(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars;
    Dbl x(nvars), fvals(nres), fscratch(nres), jac(nres * nvars), rowscale(nres);
    Int fixed(nvars);
    fill_small(r, x);
    for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = r.coin();
    // mbcalcjac is given the residuals at x and must not evaluate them again, so they are computed
    // here first.
    sys_resid(x.get(), sys.params, fvals.get());
    // One base value may be replaced by an arbitrary number, so the differences also have to cope
    // with values that do not fit x.
    if (r.coin() && nres > 0) fvals[r.below(nres)] = r.real();
    fvals.save();
    int evalcount = 0;
    const double delta = r.coin() ? 1e-6 : r.real();
    mbcalcjac(sys_resid, x.get(), sys.params, nres, nvars, fixed.get(), delta, fvals.get(),
              fscratch.get(), jac.get(), &evalcount, rowscale.get());
    // x may be altered while the columns are formed, but each entry must return to its exact
    // earlier bits.
    CHECK(x.unchanged() && fvals.unchanged());
    // One evaluation is due for each variable that is not locked: with 4 variables and 2 of them
    // locked, evalcount must be 2.
    int unfixed = 0;
    for (int i = 0; i < nvars; ++i) unfixed += fixed[i] == 0;
    CHECK(evalcount == unfixed);
}

// Takes one step from x with a step vector, fraction and earlier error values that need not belong
// together. The count of desired equations stays in range here.
void op_adjvars(Reader &r) {
    draw_sizes(r);
    const int nres = sys.nres, nvars = sys.nvars;
    const int nsoft = r.below(nres + 1);
    Dbl x(nvars), stepvec(nvars), trialx(nvars), trialres(nres);
    fill_small(r, x);
    fill(r, stepvec);
    const double frac = r.coin() ? 1.0 : r.real();
    const double hardprev = r.real(), softprev = r.real();
    const double hardtol = r.coin() ? 1e-10 : r.real();
    int evalcount = 0;
    mbadjvars(sys_resid, x.get(), sys.params, nres, nsoft, r.coin(), nvars, stepvec.get(), frac,
              hardprev, softprev, hardtol, &evalcount, trialx.get(), trialres.get());
    CHECK(x.unchanged() && stepvec.unchanged());
    // At least one trial point must be evaluated, even when the step or the fraction is zero or
    // not a number.
    CHECK(evalcount >= 1);
}

void check_fixed_step(double t0, double t, double h, const Dbl &y, double errmax) {
    // The negated test catches NaN as well as zero and negative lengths. No step is taken then:
    // time and state keep their values and the error is zero.
    if (!(h > 0.0)) {
        CHECK(errmax == 0.0 && y.unchanged() && same_value(t, t0));
    } else if (!std::isfinite(t0 + h)) {
        // A step whose end overflows, such as 1e308 from a start of 1e308, must be refused with an
        // infinite error and leave time and state alone.
        CHECK(errmax == kInf && y.unchanged() && same_value(t, t0));
    } else {
        // The end time must have the exact bits of this one sum, so time reached by adding up
        // fractions of h would not pass.
        const double end = t0 + h;
        CHECK(std::memcmp(&t, &end, sizeof t) == 0);
    }
}

// Runs one of the three integrators on the linear system in sys, whose rates may fail or overflow
// at some evaluation, and checks where time and state end up.
void op_integ(Reader &r) {
    sys.n = r.below(5);
    draw_sys(r);
    const int n = sys.n;
    Dbl y(n), ydot(n);
    fill_small(r, y);
    fill_small(r, ydot);
    double t = r.coin() ? r.small() : draw_time(r);
    const double h = r.coin() ? 0.01 * r.small() : draw_interval(r);
    switch (r.below(3)) {
    case 0: {
        Dbl ynew(n), work(2 * n), errvec(n);
        double errmax = -7;
        int worst = -7;
        mbrk4m(sys_deriv, t, y.get(), ydot.get(), sys.params, h, ynew.get(), n, work.get(),
               errvec.get(), &errmax, &worst);
        CHECK(y.unchanged() && ydot.unchanged());
        // worst is either left alone or the index of an equation. With n = 0 there is no such
        // index, and only -7 or 0 is accepted.
        CHECK(worst == -7 || worst == 0 || (worst > 0 && worst < n));
        break;
    }
    case 1: {
        Dbl work(4 * n);
        double errmax = -7;
        int status = -7;
        // The start time is kept because mbfinteg advances t through its pointer.
        const double t0 = t;
        mbfinteg(sys_deriv, &t, y.get(), ydot.get(), sys.params, h, n, work.get(), &errmax,
                 &status);
        check_fixed_step(t0, t, h, y, errmax);
        CHECK(status == sys.last_status);  // that of the evaluation at the end
        break;
    }
    default: {
        Dbl work(6 * n);
        double step = r.coin() ? r.small() : draw_interval(r);
        const double dt = r.coin() ? 0.01 * r.small() : draw_interval(r);
        const double tol = r.coin() ? 1e-6 : r.real();
        // The magnitude gives the number of equations and the sign chooses a mode. With a negative
        // count the call may return before the end of the interval, so the check on the end time
        // below is skipped.
        const int neq = r.coin() ? -n : n;
        int errcode = -7, worst = -7;
        const double t0 = t, step0 = step;
        // Has to be worked out before the call, which overwrites both t and y.
        const bool finite_start = std::isfinite(t) && all_finite(y.get(), n);
        // Cleared so that an overflow in an earlier integration cannot excuse a result of this
        // one.
        sys.produced_nonfinite = false;
        mbvinteg(sys_deriv, &t, y.get(), ydot.get(), sys.params, dt, &step, neq, tol,
                 work.get(), &errcode, &worst);
        if (trace) {
            std::fprintf(stderr,
                         "mbvinteg n %d neq %d t %a dt %a step %a tol %a: code %d, t %a, step %a"
                         " (%ld evaluations so far)\n",
                         n, neq, t0, dt, step0, tol, errcode, t, step, sys.evals);
            for (int i = 0; i < n; ++i) {
                std::fprintf(stderr, "  y%d %a -> %a, ydot0 %a; rate %a + %a t", i, y.saved(i),
                             y[i], ydot.saved(i), sys.c[i], sys.nl[i]);
                for (int k = 0; k < n; ++k) std::fprintf(stderr, " + %a y%d", sys.a[i][k], k);
                std::fprintf(stderr, "\n");
            }
        }
        CHECK(errcode >= 0 && errcode <= 3);
        if (!(dt > 0.0)) {
            // Not positive (NaN and -inf among them): the rates are only
            // refreshed at the start.
            CHECK(errcode == 0 || errcode == 3);
            CHECK(same_value(t, t0) && same_value(step, step0) && y.unchanged());
            // Code 3 means that the rate function failed; worst then carries its nonzero status
            // and not an equation index.
            if (errcode == 3) CHECK(worst == sys.last_status && worst != 0);
            break;
        }
        // The whole interval covered ends exactly at its end, which an
        // interval without end never is.
        const double end = t0 + dt;
        // Codes 0 and 1 both count as the interval covered. If dt is infinite, end is too, and no
        // finite t can match it, so such a call must return code 2 or 3.
        if (errcode <= 1 && neq >= 0 && std::isfinite(t0)) {
            CHECK(std::isfinite(t));
            CHECK(std::memcmp(&t, &end, sizeof t) == 0);
        }
        // No step is taken to a time or state that is not finite unless the
        // rates themselves were not.
        if (finite_start && !sys.produced_nonfinite) {
            CHECK(std::isfinite(t));
            CHECK(all_finite(y.get(), n));
        }
        break;
    }
    }
    CHECK(input_same({}) && state_same());
}

namespace {

// A power of two to scale by: often one that takes the squared length of a
// vector of ordinary size out of the normal range.
int draw_exponent(Reader &r) {
    // Squaring doubles the exponent: a length near 2^520 has a square near 2^1040, beyond the
    // largest double, and one near 2^-540 has a square near 2^-1080, which underflows to zero.
    static const int exps[] = {0,   1,    -1,   300,  -300,  511,  -511, 520,
                               -540, 600, -600, 1000, -1000, 1023, -1022, -1060};
    // The second form covers every exponent from -1050 to 1050.
    return r.coin() ? exps[r.below(16)] : static_cast<int>(r.u32() % 2101) - 1050;
}

// Small values, or values scaled by a power of two far from 1.
void draw_magnitudes(Reader &r, double *v, int n) {
    // One exponent serves the whole vector, so the components keep their proportions and only the
    // length becomes extreme.
    const int e = draw_exponent(r);
    for (int i = 0; i < n; ++i) v[i] = std::scalbn(r.coin() ? r.small() : r.real(), e);
}

double largest_magnitude(const double *v, int n) {
    double m = 0.0;
    // fmax passes over a NaN when the other argument is a number, so callers must test all_finite
    // first for the result to describe the whole vector.
    for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(v[i]));
    return m;
}

// v scaled by 2^k into out, when v is finite and not zero and the scaling
// is exact both ways: a vector of the same direction.
bool scaled_exactly(const double *v, int n, int k, double *out) {
    // A zero vector has no direction, so there is nothing to compare and the caller skips its
    // second calculation.
    if (!all_finite(v, n) || largest_magnitude(v, n) == 0.0) return false;
    for (int i = 0; i < n; ++i) {
        out[i] = std::scalbn(v[i], k);
        // Scaling back shows whether bits were lost among the subnormal numbers: 1.5 scaled by
        // 2^-1074 rounds to 2^-1073 and comes back as 2. When this returns false, out may be
        // partly filled.
        if (!std::isfinite(out[i]) || std::scalbn(out[i], -k) != v[i]) return false;
    }
    return true;
}

// A finite, nonzero set of Euler parameters gives a rotation, whatever its
// length, and the same one as any exact multiple of it by a power of two.
void check_quat_rotation(Reader &r, const double e[4], const double dc[9]) {
    // For parameters that are all zero or not finite nothing is demanded of the matrix.
    if (!all_finite(e, 4) || largest_magnitude(e, 4) == 0.0) return;
    CHECK(all_finite(dc, 9));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The product of rows i and j must be 1 for the same row and 0 for different ones, so
            // the rows are tested to be of unit length and at right angles.
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += dc[3 * i + k] * dc[3 * j + k];
            CHECK(std::fabs(s - (i == j ? 1.0 : 0.0)) <= 1e-14);
        }
    double scaled[4], dc2[9];
    if (!scaled_exactly(e, 4, draw_exponent(r), scaled)) return;
    mbquat2dc(scaled[0], scaled[1], scaled[2], scaled[3], dc2);
    // An absolute tolerance is enough because no entry of a rotation matrix exceeds 1 in size.
    for (int i = 0; i < 9; ++i) CHECK(std::fabs(dc2[i] - dc[i]) <= 1e-15);
}

}  // namespace

void op_orient(Reader &r) {
    // The matrix lives in work and outlasts the call, so one operation may convert what an earlier
    // one produced.
    double *dc = work.dc;
    switch (r.below(6)) {
    case 0: mbang2dc(r.real(), r.real(), r.real(), dc); break;
    case 1: {
        double a1, a2, a3;
        mbdc2ang(dc, &a1, &a2, &a3);
        break;
    }
    case 2:
    case 5: {
        double e[4];
        if (r.coin()) draw_magnitudes(r, e, 4);
        else
            for (double &x : e) x = r.real();
        mbquat2dc(e[0], e[1], e[2], e[3], dc);
        check_quat_rotation(r, e, dc);
        break;
    }
    case 3: {
        double e1, e2, e3, e4;
        mbdc2quat(dc, &e1, &e2, &e3, &e4);
        break;
    }
    // Overwriting a single entry leaves a matrix that need not be a rotation, which later
    // conversions to angles or Euler parameters must accept without reporting an error.
    default: work.dc[r.below(9)] = r.real(); break;
    }
    check_no_new_error();
    CHECK(input_same({}) && state_same());
}

namespace {

// A rotation about an axis of any finite nonzero length keeps the length of
// v (and is finite where v is not near overflowing) and is the rotation
// about any exact multiple of the axis by a power of two.
void check_vrot(Reader &r, const double v[3], const double axis[3], double angle,
                const double rot[3]) {
    if (!all_finite(axis, 3) || largest_magnitude(axis, 3) == 0.0) return;
    if (!all_finite(v, 3) || !std::isfinite(angle)) return;
    const double size = largest_magnitude(v, 3);
    if (trace)
        std::fprintf(stderr, "mbvrot v %a %a %a axis %a %a %a angle %a: %a %a %a\n", v[0], v[1],
                     v[2], axis[0], axis[1], axis[2], angle, rot[0], rot[1], rot[2]);
    // Up to this size a rotated vector is well within the range of a double, so a result that is
    // not finite would come from an intermediate value.
    if (size <= 1e300) CHECK(all_finite(rot, 3));  // no overflow on the way
    // Within these bounds the squares stay roughly between 1e-280 and 1e280, where they neither
    // overflow nor lose digits, so the relative comparison of squared lengths is meaningful.
    if (size >= 1e-140 && size <= 1e140) {
        const double vv = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
        const double rr = (rot[0] * rot[0] + rot[1] * rot[1]) + rot[2] * rot[2];
        CHECK(std::fabs(rr - vv) <= 1e-13 * vv);
    }
    // v is const here, so the second rotation works from a copy of it.
    double scaled[3], vin[3] = {v[0], v[1], v[2]}, rot2[3];
    if (!scaled_exactly(axis, 3, draw_exponent(r), scaled)) return;
    mbvrot(vin, scaled, angle, rot2);
    if (size > 1e300) return;  // both may overflow on the way
    // The rounding error grows with the vector, so the tolerance is scaled by its largest
    // component.
    for (int i = 0; i < 3; ++i) CHECK(std::fabs(rot2[i] - rot[i]) <= 1e-14 * size);
}

}  // namespace

void op_vec(Reader &r) {
    Dbl a(3), b(3), c(3);
    fill(r, a);
    fill(r, b);
    fill(r, c);
    // Every routine with a vector result may be told to write over one of its inputs. The results
    // of cases 0 to 8 are not compared; those cases only have to run and leave model and state
    // alone.
    const int alias = r.below(3);  // output into a fresh array, a, or b
    double *out = alias == 0 ? c.get() : alias == 1 ? a.get() : b.get();
    const double s = r.real();
    switch (r.below(10)) {
    case 0: (void)mbvdot(a.get(), b.get()); break;
    case 1: (void)mbvnorm(a.get()); break;
    case 2: mbvcopy(a.get(), out); break;
    case 3: mbvset(s, r.real(), r.real(), out); break;
    case 4: mbvadd(a.get(), b.get(), out); break;
    case 5: mbvsub(a.get(), b.get(), out); break;
    case 6: mbvmul(s, a.get(), out); break;
    case 7: mbvaxpy(s, a.get(), b.get(), out); break;
    case 8: mbvcross(a.get(), b.get(), out); break;
    default: {
        // Half of the axes are zero, with either sign of zero, a quarter are scaled to extreme
        // lengths and the rest stay as drawn.
        if (r.coin()) b[0] = b[1] = b[2] = r.coin() ? 0.0 : -0.0;
        else if (r.coin()) draw_magnitudes(r, b.get(), 3);  // a huge or tiny axis
        b.save();
        // Only an axis of zero length is reported, under (62, 46); a tiny
        // one still has a direction.
        const bool zero_axis = b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0;
        // Copied before the call because out may be a or b, whose contents are then lost by the
        // time check_vrot needs them.
        const double v[3] = {a[0], a[1], a[2]}, axis[3] = {b[0], b[1], b[2]};
        mbvrot(a.get(), b.get(), s, out);
        // The record is judged only if it was empty before, since an error already held may hide a
        // new one.
        if (before.err.errorcode == 0) {
            if (zero_axis) CHECK(mbgerror.errorcode == 46 && mbgerror.routineno == 62);
            else CHECK(mbgerror.errorcode == 0);
        }
        const double rot[3] = {out[0], out[1], out[2]};
        check_vrot(r, v, axis, s, rot);
        break;
    }
    }
    CHECK(input_same({}) && state_same());
}

}  // namespace mbfuzz
