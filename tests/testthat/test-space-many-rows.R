# model_space() on many rows: the count of distinct values that decides
# whether a covariate may be smooth, the check for an exact fit that looks
# at the first rows before all of them, and the data frame used as it is
# when every row is kept. Each must give what the plain computation gives.

test_that("the count of distinct values is exact up to the cap and beyond it when it matters", {
  count_distinct <- quillmoor:::count_distinct
  set.seed(81)
  n <- 9000
  cases <- list(
    continuous = stats::runif(n),
    two_values = stats::rbinom(n, 1, 0.5),
    constant = rep(2.5, n),
    twelve_values = sample(1:12, n, replace = TRUE),
    thirteen_values = sample(1:13, n, replace = TRUE),
    # few values in the first rows, many after them
    late_spread = c(rep(c(0, 1), 2500), stats::rnorm(n - 5000)),
    # a single new value after the first rows
    late_value = c(sample(1:12, 6000, replace = TRUE), rep(99, n - 6000)),
    short = stats::runif(50))
  for (cap in c(2L, 12L)) {
    for (k in names(cases)) {
      x <- cases[[k]]
      truth <- length(unique(x))
      got <- count_distinct(x, cap)
      info <- paste(k, cap)
      if (truth <= cap) expect_identical(got, truth, info = info) else
        expect_gt(got, cap, label = info)
      expect_lte(got, truth, label = info)
    }
  }
})

# Five covariates at n = 9000: continuous, continuous only after the first
# rows, twelve values (linear-only at basis_dim 10), 0/1 and a factor.
many_rows_data <- function(n = 9000, seed = 82) {
  # late has 2 values in its first 5000 rows (in all of them for n <= 5000)
  set.seed(seed)
  head <- min(n, 5000)
  d <- data.frame(x = stats::runif(n),
                  late = c(rep(c(0.25, 0.75), length.out = head), stats::runif(n - head)),
                  twelve = sample(1:12, n, replace = TRUE),
                  b = stats::rbinom(n, 1, 0.4),
                  f = factor(sample(c("p", "q", "r"), n, replace = TRUE)))
  eta <- sin(2 * pi * d$x) + 0.5 * d$late + 0.05 * d$twelve + 0.3 * d$b + 0.2 * (d$f == "q")
  d$y <- eta + stats::rnorm(n, sd = 0.5)
  d$k <- stats::rpois(n, exp(0.3 + 0.5 * eta))
  d
}

test_that("covariates are smooth by their distinct values in every kind of space", {
  d <- many_rows_data()
  cases <- list(
    list(family = stats::gaussian(), response = "y"),
    list(family = stats::poisson(), response = "k"))
  for (cs in cases) {
    f <- stats::reformulate(c("x", "late", "twelve", "b", "f"), cs$response)
    space <- suppressMessages(model_space(f, d, family = cs$family, degrees = 0:3,
                                          basis_dim = 10))
    info <- cs$family$family
    expect_identical(space$covariates, c("x", "late", "twelve", "b", "f"), info = info)
    # x and late have thousands of values, twelve has 12 <= basis_dim + 2
    expect_identical(as.logical(space$data$continuous), c(TRUE, TRUE, FALSE, FALSE, FALSE),
                     info = info)
    expect_identical(space$few_values, "twelve", info = info)
    # the error for a covariate named smooth gives its exact count
    expect_error(model_space(f, d, family = cs$family, degrees = 0:3, basis_dim = 10,
                             smooth = "twelve"),
                 "'twelve', which has only 12 distinct values")
  }
  # linear-only: every covariate linear, none reported for want of values
  lin <- model_space(y ~ x + late + twelve + b + f, d, degrees = 0:1)
  expect_length(lin$few_values, 0)
  expect_error(model_space(y ~ x + c0, transform(d, c0 = 1)), "constant covariate 'c0'")
})

test_that("the centred design is that of sweep() on the raw columns, bit for bit", {
  d <- many_rows_data(n = 3000)
  for (family in list(stats::gaussian(), stats::binomial())) {
    dd <- d
    if (family$family == "binomial") dd$y <- as.integer(d$y > stats::median(d$y))
    space <- suppressMessages(model_space(y ~ x + late + twelve + b + f, dd, family = family,
                                          degrees = 0:2, basis_dim = 6))
    raw <- cbind(x = dd$x, late = dd$late, twelve = dd$twelve, b = dd$b,
                 f.q = as.numeric(dd$f == "q"), f.r = as.numeric(dd$f == "r"))
    if (family$family == "gaussian") {
      expected <- sweep(raw, 2L, colMeans(raw))
      expect_identical(unname(space$data$X), unname(expected))
    } else {
      # generalised designs are centred at means weighted by the null model's
      # working weights, all equal here: the plain means up to rounding
      expect_equal(unname(space$data$X), unname(sweep(raw, 2L, colMeans(raw))),
                   tolerance = 1e-12)
    }
  }
})

test_that("all rows kept give the space a subset of the same rows gives", {
  d <- many_rows_data(n = 2000)
  extra <- d[c(seq_len(nrow(d)), 1L), ]
  keep <- c(rep(TRUE, nrow(d)), FALSE)
  cases <- list(
    list(f = y ~ x + late + b + f, family = stats::gaussian(), degrees = 0:1),
    list(f = y ~ x + late + twelve + b + f, family = stats::gaussian(), degrees = 0:3),
    list(f = k ~ x + late + b + f, family = stats::poisson(), degrees = 0:1),
    list(f = k ~ x + twelve + b + f, family = stats::poisson(), degrees = 0:3))
  for (cs in cases) {
    info <- paste(deparse(cs$f), cs$family$family, max(cs$degrees))
    a <- suppressMessages(model_space(cs$f, d, family = cs$family, degrees = cs$degrees,
                                      basis_dim = 6))
    b <- suppressMessages(model_space(cs$f, extra, family = cs$family, degrees = cs$degrees,
                                      basis_dim = 6, subset = keep))
    expect_identical(a$data, b$data, info = info)
    expect_identical(a$n, b$n, info = info)
    ma <- suppressWarnings(search_exhaustive(a, progress = FALSE))
    mb <- suppressWarnings(search_exhaustive(b, progress = FALSE))
    expect_identical(ma$logMargLik, mb$logMargLik, info = info)
  }
  # missing values dropped under na.omit: the rows that remain, as a subset
  with_na <- d
  with_na$x[c(3, 50)] <- NA
  a <- model_space(y ~ x + b + f, with_na, degrees = 0:1, na.action = stats::na.omit)
  b <- model_space(y ~ x + b + f, d, degrees = 0:1,
                   subset = setdiff(seq_len(nrow(d)), c(3, 50)))
  expect_identical(a$data, b$data)
  expect_identical(a$n_omitted, 2L)
})

test_that("an exact fit on many rows is noted whatever the first rows show", {
  set.seed(83)
  n <- 6000
  base <- data.frame(x1 = stats::runif(n), x2 = stats::runif(n), b = stats::rbinom(n, 1, 0.5),
                     f = factor(sample(c("u", "v", "w"), n, replace = TRUE)))
  exact <- 1 + 2 * base$x1 - base$b
  noise <- stats::rnorm(n)
  head_rows <- seq_len(2500)
  cases <- list(
    # exact everywhere: noted
    list(y = exact, noted = TRUE),
    # exact on the first rows only: the first rows' fit bounds nothing, the
    # full fit is not exact
    list(y = exact + c(0 * head_rows, noise[-head_rows]), noted = FALSE),
    # noisy everywhere: the first rows show it
    list(y = exact + 0.1 * noise, noted = FALSE),
    # exact, with the first rows unable to estimate b (0 there)
    list(y = exact, noted = TRUE, b_head_zero = TRUE),
    # a small misfit (1e-3) only after the first rows: not exact
    list(y = exact + c(0 * head_rows, 1e-3 * noise[-head_rows]), noted = FALSE))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    d <- base
    if (isTRUE(cs$b_head_zero)) d$b[head_rows] <- 0
    d$y <- if (isTRUE(cs$b_head_zero)) 1 + 2 * d$x1 - d$b else cs$y
    for (degrees in list(0:1, 0:3)) {
      info <- paste("case", i, "degrees", max(degrees))
      messages <- character()
      withCallingHandlers(
        model_space(y ~ x1 + x2 + b + f, d, degrees = degrees, basis_dim = 5),
        message = function(m) {
          messages <<- c(messages, conditionMessage(m))
          invokeRestart("muffleMessage")
        })
      expect_identical(any(grepl("fitted exactly", messages)), cs$noted, info = info)
      # the oracle: lm() on all rows
      fit <- stats::lm(y ~ x1 + x2 + b + f, d)
      unexplained <- sum(stats::residuals(fit)^2) / sum((d$y - mean(d$y))^2)
      expect_identical(unexplained < 1e-12, cs$noted, info = info)
    }
  }
})
