# The profile integration of the z density (the default of glm_options():
# one IWLS fit, the closed-form z profile of the quadratic log-likelihood,
# the exact density at three values of z) against the full integration
# (the exact density at every Gauss-Hermite node) and brute force, on a
# table of links, sample sizes, splines, 0/1 and factor covariates, counts
# with large means, binomials with many trials and near separation.

test_that("the profile value is within a few thousandths of the full integration", {
  cases <- profile_cases()
  worst <- 0
  for (cs in cases) {
    p <- glm_diagnostics(cs$config, cs$data, profile_options())
    f <- glm_diagnostics(cs$config, cs$data, profile_options(integration = "full"))
    n <- cs$data$nObs
    expect_lt(abs(p$logMargLik - f$logMargLik), if (n < 100) 0.012 else 0.007,
              label = cs$label)
    # A few values of z against about 25: the profile really ran.
    expect_lte(p$nZValues, 6, label = cs$label)
    expect_gte(f$nZValues, 20, label = cs$label)
    # The mode and variance of z agree with the full integration's.
    expect_lt(abs(p$zMode - f$zMode), 0.1 * sqrt(f$zVar) + 0.01, label = cs$label)
    expect_lt(abs(log(p$zVar / f$zVar)), 0.1, label = cs$label)
    worst <- max(worst, abs(p$logMargLik - f$logMargLik))
  }
  expect_gt(worst, 0)  # the two computations are distinct
})

test_that("the profile value is within 0.02 log units of brute force on the hard cases", {
  cases <- profile_cases()
  labels <- c("poisson means e^4 n=100", "binomial 100 trials n=60", "near separation n=200",
              "cloglog n=500 3,1", "logit factor n=200")
  for (cs in cases[vapply(cases, `[[`, "", "label") %in% labels]) {
    truth <- brute_log_marg_is(cs$data, cs$family, cs$config)
    value <- glm_lml(cs$config, cs$data, profile_options())
    expect_lt(abs(value - truth), if (cs$data$nObs < 100) 0.04 else 0.02, label = cs$label)
  }
})

test_that("the native default without the element is the full integration", {
  cs <- profile_cases()[[3]]
  options <- profile_options()
  full <- glm_lml(cs$config, cs$data, profile_options(integration = "full"))
  options$profileIntegration <- NULL
  expect_identical(glm_lml(cs$config, cs$data, options), full)
  expect_false(identical(glm_lml(cs$config, cs$data, profile_options()), full))
})

test_that("glm_options() checks and passes the integration", {
  expect_true(glm_options()$profileIntegration)
  expect_false(glm_options(integration = "full")$profileIntegration)
  expect_error(glm_options(integration = "exact"), "integration")
  expect_error(glm_options(integration = NA_character_), "integration")
})

test_that("searches give the inclusion probabilities of the full integration", {
  set.seed(5)
  n <- 150
  d <- data.frame(x1 = runif(n), x2 = rnorm(n), x3 = rnorm(n), b = rbinom(n, 1, 0.5),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  eta <- -0.2 + sin(2 * d$x1) + 0.6 * d$x2 + 0.5 * d$b
  d$y <- rbinom(n, 1, plogis(eta))
  d$count <- rpois(n, exp(1 + 0.4 * d$x2 - 0.3 * d$b))
  spaces <- list(
    linear = list(y ~ x1 + x2 + x3 + b, binomial(), 0:1),
    splines = list(y ~ x1 + x2 + x3, binomial(), 0:3),
    factors = list(y ~ x1 + x2 + b + f, binomial("probit"), 0:2),
    poisson = list(count ~ x1 + x2 + x3 + b + f, poisson(), 0:2))
  for (name in names(spaces)) {
    s <- spaces[[name]]
    run <- function(integration) {
      space <- suppressWarnings(model_space(s[[1]], d, family = s[[2]], degrees = s[[3]],
                                            basis_dim = 4,
                                            control = glm_options(verbose = FALSE,
                                                                  integration = integration)))
      suppressWarnings(search_exhaustive(space, progress = FALSE))
    }
    a <- run("profile")
    b <- run("full")
    # Every model took the profile path (a few values of z), none fell
    # back to the full integration.
    used <- attr(a, "diagnostics")$nZValues > 0
    expect_lte(max(attr(a, "diagnostics")$nZValues[used]), 6, label = name)
    expect_gte(min(attr(b, "diagnostics")$nZValues[used]), 20, label = name)
    ia <- inclusion_probs(a)
    ib <- inclusion_probs(b)
    expect_lt(max(abs(ia$included - ib$included)), 0.005, label = name)
    covs <- setdiff(names(a), c("logMargLik", "logPrior", "post", "hits"))
    key <- function(m) apply(as.matrix(m[covs]), 1, paste, collapse = ",")
    expect_lt(max(abs(a$logMargLik - b$logMargLik[match(key(a), key(b))])), 0.012,
              label = name)
  }
})
