// Options, chain states and the sample store of the GLM posterior sampler.
#include "sampling/mcmc_state.h"

#include <Rmath.h>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// A whole number in 0 ... 2^32 - 1 from element `name` of the options.
std::uint32_t countOption(const Rcpp::List& options, const char* name) {
  SEXP element = getElement(options, name);
  const bool numeric = TYPEOF(element) == INTSXP || TYPEOF(element) == REALSXP ||
                       TYPEOF(element) == LGLSXP;
  // NaN stands in for an element of the wrong type or length. It fails every comparison in the
  // check below, so these cases and a missing value share one error message.
  double value = R_NaN;
  if (numeric && Rf_xlength(element) == 1) value = Rf_asReal(element);
  // The range is tested in positive form and then negated, because a NaN would slip through tests
  // such as value < 0. A value of 2.5 fails the comparison with its floor.
  if (!(value >= 0.0 && value <= 4294967295.0 && value == std::floor(value))) {
    throw std::invalid_argument(
        std::string("the MCMC option \"") + name +
        "\" must be a single whole number from 0 to 4294967295");
  }
  // The cast is exact here. Converting a double outside the range of the target type would be
  // undefined, so the check has to come first.
  return static_cast<std::uint32_t>(value);
}

}  // namespace

McmcOptions::McmcOptions(SEXP optionsR) {
  const Rcpp::List options = asList(optionsR);
  samples = countOption(options, "samples");
  burnin = countOption(options, "burnin");
  step = countOption(options, "step");
  iterations = countOption(options, "iterations");
  nIwlsIterations = countOption(options, "nIwlsIterations");
  // The storing rule divides by the step.
  if (step == 0) {
    throw std::invalid_argument("the MCMC option \"step\" must be at least 1");
  }
  // With burnin 100, step 10 and iterations 1100 this gives 1000 / 10 = 100. With iterations 105
  // it gives 5 / 10 = 0, which is refused because the chain would leave no output.
  const std::uint32_t stored = nStoredIterations(burnin, step, iterations);
  if (stored == 0) {
    std::ostringstream msg;
    msg << "the MCMC options store no iteration: \"iterations\" ("
        << iterations << ") must exceed \"burnin\" (" << burnin
        << ") by at least \"step\" (" << step << ")";
    throw std::invalid_argument(msg.str());
  }
  // The count is redundant and accepted only when it agrees with the other three. In the example
  // above isStored picks iterations 109, 119, ..., 1099, which are exactly 100.
  if (samples != stored) {
    std::ostringstream msg;
    msg << "the MCMC option \"samples\" (" << samples
        << ") must be the number of stored iterations, floor((iterations - "
           "burnin) / step) = floor(("
        << iterations << " - " << burnin << ") / " << step << ") = " << stored;
    throw std::invalid_argument(msg.str());
  }
}

std::uint32_t McmcOptions::nStoredIterations(std::uint32_t burnin,
                                             std::uint32_t step,
                                             std::uint32_t iterations) {
  // The comparison must precede the subtraction: these are unsigned numbers, and 5 - 10 would wrap
  // to 4294967291 instead of going negative.
  if (step == 0 || iterations <= burnin) return 0;
  return (iterations - burnin) / step;
}

McmcState::McmcState(const ZdensApprox& zApprox_, int nCoefs, int nObs)
    : parameter(arma::vec(nCoefs, arma::fill::zeros), NA_REAL),
      logUnPosteriorDens(R_NaN),
      zApprox(zApprox_) {
  // The sizes set here let the dimension check of computeLogProposalDens pass before a proposal
  // has been filled in.
  proposalInfo.linPred.zeros(nObs);
  proposalInfo.coefs.zeros(nCoefs);
  proposalInfo.qFactor.zeros(nCoefs, nCoefs);
}

double McmcState::computeLogProposalDens() const {
  const arma::mat& factor = proposalInfo.qFactor;
  if (parameter.coefs.n_elem != factor.n_rows ||
      proposalInfo.coefs.n_elem != factor.n_rows) {
    throw std::invalid_argument(
        "McmcState: coefficients and proposal differ in dimension");
  }
  // With the precision written as L L', L being qFactor, the quadratic form of the deviation d is
  // the squared length of L'd. The product overwrites v, so the precision itself is never formed.
  arma::vec v = parameter.coefs - proposalInfo.coefs;
  trmv(false, true, factor, v);
  const double q = arma::dot(v, v);
  // The coefficient part is half the log determinant minus q / 2 minus log(sqrt(2 pi)) per
  // coefficient. For one coefficient at its mean with precision 1 it is about -0.919.
  return zApprox.logDens(parameter.z) + 0.5 * (proposalInfo.logPrecDet - q) -
         static_cast<double>(factor.n_rows) * M_LN_SQRT_2PI;
}

Samples::Samples(const ModelPar& model, const GlmModelData& data,
                 std::uint32_t nSamples_)
    : nSamples(nSamples_), nStored(0), dimSplineBasis(data.dimSplineBasis) {
  const int nCovs = std::min<int>(data.nCovs, static_cast<int>(model.config.size()));
  for (int j = 0; j < nCovs; ++j) {
    // A positive entry adds the covariate's linear columns, and an entry above 1 adds a spline
    // block as well. For the configuration {3, 0, 1} with one column per covariate, linearColumns
    // is {0, 2} and splineCovs is {0}.
    if (model.config[j] > 0.0) {
      const int first = data.design.firstColumn(j);
      for (int c = first; c < first + data.design.columnCount(j); ++c) {
        linearColumns.push_back(c);
      }
    }
    if (model.config[j] > 1.0) splineCovs.push_back(j);
  }
  // The rows are the intercept, the linear columns, then one block per spline covariate.
  // convert2list reads them back by this order, so both must change together.
  const arma::uword nCoefs =
      splineCovs.size() * static_cast<arma::uword>(dimSplineBasis) +
      linearColumns.size() + 1;
  coefsSamples.set_size(nCoefs, nSamples);
  // Columns that have not been stored stay NA and cannot be mistaken for draws.
  coefsSamples.fill(NA_REAL);
  zSamples.reserve(nSamples);
  numeratorTerms.reserve(nSamples);
  denominatorTerms.reserve(nSamples);
}

void Samples::storeParameters(const Parameter& parameter) {
  // Both checks run before anything is written, so a refused call leaves the coefficients, the z
  // values and the count as they were.
  if (nStored >= nSamples) {
    std::ostringstream msg;
    msg << "Samples: cannot store more than the " << nSamples
        << " samples allocated";
    throw std::out_of_range(msg.str());
  }
  if (parameter.coefs.n_elem != coefsSamples.n_rows) {
    throw std::invalid_argument(
        "Samples: the coefficient vector does not fit the store");
  }
  coefsSamples.col(nStored) = parameter.coefs;
  ++nStored;
  zSamples.push_back(parameter.z);
}

Rcpp::CharacterVector covariateNames(const GlmModelData& data) {
  SEXP dimnames = Rf_getAttrib(data.xR, R_DimNamesSymbol);
  // R keeps the dimnames of a matrix as a list of row names and column names, hence element 1.
  SEXP names = Rf_isNull(dimnames) ? R_NilValue : VECTOR_ELT(dimnames, 1);
  if (Rf_isNull(names) || TYPEOF(names) != STRSXP ||
      Rf_xlength(names) != data.design.nColumns) {
    throw std::invalid_argument(
        "the covariate matrix \"X\" of the data must have one column name per "
        "column");
  }
  return Rcpp::CharacterVector(names);
}

Rcpp::List Samples::convert2list(const GlmModelData& data) const {
  const Rcpp::CharacterVector names = covariateNames(data);
  const int nCols = static_cast<int>(nSamples);

  // A row of the store as a one-dimensional array over the samples.
  auto rowArray = [&](arma::uword row) {
    Rcpp::NumericVector values(nCols);
    for (int j = 0; j < nCols; ++j) values[j] = coefsSamples(row, j);
    values.attr("dim") = Rcpp::IntegerVector::create(nCols);
    return values;
  };

  Rcpp::NumericVector t(zSamples.size());
  for (std::size_t i = 0; i < zSamples.size(); ++i) {
    // With z = log(g) the logistic function gives t = g / (1 + g), so z = 0 becomes 0.5.
    t[i] = R::plogis(zSamples[i], 0.0, 1.0, 1, 0);
  }

  Rcpp::List linearCoefs(linearColumns.size());
  Rcpp::CharacterVector linearNames(linearColumns.size());
  for (std::size_t k = 0; k < linearColumns.size(); ++k) {
    // Row 0 holds the intercept, which shifts the linear rows by one.
    linearCoefs[k] = rowArray(k + 1);
    linearNames[k] = names[linearColumns[k]];
  }
  linearCoefs.attr("names") = linearNames;

  Rcpp::List splineCoefs(splineCovs.size());
  Rcpp::CharacterVector splineNames(splineCovs.size());
  for (std::size_t k = 0; k < splineCovs.size(); ++k) {
    // With two linear columns and a basis of dimension 3 the first block starts at row 3 and the
    // second at row 6.
    const arma::uword start = 1 + linearColumns.size() + k * dimSplineBasis;
    Rcpp::NumericMatrix block(dimSplineBasis, nCols);
    for (int j = 0; j < nCols; ++j) {
      for (int r = 0; r < dimSplineBasis; ++r) {
        block(r, j) = coefsSamples(start + r, j);
      }
    }
    splineCoefs[k] = block;
    splineNames[k] = names[data.design.firstColumn(splineCovs[k])];
  }
  splineCoefs.attr("names") = splineNames;

  return Rcpp::List::create(
      Rcpp::Named("t") = t, Rcpp::Named("intercept") = rowArray(0),
      Rcpp::Named("linearCoefs") = linearCoefs,
      Rcpp::Named("splineCoefs") = splineCoefs,
      Rcpp::Named("z") = Rcpp::NumericVector(zSamples.begin(), zSamples.end()));
}

}  // namespace quillmoor
