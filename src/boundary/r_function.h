// A user's R function called from native code as a function of one double
// returning a double, with the call object built once and reused.
#ifndef QUILLMOOR_BOUNDARY_R_FUNCTION_H
#define QUILLMOOR_BOUNDARY_R_FUNCTION_H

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

}  // namespace quillmoor

#endif
