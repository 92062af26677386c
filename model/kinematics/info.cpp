// Model queries: summary counts, the facts of one tree joint, user
// constraints (none) and the generation stamp shared with the analysis
// routines.
#include "mbmodel.h"

namespace {

constexpr int routine_mbjnt = 48;
constexpr int routine_mbcons = 49;

constexpr int generation_stamp = 152551;

}  // namespace

void mbinfo(int info[12]) {
    for (int i = 0; i < 11; ++i) info[i] = mbgtopo.summary[i];
    info[11] = 0;
}

void mbjnt(int joint, int info[11], int tran[6]) {
    if (mbchkjnum(routine_mbjnt, joint)) return;
    const mbgtopo_t &t = mbgtopo;
    info[0] = t.jkind[joint];
    info[1] = 0;
    info[2] = t.inbody[joint];
    info[3] = t.outbody[joint];
    info[4] = t.naxes[joint];
    info[5] = t.jnt5[joint];
    info[6] = t.jnt6[joint];
    info[7] = t.firstax[joint];
    info[8] = t.eulerq[joint];
    info[9] = t.jnt9[joint];
    info[10] = t.jnt10[joint];
    for (int i = 0; i < 6; ++i) tran[i] = i < t.naxes[joint] ? t.axtrans[t.firstax[joint] + i] : -1;
}

void mbcons(int constraint, int[]) {
    // The model has no user constraints: the check refuses every number.
    mbchkucnum(routine_mbcons, constraint);
}

void mbgentime(int *stamp) { *stamp = generation_stamp; }
