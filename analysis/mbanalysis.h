/* Analysis routines of the robot model (module model_analysis): assembly,
 * initial velocity, static equilibrium, steady motion and motion integration.
 * Valid C99 and C++. Expects model_dynamics, libmbsupport and a user force
 * routine mbuforce at link time. */
#ifndef MBANALYSIS_H
#define MBANALYSIS_H

#include "mbmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Supplied by the program that links the modules: may apply loads for the
 * state just given to mbstate. */
void mbuforce(double t, double q[27], double u[26]);

/* ---- Equilibrium analyses ----------------------------------------------- */

void mbposfunc(double x[], double params[], double residuals[]);
void mbvelfunc(double x[], double params[], double residuals[]);
void mbstatfunc(double x[], double params[], double residuals[]);
void mbstdyfunc(double x[], double params[], double residuals[]);

void mbassemble(double t, double state[53], int fixed[], double tol,
                int evallimit, int *evalcount, int *errcode);
void mbinitvel(double t, double state[53], int fixed[], double tol,
               int evallimit, int *evalcount, int *errcode);
void mbstatic(double t, double state[53], int fixed[26], double hardtol,
              double tol, int evallimit, int *evalcount, int *errcode);
void mbsteady(double t, double state[53], int fixed[52], double hardtol,
              double tol, int evallimit, int *evalcount, int *errcode);

/* ---- Motion integration ------------------------------------------------- */

void mbmotfunc(double t, double y[53], double ydot[53], double params[],
               int *status);
void mbmotion(double *t, double state[53], double statedot[53], double dt,
              double hardtol, double tol, int *firstcall, int *errcode);
void mbfmotion(double *t, double state[53], double statedot[53], double dt,
               double hardtol, int *firstcall, double *errmax, int *errcode);

#ifdef __cplusplus
}
#endif

#endif /* MBANALYSIS_H */
