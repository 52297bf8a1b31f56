// Entry point of the generalised-model marginal likelihood.
#include <RcppArmadillo.h>

#include <vector>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/laplace.h"
#include "models/model_par.h"

namespace {

quillmoor::ModelPar modelFrom(SEXP configR) {
  // NumericVector coerces an integer configuration to double, and the copy into a std::vector
  // leaves nothing pointing at R's memory.
  return quillmoor::ModelPar(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
}

}  // namespace

extern "C" SEXP cpp_glmLogMargLik(SEXP configR, SEXP dataR, SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const quillmoor::Computation computation(computationR);
  // Calls the overload without a diagnostics argument, so R gets just the value, as a double
  // vector of length one.
  return Rcpp::NumericVector::create(
      quillmoor::glmGetLogMargLik(model, data, computation));
  QM_ENTRY_END
}
