#include "mbanalysis.h"
