# Oracles of the posterior of one normal model, computed densely (n x n V)
# and by one-dimensional integrals over g, independently of the sampler.

sampling_data <- function(n = 60, seed = 3) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- rnorm(n)
  x3 <- runif(n, 10, 20)
  grp <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  y <- sin(2 * pi * x1) + 0.5 * x2 + 0.1 * x3 + 0.3 * (grp == "b") + rnorm(n, sd = 0.4)
  data.frame(y = y, x1 = x1, x2 = x2, x3 = x3, grp = grp)
}

# Log posterior density of z = log g up to a constant, Jacobian included.
# g_prior is a name ("hyper-g/n" or "hyper-g") or the prior object of a space.
oracle_log_post_z <- function(z, n, p, R2, g_prior, a = 4) {
  if (isS4(g_prior)) {
    a <- g_prior@a
    g_prior <- if (methods::is(g_prior, "HypergnPrior")) "hyper-g/n" else "hyper-g"
  }
  # log(1 + exp(s)) without overflow.
  l1pe <- function(s) ifelse(s > 0, s + log1p(exp(-s)), log1p(exp(s)))
  prior <- if (g_prior == "hyper-g/n") {
    log((a - 2) / (2 * n)) - a / 2 * l1pe(z - log(n))
  } else {
    log((a - 2) / 2) - a / 2 * l1pe(z)
  }
  (n - 1 - p) / 2 * l1pe(z) - (n - 1) / 2 * l1pe(z + log(1 - R2)) + prior + z
}

# Posterior expectation of h(t), t = g / (1 + g), by integration over z.
oracle_t_expectation <- function(h, n, p, R2, g_prior) {
  base <- function(z) oracle_log_post_z(z, n, p, R2, g_prior)
  log_norm <- log_integral_around_peak(base, c(-30, 60))
  exp(log_integral_around_peak(function(z) base(z) + log(h(stats::plogis(z))),
                               c(-30, 60)) - log_norm)
}

# Dense quantities of one model: V, V^-1, the g-prior matrix B = X'V^-1X,
# S = y_c'V^-1 y_c, R2 and the GLS coefficients.
dense_model <- function(space, config) {
  d <- space$data
  n <- d$nObs
  lin <- which(config > 0)
  spl <- which(config > 1)
  rho <- vapply(spl, function(j) {
    if (config[j] == round(config[j])) d$rho.list[[j]][config[j] - 1] else
      quillmoor:::spline_rho(d$lambdas.list[[j]], config[j] - 1)
  }, numeric(1))
  Z <- do.call(cbind, c(list(matrix(0, n, 0)), d$Z.list[spl]))
  D <- diag(rep(rho, each = d$dimSplineBasis), ncol(Z))
  V <- diag(n) + Z %*% D %*% t(Z)
  Vinv <- solve(V)
  X <- d$X[, lin, drop = FALSE]
  yc <- d$y - mean(d$y)
  B <- t(X) %*% Vinv %*% X
  S <- drop(t(yc) %*% Vinv %*% yc)
  beta_gls <- drop(solve(B, t(X) %*% Vinv %*% yc))
  R2 <- drop(t(beta_gls) %*% B %*% beta_gls) / S
  list(n = n, p = length(lin), X = X, Z = Z, D = D, V = V, Vinv = Vinv, B = B,
       S = S, R2 = R2, beta_gls = beta_gls, yc = yc, y_bar = mean(d$y))
}

# A brute-force sampler with dense matrices: z from a fine discretised grid,
# sigma^2 | g, beta | g, sigma^2 with u integrated out, then u | beta.
dense_sampler <- function(space, config, N) {
  dq <- dense_model(space, config)
  log_z <- function(z) oracle_log_post_z(z, dq$n, dq$p, dq$R2, space$g_prior)
  mode <- stats::optimize(log_z, c(-30, 60), maximum = TRUE)$maximum
  zs <- seq(mode - 30, mode + 30, length.out = 60001)
  h <- zs[2] - zs[1]
  w <- exp(log_z(zs) - log_z(mode))
  z <- sample(zs, N, replace = TRUE, prob = w) + stats::runif(N, -h / 2, h / 2)
  t <- stats::plogis(z)
  sigma2 <- 1 / stats::rgamma(N, (dq$n - 1) / 2, rate = dq$S * (1 - t * dq$R2) / 2)
  Binv_half <- t(chol(solve(dq$B)))
  cond_u_cov <- dq$D - dq$D %*% t(dq$Z) %*% dq$Vinv %*% dq$Z %*% dq$D
  cond_u_half <- t(chol(cond_u_cov + diag(1e-14, nrow(cond_u_cov))))
  draws <- matrix(0, N, dq$p + ncol(dq$Z))
  for (i in seq_len(N)) {
    beta <- t[i] * dq$beta_gls + sqrt(t[i] * sigma2[i]) * drop(Binv_half %*% rnorm(dq$p))
    u_mean <- drop(dq$D %*% t(dq$Z) %*% dq$Vinv %*% (dq$yc - dq$X %*% beta))
    u <- u_mean + sqrt(sigma2[i]) * drop(cond_u_half %*% rnorm(ncol(dq$Z)))
    draws[i, ] <- c(beta, u)
  }
  list(coefs = draws, sigma2 = sigma2, g = exp(z))
}

# |a - b| within k combined Monte Carlo standard errors, column by column.
within_mc_error <- function(mean_a, sd_a, n_a, mean_b, sd_b = 0, n_b = Inf, k = 4.5) {
  all(abs(mean_a - mean_b) <= k * sqrt(sd_a^2 / n_a + sd_b^2 / n_b))
}
