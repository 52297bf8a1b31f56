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
# `weights` (generalised responses: the null-model working weights W0;
# weighted normal responses: the prior weights) are
# the inner product in which X is centred and the spline bases are made
# orthogonal to the intercept and the linear term; without, the plain one.
#
# A covariate gets a spline basis only when it may be smooth and the grid has
# a degree above 1; every other covariate has NULL in "Z.list" (the native
# code reads it as an n x basis_dim basis of zeros, as it reads a zero
# matrix there), no eigenvalues and no smoothing parameters.
#
# Returns list(data = the list elements "X", "Z.list", "rho.list",
# "lambdas.list", "nObs", "nCovs", "dimSplineBasis", "continuous", "degrees"
# and, with a grouped factor, "linearColumns"; centres = the centring means, one per column of X; basis =
# the spline transforms, NULL for a covariate without a basis).
design_list <- function(covariates, n, degrees, basis_dim, weights = NULL) {
  check_design_rows(n)
  names_cov <- names(covariates)
  n_covs <- length(covariates)
  centred <- centred_design(covariates, n, weights)
  X <- centred$X
  centres <- centred$centres

  continuous <- vapply(covariates, `[[`, TRUE, "smooth")
  max_degree <- max(degrees)
  with_basis <- continuous & max_degree >= 2L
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
      # Z_list[[j]] stays NULL: the native code reads it as zeros.
      rho_list[[j]] <- numeric(0)
      lambdas_list[[j]] <- numeric(0)
    }
  }
  names(basis) <- names_cov

  out <- list(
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
  # Only a space with a grouped factor needs the column counts; without, the
  # native code takes one column per covariate.
  counts <- column_counts(covariates)
  if (any(counts > 1L)) out$data$linearColumns <- counts
  out
}

# The uncentred columns of X: one per covariate, or a grouped factor's
# contrast columns, named as the coefficients.
raw_design <- function(covariates, n) {
  columns <- lapply(covariates, function(cv) {
    if (is.matrix(cv$x)) cv$x else matrix(cv$x, ncol = 1L, dimnames = list(NULL, cv$name))
  })
  X <- do.call(cbind, c(list(matrix(numeric(0), n, 0)), unname(columns)))
  storage.mode(X) <- "double"
  X
}

# The columns of raw_design() less their design_centres(), to the same bits,
# written column by column into one n x p matrix: no uncentred copy of the
# design, no copy of a covariate's own vector of doubles and no n x p array
# of the centres. list(X, centres).
centred_design <- function(covariates, n, weights = NULL) {
  covariates <- unname(covariates)
  grouped <- vapply(covariates, function(cv) is.matrix(cv$x), TRUE)
  # Names as cbind() gives them from the one-column matrices of raw_design():
  # "" for a matrix without, none when no column has any.
  names_X <- unlist(lapply(covariates, function(cv) {
    nm <- if (is.matrix(cv$x)) colnames(cv$x) else cv$name
    if (is.null(nm)) rep("", if (is.matrix(cv$x)) ncol(cv$x) else 1L) else nm
  }))
  if (all(names_X == "")) names_X <- NULL
  # cbind() keeps the row names of the first matrix that has them (a
  # covariate's own vector has none there).
  row_names <- NULL
  for (cv in covariates[grouped]) if (!is.null(rownames(cv$x))) {
    row_names <- rownames(cv$x)
    break
  }
  # The columns as doubles (a covariate's vector of doubles as it is),
  # centred natively into one matrix in R's order of summation.
  columns <- lapply(covariates, function(cv) {
    if (is.double(cv$x)) cv$x else {
      x <- cv$x
      storage.mode(x) <- "double"
      x
    }
  })
  X <- .Call("cpp_centredDesign", columns, as.integer(n),
             if (!is.null(weights)) as.double(weights), PACKAGE = "quillmoor")
  centres <- attr(X, "centres")
  attr(X, "centres") <- NULL
  if (!is.null(names_X) || !is.null(row_names)) dimnames(X) <- list(row_names, names_X)
  names(centres) <- names_X
  list(X = X, centres = centres)
}

# Means of the columns of X, weighted by `weights` when given.
design_centres <- function(raw_X, weights = NULL) {
  if (is.null(weights)) colMeans(raw_X) else colSums(raw_X * weights) / sum(weights)
}

# Number of columns of X each covariate owns.
column_counts <- function(covariates) {
  as.integer(vapply(covariates, function(cv) if (is.matrix(cv$x)) ncol(cv$x) else 1L,
                    integer(1)))
}

# The number of columns of X of each covariate of a space (one each for a
# space without grouped factors or built before they existed), and the
# columns of covariates `j`.
space_column_counts <- function(space) {
  counts <- space$data$linearColumns
  if (is.null(counts)) rep(1L, space$data$nCovs) else counts
}
term_columns <- function(space, j) {
  counts <- space_column_counts(space)
  starts <- cumsum(c(0L, counts))
  as.integer(unlist(lapply(j, function(k) starts[k] + seq_len(counts[k]))))
}

# Per grouped factor covariate (by name): its levels, contrasts, the level
# codes of the data and whether it is ordered, for effect curves, plots and
# predictions.
factor_groups <- function(covariates) {
  out <- list()
  for (cv in covariates) {
    if (isTRUE(cv$grouped)) {
      out[[cv$name]] <- list(levels = cv$levels, contrasts = cv$contrasts,
                             codes = cv$codes, ordered = cv$type == "ordered")
    }
  }
  out
}

# All levels (the baseline first) of each factor term of the covariates, so
# that new data can be checked against them.
factor_levels <- function(covariates) {
  out <- list()
  for (cv in covariates) {
    if (cv$type %in% c("factor", "ordered")) out[[cv$term]] <- cv$levels
  }
  out
}

# One row per covariate: its term, type, factor level and whether it may be
# smooth.
covariate_terms <- function(covariates, names_cov, continuous) {
  data.frame(
    covariate = names_cov,
    term = vapply(covariates, `[[`, "", "term"),
    type = vapply(covariates, `[[`, "", "type"),
    level = vapply(covariates, `[[`, "", "level"),
    smooth = unname(continuous),
    stringsAsFactors = FALSE, row.names = NULL
  )
}
