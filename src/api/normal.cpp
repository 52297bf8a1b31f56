// Entry points of the normal model: one log marginal likelihood, and the
// whitened quantities of one model.
#include <RcppArmadillo.h>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "models/model_par.h"
#include "normal/model_data.h"
#include "normal/posterior.h"

extern "C" SEXP cpp_logMargLik(SEXP configR, SEXP dataR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
  const quillmoor::ModelData data(dataR);
  double R2 = 0.0;
  return Rcpp::NumericVector::create(data.getLogMargLik(model, R2));
  QM_ENTRY_END
}

extern "C" SEXP cpp_calculateModel(SEXP configR, SEXP dataR) {
  QM_ENTRY_BEGIN
  const std::vector<double> config =
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR));
  return quillmoor::calculateModel(config, dataR);
  QM_ENTRY_END
}
