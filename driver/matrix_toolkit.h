// The driver's own matrix toolkit.
#ifndef MATRIX_TOOLKIT_H
#define MATRIX_TOOLKIT_H
#endif
