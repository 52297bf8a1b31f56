# The default exhaustive search of generalised spaces against the full
# computation, model by model (log_marg_lik() of every configuration, the
# posterior normalised here), on spaces where a cheap value of a model is
# far from its full one: Poisson counts with large means, binomials with
# many trials, near separation, rare events, splines and factors.

hard_spaces <- function() {
  set.seed(26)
  n <- 150
  u <- matrix(runif(n * 4, -1, 1), n)
  d <- data.frame(x1 = u[, 1], x2 = u[, 2], x3 = u[, 3], x4 = u[, 4],
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)),
                  s = rbinom(n, 1, 0.5))
  lin <- y ~ x1 + x2 + x3 + x4
  counts <- function(eta) rpois(n, exp(eta))
  list(
    # Means e^1 to e^4 along x1.
    "Poisson, means e^1..e^4" = list(
      data = within(d, y <- counts(2.5 + 1.5 * x1 - 0.5 * x2)), formula = lin,
      family = poisson(), degrees = 0:1),
    "Poisson, means about e^4" = list(
      data = within(d, y <- counts(4 + 0.3 * x1 + 0.1 * x3)), formula = lin,
      family = poisson(), degrees = 0:1),
    # 1 to 100 trials per row.
    "binomial, 1 to 100 trials" = list(
      data = within(d, {
        trials <- sample(1:100, n, replace = TRUE)
        y <- rbinom(n, trials, plogis(0.3 + 1.2 * x1 - 0.8 * x2)) / trials
      }), formula = lin, family = binomial(), degrees = 0:1, weights = quote(trials)),
    "near separation" = list(
      data = within(d, y <- as.numeric(x1 + 0.08 * rnorm(n) > 0)), formula = lin,
      family = binomial(), degrees = 0:1),
    "rare events" = list(
      data = within(d, y <- rbinom(n, 1, plogis(-4 + 1.5 * x1))), formula = lin,
      family = binomial(), degrees = 0:1),
    "splines, Poisson" = list(
      data = within(d, y <- counts(2.5 + 1.5 * sin(2 * x1) + 0.4 * x2)),
      formula = y ~ x1 + x2 + s, family = poisson(), degrees = c(0, 1, 3), basis_dim = 5),
    "splines and a factor, probit" = list(
      data = within(d, y <- rbinom(n, 1, pnorm(cos(2 * x1) - 0.5 + c(a = 0, b = 0.8, c = -0.6)[f]))),
      formula = y ~ x1 + x2 + f, family = binomial("probit"), degrees = c(0, 1, 3),
      basis_dim = 5),
    "factor and 0/1 covariate, cloglog" = list(
      data = within(d, y <- rbinom(n, 1, 1 - exp(-exp(-0.5 + 0.9 * s + c(a = 0, b = 1, c = -1)[f])))),
      formula = y ~ f + s + x1 + x2, family = binomial("cloglog"), degrees = 0:1)
  )
}

build_hard_space <- function(case, control = glm_options(verbose = FALSE)) {
  args <- list(case$formula, case$data, family = case$family, degrees = case$degrees,
               control = control)
  if (!is.null(case$basis_dim)) args$basis_dim <- case$basis_dim
  if (!is.null(case$weights)) args$weights <- case$weights
  do.call(model_space, args)
}

# The search, without the note that a spline's top degree holds most of
# its mass (the point here is the values, not the grid).
search_quietly <- function(space) {
  withCallingHandlers(search_exhaustive(space, progress = FALSE), warning = function(w) {
    if (grepl("top degree of the grid", conditionMessage(w), fixed = TRUE)) {
      invokeRestart("muffleWarning")
    }
  })
}

# Posterior and inclusion probabilities from the per-model full values.
full_probabilities <- function(space, models) {
  configs <- as.matrix(models[space$covariates])
  lml <- vapply(seq_len(nrow(configs)), function(r) log_marg_lik(space, configs[r, ]),
                numeric(1))
  lp <- lml + models$logPrior
  post <- exp(lp - max(lp))
  post <- post / sum(post)
  list(logMargLik = lml, post = post,
       included = colSums(post * (configs > 0)),
       smooth = colSums(post * (configs > 1)))
}

test_that("the default search gives the full computation's probabilities on hard spaces", {
  cases <- hard_spaces()
  moved <- numeric(0)
  for (name in names(cases)) {
    space <- build_hard_space(cases[[name]])
    m <- search_quietly(space)
    expect_identical(sum(attr(m, "diagnostics")$screened), 0, info = name)
    full <- full_probabilities(space, m)
    expect_equal(m$logMargLik, full$logMargLik, tolerance = 1e-12, info = name)
    expect_lt(max(abs(m$post - full$post)), 1e-9, label = name)
    inc <- inclusion_probs(m)
    expect_identical(inc$covariate, space$covariates, info = name)
    expect_lt(max(abs(inc$included - full$included)), 1e-9, label = name)
    expect_lt(max(abs(inc$smooth - full$smooth)), 1e-9, label = name)
    # What screening at a margin of 20 would have done to the same space.
    screened <- search_quietly(build_hard_space(cases[[name]], glm_options(
      verbose = FALSE, screen_margin = 20)))
    moved[name] <- max(abs(inclusion_probs(screened)$included - full$included))
  }
  # The table holds spaces where screening changes the answer, so the
  # equalities above are no formality.
  expect_gt(max(moved), 0.01)
})

test_that("a correction left out is reported once per model, and once by a search", {
  # Rare events with the expected information: the cumulant form of the
  # correction falls below -1 at many values of g of most models.
  case <- hard_spaces()[["rare events"]]
  space <- build_hard_space(case, glm_options(verbose = FALSE, information = "expected"))
  dropped <- "higher-order correction of the Laplace approximation was left out"
  found <- collect_warnings(search_quietly(space))
  expect_length(found$warnings, 1L)
  expect_match(found$warnings, dropped, fixed = TRUE)
  expect_match(found$warnings, "times in this search", fixed = TRUE)
  configs <- as.matrix(found$value[space$covariates])
  per_model <- vapply(seq_len(nrow(configs)), function(r) {
    w <- collect_warnings(log_marg_lik(space, configs[r, ]))$warnings
    expect_true(all(grepl(dropped, w, fixed = TRUE)))
    length(w)
  }, numeric(1))
  expect_true(all(per_model <= 1))
  expect_gt(sum(per_model), 0)
  # The correction of the observed information stays above -1 there.
  default <- build_hard_space(case)
  expect_length(collect_warnings(search_quietly(default))$warnings, 0L)
})
