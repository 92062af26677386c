// The tree record as compile-time data: mbgtopo is initialised from it, and
// the model queries report from tables formed from it, so the two agree by
// construction.
#ifndef MB_TOPOLOGY_H
#define MB_TOPOLOGY_H

#include "mbmodel.h"
#include "robot.h"

namespace mb::topology {

constexpr mbgtopo_t make() {
    mbgtopo_t t{};
    for (int i = 0; i < 11; ++i) t.summary[i] = robot::summary[i];
    for (int j = 0; j < 21; ++j) {
        t.jkind[j] = j == 0 ? 6 : 1;
        t.inbody[j] = robot::joints[j].inbody;
        t.outbody[j] = j;
        t.naxes[j] = j == 0 ? 6 : 1;
        t.jnt5[j] = 0;
        t.jnt6[j] = 0;
        t.firstax[j] = j == 0 ? 0 : j + 5;
        t.eulerq[j] = j == 0 ? 26 : -104;
        t.jnt9[j] = -1;
        t.jnt10[j] = -1;
    }
    for (int i = 0; i < 26; ++i) t.axtrans[i] = i < 3 ? 1 : 0;
    return t;
}

constexpr mbgtopo_t compiled = make();

}  // namespace mb::topology

#endif
