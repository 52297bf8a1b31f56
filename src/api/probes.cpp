// Probes of the tests and benchmarks, compiled into test builds only: one
// model's IWLS fit, z density, evaluation diagnostics and IWLS timings.
#include <RcppArmadillo.h>

#include <chrono>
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
#include "numerics/linalg.h"

namespace {

quillmoor::ModelPar modelFrom(SEXP configR) {
  return quillmoor::ModelPar(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
}

}  // namespace

// list(logMargLik, zMode, zVar, nZValues, nIwlsIterations, screened).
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
          static_cast<double>(diagnostics.nIwlsIterations),
      Rcpp::Named("screened") = diagnostics.screened);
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

// Benchmark helper: seconds per IWLS iteration of one model at the given g
// (each repetition restarts from the data's linear predictor and runs one
// iteration), beside the seconds of its BLAS/LAPACK kernels on the same
// sizes: the weighted cross-product (dsyrk), the Cholesky factor (dpotrf)
// and the solve (dpotrs). list(iteration, crossProduct, cholesky, solve,
// nObs, nCoefs).
extern "C" SEXP cpp_glmBenchIwls(SEXP configR, SEXP dataR, SEXP gR,
                                 SEXP repsR) {
  QM_ENTRY_BEGIN
  typedef std::chrono::steady_clock Clock;
  const quillmoor::ModelPar model = modelFrom(configR);
  const quillmoor::GlmModelData data(dataR);
  const double g = quillmoor::asDouble(gR);
  const int reps = quillmoor::asInt(repsR);
  if (reps < 1) Rcpp::stop("reps must be at least 1");
  quillmoor::Iwls iwls(model, data, false, 1.4901161193847656e-08, false);

  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  // Interrupt checks every 64 repetitions stay outside the timed regions
  // of the kernels and add next to nothing to the iteration's time.
  const Clock::time_point t0 = Clock::now();
  for (int r = 0; r < reps; ++r) {
    if ((r & 63) == 0) quillmoor::checkInterrupt();
    iwls.startWithNewLinPred(1, g, data.linPredStart);
  }
  const double iteration = seconds(t0, Clock::now()) / reps;

  const arma::mat weighted = iwls.design.each_col() % data.sqrtWeightMatrixEntries;
  const int p = iwls.nCoefs;
  arma::mat Q(p, p), rhs(p, 1);
  double crossProduct = 0.0, cholesky = 0.0, solve = 0.0;
  for (int r = 0; r < reps; ++r) {
    if ((r & 63) == 0) quillmoor::checkInterrupt();
    Q = iwls.unscaledPriorPrec;
    Q.diag() += 1.0;  // keep the product positive definite for any model
    const Clock::time_point a = Clock::now();
    quillmoor::syrk(false, true, 1.0, weighted, 1.0, Q);
    const Clock::time_point b = Clock::now();
    quillmoor::potrf(false, Q);
    const Clock::time_point c = Clock::now();
    rhs.fill(1.0);
    const Clock::time_point d = Clock::now();
    quillmoor::potrs(false, Q, rhs);
    const Clock::time_point e = Clock::now();
    crossProduct += seconds(a, b);
    cholesky += seconds(b, c);
    solve += seconds(d, e);
  }
  return Rcpp::List::create(
      Rcpp::Named("iteration") = iteration,
      Rcpp::Named("crossProduct") = crossProduct / reps,
      Rcpp::Named("cholesky") = cholesky / reps,
      Rcpp::Named("solve") = solve / reps, Rcpp::Named("nObs") = data.nObs,
      Rcpp::Named("nCoefs") = p);
  QM_ENTRY_END
}
