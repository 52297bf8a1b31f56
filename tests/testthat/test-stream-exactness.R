# Two ways of doing less work in an enumeration that must not move a bit of
# its results: the log-sum-exp accumulators pass by terms too small to change
# their sums, and covariates without a spline basis carry NULL in the native
# data list instead of a zero matrix.

quiet <- function(expr) suppressMessages(suppressWarnings(expr))

# Strong effects at n = 1e5: the log posteriors of the models span tens of
# thousands of log units, so most models land far below the best.
spread_data <- function(n = 1e5) {
  set.seed(2801)
  X <- matrix(rnorm(n * 6), n, 6)
  d <- data.frame(X)
  names(d) <- paste0("x", 1:6)
  d$flag <- as.numeric(X[, 6] > 0.3)
  d$f <- factor(sample(c("a", "b", "c"), n, TRUE))
  d$y <- 3 * X[, 1] - 2 * X[, 2] + sin(2 * X[, 3]) * 2 + 1.5 * d$flag +
    (d$f == "b") + 0.05 * X[, 4] + rnorm(n)
  d$count <- stats::rpois(n, exp(0.3 * X[, 1] - 0.2 * X[, 2] + 0.4 * d$flag))
  d
}

test_that("skipping negligible terms leaves every search table identical", {
  skip_unless_test_build()
  d <- spread_data()
  cases <- list(
    list(name = "linear", formula = y ~ x1 + x2 + x3 + x4 + x5, degrees = 0:1),
    list(name = "splines", formula = y ~ x1 + x2 + x3 + x4, degrees = 0:3),
    list(name = "0/1 and factor", formula = y ~ x1 + x2 + x3 + flag + f, degrees = 0:2)
  )
  on.exit(.Call("cpp_setAccumulatorSkips", TRUE, PACKAGE = "quillmoor"), add = TRUE)
  for (case in cases) {
    space <- suppressWarnings(model_space(case$formula, d, degrees = case$degrees))
    expect_true(.Call("cpp_setAccumulatorSkips", FALSE, PACKAGE = "quillmoor"))
    all_terms <- suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                                    progress = FALSE))
    expect_false(.Call("cpp_setAccumulatorSkips", TRUE, PACKAGE = "quillmoor"))
    skipping <- suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                                   progress = FALSE))
    # A spread far beyond the window of the scaled sums.
    expect_gt(diff(range(all_terms$logMargLik)), 20000)
    expect_identical(skipping, all_terms, info = case$name)
  }
  # A generalised space, smaller (each model is fitted).
  small <- d[1:3000, ]
  glm_space <- quiet(model_space(count ~ x1 + x2 + x3 + flag + f, small,
                                 family = stats::poisson(), degrees = 0:2, basis_dim = 5,
                                 control = glm_options(verbose = FALSE)))
  .Call("cpp_setAccumulatorSkips", FALSE, PACKAGE = "quillmoor")
  all_terms <- suppressWarnings(search_exhaustive(glm_space, model_prior = "uniform",
                                                  progress = FALSE))
  .Call("cpp_setAccumulatorSkips", TRUE, PACKAGE = "quillmoor")
  expect_identical(suppressWarnings(search_exhaustive(glm_space, model_prior = "uniform",
                                                      progress = FALSE)),
                   all_terms)
  expect_error(.Call("cpp_setAccumulatorSkips", NA, PACKAGE = "quillmoor"), "TRUE or FALSE")
})

# The space as it was built with a zero matrix for every covariate without a
# basis (one matrix shared by all of them).
with_zero_bases <- function(space) {
  d <- space$data
  absent <- vapply(d$Z.list, is.null, TRUE)
  if (any(absent)) d$Z.list[absent] <- list(matrix(0, d$nObs, d$dimSplineBasis))
  space$data <- d
  space
}

test_that("covariates without a basis give the results of zero bases", {
  d <- spread_data(400)
  d$y <- d$y / 3 + rnorm(400)
  gaussian_cases <- list(
    list(name = "linear", formula = y ~ x1 + x2 + x3 + x4, degrees = 0:1),
    list(name = "splines", formula = y ~ x1 + x2 + x3, degrees = 0:3),
    list(name = "0/1 and factor", formula = y ~ x1 + x2 + flag + f, degrees = 0:3),
    list(name = "factor, indicators", formula = y ~ x1 + flag + f, degrees = 0:2,
         factors = "indicators")
  )
  families <- list(gaussian = stats::gaussian(), poisson = stats::poisson())
  for (fam in names(families)) {
    for (case in gaussian_cases) {
      formula <- if (fam == "poisson") stats::update(case$formula, count ~ .) else case$formula
      space <- quiet(model_space(formula, d, family = families[[fam]], degrees = case$degrees,
                                 basis_dim = 5,
                                 factors = if (is.null(case$factors)) "grouped" else case$factors,
                                 control = if (fam != "gaussian") glm_options(verbose = FALSE)))
      info <- paste(fam, case$name)
      absent <- vapply(space$data$Z.list, is.null, TRUE)
      # Every covariate that cannot be smooth (and all of a linear grid) has
      # no basis; the others have theirs.
      expect_identical(absent, !space$data$continuous | max(case$degrees) < 2, info = info)
      old <- with_zero_bases(space)
      expect_identical(suppressWarnings(search_exhaustive(space, progress = FALSE)),
                       suppressWarnings(search_exhaustive(old, progress = FALSE)), info = info)
      chain <- function(s) {
        set.seed(5)
        suppressWarnings(search_stochastic(s, chain_length = 300, n_cache = 20,
                                           progress = FALSE))
      }
      expect_identical(chain(space), chain(old), info = info)
    }
  }
})

test_that("the design centred column by column is the centred copy of the raw design", {
  set.seed(9)
  n <- 257
  contrasts <- stats::model.matrix(~ f, data.frame(f = factor(sample(letters[1:4], n, TRUE))))[, -1]
  plain <- list(
    a = list(name = "a", x = rnorm(n, 1e3, 1e-2)),
    i = list(name = "i", x = sample(1:40, n, TRUE)),
    l = list(name = "l", x = runif(n) > 0.4),
    z = list(name = "z", x = as.numeric(runif(n) > 0.7)),
    f = list(name = "f", x = contrasts),
    u = list(name = "u", x = unname(cbind(rnorm(n), rnorm(n))))
  )
  cases <- list(all = plain, one = plain["a"], factor = plain["f"], unnamed = plain["u"])
  expect_centring_as_in_r(cases, n)
})
