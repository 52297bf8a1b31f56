# Models that cannot be evaluated, errors from R callbacks, separable data,
# and faulty input to the generalised-model entry point.

base_data <- function(n = 40, seed = 4) {
  set.seed(seed)
  X <- cbind(a = rnorm(n), b = rnorm(n))
  y <- rbinom(n, 1, plogis(X %*% c(1, -0.5)))
  glm_native_data(y, X)
}

test_that("a collinear model gives NaN with the near-collinearity warnings", {
  set.seed(4)
  n <- 40
  x <- rnorm(n)
  d <- glm_native_data(rbinom(n, 1, plogis(x)), cbind(x, x2 = 2 * x))
  out <- with_console(r <- collect_warnings(glm_lml(c(1, 1), d, native_computation(20, debug = TRUE))))
  expect_true(is.nan(r$value))
  expect_gt(length(r$warnings), 0)
  expect_true(all(grepl(paste0("^for z=.*, the density value could not be computed for the ",
                               "following model:\n\nmodel with the following degrees of ",
                               "freedom:\n1 1 \n\nCheck for near-collinearity of covariates.$"),
                        r$warnings)))
  expect_match(out$console, "could not be computed because\ndpotrf got error code")
  expect_match(out$console, "getLogMargLik: Model can not be included, because\n")
  # The sub-models are fine.
  expect_true(is.finite(glm_lml(c(1, 0), d)))
})

test_that("a non-finite density value is NaN with a warning", {
  d <- base_data()
  d$gPrior <- native_g_prior("CustomGPrior", logDens = function(g) Inf)
  out <- with_console(r <- collect_warnings(glm_z_density(c(1, 0), d, 2.5, native_computation(1, debug = TRUE))))
  expect_true(is.nan(r$value))
  expect_match(r$warnings, "^for z=2.500000, the density value could not be computed")
  expect_match(out$console, "NegLogUnnormZDens\\(\\) got non-finite result -inf for z=2.5")
  expect_error(glm_z_density(c(1, 0), d, -800), "g numerically zero")
})

test_that("a non-positive variance estimate warns and uses the default", {
  d <- base_data()
  d$gPrior <- native_g_prior("CustomGPrior", logDens = function(g) log(g)^2)
  r <- collect_warnings(glm_diagnostics(c(1, 0), d))
  expect_match(r$warnings, paste0("^\nlogIntegral: Non-positive variance estimate -[0-9.]+ ",
                                  "encountered!\nProbably the optimization did not ",
                                  "converge.\nResetting to default variance$"))
  expect_identical(r$value$zVar, 15)
})

test_that("an R error in a custom prior reaches R as that error", {
  d <- base_data()
  d$gPrior <- native_g_prior("CustomGPrior", logDens = function(g) stop("my prior failed"))
  expect_error(glm_lml(c(1, 0), d), "my prior failed")
  cond <- structure(class = c("myPriorError", "error", "condition"),
                    list(message = "custom condition", call = NULL))
  d$gPrior <- native_g_prior("CustomGPrior", logDens = function(g) stop(cond))
  expect_identical(tryCatch(glm_lml(c(1, 0), d), myPriorError = function(e) "caught"), "caught")
  # The session is usable afterwards, and a working custom prior agrees with
  # the built-in one.
  d$gPrior <- native_g_prior("CustomGPrior", logDens = function(g) log(2 / 2) - 2 * log1p(g))
  custom <- glm_lml(c(1, 1), d)
  d$gPrior <- native_g_prior("HypergPrior", a = 4)
  expect_equal(custom, glm_lml(c(1, 1), d), tolerance = 1e-12)
})

test_that("separable logistic data end in a result or NaN with a warning", {
  n <- 40
  xs <- seq(-2, 2, length.out = n)
  for (X in list(cbind(xs), cbind(xs, rnorm(n)))) {
    d <- glm_native_data(as.numeric(xs > 0), X)
    out <- with_console(r <- collect_warnings(glm_lml(rep(1, ncol(X)), d, native_computation(20, debug = TRUE))))
    expect_true(is.finite(r$value) || (is.nan(r$value) && length(r$warnings) > 0))
    # The steps in z stay near the mode, where IWLS converges; at a very
    # large g it runs out of iterations, restarts once, and then takes
    # shortened steps, which on separable data do not settle either (the
    # mode runs off to infinity): 160 more iterations.
    out <- with_console(suppressWarnings(
      glm_z_density(rep(1, ncol(X)), d, 150, native_computation(20, debug = TRUE))))
    expect_match(out$console, "IWLS did not converge in 80 iterations \\(even after restart\\)!\nNegLogUnnormZDens: finished after 161 IWLS iterations")
  }
})

test_that("faulty data lists and options end in R errors that name the problem", {
  d <- base_data()
  comp <- native_computation(5)
  for (name in c("Y", "X", "Z.list", "rho.list", "lambdas.list", "family", "nObs", "nCovs",
                 "dimSplineBasis", "continuous", "degrees", "weightMatrixEntries",
                 "nullModelLogMargLik", "gPrior")) {
    bad <- d
    bad[[name]] <- NULL
    expect_error(glm_lml(c(1, 0), bad, comp), paste0("no element \"", name, "\""), fixed = TRUE)
  }
  for (name in c("family", "link", "weights", "phi", "dispersions", "offsets", "linPredStart")) {
    bad <- d
    bad$family[[name]] <- NULL
    expect_error(glm_lml(c(1, 0), bad, comp), paste0("no element \"", name, "\""), fixed = TRUE)
  }
  for (name in names(comp)) {
    expect_error(glm_lml(c(1, 0), d, comp[setdiff(names(comp), name)]),
                 paste0("no element \"", name, "\""), fixed = TRUE)
  }
  n <- d$nObs
  cases <- list(
    list(function(x) { x$family$family <- "gamma"; x }, "Distribution not implemented"),
    list(function(x) { x$family$link <- "sqrt"; x }, "Link not implemented!"),
    list(function(x) { x$gPrior <- native_g_prior("ZellnerPrior", a = 4); x }, "g-prior not implemented!"),
    list(function(x) { x$gPrior <- "hyper-g/n"; x }, "g-prior not implemented!"),
    list(function(x) { x$Z.list[[2]] <- matrix(0, n - 1, 3); x }, "entry 2 of \"Z.list\" must be a 40 x 3 matrix"),
    list(function(x) { x$Z.list[[1]] <- matrix(0, n, 4); x }, "entry 1 of \"Z.list\" must be a 40 x 3 matrix"),
    list(function(x) { x$Z.list[[1]] <- matrix(0, 3, n); x }, "entry 1 of \"Z.list\" must be a 40 x 3 matrix"),
    list(function(x) { x$Z.list <- x$Z.list[1]; x }, "\"Z.list\" has 1 entries but 2 covariates"),
    list(function(x) { x$family$weights <- rep(1, n + 1); x }, "\"weights\" of \"family\" has length 41 but 40"),
    list(function(x) { x$family$offsets <- 0; x }, "\"offsets\" of \"family\" has length 1 but 40"),
    list(function(x) { x$family$dispersions <- rep(1, 3); x }, "\"dispersions\" of \"family\""),
    list(function(x) { x$family$linPredStart <- rep(0, 2 * n); x }, "\"linPredStart\" of \"family\""),
    list(function(x) { x$weightMatrixEntries <- rep(1, n - 5); x }, "\"weightMatrixEntries\" has length 35"),
    list(function(x) { x$Y <- x$Y[1:10]; x }, "\"Y\" has length 10 but 40"),
    list(function(x) { x$X <- x$X[, 1, drop = FALSE]; x }, "\"X\" must be a 40 x 2 matrix"),
    # A declared count of covariates far beyond the columns of X is refused
    # before anything of that length is built (8 GB otherwise).
    list(function(x) { x$nCovs <- .Machine$integer.max; x },
         "\"X\" must be a 40 x 2147483647 matrix"),
    list(function(x) { x$X <- as.vector(x$X); x }, "ot a matrix"),
    list(function(x) { x$degrees <- c(0L, 2L, 3L); x }, "Degree vector must start with 0, 1 !"),
    list(function(x) { x$continuous <- TRUE; x }, "\"continuous\" has length 1 but 2"))
  for (case in cases) {
    expect_error(glm_lml(c(1, 0), case[[1]](d), comp), case[[2]], fixed = TRUE)
  }
  expect_error(glm_lml(c(1, 0, 1), d, comp), "the model configuration has 3 entries but the data have 2 covariates")
  expect_error(glm_lml(c(1, -1), d, comp), "must be 0, 1 or above 1")
  expect_error(glm_lml(c(3, 0), d, comp), "no smoothing parameter")
  bad_rule <- comp
  bad_rule$gaussHermite$weights <- 1
  expect_error(glm_lml(c(1, 0), d, bad_rule), "\"nodes\" and \"weights\" must have the same length")
  expect_error(.Call("cpp_glmLogMargLik", c(1, 0), d, PACKAGE = "quillmoor"))
})
