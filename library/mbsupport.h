/* Numeric support library of the robot model: error record, linear solvers,
 * root finder, integrators, orientation conversions and 3-vector routines.
 * Valid C99 and C++.
 *
 * Conventions
 * - Every array belongs to the caller. No routine allocates memory or keeps
 *   anything between calls; the one record is the error record mbgerror.
 * - Matrices are row-major: element (r, c) of a matrix with row length n is
 *   at [r*n + c]. The solvers work on an active part chosen by index maps:
 *   position i of a map names row (or column) map[i], and vectors are indexed
 *   by row or column number, so entries outside the maps are neither read
 *   nor written.
 * - Failures: only mbvrot reports to the error record. The solvers report
 *   nothing (directions they cannot resolve get solution entries 0); the root
 *   finder and the integrators hand back an error code through an output
 *   parameter.
 * - Quantities are in the caller's units; angles are in radians. */
#ifndef MBSUPPORT_H
#define MBSUPPORT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error record ------------------------------------------------------ */

/* The first error reported is kept until mbclearerr; later reports are
 * dropped. Both fields are 0 at start. Routine numbers 1 to 62 have a name
 * (mbgrav 1 ... mbvrot 62; 63 to 68 are used without one); error numbers 1 to
 * 40 and 42 to 47 have a message. The model and analysis routines report
 * here and state their numbers. */
struct mbgerror_t {
    int errorcode; /* stored error number, 0 = none */
    int routineno; /* routine number that came with it */
};
extern struct mbgerror_t mbgerror;

/* Stores (routine, errnum) when no error is stored (errorcode 0), else does
 * nothing. errnum 0 writes only routineno; the record still reads as empty. */
void mbseterr(int routine, int errnum);
/* *routine := routineno, *errnum := errorcode (0: none); record unchanged. */
void mberror(int *routine, int *errnum);
/* Empties the record (both fields 0). Nothing in the system calls it. */
void mbclearerr(void);
/* Prints the stored error on fp as mbprerrmsg does, nothing when none is
 * stored. Does not clear it, so later calls print it again. */
void mbprinterr(FILE *fp);
/* Prints the pair on fp: nothing when errnum is 0; else "\n", then "name:\n"
 * for routines 1 to 62, then "message\n" when errnum has one; so (23, 23)
 * gives "\nmborient:\nmbstate must be called first\n". Touches no record. */
void mbprerrmsg(FILE *fp, int routine, int errnum);

/* ---- Symmetric LDL^T factorisation and solves over an index map --------- */

/* m and l are n x n (row length n); d, b, x and work have n entries indexed
 * by row number, and sumvec is n doubles of work; map[0..nactive) lists the
 * active rows in elimination order. Only mapped entries are read or written;
 * nactive <= 0 touches nothing. A pivot of magnitude at or below tol (or NaN)
 * is dropped without a report: d holds 0 for it, its column of l is 0 and
 * every full solve gives that row's entry 0. In every solve x may be b. */

/* Factors the mapped part of m: reads m only at (map[i], map[j]) for i <= j
 * (with an increasing map the upper triangle and diagonal, so the lower
 * triangle may hold anything); writes the unit lower factor at l(map[j],
 * map[i]) for j >= i (the solves never read its diagonal) and the pivot
 * reciprocals at d[map[i]]. scratch: nactive*nactive doubles of work. */
void mbldudcomp(int n, int nactive, int map[], double tol, double scratch[],
                double sumvec[], double m[], double l[], double d[]);
/* L x = b (forward substitution). */
void mbldubsl(int n, int nactive, int map[], double l[], double b[], double x[]);
/* x[r] := b[r] * d[r] for every mapped row r (n is not used). */
void mbldubsd(int n, int nactive, int map[], double d[], double b[], double x[]);
/* L^T x = b (backward substitution). */
void mbldubsu(int n, int nactive, int map[], double l[], double b[], double x[]);
/* L D L^T x = b with the factors of mbldudcomp; work: n doubles. */
void mbldubslv(int n, int nactive, int map[], double work[], double l[],
               double d[], double b[], double x[]);
/* mbldudcomp, then mbldubslv with sumvec as its work vector. */
void mblduslv(int n, int nactive, int map[], double tol, double scratch[],
              double sumvec[], double m[], double b[], double l[], double d[],
              double x[]);

/* ---- Householder QR and least squares ----------------------------------- */

/* w has row length ncols (nrows is not used); its active part has rows
 * rowmap[0..nactrows) and columns colmap[0..nactcols), in map order. b is
 * indexed by row number, x by column number; nothing outside the maps is
 * read or written. Positions below are indices into the maps. */

/* Factors the active part of w in place with column pivoting (largest
 * remaining norm first, ties to the earlier column): R on and above the
 * diagonal, the Householder vectors below; hhlead[j] the leading element of
 * reflection j (0: none); colperm[j] the original position of the column now
 * at position j. Columns are exchanged in w; the maps are not changed.
 * hhlead and colperm: nactcols entries. */
void mbqrdcomp(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
               int colmap[], double w[], double hhlead[], int colperm[]);
/* With the factors of mbqrdcomp: applies the reflections to a copy of b and
 * solves the leading k x k triangle of R into x[colmap[0..k)], in pivoted
 * column order; k at most min(nactrows, nactcols). work: nactrows doubles. */
void mbqrsl(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
            int colmap[], int k, double work[], double w[], double hhlead[],
            double b[], double x[]);
/* Solves with the factors of mbqrdcomp: *rank := the number of leading
 * diagonal elements of R above tol*|R(0,0)|; entries beyond the rank get 0,
 * and x comes back in the input column order (a least-squares solution).
 * colperm is kept, so the factors serve further b. work: nactrows doubles;
 * iwork: nactcols ints. No active rows or columns: rank 0, active x 0. */
void mbqrbslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
              int colmap[], double tol, double work[], int iwork[], double w[],
              double hhlead[], int colperm[], double b[], double x[],
              int *rank);
/* mbqrdcomp, then mbqrbslv. */
void mbqrslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
             int colmap[], double tol, int colperm[], double hhlead[],
             double work[], int iwork[], double w[], double b[], double x[],
             int *rank);
/* Solves J x = b for the active part J of w, the first nactrows - nsoft
 * mapped rows required and the last nsoft desired (nsoft < 0 counts as 0,
 * above nactrows as nactrows), through orthogonal factors of the rows:
 * - all rows of one kind: the least-squares solution of minimum norm (the
 *   exact solution of minimum norm when the rows are consistent);
 * - both kinds: x meets the required rows (in least squares if they are
 *   inconsistent) and, within that, is the minimum-norm least-squares
 *   solution of the desired rows.
 * tol: a direction whose diagonal element in a triangular factor is at most
 * tol times the largest counts as absent. w and b are not changed; x outside
 * colmap is untouched; no active rows gives active x 0, no active columns
 * writes nothing. Work, with s = nactrows + nactcols and nsoft as counted:
 * dwork nactrows^2 doubles when nsoft is 0, else 2 (s - nsoft)^2; rwork 4 s
 * doubles; iwork 3 s ints. */
void mblsslv(int nrows, int ncols, int nactrows, int nactcols, int nsoft,
             int rowmap[], int colmap[], double tol, double dwork[],
             double rwork[], int iwork[], double w[], double b[], double x[]);

/* ---- Root finder -------------------------------------------------------- */

/* Residual routine: fills residuals (nres) at the variables x (nvars); params
 * is the caller's array, passed through untouched. */
typedef void (*mbresidfunc)(double x[], double params[], double residuals[]);

/* Damped Gauss-Newton solution of func(x) = 0. Of the nres residuals, with
 * nsoft = |nsoftsel| (above nres: all), the first nres - nsoft are required
 * (met when their largest magnitude, hardmax, is <= hardtol) and the last
 * nsoft desired (made small, met when their largest, softmax, is <= softtol);
 * nsoftsel < 0 judges the desired ones' progress by softmax instead of the
 * sum of their magnitudes. A NaN residual counts as infinitely large.
 * fixed[nvars]: nonzero keeps x[i] as it is and spends no evaluation on it.
 * Each iteration: forward-difference Jacobian (relative step 1e-6; a second
 * pass 1e-9), rows scaled to largest entry 1, least-squares step (mblsslv,
 * rank tolerance 3.16e-7), then a search along it (mbadjvars) whose first
 * trial moves no x[i] by more than 0.1 |x[i]| + 1. evallimit is tested before
 * each iteration, so the last one may pass it by its Jacobian and search.
 * Work, s = nres + nvars: jac nres*nvars (row-major); dwork 2 s^2; iwork 4 s
 * ints: [0, nres) row map, [nres, s) column map, then mblsslv's; rwork
 * 7 nres + 9 nvars: residual scratch (nres) twice, row scales (nres), then
 * nvars each for the step, trial point, corrected point, correction step and
 * its trial point, then mblsslv's 4 s. On return: x the last accepted point
 * (the start if none), fres (nres) its residuals, *evalcount the residual
 * evaluations, *errcode 0 both tolerances met, 1 only the required, 2 the
 * required not met. Nothing goes to the error record. */
void mbroot(mbresidfunc func, double x[], double params[], int nres, int nvars,
            int nsoftsel, int fixed[], double hardtol, double softtol,
            int evallimit, double jac[], double dwork[], double rwork[],
            int iwork[], double fres[], int *evalcount, int *errcode);
/* Measures of residuals[nres], the last nsoft desired (nsoft < 0: none;
 * above nres: all): *hardmax and *softmax the largest magnitude among the
 * required and the desired ones (0 if there are none), *softnorm the sum of
 * the desired magnitudes, or *softmax when usemax is nonzero. NaN counts as
 * +infinity. */
void mbcalcerrs(double residuals[], int nres, int nsoft, int usemax,
                double *softmax, double *hardmax, double *softnorm);
/* Forward-difference Jacobian at x, whose residuals fvals are given: column i
 * from one evaluation at x[i] + delta (|x[i]| + 1) into fscratch (nres), x[i]
 * restored exactly; differences below 1e-13 give 0; fixed[i] nonzero gives a
 * zero column and no evaluation. Row j is then scaled by rowscale[j] := 1 /
 * its largest magnitude (1 for a zero row). jac: nres*nvars, row-major. Adds
 * the evaluations to *evalcount. */
void mbcalcjac(mbresidfunc func, double x[], double params[], int nres,
               int nvars, int fixed[], double delta, double fvals[],
               double fscratch[], double jac[], int *evalcount,
               double rowscale[]);
/* Step-length search from x (unchanged) along -frac*stepvec: trial points
 * x - lambda*frac*stepvec, lambda starting where no x[i] moves by more than
 * 0.1 |x[i]| + 1 (at most 1) and growing (by 1.25, later 2 and 10, capped at
 * 1) while each trial improves on the one before and lambda < 0.5. Progress
 * is judged on softnorm while the required residuals stay within hardtol,
 * else on hardmax; hardprev and softprev are those at x. The last improving
 * trial (or a first trial that does not improve) and its residuals come back
 * in trialx (nvars) and trialres (nres). Adds the evaluations to *evalcount. */
void mbadjvars(mbresidfunc func, double x[], double params[], int nres,
               int nsoft, int usemax, int nvars, double stepvec[], double frac,
               double hardprev, double softprev, double hardtol,
               int *evalcount, double trialx[], double trialres[]);

/* ---- Kutta-Merson integrators ------------------------------------------- */

/* Derivative routine: fills ydot (n) at (t, y); params is the caller's array,
 * passed through untouched; *status: 0 for success (it arrives as 0 wherever
 * it is examined), anything else marks the evaluation as failed. */
typedef void (*mbderivfunc)(double t, double y[], double ydot[],
                            double params[], int *status);

/* One Kutta-Merson step of length h from (t, y) into ynew (n), with ydot0 =
 * f(t, y): four evaluations, at t + h/3, t + h/3, t + h/2 and t + h, whose
 * status is not examined. errvec[i] (n): the error estimate of component i,
 * relative when |ynew[i]| > 0.1, else ten times the absolute one; *errmax the
 * largest (a NaN counts as +infinity, 0 when all are 0), *worst its first
 * index (0 when all are 0). work: 2n doubles. */
void mbrk4m(mbderivfunc func, double t, double y[], double ydot0[],
            double params[], double h, double ynew[], int n, double work[],
            double errvec[], double *errmax, int *worst);
/* One step of length h without error control. On entry ydot = f(*t, y). For
 * h > 0: y := the new state, *t += h, *errmax := the step's largest error
 * estimate (mbrk4m); h <= 0 or NaN: no step, *errmax := 0; a step that would
 * end at an infinite or NaN time is not taken: y and *t kept, *errmax :=
 * +infinity. Then ydot := f(*t, y), whose status is left in *status. work:
 * 4n doubles: [0, n) new state, [n, 2n) errors, [2n, 4n) mbrk4m's. */
void mbfinteg(mbderivfunc func, double *t, double y[], double ydot[],
              double params[], double h, int n, double work[], double *errmax,
              int *status);
/* Advances (*t, y) by dt with step control (neq = n; neq = -n takes one step
 * only). On entry ydot = f(*t, y) and *step the first step to try (raised to
 * the minimum 1e-10); a step is taken when its largest estimate (mbrk4m) is
 * <= tol and the evaluation at its end succeeds, else halved; one with an
 * estimate <= tol/64 is followed by its double (not beyond dt); the last one
 * is stretched or cut to end at *t + dt; a step too short to move the time
 * (at large *t) is lengthened to the spacing of the times. On return y,
 * ydot = f(*t, y) and *step the step to continue with (after codes 2 and 3:
 * the one that failed). *errcode: 0 done, *t = *t + dt exactly (or the single
 * step's end); 1 done, but a step at the minimum length (or the shortest that
 * still moves the time) failed the test and was taken because one more step
 * of its length passed for the worst component; 2 stopped at the last
 * accepted point (*t tells where): such a step failed that look-ahead too, or
 * its state is not finite, or the time would become infinite or NaN (also
 * when the steps of an endless interval stop moving the time); 3 stopped
 * there: the evaluation failed at the minimum step. *worst: the component
 * index for codes 1 and 2, the status for 3, untouched for 0. dt <= 0 or NaN: only ydot is formed again (code 3 when
 * that fails); *t, y and *step unchanged. work: 6n doubles: [0, n) trial
 * state, [n, 2n) look-ahead state, [2n, 3n) trial derivatives, [3n, 4n)
 * errors, [4n, 6n) mbrk4m's. */
void mbvinteg(mbderivfunc func, double *t, double y[], double ydot[],
              double params[], double dt, double *step, int neq, double tol,
              double work[], int *errcode, int *worst);

/* ---- Orientation conversions -------------------------------------------- */

/* dc: direction cosines, 9 doubles row-major (element (i, j) at 3i + j),
 * mapping body-axis components to ground-axis components. Angles a1, a2, a3
 * are body-fixed 1-2-3: a1 about axis 1, then a2 about the new axis 2, then
 * a3 about the newest axis 3. Euler parameters e1, e2, e3 are the vector part
 * and e4 the scalar part (k sin(angle/2), cos(angle/2) for a rotation about
 * the unit axis k). None reports an error. */

/* dc := Rx(a1) Ry(a2) Rz(a3). */
void mbang2dc(double a1, double a2, double a3, double dc[9]);
/* The 1-2-3 angles of dc: a2 = asin(d02), a1 and a3 from atan2 in [-pi, pi].
 * When |d02| is within 1e-15 of 1 or above (gimbal lock): a2 =
 * +-1.5707963267949 (the sign of d02), a3 = 0 and a1 takes the whole rotation
 * about the locked axis. */
void mbdc2ang(double dc[9], double *a1, double *a2, double *a3);
/* dc of the Euler parameters at any nonzero length, normalised first (also
 * when their squared length overflows or underflows); all zero gives the
 * identity. */
void mbquat2dc(double e1, double e2, double e3, double e4, double dc[9]);
/* Unit Euler parameters of dc. Sign: e4 > 0 when the trace is at least every
 * diagonal element; otherwise the component of the largest diagonal element
 * (the first on a tie) is positive and e4 may have either sign. */
void mbdc2quat(double dc[9], double *e1, double *e2, double *e3, double *e4);

/* ---- 3-vector routines -------------------------------------------------- */

/* 3-vectors are arrays of 3 doubles. An output may be one of the inputs. */

/* a . b, summed over components 0, 1, 2 in that order. */
double mbvdot(double a[3], double b[3]);
/* |a|: the square root of mbvdot(a, a). */
double mbvnorm(double a[3]);
/* dst := src. */
void mbvcopy(double src[3], double dst[3]);
/* v := (x, y, z). */
void mbvset(double x, double y, double z, double v[3]);
/* c := a + b. */
void mbvadd(double a[3], double b[3], double c[3]);
/* c := a - b. */
void mbvsub(double a[3], double b[3], double c[3]);
/* b := s a. */
void mbvmul(double s, double a[3], double b[3]);
/* z := s x + y. */
void mbvaxpy(double s, double x[3], double y[3], double z[3]);
/* c := a x b. */
void mbvcross(double a[3], double b[3], double c[3]);
/* r := v rotated by angle (radians, right-handed) about axis, which may have
 * any finite nonzero length; an all-zero axis copies v and records error 46
 * under routine 62. r may be v or axis. */
void mbvrot(double v[3], double axis[3], double angle, double r[3]);

#ifdef __cplusplus
}
#endif

#endif /* MBSUPPORT_H */
