// Entry points of posterior sampling: the piecewise-linear density and the
// GLM posterior sampler.
#include <RcppArmadillo.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "models/model_par.h"
#include "sampling/linear_approx_dens.h"
#include "sampling/mcmc.h"
#include "sampling/mcmc_state.h"

extern "C" SEXP cpp_linApproxDens(SEXP argsR, SEXP logDensR, SEXP xR,
                                  SEXP nSamplesR) {
  QM_ENTRY_BEGIN
  const std::vector<double> args =
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(argsR));
  const std::vector<double> logDens =
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(logDensR));
  const Rcpp::NumericVector x(xR);
  // A negative or missing count would wrap around to a huge unsigned one.
  const double nSamplesValue = quillmoor::asDouble(nSamplesR);
  if (!(nSamplesValue >= 0.0) || nSamplesValue > 4294967295.0) {
    throw std::invalid_argument(
        "cpp_linApproxDens: the number of draws must be a count between 0 and "
        "2^32 - 1");
  }
  const unsigned int nSamples = static_cast<unsigned int>(nSamplesValue);

  const quillmoor::LinApproxDens approx(args, logDens);
  // Uninitialised: a huge request then costs nothing before the draws, and
  // those stop at an interrupt.
  Rcpp::NumericVector samples(Rcpp::no_init(nSamples));
  {
    quillmoor::RngBracket bracket;
    for (unsigned int i = 0; i < nSamples; ++i) {
      // Tens of millions of draws take seconds: let the user stop them.
      if ((i & 0xFFFF) == 0xFFFF) quillmoor::checkInterrupt();
      samples[i] = approx.sample();
    }
  }
  Rcpp::NumericVector vals(x.size());
  for (R_xlen_t i = 0; i < x.size(); ++i) vals[i] = approx.dens(x[i]);
  return Rcpp::List::create(Rcpp::Named("samples") = samples,
                            Rcpp::Named("vals") = vals);
  QM_ENTRY_END
}

// Posterior samples of one generalised model: list(samples, mcmc,
// logMargLik).
extern "C" SEXP cpp_glmGetSamples(SEXP configR, SEXP dataR, SEXP optionsR,
                                  SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelPar model(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
  const quillmoor::GlmModelData data(dataR);
  const quillmoor::McmcOptions options(optionsR);
  const quillmoor::Computation computation(computationR);
  // The names label the result; check them before the chain runs.
  quillmoor::covariateNames(data);

  const quillmoor::McmcRun run =
      quillmoor::glmGetSamples(model, data, options, computation);
  Rcpp::List result = Rcpp::List::create(
      Rcpp::Named("samples") = run.samples.convert2list(data),
      Rcpp::Named("mcmc") = Rcpp::List::create(
          Rcpp::Named("nAccepted") = static_cast<double>(run.nAccepted),
          Rcpp::Named("acceptanceRatio") = run.acceptanceRatio),
      Rcpp::Named("logMargLik") = Rcpp::List::create(
          Rcpp::Named("ilaEstimate") = run.zApprox.logNormConst,
          Rcpp::Named("mcmcEstimate") = run.mcmcEstimate,
          Rcpp::Named("mcmcSe") = run.mcmcSe,
          Rcpp::Named("margApproxZdens") = run.zApprox.getLinApproxDens()));
  if (computation.verbose) Rprintf("\n");
  return result;
  QM_ENTRY_END
}
