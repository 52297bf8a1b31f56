# The piecewise-linear density of the native module: its grid, exact draws
# and failures, against an independent R construction of the same density.

# The grid as R builds it from the inputs: sorted, non-finite log densities
# dropped, widened by 20% each side, normalised by the trapezoid total.
grid_of <- function(args, log_dens) {
  keep <- is.finite(log_dens)
  o <- order(args[keep])
  a <- args[keep][o]
  d <- exp(log_dens[keep][o])
  margin <- 0.2 * (max(a) - min(a))
  a <- c(min(a) - margin, a, max(a) + margin)
  d <- c(0, d, 0)
  total <- sum(diff(a) * (d[-1] + d[-length(d)]) / 2)
  list(args = a, dens = d / total)
}

grid_cdf <- function(grid, x) {
  a <- grid$args
  d <- grid$dens
  vapply(x, function(xi) {
    total <- 0
    for (i in seq_len(length(a) - 1)) {
      if (xi <= a[i]) break
      right <- min(xi, a[i + 1])
      width <- a[i + 1] - a[i]
      if (width <= 0) next
      d_right <- d[i] + (right - a[i]) / width * (d[i + 1] - d[i])
      total <- total + (right - a[i]) * (d[i] + d_right) / 2
    }
    total
  }, numeric(1))
}

# Mean of the piecewise-linear density: on each segment the exact integral
# of x times the linear density.
grid_mean <- function(grid) {
  a <- grid$args
  d <- grid$dens
  sum(vapply(seq_len(length(a) - 1), function(i) {
    h <- a[i + 1] - a[i]
    if (h <= 0) return(0)
    h * (d[i] * (2 * a[i] + a[i + 1]) + d[i + 1] * (a[i] + 2 * a[i + 1])) / 6
  }, numeric(1)))
}

test_that("draws are exact: their mean and a Kolmogorov-Smirnov test", {
  cases <- list(
    list(args = seq(-3, 3, length.out = 25), log_dens = function(z) -z^2 / 2),
    list(args = c(0, 0.3, 1, 2, 5), log_dens = function(z) c(0, 2, -1, 0.5, -3)),
    list(args = rev(seq(0, 4, by = 0.5)), log_dens = function(z) -abs(z - 1.3) * 2)
  )
  for (case in cases) {
    ld <- case$log_dens(case$args)
    grid <- grid_of(case$args, ld)
    set.seed(11)
    draws <- lin_approx_dens(case$args, ld, n_samples = 20000)$samples
    sd_dens <- sqrt(mean(draws^2) - mean(draws)^2)
    expect_lt(abs(mean(draws) - grid_mean(grid)), 4 * sd_dens / sqrt(20000))
    ks <- suppressWarnings(stats::ks.test(draws, function(x) grid_cdf(grid, x)))
    expect_gt(ks$p.value, 1e-3)
    expect_true(all(draws >= min(grid$args) & draws <= max(grid$args)))
  }
})

test_that("each draw inverts the distribution function at one uniform", {
  args <- c(0, 1, 2, 4)
  ld <- c(0, 1, 1, -2)
  grid <- grid_of(args, ld)
  set.seed(5)
  draws <- lin_approx_dens(args, ld, n_samples = 300)$samples
  set.seed(5)
  u <- runif(300)
  expect_equal(grid_cdf(grid, draws), u, tolerance = 1e-10)
  # The same seed gives the same draws; the generator moves on afterwards.
  set.seed(5)
  again <- lin_approx_dens(args, ld, n_samples = 300)$samples
  expect_identical(again, draws)
  expect_false(identical(lin_approx_dens(args, ld, n_samples = 300)$samples, draws))
})

test_that("the grid edge cases: grid points, the widened range, dropped values", {
  # Two finite points at 0 and 1: grid -0.2, 0, 1, 1.2.
  v <- lin_approx_dens(c(0, 1), log(c(1, 3)),
                       x = c(-0.3, -0.2, -0.1, 0, 0.5, 1, 1.1, 1.2, 1.3))$vals
  total <- 0.2 * 1 / 2 + (1 + 3) / 2 + 0.2 * 3 / 2
  expect_equal(v, c(0, 0, 0.5, 1, 2, 3, 1.5, 0, 0) / total, tolerance = 1e-14)
  # On a grid point the point's own density, with no interpolation.
  args <- c(0, 0.25, 0.5, 1)
  ld <- c(0, -1, 0.5, -0.2)
  expect_identical(lin_approx_dens(args, ld, x = args)$vals, grid_of(args, ld)$dens[2:5])
  # Ten points, three with -Inf: nine grid points, the density integrates to 1.
  args <- 1:10
  ld <- -((1:10) - 5)^2 / 8
  ld[c(2, 6, 9)] <- -Inf
  grid <- grid_of(args, ld)
  expect_length(grid$args, 9)
  expect_equal(lin_approx_dens(args, ld, x = grid$args)$vals, grid$dens, tolerance = 1e-14)
  expect_equal(lin_approx_dens(args, ld, x = 6)$vals, mean(grid$dens[5:6]),
               tolerance = 1e-14)
  # Equal arguments: a segment of zero width carries no probability.
  set.seed(2)
  s <- lin_approx_dens(c(0, 1, 1, 2), c(0, 0, log(5), 0), n_samples = 5000)$samples
  expect_true(all(is.finite(s)))
  # Empty outputs.
  out <- lin_approx_dens(c(0, 1), c(0, 0), x = numeric(0), n_samples = 0)
  expect_identical(out$samples, numeric(0))
  expect_identical(out$vals, numeric(0))
  expect_named(out, c("samples", "vals"))
})

test_that("failures end in R errors with their messages", {
  call <- function(...) .Call("cpp_linApproxDens", ..., PACKAGE = "quillmoor")
  not_finite <- "LinApproxDens: not finite approximation detected"
  cases <- list(
    list(args = 1, log_dens = 0, msg = not_finite),
    list(args = c(0, 1), log_dens = c(-800, -900), msg = not_finite),
    list(args = c(0, 1), log_dens = c(720, 0), msg = not_finite),
    list(args = c(0, 1), log_dens = c(-Inf, NaN), msg = "no finite log density"),
    list(args = c(0, 1, 2), log_dens = c(0, 0), msg = "differ in length")
  )
  for (case in cases) {
    expect_error(call(case$args, case$log_dens, numeric(0), 10), case$msg, fixed = TRUE)
  }
  expect_error(call(c(0, 1), c(0, 0), numeric(0), -1), "number of draws")
  expect_error(call(c(0, 1), c(0, 0), numeric(0), NA_real_), "number of draws")
  expect_error(call(c(0, 1), c(0, 0), numeric(0), 1:2), "single value")
  # The R function names its arguments.
  expect_error(lin_approx_dens(c(0, 1), 0), "`log_dens`")
  expect_error(lin_approx_dens(c(0, NA), c(0, 0)), "`args`")
  expect_error(lin_approx_dens(c(0, 1), c(-Inf, -Inf)), "`log_dens` has no finite value")
  expect_error(lin_approx_dens(c(0, 1), c(0, 0), n_samples = -2), "`n_samples`")
  expect_error(lin_approx_dens(c(0, 1), c(0, 0), x = "a"), "`x`")
  expect_error(lin_approx_dens(5, 0), not_finite, fixed = TRUE)
})
