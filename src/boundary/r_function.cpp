// Evaluating a user's R function of one argument from native code.
#include "boundary/r_function.h"

#include <stdexcept>

namespace quillmoor {

namespace {

SEXP checkedFunction(SEXP function) {
  if (!Rf_isFunction(function)) {
    throw std::invalid_argument("expected an R function");
  }
  return function;
}

// The function's own environment; builtins have none, so the global one.
SEXP environmentOf(SEXP function) {
  return TYPEOF(function) == CLOSXP ? CLOENV(function) : R_GlobalEnv;
}

// First element as a double by R's coercion rules: numbers and logicals
// directly, anything else through as.double, whose R errors unwind safely.
double firstAsDouble(SEXP value) {
  switch (TYPEOF(value)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
      return Rf_asReal(value);
    default: {
      Rcpp::Shield<SEXP> coerce(
          Rf_lang2(Rf_install("as.double"), value));
      Rcpp::Shield<SEXP> result(Rcpp::Rcpp_fast_eval(coerce, R_BaseEnv));
      return Rf_asReal(result);
    }
  }
}

}  // namespace

RFunction::RFunction(SEXP function)
    : arg(1), env(environmentOf(checkedFunction(function))) {
  call = Rf_lang2(function, arg);
}

double RFunction::operator()(double x) const {
  REAL(arg)[0] = x;
  Rcpp::Shield<SEXP> value(Rcpp::Rcpp_fast_eval(call, env));
  return firstAsDouble(value);
}

}  // namespace quillmoor
