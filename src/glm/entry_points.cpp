// Entry points of the generalised-model marginal likelihood, and helpers that
// expose one model's IWLS fit, z density and evaluation diagnostics to the
// tests and benchmarks.
#include <RcppArmadillo.h>

#include <cmath>
#include <vector>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "glm/laplace.h"
#include "glm/z_density.h"
#include "models/model_par.h"

namespace {

quillmoor::ModelPar modelFrom(SEXP configR) {
  return quillmoor::ModelPar(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
}

}  // namespace

extern "C" SEXP cpp_glmLogMargLik(SEXP configR, SEXP dataR, SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const quillmoor::Computation computation(computationR);
  return Rcpp::NumericVector::create(
      quillmoor::glmGetLogMargLik(model, data, computation));
  QM_ENTRY_END
}

// list(logMargLik, zMode, zVar, nZValues, nIwlsIterations).
extern "C" SEXP cpp_glmModelDiagnostics(SEXP configR, SEXP dataR,
                                        SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const quillmoor::Computation computation(computationR);
  quillmoor::GlmDiagnostics diagnostics;
  const double value =
      quillmoor::glmGetLogMargLik(model, data, computation, diagnostics);
  return Rcpp::List::create(
      Rcpp::Named("logMargLik") = value,
      Rcpp::Named("zMode") = diagnostics.zMode,
      Rcpp::Named("zVar") = diagnostics.zVar,
      Rcpp::Named("nZValues") = diagnostics.nZValues,
      Rcpp::Named("nIwlsIterations") =
          static_cast<double>(diagnostics.nIwlsIterations));
  QM_ENTRY_END
}

// IWLS for one model at the given g from the data's starting linear
// predictor: list(coefs, linPred, qFactor, logPrecDet, returned,
// logUnPosteriorDens) with the last at (coefs, log g).
extern "C" SEXP cpp_glmIwls(SEXP configR, SEXP dataR, SEXP gR,
                            SEXP nIterationsR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const double g = quillmoor::asDouble(gR);
  const int nIterations = quillmoor::asInt(nIterationsR);
  if (nIterations < 0) Rcpp::stop("nIterations must not be negative");
  quillmoor::Iwls iwls(model, data, false, 1.4901161193847656e-08, false);
  const unsigned int returned =
      iwls.startWithLastLinPred(static_cast<unsigned int>(nIterations), g);
  const double logDens = iwls.computeLogUnPosteriorDens(
      quillmoor::Parameter(iwls.results.coefs, std::log(g)));
  return Rcpp::List::create(
      Rcpp::Named("coefs") = Rcpp::NumericVector(iwls.results.coefs.begin(),
                                                 iwls.results.coefs.end()),
      Rcpp::Named("linPred") = Rcpp::NumericVector(
          iwls.results.linPred.begin(), iwls.results.linPred.end()),
      Rcpp::Named("qFactor") = Rcpp::wrap(iwls.results.qFactor),
      Rcpp::Named("logPrecDet") = iwls.results.logPrecDet,
      Rcpp::Named("returned") = static_cast<int>(returned),
      Rcpp::Named("logUnPosteriorDens") = logDens);
  QM_ENTRY_END
}

// The z density f(z) of one model at the given z values, evaluated in order
// (each warm-started from the previous one) without a cache.
extern "C" SEXP cpp_glmZDensity(SEXP configR, SEXP dataR, SEXP computationR,
                                SEXP zR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const quillmoor::Computation computation(computationR);
  const Rcpp::NumericVector z(zR);
  quillmoor::NegLogUnnormZDens density(model, data, computation.debug,
                                       computation.higherOrderCorrection, 40);
  Rcpp::NumericVector values(z.size());
  for (R_xlen_t i = 0; i < z.size(); ++i) values[i] = density(z[i]);
  return values;
  QM_ENTRY_END
}
