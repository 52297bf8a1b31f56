# A brute-force marginal likelihood of one-covariate generalised models,
# shared by the tests of the integrated Laplace approximation.

# log of the integral over (intercept, slope, z) of the unnormalised
# posterior of a one-covariate model: for each z a 24 x 24 Gauss-Hermite
# product rule around the conditional mode (found by Newton's method),
# then integrate() over z.
brute_log_marg <- function(d, family, k = 24) {
  x <- d$X[, 1]
  y <- d$Y
  w <- d$family$weights
  off <- d$family$offsets
  A <- sum(d$weightMatrixEntries * x^2)
  rule <- gauss_hermite_rule(k)
  grid <- as.matrix(expand.grid(rule$nodes, rule$nodes))
  lw <- log(rule$weights)
  log_w <- lw[rep(1:k, k)] + lw[rep(1:k, each = k)] + rowSums(grid^2)
  log_post <- function(b, g) {
    eta <- outer(x, b[, 2]) + matrix(b[, 1], length(x), nrow(b), byrow = TRUE) + off
    mu <- family$linkinv(eta)
    -colSums(matrix(family$dev.resids(rep(y, nrow(b)), mu, rep(w, nrow(b))), length(x))) / 2 +
      dnorm(b[, 2], 0, sqrt(g / A), log = TRUE)
  }
  start <- c(family$linkfun(mean(y)), 0)
  inner <- function(z) {
    g <- exp(z)
    b <- start
    for (it in 1:100) {
      eta <- b[1] + b[2] * x + off
      mu <- family$linkinv(eta)
      s <- family$mu.eta(eta)
      W <- w * s^2 / family$variance(mu)
      score <- w * (y - mu) * s / family$variance(mu)
      grad <- c(sum(score), sum(score * x) - b[2] * A / g)
      H <- matrix(c(sum(W), sum(W * x), sum(W * x), sum(W * x^2) + A / g), 2)
      step <- solve(H, grad)
      b <- b + step
      if (max(abs(step)) < 1e-12) break
    }
    start <<- b
    L <- t(chol(solve(H)))
    vals <- log_post(matrix(b, nrow(grid), 2, byrow = TRUE) + sqrt(2) * grid %*% t(L), g) + log_w
    mx <- max(vals)
    mx + log(sum(exp(vals - mx))) + sum(log(diag(L))) + log(2)
  }
  a <- d$gPrior@a
  nn <- d$gPrior@n
  h <- function(z) vapply(z, function(zz) inner(zz) + log(a - 2) - log(2 * nn) -
                            a / 2 * log1p(exp(zz) / nn) + zz, numeric(1))
  m <- optimize(h, c(-10, 20), maximum = TRUE)$objective
  m + log(integrate(function(z) exp(h(z) - m), -25, 40, rel.tol = 1e-10,
                    subdivisions = 500)$value)
}

# The unnormalised log posterior of the coefficients of one model of a
# native data list, from dense matrices: a flat intercept, the linear block
# N(0, g A^-1) with A = Xl' W0 Xl - Xl' W0 Z (Z' W0 Z + D^-1)^-1 Z' W0 Xl and
# the spline coefficients N(0, D), D the smoothing parameters of the degrees.
dense_glm_model <- function(d, config) {
  lin <- which(config >= 1)
  spl <- which(config > 1)
  Xl <- d$X[, lin, drop = FALSE]
  Z <- do.call(cbind, lapply(spl, function(j) d$Z.list[[j]]))
  rho <- unlist(lapply(spl, function(j) rep(d$rho.list[[j]][config[j] - 1],
                                            d$dimSplineBasis)))
  w0 <- d$weightMatrixEntries
  A <- crossprod(Xl * sqrt(w0))
  if (length(spl)) {
    M <- crossprod(Z * sqrt(w0)) + diag(1 / rho, length(rho))
    C <- crossprod(Z, Xl * w0)
    A <- A - crossprod(C, solve(M, C))
  }
  list(design = cbind(1, Xl, Z), A = A, rho = rho, nLin = length(lin),
       logDetA = as.numeric(determinant(A)$modulus))
}

# Columns of b: coefficient vectors; the log-likelihood (as -deviance / 2,
# the scale of the native values) plus the log prior of the coefficients
# given g.
dense_log_post <- function(m, d, family, b, g) {
  y <- d$Y
  w <- d$family$weights
  eta <- m$design %*% b + d$family$offsets
  mu <- family$linkinv(eta)
  ll <- -colSums(matrix(family$dev.resids(rep(y, ncol(b)), mu, rep(w, ncol(b))),
                        length(y))) / 2
  L <- 1 + seq_len(m$nLin)
  bl <- b[L, , drop = FALSE]
  lp <- 0.5 * (m$logDetA - m$nLin * log(2 * pi * g)) - colSums(bl * (m$A %*% bl)) / (2 * g)
  if (length(m$rho)) {
    u <- b[-c(1, L), , drop = FALSE]
    lp <- lp - 0.5 * sum(log(2 * pi * m$rho)) - colSums(u^2 / m$rho) / 2
  }
  ll + lp
}

# The conditional mode of the coefficients given g (Newton on the observed
# information, by numerical differences of the score) and the observed
# information there.
dense_mode <- function(m, d, family, g, start) {
  y <- d$Y
  w <- d$family$weights
  X <- m$design
  p <- ncol(X)
  P <- matrix(0, p, p)
  L <- 1 + seq_len(m$nLin)
  P[L, L] <- m$A / g
  if (length(m$rho)) diag(P)[-c(1, L)] <- 1 / m$rho
  score <- function(b) {
    eta <- drop(X %*% b) + d$family$offsets
    mu <- family$linkinv(eta)
    drop(crossprod(X, w * (y - mu) * family$mu.eta(eta) / family$variance(mu))) -
      drop(P %*% b)
  }
  # Fisher scoring, each step halved until the log posterior does not fall.
  lpost <- function(b) dense_log_post(m, d, family, cbind(b), g)
  b <- start
  current <- lpost(b)
  for (it in 1:200) {
    eta <- drop(X %*% b) + d$family$offsets
    mu <- family$linkinv(eta)
    W <- w * family$mu.eta(eta)^2 / family$variance(mu)
    step <- solve(crossprod(X * W, X) + P, score(b))
    for (half in 1:30) {
      trial <- lpost(b + step)
      if (is.finite(trial) && trial >= current - 1e-12) break
      step <- step / 2
    }
    b <- b + step
    current <- trial
    if (max(abs(step)) < 1e-10) break
  }
  # The observed information by central differences of the score.
  h <- 1e-5
  H <- vapply(seq_len(p), function(k) {
    e <- replace(numeric(p), k, h)
    (score(b - e) - score(b + e)) / (2 * h)
  }, numeric(p))
  list(coefs = b, info = (H + t(H)) / 2)
}

# A brute-force log marginal likelihood of one model of a native data list
# (linear and spline terms, any family and link): for each z, importance
# sampling of the coefficients with a multivariate t proposal (6 degrees of
# freedom, antithetic pairs, the same base draws at every z) centred at the
# conditional mode and scaled by the observed information, taken as a ratio
# to the same sample's estimate of the integral of the Gaussian of the
# Laplace approximation, which is known (the ratio cancels most of the error
# of the fixed sample); then the trapezoid rule in z on a grid of step 0.2
# (the integrand is smooth, so the rule converges fast) until the integrand
# falls 20 log units below its largest value.
brute_log_marg_is <- function(d, family, config, n_draws = 6000, seed = 1) {
  m <- dense_glm_model(d, config)
  p <- ncol(m$design)
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(seed)
  half <- n_draws / 2
  nu <- 6
  base <- matrix(rnorm(p * half), p) / rep(sqrt(rchisq(half, nu) / nu), each = p)
  base <- cbind(base, -base)
  if (!is.null(old)) assign(".Random.seed", old, globalenv())
  log_t <- lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
    (nu + p) / 2 * log1p(colSums(base^2) / nu)
  a <- d$gPrior@a
  nn <- d$gPrior@n
  start <- c(family$linkfun(mean(d$Y)), numeric(p - 1))
  inner <- function(z, from = start) {
    g <- exp(z)
    mode <- dense_mode(m, d, family, g, from)
    last <<- mode$coefs
    R <- chol(mode$info)
    delta <- backsolve(R, base)
    b <- mode$coefs + delta
    # The Gaussian of the Laplace approximation, whose integral is known,
    # is the control of a ratio estimator: its draws share the error of
    # the fixed base sample.
    top <- dense_log_post(m, d, family, cbind(mode$coefs), g)
    log_gauss <- top - colSums((R %*% delta)^2) / 2
    lw <- dense_log_post(m, d, family, b, g) - log_t
    lg <- log_gauss - log_t
    mx <- max(lw, lg)
    log_ratio <- log(mean(exp(lw - mx))) - log(mean(exp(lg - mx)))
    top + p / 2 * log(2 * pi) - sum(log(diag(R))) + log_ratio +
      log(a - 2) - log(2 * nn) - a / 2 * log1p(g / nn) + z
  }
  # The grid from the mode outwards.
  last <- start
  zm <- optimize(function(z) inner(z), c(-5, 15), maximum = TRUE, tol = 0.01)$maximum
  step <- 0.2
  values <- inner(zm)
  centre <- last
  for (dir in c(-1, 1)) {
    z <- zm
    last <- centre
    repeat {
      z <- z + dir * step
      v <- inner(z, last)
      values <- if (dir < 0) c(v, values) else c(values, v)
      if (v < max(values) - 20 || abs(z - zm) > 40) break
    }
  }
  mx <- max(values)
  k <- length(values)
  mx + log(step * (sum(exp(values - mx)) - (exp(values[1] - mx) + exp(values[k] - mx)) / 2))
}

# A product Gauss-Hermite rule over the coefficients of a model with few of
# them (k^p nodes), in place of the importance sampling of brute_log_marg_is:
# for each z the rule around the conditional mode, scaled by the observed
# information, then the same trapezoid rule in z. An independent check of
# the sampling for 2-4 coefficients.
brute_log_marg_gh <- function(d, family, config, k = 12) {
  m <- dense_glm_model(d, config)
  p <- ncol(m$design)
  rule <- gauss_hermite_rule(k)
  index <- as.matrix(expand.grid(rep(list(seq_len(k)), p)))
  nodes <- matrix(rule$nodes[index], ncol = p)
  log_w <- rowSums(matrix(log(rule$weights)[index], ncol = p)) + rowSums(nodes^2)
  a <- d$gPrior@a
  nn <- d$gPrior@n
  start <- c(family$linkfun(mean(d$Y)), numeric(p - 1))
  inner <- function(z, from = start) {
    g <- exp(z)
    mode <- dense_mode(m, d, family, g, from)
    last <<- mode$coefs
    R <- chol(mode$info)
    b <- mode$coefs + backsolve(R, sqrt(2) * t(nodes))
    v <- dense_log_post(m, d, family, b, g) + log_w
    mx <- max(v)
    mx + log(sum(exp(v - mx))) - sum(log(diag(R))) + p / 2 * log(2) +
      log(a - 2) - log(2 * nn) - a / 2 * log1p(g / nn) + z
  }
  last <- start
  zm <- optimize(function(z) inner(z), c(-5, 15), maximum = TRUE, tol = 0.01)$maximum
  step <- 0.2
  values <- inner(zm)
  centre <- last
  for (dir in c(-1, 1)) {
    z <- zm
    last <- centre
    repeat {
      z <- z + dir * step
      v <- inner(z, last)
      values <- if (dir < 0) c(v, values) else c(values, v)
      if (v < max(values) - 20 || abs(z - zm) > 40) break
    }
  }
  mx <- max(values)
  n <- length(values)
  mx + log(step * (sum(exp(values - mx)) - (exp(values[1] - mx) + exp(values[n] - mx)) / 2))
}
