// Model queries: summary counts, the facts of one tree joint, user
// constraints (none) and the generation stamp shared with the analysis
// routines.
#include <cstring>

#include "mbmodel.h"
#include "topology.h"

namespace {

constexpr int routine_mbjnt = 48;
constexpr int routine_mbcons = 49;

constexpr int generation_stamp = 152551;

constexpr int njoint = 21;

// What mbjnt reports for one joint: eleven facts and six translation flags
// (-1 past the joint's axes).
struct JointFacts {
    int info[11];
    int tran[6];
};

struct AllJointFacts {
    JointFacts joint[njoint];
};

constexpr AllJointFacts make_joint_facts(const mbgtopo_t &t) {
    AllJointFacts all{};
    for (int j = 0; j < njoint; ++j) {
        JointFacts &f = all.joint[j];
        f.info[0] = t.jkind[j];
        f.info[1] = 0;
        f.info[2] = t.inbody[j];
        f.info[3] = t.outbody[j];
        f.info[4] = t.naxes[j];
        f.info[5] = t.jnt5[j];
        f.info[6] = t.jnt6[j];
        f.info[7] = t.firstax[j];
        f.info[8] = t.eulerq[j];
        f.info[9] = t.jnt9[j];
        f.info[10] = t.jnt10[j];
        for (int i = 0; i < 6; ++i) f.tran[i] = i < t.naxes[j] ? t.axtrans[t.firstax[j] + i] : -1;
    }
    return all;
}

constexpr AllJointFacts joint_facts = make_joint_facts(mb::topology::compiled);

}  // namespace

extern "C" {

void mbinfo(int info[12]) {
    for (int i = 0; i < 11; ++i) info[i] = mbgtopo.summary[i];
    info[11] = 0;
}

void mbjnt(int joint, int info[11], int tran[6]) {
    // The output routine asks for every joint many times per frame: copy the
    // facts from their compiled-in table, and leave the refusal to the check.
    if (static_cast<unsigned>(joint) >= static_cast<unsigned>(njoint)) {
        mbchkjnum(routine_mbjnt, joint);
        return;
    }
    const JointFacts &f = joint_facts.joint[joint];
    std::memcpy(info, f.info, sizeof f.info);
    std::memcpy(tran, f.tran, sizeof f.tran);
}

void mbcons(int constraint, int[]) {
    // The model has no user constraints: the check refuses every number.
    mbchkucnum(routine_mbcons, constraint);
}

void mbgentime(int *stamp) { *stamp = generation_stamp; }

}  // extern "C"
