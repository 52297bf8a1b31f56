# Thin wrappers of the native entry points: one .Call or .External each.

# Special functions.
native_hyp2f1 <- function(a, b, c, x) {
  .External("cpp_hyp2f1", a, b, c, x, PACKAGE = "quillmoor")
}

native_log_hyp2f1_laplace <- function(a, b, c, x) {
  .External("cpp_log_hyp2f1_laplace", a, b, c, x, PACKAGE = "quillmoor")
}

native_log_marg_lik_hypergn <- function(n, p, S, E) {
  .Call("cpp_logMargLikHypergn", n, p, S, E, PACKAGE = "quillmoor")
}

# The hyper-g/n Bayes factor of small samples by a fixed rule in log g.
native_log_bf_hypergn_rule <- function(n, p, R2) {
  .Call("cpp_logBFhypergnRule", n, p, R2, PACKAGE = "quillmoor")
}

# The exact-fit cut-off of the normal Bayes factors: fits with 1 - R2 below
# it are evaluated there.
native_exact_fit_residual <- function() {
  .Call("cpp_exactFitResidual", PACKAGE = "quillmoor")
}

# Normal models.
native_log_marg_lik <- function(config, data) {
  .Call("cpp_logMargLik", as.numeric(config), data, PACKAGE = "quillmoor")
}

# The searches over a space of the given kind (space_kind_name()): "normal"
# with `computation` NULL, "glm" with the space's computation options. The
# native warnings come back counted in the attribute "warnings"; a chain's
# counts and its cache's fill state as attributes too.
native_search_exhaustive <- function(kind, data, model_prior, configs, computation = NULL,
                                     progress = FALSE) {
  .Call("cpp_searchExhaustive", kind, data, model_prior, configs,
        unclass(computation), isTRUE(progress),
        PACKAGE = "quillmoor")
}

native_search_stochastic <- function(kind, data, model_prior, options, computation = NULL,
                                     progress = FALSE) {
  .Call("cpp_searchStochastic", kind, data, model_prior, options,
        unclass(computation), isTRUE(progress),
        PACKAGE = "quillmoor")
}

# Models tables.
native_aggregate_models <- function(columns, probs, cap) {
  .Call("cpp_aggregateModelsTable", columns, probs, cap, PACKAGE = "quillmoor")
}

# Generalised models.
native_glm_log_marg_lik <- function(config, data, computation) {
  .Call("cpp_glmLogMargLik", as.numeric(config), data, unclass(computation),
        PACKAGE = "quillmoor")
}

# Posterior sampling.
native_lin_approx_dens <- function(args, log_dens, x, n_samples) {
  .Call("cpp_linApproxDens", as.numeric(args), as.numeric(log_dens), as.numeric(x),
        n_samples, PACKAGE = "quillmoor")
}
