# Posterior samples of one generalised model: the native Metropolis-Hastings
# chain over the coefficients and z = log(g), with its marginal likelihood
# estimates, turned into draws and effect curves.

native_glm_get_samples <- function(config, data, options, computation) {
  .Call("cpp_glmGetSamples", as.numeric(config), data, options, unclass(computation),
        PACKAGE = "quillmoor")
}

# The chain's result as draws in the layout of normal posteriors: the
# intercept, a matrix of coefficients with one row per draw and the columns
# "x" (linear) and "x.s1", ... (spline) per covariate, and g.
glm_draws <- function(samples, basis_dim) {
  linear <- lapply(samples$linearCoefs, as.numeric)
  spline <- lapply(names(samples$splineCoefs), function(v) {
    block <- t(samples$splineCoefs[[v]])
    colnames(block) <- paste0(v, ".s", seq_len(basis_dim))
    block
  })
  n <- length(samples$z)
  coefs <- do.call(cbind, c(list(matrix(numeric(0), n, 0)), linear, spline))
  list(intercept = as.numeric(samples$intercept), coefs = coefs,
       g = exp(samples$z), z = samples$z)
}

glm_sample_posterior <- function(space, config, samples, burnin, step, curve_points,
                                 dots) {
  check_dots(dots, c("chain_length", "n_iwls"), "generalised models")
  schedule <- posterior_schedule(samples, burnin, step, dots$chain_length)
  curve_points <- check_count(curve_points, "curve_points", min = 2, max = max_curve_points,
                              max_hint = "points per effect curve")
  n_iwls <- if (is.null(dots$n_iwls)) 1 else check_count(dots$n_iwls, "n_iwls", min = 1)
  check_draw_storage(schedule$samples, config, space, curve_points)
  # burnin + samples * step iterations store exactly `samples` of them.
  options <- list(samples = schedule$samples, burnin = schedule$burnin,
                  step = schedule$step, iterations = schedule$iterations,
                  nIwlsIterations = n_iwls)
  res <- native_glm_get_samples(config, space$data, options, space$computation)
  lml <- res$logMargLik
  post <- list(config = config,
               draws = glm_draws(res$samples, space$basis_dim),
               samples = schedule$samples, schedule = schedule, space = space,
               acceptance = res$mcmc$acceptanceRatio,
               log_marg_lik = c(laplace = lml$ilaEstimate, chib = lml$mcmcEstimate,
                                chib_se = lml$mcmcSe),
               z_density = lml$margApproxZdens)
  linear <- which(config > 0)
  post$columns <- unname(coefficient_columns(space, config))
  post$curves <- lapply(stats::setNames(linear, space$covariates[linear]),
                        function(j) {
                          x <- curve_grid(space, j, curve_points)
                          list(x = x, draws = effect_draws(post, j, x))
                        })
  class(post) <- "quillmoor_posterior"
  post
}
