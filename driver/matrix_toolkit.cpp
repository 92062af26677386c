#include "matrix_toolkit.h"
