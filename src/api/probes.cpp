// Probes of the tests and benchmarks, compiled into test builds only: the
// normal Bayes factor by each of its methods, one model's IWLS fit, z
// density, evaluation diagnostics and IWLS timings, and the streamed
// enumeration of a normal space one model at a time.
#include <RcppArmadillo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <stdexcept>
#include <vector>

#include "api/search_space.h"
#include "boundary/convert.h"
#include "boundary/guard.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "glm/laplace.h"
#include "glm/z_density.h"
#include "models/model_par.h"
#include "models/stream_search.h"
#include "normal/evaluator.h"
#include "normal/bayes_factor.h"
#include "normal/model_data.h"
#include "numerics/linalg.h"

namespace {

quillmoor::ModelPar modelFrom(SEXP configR) {
  return quillmoor::ModelPar(
      Rcpp::as<std::vector<double>>(Rcpp::NumericVector(configR)));
}

// The normal evaluator without its walker: every model from scratch.
class OneByOneEvaluator : public quillmoor::ModelEvaluator {
 public:
  explicit OneByOneEvaluator(const quillmoor::ModelData& data) : inner(data) {}
  double logMargLik(const quillmoor::ModelPar& model, double* extras) const override {
    return inner.logMargLik(model, extras);
  }
  int nExtras() const override { return inner.nExtras(); }
  const char* extraName(int k) const override { return inner.extraName(k); }

 private:
  quillmoor::NormalEvaluator<quillmoor::ModelData> inner;
};

}  // namespace

// Log Bayes factors of the normal models against the intercept-only one for
// one n and p and a vector of R2: prior "hyper-g" or "hyper-g/n" (a = 4),
// method "integral" (what the searches use), "rule" (the quadrature in log g
// for both priors), "laplace" (both: exact fits taken at 1 - R2 = 1e-12 as in
// the searches) or "classic" (what a data list without "bfMethod" gets).
extern "C" SEXP cpp_logBayesFactor(SEXP nR, SEXP pR, SEXP R2R, SEXP priorR, SEXP methodR) {
  QM_ENTRY_BEGIN
  const double n = quillmoor::asDouble(nR);
  const double p = quillmoor::asDouble(pR);
  if (!(n >= 2.0 && n <= 2147483647.0 && n == std::floor(n))) {
    throw std::invalid_argument("\"n\" must be a whole number between 2 and 2147483647");
  }
  if (!(p >= 0.0 && p <= n - 2.0 && p == std::floor(p))) {
    throw std::invalid_argument("\"p\" must be a whole number between 0 and n - 2");
  }
  if (TYPEOF(R2R) != REALSXP) {
    throw std::invalid_argument("\"R2\" must be a double vector");
  }
  const quillmoor::GPriorScale scale =
      quillmoor::gPriorScaleNamed(quillmoor::asString(priorR), "\"prior\"");
  const std::string method = quillmoor::asString(methodR);
  if (method != "integral" && method != "rule" && method != "laplace" && method != "classic") {
    throw std::invalid_argument(
        "\"method\" must be \"integral\", \"rule\", \"laplace\" or \"classic\"");
  }
  quillmoor::NormalGPrior g;
  g.perObservation = scale == quillmoor::GPriorScale::PerObservation;
  g.method = method == "laplace"   ? quillmoor::BayesFactorMethod::Laplace
             : method == "classic" ? quillmoor::BayesFactorMethod::Classic
                                   : quillmoor::BayesFactorMethod::Integral;
  const Rcpp::NumericVector R2(R2R);
  Rcpp::NumericVector result(R2.size());
  for (R_xlen_t i = 0; i < R2.size(); ++i) {
    const double r2 = R2[i];
    if (!(r2 >= 0.0 && r2 <= 1.0)) {
      result[i] = NA_REAL;
    } else if (method == "rule") {
      const double W = std::max(1.0 - r2, quillmoor::EXACT_FIT_RESIDUAL);
      result[i] = quillmoor::logBFRule(n, p, W, scale);
    } else {
      result[i] = quillmoor::logBayesFactor(g, static_cast<int>(n), static_cast<int>(p), r2);
    }
  }
  return result;
  QM_ENTRY_END
}

// Models [range[1], range[2]) of a normal space, each evaluated from scratch
// by ModelData::getLogMargLik: the reference of the walker's enumeration and
// its timing. list(index, logMargLik, R2, logNormConst, nEvaluated, nBad) of
// the best `keep`.
extern "C" SEXP cpp_streamRangeOneByOne(SEXP dataR, SEXP priorType, SEXP rangeR,
                                        SEXP keepR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelData data(dataR);
  const OneByOneEvaluator evaluator(data);
  const quillmoor::SearchSpace space = quillmoor::spaceOf(data);
  const quillmoor::ModelPrior prior = quillmoor::priorOf(space, priorType);
  const Rcpp::NumericVector range(rangeR);
  quillmoor::checkLength(range.size(), 2, "\"range\"");
  const double keep = quillmoor::asDouble(keepR);
  if (!(range[0] >= 0 && range[1] >= range[0] && range[1] <= 1e12 &&
        keep >= 1 && keep <= 1e9)) {
    throw std::invalid_argument("the range or \"keep\" is out of bounds");
  }
  const quillmoor::StreamResult result = quillmoor::streamSearch(
      space, prior, evaluator, static_cast<std::uint64_t>(range[0]),
      static_cast<std::uint64_t>(range[1]), static_cast<std::size_t>(keep));
  const R_xlen_t n = static_cast<R_xlen_t>(result.best.size());
  Rcpp::NumericVector index(n), lml(n), r2(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    index[i] = static_cast<double>(result.best[i].index);
    lml[i] = result.best[i].logMargLik;
    r2[i] = result.best[i].extras[0];
  }
  return Rcpp::List::create(
      Rcpp::Named("index") = index, Rcpp::Named("logMargLik") = lml,
      Rcpp::Named("R2") = r2,
      Rcpp::Named("logNormConst") = static_cast<double>(result.normaliser.value()),
      Rcpp::Named("nEvaluated") = static_cast<double>(result.nEvaluated),
      Rcpp::Named("nBad") = static_cast<double>(result.nBad));
  QM_ENTRY_END
}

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
  if (nIterations < 0) throw std::invalid_argument("nIterations must not be negative");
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
  density.observedInformation = computation.observedInformation;
  density.coefficientQuadrature = computation.coefficientQuadrature;
  Rcpp::NumericVector values(z.size());
  for (R_xlen_t i = 0; i < z.size(); ++i) values[i] = density(z[i]);
  density.reportDroppedCorrections();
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
  if (reps < 1) throw std::invalid_argument("reps must be at least 1");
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

// Switches the skip of negligible terms in the log-sum-exp accumulators on
// or off (TRUE or FALSE); returns the previous setting.
extern "C" SEXP cpp_setAccumulatorSkips(SEXP onR) {
  QM_ENTRY_BEGIN
  const Rcpp::LogicalVector on(onR);
  quillmoor::checkLength(on.size(), 1, "\"on\"");
  if (on[0] == NA_LOGICAL) throw std::invalid_argument("\"on\" must be TRUE or FALSE");
  const bool before = quillmoor::logAccumulatorSkips;
  quillmoor::logAccumulatorSkips = on[0] != 0;
  return Rcpp::LogicalVector::create(before);
  QM_ENTRY_END
}
