# Hyper-g and hyper-g/n log Bayes factors (a = 4) against the log of the
# integral over g of their definitions, computed here with integrate; the
# hyper-g/n Laplace approximation and the marginal likelihood entry point.

log1pexp <- function(z) ifelse(z > 0, z + log1p(exp(-z)), log1p(exp(z)))

# log of the integral over g > 0 of
#   (1 + g)^((n-1-p)/2) (1 + (1-R2) g)^(-(n-1)/2) * prior density of g,
# hyper-g: (a-2)/2 (1+g)^(-a/2); hyper-g/n: (a-2)/(2n) (1+g/n)^(-a/2).
# Integrated over t = log g (Jacobian g), every log(1 + e^t) taken without
# overflow, the integrand scaled by its maximum (found first) and split
# around it.
log_bf_integral <- function(n, p, R2, prior = c("hyper-g", "hyper-g/n"), a = 4) {
  prior <- match.arg(prior)
  scale <- if (prior == "hyper-g") 1 else n
  log_integrand <- function(t) {
    (n - 1 - p) / 2 * log1pexp(t) - (n - 1) / 2 * log1pexp(t + log1p(-R2)) +
      log((a - 2) / (2 * scale)) - a / 2 * log1pexp(t - log(scale)) + t
  }
  log_integral_around_peak(log_integrand, c(-50, 60), rel.tol = 1e-12)
}

# The remainder of Stirling's leading term for log Gamma(z).
stirling_remainder <- function(z) {
  lgamma(z) - ((z - 0.5) * log(z) - z + 0.5 * log(2 * pi))
}

# The log normalising constant that cpp_logMargLikHypergn adds to the
# hyper-g/n log Bayes factor.
null_log_marg_lik <- function(n, S) {
  c <- (n - 1) / 2
  -log(2) - c * log(pi * S) + lgamma(c) - 0.5 * log(n)
}

# LogBF_Hg_null(R2, n, p + 1, 4, 1) through the entry point (S = 1, E = 1 - R2).
laplace_log_bf_hypergn <- function(n, p, R2) {
  .Call("cpp_logMargLikHypergn", as.integer(n), as.integer(p), 1, 1 - R2,
        PACKAGE = "quillmoor") - null_log_marg_lik(n, 1)
}

test_that("the hyper-g log Bayes factor matches the integral of its definition", {
  # logBFhyperg(n, p, R2) = log 2F1((n-1)/2, 1; (p+4)/2; R2) + log 2 - log(p+2).
  # Where 2F1 overflows, log_hyp2f1 falls back to log_hyp2f1_laplace. For
  # large n the Euler integrand of this 2F1, in v = log(t/(1-t)), tends to the
  # log-gamma shape exp(z v - e^v) with z = c - b = (p+2)/2, and its Laplace
  # approximation is Stirling's leading term for Gamma(z): the fallback falls
  # short by the Stirling remainder of log Gamma(z) (0.055 for p = 1, 0.024
  # for p = 5), not by an amount that shrinks with n. So the fallback is held
  # to 0.06 absolute, and to 1e-5 once that remainder is added back.
  fallbacks <- 0
  for (n in c(10, 30, 100, 1000, 10000)) {
    for (p in c(1, 2, 5)) {
      for (R2 in c(0.01, 0.1, 0.5, 0.9, 0.99, 0.995)) {
        label <- sprintf("n = %d, p = %d, R2 = %g", n, p, R2)
        exact <- log_bf_integral(n, p, R2, "hyper-g")
        utils::capture.output(f <- hyp2f1((n - 1) / 2, 1, (p + 4) / 2, R2))
        if (is.finite(f)) {
          expect_lt(abs(log(f) + log(2) - log(p + 2) - exact), 1e-9, label = label)
        } else {
          fallbacks <- fallbacks + 1
          laplace <- log_hyp2f1_laplace((n - 1) / 2, 1, (p + 4) / 2, R2) + log(2) - log(p + 2)
          expect_lt(abs(laplace - exact), 0.06, label = label)
          expect_lt(abs(laplace - exact + stirling_remainder((p + 2) / 2)), 1e-5,
                    label = label)
        }
      }
    }
  }
  # The grid reaches the overflow (n = 1000 from R2 = 0.9 on, n = 10000 from
  # R2 = 0.5 on).
  expect_gte(fallbacks, 20)
  # The published value logBFhyperg(50, 3, 0.5) = 9.4564.
  expect_lt(abs(log(hyp2f1(24.5, 1, 3.5, 0.5)) + log(2) - log(5) - 9.4564), 5e-5)
})

test_that("the R function logBFhypergn matches the integral of the hyper-g/n definition", {
  expect_equal(quillmoor:::logBFhypergn(50, 3, 0.5), log_bf_integral(50, 3, 0.5, "hyper-g/n"),
               tolerance = 1e-8)
  # the published value of the exact integral, to its four decimals
  expect_lt(abs(log_bf_integral(50, 3, 0.5, "hyper-g/n") - 10.4668), 5e-5)
  for (n in c(5L, 30L, 99L)) {
    for (p in c(1L, 2L, 3L, 8L)) {
      for (R2 in c(0, 0.05, 0.5, 0.95, 0.999)) {
        expect_equal(quillmoor:::logBFhypergn(n = n, p = p, R2 = R2),
                     log_bf_integral(n, p, R2, "hyper-g/n"), tolerance = 1e-8,
                     label = sprintf("logBFhypergn(%d, %d, %g)", n, p, R2))
      }
    }
  }
  # p = 0 is the null model itself
  expect_identical(quillmoor:::logBFhypergn(20L, 0L, 0), 0)
})

test_that("the R function logBFhypergn gives NA where it cannot compute", {
  bad <- list(list(1L, 2L, 0.5), list(30L, -1L, 0.5), list(30L, 2L, 1.5),
              list(30L, 2L, -0.1), list(30L, 2L, NA_real_), list(c(30L, 40L), 2L, 0.5),
              # R2 = 1: the integrand grows like g^((n-1-p)/2 - 1), no integral
              list(30L, 3L, 1))
  for (args in bad) {
    expect_identical(do.call(quillmoor:::logBFhypergn, setNames(args, c("n", "p", "R2"))),
                     NA_real_)
  }
})

test_that("the hyper-g/n Laplace approximation: example values, accuracy, null model", {
  # published values, to their four decimals
  expect_lt(abs(laplace_log_bf_hypergn(50, 3, 0.5) - 10.4505), 5e-5)
  expect_lt(abs(laplace_log_bf_hypergn(30, 2, 0.2) - (-0.0503)), 5e-5)
  # Against the exact integral: within 0.2 over this grid. For large n and R2
  # near 1 the integrand in log g has the same limiting log-gamma shape as the
  # hyper-g one, and the error tends to minus the Stirling remainder of
  # log Gamma((p+2)/2).
  for (n in c(10, 99, 1000, 10000)) {
    for (p in c(1, 3, 8)) {
      for (R2 in c(0, 0.05, 0.3, 0.7, 0.95, 0.999)) {
        expect_lt(abs(laplace_log_bf_hypergn(n, p, R2) - log_bf_integral(n, p, R2, "hyper-g/n")),
                  0.2, label = sprintf("Laplace hyper-g/n, n = %d, p = %d, R2 = %g", n, p, R2))
      }
      error <- laplace_log_bf_hypergn(10000, p, 0.999) - log_bf_integral(10000, p, 0.999, "hyper-g/n")
      expect_lt(abs(error + stirling_remainder((p + 2) / 2)), 1e-3)
    }
  }
  # p = 0: the Bayes factor part is exactly 0 (one non-negative root), so the
  # entry point gives the null model's constant; also at E = S (R2 = 0).
  for (n in c(3L, 20L, 500L)) {
    for (S in c(0.7, 12)) {
      for (E in c(S, 0.5 * S, 0.01 * S)) {
        expect_silent(v <- .Call("cpp_logMargLikHypergn", n, 0L, S, E, PACKAGE = "quillmoor"))
        expect_identical(v, null_log_marg_lik(n, S))
      }
    }
  }
})

test_that("the null-model constant is the log marginal likelihood of the intercept-only model", {
  # Normal data with an unknown mean (flat prior) and an unknown sigma (prior
  # 1 / sigma): integrating the mean out gives sqrt(2 pi sigma^2 / n), and the
  # integral over sigma is done here with integrate (on log sigma).
  set.seed(7)
  y <- rnorm(20, 3, 2)
  n <- length(y)
  S <- sum((y - mean(y))^2)
  # u = log sigma; the prior d sigma / sigma is du
  log_f <- function(u) {
    -n / 2 * (log(2 * pi) + 2 * u) - S / 2 * exp(-2 * u) + 0.5 * (log(2 * pi / n) + 2 * u)
  }
  peak <- stats::optimize(log_f, c(-10, 10), maximum = TRUE)
  f <- function(u) exp(log_f(u) - peak$objective)
  exact <- log(stats::integrate(f, -Inf, Inf, rel.tol = 1e-12)$value) + peak$objective
  expect_equal(.Call("cpp_logMargLikHypergn", n, 0L, S, S, PACKAGE = "quillmoor"), exact,
               tolerance = 1e-10)
  # and with p > 0 it adds the Laplace log Bayes factor
  E <- 0.4 * S
  expect_equal(.Call("cpp_logMargLikHypergn", n, 2L, S, E, PACKAGE = "quillmoor") - exact,
               laplace_log_bf_hypergn(n, 2, 1 - E / S), tolerance = 1e-10)
})

test_that("a failed root search warns and gives NaN", {
  # E < 0 gives R2 = 3: no non-negative root, even for p = 0
  expect_warning(v <- .Call("cpp_logMargLikHypergn", 6L, 0L, 1, -2, PACKAGE = "quillmoor"),
                 "No positive roots", fixed = TRUE)
  expect_true(is.nan(v))
  # R2 = 1.01 with n = 6, p = 7: two non-negative roots
  expect_warning(v <- .Call("cpp_logMargLikHypergn", 6L, 7L, 1, -0.01, PACKAGE = "quillmoor"),
                 "More than one positive root", fixed = TRUE)
  expect_true(is.nan(v))
})

test_that("log_marg_lik_hypergn checks its arguments and calls the entry point", {
  expect_identical(log_marg_lik_hypergn(50, 3, 1, 0.5),
                   .Call("cpp_logMargLikHypergn", 50L, 3L, 1, 0.5, PACKAGE = "quillmoor"))
  expect_lt(abs(log_marg_lik_hypergn(50, 3, 1, 0.5) - null_log_marg_lik(50, 1) - 10.4505), 5e-5)
  expect_error(log_marg_lik_hypergn(1, 3, 1, 0.5), "`n` must be a single whole number >= 2, not 1",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(2.5, 3, 1, 0.5), "`n` must be a single whole number >= 2, not 2.5",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(c(50, 60), 3, 1, 0.5),
               "`n` must be a single whole number >= 2, not a numeric vector of length 2", fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, -1, 1, 0.5), "`p` must be a single whole number >= 0, not -1",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, NA, 1, 0.5), "`p` must be a single whole number >= 0, not NA",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, 3, 0, 0.5), "`S` must be positive, not 0", fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, 3, "1", 0.5), "`S` must be a single finite number, not \"1\"",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, 3, 1, -0.5), "`E` must be non-negative, not -0.5", fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, 3, 1, Inf), "`E` must be a single finite number, not Inf",
               fixed = TRUE)
  expect_error(log_marg_lik_hypergn(50, 3, 1), "argument \"E\" is missing", fixed = TRUE)
})

test_that("cpp_logMargLikHypergn survives bad input", {
  call_it <- function(...) .Call("cpp_logMargLikHypergn", ..., PACKAGE = "quillmoor")
  expect_error(call_it(c(50L, 60L), 3L, 1, 0.5), "expecting a single value", ignore.case = TRUE)
  expect_error(call_it(50L, 3L, numeric(0), 0.5), "expecting a single value", ignore.case = TRUE)
  expect_error(call_it("a", 3L, 1, 0.5), "Not compatible with requested type", fixed = TRUE)
  expect_error(call_it(50L, 3L, list(1, 2), 0.5))
  # doubles are converted to integers for n and p
  expect_identical(call_it(50, 3, 1, 0.5), call_it(50L, 3L, 1, 0.5))
  # NA propagates to a non-number
  expect_true(is.na(suppressWarnings(call_it(NA_integer_, 3L, 1, 0.5))))
  expect_true(is.na(suppressWarnings(call_it(50L, 3L, 1, NA_real_))))
  expect_length(call_it(50L, 3L, 1, 0.5), 1)
})

test_that("the C++ tests of the special functions were compiled in and ran", {
  skip_unless_test_build()
  # Catch keeps its session per process, so look in a fresh one.
  out <- callr::r(function() {
    library(quillmoor)
    utils::capture.output(.Call("run_testthat_tests", TRUE, PACKAGE = "quillmoor"))
  }, libpath = .libPaths())
  report <- paste(out, collapse = "\n")
  for (context in c("Root finder for cubics (posroot)", "Hyper-g/n Laplace approximation internals",
                    "Hyper-g Bayes factor and the log 2F1 fallback",
                    "Hyper-g/n Bayes factor dispatch (logBFhypergn)",
                    "Gauss hypergeometric function internals")) {
    expect_match(report, paste0("<TestCase name=\"", context), fixed = TRUE)
  }
})

test_that("logBFhypergn's fixed rule is accurate to 1e-10 against a careful integral", {
  for (n in c(2L, 3L, 7L, 20L, 50L, 99L)) {
    for (p in unique(pmin(c(1L, 2L, 5L, 12L, 40L), n + 3L))) {
      for (R2 in c(0, 1e-9, 0.01, 0.3, 0.8, 0.97, 0.9999, 1 - 1e-12)) {
        expect_lt(abs(quillmoor:::logBFhypergn(n, p, R2) -
                        log_bf_integral(n, p, R2, "hyper-g/n")), 1e-10,
                  label = sprintf("logBFhypergn(%d, %d, %g)", n, p, R2))
      }
    }
  }
})

test_that("the rule is as accurate where its terms are formed by multiplication alone", {
  # Up to (n - 1 - p) / 2 = 64 with whole p <= 16 the terms come from powers
  # by squaring, beyond from logarithms: both sides of both bounds. Nearly
  # exact fits (the entry point takes 1 - R2 below 1e-12 as 1e-12, hence
  # 1 - 1e-11) only at the larger n - 1 - p: with n - 1 - p of 1 or 2 and p
  # near 16 they cost the rule some 1e-10 whichever way its terms are formed.
  skip_unless_test_build()  # cpp_logBayesFactor is a probe of test builds
  rule <- function(n, p, R2, prior) {
    .Call("cpp_logBayesFactor", n, p, R2, prior, "rule", PACKAGE = "quillmoor")
  }
  for (p in c(1, 2, 15, 16, 17)) {
    for (m in c(1, 2, 127, 128, 129)) {
      n <- p + 1 + m
      for (R2 in c(0, 1e-9, 0.3, 0.9, 0.9999, if (m > 2) 1 - 1e-11)) {
        for (prior in c("hyper-g/n", "hyper-g")) {
          expect_lt(abs(rule(n, p, R2, prior) - log_bf_integral(n, p, R2, prior)), 1e-10,
                    label = sprintf("%s rule(%d, %d, %g)", prior, n, p, R2))
        }
      }
    }
  }
})

test_that("p = .Machine$integer.max is an error of the entry point, not an overflow", {
  expect_error(log_marg_lik_hypergn(50, .Machine$integer.max, 10, 5),
               "\"p\" must be below 2147483647", fixed = TRUE)
  expect_error(.Call("cpp_logMargLikHypergn", 50L, .Machine$integer.max, 10, 5,
                     PACKAGE = "quillmoor"), "must be below", fixed = TRUE)
  # the largest accepted p still gives a (meaningless but defined) number
  expect_true(is.numeric(suppressWarnings(
    .Call("cpp_logMargLikHypergn", 50L, .Machine$integer.max - 1L, 10, 5, PACKAGE = "quillmoor"))))
})

test_that("counts given as doubles beyond the integer range are errors, not casts", {
  for (value in c(1e300, -1e300, 2^31, Inf, -Inf)) {
    expect_error(.Call("cpp_logMargLikHypergn", value, 3L, 10, 5, PACKAGE = "quillmoor"),
                 "expecting a value within the integer range", fixed = TRUE,
                 info = format(value))
    expect_error(.Call("cpp_logMargLikHypergn", 50L, value, 10, 5, PACKAGE = "quillmoor"),
                 "expecting a value within the integer range", fixed = TRUE,
                 info = format(value))
  }
  # whole doubles inside the range convert as before
  expect_identical(.Call("cpp_logMargLikHypergn", 50, 3, 10, 5, PACKAGE = "quillmoor"),
                   .Call("cpp_logMargLikHypergn", 50L, 3L, 10, 5, PACKAGE = "quillmoor"))
})

test_that("the native rule behind logBFhypergn gives NaN where it cannot integrate", {
  rule <- function(n, p, R2) .Call("cpp_logBFhypergnRule", n, p, R2, PACKAGE = "quillmoor")
  expect_equal(rule(50, 3, 0.5), log_bf_integral(50, 3, 0.5, "hyper-g/n"), tolerance = 1e-12)
  expect_identical(rule(50, 0, 0.5), 0)
  for (args in list(c(50, 3, 1), c(50, 3, -0.1), c(1, 3, 0.5), c(50, -1, 0.5), c(NaN, 3, 0.5),
                    c(Inf, 3, 0.5), c(50, Inf, 0.5), c(50, 3, NA))) {
    expect_true(is.nan(rule(args[1], args[2], args[3])),
                label = paste("rule(", paste(args, collapse = ", "), ")"))
  }
})

test_that("the rule gives up on a peak too narrow for it instead of allocating without bound", {
  rule <- function(n, p, R2) .Call("cpp_logBFhypergnRule", n, p, R2, PACKAGE = "quillmoor")
  expect_true(is.nan(rule(1e300, 3, 0.5)))
  expect_true(is.na(quillmoor:::logBFhypergn(1e300, 3, 0.5)))
  # large but workable samples still integrate
  expect_equal(rule(1e5, 3, 0.5), log_bf_integral(1e5, 3, 0.5, "hyper-g/n"), tolerance = 1e-10)
})
