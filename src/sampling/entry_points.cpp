// Entry points of posterior sampling: the piecewise-linear density.
#include <RcppArmadillo.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "sampling/linear_approx_dens.h"

// Builds the density from two R vectors, draws from it, then evaluates it at the given points and
// returns both results in a named list. Conversion, the count check and construction come first,
// so bad input fails before a random number is used.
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
  // The negated comparison also rejects NaN, for which >= is false.
  if (!(nSamplesValue >= 0.0) || nSamplesValue > 4294967295.0) {
    throw std::invalid_argument(
        "cpp_linApproxDens: the number of draws must be a count between 0 and "
        "2^32 - 1");
  }
  const unsigned int nSamples = static_cast<unsigned int>(nSamplesValue);

  const quillmoor::LinApproxDens approx(args, logDens);
  Rcpp::NumericVector samples(nSamples);
  {
    // The inner block closes the bracket right after the draws, since the density evaluation below
    // needs no random numbers.
    quillmoor::RngBracket bracket;
    for (unsigned int i = 0; i < nSamples; ++i) samples[i] = approx.sample();
  }
  Rcpp::NumericVector vals(x.size());
  for (R_xlen_t i = 0; i < x.size(); ++i) vals[i] = approx.dens(x[i]);
  return Rcpp::List::create(Rcpp::Named("samples") = samples,
                            Rcpp::Named("vals") = vals);
  QM_ENTRY_END
}
