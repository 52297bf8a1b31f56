// The negative log unnormalised marginal posterior density of z = log(g) of
// one generalised model: a Laplace approximation over the coefficients at
// the IWLS mode, optionally with a higher-order correction.
#ifndef QUILLMOOR_GLM_Z_DENSITY_H
#define QUILLMOOR_GLM_Z_DENSITY_H

#include <RcppArmadillo.h>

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
  // error "g numerically zero" when exp(z) underflows.
  double operator()(double z);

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
  double evaluate(double z, double g);
};

}  // namespace quillmoor

#endif
