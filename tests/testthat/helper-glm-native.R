# Generalised data lists built directly for the native entry points, so that
# their tests do not depend on the R layer's spline construction: linear-only
# covariates get zero spline bases, optional smooth ones random bases with
# fixed smoothing parameters; W0 comes from the intercept-only glm() fit.

# An S4 object of the given class whose slots are the named arguments.
native_g_prior <- function(class, ...) {
  obj <- asS4(structure(list(), class = class))
  slots <- list(...)
  for (nm in names(slots)) attr(obj, nm) <- slots[[nm]]
  obj
}

# Gauss-Hermite rule for the weight exp(-x^2) (Golub-Welsch).
gauss_hermite_rule <- function(k) {
  if (k == 1) return(list(nodes = 0, weights = sqrt(pi)))
  off <- sqrt(seq_len(k - 1) / 2)
  J <- diag(0, k)
  J[cbind(1:(k - 1), 2:k)] <- off
  J[cbind(2:k, 1:(k - 1))] <- off
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  list(nodes = e$values[o], weights = sqrt(pi) * e$vectors[1, o]^2)
}

native_computation <- function(k = 20, debug = FALSE, correction = FALSE) {
  list(verbose = FALSE, debug = debug, nGaussHermite = as.integer(k),
       gaussHermite = gauss_hermite_rule(k), useOpenMP = FALSE,
       higherOrderCorrection = correction)
}

# X: the covariate matrix (one column per covariate); family: a family
# object; Z: NULL or a list with one basis (n x d) or NULL per covariate;
# rho: per covariate the smoothing parameters for df 2, 3, ...
glm_native_data <- function(y, X, family = binomial(), weights = rep(1, length(y)),
                            offset = rep(0, length(y)), phi = 1, g_prior = NULL,
                            Z = NULL, rho = NULL, d = 3, degrees = 0:4) {
  X <- as.matrix(X)
  n <- nrow(X)
  p <- ncol(X)
  null_fit <- suppressWarnings(glm(y ~ 1, family = family, weights = weights,
                                   offset = offset))
  eta0 <- null_fit$linear.predictors
  mu0 <- family$linkinv(eta0)
  dispersions <- phi / weights
  W0 <- family$mu.eta(eta0)^2 / (family$variance(mu0) * dispersions)
  X <- sweep(X, 2, colSums(X * W0) / sum(W0))
  if (is.null(Z)) Z <- vector("list", p)
  smooth <- !vapply(Z, is.null, logical(1))
  Z <- lapply(Z, function(z) if (is.null(z)) matrix(0, n, d) else z)
  if (is.null(rho)) rho <- lapply(smooth, function(s) if (s) c(0.5, 1, 2) else numeric())
  lambdas <- lapply(seq_len(p), function(j) {
    if (smooth[j]) eigen(crossprod(Z[[j]] * sqrt(W0)), only.values = TRUE)$values
    else numeric()
  })
  # The start of R's own IWLS, as family$initialize gives it.
  env <- new.env()
  env$y <- y
  env$weights <- weights
  env$nobs <- n
  env$etastart <- NULL
  env$start <- NULL
  env$mustart <- NULL
  eval(family$initialize, env)
  lin_pred_start <- family$linkfun(env$mustart)
  loglik0 <- switch(family$family,
    binomial = -sum(family$dev.resids(y, mu0, weights)) / 2,
    poisson = -sum(family$dev.resids(y, mu0, weights)) / 2,
    gaussian = -0.5 * sum(weights * (y - mu0)^2) / phi)
  if (is.null(g_prior)) g_prior <- native_g_prior("HypergnPrior", a = 4, n = n)
  list(Y = as.numeric(y), X = X, Z.list = Z, rho.list = rho, lambdas.list = lambdas,
       nObs = n, nCovs = p, dimSplineBasis = d, continuous = smooth,
       degrees = as.integer(degrees), weightMatrixEntries = W0,
       nullModelLogMargLik = loglik0 + 0.5 * log(2 * pi) - 0.5 * log(sum(W0)),
       gPrior = g_prior,
       family = list(family = family$family, link = family$link, weights = weights,
                     phi = phi, dispersions = dispersions, offsets = offset,
                     linPredStart = lin_pred_start))
}

glm_lml <- function(config, data, computation = native_computation()) {
  .Call("cpp_glmLogMargLik", config, data, computation, PACKAGE = "quillmoor")
}

glm_diagnostics <- function(config, data, computation = native_computation()) {
  skip_unless_test_build()  # a probe of test builds
  .Call("cpp_glmModelDiagnostics", config, data, computation, PACKAGE = "quillmoor")
}

glm_iwls <- function(config, data, g, iterations = 100L) {
  skip_unless_test_build()  # a probe of test builds
  .Call("cpp_glmIwls", config, data, g, as.integer(iterations), PACKAGE = "quillmoor")
}

glm_z_density <- function(config, data, z, computation = native_computation()) {
  skip_unless_test_build()  # a probe of test builds
  .Call("cpp_glmZDensity", config, data, computation, z, PACKAGE = "quillmoor")
}

# Warnings of an expression, with its value.
collect_warnings <- function(expr) {
  warnings <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}
