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
