// R functions callable from native code as functions of one double (or of a
// fixed-length array of doubles) returning a double, with the call object
// built once and reused.
#ifndef QUILLMOOR_NUMERICS_RFUNCTION_H
#define QUILLMOOR_NUMERICS_RFUNCTION_H

#include <RcppArmadillo.h>

namespace quillmoor {

// R errors inside the function, and results that R cannot coerce to a double
// vector, leave as C++ exceptions that resume the R error at the entry point.
class RFunction {
 public:
  explicit RFunction(SEXP function);

  // The first element of the result coerced to double (NA when empty).
  double operator()(double x) const;

  // Rcpp's handles keep both objects protected for the wrapper's lifetime;
  // copies share them.
  Rcpp::RObject call;
  Rcpp::NumericVector arg;
  Rcpp::RObject env;
};

class VectorRFunction {
 public:
  VectorRFunction(SEXP function, int n_);

  // Reads x[0 .. n-1].
  double operator()(const double* x) const;

  int n;
  Rcpp::RObject call;
  Rcpp::NumericVector arg;
  Rcpp::RObject env;
};

}  // namespace quillmoor

#endif
