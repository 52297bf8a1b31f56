# An interrupt during a long search abandons the call and leaves R usable,
# with the random-number bracket closed (the next call reproduces a seed).
# An elapsed-time limit, which R checks at the native interrupt checks,
# arrives as R's time-limit error, which tryCatch(error = ) catches.
test_that("an interrupted chain returns no result and R's generator stays usable", {
  skip_on_os("windows")
  data <- native_data(n = 60, n_covs = 4)
  opts <- list(startModel = c(0, 0, 0, 0), chainlength = .Machine$integer.max,
               nCache = 50L, nModels = 5L)
  outcome <- local({
    on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
    tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      utils::capture.output(
        .Call("cpp_stochSearch", data, "dependent", opts, PACKAGE = "quillmoor"))
      "finished"
    }, interrupt = function(e) "interrupted", error = function(e) conditionMessage(e))
  })
  expect_identical(outcome, "reached elapsed time limit")

  short <- modifyList(opts, list(chainlength = 50L))
  run <- function() {
    set.seed(3)
    utils::capture.output(res <- .Call("cpp_stochSearch", data, "dependent", short,
                                       PACKAGE = "quillmoor"))
    list(res, runif(1))
  }
  expect_identical(run(), run())
})

test_that("many draws of the piecewise-linear density stop at an interrupt", {
  skip_on_os("windows")
  outcome <- local({
    on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
    tryCatch({
      setTimeLimit(elapsed = 0.05, transient = TRUE)
      .Call("cpp_linApproxDens", c(-1, 0, 1), c(-1, 0, -1), numeric(0), 5e7,
            PACKAGE = "quillmoor")
      "finished"
    }, interrupt = function(e) "interrupted", error = function(e) conditionMessage(e))
  })
  expect_identical(outcome, "reached elapsed time limit")
  expect_length(lin_approx_dens(c(-1, 0, 1), c(-1, 0, -1), n_samples = 3)$samples, 3)
})

test_that("an IWLS fit that never settles stops at an interrupt", {
  skip_on_os("windows")
  # Separated classes: at large g the coefficients grow at every iteration,
  # so a fit asked for 2^31 - 1 iterations would run for hours.
  x <- cbind(x1 = seq(-1, 1, length.out = 30))
  data <- glm_native_data(as.numeric(x[, 1] > 0), x)
  options <- mcmc_options(10, n_iwls = .Machine$integer.max)
  started <- Sys.time()
  outcome <- local({
    on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
    tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      glm_samples(1, data, options)
      "finished"
    }, interrupt = function(e) "interrupted", error = function(e) conditionMessage(e))
  })
  expect_identical(outcome, "reached elapsed time limit")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 30)
  # The generator is usable and reproducible afterwards.
  run <- function() {
    set.seed(4)
    list(glm_samples(1, data, mcmc_options(5)), runif(1))
  }
  expect_identical(run(), run())
})
