// Calls into the package's own R functions.
#include "boundary/callbacks.h"

#include <RcppArmadillo.h>

#include <stdexcept>

namespace quillmoor {

// Looks the R function up afresh on each call, so a replaced binding takes effect next time, then
// calls it and unpacks the result.
double packageLogBFhypergn(int n, int p, double R2) {
  Rcpp::Environment ns = Rcpp::Environment::namespace_env("quillmoor");
  // Searches this frame alone, so a same-named function in an enclosing environment is not picked
  // up.
  SEXP fun = Rf_findVarInFrame(ns, Rf_install("logBFhypergn"));
  if (fun == R_UnboundValue) {
    throw std::runtime_error(
        "logBFhypergn: no function logBFhypergn in the quillmoor namespace");
  }
  // Keeps the value protected from garbage collection while later steps allocate.
  Rcpp::RObject binding(fun);
  if (TYPEOF(fun) == PROMSXP) {
    binding = Rcpp::Rcpp_fast_eval(fun, ns);  // eval forces the promise
  }
  // Tested only after forcing, because an unforced promise is not itself a function.
  if (!Rf_isFunction(binding)) {
    throw std::runtime_error(
        "logBFhypergn: the binding logBFhypergn is not a function");
  }
  Rcpp::Function f(static_cast<SEXP>(binding));
  return Rcpp::as<double>(
      f(Rcpp::Named("n") = Rcpp::IntegerVector::create(n),
        Rcpp::Named("p") = Rcpp::IntegerVector::create(p),
        Rcpp::Named("R2") = Rcpp::NumericVector::create(R2)));
}

}  // namespace quillmoor
