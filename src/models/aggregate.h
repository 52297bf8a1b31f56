// Collapsing a table of models into meta models with capped spline degrees.
#ifndef QUILLMOOR_MODELS_AGGREGATE_H
#define QUILLMOOR_MODELS_AGGREGATE_H

#include <RcppArmadillo.h>

namespace quillmoor {

// "metaConfig" (the key of every model) and "metaProb" (summed probability
// per key, in key order, named by key).
Rcpp::List aggregateModelsTable(SEXP columns, SEXP probabilities, int cap);

}  // namespace quillmoor

#endif
