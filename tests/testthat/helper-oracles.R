# log of the integral over the real line of exp(log_f(t)) for a unimodal
# log_f: the peak is found first and the integrand scaled by it, so nothing
# overflows, and the integral is split around it so that integrate cannot
# miss a narrow peak.
log_integral_around_peak <- function(log_f, interval, rel.tol = 1e-12,
                                     offsets = c(-5, 0, 5)) {
  peak <- stats::optimize(log_f, interval, maximum = TRUE, tol = 1e-12)
  f <- function(t) exp(log_f(t) - peak$objective)
  cuts <- c(-Inf, peak$maximum + offsets, Inf)
  total <- 0
  for (i in seq_len(length(cuts) - 1)) {
    total <- total + stats::integrate(f, cuts[i], cuts[i + 1], rel.tol = rel.tol,
                                      subdivisions = 1000L)$value
  }
  log(total) + peak$objective
}

# The log of the integrand of a normal model's Bayes factor over t = log g
# (hyper-g or hyper-g/n with parameter a), for p linear columns and the
# unexplained share W = RSS / C.
log_bf_integrand <- function(n, p, W, prior, a = 4) {
  s <- if (prior == "hyper-g/n") n else 1
  function(t) {
    # beyond t = 700 the integrand has long underflowed against its top
    t <- pmin(t, 700)
    g <- exp(t)
    (n - 1 - p) / 2 * log1p(g * (1 - W) / (1 + W * g)) - p / 2 * log1p(W * g) +
      log((a - 2) / (2 * s)) - a / 2 * log1p(g / s) + t
  }
}

# log Bayes factor (a = 4) of a normal model with p linear columns against
# the intercept-only model, for the unexplained share W = RSS / C, by
# integrate() over t = log g; shares below the exact-fit cut-off 1e-12 are
# taken there, and a model with n = p + 1 fits exactly whatever g (1).
oracle_log_bf <- function(n, p, W, prior, a = 4) {
  if (n == p + 1) return(0)
  W <- max(W, 1e-12)
  s <- if (prior == "hyper-g/n") n else 1
  log_f <- log_bf_integrand(n, p, W, prior, a)
  interval <- c(-30, 30 - log(W) + log(s))
  # integrate() can call its own rounding at 1e-12 on the narrow peaks of
  # large n; then the peak is cut finer and the tolerance is 1e-11
  tryCatch(log_integral_around_peak(log_f, interval, rel.tol = 1e-12),
           error = function(e) {
             log_integral_around_peak(log_f, interval, rel.tol = 1e-11,
                                      offsets = c(-5, -0.05, -0.005, 0, 0.005, 0.05, 5))
           })
}

# The log marginal likelihood of a model of a normal space with dense n x n
# matrices: V = I + sum_j rho_j Z_j Z_j' over its smooth covariates, the rows
# whitened by the Cholesky factor of V, and lm.fit() (a QR with lm()'s rank
# tolerance) on the whitened intercept and linear columns gives the residual
# sum of squares and whether a column is aliased. Whole degrees only.
dense_model_fit <- function(space, config, prior = space$data$gPrior) {
  d <- space$data
  n <- d$nObs
  counts <- if (is.null(d$linearColumns)) rep(1L, d$nCovs) else d$linearColumns
  starts <- cumsum(c(0L, counts))
  cols <- unlist(lapply(which(config > 0), function(j) starts[j] + seq_len(counts[j])))
  X <- cbind(1, d$X[, cols, drop = FALSE])
  y <- d$y
  log_det <- 0
  smooth <- which(config > 1)
  if (length(smooth)) {
    V <- diag(n)
    for (j in smooth) V <- V + d$rho.list[[j]][config[j] - 1] * tcrossprod(d$Z.list[[j]])
    L <- chol(V)
    log_det <- 2 * sum(log(diag(L)))
    X <- backsolve(L, X, transpose = TRUE)
    y <- backsolve(L, y, transpose = TRUE)
  }
  p <- length(cols)
  if (p + 1 > n) return(list(value = NaN, aliased = TRUE))
  fit <- stats::lm.fit(X, y)
  aliased <- anyNA(fit$coefficients)
  C <- sum(stats::lm.fit(X[, 1L, drop = FALSE], y)$residuals^2)
  W <- sum(fit$residuals^2) / C
  value <- if (aliased) NaN else
    -0.5 * log_det - (n - 1) / 2 * log(C) + oracle_log_bf(n, p, W, prior)
  list(value = value, aliased = aliased, W = W)
}
