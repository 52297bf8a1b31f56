#' quillmoor: Bayesian model selection and averaging for additive regression
#'
#' Every candidate covariate of an additive model enters not at all,
#' linearly, or as a penalised spline with a chosen number of degrees of
#' freedom. The package computes marginal likelihoods of such models,
#' searches their model spaces exhaustively or by a Markov chain, and gives
#' posterior model and inclusion probabilities.
#'
#' @keywords internal
#' @useDynLib quillmoor
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
