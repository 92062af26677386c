/* Analysis routines of the robot model (module model_analysis): assembly,
 * initial velocity, static equilibrium, steady motion and motion integration.
 * Valid C99 and C++. Expects model_dynamics, libmbsupport and a user force
 * routine mbuforce at link time.
 *
 * State: 53 doubles, the coordinates q (27) followed by the speeds u (26):
 *   q[0..2]   translation of joint 0 along the ground axes;
 *   q[3..5]   vector part, q[26] scalar part of body 0's Euler parameters;
 *   q[6..25]  angles of joints 1 to 20 (radians);
 *   u[0..2]   translation rates of joint 0 (ground axes), at state[27..29];
 *   u[3..5]   angular velocity of body 0 in its own axes, at state[30..32];
 *   u[6..25]  rates of joints 1 to 20, at state[33..52].
 * Its derivative statedot holds qdot (27) followed by udot (26). The searches
 * vary body 0's rotation as body-fixed 1-2-3 angles (the angle form of
 * mbst2ang: q[0..25] with entries 3 to 5 the three angles), and fixed[]
 * follows that form.
 *
 * Calling order: mbinit must have run since the last parameter change; the
 * analyses do not test it. Otherwise every model evaluation is refused
 * (error 22 under mbstate, 8) and leaves the model as it was: mbstatic and
 * mbsteady see residuals of DBL_MAX, mbmotion and mbfmotion report failure,
 * and mbassemble and mbinitvel still return code 0.
 *
 * Errors: each analysis first compares the model's generation stamp
 * (mbgentime) with its own, 152551; a mismatch records error 42 ("Dynamics &
 * Analysis File gen. times differ") under the analysis's routine number (50
 * to 55) on every call, and the analysis runs on. Errors recorded by the
 * model during evaluations (for example 14 under 8 for Euler parameters far
 * from unit length, 47 under 17 for a singular mass matrix) stop nothing. The
 * outcome comes back in *errcode, never in the error record. */
#ifndef MBANALYSIS_H
#define MBANALYSIS_H

#include "mbmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Supplied by the program that links the modules. mbstatic, mbsteady,
 * mbmotion and mbfmotion call it, through mbstatfunc, mbstdyfunc and
 * mbmotfunc, once per model evaluation (each residual evaluation of a
 * search, each integrator stage) right after mbstate(t, q, u) and before
 * mbderiv; mbassemble and mbinitvel do not. It
 * may read the model at that state (mbpos, mbvel, ...) and apply loads with
 * mbhinget, mbpointf and mbbodyt, which enter that evaluation's
 * accelerations and are cleared by the next mbstate. q and u are the
 * evaluation's own arrays: read only. It must not call mbstate, mbderiv,
 * mbinit or a parameter setter. */
void mbuforce(double t, double q[27], double u[26]);

/* ---- Equilibrium analyses ----------------------------------------------- */

/* Residual routines of the analyses, in the form mbroot takes. Each calls
 * mbstate at (t, q, u) below, which it leaves in the model.
 * mbposfunc: x the angle form (26), params[0] = t, zero speeds; writes no
 *   residual (the model has no position constraints).
 * mbvelfunc: x = u (26), params = q[0..26] then t (28); writes no residual.
 * mbstatfunc: x the angle form (26), params = u[0..25] then t (27);
 *   residuals[0..25] := udot, with mbuforce's loads.
 * mbstdyfunc: x the angle form then u (52), params[0] = t; residuals[0..25]
 *   := udot, with mbuforce's loads.
 * When the model refuses the evaluation, mbstatfunc and mbstdyfunc give 26
 * residuals of DBL_MAX. */
void mbposfunc(double x[], double params[], double residuals[]);
void mbvelfunc(double x[], double params[], double residuals[]);
void mbstatfunc(double x[], double params[], double residuals[]);
void mbstdyfunc(double x[], double params[], double residuals[]);

/* The model has no constraints, so mbassemble solves nothing: it evaluates
 * the model once at (t, q, zero speeds) and normalises the Euler parameters
 * in state (through the angle form, so their sign is the one mbdc2quat
 * picks); the other entries of q and all of u are unchanged. *evalcount := 1,
 * *errcode := 0; fixed, tol and evallimit are not used. Leaves the model at
 * (t, that q, zero speeds), callstate 2. Routine number 50. */
void mbassemble(double t, double state[53], int fixed[], double tol,
                int evallimit, int *evalcount, int *errcode);
/* Nothing to solve either: evaluates the model once at (t, q, u) of state,
 * which is not changed. *evalcount := 1, *errcode := 0; fixed, tol and
 * evallimit are not used. Leaves the model at (t, q, u), callstate 2.
 * Routine number 51. */
void mbinitvel(double t, double state[53], int fixed[], double tol,
               int evallimit, int *evalcount, int *errcode);
/* Static equilibrium: varies q (in angle form; fixed[i] nonzero keeps entry
 * i) by mbroot until every |udot| <= tol, with mbuforce's loads and the
 * speeds held at state[27..52]. All 26 equations are desired ones (least
 * squares); hardtol bounds required ones, of which there are none, so any
 * value >= 0 has no effect and a negative one is never met. evallimit bounds
 * the residual evaluations, tested between iterations (an iteration costs
 * one per free variable, then its search). On return q is the solution (or
 * the last point accepted), Euler parameters normalised, u unchanged;
 * *evalcount counts every evaluation, the final one at the returned q too;
 * *errcode 0 converged, 1 not converged before evallimit, 2 not converged
 * with *evalcount >= evallimit. The model is left at the returned state,
 * callstate 3: mbgrhs.udot and the queries after mbderiv (mbacc, mbreac, ...)
 * describe it. Needs about 52 KiB of stack. Routine number 52. */
void mbstatic(double t, double state[53], int fixed[26], double hardtol,
              double tol, int evallimit, int *evalcount, int *errcode);
/* Steady motion: as mbstatic, but varies q and u together: fixed[0..25]
 * follow the angle form, fixed[26 + i] keeps u[i]; on return state holds the
 * coordinates and speeds found. Needs about 112 KiB of stack. Routine number
 * 53. */
void mbsteady(double t, double state[53], int fixed[52], double hardtol,
              double tol, int evallimit, int *evalcount, int *errcode);

/* ---- Motion integration ------------------------------------------------- */

/* Derivative routine of the integrators: mbstate(t, y, y + 27), mbuforce,
 * mbderiv into ydot (qdot, then udot); *status := 0. When the model refused
 * the evaluation (no callstate 3 after mbderiv: mbinit not run since the last
 * parameter change) ydot := 0 and *status := 1. params is not read. */
void mbmotfunc(double t, double y[53], double ydot[53], double params[],
               int *status);
/* Integrates state from *t over dt with the variable-step integrator
 * mbvinteg, tol bounding each step's error estimate (relative for entries
 * above 0.1 in magnitude, ten times absolute below). With *firstcall nonzero,
 * statedot is formed first, the first step tried is dt and *firstcall := 0;
 * otherwise statedot must hold the derivatives at (*t, state), as the last
 * call left them, and the step goes on from the one that call left (kept in
 * one static value shared by all callers; dt when it is not positive). Set
 * *firstcall again after changing *t or state. On return *t, state and
 * statedot belong to the point reached; *errcode as mbvinteg's: 0 dt
 * covered; 1 covered, after a step at the minimum length; 2 stopped early
 * (*t tells where); 3 an evaluation the model refused, stopped at the last
 * point it accepted, statedot 0. dt <= 0 only forms statedot again. hardtol
 * is not used. The model is left at the returned point (callstate 3 unless
 * refused). Routine number 54. */
void mbmotion(double *t, double state[53], double statedot[53], double dt,
              double hardtol, double tol, int *firstcall, int *errcode);
/* One Kutta-Merson step of length dt without error control (mbfinteg):
 * state advanced, *t += dt, statedot formed at the new point, *errmax := the
 * step's largest error estimate (judging it is the caller's business).
 * dt <= 0: no step, *errmax := 0, statedot formed again; a step to an
 * infinite or NaN time is not taken and gives *errmax = +infinity.
 * *firstcall as for mbmotion (the kept step is not used). *errcode: 0, or 1
 * when the model refused the evaluation at the new point. hardtol is not
 * used. The model is left at the returned point. Routine number 55. */
void mbfmotion(double *t, double state[53], double statedot[53], double dt,
               double hardtol, int *firstcall, double *errmax, int *errcode);

#ifdef __cplusplus
}
#endif

#endif /* MBANALYSIS_H */
