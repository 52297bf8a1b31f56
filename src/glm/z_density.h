// The negative log unnormalised marginal posterior density of z = log(g) of
// one generalised model: a Laplace approximation over the coefficients at
// the IWLS mode, optionally with a higher-order correction.
#ifndef QUILLMOOR_GLM_Z_DENSITY_H
#define QUILLMOOR_GLM_Z_DENSITY_H

#include <RcppArmadillo.h>

#include <vector>

#include "glm/coef_quadrature.h"
#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "models/model_par.h"

namespace quillmoor {

// Cumulants k3, k4, k6 of one observation with mean mu for the higher-order
// correction (binomial and Poisson; other families are an R error).
void correctionCumulants(FamilyType family, double mu, double& k3, double& k4,
                         double& k6);

// The second, third and fourth derivatives in the linear predictor eta of
// the log-likelihood a * l(y; mu(eta)) of one observation (a the inverse
// dispersion), for every family and link; all 0 where the link clamps mu.
void logLikDerivatives(FamilyType family, LinkType link, double y, double a,
                       double eta, double& l2, double& l3, double& l4);

class NegLogUnnormZDens {
 public:
  // Builds the model's Iwls object (a failed factorisation is a
  // domain_error), reading the configuration at `nonZero` alone where given
  // (see Iwls).
  NegLogUnnormZDens(const ModelPar& model_, const GlmModelData& data_,
                    bool debug_, bool higherOrderCorrection_,
                    unsigned int nIter_,
                    const std::vector<int>* nonZero = nullptr);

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

  // With observedInformation: the log determinant of the observed
  // information at the current IWLS mode less that of the expected one,
  // and the correction term c of the expansion of the Laplace
  // approximation to order 1/n from the third and fourth derivatives of the
  // log-likelihood in the linear predictor (for every family and link):
  // c = S4 / 8 + q / 8 + T / 12 with S4 = sum_i l4_i d_i^2, q = t' H^-1 t,
  // t = sum_i l3_i d_i x_i, T = sum_ij l3_i l3_j (x_i' H^-1 x_j)^3 and
  // d_i = x_i' H^-1 x_i, H the observed information (0 for c when the
  // correction is off). Where T is costly (many rows and coefficients) it
  // is formed at values of z at least 1 apart, and elsewhere taken as q
  // times the ratio T / q at the nearest of them.
  void observedLaplaceTerms(double z, double& logDetGap, double& c);

  // With observedInformation: log of the integral over the coefficients by
  // the product rule at the current IWLS mode less the Laplace value (with
  // the observed information of the last observedLaplaceTerms), when the
  // size of the correction's terms (`magnitude`, see correctionMagnitude)
  // says the expansion is unreliable; NaN otherwise (the corrected value
  // then stands).
  double quadratureLogRatio(double z, double magnitude);

  // One warning, if the correction was left out at some values of z
  // because it made the approximation negative; then counts afresh.
  void reportDroppedCorrections();

  // Whether the Laplace step uses the observed information (see
  // Computation::observedInformation).
  bool observedInformation = false;
  // The sum of the absolute values of the three terms of c at the last
  // observedLaplaceTerms with the correction on (0 otherwise): terms that
  // are large, even where they cancel, mark an expansion whose next terms
  // are large too.
  double correctionMagnitude = 0.0;
  // From the leverages of the last observedLaplaceTerms with the
  // correction on (empty before): for the canonical links and the Gaussian
  // identity, the gradient in the coefficients of the log determinant of
  // the precision; for the other links, that of its expected-information
  // part, whose pass started one IWLS step before the current iterate (the
  // observed part belongs to the iterate).
  arma::vec logDetGradient;
  // Whether IWLS converged at the last evaluation.
  bool lastConverged = true;
  // Whether a large correction hands the value to the integral over the
  // coefficients (see quadratureLogRatio), and that integral's rule.
  bool coefficientQuadrature = false;
  CoefQuadrature quadrature;
  // Whether a converged evaluation keeps the tangent and curvature of the
  // path of the mode with its mode, for the starts of later evaluations
  // (passes over the rows that a caller supplying every start through
  // nextStart does without; the mode alone is kept then).
  bool trackModePath = true;
  // When set, the next evaluation starts IWLS from these coefficients
  // instead of the path of the mode (and clears it).
  const arma::vec* nextStart = nullptr;

  // Values of z at which the correction was left out (c <= -1).
  unsigned int droppedCorrections = 0;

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
  arma::vec l3Values, l4Values, tensor, weightSlopes;
  arma::mat observedFactor;  // empty when the expected information stood in
  struct CubicRatio {
    double z;
    double ratio;  // T / q at z
  };
  std::vector<CubicRatio> cubicRatios;
};

}  // namespace quillmoor

#endif
