# The normal-model Bayes factors at every n: the default quadrature in log g
# (both priors) against integrate() over a table of n and R2, no call back
# into R per model, no per-model warning or console line, and the Laplace
# form kept as an option.

bf_native <- function(n, p, R2, prior, method = "integral") {
  skip_unless_test_build()  # a probe of test builds
  .Call("cpp_logBayesFactor", n, p, R2, prior, method, PACKAGE = "quillmoor")
}

# log of the integral over t = log g of
#   (1 + g)^((n-1-p)/2) (1 + (1-R2) g)^(-(n-1)/2) * prior density of g,
# written with log1p(g R2 / (1 + W g)) so that n = 1e6 keeps its digits.
bf_oracle <- function(n, p, R2, prior, a = 4) {
  s <- if (prior == "hyper-g/n") n else 1
  W <- 1 - R2
  log_f <- function(t) {
    # beyond t = 700 the integrand has long underflowed against its top
    t <- pmin(t, 700)
    g <- exp(t)
    (n - 1 - p) / 2 * log1p(g * R2 / (1 + W * g)) - p / 2 * log1p(W * g) +
      log((a - 2) / (2 * s)) - a / 2 * log1p(g / s) + t
  }
  interval <- c(-30, 30 + log(s) - log(W))
  # integrate() can call its own rounding at 1e-12 on the narrow peaks of
  # large n; then the peak is cut finer and the tolerance is 1e-11
  tryCatch(log_integral_around_peak(log_f, interval, rel.tol = 1e-12),
           error = function(e) {
             log_integral_around_peak(log_f, interval, rel.tol = 1e-11,
                                      offsets = c(-5, -0.05, -0.005, 0, 0.005, 0.05, 5))
           })
}

bf_table <- expand.grid(n = c(50, 99, 100, 500, 1e4, 1e6),
                        R2 = c(0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99),
                        p = c(1, 3, 8), stringsAsFactors = FALSE)

test_that("both priors match integrate() over n from 50 to 1e6 and R2 from 0.01 to 0.99", {
  for (prior in c("hyper-g/n", "hyper-g")) {
    for (i in seq_len(nrow(bf_table))) {
      r <- bf_table[i, ]
      exact <- bf_oracle(r$n, r$p, r$R2, prior)
      label <- sprintf("%s, n = %g, p = %d, R2 = %g", prior, r$n, r$p, r$R2)
      expect_lt(abs(bf_native(r$n, r$p, r$R2, prior) - exact), 1e-9 * max(1, abs(exact)),
                label = label)
      # the quadrature alone, also where hyper-g uses its 2F1 series
      expect_lt(abs(bf_native(r$n, r$p, r$R2, prior, "rule") - exact), 1e-9 * max(1, abs(exact)),
                label = paste(label, "(rule)"))
    }
  }
})

test_that("no step at n = 100, and the Laplace option is the classic approximation", {
  for (R2 in c(0.05, 0.5, 0.95)) {
    for (p in c(1, 4)) {
      near <- bf_native(99, p, R2, "hyper-g/n")
      expect_lt(abs(near - bf_oracle(99, p, R2, "hyper-g/n")), 1e-9 * max(1, abs(near)))
      far <- bf_native(100, p, R2, "hyper-g/n")
      expect_lt(abs(far - bf_oracle(100, p, R2, "hyper-g/n")), 1e-9 * max(1, abs(far)))
      # the Laplace option reproduces the classic approximation of n >= 100
      classic <- bf_native(100, p, R2, "hyper-g/n", "classic")
      expect_equal(bf_native(100, p, R2, "hyper-g/n", "laplace"), classic, tolerance = 1e-12)
      expect_gt(abs(classic - far), 1e-4)
    }
  }
})


bf_space_data <- function(n, seed = 61) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.4),
                  f = factor(sample(c("p", "q", "r"), n, replace = TRUE)))
  d$y <- sin(2 * pi * d$x1) + 2 * d$x2 + 0.4 * d$b + rnorm(n, sd = 0.3)
  d
}

test_that("a search at n <= 99 makes no call into R per model", {
  d <- bf_space_data(60)
  space <- model_space(y ~ x1 + x2 + b + f, d, degrees = 0:3, basis_dim = 5)
  before <- observed(search_exhaustive(space))$value
  ns <- asNamespace("quillmoor")
  original <- get("logBFhypergn", envir = ns)
  calls <- 0
  utils::assignInNamespace("logBFhypergn", function(n, p, R2) {
    calls <<- calls + 1
    stop("logBFhypergn was called")
  }, "quillmoor")
  on.exit(utils::assignInNamespace("logBFhypergn", original, "quillmoor"), add = TRUE)
  after <- observed(search_exhaustive(space))$value
  expect_identical(after$logMargLik, before$logMargLik)
  chain <- observed(search_stochastic(space, chain_length = 500))
  expect_true(all(is.finite(chain$value$logMargLik)))
  row <- before[which.max(before$post), ]
  expect_identical(log_marg_lik(space, unlist(row[space$covariates])), row$logMargLik)
  expect_identical(calls, 0)
  # a data list without "bfMethod" keeps the classic behaviour: the R function
  classic <- space$data
  classic$bfMethod <- NULL
  expect_error(native_log_marg_lik(rep(1, length(space$covariates)), classic),
               "logBFhypergn was called")
  expect_identical(calls, 1)
})

test_that("searches at large n give no per-model warning or console line", {
  for (n in c(2000, 20000)) {
    d <- bf_space_data(n, 62)
    for (prior in c("hyper-g", "hyper-g/n")) {
      space <- model_space(y ~ x1 + x2 + b, d, degrees = 0:2, basis_dim = 4, g_prior = prior)
      run <- observed(search_exhaustive(space))
      # x1's sine wants more than 2 df: the grid warning is the only one
      native <- grep("top degree of the grid", run$warnings, invert = TRUE, value = TRUE)
      expect_length(native, 0)
      expect_false(any(grepl("hyp2f1|Laplace|error", run$lines)), label = paste(n, prior))
      expect_true(all(is.finite(run$value$logMargLik)))
      # the best model's value against the dense oracle over log g
      best <- run$value[which.max(run$value$post), ]
      config <- unlist(best[, space$covariates])
      if (all(config <= 1)) {
        X <- cbind(1, space$data$X[, config == 1, drop = FALSE])
        S <- sum((d$y - mean(d$y))^2)
        R2 <- 1 - sum(stats::lm.fit(X, d$y)$residuals^2) / S
        expect_equal(best$logMargLik, -(n - 1) / 2 * log(S) +
                       bf_oracle(n, sum(config), R2, prior), tolerance = 1e-10)
      }
    }
  }
})

test_that("the Laplace option is accepted for normal spaces only", {
  d <- bf_space_data(80)
  lap <- model_space(y ~ x1 + x2, d, degrees = 0:1, bayes_factor = "laplace")
  exact <- model_space(y ~ x1 + x2, d, degrees = 0:1)
  expect_identical(lap$data$bfMethod, "laplace")
  expect_identical(exact$data$bfMethod, "integral")
  S <- sum((d$y - mean(d$y))^2)
  R2 <- 1 - sum(stats::lm.fit(cbind(1, d$x1, d$x2), d$y)$residuals^2) / S
  # the Laplace approximation of the entry point cpp_logMargLikHypergn, less
  # its null-model constant
  laplace <- .Call("cpp_logMargLikHypergn", 80L, 2L, 1, 1 - R2, PACKAGE = "quillmoor") -
    (-log(2) - 79 / 2 * log(pi) + lgamma(79 / 2) - 0.5 * log(80))
  expect_equal(log_marg_lik(lap, c(1, 1)) + 79 / 2 * log(S), laplace, tolerance = 1e-10)
  expect_equal(log_marg_lik(exact, c(1, 1)) + 79 / 2 * log(S),
               bf_oracle(80, 2, R2, "hyper-g/n"), tolerance = 1e-10)
  expect_error(model_space(y ~ x1 + x2, d, bayes_factor = "exact"), "bayes_factor")
  d$k <- rbinom(80, 1, 0.5)
  expect_error(model_space(k ~ x1 + x2, d, family = binomial(), bayes_factor = "laplace"),
               "normal responses only")
})

test_that("cpp_logBayesFactor checks its arguments", {
  skip_unless_test_build()
  expect_error(bf_native(1, 1, 0.5, "hyper-g"), "\"n\"")
  expect_error(bf_native(50.5, 1, 0.5, "hyper-g"), "\"n\"")
  expect_error(bf_native(50, 49, 0.5, "hyper-g"), "\"p\"")
  expect_error(bf_native(50, 1, "a", "hyper-g"), "\"R2\"")
  expect_error(bf_native(50, 1, 0.5, "g"), "\"prior\"")
  expect_error(bf_native(50, 1, 0.5, "hyper-g", "none"), "\"method\"")
  expect_identical(bf_native(50, 1, c(NA, -0.1, 1.5), "hyper-g"), rep(NA_real_, 3))
  expect_identical(bf_native(50, 0, c(0.2, 0.9), "hyper-g/n"), c(0, 0))
})

test_that("the normal sampler's density of z = log g is the Bayes factor's integrand", {
  for (prior in c("hyper-g/n", "hyper-g")) {
    for (case in list(c(60, 2, 0.3), c(500, 5, 0.9), c(1e5, 3, 0.5))) {
      n <- case[1]
      p <- case[2]
      R2 <- case[3]
      s <- if (prior == "hyper-g/n") n else 1
      z <- seq(-5, 15, by = 0.5)
      direct <- (n - 1 - p) / 2 * log1p(exp(z)) - (n - 1) / 2 * log1p((1 - R2) * exp(z)) +
        log(2 / (2 * s)) - 2 * log1p(exp(z) / s) + z
      got <- quillmoor:::log_post_z(z, n, p, R2, prior)
      expect_equal(got, direct, tolerance = 1e-12, info = paste(prior, n))
      # and it integrates to the Bayes factor
      total <- log_integral_around_peak(function(t) quillmoor:::log_post_z(t, n, p, R2, prior),
                                        c(-30, 40), rel.tol = 1e-12)
      expect_equal(total, bf_native(n, p, R2, prior), tolerance = 1e-10, info = paste(prior, n))
    }
  }
  expect_error(.Call("cpp_logZDensityNormal", 1, 50, 2, 1.5, "hyper-g", PACKAGE = "quillmoor"),
               "\"R2\"")
  expect_error(.Call("cpp_logZDensityNormal", "a", 50, 2, 0.5, "hyper-g", PACKAGE = "quillmoor"),
               "\"z\"")
})
