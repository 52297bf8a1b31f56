// The evaluation cache and its R list form.
#include "numerics/function_cache.h"

#include "boundary/convert.h"

namespace quillmoor {

Cache::Cache(SEXP list) {
  const Rcpp::List l = asList(list);
  args = Rcpp::as<std::vector<double>>(getElement(l, "args"));
  vals = Rcpp::as<std::vector<double>>(getElement(l, "vals"));
  // getValue uses a position found in args to index vals, so a shorter vals would be read past its
  // end.
  if (args.size() != vals.size()) {
    Rcpp::stop(
        "Lengths of args and vals vectors in R list converted to Cache "
        "object not equal!");
  }
}

Rcpp::List Cache::convert2list() const {
  return Rcpp::List::create(Rcpp::Named("args") = Rcpp::wrap(args),
                            Rcpp::Named("vals") = Rcpp::wrap(vals));
}

double Cache::getValue(double x) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == x) return vals[i];
  }
  // CachedFunction tests for this with R_IsNA, which is false for an ordinary NaN, so a stored NaN
  // result still counts as found.
  return NA_REAL;
}

}  // namespace quillmoor
