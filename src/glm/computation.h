// The numerical options of the generalised-model code.
#ifndef QUILLMOOR_GLM_COMPUTATION_H
#define QUILLMOOR_GLM_COMPUTATION_H

#include <RcppArmadillo.h>

#include "numerics/gauss_hermite.h"

namespace quillmoor {

class Computation {
 public:
  // From the list with "verbose", "debug", "nGaussHermite", "gaussHermite"
  // (a list with "nodes" and "weights"), "useOpenMP" and
  // "higherOrderCorrection".
  explicit Computation(SEXP options);

  bool verbose;
  bool debug;
  int nGaussHermite;
  GaussHermite gaussHermite;
  bool useOpenMP;  // kept; everything runs on one thread
  bool higherOrderCorrection;
};

}  // namespace quillmoor

#endif
