# Small normal data lists built directly for the native entry points, so that
# their tests do not depend on the R layer's spline construction.
native_data <- function(n = 40, n_covs = 3, d = 4, continuous = rep(TRUE, n_covs),
                        g_prior = "hyper-g", degrees = 0:4, seed = 1) {
  set.seed(seed)
  X <- scale(matrix(rnorm(n * n_covs), n), scale = FALSE)
  y <- drop(X %*% seq(0.5, by = -0.3, length.out = n_covs)) + rnorm(n)
  Z <- lapply(seq_len(n_covs), function(j) {
    if (continuous[j]) matrix(rnorm(n * d), n) else matrix(0, n, d)
  })
  list(y = y, X = X, Z.list = Z,
       rho.list = lapply(continuous, function(cj) if (cj) c(0.02, 0.1, 0.5) else numeric()),
       lambdas.list = lapply(continuous, function(cj) if (cj) seq(1, 20, length.out = d) else numeric()),
       nObs = n, nCovs = n_covs, dimSplineBasis = d, continuous = continuous,
       gPrior = g_prior, degrees = degrees)
}

# The value of a native call and what it printed on the console.
with_console <- function(expr) {
  out <- utils::capture.output(value <- expr)
  list(value = value, console = paste(out, collapse = "\n"))
}

# The data list with "Z.tcrossprod.list" (Z_j Z_j^T, n x n per covariate) that
# cpp_exhaustive and cpp_calculateModel read. It grows with n^2 per
# covariate.
with_tcrossprod <- function(data) {
  # A covariate without a basis (NULL) has Z_j = 0.
  data$Z.tcrossprod.list <- lapply(data$Z.list, function(z) {
    if (is.null(z)) matrix(0, data$nObs, data$nObs) else tcrossprod(z)
  })
  data
}

# The older per-response search entry points, with their original console
# output and warnings.
native_exhaustive2 <- function(data, model_prior, configs) {
  .Call("cpp_exhaustive2", data, model_prior, configs, PACKAGE = "quillmoor")
}

# The older n x n variant; `data` must carry "Z.tcrossprod.list".
native_exhaustive <- function(data, model_prior, configs) {
  .Call("cpp_exhaustive", data, model_prior, configs, PACKAGE = "quillmoor")
}

native_stoch_search <- function(data, model_prior, options) {
  .Call("cpp_stochSearch", data, model_prior, options, PACKAGE = "quillmoor")
}

# `data` must carry "Z.tcrossprod.list".
native_calculate_model <- function(config, data) {
  .Call("cpp_calculateModel", as.numeric(config), data, PACKAGE = "quillmoor")
}

# The kind of a space as the internal search entry points take it.
kind_of <- function(space) quillmoor:::space_kind_name(space)
