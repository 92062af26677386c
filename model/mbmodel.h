/* Model routines of the 21-body robot: records, set-up, parameters, state,
 * kinematics, queries and equations of motion (module model_dynamics).
 * Valid C99 and C++. Expects libmbsupport at link time.
 *
 * NUMBERING
 *   Bodies: -1 is the ground (fixed, at the origin, identity orientation),
 *   0 the free base, 1 to 20 the links. Tree joint j (0 to 20) carries body
 *   j: joint 0 joins the base to the ground, joint j >= 1 is a pin joining
 *   body j to its inboard body. Chains from the base: 1-3-5, 2-4-6,
 *   7-9-11-13-15-17, 8-10-12-14-16-18, 19-20; a body's number is always
 *   greater than its inboard body's.
 *   Axes of a joint (mbhinget, mbgetht, mbpres, mbindx): joint 0 has axes
 *   0 to 5 (0-2 translation of its point along ground x, y, z; 3-5 rotation
 *   about body-0 x, y, z) and axis 6, which names the fourth Euler
 *   parameter q[26] and carries no speed; a pin joint has axis 0 only.
 *   Pins (mbpin, mbgetpin): joint 0 has pins 0 to 2 (its translation
 *   directions), a pin joint pin 0 (its axis).
 *   Coordinates q[27]: q[0..2] translation of joint 0 along the ground
 *   axes (joint 0's point is at itj[0] + (q[0], q[1], q[2])); q[3..5] the
 *   vector part and q[26] the scalar part of body 0's Euler parameters
 *   (the orientation uses them normalised; mbstate reports a length
 *   outside 0.9 to 1.1); q[j+5] the angle of pin joint j, right-handed
 *   about its pin.
 *   Speeds u[26]: u[0..2] velocity of joint 0's point, ground axes; u[3..5]
 *   body 0's angular velocity in body-0 axes; u[j+5] the rate of pin joint
 *   j. Coordinate i and speed i belong to the same axis for i up to 25;
 *   mbindx(joint, axis) gives the index.
 *   Internal frames 0 to 25, one per speed: frames 0-2 (ground axes) and
 *   3-4 (body-0 axes) are massless frames of joint 0 whose reference point
 *   is joint 0's point; frame b+5 carries body b (body-b axes, reference
 *   point its mass centre). Per-frame and per-speed tables have 26 rows;
 *   per-body tables use rows 0 to 20, also where declared with 26.
 *
 * AXES, POINTS, UNITS
 *   An orientation matrix R (3x3, row-major) maps a vector's body-axis
 *   components to ground components, v_ground = R v_body; its columns are
 *   the body's axes seen from the ground. A point of a body is given in
 *   that body's axes from its mass centre; a point of the ground in ground
 *   axes from the origin. Units are those of the parameters (gravity is
 *   (0, 0, -9.8) in ground axes); angles are in radians.
 *
 * GENERALIZED FORCES (mbhinget, apphtrq, fs0, mbfrcmat, mbfulltrq,
 * mbequivht, mbgetht), one per speed: 0-2 forces along ground x, y, z on
 * joint 0; 3-5 torques about body-0 x, y, z through joint 0's point; j+5
 * the torque of pin joint j about its pin. Each acts on the outboard body
 * (the inboard side takes the reaction), positive in the positive sense
 * of its speed.
 *
 * CALLING ORDER (mbginput.callstate)
 *   0  at start, and after mbgrav, mbmass, mbiner, mbbtj, mbitj or mbpin
 *      has passed its argument checks (also when it reported error 19).
 *   1  after mbinit, which may be called at any time.
 *   2  after an accepted mbstate (from 1, 2 or 3); over a stored state also
 *      after mblhs, mbxudot0, mbxudotm, mbudot0, mbudotm and mbdoww.
 *   3  after the right-hand-side pass mbrhs, which ends mbderiv, mbresid
 *      and mbsetudot.
 *   Only mbinit lifts the order from 0 and only mbstate from 1: at 0 or
 *   1, mblhs, mbxudot0 and mbxudotm record error 23 under the routine
 *   number they are given, and mbdoww and mbrhs do nothing. Routines
 *   marked "needs 2|3" record error 23 otherwise, "needs 2" error 23,
 *   "needs 3" error 24; mbstate itself records error 22 at 0. So after
 *   mbderiv the loads are refused until the next mbstate (or mbudot0,
 *   mbudotm). A refused call returns at once and changes nothing but the
 *   error record; a bad body, joint, axis or pin number is checked first
 *   and reported as such in every calling state.
 *
 * ERRORS
 *   A routine reports with mbseterr(routine number, error number); the
 *   record mbgerror keeps only the first report until mbclearerr, so a
 *   later report may leave no trace. Routine numbers are given below as
 *   "(routine N)"; mbprinterr prints a name line for numbers 1 to 62 only.
 *   Errors of this module: 14 "Euler parameters were far from normalized",
 *   15 "illegal body number", 16 "illegal joint number", 17 "illegal axis
 *   number", 18 "illegal axis number for this joint", 19 "tried to set
 *   non-variable (i.e., non-?) parameter", 20 "prescribed motion was
 *   neither 0 (off) or 1 (on)", 21 "illegal user constraint number",
 *   22 "mbinit must be called first", 23 "mbstate must be called first",
 *   24 "mbderiv must be called first", 25-31 a "?" parameter unspecified
 *   (gravity, mass, inertia, pin, bodyToJoint, inbToJoint, prescribed
 *   axis), 32 and 33 the stabvel and stabpos "?" parameter unspecified,
 *   45 "Bad relative coordinate number", 47 "Singular mass matrix - bad
 *   inertialess body?". Only the argument checks and mbindx return a value.
 *
 * "?" STATUS of each parameter element (the ...stat fields): 0 fixed,
 *   1 settable but not yet given (reported as unspecified by mbinit, by the
 *   first mbstate after mbinit for prescribed flags, by mbderiv and mbresid
 *   for stabvel and stabpos), 3 settable and given. A setter writes an
 *   element only where its status is nonzero and then sets it to 3; one
 *   that could write nothing records error 19. mbgrav and mbstab write
 *   without a status test. In this robot the pins and prescribed flags are
 *   fixed; every other parameter is settable and given.
 *
 * LAZY PASSES AND DONE FLAGS
 *   mbdovpk (vpkdone: wpk, vpk), mbdoiner (inerdone: angrem, linrem,
 *   jntrem), mbdofs0 (fs0done: fs0), mbdomm (mmdone: mm) and mbdommldu
 *   (mmldudone: mmlow, mmdinv) return at once while their flag is 1, else
 *   compute and set it; mbdomm and mbdommldu leave it 0 while any error is
 *   stored. They make no calling-order test and must run over a stored
 *   state (the public routines that run them make sure of it). Flags are
 *   cleared by mbstate: vpkdone, mmdone, mmldudone and wwdone when t or q
 *   changed (or on the first call after mbinit), inerdone also when u
 *   changed, fs0done on every accepted call; fs0done by every accepted load;
 *   all six by mbinit and by the six setters that reset the calling order;
 *   wwdone by mbpres and mbconschg.
 *
 * LOADS exist from one accepted mbstate to the next: mbstate zeroes them,
 *   mbhinget, mbpointf and mbbodyt add to them, and the force vector, the
 *   derivative pass, inverse dynamics and reactions read them.
 */
#ifndef MBMODEL_H
#define MBMODEL_H

#include "mbsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ------------------------------------------------------------ */

/* The records are process-wide and shared by the model routines; a
 * program changes the model only through the routines (a direct write
 * bypasses the "?" status, change detection and the done flags). Any
 * field may be read: mbgtopo and the parameters of mbginput always hold
 * their values; mbgstate and the fields of mbglhs that mbstate writes
 * while callstate is 2 or 3; a lazily formed table while its done flag is
 * 1; the accelerations of mbgrhs while callstate is 3, the reactions after
 * mbreac. Fields marked scratch carry nothing a caller can use. "rows a-b"
 * names the rows that are written; the others stay zero. */

/* The robot's tree, by tree joint unless stated; compiled in, never
 * written. */
struct mbgtopo_t {
    int summary[11];  /* counts reported by mbinfo: [1] 21 bodies, [2] 26
                         speeds */
    int jkind[21];    /* 6: three ground translations, then a rotation held
                         as Euler parameters; 1: one rotational axis */
    int inbody[21];   /* inboard body, -1 for the ground */
    int outbody[21];  /* outboard body (= the joint number) */
    int naxes[21];    /* number of speeds: 6 or 1 */
    int jnt5[21];     /* reported by mbjnt as info[5] */
    int jnt6[21];     /* reported by mbjnt as info[6] */
    int firstax[21];  /* q/u index of the first axis: 0, or j+5 */
    int eulerq[21];   /* q index of the 4th Euler parameter: 26 for joint
                         0; -104 (none) for pin joints */
    int jnt9[21];     /* reported by mbjnt as info[9] */
    int jnt10[21];    /* reported by mbjnt as info[10] */
    int axtrans[26];  /* by speed: 1 translational (0-2), 0 rotational */
};

/* Parameters (set by the setters, read back by the getters), their "?"
 * status, the calling order and the done flags. */
struct mbginput_t {
    double grav[3];         /* gravity, ground axes (mbgrav) */
    double mass[21];        /* by body (mbmass) */
    double iner[21][3][3];  /* by body: inertia about the mass centre, body
                               axes, symmetric (mbiner) */
    double pin[26][3];      /* by speed: rows 0-2 the ground unit axes,
                               row j+5 the pin of joint j (the same vector in
                               inboard and body-j axes); rows 3-5 zero. Fixed:
                               the routines have the pins built in */
    double btj[21][3];      /* by joint: bodyToJoint, joint point from the
                               outboard body's mass centre, its axes (mbbtj) */
    double itj[21][3];      /* by joint: inbToJoint, joint point from the
                               inboard body's mass centre, its axes; joint 0:
                               from the ground origin, ground axes (mbitj) */
    double pres[26];        /* by speed: prescribed flag 0.0 or 1.0; all 0
                               and fixed (mbpres) */
    double stabvel;         /* gain of the term of the Euler-parameter
                               rates that pulls their length towards 1;
                               0 = no term (mbstab) */
    double stabpos;         /* position stabilisation value; only read back
                               by mbgetstab (mbstab) */
    int callstate;          /* calling order, 0 to 3 */
    int vpkdone;            /* done flags of the lazy passes, 0 or 1 */
    int inerdone;
    int mmdone;
    int mmldudone;
    int wwdone;             /* constraint step (mbdoww) */
    int fs0done;
    int mmmap[26];          /* row map 0..25 handed to the factorisation and
                               the solve; never written */
    /* "?" status of each element of the parameter of the same name: 0
     * fixed, 1 settable but not yet given, 3 settable and given. */
    int gravstat[3];
    int massstat[21];
    int inerstat[21][3][3];
    int pinstat[26][3];
    int btjstat[21][3];
    int itjstat[21][3];
    int presstat[26];
    int stabvelstat;
    int stabposstat;
    double totmass;         /* sum of the masses, formed by mbinit */
};

/* Stored state and position- and velocity-level kinematics; written by
 * mbstate (the loads by the load routines); zero at start. */
struct mbgstate_t {
    double statetime;           /* t of the last accepted mbstate */
    double q[27];               /* q as passed to the last mbstate that ran
                                   its position level (not normalised) */
    double qnorm[27];           /* copy of q, Euler parameters normalised */
    double u[26];               /* u as passed to the last mbstate that ran
                                   its velocity level */
    double framerot[26][3][3];  /* rows 6-25: orientation of body b at row
                                   b+5 (body 0's is eulerrot) */
    double bodyrot[21][3][3];   /* by body: orientation, body axes to ground */
    double framepos[26][3];     /* rows 5-25: mass centre of body b at b+5,
                                   ground; rows 0, 1, 2 hold joint 0's point's
                                   x, y, z in components 0, 1, 2 */
    double framevel[26][3];     /* rows 5-25: mass-centre velocity, ground */
    double frameangv[26][3];    /* rows 6-25: angular velocity, body axes */
    double bodypos[21][3];      /* by body: mass centre, ground */
    double bodyvel[21][3];      /* by body: mass-centre velocity, ground */
    double bodyangv[21][3];     /* by body: angular velocity, body axes */
    double syscm[3];            /* mass centre of the robot, ground (the
                                   origin while the total mass is 0) */
    double eulerrot[3][3];      /* orientation of body 0 */
    double jntvel[26][3];       /* rows 6-25 (joint b at b+5): inboard angular
                                   velocity x itj[b], inboard axes */
    double comvel[26][3];       /* rows 5-25 (body b at b+5): angular velocity
                                   x (-btj[b]), body axes */
    double appfrc[21][3];       /* by body: applied force, body axes */
    double apptrq[21][3];       /* by body: applied torque about the mass
                                   centre, body axes, with the moments of
                                   point forces */
    double apphtrq[26];         /* by speed: applied generalized forces */
    double pinsc[20][2];        /* row j-1: sin and cos of q[j+5] */
};

/* Mass-matrix side; zero at start. */
struct mbglhs_t {
    double fs0[26];          /* force vector (mbdofs0) */
    double qdot[27];         /* coordinate rates of the stored state, with
                                the stabilisation term (mbstate) */
    double angrem[26][3];    /* rows 1-20 by body: angular acceleration at
                                udot = 0, body axes (mbdoiner) */
    double linrem[26][3];    /* rows 0-20 by body: mass-centre acceleration
                                at udot = 0, body axes (mbdoiner) */
    double jntrem[26][3];    /* rows 1-20 by joint: joint point's acceleration
                                at udot = 0, inboard axes (mbdoiner) */
    double inerfrc[26][3];   /* rows 0-20: m (linrem - gravity) - appfrc
                                (mbdofs0) */
    double inertrq[26][3];   /* rows 0-20: gyro + I angrem - apptrq (mbdofs0) */
    double angmom[26][3];    /* rows 0-20: I w, body axes (mbstate) */
    double gyro[21][3];      /* by body: w x (I w), body axes (mbstate) */
    double framegrav[26][3]; /* gravity in body axes: row 3 body 0, row b+5
                                body b (mbstate) */
    double angvprod[9][21];  /* [group][body] products of w = (x, y, z): xx,
                                yy, zz, xy, xz, yz, -(xx+yy), -(xx+zz),
                                -(yy+zz) (mbstate) */
    double mm[26][26];       /* mass matrix, upper triangle only; the lower
                                stays 0 (mbdomm) */
    double mmlow[26][26];    /* unit lower factor of mm (mbdommldu) */
    double mmdinv[26];       /* reciprocal pivots, 0 where a pivot was
                                dropped (mbdommldu) */
    double iwpart[26][26][3]; /* scratch of mbdomm */
    double mmwork[26];        /* scratch of the factorisation and the solve */
    double mmscr[26][26];     /* scratch of the factorisation */
    double wpk[26][26][3];   /* [speed p][frame k]: angular velocity of frame k
                                per unit of u[p], frame-k axes (mbdovpk) */
    double vpk[26][26][3];   /* [speed p][frame k]: velocity of frame k's
                                reference point per unit of u[p], frame-k
                                axes (mbdovpk); in both, entries of frames
                                that speed p does not move are zero */
    double vpkwork[26][26][3]; /* scratch */
    int nindep;              /* independent multipliers: 0 (mbderiv) */
};

/* Right-hand side, accelerations and reactions; zero at start; written by
 * mbrhs unless stated. */
struct mbgrhs_t {
    double fs[26];            /* right-hand side of the solve (mbfs0 and its
                                 siblings) */
    double udot[26];          /* generalized accelerations: solved (mbderiv,
                                 mbudot0), zero (mbudotm) or given (mbsetudot,
                                 mbresid) */
    double httot[26];         /* by speed: total hinge torques, the applied
                                 ones as they stood at mbrhs */
    double angdyad[21][3][3]; /* by body: [alpha x] + [w x][w x], maps a point
                                 to its acceleration relative to the mass
                                 centre, body axes */
    double reacfrc[26][3];    /* rows 5-25 (body b at b+5): reaction force,
                                 body axes (mbreac) */
    double reactrq[26][3];    /* rows 5-25: reaction torque about the joint
                                 point, body axes (mbreac) */
    double cmacctmp[26][3];   /* rows 0-20: as cmacc */
    double angaccb[26][3];    /* rows 1-20: angular acceleration, body axes */
    double angaccp[26][3];    /* rows 1-20: angaccb less angrem */
    double jntaccp[26][3];    /* rows 1-20: joint point's acceleration less
                                 velocity terms, inboard axes; row 24: joint 0's
                                 point's acceleration, body-0 axes */
    double cmaccp[26][3];     /* rows 0-20: cmaccb less linrem */
    double cmaccb[21][3];     /* by body: mass-centre acceleration, body axes */
    double cmacc[21][3];      /* by body: mass-centre acceleration, ground */
    double angacc[21][3];     /* by body: angular acceleration, body axes */
    double reacwork[3][26][3]; /* scratch of mbreac */
};

/* Scratch; nothing survives a call. */
struct mbgtemp_t {
    double tempsum[13];
};

extern struct mbgtopo_t mbgtopo;
extern struct mbginput_t mbginput;
extern struct mbgstate_t mbgstate;
extern struct mbglhs_t mbglhs;
extern struct mbgrhs_t mbgrhs;
extern struct mbgtemp_t mbgtemp;

/* ---- Set-up ------------------------------------------------------------- */

/* Prepares the model (routine 7): reports every parameter element with "?"
 * status 1 (errors 25-30; of several, the first in the order gravity, then
 * per body its mass and, for each component j, bodyToJoint[j], inbToJoint[j]
 * and inertia row j, then pins),
 * zeroes wpk and vpk, forms totmass, clears every done flag and sets
 * callstate to 1 whatever it reported. Call it before the first mbstate
 * and after every parameter change; the next mbstate then recomputes all
 * kinematics. Leaves the error record, the stored state and the loads. */
void mbinit(void);

/* ---- Argument checks and axis index (1 = refused) ----------------------- */

/* Each check returns 0 when it accepts the number, else records one error
 * under the caller's routine number and returns 1.
 * mbchkbnum: body -1 to 20, else 15. mbchkjnum: joint 0 to 20, else 16.
 * mbchkucnum: the model has no user constraints: every number gets 21.
 * mbchkjaxis: joint (16), then axis 0 to 6 (17), then an axis the joint
 * has (18): joint 0 takes 0 to 6, a pin joint 0.
 * mbchkjpin: joint (16), then pin 0 to 5 (17), then a pin the joint has
 * (18): joint 0 takes 0 to 2, a pin joint 0. */
int mbchkbnum(int routine, int body);
int mbchkjnum(int routine, int joint);
int mbchkucnum(int routine, int constraint);
int mbchkjaxis(int routine, int joint, int axis);
int mbchkjpin(int routine, int joint, int pin);
/* q/u index of a joint's axis: joint 0 axis a gives a (axis 6 gives 26,
 * the q index of the 4th Euler parameter, which no per-speed table has);
 * pin joint j gives j+5. A refused pair (mbchkjaxis under routine 36)
 * gives 0, which is also a valid index. */
int mbindx(int joint, int axis);

/* ---- Parameter setters and getters -------------------------------------- */

/* Setters. A refused argument (mbchkbnum, mbchkjnum or mbchkjpin; body -1
 * too, error 15) changes nothing. Otherwise mbgrav (routine 1),
 * mbmass (2), mbiner (3), mbbtj (4), mbitj (5) and mbpin (6) write each
 * settable element (status nonzero, then set to 3; error 19 if none was),
 * set callstate to 0, also after error 19, and clear every done flag:
 * call mbinit again before mbstate. Vectors are 3 doubles in the axes of
 * the record's field; mbgrav writes all three components whatever their
 * status. mbiner reads only the upper triangle of inertia (body axes,
 * about the mass centre) and stores each off-diagonal value in both
 * halves under the status of the upper one. mbpin always records 19 in
 * this robot: the pins are fixed. */
void mbgrav(double gravity[3]);
void mbmass(int body, double mass);
void mbiner(int body, double inertia[3][3]);
void mbbtj(int joint, double vector[3]);
void mbitj(int joint, double vector[3]);
void mbpin(int joint, int pin, double axis[3]);
/* Prescribed flag of a joint axis (routine 37), checked by mbchkjaxis: a
 * flag other than 0 or 1 records 20 and goes on (nonzero stands for 1);
 * a flag of status 0 (every flag of this robot, and axis 6 of joint 0,
 * which has none) records 19. Clears wwdone once the checks pass, also
 * after 19 or 20; leaves callstate. */
void mbpres(int joint, int axis, int flag);
/* Clears wwdone; nothing else (no constraints to change). */
void mbconschg(void);
/* Sets stabvel and stabpos and marks both given (routine 38, no errors);
 * leaves callstate and the flags, so a new stabvel reaches qdot at the
 * next mbstate that changes t, q or u. */
void mbstab(double velgain, double posgain);

/* Getters: the stored value whatever its status or the calling order; the
 * same argument checks as the setters, and nothing written on refusal.
 * mbgetgrav (39), mbgetmass (40, body -1 refused with 15), mbgetiner (41,
 * all nine elements, body -1 refused), mbgetbtj (42), mbgetitj (43),
 * mbgetpin (44; joint 0 pins give the ground axes), mbgetpres (45: 1 if
 * the flag is nonzero, else 0; 0 for axis 6 of joint 0), mbgetstab (46). */
void mbgetgrav(double gravity[3]);
void mbgetmass(int body, double *mass);
void mbgetiner(int body, double inertia[3][3]);
void mbgetbtj(int joint, double vector[3]);
void mbgetitj(int joint, double vector[3]);
void mbgetpin(int joint, int pin, double axis[3]);
void mbgetpres(int joint, int axis, int *flag);
void mbgetstab(double *velgain, double *posgain);

/* Prescribed-motion values: no axis can be prescribed, so these check,
 * record and write nothing. */
void mbpresacc(int joint, int axis, double value);
void mbpresvel(int joint, int axis, double value);
void mbprespos(int joint, int axis, double value);

/* ---- Model queries and generation stamp --------------------------------- */

/* None tests the calling order. */
/* info[0..10] := mbgtopo.summary, info[11] := 0: 1, 21, 26, 0, 0, 0, 0,
 * 1, 0, 0, 0, 0 (entry 1 bodies, entry 2 speeds; no routine uses the
 * others). */
void mbinfo(int info[12]);
/* Facts of tree joint 0 to 20 (routine 48; else error 16, nothing
 * written): info = kind, 0, inboard body (-1 ground), outboard body, number
 * of axes, 0, 0, first q/u index, q index of the 4th Euler parameter (-104
 * for a pin joint), -1, -1 (entries 5, 6, 9, 10 are jnt5, jnt6, jnt9 and
 * jnt10 of mbgtopo). tran[i] is 1 for a translational and 0 for a
 * rotational axis, -1 past the joint's axes: joint 0 gives 1, 1, 1, 0, 0,
 * 0, a pin joint 0, -1, -1, -1, -1, -1. */
void mbjnt(int joint, int info[11], int tran[6]);
/* No user constraints: records error 21 under routine 49 for every
 * number, writes nothing. */
void mbcons(int constraint, int info[]);
/* *stamp := 152551, the generation stamp the analysis routines compare. */
void mbgentime(int *stamp);

/* ---- State -------------------------------------------------------------- */

/* Hands the model its time, coordinates and speeds (routine 8; refuses
 * with error 22 at callstate 0, changing nothing). Compares exactly with
 * the stored state (a NaN differs, -0 equals +0): the position level runs
 * on the first call after mbinit or when t or any q differs, the velocity
 * level then or when any u differs. Records 14 when the position level
 * finds the Euler parameters' length outside 0.9 to 1.1 and goes on with
 * them normalised; records 31 for a prescribed flag of status 1 on the
 * first call after mbinit. Every accepted call stores t, zeroes the loads
 * and sets callstate to 2. q and u are only read. */
void mbstate(double t, double q[27], double u[26]);
/* normed := y with entries 3, 4, 5, 26 divided by their length (parameters
 * whose squares overflow or underflow are first scaled by a power of two);
 * an all-zero vector sets entry 26 to 1 and divides by 1. With routine
 * nonzero, a length below 0.9 or above 1.1 records error 14 under it (a
 * NaN length does not). y and normed may be the same array. mbnormst is
 * mbnrmsterr with routine 0. */
void mbnrmsterr(double y[27], double normed[27], int routine);
void mbnormst(double y[27], double normed[27]);
/* Copies the stored coordinate rates (routine 63, needs 2|3): u[i] for i
 * 0-2 and 6-25; at 3-5 and 26 the Euler-parameter rates from the stored
 * (not normalised) parameters and u[3..5], plus the stabvel term (none
 * while stabvel is 0 or the parameters are all 0). */
void mbqdot(double qdotout[27]);
/* Coordinate rates that speeds would give at the stored coordinates,
 * without the stabvel term (routine 64, needs 2|3). */
void mbu2qdot(double speeds[26], double qdotout[27]);
/* No pseudo-coordinates: only tests the calling order (routine 9, needs
 * 2); pseudo is not read. */
void mbpsstate(double pseudo[]);
/* Between coordinates and the angle form (26 doubles: entries 0-2 and
 * 6-25 as q; 3-5 the body-fixed 1-2-3 angles a1, a2, a3 of body 0, R_0 =
 * Rx(a1) Ry(a2) Rz(a3)). mbst2ang normalises the parameters first (all
 * zero is the identity); mbang2st writes unit-length parameters. No
 * record, no calling order, no errors; input and output may be the same
 * array (mbst2ang in place leaves entry 26). */
void mbst2ang(double y[27], double angform[26]);
void mbang2st(double angform[26], double y[27]);

/* ---- Partial velocities (lazy) ------------------------------------------ */

/* Fills wpk and vpk for the stored positions unless vpkdone is 1; no
 * calling-order test, no errors. */
void mbdovpk(void);

/* ---- Point and body queries --------------------------------------------- */

/* Queries on the stored state (needs 2|3), after the body check (error
 * 15). mbpos (routine 21): ground position of a body point. mbvel (22):
 * its ground velocity, ground axes. mborient (23): the body's orientation.
 * mbangvel (24): its angular velocity, body axes. For the ground: the
 * point, zero, the identity, zero. mbpos and mbvel may write into point. */
void mbpos(int body, double point[3], double position[3]);
void mbvel(int body, double point[3], double velocity[3]);
void mborient(int body, double orient[3][3]);
void mbangvel(int body, double angvel[3]);
/* outvec := invec, given in frombody's axes, in tobody's axes (routine 25,
 * checks frombody, then tobody, then needs 2|3). May be in place. */
void mbtrans(int frombody, double invec[3], int tobody, double outvec[3]);
/* Partial velocity of a body point and partial angular velocity of the
 * body for the speed u[speedindex]: linpartial and angpartial, both in
 * body axes, per unit of that speed; zero for a speed that does not move
 * the body and for the ground (routine 59; a speedindex outside 0 to 25
 * records error 45 before any other check; then the body check, needs
 * 2|3). May run mbdovpk. angpartial must be an array of its own;
 * linpartial may be point. */
void mbrel2cart(int speedindex, int body, double point[3],
                double linpartial[3], double angpartial[3]);

/* ---- Momentum and mass properties --------------------------------------- */

/* Linear momentum, angular momentum about the robot's mass centre (both
 * ground axes) and kinetic energy at the stored state (routine 19, needs
 * 2|3), written in that order. */
void mbmom(double linmom[3], double angmomentum[3], double *kinetic);
/* Total mass (totmass), mass centre and inertia about it, ground axes,
 * exactly symmetric (routine 20, needs 2|3). */
void mbsys(double *totalmass, double masscentre[3],
           double centralinertia[3][3]);

/* ---- Applied loads ------------------------------------------------------ */

/* Add to the loads of the present state (needs 2, after the argument
 * check) and clear fs0done. mbhinget (routine 10): a generalized force on
 * a joint axis (mbchkjaxis); axis 6 of joint 0 is accepted and reaches no
 * speed. mbpointf (11): force, body axes, at point, body axes from the
 * mass centre; adds the force and its moment. mbbodyt (12): a torque, body
 * axes. Loads on the ground (-1) are accepted and ignored (fs0done
 * stays). */
void mbhinget(int joint, int axis, double torque);
void mbpointf(int body, double point[3], double force[3]);
void mbbodyt(int body, double torque[3]);

/* ---- Velocity-dependent terms and force vector (lazy) ------------------- */

/* Fills angrem, linrem and jntrem unless inerdone is 1; no calling-order
 * test. */
void mbdoiner(void);
/* Loop-joint step: nothing to do in this tree. */
void mbdoltau(void);
/* Fills fs0 unless fs0done is 1 (no calling-order test): per speed, the
 * applied and gravity generalized forces less those of the velocity-
 * dependent inertia, so that M udot = fs0. */
void mbdofs0(void);
/* Fill fs from fs0 as it stands, without a test: mbfs0, mbfsfull and
 * mbfsgenfull copy it; mbfsmult and mbfsgenmult write the multipliers'
 * share, zero. */
void mbfs0(void);
void mbfsmult(void);
void mbfsfull(void);
void mbfsgenmult(void);
void mbfsgenfull(void);
/* forcevec := fs0 of the present state and loads (routine 58, needs 2|3);
 * leaves callstate. */
void mbfrcmat(double forcevec[26]);

/* ---- Mass matrix and its factors (lazy) --------------------------------- */

/* mbdomm forms mm unless mmdone is 1; mbdommldu runs it and factors mm
 * into mmlow and mmdinv unless mmldudone is 1. No calling-order test. A
 * diagonal of mm below 1e-13, or (mbdommldu) a reciprocal pivot at or
 * below 1e-13, records error 47 under routine and the pass goes on. */
void mbdomm(int routine);
void mbdommldu(int routine);
/* The full symmetric 26 x 26 mass matrix, row-major (routine 57, needs
 * 2|3), also after error 47; does not factor it. */
void mbmassmat(double massmatrix[26][26]);

/* ---- Left-hand side and derivative pass --------------------------------- */

/* Over a stored state (else error 23 under routine): callstate := 2,
 * mass matrix and its factors (errors under routine), force vector. */
void mblhs(int routine);
/* Over a stored state (else error 23 under routine): mblhs, then udot :=
 * the solution of M udot = fs0, copied to udotout. mbudot0 is the same
 * under routine 66 (needs 2|3). Both leave callstate 2. */
void mbxudot0(int routine, double udotout[26]);
void mbudot0(double udotout[26]);
/* Over a stored state (else error 23 under routine): mblhs, then udot :=
 * 0 (no multipliers act), copied to udotout; multipliers is not read.
 * mbudotm is the same under routine 67 (needs 2|3). Both leave callstate
 * 2. */
void mbxudotm(int routine, double multipliers[], double udotout[26]);
void mbudotm(double multipliers[], double udotout[26]);
/* udot := accels, then the right-hand-side pass (routine 68, needs 2|3);
 * forms no mass matrix; leaves callstate 3. */
void mbsetudot(double accels[26]);
/* The derivatives of the stored state and loads (routine 17, needs 2|3;
 * outputs untouched on refusal): qdotout as mbstate formed it, udotout
 * solved from M udot = fs0; then the right-hand-side pass, callstate 3.
 * Records 32 or 33 for an unspecified stabvel or stabpos and 47 for a
 * singular mass matrix, and goes on. Calls no user routine and keeps the
 * loads. */
void mbderiv(double qdotout[27], double udotout[26]);
/* *count := 0 independent multipliers (routine 34, needs 3); the arrays
 * are not touched. */
void mbmult(double multipliers[], int *count, int indexmap[]);
/* Constraint step: over a stored state sets callstate 2 and wwdone 1,
 * else nothing; routine is not read. */
void mbdoww(int routine);
/* No multipliers, pseudo-coordinates or constraint errors: these do
 * nothing in any calling state; any pointer may be passed. */
void mbmfrc(double multipliers[]);
void mbpseudo(double pseudoq[], double pseudou[]);
void mbpsqdot(double pseudoqdot[]);
void mbpsudot(double pseudoudot[]);
void mbperr(double errvec[]);
void mbverr(double errvec[]);
void mbaerr(double errvec[]);

/* ---- Right-hand side and acceleration queries --------------------------- */

/* Right-hand-side pass over a stored state (else nothing): httot :=
 * apphtrq, runs mbdoiner, every body's accelerations from udot; callstate
 * := 3. No errors. */
void mbrhs(void);
/* Ground acceleration of a body point, ground axes (routine 32, body
 * check, needs 3); zero for the ground. */
void mbacc(int body, double point[3], double acceleration[3]);
/* Angular acceleration of a body, body axes (routine 33, body check,
 * needs 3); zero for the ground. */
void mbangacc(int body, double angaccel[3]);
/* Total hinge torque of a joint axis (routine 30, mbchkjaxis, needs 3):
 * the generalized forces mbhinget added to that axis since the last
 * mbstate, as they stood at the last right-hand-side pass; 0 for axis 6
 * of joint 0. */
void mbgetht(int joint, int axis, double *torque);

/* ---- Inverse dynamics, residuals, equivalent hinge torques -------------- */

/* torques := M accels - fs0 at the stored state and loads: the generalized
 * forces needed besides the applied loads and gravity to give accels
 * (routine 61, needs 2|3); multipliers is not read. mbcomptrq (60) is the
 * same; mbmulttrq (65) writes 26 zeros. Leave callstate. */
void mbfulltrq(double accels[26], double multipliers[], double torques[26]);
void mbcomptrq(double accels[26], double torques[26]);
void mbmulttrq(double multipliers[], double torques[26]);
/* residuals[0..26] := qdotgiven - qdot, residuals[27+i] := mbfulltrq of
 * udotgiven at speed i; then udot := udotgiven and the right-hand-side
 * pass, callstate 3 (routine 16, needs 2|3; records 33 for an unspecified
 * stabpos and goes on). Forms no mass matrix. */
void mbresid(double qdotgiven[27], double udotgiven[26], double multipliers[],
             double residuals[53]);
/* Generalized forces of the applied loads and gravity alone: fs0 without
 * the velocity terms, independent of u (routine 56, needs 2|3). */
void mbequivht(double torques[26]);

/* ---- Reaction forces and torques ---------------------------------------- */

/* For each body b, the force and the torque about joint b's point (at
 * btj[b] from the mass centre) that joint b exerts on body b, body-b axes,
 * loads applied across the joint included; from the accelerations of the
 * last right-hand-side pass (routine 31, needs 3). */
void mbreac(double force[21][3], double torque[21][3]);

#ifdef __cplusplus
}
#endif

#endif /* MBMODEL_H */
