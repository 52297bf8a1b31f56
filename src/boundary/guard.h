// The frame of every entry point: random-number bracket reset on entry and
// every C++ exception (including interrupts and R errors caught during
// callbacks) turned into an R error after the C++ stack has been unwound.
#ifndef QUILLMOOR_BOUNDARY_GUARD_H
#define QUILLMOOR_BOUNDARY_GUARD_H

#include <RcppArmadillo.h>
#include "boundary/rng.h"

// Opens the protected region of an entry point. The bracket depth is set to
// zero first, so an earlier call abandoned with a bracket open cannot leave
// this one without fetching R's generator state.
#define QM_ENTRY_BEGIN \
  BEGIN_RCPP           \
  quillmoor::resetRngDepth();

// Closes it; exceptions become R errors carrying their own message.
#define QM_ENTRY_END END_RCPP

#endif
