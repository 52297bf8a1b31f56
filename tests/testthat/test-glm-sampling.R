# The GLM posterior sampler through its native entry point: its marginal
# likelihood estimate against the integrated Laplace approximation, the
# layout of its output, reproducibility, and faulty input.

test_that("the Chib-Jeliazkov estimate agrees with the integrated Laplace approximation", {
  cases <- list(
    list(config = c(1, 1), smooth = FALSE),
    list(config = c(3, 1), smooth = TRUE),
    list(config = c(0, 1), smooth = FALSE))
  # The chain's estimate is precise to a few thousandths, finer than the
  # plain Laplace approximation's own error at moderate n: compare with the
  # corrected approximation on well-identified data.
  computation <- native_computation(correction = TRUE)
  for (case in cases) {
    data <- logistic_sampling_data(n = 1000, smooth = case$smooth)
    set.seed(42)
    run <- glm_samples(case$config, data, mcmc_options(2000, burnin = 200), computation)
    lml <- run$logMargLik
    expect_equal(lml$ilaEstimate, glm_lml(case$config, data, computation), tolerance = 1e-12)
    expect_true(is.finite(lml$mcmcSe) && lml$mcmcSe > 0)
    expect_lt(abs(lml$mcmcEstimate - lml$ilaEstimate), 3 * lml$mcmcSe)
    expect_gt(run$mcmc$acceptanceRatio, 0.3)
  }
})

test_that("the standard error is NA below 40 stored iterations", {
  data <- logistic_sampling_data(n = 100)
  for (samples in c(39, 40)) {
    set.seed(1)
    lml <- glm_samples(c(1, 0), data, mcmc_options(samples, burnin = 5, step = 2))$logMargLik
    expect_true(is.finite(lml$mcmcEstimate))
    expect_identical(is.na(lml$mcmcSe), samples < 40)
  }
})

test_that("the same seed gives the same chain, another seed another one", {
  data <- logistic_sampling_data(n = 100)
  options <- mcmc_options(50, burnin = 10, step = 3)
  set.seed(7)
  a <- glm_samples(c(1, 1), data, options)
  after_a <- runif(1)
  set.seed(7)
  b <- glm_samples(c(1, 1), data, options)
  after_b <- runif(1)
  expect_identical(a, b)
  expect_identical(after_a, after_b)
  set.seed(8)
  c <- glm_samples(c(1, 1), data, options)
  expect_false(identical(a$samples$z, c$samples$z))
})

test_that("stored iterations, acceptance ratio and the layout of the samples", {
  data <- logistic_sampling_data(n = 120, smooth = TRUE)
  set.seed(3)
  run <- glm_samples(c(2, 1), data, mcmc_options(90, burnin = 100, step = 10))
  s <- run$samples
  expect_named(run, c("samples", "mcmc", "logMargLik"))
  expect_named(s, c("t", "intercept", "linearCoefs", "splineCoefs", "z"))
  expect_named(run$mcmc, c("nAccepted", "acceptanceRatio"))
  expect_named(run$logMargLik, c("ilaEstimate", "mcmcEstimate", "mcmcSe", "margApproxZdens"))
  expect_length(s$z, 90)
  expect_false(anyNA(s$intercept))
  expect_identical(dim(s$intercept), 90L)
  expect_named(s$linearCoefs, c("x1", "x2"))
  expect_identical(dim(s$linearCoefs$x2), 90L)
  expect_named(s$splineCoefs, "x1")
  expect_identical(dim(s$splineCoefs$x1), c(3L, 90L))
  expect_equal(s$t, plogis(s$z))
  expect_true(all(s$t > 0 & s$t < 1))
  expect_identical(run$mcmc$acceptanceRatio, run$mcmc$nAccepted / 1000)
  expect_true(run$mcmc$nAccepted == round(run$mcmc$nAccepted))
  # The z proposal integrates to 1 under linear interpolation.
  grid <- run$logMargLik$margApproxZdens
  expect_equal(sum(diff(grid$args) * (head(grid$dens, -1) + tail(grid$dens, -1)) / 2), 1)
  expect_true(all(diff(grid$args) > 0))
  # The draws of z lie on the grid's support.
  expect_true(all(s$z > min(grid$args) & s$z < max(grid$args)))
})

test_that("the null model: z stays 0, the intercept follows its posterior", {
  data <- logistic_sampling_data(n = 400)
  set.seed(5)
  run <- glm_samples(c(0, 0), data, mcmc_options(1000, burnin = 100))
  expect_identical(unique(run$samples$z), 0)
  expect_identical(unique(run$samples$t), 0.5)
  expect_identical(run$logMargLik$ilaEstimate, data$nullModelLogMargLik)
  expect_identical(run$logMargLik$margApproxZdens, list(args = numeric(), dens = numeric()))
  expect_length(run$samples$linearCoefs, 0)
  expect_length(run$samples$splineCoefs, 0)
  fit <- glm(data$Y ~ 1, family = binomial())
  expect_lt(abs(mean(run$samples$intercept) - coef(fit)), 0.3 * sqrt(vcov(fit)[1, 1]))
})

test_that("with a large n the sample means are close to glm()'s estimates", {
  data <- logistic_sampling_data(n = 5000, seed = 9)
  set.seed(11)
  run <- glm_samples(c(1, 1), data, mcmc_options(3000, burnin = 200))
  fit <- glm(data$Y ~ data$X, family = binomial())
  draws <- cbind(run$samples$intercept, run$samples$linearCoefs$x1,
                 run$samples$linearCoefs$x2)
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(abs(colMeans(draws) - coef(fit)) < 0.3 * se))
  expect_true(all(abs(apply(draws, 2, sd) / se - 1) < 0.2))
})

test_that("debug lines only with the debug option, progress bar with verbose", {
  data <- logistic_sampling_data(n = 80)
  quiet <- capture.output(run <- glm_samples(c(1, 0), data, mcmc_options(3, burnin = 1)))
  expect_identical(quiet, character())
  out <- paste(capture.output(run <- glm_samples(c(1, 0), data, mcmc_options(2, burnin = 1),
                                                 native_computation(debug = TRUE))),
               collapse = "\n")
  for (line in c("cpp_sampleGlm: Initial IWLS for high density point finished after",
                 "cpp_sampleGlm: Starting MCMC loop",
                 "cpp_sampleGlm: Starting iteration no. 0",
                 "cpp_sampleGlm: Storing samples of iteration no. 1",
                 "cpp_sampleGlm: Compute marginal likelihood estimation terms",
                 "cpp_sampleGlm: Finished iteration no. 2",
                 "cpp_sampleGlm: Finished MCMC loop")) {
    expect_true(grepl(line, out, fixed = TRUE), info = line)
  }
  expect_false(grepl("Storing samples of iteration no. 0\n", out, fixed = TRUE))
  computation <- native_computation()
  computation$verbose <- TRUE
  bar <- capture.output(run <- glm_samples(c(1, 0), data, mcmc_options(40), computation))
  expect_true(any(grepl("=", bar, fixed = TRUE)))
})

test_that("a domain error inside an iteration names the iteration", {
  # The identity link lets a proposed Poisson mean turn negative, so the
  # working weights of the next IWLS run are undefined.
  set.seed(1)
  n <- 60
  X <- cbind(x1 = runif(n))
  y <- rpois(n, 0.5 + 4 * X[, 1])
  data <- glm_native_data(y, X, family = poisson(link = "identity"))
  data$family$linPredStart <- rep(mean(y), n)
  run_once <- function() {
    set.seed(1)
    tryCatch(suppressWarnings(glm_samples(1, data, mcmc_options(2000))),
             error = function(e) conditionMessage(e))
  }
  message <- run_once()
  expect_match(message, "^Error in MCMC iteration [0-9]+ because\ndpotrf got error code")
  expect_identical(run_once(), message)
})

test_that("a z density that cannot be integrated is reported as such", {
  set.seed(2)
  n <- 60
  X <- cbind(x1 = runif(n))
  data <- glm_native_data(rpois(n, 0.2 + 4 * X[, 1]), X,
                          family = poisson(link = "identity"))
  expect_error(suppressWarnings(glm_samples(1, data)),
               "^\nZdensApprox: Marginal z density approximation could not be constructed, because\n")
})

test_that("faulty options and data end in errors that say what is wrong", {
  data <- logistic_sampling_data(n = 60)
  good <- mcmc_options(10, burnin = 2)
  no_names <- data
  colnames(no_names$X) <- NULL
  cases <- list(
    list(options = modifyList(good, list(step = 0)), data = data,
         message = "\"step\" must be at least 1"),
    list(options = modifyList(good, list(samples = 11)), data = data,
         message = "\"samples\" \\(11\\) must be the number of stored iterations"),
    list(options = good[setdiff(names(good), "burnin")], data = data,
         message = "no element \"burnin\""),
    list(options = modifyList(good, list(nIwlsIterations = -1)), data = data,
         message = "\"nIwlsIterations\" must be a single whole number"),
    list(options = modifyList(good, list(iterations = NA)), data = data,
         message = "\"iterations\" must be a single whole number"),
    list(options = modifyList(good, list(burnin = 20, iterations = 20)), data = data,
         message = "store no iteration"),
    list(options = good, data = no_names, message = "column name"),
    list(options = good, data = data[setdiff(names(data), "Z.list")],
         message = "no element \"Z.list\""),
    list(options = good, data = data, config = c(1, 1, 1),
         message = "3 entries but the data have 2 covariates"),
    list(options = good, data = data, config = c(0, 0, 0),
         message = "3 entries but the data have 2 covariates"))
  for (case in cases) {
    config <- if (is.null(case$config)) c(1, 1) else case$config
    expect_error(glm_samples(config, case$data, case$options), case$message,
                 info = case$message)
  }
  expect_error(.Call("cpp_glmGetSamples", c(1, 1), data, good, PACKAGE = "quillmoor"),
               "expecting 4")
})
