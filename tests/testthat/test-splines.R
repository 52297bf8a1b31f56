# The penalised spline basis of one covariate, checked against brute-force
# computations in plain R.

set.seed(11)
spline_x <- sort(round(runif(70, 2, 9), 3))

test_that("the penalised fit on [1, x, Z] has d + 1 effective parameters", {
  basis_dim <- 6
  sp <- spline_setup(spline_x, basis_dim, max_degree = 5)
  D <- cbind(1, spline_x, sp$Z)
  cases <- c(2, 3, 4, 5, 2.7, 6.4)
  for (d in cases) {
    rho <- if (d == round(d)) sp$rho[d - 1] else spline_rho(sp$lambdas, d - 1)
    P <- diag(c(0, 0, rep(1 / rho, basis_dim)))
    hat <- D %*% solve(crossprod(D) + P, t(D))
    expect_equal(sum(diag(hat)), d + 1, tolerance = 1e-9, info = paste("d =", d))
  }
})

test_that("Z is orthogonal to 1 and x, and Z'Z is diag(lambdas)", {
  for (basis_dim in c(2, 5, 10)) {
    sp <- spline_setup(spline_x, basis_dim, max_degree = 2)
    Z <- sp$Z
    expect_equal(dim(Z), c(length(spline_x), basis_dim))
    scale <- sqrt(max(sp$lambdas))
    expect_lt(max(abs(crossprod(cbind(1, spline_x / max(spline_x)), Z))) / scale, 1e-10)
    ztz <- crossprod(Z)
    expect_lt(max(abs(ztz - diag(sp$lambdas, basis_dim))) / max(sp$lambdas), 1e-12)
    expect_true(all(sp$lambdas > 0))
    expect_false(is.unsorted(rev(sp$lambdas)))
  }
})

test_that("the penalty matrix equals the integral of B'' B''^T", {
  knots <- spline_knots(spline_x, 8)
  omega <- bspline_penalty(knots)
  breaks <- unique(knots)
  second <- function(t, i) {
    splines::splineDesign(knots, t, ord = 4, derivs = rep(2, length(t)))[, i]
  }
  # Integrate piece by piece: the integrand has kinks at the knots.
  numeric_entry <- function(i, j) {
    sum(vapply(seq_len(length(breaks) - 1), function(k) {
      stats::integrate(function(t) second(t, i) * second(t, j), breaks[k], breaks[k + 1],
                       rel.tol = 1e-12)$value
    }, numeric(1)))
  }
  for (ij in list(c(1, 1), c(3, 4), c(2, 5), c(8, 8), c(4, 6))) {
    expect_equal(omega[ij[1], ij[2]], numeric_entry(ij[1], ij[2]), tolerance = 1e-9,
                 info = paste(ij, collapse = ","))
  }
  expect_equal(omega, t(omega))
})

test_that("the penalty vanishes on constants and straight lines", {
  knots <- spline_knots(spline_x, 9)
  omega <- bspline_penalty(knots)
  # B-spline coefficients of a constant are all 1; of the identity, the knot
  # averages (Greville abscissae).
  greville <- vapply(1:9, function(i) mean(knots[(i + 1):(i + 3)]), numeric(1))
  B <- splines::splineDesign(knots, spline_x, ord = 4)
  expect_equal(drop(B %*% greville), spline_x, tolerance = 1e-12)
  expect_lt(max(abs(omega %*% rep(1, 9))), 1e-9 * max(abs(omega)))
  expect_lt(max(abs(omega %*% greville)), 1e-9 * max(abs(omega)))
})

test_that("knots: K - 4 interior knots at quantiles of the unique values", {
  x <- c(rep(1, 20), 2:30)
  knots <- spline_knots(x, 8)
  expect_length(knots, 12)
  expect_equal(knots[1:4], rep(1, 4))
  expect_equal(knots[9:12], rep(30, 4))
  expect_equal(knots[5:8], unname(quantile(1:30, (1:4) / 5)))
})

test_that("rho gives the target degrees of freedom and grows with them", {
  sp <- spline_setup(spline_x, 8, max_degree = 8)
  expect_length(sp$rho, 7)
  for (k in seq_along(sp$rho)) {
    expect_equal(spline_df(sp$lambdas, sp$rho[k]), k + 1, tolerance = 1e-12)
  }
  expect_false(is.unsorted(sp$rho, strictly = TRUE))
  expect_equal(spline_df(sp$lambdas, spline_rho(sp$lambdas, 0.001)), 1.001, tolerance = 1e-12)
  expect_equal(spline_df(sp$lambdas, spline_rho(sp$lambdas, 7.999)), 8.999, tolerance = 1e-12)
  expect_error(spline_rho(sp$lambdas, 8), "outside")
  expect_length(spline_setup(spline_x, 8, max_degree = 1)$rho, 0)
})

test_that("the basis evaluates at new x as at the data", {
  sp <- spline_setup(spline_x, 6, max_degree = 3)
  expect_equal(spline_basis_eval(sp$transform, spline_x), sp$Z, tolerance = 1e-12)
  at <- c(3.5, spline_x[10])
  expect_equal(spline_basis_eval(sp$transform, at)[2, ], sp$Z[10, ], tolerance = 1e-12)
  expect_error(spline_basis_eval(sp$transform, max(spline_x) + 1), "outside")
})
