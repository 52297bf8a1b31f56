#' quillmoor: Bayesian model selection and averaging for additive regression
#'
#' Every candidate covariate of an additive model enters not at all,
#' linearly, or as a penalised spline with a chosen number of degrees of
#' freedom. The package computes marginal likelihoods of such models,
#' searches their model spaces exhaustively or by a Markov chain, and gives
#' posterior model and inclusion probabilities.
#'
#' The article `vignette("quillmoor", package = "quillmoor")` walks through one
#' analysis: choosing `degrees` and `basis_dim`, what a degree of freedom
#' means, reading the tables and plots, exhaustive against stochastic search,
#' and clusters. (In a source checkout it is `vignettes/quillmoor.Rmd`; `make
#' docs` renders it.)
#'
#' The main functions: [model_space()], [search_exhaustive()],
#' [search_stochastic()], [inclusion_probs()], [aggregate_models()]; the model
#' priors are defined in [model_priors].
#'
#' @keywords internal
#' @useDynLib quillmoor
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
