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
  // "higherOrderCorrection", and optionally "screenMargin" and
  // "screenReference" (absent: no screening, as for an infinite margin),
  // "observedInformation", "profileIntegration" and "coefficientQuadrature"
  // (each absent: false).
  explicit Computation(SEXP options);

  bool verbose;
  bool debug;
  int nGaussHermite;
  GaussHermite gaussHermite;
  bool useOpenMP;  // kept; everything runs on one thread
  bool higherOrderCorrection;
  // The Laplace approximation over the coefficients with the observed
  // information at the mode, and the higher-order correction (if on) for
  // every family and link from the derivatives of the log-likelihood in the
  // linear predictor; false: the expected information, and the correction
  // from the response cumulants of the canonical links only.
  bool observedInformation = false;
  // The log integral over z from one IWLS fit: the closed-form z profile of
  // the quadratic log-likelihood at one mode, corrected by the exact
  // density at three values of z; false: the exact density at every node
  // of the Gauss-Hermite rule.
  bool profileIntegration = false;
  // Where the higher-order correction term says the expansion is
  // unreliable (observed information only), the conditional value at a z
  // is the sparse-grid integral over the coefficients instead.
  bool coefficientQuadrature = false;
  // Screening in the searches: a model whose cheap value of the log
  // posterior lies more than screenMargin below screenReference keeps the
  // cheap value. An infinite margin or a reference that is not a number
  // turns it off; a reference of plus infinity screens every model (the
  // first pass that finds the reference).
  double screenMargin = R_PosInf;
  double screenReference = R_NaN;
};

}  // namespace quillmoor

#endif
