#include "robot_sim.h"
