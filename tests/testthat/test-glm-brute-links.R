# The default marginal likelihood of generalised models with a spline term
# against a brute-force integral (importance sampling over the coefficients
# at each z, the trapezoid rule in z: brute_log_marg_is, helper-glm-brute.R),
# for the logit, probit, cloglog and log (Poisson) links.

links_case <- function(link, n, seed) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- rnorm(n)
  family <- if (link == "poisson") poisson() else binomial(link)
  eta <- 0.3 * cos(2 * x1) + 0.6 * x1 - 0.5 * x2
  y <- if (link == "poisson") rpois(n, exp(0.5 + eta)) else rbinom(n, 1, family$linkinv(eta))
  # A smooth term of x1 with three basis functions, and x2 linear.
  Z <- list(cbind(cos(pi * x1), sin(pi * x1), cos(2 * pi * x1)), NULL)
  list(data = glm_native_data(y, cbind(x1, x2), family, Z = Z, d = 3), family = family)
}

test_that("every link is within 0.04 log units of brute force at n = 50 and 0.02 at n = 100", {
  cases <- expand.grid(link = c("logit", "probit", "cloglog", "poisson"), n = c(50, 100),
                       stringsAsFactors = FALSE)
  options <- function(...) unclass(glm_options(verbose = FALSE, ...))
  errors <- matrix(NA_real_, nrow(cases), 3,
                   dimnames = list(NULL, c("default", "uncorrected", "expected")))
  for (i in seq_len(nrow(cases))) {
    cs <- links_case(cases$link[i], cases$n[i], seed = i)
    config <- c(3, 1)
    truth <- brute_log_marg_is(cs$data, cs$family, config)
    errors[i, ] <- c(
      glm_lml(config, cs$data, options()),
      glm_lml(config, cs$data, options(higher_order_correction = FALSE)),
      glm_lml(config, cs$data, options(information = "expected"))) - truth
    label <- paste(cases$link[i], cases$n[i])
    expect_lt(abs(errors[i, "default"]), if (cases$n[i] < 100) 0.04 else 0.02, label = label)
  }
  # The correction matters: without it the error is larger on every link
  # at n = 50.
  small <- cases$n == 50
  expect_true(all(abs(errors[small, "uncorrected"]) > abs(errors[small, "default"])))
  # The expected information leaves the non-canonical links biased low, by
  # far more than the tolerance somewhere; on the canonical links the two
  # computations differ only in the form of the correction.
  noncanonical <- cases$link %in% c("probit", "cloglog")
  expect_gt(max(-errors[noncanonical, "expected"]), 0.05)
  expect_lt(max(abs(errors[!noncanonical, "expected"])), 0.04)
})

# The same kind of data with a three-level factor: "linear" fits x1 and x2
# linearly in a space of degrees 0:1, "factor" a spline term of x1 beside the
# factor's two indicator columns.
links_factor_case <- function(link, n, seed, model) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- rnorm(n)
  level <- sample(3, n, replace = TRUE)
  family <- if (link == "poisson") poisson() else binomial(link)
  eta <- 0.3 * cos(2 * x1) + 0.6 * x1 - 0.5 * x2 + c(0, 0.5, -0.4)[level]
  y <- if (link == "poisson") rpois(n, exp(0.5 + eta)) else rbinom(n, 1, family$linkinv(eta))
  basis <- cbind(cos(pi * x1), sin(pi * x1), cos(2 * pi * x1))
  switch(model,
    linear = list(data = glm_native_data(y, cbind(x1, x2), family, degrees = 0:1),
                  family = family, config = c(1, 1)),
    factor = list(data = glm_native_data(y, cbind(x1, level == 2, level == 3), family,
                                         Z = list(basis, NULL, NULL), d = 3),
                  family = family, config = c(4, 1, 1)))
}

test_that("linear terms and a factor beside a spline are within the target of brute force on every link", {
  # The spline term beside a linear one is the table of the first test.
  cases <- expand.grid(link = c("logit", "probit", "cloglog", "poisson"), n = c(50, 100),
                       model = c("linear", "factor"), stringsAsFactors = FALSE)
  options <- unclass(glm_options(verbose = FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- links_factor_case(cases$link[i], cases$n[i], seed = 40 + i, cases$model[i])
    error <- glm_lml(cs$config, cs$data, options) -
      brute_log_marg_is(cs$data, cs$family, cs$config)
    expect_lt(abs(error), if (cases$n[i] < 100) 0.04 else 0.02,
              label = paste(cases$link[i], cases$n[i], cases$model[i]))
  }
})

test_that("the brute-force integral is stable in its sample and agrees with a product rule", {
  # One covariate: the 24 x 24 Gauss-Hermite product rule of brute_log_marg
  # is an independent check of the importance sampling.
  set.seed(3)
  n <- 40
  x <- rnorm(n)
  for (family in list(binomial("probit"), poisson())) {
    y <- if (family$family == "binomial") rbinom(n, 1, family$linkinv(0.3 + 0.8 * x))
         else rpois(n, exp(0.2 + 0.5 * x))
    d <- glm_native_data(y, cbind(x), family)
    product <- brute_log_marg(d, family)
    expect_lt(abs(brute_log_marg_is(d, family, 1) - product), 0.003, label = family$link)
    expect_lt(abs(brute_log_marg_is(d, family, 1, seed = 2) - product), 0.003,
              label = family$link)
  }
})

test_that("the brute-force integral agrees with a product rule over three and four coefficients", {
  # Skewed cloglog posteriors at n = 50: two linear terms (3 coefficients)
  # and one linear term with a factor's two indicators (4 coefficients).
  for (seed in 1:2) {
    set.seed(60 + seed)
    n <- 50
    x1 <- runif(n, -1, 1)
    x2 <- rnorm(n)
    level <- sample(3, n, replace = TRUE)
    family <- binomial("cloglog")
    y <- rbinom(n, 1, family$linkinv(0.6 * x1 - 0.5 * x2 + c(0, 0.5, -0.4)[level]))
    spaces <- list(list(X = cbind(x1, x2), config = c(1, 1), k = 12),
                   list(X = cbind(x1, level == 2, level == 3), config = c(1, 1, 1), k = 8))
    for (s in spaces) {
      d <- glm_native_data(y, s$X, family, degrees = 0:1)
      product <- brute_log_marg_gh(d, family, s$config, k = s$k)
      expect_lt(abs(brute_log_marg_is(d, family, s$config, seed = seed) - product), 0.004,
                label = paste(seed, length(s$config)))
    }
  }
})

test_that("the cubic term taken from a nearby value of z changes the density by little", {
  # 400 rows and 29 coefficients: the cubic term of the correction is formed
  # at values of z at least 1 apart, its ratio to q reused in between.
  set.seed(11)
  n <- 400
  X <- matrix(runif(n * 4, -1, 1), n)
  Z <- lapply(1:4, function(j) outer(X[, j], 1:6, function(x, k) cos(k * pi * x)))
  for (family in list(binomial(), binomial("cloglog"), poisson())) {
    eta <- 0.4 * sin(2 * X[, 1]) + 0.5 * X[, 2]
    y <- if (family$family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, family$linkinv(eta))
    d <- glm_native_data(y, X, family, Z = Z, d = 6)
    options <- unclass(glm_options(verbose = FALSE))
    config <- c(3, 2, 3, 1)
    for (z in c(1, 3, 6)) {
      alone <- glm_z_density(config, d, z, options)
      after <- glm_z_density(config, d, c(z - 0.95, z), options)[2]
      expect_lt(abs(alone - after), 1e-3, label = paste(family$link, z))
    }
  }
})

test_that("the cloglog sets of n = 50 where the expansion breaks down are within 0.04 of brute force", {
  # The spline model of the eight sets among seeds 1-60 that the corrected
  # Laplace value misses by most (0.06-0.22; on seeds 12 and 44 its terms
  # cancel to a small c): there the product rule over the coefficients
  # replaces it, with either integration over z.
  options <- function(...) unclass(glm_options(verbose = FALSE, ...))
  seeds <- c(12, 17, 22, 24, 25, 44, 46, 50)
  errors <- t(vapply(seeds, function(seed) {
    cs <- links_case("cloglog", 50, seed)
    truth <- brute_log_marg_is(cs$data, cs$family, c(3, 1))
    c(profile = glm_lml(c(3, 1), cs$data, options()),
      full = glm_lml(c(3, 1), cs$data, options(integration = "full")),
      expansion = glm_lml(c(3, 1), cs$data, options(coefficient_quadrature = FALSE))) - truth
  }, numeric(3)))
  for (k in seq_along(seeds)) {
    expect_lt(abs(errors[k, "profile"]), 0.04, label = paste("profile, seed", seeds[k]))
    expect_lt(abs(errors[k, "full"]), 0.04, label = paste("full, seed", seeds[k]))
  }
  expect_gt(max(abs(errors[, "expansion"])), 0.15)
  expect_gt(sum(abs(errors[, "expansion"]) > 0.04), 6)
})

test_that("the quadrature over the coefficients draws no random numbers and leaves large n alone", {
  cs <- links_case("cloglog", 50, 22)
  options <- unclass(glm_options(verbose = FALSE))
  set.seed(5)
  before <- .Random.seed
  first <- glm_lml(c(3, 1), cs$data, options)
  expect_identical(.Random.seed, before)
  expect_identical(glm_lml(c(3, 1), cs$data, options), first)
  expect_false(identical(first, glm_lml(c(3, 1), cs$data,
                                        unclass(glm_options(verbose = FALSE,
                                                            coefficient_quadrature = FALSE)))))
  # At n = 500 the correction's terms are small and the rule too costly:
  # the value is the corrected Laplace value, bit for bit, on every link and
  # with both integrations.
  for (link in c("logit", "probit", "cloglog", "poisson")) {
    cs <- links_case(link, 500, 7)
    for (integration in c("profile", "full")) {
      on <- unclass(glm_options(verbose = FALSE, integration = integration))
      off <- unclass(glm_options(verbose = FALSE, integration = integration,
                                 coefficient_quadrature = FALSE))
      for (config in list(c(3, 1), c(1, 1))) {
        expect_identical(glm_lml(config, cs$data, on), glm_lml(config, cs$data, off),
                         label = paste(link, integration, config[1]))
      }
    }
  }
})

test_that("a fit that plain IWLS overshoots converges with shortened steps", {
  # Seed 49: from z = 4 on, plain IWLS steps overshoot and never settle (the
  # unconverged values lay hundreds of log units off); steps halved until
  # the log posterior does not fall reach the mode, so both integrations
  # come out as accurate there as on the other seeds.
  cs <- links_case("cloglog", 50, 49)
  truth <- brute_log_marg_is(cs$data, cs$family, c(3, 1))
  profile <- glm_lml(c(3, 1), cs$data, unclass(glm_options(verbose = FALSE)))
  full <- glm_lml(c(3, 1), cs$data, unclass(glm_options(verbose = FALSE, integration = "full")))
  expect_lt(abs(profile - truth), 0.04)
  expect_lt(abs(full - truth), 0.02)
})
