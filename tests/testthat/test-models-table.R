# The one normalisation of posterior probabilities from log posteriors.

test_that("posterior probabilities are normalised over the models that count", {
  # Each case: log posteriors, the constant given (NULL: summed here), and
  # the models that count (a number, not NA, NaN or -Inf).
  cases <- list(
    plain = list(c(-3, -1, -2.5), NULL),
    large = list(c(-1e4, -1e4 - 2, -1e4 + 0.5), NULL),
    unfit = list(c(-3, NaN, -2, NA), NULL),
    ruled_out = list(c(-3, -Inf, -2), NULL),
    given = list(c(-3, -1, NaN), log(sum(exp(c(-3, -1, -4, -5))))),
    none = list(c(NaN, NA, -Inf), NULL),
    given_none = list(c(NaN, NaN), -2))
  for (name in names(cases)) {
    x <- cases[[name]][[1L]]
    given <- cases[[name]][[2L]]
    got <- quillmoor:::posterior_probs(x, given)
    counts <- !is.na(x) & x > -Inf
    if (!any(counts)) {
      expect_identical(got$post, rep(NaN, length(x)), info = name)
      expect_identical(got$logNormConst, NaN, info = name)
      next
    }
    # The oracle: the exponentials of the models that count, summed in
    # long hand (shifted by the largest to stay in range).
    m <- max(x[counts])
    constant <- if (is.null(given)) m + log(sum(exp(x[counts] - m))) else given
    expect_equal(got$logNormConst, constant, tolerance = 1e-14, info = name)
    expected <- ifelse(counts, exp(x - constant), 0)
    expect_equal(got$post, expected, tolerance = 1e-14, info = name)
    expect_true(all(got$post[!counts] == 0), info = name)
    # A constant of magnitude 1e4 holds its last bits to some 1e-12.
    if (is.null(given)) expect_equal(sum(got$post), 1, tolerance = 1e-11, info = name)
  }
})

test_that("searches and re-weighting normalise alike, on every kind of space", {
  set.seed(2)
  d <- data.frame(x1 = runif(50), x2 = runif(50), x3 = rbinom(50, 1, 0.5),
                  f = factor(sample(c("a", "b", "c"), 50, replace = TRUE)))
  d$y <- sin(2 * pi * d$x1) + 0.4 * d$x3 + rnorm(50, sd = 0.7)
  d$count <- rpois(50, exp(0.2 + 0.6 * d$x2))
  spaces <- list(
    linear = model_space(y ~ x1 + x2 + x3, d, degrees = 0:1),
    splines = model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 5),
    factor = model_space(y ~ x1 + x3 + f, d, degrees = 0:2, basis_dim = 5),
    poisson = model_space(count ~ x1 + x2, d, family = poisson(), degrees = 0:2,
                          basis_dim = 5, control = glm_options(verbose = FALSE)))
  for (kind in names(spaces)) {
    space <- spaces[[kind]]
    models <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    log_post <- models$logMargLik + models$logPrior
    m <- max(log_post)
    expect_equal(models$post, exp(log_post - m) / sum(exp(log_post - m)), tolerance = 1e-12,
                 info = kind)
    flat <- suppressWarnings(reweight_models(models, "uniform"))
    lp <- flat$logMargLik + flat$logPrior
    expect_equal(flat$post, exp(lp - max(lp)) / sum(exp(lp - max(lp))), tolerance = 1e-12,
                 info = kind)
    given <- suppressWarnings(search_exhaustive(space, models = models[seq_len(5L),
                                                                        space$covariates],
                                                progress = FALSE))
    lp <- given$logMargLik + given$logPrior
    expect_equal(given$post, exp(lp - max(lp)) / sum(exp(lp - max(lp))), tolerance = 1e-12,
                 info = kind)
  }
})
