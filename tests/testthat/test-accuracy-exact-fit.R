# Responses that a model fits exactly or almost exactly: the models that fit
# get the posterior mass, with values checked against the limit of the Bayes
# factor as 1 - R2 -> 0 (computed here by hand) and, for near-exact fits,
# against direct integration over log g.

# log Bayes factor (a = 4) for 1 - R2 = W -> 0. With u = W g the integral
# over g tends to W^-((n + 1 - p - a)/2) times a beta function:
#   hyper-g:   ((a - 2)/2) B((n + 1 - p - a)/2, (p + a)/2 - 1),
#   hyper-g/n: the same times n^(a/2 - 1), since (1 + g/n)^(-a/2) ~ (g/n)^(-a/2).
# The corrections are of relative order n W.
limit_log_bf <- function(n, p, W, prior, a = 4) {
  k <- (n + 1 - p - a) / 2
  log((a - 2) / 2) - k * log(W) + lbeta(k, (p + a) / 2 - 1) +
    if (prior == "hyper-g/n") (a / 2 - 1) * log(n) else 0
}

# log of the integral over t = log g of the Bayes factor's integrand.
integral_log_bf <- function(n, p, W, prior, a = 4) {
  s <- if (prior == "hyper-g/n") n else 1
  log_integral_around_peak(log_bf_integrand(n, p, W, prior, a),
                           c(-20, 20 - log(W) + log(s)), rel.tol = 1e-12)
}

exact_data <- function(noise, n = 150, seed = 51) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n))
  d$y <- 1 + 2 * d$x1 + noise * rnorm(n)
  d
}


model_row <- function(models, x1, x2) which(models$x1 == x1 & models$x2 == x2)

test_that("an exact fit gives the fitting models the mass, at the limit of the Bayes factor", {
  d <- exact_data(0)
  n <- nrow(d)
  for (prior in c("hyper-g/n", "hyper-g")) {
    expect_message(space <- model_space(y ~ x1 + x2, d, degrees = 0:1, g_prior = prior),
                   "fitted exactly")
    run <- observed(search_exhaustive(space))
    models <- run$value
    expect_length(run$warnings, 0)
    expect_false(any(grepl("singular|collinear", c(run$warnings, run$lines))))
    expect_true(all(is.finite(models$logMargLik)))
    W <- 1e-12
    S <- sum((d$y - mean(d$y))^2)
    # the two models with x1 are exact fits, evaluated at 1 - R2 = 1e-12
    hand <- c(limit_log_bf(n, 1, W, prior), limit_log_bf(n, 2, W, prior))
    got <- c(models$logMargLik[model_row(models, 1, 0)],
             models$logMargLik[model_row(models, 1, 1)]) + (n - 1) / 2 * log(S)
    expect_equal(got, hand, tolerance = 1e-8, info = prior)
    # and take the whole mass, x1 alone the most: the flat-prior posterior of
    # the two from the hand limits
    post_x1 <- 1 / (1 + exp(hand[2] - hand[1]))
    expect_equal(models$post[model_row(models, 1, 0)], post_x1, tolerance = 1e-6, info = prior)
    expect_gt(post_x1, 0.999)
    expect_lt(sum(models$post[models$x1 == 0]), 1e-100)
  }
})

test_that("with noise of 1e-13 the fitting models keep the mass", {
  d <- exact_data(1e-13)
  for (prior in c("hyper-g/n", "hyper-g")) {
    space <- suppressMessages(model_space(y ~ x1 + x2, d, degrees = 0:1, g_prior = prior))
    models <- observed(search_exhaustive(space))$value
    expect_gt(models$post[model_row(models, 1, 0)], 0.999, label = prior)
    expect_lt(sum(models$post[models$x1 == 0]), 1e-100)
  }
})

test_that("near-exact fits match the direct integral over log g", {
  skip_unless_test_build()  # cpp_logBayesFactor is a probe of test builds
  for (noise in c(1e-5, 1e-3)) {
    d <- exact_data(noise)
    n <- nrow(d)
    S <- sum((d$y - mean(d$y))^2)
    for (prior in c("hyper-g/n", "hyper-g")) {
      space <- suppressMessages(model_space(y ~ x1 + x2, d, degrees = 0:1, g_prior = prior))
      for (cfg in list(c(1, 0), c(1, 1))) {
        X <- cbind(1, as.matrix(d[, c("x1", "x2")][, cfg == 1, drop = FALSE]))
        W <- sum(stats::lm.fit(X, d$y)$residuals^2) / S
        expect_gt(W, 1e-12)
        info <- paste(noise, prior, paste(cfg, collapse = ""))
        log_bf <- integral_log_bf(n, sum(cfg), W, prior)
        # the Bayes factor at this 1 - R2 (as the rounded R2 = 1 - W gives it)
        W_seen <- 1 - (1 - W)
        expect_equal(.Call("cpp_logBayesFactor", n, sum(cfg), 1 - W, prior, "integral",
                           PACKAGE = "quillmoor"), integral_log_bf(n, sum(cfg), W_seen, prior),
                     tolerance = 1e-10, info = info)
        # the whole value: the cross-products give 1 - R2 only to about 1e-15
        # absolute (normal equations), so its relative error 1e-15 / W moves
        # the log Bayes factor by up to (n - 1) / 2 times that
        expected <- -(n - 1) / 2 * log(S) + log_bf
        allowed <- 1e-10 * abs(expected) + (n - 1) / 2 * 1e-14 / W
        expect_lt(abs(log_marg_lik(space, setNames(cfg, c("x1", "x2"))) - expected), allowed,
                  label = info)
      }
    }
  }
})

test_that("exact fits in spaces with splines, 0/1 covariates and factors", {
  set.seed(52)
  n <- 120
  d <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.5),
                  f = factor(sample(c("u", "v", "w"), n, replace = TRUE)))
  d$y <- 2 - 3 * d$x1 + 0.5 * d$b
  expect_message(space <- model_space(y ~ x1 + x2 + b + f, d, degrees = 0:3, basis_dim = 5),
                 "fitted exactly")
  run <- observed(search_exhaustive(space))
  models <- run$value
  expect_length(run$warnings, 0)
  expect_true(all(is.finite(models$logMargLik)))
  # the mass is on models with x1 and b, most of it on the smallest of them
  fits <- models$x1 >= 1 & models$b == 1
  expect_gt(sum(models$post[fits]), 1 - 1e-12)
  best <- models[which.max(models$post), ]
  expect_identical(unname(unlist(best[, space$covariates]) > 0),
                   space$covariates %in% c("x1", "b"))
  # the chain also moves among finite values only
  set.seed(3)
  chain <- observed(search_stochastic(space, chain_length = 3000))
  expect_length(chain$warnings, 0)
  top <- chain$value[which.max(chain$value$post), ]
  expect_identical(unname(unlist(top[, space$covariates]) > 0),
                   space$covariates %in% c("x1", "b"))
})

test_that("a response that is not fitted exactly gives no message", {
  d <- exact_data(0.1)
  expect_silent(model_space(y ~ x1 + x2, d, degrees = 0:1))
})

# A response with a chosen unexplained share W of the model with all four
# covariates: the fit plus noise orthogonal to the design, scaled.
near_exact_data <- function(n, W, seed = 5) {
  set.seed(seed)
  d <- data.frame(a = rnorm(n), b = rnorm(n), c = runif(n), e = rnorm(n))
  f <- 1 + d$a - 2 * d$b + d$c
  u <- resid(lm(rnorm(n) ~ a + b + c + e, d))
  d$y <- f + sqrt(W / (1 - W) * sum((f - mean(f))^2) / sum(u^2)) * u
  d
}

test_that("near-exact fits down to the cut-off match lm() with the integral over log g", {
  cases <- expand.grid(n = c(1e4, 60), W = 10^-(4:12), prior = c("hyper-g/n", "hyper-g"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    d <- near_exact_data(cs$n, cs$W)
    space <- suppressMessages(model_space(y ~ a + b + c + e, d, degrees = 0:1,
                                          g_prior = cs$prior))
    S <- sum((d$y - mean(d$y))^2)
    info <- sprintf("n = %d, 1 - R2 = %g, %s", cs$n, cs$W, cs$prior)
    direct <- numeric(0)
    for (cfg in list(c(1, 1, 1, 1), c(1, 1, 1, 0), c(1, 1, 0, 1))) {
      X <- cbind(1, as.matrix(d[, c("a", "b", "c", "e")][, cfg == 1, drop = FALSE]))
      W <- sum(stats::lm.fit(X, d$y)$residuals^2) / S
      oracle <- -(cs$n - 1) / 2 * log(S) + oracle_log_bf(cs$n, sum(cfg), W, cs$prior)
      got <- log_marg_lik(space, setNames(cfg, c("a", "b", "c", "e")))
      expect_lt(abs(got - oracle), 1e-7 + 1e-12 * abs(oracle),
                label = paste(info, paste(cfg, collapse = "")))
      direct <- c(direct, got)
    }
    # the enumeration's stack of Cholesky columns agrees with log_marg_lik()
    models <- search_exhaustive(space, progress = FALSE)
    full <- models$logMargLik[models$a == 1 & models$b == 1 & models$c == 1 & models$e == 1]
    expect_lt(abs(full - direct[1]), 1e-9 * abs(direct[1]), label = paste(info, "search"))
  }
})

test_that("near-exact fits in spaces with splines, 0/1 covariates and factors", {
  set.seed(53)
  n <- 120
  d <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.5),
                  f = factor(sample(c("u", "v", "w"), n, replace = TRUE)))
  for (noise in c(1e-4, 3e-6)) {
    d$y <- 2 - 3 * d$x1 + 0.5 * d$b + (d$f == "w") + noise * rnorm(n)
    space <- model_space(y ~ x1 + x2 + b + f, d, degrees = 0:3, basis_dim = 5)
    configs <- quillmoor:::enumerate_models(space)
    direct <- apply(configs, 1, function(cfg) log_marg_lik(space, cfg))
    fits <- lapply(seq_len(nrow(configs)), function(i) dense_model_fit(space, configs[i, ]))
    oracle <- vapply(fits, `[[`, 0, "value")
    W <- vapply(fits, `[[`, 0, "W")
    # the fitting models reach 1 - R2 of 1e-8 and 1e-11
    expect_lt(min(W), noise^2 * 1e3)
    expect_gt(min(W), 1e-12)
    # the whitened residual of the oracle is known to about 1e-15 of |y|,
    # a relative 2e-15 / sqrt(W) in its RSS
    allowed <- 1e-10 * abs(oracle) + (n - 1) / 2 * 2e-15 / sqrt(W)
    expect_true(all(abs(direct - oracle) < allowed), label = paste("noise", noise))
    models <- search_exhaustive(space, progress = FALSE)
    key <- function(m) apply(as.matrix(m), 1, paste, collapse = "-")
    got <- models$logMargLik[match(key(configs), key(models[space$covariates]))]
    expect_lt(max(abs(got - direct)), 1e-9 * max(abs(direct)), label = paste("noise", noise))
  }
})

test_that("the R layer's exact-fit cut-off is the one of the native Bayes factor", {
  skip_unless_test_build()  # the Bayes factor probe
  cut_off <- quillmoor:::exact_fit_residual()
  expect_true(is.numeric(cut_off) && length(cut_off) == 1L && cut_off > 0 && cut_off < 1e-6)
  for (prior in c("hyper-g/n", "hyper-g")) {
    bf <- .Call("cpp_logBayesFactor", 200, 3, 1 - c(0, cut_off / 2, 2 * cut_off), prior,
                "integral", PACKAGE = "quillmoor")
    # flat below the cut-off, rising above it
    expect_equal(bf[2], bf[1], tolerance = 1e-12, info = prior)
    expect_gt(bf[1] - bf[3], 1, label = prior)
  }
})

test_that("at n = 2e5 the fit from the rows is kept for 1 - R2 below 1e-3", {
  # Beyond 1e-3 the cross-products' rounding, about (16 + sqrt(n)) eps of the
  # total, is kept: the error stays within (n - 1) / 2 times its share.
  n <- 2e5
  for (W0 in c(5e-3, 1e-4, 1e-9)) {
    set.seed(9)
    d <- data.frame(a = rnorm(n), b = runif(n))
    f <- 1 + d$a - 2 * d$b
    u <- resid(lm(rnorm(n) ~ a + b, d))
    d$y <- f + sqrt(W0 / (1 - W0) * sum((f - mean(f))^2) / sum(u^2)) * u
    space <- suppressMessages(model_space(y ~ a + b, d, degrees = 0:1))
    S <- sum((d$y - mean(d$y))^2)
    W <- sum(resid(lm(y ~ a + b, d))^2) / S
    oracle <- -(n - 1) / 2 * log(S) + oracle_log_bf(n, 2, W, "hyper-g/n")
    rounding <- (n - 1) / 2 * (16 + sqrt(n)) * .Machine$double.eps / W
    allowed <- if (W < 1e-3) 1e-7 + 1e-12 * abs(oracle) else rounding
    expect_lt(abs(log_marg_lik(space, c(1, 1)) - oracle), allowed, label = paste(W0))
    models <- search_exhaustive(space, progress = FALSE)
    expect_equal(models$logMargLik[models$a == 1 & models$b == 1],
                 log_marg_lik(space, c(1, 1)), tolerance = 1e-12)
  }
})
