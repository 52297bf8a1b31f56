# Posterior samples of one generalised model: the native Metropolis-Hastings
# chain over the coefficients and z = log(g), with its marginal likelihood
# estimates, turned into draws and effect curves.

native_glm_get_samples <- function(config, data, options, computation) {
  .Call("cpp_glmGetSamples", as.numeric(config), data, options, unclass(computation),
        PACKAGE = "quillmoor")
}

# The chain's result as draws in the layout of normal posteriors: the
# intercept, a matrix of coefficients with one row per draw and the columns
# of coef_layout(), and g.
glm_draws <- function(samples, layout) {
  blocks <- c(lapply(unname(samples$linearCoefs), as.numeric),
              lapply(unname(samples$splineCoefs), t))
  n <- length(samples$z)
  coefs <- do.call(cbind, c(list(matrix(numeric(0), n, 0)), blocks))
  # The matrix of a model without covariates has no dimnames.
  if (length(layout$names)) colnames(coefs) <- layout$names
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
  layout <- coef_layout(config, space)
  post <- list(config = config,
               draws = glm_draws(res$samples, layout),
               samples = schedule$samples, schedule = schedule, space = space,
               acceptance = res$mcmc$acceptanceRatio,
               log_marg_lik = c(laplace = lml$ilaEstimate, chib = lml$mcmcEstimate,
                                chib_se = lml$mcmcSe),
               z_density = lml$margApproxZdens)
  post$columns <- layout$columns
  post$curves <- posterior_curves(post, curve_points)
  class(post) <- "quillmoor_posterior"
  post
}
