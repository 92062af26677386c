// The animation program's globals and its output routine.
#ifndef ROBOT_SIM_H
#define ROBOT_SIM_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

extern double joint_limits_rad[20][2]; /* row k: joint k+1, q[k+6] */
extern int HEAD_HEIGHT;                /* 1: lowered head joint, longer head */
extern FILE *fid;                      /* the stream of "data.txt" */

int save_data_for_animation(void);

#ifdef __cplusplus
}
#endif

#endif
