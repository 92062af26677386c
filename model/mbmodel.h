/* Model routines of the 21-body robot: records, set-up, parameters, state,
 * kinematics, queries and equations of motion (module model_dynamics).
 * Valid C99 and C++. Expects libmbsupport at link time. */
#ifndef MBMODEL_H
#define MBMODEL_H

#include "mbsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ------------------------------------------------------------ */

/* The robot's tree; compiled in, never written. */
struct mbgtopo_t {
    int summary[11];
    int jkind[21];
    int inbody[21];
    int outbody[21];
    int naxes[21];
    int jnt5[21];
    int jnt6[21];
    int firstax[21];
    int eulerq[21];
    int jnt9[21];
    int jnt10[21];
    int axtrans[26];
};

/* Parameters, their "?" status, the calling order and the done flags. */
struct mbginput_t {
    double grav[3];
    double mass[21];
    double iner[21][3][3];
    double pin[26][3];
    double btj[21][3];
    double itj[21][3];
    double pres[26];
    double stabvel;
    double stabpos;
    int callstate;
    int vpkdone;
    int inerdone;
    int mmdone;
    int mmldudone;
    int wwdone;
    int fs0done;
    int mmmap[26];
    int gravstat[3];
    int massstat[21];
    int inerstat[21][3][3];
    int pinstat[26][3];
    int btjstat[21][3];
    int itjstat[21][3];
    int presstat[26];
    int stabvelstat;
    int stabposstat;
    double totmass;
};

/* Stored state and position- and velocity-level kinematics. */
struct mbgstate_t {
    double statetime;
    double q[27];
    double qnorm[27];
    double u[26];
    double framerot[26][3][3];
    double bodyrot[21][3][3];
    double framepos[26][3];
    double framevel[26][3];
    double frameangv[26][3];
    double bodypos[21][3];
    double bodyvel[21][3];
    double bodyangv[21][3];
    double syscm[3];
    double eulerrot[3][3];
    double jntvel[26][3];
    double comvel[26][3];
    double appfrc[21][3];
    double apptrq[21][3];
    double apphtrq[26];
    double pinsc[20][2];
};

/* Mass-matrix side. */
struct mbglhs_t {
    double fs0[26];
    double qdot[27];
    double angrem[26][3];
    double linrem[26][3];
    double jntrem[26][3];
    double inerfrc[26][3];
    double inertrq[26][3];
    double angmom[26][3];
    double gyro[21][3];
    double framegrav[26][3];
    double angvprod[9][21];
    double mm[26][26];
    double mmlow[26][26];
    double mmdinv[26];
    double iwpart[26][26][3];
    double mmwork[26];
    double mmscr[26][26];
    double wpk[26][26][3];
    double vpk[26][26][3];
    double vpkwork[26][26][3];
    int nindep;
};

/* Right-hand side, accelerations and reactions. */
struct mbgrhs_t {
    double fs[26];
    double udot[26];
    double httot[26];
    double angdyad[21][3][3];
    double reacfrc[26][3];
    double reactrq[26][3];
    double cmacctmp[26][3];
    double angaccb[26][3];
    double angaccp[26][3];
    double jntaccp[26][3];
    double cmaccp[26][3];
    double cmaccb[21][3];
    double cmacc[21][3];
    double angacc[21][3];
    double reacwork[3][26][3];
};

/* Scratch for running sums; nothing survives a call. */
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

void mbinit(void);

/* ---- Argument checks and axis index (1 = refused) ----------------------- */

int mbchkbnum(int routine, int body);
int mbchkjnum(int routine, int joint);
int mbchkucnum(int routine, int constraint);
int mbchkjaxis(int routine, int joint, int axis);
int mbchkjpin(int routine, int joint, int pin);
int mbindx(int joint, int axis);

/* ---- Parameter setters and getters -------------------------------------- */

void mbgrav(double gravity[3]);
void mbmass(int body, double mass);
void mbiner(int body, double inertia[3][3]);
void mbbtj(int joint, double vector[3]);
void mbitj(int joint, double vector[3]);
void mbpin(int joint, int pin, double axis[3]);
void mbpres(int joint, int axis, int flag);
void mbconschg(void);
void mbstab(double velgain, double posgain);

void mbgetgrav(double gravity[3]);
void mbgetmass(int body, double *mass);
void mbgetiner(int body, double inertia[3][3]);
void mbgetbtj(int joint, double vector[3]);
void mbgetitj(int joint, double vector[3]);
void mbgetpin(int joint, int pin, double axis[3]);
void mbgetpres(int joint, int axis, int *flag);
void mbgetstab(double *velgain, double *posgain);

void mbpresacc(int joint, int axis, double value);
void mbpresvel(int joint, int axis, double value);
void mbprespos(int joint, int axis, double value);

/* ---- Model queries and generation stamp --------------------------------- */

void mbinfo(int info[12]);
void mbjnt(int joint, int info[11], int tran[6]);
void mbcons(int constraint, int info[]);
void mbgentime(int *stamp);

/* ---- State -------------------------------------------------------------- */

void mbstate(double t, double q[27], double u[26]);
void mbnrmsterr(double y[27], double normed[27], int routine);
void mbnormst(double y[27], double normed[27]);
void mbqdot(double qdotout[27]);
void mbu2qdot(double speeds[26], double qdotout[27]);
void mbpsstate(double pseudo[]);
void mbst2ang(double y[27], double angform[26]);
void mbang2st(double angform[26], double y[27]);

/* ---- Partial velocities (lazy) ------------------------------------------ */

void mbdovpk(void);

/* ---- Point and body queries --------------------------------------------- */

void mbpos(int body, double point[3], double position[3]);
void mbvel(int body, double point[3], double velocity[3]);
void mborient(int body, double orient[3][3]);
void mbangvel(int body, double angvel[3]);
void mbtrans(int frombody, double invec[3], int tobody, double outvec[3]);
void mbrel2cart(int speedindex, int body, double point[3],
                double linpartial[3], double angpartial[3]);

/* ---- Momentum and mass properties --------------------------------------- */

void mbmom(double linmom[3], double angmomentum[3], double *kinetic);
void mbsys(double *totalmass, double masscentre[3],
           double centralinertia[3][3]);

/* ---- Applied loads ------------------------------------------------------ */

void mbhinget(int joint, int axis, double torque);
void mbpointf(int body, double point[3], double force[3]);
void mbbodyt(int body, double torque[3]);

/* ---- Velocity-dependent terms and force vector (lazy) ------------------- */

void mbdoiner(void);
void mbdoltau(void);
void mbdofs0(void);
void mbfs0(void);
void mbfsmult(void);
void mbfsfull(void);
void mbfsgenmult(void);
void mbfsgenfull(void);
void mbfrcmat(double forcevec[26]);

/* ---- Mass matrix and its factors (lazy) --------------------------------- */

void mbdomm(int routine);
void mbdommldu(int routine);
void mbmassmat(double massmatrix[26][26]);

/* ---- Left-hand side and derivative pass --------------------------------- */

void mblhs(int routine);
void mbxudot0(int routine, double udotout[26]);
void mbudot0(double udotout[26]);
void mbxudotm(int routine, double multipliers[], double udotout[26]);
void mbudotm(double multipliers[], double udotout[26]);
void mbsetudot(double accels[26]);
void mbderiv(double qdotout[27], double udotout[26]);
void mbmult(double multipliers[], int *count, int indexmap[]);
void mbdoww(int routine);
void mbmfrc(double multipliers[]);
void mbpseudo(double pseudoq[], double pseudou[]);
void mbpsqdot(double pseudoqdot[]);
void mbpsudot(double pseudoudot[]);
void mbperr(double errvec[]);
void mbverr(double errvec[]);
void mbaerr(double errvec[]);

/* ---- Right-hand side and acceleration queries --------------------------- */

void mbrhs(void);
void mbacc(int body, double point[3], double acceleration[3]);
void mbangacc(int body, double angaccel[3]);
void mbgetht(int joint, int axis, double *torque);

/* ---- Inverse dynamics, residuals, equivalent hinge torques -------------- */

void mbfulltrq(double accels[26], double multipliers[], double torques[26]);
void mbcomptrq(double accels[26], double torques[26]);
void mbmulttrq(double multipliers[], double torques[26]);
void mbresid(double qdotgiven[27], double udotgiven[26], double multipliers[],
             double residuals[53]);
void mbequivht(double torques[26]);

/* ---- Reaction forces and torques ---------------------------------------- */

void mbreac(double force[21][3], double torque[21][3]);

#ifdef __cplusplus
}
#endif

#endif /* MBMODEL_H */
