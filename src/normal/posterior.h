// Whitened design and response of one normal model, from which R samples the
// model's posterior.
#ifndef QUILLMOOR_NORMAL_POSTERIOR_H
#define QUILLMOOR_NORMAL_POSTERIOR_H

#include <RcppArmadillo.h>

#include <vector>

namespace quillmoor {

// The eleven-element list "isNullModel", ..., "coefR2" for one configuration
// of the data list (which must hold "Z.tcrossprod.list" when the model has a
// spline term).
Rcpp::List calculateModel(const std::vector<double>& config, SEXP data);

}  // namespace quillmoor

#endif
