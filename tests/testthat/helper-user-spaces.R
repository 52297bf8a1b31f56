# A table of the kinds of model space a user meets: normal and generalised
# responses, linear-only grids, spline grids, 0/1 covariates and factors.

user_data <- function(n = 90, seed = 11) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- rnorm(n)
  b <- rbinom(n, 1, 0.5)
  grp <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  eta <- sin(2 * pi * x1) + 0.5 * x2 + 0.4 * b + 0.3 * (grp == "b")
  data.frame(y = eta + rnorm(n, sd = 0.5), yb = rbinom(n, 1, plogis(eta)),
             yc = rpois(n, exp(0.3 + 0.5 * eta)), x1 = x1, x2 = x2, b = b, grp = grp)
}

user_space_cases <- list(
  normal_linear   = list(formula = y ~ x1 + x2, family = "gaussian", degrees = 0:1),
  normal_spline   = list(formula = y ~ x1 + x2, family = "gaussian", degrees = 0:3),
  normal_factor   = list(formula = y ~ x1 + b + grp, family = "gaussian", degrees = 0:3),
  binomial_linear = list(formula = yb ~ x1 + x2, family = "binomial", degrees = 0:1),
  binomial_factor = list(formula = yb ~ x1 + b + grp, family = "binomial",
                         degrees = c(0, 1, 3)),
  poisson_spline  = list(formula = yc ~ x1 + x2, family = "poisson", degrees = c(0, 1, 3))
)

user_space <- function(case, data = user_data(), ...) {
  glm <- case$family != "gaussian"
  args <- list(formula = case$formula, data = data, family = case$family,
               degrees = case$degrees, basis_dim = 5, ...)
  if (glm) args$control <- glm_options(n_gauss_hermite = 5, verbose = FALSE)
  do.call(model_space, args)
}

# Posterior sample of the best model and an average of the best three, with a
# short burn-in for the chains of generalised models.
user_fits <- function(space, samples = 300, seed = 1) {
  glm <- quillmoor:::is_glm_space(space)
  models <- without_grid_warning(search_exhaustive(space, progress = FALSE))
  set.seed(seed)
  post <- if (glm) sample_posterior(space, models[1, ], samples = samples, burnin = 50) else
    sample_posterior(space, models[1, ], samples = samples)
  avg <- if (glm) average_models(models, space, top = 3, samples = samples, burnin = 50) else
    average_models(models, space, top = 3, samples = samples)
  list(models = models, post = post, avg = avg)
}

# Evaluates `expr` with the warning on the top degree of the grid muffled
# (the small grids of these tests are meant to be small); others pass.
without_grid_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("top degree of the grid", conditionMessage(w))) invokeRestart("muffleWarning")
  })
}
