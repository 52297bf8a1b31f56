# Penalised cubic B-spline part of one smooth covariate, in mixed-model form:
# a basis Z orthogonal to the intercept and the linear term with Z'Z diagonal,
# its eigenvalues lambda, and the spline variances rho that give whole degrees
# of freedom. The transform is kept so the basis can be evaluated at new x.

spline_order <- 4L

# Knot vector of K cubic B-splines: K - 4 interior knots at quantiles of the
# unique values of x, the boundary knots (at the range) repeated four times.
spline_knots <- function(x, n_functions) {
  ux <- sort(unique(x))
  n_interior <- n_functions - spline_order
  probs <- seq(0, 1, length.out = n_interior + 2L)[-c(1L, n_interior + 2L)]
  interior <- stats::quantile(ux, probs, names = FALSE, type = 7)
  c(rep(ux[1L], spline_order), interior, rep(ux[length(ux)], spline_order))
}

# Omega = integral of B''(t) B''(t)^T over the boundary knots. B'' is piecewise
# linear, so the integrand is quadratic on each knot interval and the two-point
# Gauss-Legendre rule per interval is exact.
bspline_penalty <- function(knots) {
  breaks <- unique(knots)
  mid <- (breaks[-1L] + breaks[-length(breaks)]) / 2
  half <- (breaks[-1L] - breaks[-length(breaks)]) / 2
  offset <- 1 / sqrt(3)
  points <- c(mid - half * offset, mid + half * offset)
  weights <- c(half, half)
  d2 <- splines::splineDesign(knots, points, ord = spline_order,
                              derivs = rep(2L, length(points)))
  crossprod(d2 * sqrt(weights))
}

# Spline variance rho with sum_i rho lambda_i / (1 + rho lambda_i) = target
# (one value per target), solved natively on the log scale to rounding
# accuracy by the same routine that the native evaluations use for
# fractional degrees, so that a whole and a fractional degree meet without a
# step.
spline_rho <- function(lambdas, target) {
  m <- sum(lambdas > 0)
  if (!all(is.finite(target) & target > 0 & target < m)) {
    stop(sprintf("spline_rho: target %s outside (0, %d)",
                 paste(format(target), collapse = ", "), m), call. = FALSE)
  }
  .Call("cpp_splineRho", as.double(lambdas), as.double(target), PACKAGE = "quillmoor")
}

# Whether spline degrees of freedom are whole: exactly, as in the native
# code; any other value is a fractional degree with its own root.
is_whole_degree <- function(x) {
  is.numeric(x) & is.finite(x) & x == round(x)
}

# Builds the spline part of a covariate x with `basis_dim` columns.
# Returns the basis Z (n x basis_dim), lambdas, rho for degrees 2..max_degree
# and the transform that evaluates the basis at new x (spline_basis_eval).
# With `weights` W (generalised models: the null-model weights W0) the
# orthogonality and the diagonal cross product hold in the inner product
# a'Wb; without, in the plain one.
spline_setup <- function(x, basis_dim, max_degree, weights = NULL) {
  sqrt_w <- if (is.null(weights)) 1 else sqrt(weights)
  n_functions <- basis_dim + 2L
  knots <- spline_knots(x, n_functions)
  B <- splines::splineDesign(knots, x, ord = spline_order)
  omega <- bspline_penalty(knots)

  # Mixed-model form: keep the K - 2 positive eigenvalues of the penalty; its
  # null space (constants and lines) is carried by the intercept and X.
  eig <- eigen(omega, symmetric = TRUE)
  keep <- seq_len(basis_dim)
  values <- eig$values[keep]
  if (any(values <= 0) || eig$values[basis_dim] <= 1e6 * max(abs(eig$values[-keep]))) {
    stop("spline_setup: penalty matrix does not have K - 2 clearly positive eigenvalues",
         call. = FALSE)
  }
  transform <- eig$vectors[, keep, drop = FALSE] %*% diag(1 / sqrt(values), basis_dim)
  Z <- B %*% transform

  # Orthogonal to [1, x]: subtract the (weighted) least-squares fit on [1, x].
  C <- cbind(1, x)
  ortho <- qr.coef(qr(C * sqrt_w), Z * sqrt_w)
  Z <- Z - C %*% ortho

  # Rotate so that Z'Z (Z'WZ) is diagonal.
  rot <- eigen(crossprod(Z * sqrt_w), symmetric = TRUE)
  Z <- Z %*% rot$vectors
  lambdas <- pmax(rot$values, 0)

  rho <- if (max_degree >= 2L) {
    spline_rho(lambdas, seq.int(2L, max_degree) - 1)
  } else {
    numeric(0)
  }
  dimnames(Z) <- NULL
  list(Z = Z, lambdas = lambdas, rho = rho,
       transform = list(knots = knots, range = range(x), eigen = transform,
                        ortho = ortho, rotation = rot$vectors))
}

# Evaluates a covariate's spline basis at new values of x, within the range of
# the values the basis was built from (a cubic B-spline basis is zero outside).
spline_basis_eval <- function(transform, x) {
  if (any(x < transform$range[1] | x > transform$range[2])) {
    stop(sprintf("x: values outside [%g, %g], the range the spline basis was built on",
                 transform$range[1], transform$range[2]), call. = FALSE)
  }
  B <- splines::splineDesign(transform$knots, x, ord = spline_order)
  Z <- B %*% transform$eigen
  Z <- Z - cbind(1, x) %*% transform$ortho
  Z <- Z %*% transform$rotation
  dimnames(Z) <- NULL
  Z
}

# Degrees of freedom of a spline with variance rho: 1 (its linear term) plus
# the effective number of spline parameters.
spline_df <- function(lambdas, rho) {
  1 + sum(rho * lambdas / (1 + rho * lambdas))
}
