// The negative log unnormalised marginal posterior density of z = log(g) of
// one generalised model: a Laplace approximation over the coefficients at
// the IWLS mode, optionally with a higher-order correction.
#ifndef QUILLMOOR_GLM_Z_DENSITY_H
#define QUILLMOOR_GLM_Z_DENSITY_H

#include <RcppArmadillo.h>

#include <vector>

#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "models/model_par.h"

namespace quillmoor {

// Cumulants k3, k4, k6 of one observation with mean mu for the higher-order
// correction (binomial and Poisson; other families are an R error).
void correctionCumulants(FamilyType family, double mu, double& k3, double& k4,
                         double& k6);

class NegLogUnnormZDens {
 public:
  // Builds the model's Iwls object (a failed factorisation is a
  // domain_error).
  NegLogUnnormZDens(const ModelPar& model_, const GlmModelData& data_,
                    bool debug_, bool higherOrderCorrection_,
                    unsigned int nIter_);

  // f(z), or NaN (after a warning) when it cannot be computed; the domain
  // error "g numerically zero" when exp(z) underflows. IWLS starts from the
  // nearest z evaluated so far, moved along the tangent of the conditional
  // mode there. A tolerance above the IWLS object's own replaces it for this
  // evaluation: the quadrature asks so for nodes of small weight, whose
  // values need less precision.
  double operator()(double z, double tolerance = 0.0);

  // f(z) as above, its first derivative (analytic from the IWLS solution,
  // without the z dependence of the higher-order correction) and an
  // approximate second derivative (the terms of a fixed-weight model).
  // false, with f NaN, when the value cannot be computed. f0 is f without
  // the higher-order correction: the function the derivatives belong to.
  bool valueAndDerivatives(double z, double& f, double& f0, double& d1,
                           double& d2);

  // The correction term c of the Laplace approximation at the current IWLS
  // results (the approximation is multiplied by 1 + c).
  double higherOrderCorrectionTerm() const;

  const ModelPar& model;
  const GlmModelData& data;
  Iwls iwls;
  bool debug;
  bool higherOrderCorrection;
  unsigned int nIter;

  // Diagnostics: IWLS iterations performed over all evaluations.
  unsigned long totalIwlsIterations = 0;

 private:
  // A converged conditional mode: the start of later evaluations.
  struct Solution {
    double z;
    arma::vec coefs;
    arma::vec tangent;  // d coefs / d z
    arma::vec curve;    // d^2 coefs / d z^2
  };

  double guardedEvaluate(double z, double tolerance);
  double evaluate(double z, double g, double tolerance);
  // The right-hand side K beta of the tangent equation H t = K beta, where
  // K = d P / d log(1/g) is the linear block of the prior precision over g.
  arma::vec tangentRhs(const arma::vec& coefs, double g) const;
  double logZPrior(double z) const;

  arma::vec startCoefs(double z) const;

  std::vector<Solution> solutions;
  double uncorrected = 0.0;  // the last f without the correction
  std::vector<double> block;
  arma::vec dWeight;
  arma::vec infoGap;
};

}  // namespace quillmoor

#endif
