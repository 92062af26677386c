// The process-wide error record: keeps the first report until cleared, and
// prints a report as the routine's name and the error's message.
#include "mbsupport.h"

extern "C" {

// One record is shared by every caller. Having static storage, it starts zeroed, and an error code
// of 0 is what marks it as empty. mbseterr fills it, mberror and mbprinterr read it without
// changing it, and mbclearerr empties it so that the next report can be kept.
mbgerror_t mbgerror;

}  // extern "C"

namespace {

// Names of routines 1 to 62; entry 0 is unused.
constexpr const char *routine_names[63] = {
    nullptr,      "mbgrav",     "mbmass",     "mbiner",     "mbbtj",      "mbitj",
    "mbpin",      "mbinit",     "mbstate",    "mbpsstate",  "mbhinget",   "mbpointf",
    "mbbodyt",    "mbpresacc",  "mbpresvel",  "mbprespos",  "mbresid",    "mbderiv",
    "mbpseudo",   "mbmom",      "mbsys",      "mbpos",      "mbvel",      "mborient",
    "mbangvel",   "mbtrans",    "mbperr",     "mbverr",     "mbpsqdot",   "mbpsudot",
    "mbgetht",    "mbreac",     "mbacc",      "mbangacc",   "mbmult",     "mbaerr",
    "mbindx",     "mbpres",     "mbstab",     "mbgetgrav",  "mbgetmass",  "mbgetiner",
    "mbgetbtj",   "mbgetitj",   "mbgetpin",   "mbgetpres",  "mbgetstab",  "mbinfo",
    "mbjnt",      "mbcons",     "mbassemble", "mbinitvel",  "mbstatic",   "mbsteady",
    "mbmotion",   "mbfmotion",  "mbequivht",  "mbmassmat",  "mbfrcmat",   "mbrel2cart",
    "mbcomptrq",  "mbfulltrq",  "mbvrot",
};

// Messages by error number; null where a number has none (0, 41).
constexpr const char *messages[48] = {
    nullptr,
    "a tree joint pin axis was zero",
    "the 1st inboard pin for a loop joint was zero",
    "the 2nd inboard pin for a loop joint was zero",
    "the 3rd inboard pin for a loop joint was zero",
    "an inboard reference line was zero",
    "a set of loop joint axes was not right handed",
    "a loop joint bodypin was zero",
    "a loop joint body reference line was zero",
    "1st/2nd pins in a loop joint not perpendicular",
    "2nd/3rd pins in a loop joint not perpendicular",
    "1st/3rd pins in a loop joint not perpendicular",
    "a loop jt pin and inbref were not perpendicular",
    "a bodypin and bodyref were not perpendicular",
    "Euler parameters were far from normalized",
    "illegal body number",
    "illegal joint number",
    "illegal axis number",
    "illegal axis number for this joint",
    "tried to set non-variable (i.e., non-?) parameter",
    "prescribed motion was neither 0 (off) or 1 (on)",
    "illegal user constraint number",
    "mbinit must be called first",
    "mbstate must be called first",
    "mbderiv must be called first",
    "a gravity ? parameter is unspecified",
    "a ? mass is unspecified",
    "a ? inertia is unspecified",
    "a ? tree jt pin is unspecified",
    "a ? tree bodyToJoint vector is unspecified",
    "a ? tree inbToJoint vector is unspecified",
    "a ? prescribed tree jt axis is unspecified",
    "the stabvel ? parameter is unspecified",
    "the stabpos ? parameter is unspecified",
    "a ? loop jt inboard pin is unspecified",
    "a ? loop jt inbref is unspecified",
    "a ? loop jt bodypin is unspecified",
    "a ? loop jt bodyref is unspecified",
    "a ? loop jt bodyToJoint vector is unspecified",
    "a ? loop jt inbToJoint vector is unspecified",
    "a ? prescribed loop jt axis is unspecified",
    nullptr,
    "Dynamics & Analysis File gen. times differ",
    "A tree gimbal joint is in gimbal lock",
    "A loop gimbal joint is in gimbal lock",
    "Bad relative coordinate number",
    "The vector about which to rotate was zero",
    "Singular mass matrix - bad inertialess body?",
};

}  // namespace

extern "C" {

// A later report is dropped while one is held, so the record names the first failure and not its
// consequences. After mbseterr(57, 47), a call mbseterr(22, 23) changes nothing, and mbprinterr
// still names mbmassmat and the singular mass matrix.
void mbseterr(int routine, int errnum) {
    // The error code alone decides whether the record is free. A report with errnum 0 stores its
    // routine number but leaves the record open, so the next report replaces both fields.
    if (mbgerror.errorcode == 0) {
        mbgerror.errorcode = errnum;
        mbgerror.routineno = routine;
    }
}

// Both pointers are written unconditionally, so neither may be null. A returned errnum of 0 means
// that no error is held; the record stays as it was, so asking again gives the same answer.
void mberror(int *routine, int *errnum) {
    *routine = mbgerror.routineno;
    *errnum = mbgerror.errorcode;
}

void mbclearerr(void) {
    // This reset is what lets mbseterr store again; without it every later report would be
    // ignored.
    mbgerror.errorcode = 0;
    mbgerror.routineno = 0;
}

// Printing does not clear the record, so a second call prints the same report again. With no error
// held, nothing is written.
void mbprinterr(FILE *fp) { mbprerrmsg(fp, mbgerror.routineno, mbgerror.errorcode); }

// Works from its arguments alone, so any routine and error pair can be printed without touching
// the shared record.
void mbprerrmsg(FILE *fp, int routine, int errnum) {
    // Tested before the leading newline so that "no error" produces no output at all.
    if (errnum == 0) return;
    fprintf(fp, "\n");
    // The range test keeps the index inside the table and off its null entry 0. Any other routine
    // number, such as 63, just loses its heading, and the message still follows.
    if (routine >= 1 && routine <= 62) fprintf(fp, "%s:\n", routine_names[routine]);
    // The bounds must be tested before the table is read. The null test is still needed within
    // them: 41 is in range but has no message, and a null pointer must not reach %s. For 41 or 48
    // the output ends after the heading.
    if (errnum >= 1 && errnum <= 47 && messages[errnum]) fprintf(fp, "%s\n", messages[errnum]);
}

}  // extern "C"
