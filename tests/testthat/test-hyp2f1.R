# The Gauss hypergeometric function 2F1(a, b; c; x) against oracles that do
# not share its code: closed forms, Gauss's theorem with R's gamma, the
# terminating sum written out, and Euler's integral computed with integrate.
# Each branch of the evaluation is visited (which branch a case takes is
# checked in src/test-special.cpp where the internals are visible).

# Euler's integral, for c > b > 0 and x < 1:
#   2F1(a, b; c; x) = Gamma(c) / (Gamma(b) Gamma(c - b))
#                     * int_0^1 t^(b-1) (1-t)^(c-b-1) (1 - t x)^(-a) dt,
# taken on the scale v = log(t / (1 - t)), where the integrand
# t^b (1-t)^(c-b) (1 - t x)^(-a) is smooth and decays exponentially at both
# ends (integrated by log_integral_around_peak, helper-oracles.R).
euler_2f1 <- function(a, b, c, x) {
  log_integrand <- function(v) {
    b * stats::plogis(v, log.p = TRUE) + (c - b) * stats::plogis(-v, log.p = TRUE) -
      a * log1p(-x * stats::plogis(v))
  }
  exp(lgamma(c) - lgamma(b) - lgamma(c - b) +
        log_integral_around_peak(log_integrand, c(-50, 50), rel.tol = 1e-13))
}

# The defining sum sum_k (a)_k (b)_k / ((c)_k k!) x^k, term by term until a
# term is exactly zero (a non-positive integer a or b) or negligible.
series_2f1 <- function(a, b, c, x, max_terms = 1e5) {
  term <- 1
  total <- 1
  for (k in 0:max_terms) {
    term <- term * (a + k) * (b + k) * x / ((c + k) * (k + 1))
    total <- total + term
    if (term == 0 || abs(term) < 1e-18 * abs(total)) return(total)
  }
  stop("series_2f1 did not converge")
}

rel_err <- function(actual, expected) abs(actual / expected - 1)

describe_case <- function(branch, z) {
  sprintf("%s: hyp2f1(%s)", branch, paste(vapply(z, format, "", digits = 15), collapse = ", "))
}

test_that("hyp2f1 matches independent oracles on every branch to 1e-10", {
  cases <- list(
    # power series, |x| <= 0.9
    list("series", c(1, 1, 2, 0.5), -log1p(-0.5) / 0.5),
    list("series", c(1, 1, 2, 0.9), -log1p(-0.9) / 0.9),
    list("series", c(0.5, 1, 1.5, -0.25), atan(0.5) / 0.5),
    list("series", c(0.5, 0.5, 1.5, 0.81), asin(0.9) / 0.9),
    list("series", c(0.7, 1.3, 2.9, 0.3), euler_2f1(0.7, 1.3, 2.9, 0.3)),
    list("series", c(2.2, 0.6, 3.1, -0.45), euler_2f1(2.2, 0.6, 3.1, -0.45)),
    # b = c or a = c: (1 - x)^(-a) resp. (1 - x)^(-b) directly
    list("b = c", c(2.5, 1.5, 1.5, 0.7), (1 - 0.7)^-2.5),
    list("a = c", c(1.5, 3, 1.5, -0.4), (1 + 0.4)^-3),
    list("b = c", c(2.5, 1.5, 1.5, -0.95), (1 + 0.95)^-2.5),
    # Pfaff transformation, x < -0.5, with b > a and with b <= a
    list("Pfaff", c(1, 1, 2, -0.7), -log1p(0.7) / -0.7),
    list("Pfaff", c(0.5, 1, 1.5, -0.9), atan(sqrt(0.9)) / sqrt(0.9)),
    list("Pfaff", c(2.2, 0.6, 3.1, -0.95), euler_2f1(2.2, 0.6, 3.1, -0.95)),
    # x > 0.9, c - a - b not an integer: direct series accepted (x = 0.92,
    # 0.95), connection formula (x = 0.999, beyond 10001 terms)
    list("x > 0.9 series", c(0.7, 1.3, 2.9, 0.92), euler_2f1(0.7, 1.3, 2.9, 0.92)),
    list("x > 0.9 series", c(0.5, 0.5, 1.5, 0.95), asin(sqrt(0.95)) / sqrt(0.95)),
    list("connection", c(0.7, 1.3, 3.5, 0.999), euler_2f1(0.7, 1.3, 3.5, 0.999)),
    list("connection", c(1.5, 1.5, 4.6, 0.999), euler_2f1(1.5, 1.5, 4.6, 0.999)),
    list("connection, d < 0", c(2.2, 2, 2.7, 0.999), euler_2f1(2.2, 2, 2.7, 0.999)),
    # x > 0.9, c - a - b an integer: the digamma expansion with d = 0, > 0, < 0
    list("digamma d = 0", c(1, 1, 2, 0.95), -log1p(-0.95) / 0.95),
    list("digamma d = 0", c(0.5, 1, 1.5, 0.99), atanh(sqrt(0.99)) / sqrt(0.99)),
    list("digamma d = 0", c(1.5, 1.5, 3, 0.999), euler_2f1(1.5, 1.5, 3, 0.999)),
    list("digamma d = 1", c(1, 1, 3, 0.99), euler_2f1(1, 1, 3, 0.99)),
    list("digamma d = 2", c(0.5, 1.5, 4, 0.97), euler_2f1(0.5, 1.5, 4, 0.97)),
    list("digamma d = -1", c(2, 2, 3, 0.95), euler_2f1(2, 2, 3, 0.95)),
    list("digamma d = -2", c(3, 1, 2, 0.95), euler_2f1(3, 1, 2, 0.95)),
    list("digamma d = -1", c(2.5, 1.5, 3, 0.9999), euler_2f1(2.5, 1.5, 3, 0.9999)),
    # c - a - b < 0 and the first attempt loses precision (estimated 3e-11
    # and 2e-7): the recurrence on c
    list("recurrence", c(30, 1.5, 4, -0.45), euler_2f1(30, 1.5, 4, -0.45)),
    list("recurrence", c(40, 1.5, 4, -0.5), euler_2f1(40, 1.5, 4, -0.5)),
    # x = 1: Gauss's theorem Gamma(c) Gamma(c-a-b) / (Gamma(c-a) Gamma(c-b))
    list("Gauss", c(1, 1, 3, 1), 2),
    list("Gauss", c(0.7, 1.3, 3.5, 1), gamma(3.5) * gamma(1.5) / (gamma(2.8) * gamma(2.2))),
    # Gamma(52) Gamma(1.5) / (Gamma(2.5) Gamma(51)) = 51 / 1.5
    list("Gauss", c(49.5, 1, 52, 1), 34),
    # x = -1 with c - a - b > -1
    list("x = -1", c(1, 1, 2, -1), log(2)),
    list("x = -1", c(0.5, 1, 1.5, -1), pi / 4),
    list("x = -1", c(0.7, 1.3, 2.9, -1), euler_2f1(0.7, 1.3, 2.9, -1)),
    list("x = -1", c(1, 1, 1.5, -1), euler_2f1(1, 1, 1.5, -1))
  )
  for (cs in cases) {
    z <- cs[[2]]
    label <- describe_case(cs[[1]], z)
    expect_silent(value <- hyp2f1(z[1], z[2], z[3], z[4]))
    expect_lt(rel_err(value, cs[[3]]), 1e-10, label = label)
  }
  # x = 0 gives exactly 1
  expect_identical(hyp2f1(3.3, 1.2, 2.1, 0), 1)
  expect_identical(hyp2f1(-2, 0.5, 0.25, 0), 1)
})

test_that("c - a or c - b a non-positive integer at x = 1 with c - a - b >= 0 gives 0", {
  # Gauss's theorem with 1 / Gamma(c - a) = 0 (resp. 1 / Gamma(c - b) = 0)
  expect_silent(v <- hyp2f1(3, -1.5, 2, 1))
  expect_identical(v, 0)
  expect_identical(hyp2f1(-1.5, 3, 2, 1), 0)
})

test_that("2F1(49.5, 1; 3.5; 0.95) agrees with its closed form to 1e-13", {
  # For b = 1, Euler's transformation and the incomplete beta integral give
  #   2F1(a, 1; c; x) = (c - 1) x^(1-c) (1-x)^(c-a-1) B_x(c - 1, a - c + 1).
  # Here B_x(2.5, 47) = B(2.5, 47) pbeta(0.95, 2.5, 47), the upper tail being
  # below 1e-58, and B(2.5, 47) = Gamma(2.5) 46! / Gamma(49.5)
  # = prod_{j=1}^{46} j / (j + 1.5) / 48.5, a product of 47 rounded ratios
  # (accurate to a few 1e-15; R's beta() itself is off by 2e-14 here).
  beta_2.5_47 <- prod((1:46) / ((1:46) + 1.5)) / 48.5
  closed_form <- 2.5 * 0.95^(-2.5) * 0.05^(-47) * beta_2.5_47 *
    stats::pbeta(0.95, 2.5, 47)
  expect_silent(value <- hyp2f1(49.5, 1, 3.5, 0.95))
  expect_lt(rel_err(value, closed_form), 1e-13)
  # the published value 3.3755747602657e57
  expect_lt(rel_err(value, 3.3755747602657e57), 1e-13)
  # Euler's integral agrees as well, at its own accuracy
  expect_lt(rel_err(value, euler_2f1(49.5, 1, 3.5, 0.95)), 1e-12)
})

test_that("a terminating series is summed for any x", {
  # 1 + (-2)(1.5)(5)/2.7 + (-2)(-1)(1.5)(2.5)(25)/(2.7 * 3.7 * 2)
  expected <- 1 + (-2) * 1.5 * 5 / 2.7 + (-2) * (-1) * 1.5 * 2.5 * 25 / (2.7 * 3.7 * 2)
  expect_silent(value <- hyp2f1(-2, 1.5, 2.7, 5))
  expect_lt(rel_err(value, expected), 1e-13)
  expect_equal(value, 4.8288288288288288, tolerance = 1e-14)
  cases <- list(
    c(-2, 1.5, 2.7, 0.3), c(-3, 2.5, 1.2, -4), c(2.5, -4, 1.7, 0.95),
    c(-6, 0.3, 1.7, -0.8), c(-3, -2.5, 0.5, -0.9), c(-2, -3.5, 1.1, -0.8),
    c(-4, 1.5, 2.5, 0.97), c(-2, 1, 2, 0.95),
    # c a non-positive integer below the last term: the sum ends first
    c(-5, 1, -7, 0.5), c(-2, 1, -3.5, 10)
  )
  for (z in cases) {
    expect_silent(value <- hyp2f1(z[1], z[2], z[3], z[4]))
    expect_lt(rel_err(value, series_2f1(z[1], z[2], z[3], z[4])), 1e-12,
              label = describe_case("polynomial", z))
  }
  # With c - a - b an integer and x > 1 the route goes through the digamma
  # expansion, whose log(1 - x) is NaN; NaN is the documented result (the
  # polynomial itself is 1 here).
  expect_identical(series_2f1(-2, 1, 2, 3), 1)
  expect_true(is.nan(hyp2f1(-2, 1, 2, 3)))
})

test_that("divergent cases print the overflow report and return Inf", {
  cases <- list(
    c(1, 1, 3, 2),      # |x| > 1
    c(1, 1, 2, -1.5),   # |x| > 1
    c(1, 1, 0, 0.5),    # c = 0
    c(1, 1, -2, 0),     # c a negative integer, even at x = 0
    c(-3, 1, -2, 0.5),  # the terminating series would pass the pole
    c(1, 1, 2, 1),      # x = 1, c - a - b = 0
    c(1.5, 1, 2, 1),    # x = 1, c - a - b < 0
    c(3, 0.5, 2, 1),    # x = 1, c - a a non-positive integer, c - a - b < 0
    c(2, 2, 2.5, -1),   # x = -1, c - a - b <= -1
    c(1, 1, 1, -1)      # x = -1, c - a - b = -1
  )
  for (z in cases) {
    # For x < -1 the R function continues analytically (tested below); the
    # native routine keeps the divergence.
    f <- if (z[4] < -1) {
      function(a, b, c, x) .External("cpp_hyp2f1", a, b, c, x, PACKAGE = "quillmoor")
    } else hyp2f1
    out <- utils::capture.output(value <- f(z[1], z[2], z[3], z[4]))
    label <- describe_case("divergent", z)
    expect_identical(value, Inf, label = label)
    expect_identical(out, c("", "hyp2f1 overflow error"), label = label)
  }
  expect_output(hyp2f1(1, 1, 3, 2), "^\\s*hyp2f1 overflow error\\s*$")
})

test_that("a precision loss above 1e-12 is reported and the value still returned", {
  # 2F1(50, 50; 100.5; -0.5): the alternating series loses about 4e-6.
  out <- utils::capture.output(value <- hyp2f1(50, 50, 100.5, -0.5))
  expect_identical(out, c("", "hyp2f1 partial loss of precision error"))
  expect_lt(rel_err(value, euler_2f1(50, 50, 100.5, -0.5)), 1e-4)
  expect_output(hyp2f1(50, 50, 100.5, -0.5), "hyp2f1 partial loss of precision error",
                fixed = TRUE)
})

test_that("the connection formula for x > 0.9 keeps the signs of its gamma factors", {
  # Cases where a gamma factor of 15.3.6 is negative: Gamma(d) with
  # d = c - a - b in (-1, 0), or Gamma(-d) with d in (0, 1). The hyper-g
  # Bayes factor reaches them: 2F1((n-1)/2, 1; (p+4)/2; R2) with n = 6, p = 2
  # and n = 8, p = 6 at R2 = 0.995.
  cases <- list(
    list(c(0.5, 0.5, 1.5, 0.999), asin(sqrt(0.999)) / sqrt(0.999)),
    list(c(0.5, 0.5, 0.7, 0.999), euler_2f1(0.5, 0.5, 0.7, 0.999)),
    list(c(2.5, 1, 3, 0.995), euler_2f1(2.5, 1, 3, 0.995)),
    list(c(3.5, 1, 5, 0.995), euler_2f1(3.5, 1, 5, 0.995))
  )
  for (cs in cases) {
    z <- cs[[1]]
    value <- hyp2f1(z[1], z[2], z[3], z[4])
    expect_lt(rel_err(value, cs[[2]]), 1e-10, label = describe_case("connection", z))
  }
})

test_that("negative gamma values elsewhere keep their signs", {
  # Gauss's theorem with Gamma(c - a) = Gamma(-0.5) < 0: the value is negative.
  expect_lt(rel_err(hyp2f1(2, -1.2, 1.5, 1),
                    gamma(1.5) * gamma(0.7) / (gamma(-0.5) * gamma(2.7))), 1e-10)
  # Digamma expansion with Gamma(c) < 0 (c = -0.5, c - a - b = -1): the
  # defining series (same-signed terms, ratio about 0.95) is the oracle.
  expect_lt(rel_err(hyp2f1(0.25, 0.25, -0.5, 0.95), series_2f1(0.25, 0.25, -0.5, 0.95)),
            1e-10)
})

test_that("the recurrence on c stays accurate for larger a", {
  # Same family as the recurrence cases above (c - a - b < 0, alternating
  # series at x = -0.45), with a = 100 and a = 200.
  for (a in c(100, 200)) {
    expect_lt(rel_err(hyp2f1(a, 1.5, 4, -0.45), euler_2f1(a, 1.5, 4, -0.45)), 1e-10,
              label = sprintf("hyp2f1(%g, 1.5, 4, -0.45)", a))
  }
})

test_that("hyp2f1 maps over x and keeps its length", {
  x <- c(-0.9, 0, 0.5, 0.95)
  expect_equal(hyp2f1(1, 1, 2, x), c(-log1p(0.9) / -0.9, 1, -log1p(-0.5) / 0.5,
                                      -log1p(-0.95) / 0.95), tolerance = 1e-12)
  out <- utils::capture.output(v <- hyp2f1(1, 1, 3, c(0.5, 2, 1)))
  expect_identical(out, c("", "hyp2f1 overflow error"))
  expect_identical(v[2:3], c(Inf, 2))
  expect_identical(hyp2f1(1, 1, 2, numeric(0)), numeric(0))
  # integer arguments are coerced by the wrapper
  expect_identical(hyp2f1(1L, 1L, 3L, 1L), 2)
})

test_that("log_hyp2f1_laplace is the Laplace approximation of Euler's integral", {
  # Own Laplace approximation: the mode of the log integrand in
  # v = log(t / (1 - t)) by optimize, its curvature by a central difference,
  # then log Gamma(c) - log Gamma(b) - log Gamma(c - b) + max + log(2 pi)/2
  # - log(-curvature)/2.
  own_laplace <- function(a, b, c, x) {
    log_integrand <- function(v) {
      b * stats::plogis(v, log.p = TRUE) + (c - b) * stats::plogis(-v, log.p = TRUE) -
        a * log1p(-x * stats::plogis(v))
    }
    peak <- stats::optimize(log_integrand, c(-50, 50), maximum = TRUE, tol = 1e-12)
    h <- 1e-3
    v <- peak$maximum
    curvature <- (log_integrand(v + h) - 2 * log_integrand(v) + log_integrand(v - h)) / h^2
    lgamma(c) - lgamma(b) - lgamma(c - b) + peak$objective + 0.5 * log(2 * pi) -
      0.5 * log(-curvature)
  }
  cases <- list(c(49.5, 1, 3.5, 0.95), c(24.5, 1, 3.5, 0.5), c(2.2, 0.6, 3.1, 0.3),
                c(2499.5, 1, 3.5, 0.99), c(3, 2, 7, 0.9))
  for (z in cases) {
    expect_lt(abs(log_hyp2f1_laplace(z[1], z[2], z[3], z[4]) - own_laplace(z[1], z[2], z[3], z[4])),
              1e-6, label = describe_case("Laplace", z))
  }
  # It approximates log 2F1 (here about 0.03 off, the Stirling error of
  # Gamma(c - b) = Gamma(2.5)).
  expect_lt(abs(log_hyp2f1_laplace(49.5, 1, 3.5, 0.95) - log(hyp2f1(49.5, 1, 3.5, 0.95))), 0.04)
  # A negative discriminant gives NaN; the result has the length of x.
  expect_true(is.nan(log_hyp2f1_laplace(1, 1, 3, 2)))
  expect_length(log_hyp2f1_laplace(49.5, 1, 3.5, c(0.5, 0.9, 0.95)), 3)
  expect_identical(log_hyp2f1_laplace(49.5, 1, 3.5, numeric(0)), numeric(0))
})

test_that("the .External entry points survive bad input", {
  for (routine in c("cpp_hyp2f1", "cpp_log_hyp2f1_laplace")) {
    call_it <- function(...) .External(routine, ..., PACKAGE = "quillmoor")
    # x must be a double vector; it is read without coercion
    expect_error(call_it(1, 1, 2, 1L), "x must be a double vector", fixed = TRUE)
    expect_error(call_it(1, 1, 2, c(0.5, 1) > 0), "x must be a double vector", fixed = TRUE)
    expect_error(call_it(1, 1, 2, "0.5"), "x must be a double vector", fixed = TRUE)
    expect_error(call_it(1, 1, 2, list(0.5)), "x must be a double vector", fixed = TRUE)
    # too few arguments
    expect_error(call_it(1, 1, 2), "needs four arguments a, b, c and x", fixed = TRUE)
    expect_error(call_it(), "needs four arguments a, b, c and x", fixed = TRUE)
    # empty x gives an empty double vector
    expect_identical(call_it(1, 1, 3, numeric(0)), numeric(0))
    # NA in x propagates element by element
    v <- call_it(1, 1, 3, c(0.5, NA))
    expect_true(is.na(v[2]) && is.finite(v[1]))
    # a character a goes through R's as-real coercion: a warning, then NA
    expect_warning(v <- call_it("a", 1, 3, 0.5), "NAs introduced by coercion")
    expect_true(is.na(v))
    expect_true(is.na(call_it(NA, 1, 3, 0.5)))
    expect_true(is.na(call_it(NULL, 1, 3, 0.5)))
    # a vector or an integer or logical for a, b, c: its first element as a double
    expect_identical(call_it(c(1, 7), 1L, 3L, 0.5), call_it(1, 1, 3, 0.5))
    expect_identical(call_it(TRUE, 1, 3, 0.5), call_it(1, 1, 3, 0.5))
    # a result without names or attributes
    expect_null(attributes(call_it(1, 1, 3, c(a = 0.5, b = 0.6))))
  }
  # the same value as the wrapper
  expect_identical(.External("cpp_hyp2f1", 1, 1, 3, 0.5, PACKAGE = "quillmoor"),
                   hyp2f1(1, 1, 3, 0.5))
  # NA in x or in a parameter at x > 0.9 ends (no endless loop) with NA
  expect_true(all(is.na(hyp2f1(1, 1, 2.5, c(NA, NaN)))))
  expect_true(is.na(.External("cpp_hyp2f1", NA_real_, 1, 2, 0.95, PACKAGE = "quillmoor")))
})

test_that("the R wrappers check their arguments", {
  for (f in list(hyp2f1, log_hyp2f1_laplace)) {
    expect_error(f("1", 1, 2, 0.5), "`a` must be a single finite number, not \"1\"", fixed = TRUE)
    expect_error(f(1, c(1, 2), 2, 0.5), "`b` must be a single finite number, not a numeric vector of length 2",
                 fixed = TRUE)
    expect_error(f(1, 1, NA, 0.5), "`c` must be a single finite number, not NA", fixed = TRUE)
    expect_error(f(1, 1, Inf, 0.5), "`c` must be a single finite number, not Inf", fixed = TRUE)
    expect_error(f(1, 1, 2, "0.5"), "`x` must be a numeric vector, not character", fixed = TRUE)
    expect_error(f(1, 1, 2, list(0.5)), "`x` must be a numeric vector, not list", fixed = TRUE)
    expect_error(f(1, 1, 2), "argument \"x\" is missing", fixed = TRUE)
  }
})

test_that("huge, infinite or missing parameters end quickly with a value, never a crash", {
  # Each of these overflowed an int in the recurrence on c or recursed
  # without end (c + m == c); the last ran 2e9 steps. They now give NaN with
  # the "total loss of precision" report, or propagate NA.
  lost <- list(c(1e15, 1, 2.5, 0.5), c(-0.5, 1e15, 1.5, -0.3), c(2e9, 1, 2.5, 0.5),
               c(1e300, 4.2, 1e299, 0.5), c(1e8, 1.5, 2.5, 0.95),
               # c + 18 rounds to c + 16: the recursion would not start from c + m
               c(5e16, 5e16 + 16, 1e17, 0.5),
               # 9e6 steps of the recurrence from overflowed starting values
               c(9e6, 1, 2.5, 0.5))
  for (z in lost) {
    label <- describe_case("lost", z)
    out <- utils::capture.output(value <- hyp2f1(z[1], z[2], z[3], z[4]))
    expect_true(is.nan(value), label = label)
    expect_identical(out, c("", "hyp2f1 total loss of precision error"), label = label)
  }
  # infinite parameters reach only the entry point (the wrapper refuses them)
  call_it <- function(a, b, c, x) .External("cpp_hyp2f1", a, b, c, x, PACKAGE = "quillmoor")
  for (z in list(c(Inf, 1, 2.5, 0.5), c(-Inf, 1, 2.5, 0.95), c(1, 1e300, 2.5, 0.3))) {
    out <- utils::capture.output(value <- call_it(z[1], z[2], z[3], z[4]))
    expect_true(is.nan(value), label = describe_case("infinite", z))
    expect_identical(out, c("", "hyp2f1 total loss of precision error"),
                     label = describe_case("infinite", z))
  }
  # where the arithmetic gives a limit, it is kept: c = Inf leaves the first
  # term only, a = c gives (1 - x)^(-b) exactly
  expect_identical(call_it(1, 1, Inf, 0.5), 1)
  expect_lt(rel_err(call_it(1e300, 4.2, 1e300, 0.5), 2^4.2), 1e-14)
  expect_length(call_it(1, -Inf, 2.5, 0.5), 1)
  # a missing value anywhere propagates without walking the branches
  expect_true(is.na(hyp2f1(1e300, 4.2, 1e300, NA_real_)))
  expect_true(is.na(call_it(1e300, 4.2, 1e300, NA_real_)))
  expect_silent(v <- call_it(NaN, 1, 2.5, 0.5))
  expect_true(is.na(v))
  expect_true(is.na(call_it(1, 1, NA_real_, 0.5)))
  # the largest parameters that still work keep their value: 2F1(a, 1; a; x)
  expect_lt(rel_err(hyp2f1(1e15, 1, 1e15, 0.5), 2), 1e-12)
})

test_that("the continuation for x < -1 follows Pfaff's transformation", {
  # closed forms on the real line beyond the series' circle
  cases <- list(
    list(c(1, 1, 2, -2), log(3) / 2),                    # -log(1 - x) / x
    list(c(1, 1, 2, -99), log(100) / 99),
    list(c(0.5, 1, 1.5, -4), atan(2) / 2),               # atan(sqrt(-x)) / sqrt(-x)
    list(c(0.5, 1, 1.5, -1e6), atan(1e3) / 1e3),
    list(c(0.5, 0.5, 1.5, -9), asinh(3) / 3),             # asinh(sqrt(-x)) / sqrt(-x)
    list(c(2.5, 1.5, 1.5, -3), 4^-2.5),                   # b = c: (1 - x)^(-a)
    list(c(1.5, 3, 1.5, -1.5), 2.5^-3),                   # a = c: (1 - x)^(-b)
    list(c(3, 1, 2, -5), euler_2f1(3, 1, 2, -5)),         # b < a
    list(c(0.7, 1.3, 2.9, -7.5), euler_2f1(0.7, 1.3, 2.9, -7.5))
  )
  for (cs in cases) {
    z <- cs[[1]]
    expect_silent(value <- hyp2f1(z[1], z[2], z[3], z[4]))
    expect_lt(rel_err(value, cs[[2]]), 1e-10, label = describe_case("x < -1", z))
  }
  # vectorised over x, with the other branches and the terminating case kept
  x <- c(-3, -0.7, 0.5, -1, -1.2)
  expect_equal(hyp2f1(1, 1, 2, x), -log1p(-x) / x, tolerance = 1e-12)
  expect_equal(hyp2f1(-2, 1.5, 2.7, c(-5, 5)),
               c(series_2f1(-2, 1.5, 2.7, -5), series_2f1(-2, 1.5, 2.7, 5)), tolerance = 1e-13)
  # still divergent where the function has no value: c a non-positive integer
  out <- utils::capture.output(v <- hyp2f1(1, 1, -2, -3))
  expect_identical(v, Inf)
})
