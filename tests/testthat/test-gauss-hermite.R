# The Gauss-Hermite rule of the computation options, and the options list.

test_that("the rule has the known nodes and weights", {
  known <- list(
    `1` = list(nodes = 0, weights = sqrt(pi)),
    `2` = list(nodes = c(-1, 1) / sqrt(2), weights = rep(sqrt(pi) / 2, 2)),
    `3` = list(nodes = c(-1, 0, 1) * sqrt(1.5),
               weights = sqrt(pi) * c(1, 4, 1) / 6),
    `5` = list(nodes = c(-2.0201828704560856, -0.9585724646138185, 0,
                         0.9585724646138185, 2.0201828704560856),
               weights = c(0.01995324205904591, 0.3936193231522412, 0.9453087204829419,
                           0.3936193231522412, 0.01995324205904591))
  )
  for (n in names(known)) {
    rule <- gauss_hermite(as.integer(n))
    expect_equal(rule$nodes, known[[n]]$nodes, tolerance = 1e-13, info = n)
    expect_equal(rule$weights, known[[n]]$weights, tolerance = 1e-13, info = n)
  }
})

test_that("the n-point rule integrates x^k exp(-x^2) exactly for k < 2n", {
  for (n in c(4L, 10L, 20L, 40L)) {
    rule <- gauss_hermite(n)
    expect_length(rule$nodes, n)
    expect_true(all(diff(rule$nodes) > 0))
    expect_true(all(rule$weights > 0))
    for (k in seq(0, min(2 * n - 1, 30))) {
      # integral of x^k exp(-x^2): Gamma((k + 1) / 2) for even k, 0 for odd k
      exact <- if (k %% 2 == 0) gamma((k + 1) / 2) else 0
      terms <- rule$weights * rule$nodes^k
      value <- sum(terms)
      # An odd moment cancels terms of up to 1e10 (k = 29, n = 40): its
      # rounding error scales with them, not with the exact value 0.
      expect_lt(abs(value - exact), 1e-10 * max(1, exact, sum(abs(terms))),
                label = sprintf("error of the moment k = %d with n = %d", k, n))
    }
  }
  # A smooth non-polynomial: integral of cos(x) exp(-x^2) = sqrt(pi) exp(-1/4)
  rule <- gauss_hermite(20)
  expect_equal(sum(rule$weights * cos(rule$nodes)), sqrt(pi) * exp(-0.25), tolerance = 1e-14)
})

test_that("glm_options builds the list the native code reads", {
  opts <- glm_options(n_gauss_hermite = 7, higher_order_correction = TRUE,
                      verbose = FALSE, debug = TRUE)
  expect_identical(names(unclass(opts)),
                   c("verbose", "debug", "nGaussHermite", "gaussHermite", "useOpenMP",
                     "higherOrderCorrection", "screenMargin", "observedInformation",
                     "profileIntegration", "coefficientQuadrature"))
  expect_identical(opts$nGaussHermite, 7L)
  expect_identical(opts$gaussHermite, gauss_hermite(7))
  expect_identical(names(opts$gaussHermite), c("nodes", "weights"))
  expect_identical(c(opts$verbose, opts$debug, opts$useOpenMP, opts$higherOrderCorrection),
                   c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(glm_options()$nGaussHermite, 20L)
  # The correction is on by default, with the observed information.
  expect_true(glm_options()$higherOrderCorrection)
  expect_true(glm_options()$observedInformation)
  expect_false(glm_options(information = "expected")$observedInformation)
  expect_true(glm_options()$coefficientQuadrature)
  expect_false(glm_options(coefficient_quadrature = FALSE)$coefficientQuadrature)
  expect_error(glm_options(coefficient_quadrature = NA), "coefficient_quadrature")
})

test_that("bad options are errors naming the argument", {
  expect_error(glm_options(n_gauss_hermite = 0), "`n_gauss_hermite`")
  expect_error(glm_options(n_gauss_hermite = 2.5), "`n_gauss_hermite`")
  expect_error(glm_options(verbose = NA), "`verbose` must be TRUE or FALSE")
  for (bad in list("fisher", NA_character_, 1, character())) {
    expect_error(glm_options(information = bad), "`information` must be", info = deparse(bad))
  }
  expect_error(glm_options(debug = "yes"), "`debug` must be TRUE or FALSE")
  expect_error(glm_options(higher_order_correction = 1), "`higher_order_correction`")
  expect_error(gauss_hermite(-1), "`n`")
})

test_that("rule sizes beyond the cap are refused at once", {
  cases <- list(
    list(quote(gauss_hermite(2147483647)), "`n`.*at most 10,000"),
    list(quote(gauss_hermite(10001)), "`n`.*at most 10,000"),
    list(quote(glm_options(n_gauss_hermite = 2147483647)), "`n_gauss_hermite`.*at most 10,000")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("large rules stay finite and keep their moments", {
  for (n in c(1000L, 4000L)) {
    rule <- gauss_hermite(n)
    expect_length(rule$nodes, n)
    expect_true(all(is.finite(rule$nodes)) && all(is.finite(rule$weights)))
    expect_true(all(rule$weights >= 0) && all(diff(rule$nodes) > 0))
    expect_identical(rule$nodes, -rev(rule$nodes))
    # integral of exp(-x^2) and of x^2 exp(-x^2), and of cos(x) exp(-x^2)
    expect_equal(sum(rule$weights), sqrt(pi), tolerance = 1e-12)
    expect_equal(sum(rule$weights * rule$nodes^2), sqrt(pi) / 2, tolerance = 1e-12)
    expect_equal(sum(rule$weights * cos(rule$nodes)), sqrt(pi) * exp(-0.25), tolerance = 1e-12)
  }
  # The outermost weights underflow to 0: those nodes add nothing, and a
  # marginal likelihood with many nodes stays finite and close to 20 nodes.
  expect_true(any(gauss_hermite(4000)$weights == 0))
  set.seed(2)
  d <- data.frame(x = rnorm(60))
  d$y <- rbinom(60, 1, plogis(0.5 * d$x))
  many <- model_space(y ~ x, d, family = binomial(), degrees = 0:1,
                      control = glm_options(n_gauss_hermite = 2000, integration = "full"))
  few <- model_space(y ~ x, d, family = binomial(), degrees = 0:1,
                     control = glm_options(integration = "full"))
  expect_true(is.finite(log_marg_lik(many, c(x = 1))))
  expect_equal(log_marg_lik(many, c(x = 1)), log_marg_lik(few, c(x = 1)), tolerance = 1e-6)
})
