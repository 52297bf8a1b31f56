# Thin wrappers of the native entry points: one .Call each.

native_glm_log_marg_lik <- function(config, data, computation) {
  .Call("cpp_glmLogMargLik", as.numeric(config), data, unclass(computation),
        PACKAGE = "quillmoor")
}

native_glm_exhaustive <- function(data, model_prior, configs, computation) {
  .Call("cpp_glmExhaustive", data, model_prior, configs, unclass(computation),
        PACKAGE = "quillmoor")
}

native_glm_stoch_search <- function(data, model_prior, options, computation) {
  .Call("cpp_glmStochSearch", data, model_prior, options, unclass(computation),
        PACKAGE = "quillmoor")
}
