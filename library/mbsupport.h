/* Numeric support library of the robot model: error record, linear solvers,
 * root finder, integrators, orientation conversions and 3-vector routines.
 * Valid C99 and C++. */
#ifndef MBSUPPORT_H
#define MBSUPPORT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error record ------------------------------------------------------ */

struct mbgerror_t {
    int errorcode; /* stored error number, 0 = none */
    int routineno; /* routine number that came with it */
};
extern struct mbgerror_t mbgerror;

void mbseterr(int routine, int errnum);
void mberror(int *routine, int *errnum);
void mbclearerr(void);
void mbprinterr(FILE *fp);
void mbprerrmsg(FILE *fp, int routine, int errnum);

/* ---- Symmetric LDL^T factorisation and solves over an index map --------- */

void mbldudcomp(int n, int nactive, int map[], double tol, double scratch[],
                double sumvec[], double m[], double l[], double d[]);
void mbldubsl(int n, int nactive, int map[], double l[], double b[], double x[]);
void mbldubsd(int n, int nactive, int map[], double d[], double b[], double x[]);
void mbldubsu(int n, int nactive, int map[], double l[], double b[], double x[]);
void mbldubslv(int n, int nactive, int map[], double work[], double l[],
               double d[], double b[], double x[]);
void mblduslv(int n, int nactive, int map[], double tol, double scratch[],
              double sumvec[], double m[], double b[], double l[], double d[],
              double x[]);

/* ---- Householder QR and least squares ----------------------------------- */

void mbqrdcomp(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
               int colmap[], double w[], double hhlead[], int colperm[]);
void mbqrsl(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
            int colmap[], int k, double work[], double w[], double hhlead[],
            double b[], double x[]);
void mbqrbslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
              int colmap[], double tol, double work[], int iwork[], double w[],
              double hhlead[], int colperm[], double b[], double x[], int *rank);
void mbqrslv(int nrows, int ncols, int nactrows, int nactcols, int rowmap[],
             int colmap[], double tol, int colperm[], double hhlead[],
             double work[], int iwork[], double w[], double b[], double x[],
             int *rank);
void mblsslv(int nrows, int ncols, int nactrows, int nactcols, int nsoft,
             int rowmap[], int colmap[], double tol, double dwork[],
             double rwork[], int iwork[], double w[], double b[], double x[]);

/* ---- Root finder -------------------------------------------------------- */

/* Residual routine: variables x, caller's parameters, residuals to fill. */
typedef void (*mbresidfunc)(double x[], double params[], double residuals[]);

void mbroot(mbresidfunc func, double x[], double params[], int nres, int nvars,
            int nsoftsel, int fixed[], double hardtol, double softtol,
            int evallimit, double jac[], double dwork[], double rwork[],
            int iwork[], double fres[], int *evalcount, int *errcode);
void mbcalcerrs(double residuals[], int nres, int nsoft, int usemax,
                double *softmax, double *hardmax, double *softnorm);
void mbcalcjac(mbresidfunc func, double x[], double params[], int nres,
               int nvars, int fixed[], double delta, double fvals[],
               double fscratch[], double jac[], int *evalcount,
               double rowscale[]);
void mbadjvars(mbresidfunc func, double x[], double params[], int nres,
               int nsoft, int usemax, int nvars, double stepvec[], double frac,
               double hardprev, double softprev, double hardtol,
               int *evalcount, double trialx[], double trialres[]);

/* ---- Kutta-Merson integrators ------------------------------------------- */

/* Derivative routine: time, state, derivatives to fill, caller's parameters,
 * status (0 = success). */
typedef void (*mbderivfunc)(double t, double y[], double ydot[],
                            double params[], int *status);

void mbrk4m(mbderivfunc func, double t, double y[], double ydot0[],
            double params[], double h, double ynew[], int n, double work[],
            double errvec[], double *errmax, int *worst);
void mbfinteg(mbderivfunc func, double *t, double y[], double ydot[],
              double params[], double h, int n, double work[], double *errmax,
              int *status);
void mbvinteg(mbderivfunc func, double *t, double y[], double ydot[],
              double params[], double dt, double *step, int neq, double tol,
              double work[], int *errcode, int *worst);

/* ---- Orientation conversions -------------------------------------------- */

/* dc: direction cosines, 9 doubles row-major (element (i, j) at 3i + j),
 * mapping body-axis components to ground-axis components. Angles a1, a2, a3
 * are body-fixed 1-2-3; Euler parameters e1, e2, e3 are the vector part and
 * e4 the scalar part, at any nonzero length (all zero gives the identity). */
void mbang2dc(double a1, double a2, double a3, double dc[9]);
void mbdc2ang(double dc[9], double *a1, double *a2, double *a3);
void mbquat2dc(double e1, double e2, double e3, double e4, double dc[9]);
void mbdc2quat(double dc[9], double *e1, double *e2, double *e3, double *e4);

/* ---- 3-vector routines -------------------------------------------------- */

double mbvdot(double a[3], double b[3]);
double mbvnorm(double a[3]);
void mbvcopy(double src[3], double dst[3]);
void mbvset(double x, double y, double z, double v[3]);
void mbvadd(double a[3], double b[3], double c[3]);
void mbvsub(double a[3], double b[3], double c[3]);
void mbvmul(double s, double a[3], double b[3]);
void mbvaxpy(double s, double x[3], double y[3], double z[3]);
void mbvcross(double a[3], double b[3], double c[3]);
/* r := v rotated by angle (radians, right-handed) about axis, which may have
 * any finite nonzero length; an all-zero axis copies v and records error 46
 * under routine 62. r may be v or axis. */
void mbvrot(double v[3], double axis[3], double angle, double r[3]);

#ifdef __cplusplus
}
#endif

#endif /* MBSUPPORT_H */
