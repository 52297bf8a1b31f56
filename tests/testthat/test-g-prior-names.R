# The prior on g by name: "hyper-g" and "hyper-g/n" only, on every path that
# reads a name, natively and in model_space(); and one class of space$g_prior
# in both kinds of space.

test_that("an unknown name of the prior on g is an error on every native path", {
  bad <- native_data(n = 30, n_covs = 2, g_prior = "hyper-g/N")
  configs <- matrix(c(0L, 1L, 0L, 2L), ncol = 2)
  opts <- list(startModel = c(0, 0), chainlength = 20L, nCache = 10L, nModels = 3L)
  calls <- list(
    cpp_logMargLik = function(d) .Call("cpp_logMargLik", c(1, 0), d, PACKAGE = "quillmoor"),
    cpp_exhaustive = function(d) {
      .Call("cpp_exhaustive", with_tcrossprod(d), "dependent", configs, PACKAGE = "quillmoor")
    },
    cpp_exhaustive2 = function(d) {
      .Call("cpp_exhaustive2", d, "dependent", configs, PACKAGE = "quillmoor")
    },
    cpp_stochSearch = function(d) {
      .Call("cpp_stochSearch", d, "dependent", opts, PACKAGE = "quillmoor")
    },
    cpp_searchExhaustive = function(d) {
      .Call("cpp_searchExhaustive", "normal", d, "dependent", configs, NULL, FALSE, PACKAGE = "quillmoor")
    },
    cpp_searchStochastic = function(d) {
      .Call("cpp_searchStochastic", "normal", d, "dependent", opts, NULL, FALSE, PACKAGE = "quillmoor")
    },
    cpp_streamRange = function(d) {
      .Call("cpp_streamRange", "normal", d, "dependent", c(0, 4), 4, NULL, NULL, PACKAGE = "quillmoor")
    }
  )
  message <- '"gPrior" must be "hyper-g" or "hyper-g/n", not "hyper-g/N"'
  for (name in names(calls)) {
    expect_error(utils::capture.output(calls[[name]](bad)), message, fixed = TRUE,
                 info = name)
    # The same call with a known name runs: the error is the name's.
    for (prior in c("hyper-g", "hyper-g/n")) {
      good <- native_data(n = 30, n_covs = 2, g_prior = prior)
      expect_no_error(utils::capture.output(calls[[name]](good)), message = name)
    }
  }
  expect_error(.Call("cpp_logZDensityNormal", 0, 30, 2, 0.5, "hyper-g/N", PACKAGE = "quillmoor"),
               '"prior" must be "hyper-g" or "hyper-g/n", not "hyper-g/N"', fixed = TRUE)
  expect_error(.Call("cpp_logZDensityNormal", 0, 30, 2, 0.5, "", PACKAGE = "quillmoor"),
               '"prior" must be "hyper-g" or "hyper-g/n", not ""', fixed = TRUE)
})

test_that("an unknown name of the prior on g is an error in the probe of the Bayes factor", {
  skip_unless_test_build()
  for (method in c("classic", "integral", "rule", "laplace")) {
    expect_error(.Call("cpp_logBayesFactor", 30, 2, 0.5, "hyper-g/N", method,
                       PACKAGE = "quillmoor"),
                 '"prior" must be "hyper-g" or "hyper-g/n", not "hyper-g/N"', fixed = TRUE,
                 info = method)
  }
})

test_that("model_space() refuses an unknown name for both kinds of response", {
  set.seed(2)
  d <- data.frame(x = runif(40), f = factor(rep(c("a", "b"), 20)))
  d$y <- d$x + rnorm(40)
  d$b <- as.integer(d$y > median(d$y))
  expect_error(model_space(y ~ x + f, d, g_prior = "hyper-g/N"),
               '`g_prior` must be "hyper-g/n" or "hyper-g"', fixed = TRUE)
  expect_error(model_space(b ~ x + f, d, family = binomial(), g_prior = "hyper-g/N"),
               "`g_prior` must be made by", fixed = TRUE)
})

test_that("space$g_prior is the prior object in both kinds of space", {
  set.seed(3)
  n <- 50
  d <- data.frame(x = runif(n), z = rnorm(n), f = factor(rep(c("a", "b"), n / 2)))
  d$y <- sin(2 * pi * d$x) + 0.3 * d$z + rnorm(n, sd = 0.5)
  d$b <- as.integer(d$y > median(d$y))
  cases <- list(
    list(family = gaussian(), g_prior = NULL, degrees = 0:1, want = prior_hypergn(4, n), name = "hyper-g/n"),
    list(family = gaussian(), g_prior = "hyper-g", degrees = 0:3, want = prior_hyperg(4), name = "hyper-g"),
    list(family = gaussian(), g_prior = prior_hypergn(4, n), degrees = 0:3, want = prior_hypergn(4, n),
         name = "hyper-g/n"),
    list(family = binomial(), g_prior = NULL, degrees = 0:1, want = prior_hypergn(4, n)),
    list(family = binomial(), g_prior = "hyper-g", degrees = 0:3, want = prior_hyperg(4)),
    list(family = binomial(), g_prior = prior_invgamma(0.01, 0.01), degrees = 0:3,
         want = prior_invgamma(0.01, 0.01))
  )
  for (case in cases) {
    response <- if (identical(case$family$family, "gaussian")) "y" else "b"
    space <- model_space(stats::as.formula(paste(response, "~ x + z + f")), d,
                         family = case$family, degrees = case$degrees, basis_dim = 4,
                         g_prior = case$g_prior)
    info <- paste(case$family$family, describe_g_prior(case$want), max(case$degrees))
    expect_identical(space$g_prior, case$want, info = info)
    if (!is.null(case$name)) {
      # The native data list names the same prior.
      expect_identical(space$data$gPrior, case$name, info = info)
    } else {
      expect_identical(space$data$gPrior, case$want, info = info)
    }
  }
  # A normal space takes a = 4 only, and hyper-g/n with its own n.
  expect_error(model_space(y ~ x + z, d, g_prior = prior_hypergn(4, n + 1)),
               "supports hyper-g (a = 4) and hyper-g/n", fixed = TRUE)
  expect_error(model_space(y ~ x + z, d, g_prior = prior_hyperg(3)),
               "supports hyper-g (a = 4) and hyper-g/n", fixed = TRUE)
})
