# Models with as many coefficients as observations (n = p + 1): the linear
# columns fit any response, the likelihood does not depend on g, and the
# Bayes factor against the intercept-only model is the integral of the prior
# density of g, 1. One coefficient more and the model cannot be evaluated,
# with the warning the searches give.

saturated_data <- function(n, seed = 71) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = rnorm(n), x3 = rnorm(n), x4 = rbinom(n, 1, 0.5),
                  x5 = rnorm(n), x6 = runif(n))
  d$y <- d$x1 - d$x2 + rnorm(n)
  d
}

test_that("the prior densities of g integrate to 1", {
  # the oracle of the Bayes factor at n = p + 1: (1 + g)^0 (1 + 0 g)^(-(n-1)/2)
  for (n in c(5, 40)) {
    hyper_g <- integrate(function(g) (1 + g)^-2, 0, Inf)$value
    hyper_gn <- integrate(function(g) 1 / n * (1 + g / n)^-2, 0, Inf)$value
    expect_equal(c(hyper_g, hyper_gn), c(1, 1), tolerance = 1e-8)
  }
})

test_that("n = p + 1 gives Bayes factor 1 under both priors, in every way of evaluating", {
  d <- saturated_data(6)
  n <- nrow(d)
  for (prior in c("hyper-g/n", "hyper-g")) {
    space <- suppressMessages(model_space(y ~ x1 + x2 + x3 + x4 + x5 + x6, d,
                                          degrees = 0:1, g_prior = prior))
    S <- sum((d$y - mean(d$y))^2)
    null_value <- -(n - 1) / 2 * log(S)
    five <- c(1, 1, 1, 1, 1, 0)
    expect_false(anyNA(coef(lm(y ~ x1 + x2 + x3 + x4 + x5, d))))
    expect_equal(log_marg_lik(space, five), null_value, tolerance = 1e-12, info = prior)
    # all six: more coefficients than observations
    expect_warning(value <- log_marg_lik(space, rep(1, 6)),
                   "1 of 1 models could not be evaluated: 1 with n < p + 1", fixed = TRUE)
    expect_true(is.nan(value))
    models <- observed(search_exhaustive(space, progress = FALSE))
    expect_match(models$warnings, "^1 of 64 models could not be evaluated: 1 with n < p \\+ 1")
    tab <- models$value
    five_cov <- rowSums(tab[space$covariates]) == 5
    expect_equal(tab$logMargLik[five_cov], rep(null_value, 6), tolerance = 1e-12, info = prior)
    set.seed(2)
    chain <- observed(search_stochastic(space, chain_length = 300, progress = FALSE))$value
    in_chain <- rowSums(chain[space$covariates]) == 5
    expect_true(any(in_chain))
    expect_equal(chain$logMargLik[in_chain], rep(null_value, sum(in_chain)), tolerance = 1e-12)
  }
})

test_that("n = p + 1 with factors and a spline against the dense oracle", {
  set.seed(72)
  n <- 10
  # x1 and two factors of five levels: 1 + 4 + 4 = 9 = n - 1 linear columns
  d <- data.frame(x1 = runif(n), f = factor(rep(letters[1:5], 2)),
                  g = factor(c("p", "q", "r", "s", "t", "q", "r", "s", "t", "p")))
  d$y <- sin(3 * d$x1) + rnorm(n, sd = 0.3)
  expect_false(anyNA(coef(lm(y ~ x1 + f + g, d))))
  for (prior in c("hyper-g/n", "hyper-g")) {
    space <- suppressMessages(model_space(y ~ x1 + f + g, d, degrees = 0:3, basis_dim = 5,
                                          g_prior = prior))
    expect_true(space$data$continuous[1])
    for (cfg in list(c(1, 1, 1), c(2, 1, 1), c(3, 1, 1), c(2, 1, 0))) {
      oracle <- dense_model_fit(space, cfg)
      got <- log_marg_lik(space, cfg)
      expect_false(oracle$aliased)
      expect_lt(abs(got - oracle$value), 1e-9 * abs(oracle$value),
                label = paste(prior, paste(cfg, collapse = "")))
    }
    models <- search_exhaustive(space, progress = FALSE)
    full <- models[models$f == 1 & models$g == 1 & models$x1 > 0, ]
    for (i in seq_len(nrow(full))) {
      cfg <- unlist(full[i, space$covariates])
      expect_equal(full$logMargLik[i], log_marg_lik(space, cfg), tolerance = 1e-12)
    }
  }
})
