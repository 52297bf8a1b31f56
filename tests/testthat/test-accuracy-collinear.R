# Nearly collinear linear columns: a model is identifiable exactly where
# lm()'s QR (relative tolerance 1e-7 on the pivots) aliases no column, and
# its value then matches lm()'s residual sum of squares with the Bayes factor
# integrated over log g; every search gives the values log_marg_lik() gives,
# and names the models it cannot evaluate.

# y ~ x1 + x2 + x3 with x2 = x1 + delta * z (a condition number of about
# 2 / delta) and x3 independent; `alias` makes x3 = x1 - 2 x2 exactly.
collinear_data <- function(n, delta, alias = FALSE, seed = 3) {
  set.seed(seed)
  x1 <- rnorm(n)
  d <- data.frame(x1 = x1, x2 = x1 + delta * rnorm(n), x3 = rnorm(n))
  if (alias) d$x3 <- d$x1 - 2 * d$x2
  d$y <- d$x1 + 0.5 * d$x3 + rnorm(n)
  d
}

all_models <- function(space) quillmoor:::enumerate_models(space)

# Each model of the space against the dense oracle: NaN exactly where lm.fit
# aliases a column, else the same value.
expect_models_match_oracle <- function(space, tolerance, info) {
  configs <- all_models(space)
  for (i in seq_len(nrow(configs))) {
    cfg <- configs[i, ]
    oracle <- dense_model_fit(space, cfg)
    got <- suppressWarnings(log_marg_lik(space, cfg))
    label <- paste(info, paste(cfg, collapse = ""))
    expect_identical(is.nan(got), oracle$aliased, label = label)
    if (!oracle$aliased) {
      expect_lt(abs(got - oracle$value), tolerance * max(1, abs(oracle$value)), label = label)
    }
  }
}

# The three ways of searching give the values of log_marg_lik() and warn of
# the models that cannot be evaluated.
expect_searches_match <- function(space, n_bad, info) {
  configs <- all_models(space)
  direct <- suppressWarnings(apply(configs, 1, function(cfg) log_marg_lik(space, cfg)))
  key <- function(m) apply(as.matrix(m[space$covariates]), 1, paste, collapse = "-")
  want <- setNames(direct, key(as.data.frame(configs)))
  runs <- list(
    streamed = observed(search_exhaustive(space, progress = FALSE)),
    given = observed(search_exhaustive(space, models = configs, progress = FALSE)),
    chain = {
      set.seed(1)
      observed(search_stochastic(space, chain_length = 400, progress = FALSE))
    })
  for (way in names(runs)) {
    models <- runs[[way]]$value
    got <- models$logMargLik
    ref <- unname(want[key(models)])
    label <- paste(info, way)
    expect_identical(is.nan(got), is.nan(ref), label = label)
    expect_lt(max(abs(got - ref), na.rm = TRUE), 1e-9 * max(abs(ref), na.rm = TRUE),
              label = label)
    if (way != "chain") {
      if (n_bad > 0) {
        expect_true(any(grepl(sprintf("^%d of %d models could not be evaluated: %d with a singular design",
                                      n_bad, nrow(configs), n_bad), runs[[way]]$warnings)),
                    label = label)
      } else {
        expect_false(any(grepl("could not be evaluated", runs[[way]]$warnings)), label = label)
      }
    }
  }
}

collinear_cases <- expand.grid(n = c(100, 3000), delta = c(2e-5, 2e-6, 2e-7, 2e-9),
                               prior = c("hyper-g/n", "hyper-g"), stringsAsFactors = FALSE)

test_that("near-collinear linear columns are identifiable where lm() finds no alias", {
  for (i in seq_len(nrow(collinear_cases))) {
    cs <- collinear_cases[i, ]
    d <- collinear_data(cs$n, cs$delta)
    fit <- lm(y ~ x1 + x2 + x3, d)
    info <- sprintf("n = %d, delta = %g (kappa %.2g), %s", cs$n, cs$delta,
                    kappa(model.matrix(fit), exact = TRUE), cs$prior)
    space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:1, g_prior = cs$prior)
    # down to delta = 2e-7 lm() keeps x2; at 2e-9 it aliases it
    aliased <- anyNA(coef(fit))
    expect_identical(aliased, cs$delta < 1e-7, label = info)
    full <- c(x1 = 1, x2 = 1, x3 = 1)
    if (aliased) {
      expect_warning(value <- log_marg_lik(space, full),
                     "^1 of 1 models could not be evaluated: 1 with a singular design")
      expect_true(is.nan(value))
    } else {
      # the full model from lm()'s residual sum of squares
      S <- sum((d$y - mean(d$y))^2)
      W <- sum(resid(fit)^2) / S
      oracle <- -(cs$n - 1) / 2 * log(S) + oracle_log_bf(cs$n, 3, W, cs$prior)
      expect_lt(abs(log_marg_lik(space, full) - oracle), 1e-8 * abs(oracle), label = info)
    }
    expect_models_match_oracle(space, 1e-8, info)
    expect_searches_match(space, if (aliased) 2L else 0L, info)
  }
})

test_that("the reproducer of a pair 3e-6 apart is evaluated", {
  set.seed(3)
  n <- 100
  x1 <- rnorm(n)
  d <- data.frame(x1 = x1, x2 = x1 + 3e-6 * rnorm(n))
  d$y <- d$x1 + rnorm(n)
  space <- model_space(y ~ x1 + x2, d, degrees = 0:1)
  fit <- lm(y ~ x1 + x2, d)
  expect_false(anyNA(coef(fit)))
  S <- sum((d$y - mean(d$y))^2)
  oracle <- -(n - 1) / 2 * log(S) + oracle_log_bf(n, 2, sum(resid(fit)^2) / S, "hyper-g/n")
  expect_lt(abs(log_marg_lik(space, c(1, 1)) - oracle), 1e-9 * abs(oracle))
})

test_that("an exactly aliased column is still not a number, with the searches' warning", {
  d <- collinear_data(100, 1e-3, alias = TRUE)
  expect_true(anyNA(coef(lm(y ~ x1 + x2 + x3, d))))
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:1)
  expect_warning(value <- log_marg_lik(space, c(1, 1, 1)),
                 "1 with a singular design (collinear covariates); its log marginal likelihood is NaN",
                 fixed = TRUE)
  expect_true(is.nan(value))
  expect_models_match_oracle(space, 1e-8, "aliased")
  expect_searches_match(space, 1L, "aliased")
})

test_that("near-collinear columns beside splines, 0/1 covariates and factors", {
  set.seed(8)
  n <- 150
  d <- data.frame(x1 = runif(n), b = rbinom(n, 1, 0.4),
                  f = factor(sample(c("u", "v", "w"), n, replace = TRUE)))
  d$y <- sin(2 * pi * d$x1) + 0.5 * d$b + 0.3 * (d$f == "v") + rnorm(n, sd = 0.3)
  for (delta in c(1e-5, 1e-6, 1e-9)) {
    # u nearly the indicator of level v; x2 nearly x1, which may be smooth
    d$u <- (d$f == "v") + delta * rnorm(n)
    d$x2 <- d$x1 + delta * rnorm(n)
    space <- model_space(y ~ x1 + x2 + b + f + u, d, degrees = 0:3, basis_dim = 5,
                         smooth = "x1")
    info <- paste("delta", delta)
    configs <- all_models(space)
    aliased <- vapply(seq_len(nrow(configs)), function(i) {
      dense_model_fit(space, configs[i, ])$aliased
    }, logical(1))
    # the models holding x1 and x2, or f and u, alias a column only at 1e-9
    near <- (configs[, "x1"] > 0 & configs[, "x2"] > 0) | (configs[, "f"] > 0 & configs[, "u"] > 0)
    expect_identical(aliased, near & delta < 1e-7, label = info)
    expect_models_match_oracle(space, 1e-8, info)
    expect_searches_match(space, sum(aliased), info)
  }
})
