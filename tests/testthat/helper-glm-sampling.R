# Runs of the native GLM sampler on hand-built data lists.

# MCMC options whose number of samples is exactly the number of stored
# iterations.
mcmc_options <- function(samples, burnin = 0, step = 1, n_iwls = 1) {
  list(samples = samples, burnin = burnin, step = step,
       iterations = burnin + samples * step, nIwlsIterations = n_iwls)
}

glm_samples <- function(config, data, options = mcmc_options(500),
                        computation = native_computation()) {
  .Call("cpp_glmGetSamples", config, data, options, computation, PACKAGE = "quillmoor")
}

# Logistic data with two named covariates and optionally a random spline
# basis for the first.
logistic_sampling_data <- function(n = 300, seed = 1, beta = c(0.5, 1, -0.7),
                                   smooth = FALSE) {
  set.seed(seed)
  X <- cbind(x1 = rnorm(n), x2 = rnorm(n))
  y <- rbinom(n, 1, plogis(beta[1] + X %*% beta[-1]))
  Z <- if (smooth) list(matrix(rnorm(n * 3), n) / sqrt(n), NULL) else NULL
  glm_native_data(y, X, Z = Z)
}
