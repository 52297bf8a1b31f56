# The additive design that normal and generalised spaces share: the centred
# linear design, the spline bases of the covariates that may be smooth, the
# grid of degrees of freedom and the smoothing parameters, as the native data
# lists hold them.

# Fewest rows of a space: a model with one covariate has an intercept and a
# slope, and needs at least one more row than that to say anything.
min_design_rows <- 3L

check_design_rows <- function(n) {
  if (n < min_design_rows) {
    arg_stop("data", "needs at least ", min_design_rows, " rows (has ", n, ")")
  }
  invisible(n)
}

# The design part of a native data list and what predictions need of it.
# `weights` (generalised responses: the null-model working weights W0) are
# the inner product in which X is centred and the spline bases are made
# orthogonal to the intercept and the linear term; without, the plain one.
#
# A covariate gets a spline basis only when it may be smooth and the grid has
# a degree above 1; every other covariate shares one zero basis (held once by
# R, and skipped by the native code), with no eigenvalues and no smoothing
# parameters.
#
# Returns list(data = the list elements "X", "Z.list", "rho.list",
# "lambdas.list", "nObs", "nCovs", "dimSplineBasis", "continuous", "degrees";
# centres = the centring means; basis = the spline transforms, NULL for a
# covariate without a basis).
design_list <- function(covariates, n, degrees, basis_dim, weights = NULL) {
  check_design_rows(n)
  names_cov <- names(covariates)
  n_covs <- length(covariates)
  raw_X <- matrix(vapply(covariates, `[[`, numeric(n), "x"), nrow = n,
                  dimnames = list(NULL, names_cov))
  centres <- if (is.null(weights)) {
    vapply(covariates, function(cv) mean(cv$x), numeric(1))
  } else {
    colSums(raw_X * weights) / sum(weights)
  }
  names(centres) <- names_cov
  X <- sweep(raw_X, 2L, centres)

  continuous <- vapply(covariates, `[[`, TRUE, "smooth")
  max_degree <- max(degrees)
  with_basis <- continuous & max_degree >= 2L
  zero_basis <- if (!all(with_basis)) matrix(0, n, basis_dim)
  Z_list <- vector("list", n_covs)
  rho_list <- vector("list", n_covs)
  lambdas_list <- vector("list", n_covs)
  basis <- vector("list", n_covs)
  for (j in seq_len(n_covs)) {
    if (with_basis[j]) {
      sp <- spline_setup(covariates[[j]]$x, basis_dim, max_degree, weights = weights)
      Z_list[[j]] <- sp$Z
      rho_list[[j]] <- sp$rho
      lambdas_list[[j]] <- sp$lambdas
      basis[[j]] <- sp$transform
    } else {
      Z_list[[j]] <- zero_basis
      rho_list[[j]] <- numeric(0)
      lambdas_list[[j]] <- numeric(0)
    }
  }
  names(basis) <- names_cov

  list(
    data = list(
      X = X,
      Z.list = Z_list,
      rho.list = rho_list,
      lambdas.list = lambdas_list,
      nObs = as.integer(n),
      nCovs = as.integer(n_covs),
      dimSplineBasis = as.integer(basis_dim),
      continuous = unname(continuous),
      degrees = as.integer(degrees)
    ),
    centres = centres,
    basis = basis
  )
}
