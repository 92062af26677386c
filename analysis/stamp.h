// Generation stamp shared by the analysis routines: the model they are
// linked with must carry the same one.
#ifndef ANALYSIS_STAMP_H
#define ANALYSIS_STAMP_H

#include "mbmodel.h"

namespace analysis_stamp {

constexpr int generated = 152551;
constexpr int err_stamp = 42;

// Records a mismatch under the caller's routine number; the analysis goes on.
inline void check(int routine) {
    int stamp = 0;
    mbgentime(&stamp);
    if (stamp != generated) mbseterr(routine, err_stamp);
}

}  // namespace analysis_stamp

#endif
