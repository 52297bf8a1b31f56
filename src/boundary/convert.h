// Reading R objects at the entry points: named-list lookup, scalars, strings
// and dimension checks; the safe warnings and the interrupt check of
// boundary/warnings.h come along.
#ifndef QUILLMOOR_BOUNDARY_CONVERT_H
#define QUILLMOOR_BOUNDARY_CONVERT_H

#include <RcppArmadillo.h>
#include <string>

#include "boundary/warnings.h"

namespace quillmoor {

// A list argument; anything that is not a generic vector goes through as.list.
Rcpp::List asList(SEXP x);

// The first element of `list` whose name is exactly `name`; a missing element
// is an error ("index out of bounds").
SEXP getElement(const Rcpp::List& list, const char* name);

// Scalars by R's rules: a length other than 1 is "expecting a single value".
int asInt(SEXP x);
double asDouble(SEXP x);

// The first element of a character argument (coerced with as.character).
std::string asString(SEXP x);

// The kind of a model space: normal (closed-form marginal likelihoods) or
// generalised (integrated Laplace approximation).
enum class SpaceKind { normal, glm };

// A space kind given as exactly "normal" or "glm" (one string, not NA);
// anything else is an error naming the argument `what`.
SpaceKind asSpaceKind(SEXP x, const char* what);

// A real matrix with the given shape, read in place when it already is one
// (a plain vector of the right length is reshaped); anything else is an error
// naming `what`.
Rcpp::NumericMatrix shapedMatrix(SEXP x, int nrow, int ncol,
                                 const std::string& what);

// An error naming the list unless it has an entry for each of n covariates.
void checkListLength(const Rcpp::List& list, int n, const char* name);

// A dimension check for data read in place: an R error naming `what`.
void checkLength(R_xlen_t actual, R_xlen_t expected, const std::string& what);

// The counts of a warning collector as a named integer vector, message ->
// count, in the order of first appearance.
SEXP asWarningCounts(const WarningCollector& collector);

}  // namespace quillmoor

#endif
