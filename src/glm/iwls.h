// Iteratively weighted least squares for one generalised additive model: its
// design and prior precision, the conditional posterior mode of the
// coefficients for a given g, and the log unnormalised joint posterior.
#ifndef QUILLMOOR_GLM_IWLS_H
#define QUILLMOOR_GLM_IWLS_H

#include <RcppArmadillo.h>

#include <vector>

#include "glm/glm_data.h"
#include "models/model_par.h"

namespace quillmoor {

// One point of the joint posterior: coefficients and z = log(g).
struct Parameter {
  Parameter() : z(0.0) {}
  Parameter(const arma::vec& coefs_, double z_) : coefs(coefs_), z(z_) {}
  arma::vec coefs;
  double z;
};

struct IwlsResults {
  arma::vec linPred;   // X beta + offsets
  arma::vec coefs;     // beta
  arma::mat qFactor;   // lower Cholesky factor of X'WX + P(g)
  double logPrecDet = 0.0;
};

class Iwls {
 public:
  // The configuration must have one non-negative value per covariate (an
  // invalid_argument otherwise); a failed Cholesky factorisation is a
  // domain_error. `nonZero`, where given, holds the increasing positions of
  // the configuration's entries that are not 0, and only those are read.
  Iwls(const ModelPar& model, const GlmModelData& data_, bool omitZPrior_,
       double epsilon_, bool debug_, const std::vector<int>* nonZero = nullptr);

  // Iterates from results.linPred for this g (not z); returns one more than
  // the number of iterations performed. When results.coefs produced that
  // linear predictor (after an earlier iteration), the first iteration can
  // already count as converged; after a start from a foreign linear
  // predictor only the second can.
  unsigned int startWithLastLinPred(unsigned int nIterations, double g);
  unsigned int startWithNewLinPred(unsigned int nIterations, double g,
                                   const arma::vec& linPred);
  // Starts from the linear predictor of these coefficients.
  unsigned int startWithNewCoefs(unsigned int nIterations, double g,
                                 const arma::vec& coefs);
  // The same, but the coefficients are kept as the current iterate, so that
  // the first iteration can already count as converged; tolerance replaces
  // epsilon for this call when it is larger.
  unsigned int startFromCoefs(unsigned int nIterations, double g,
                              const arma::vec& coefs, double tolerance = 0.0);
  // IWLS steps from coefs, each shortened by halving until the log
  // posterior at z (g = exp(z)) does not fall, then plain iterations at the
  // mode: for fits that the plain iteration does not bring to convergence.
  // Returns as iterate() does (at most nIterations + 1 when converged).
  unsigned int startDamped(unsigned int nIterations, double g, double z,
                           const arma::vec& coefs, double tolerance);

  // The log unnormalised posterior density at the start of the last
  // iteration (the coefficients it began from, `lastStartCoefs`, with the
  // log-likelihood of the fused pass), which at convergence is within the
  // tolerance of the mode; NaN when no iteration ran or the coefficients of
  // its starting linear predictor were unknown.
  double lastStartLogUnPosteriorDens(double z) const;
  arma::vec lastStartCoefs;

  double computeLogUnPosteriorDens(const Parameter& p) const;
  // r plus the log prior density of the coefficients given g = exp(z) and
  // of z: the second part of computeLogUnPosteriorDens.
  double addLogPriorDens(double r, const arma::vec& coefs, double z) const;

  // When positive, a fit also counts as converged when the Newton decrement
  // of its last step, d' H d for the step d and the precision H of the pass
  // it came from (twice the rise of the log posterior that the quadratic
  // model of that pass predicts), falls below this; and the first pass of a
  // fit started from coefficients (startFromCoefs) sums the log-likelihood,
  // the start being expected close to the mode. 0 (the default) leaves the
  // relative change as the only test.
  double decrementTolerance = 0.0;
  // The Newton decrement of the last step (NaN before any).
  double lastDecrement = R_NaN;

  // max_j |old_j - now_j| / (|now_j| + 0.01), over the entries of old.
  static double convergenceMeasure(const arma::vec& old, const arma::vec& now);

  bool isNullModel;
  bool omitZPrior;
  unsigned int nObs;
  const GlmModelData& data;
  double epsilon;
  bool debug;
  arma::vec invSqrtDispersions;
  arma::mat design;
  int nLin;
  int nSpline;
  int dimZ;
  int nCoefs;
  IwlsResults results;
  arma::mat unscaledPriorPrec;
  double logUnscaledPriorPrecDet;
  arma::mat linPrecChol;
  arma::vec sqrtInvRho;

 private:
  unsigned int iterate(unsigned int nIterations, double g, bool firstCheckable,
                       double tolerance);
  // One pass over the observations at results.linPred: the posterior
  // precision X'WX + P(g) into results.qFactor (lower triangle), X'Wz into
  // rhs; returns the log-likelihood there if asked, else NaN.
  double accumulate(double g, bool withLogLik);

  // Whether results.coefs produced results.linPred.
  bool coefsMatchLinPred = false;
  bool lastStartValid = false;
  double lastStartLogLik = 0.0;
  double phi = 1.0;  // the Gaussian dispersion of the log-likelihood
  // Work space of the iteration, reused across calls.
  arma::vec rhs;
  std::vector<double> block;
  std::vector<double> blockResponse;
};

}  // namespace quillmoor

#endif
