// The package's R functions that the kernels call back, behind plain C++
// signatures: the kernels see numbers only.
#ifndef QUILLMOOR_BOUNDARY_CALLBACKS_H
#define QUILLMOOR_BOUNDARY_CALLBACKS_H

namespace quillmoor {

// The binding logBFhypergn of the package namespace's own frame (a promise
// is forced) called with n = n and p = p as integers and R2 = R2 as a double;
// its result must be a single number (R's NA passes through). A missing or
// non-function binding, an R error inside it or another result is a C++
// exception.
double packageLogBFhypergn(int n, int p, double R2);

}  // namespace quillmoor

#endif
