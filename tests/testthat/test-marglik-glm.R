# The marginal likelihood of a space built by model_space() against a brute
# force integral of the unnormalised posterior: a product Gauss-Hermite rule
# over the two coefficients at each g, integrate() over z = log g. This checks
# the data the R layer prepares (centring, W0, the null model's scale) end to
# end.

test_that("a logistic model and the null model match the brute-force integral", {
  set.seed(21)
  n <- 150
  d <- data.frame(x = rnorm(n), w = runif(n))
  d$y <- rbinom(n, 1, plogis(-0.4 + 0.8 * d$x))
  space <- model_space(y ~ x + w, d, family = binomial(), degrees = 0:2, basis_dim = 4,
                       offset = 0.3 * d$w, control = glm_options(verbose = FALSE))
  dl <- space$data
  y <- dl$Y
  x <- dl$X[, "x"]
  off <- dl$family$offsets
  A <- sum(dl$weightMatrixEntries * x^2)
  loglik <- function(eta) {
    sum(y * plogis(eta, log.p = TRUE) + (1 - y) * plogis(-eta, log.p = TRUE))
  }
  rule <- gauss_hermite(30)
  tt <- as.matrix(expand.grid(rule$nodes, rule$nodes))
  log_w <- log(as.vector(outer(rule$weights, rule$weights)))

  # log of the integral over (b0, b1) of L(b0 + b1 x + off) N(b1; 0, g / A)
  log_inner <- function(z) {
    g <- exp(z)
    log_h <- function(b) loglik(b[1] + b[2] * x + off) +
      dnorm(b[2], 0, sqrt(g / A), log = TRUE)
    b <- c(0, 0)
    for (it in 1:50) {
      p <- plogis(b[1] + b[2] * x + off)
      design <- cbind(1, x)
      H <- crossprod(design * (p * (1 - p)), design) + diag(c(0, A / g))
      grad <- c(sum(y - p), sum((y - p) * x) - b[2] * A / g)
      step <- solve(H, grad)
      b <- b + step
      if (max(abs(step)) < 1e-12) break
    }
    R <- chol(H)
    points <- sqrt(2) * t(backsolve(R, t(tt)))
    values <- apply(points, 1, function(t) log_h(b + t)) + rowSums(tt^2) + log_w
    m <- max(values)
    m + log(sum(exp(values - m))) + log(2) - sum(log(diag(R)))
  }
  log_prior_z <- function(z) log(2 / (2 * n)) - 2 * log1p(exp(z) / n) + z
  log_f <- function(z) vapply(z, function(zz) log_inner(zz) + log_prior_z(zz), numeric(1))
  # z in [-15, 20] holds all but a negligible part of the mass: below, the
  # prior density of z falls like exp(z); above, the integrand like exp(-1.5 z)
  peak <- optimize(log_f, c(-5, 15), maximum = TRUE, tol = 1e-10)
  scaled <- function(z) exp(log_f(z) - peak$objective)
  exact <- peak$objective +
    log(integrate(scaled, -15, peak$maximum, rel.tol = 1e-10)$value +
          integrate(scaled, peak$maximum, 20, rel.tol = 1e-10)$value)
  approx <- log_marg_lik(space, c(x = 1, w = 0))
  # Laplace over two coefficients at n = 150: an error of order 1 / n
  expect_lt(abs(approx - exact), 0.03)

  # the null model on the same scale: its integral over the intercept alone
  null_log_f <- function(b0) vapply(b0, function(b) loglik(b + off), numeric(1))
  null_exact <- log_integral_around_peak(null_log_f, c(-5, 5), offsets = c(-0.5, 0, 0.5))
  null_approx <- log_marg_lik(space, c(x = 0, w = 0))
  expect_identical(null_approx, dl$nullModelLogMargLik)
  expect_lt(abs(null_approx - null_exact), 0.01)
  # so the Bayes factor against the null model is right too
  expect_lt(abs((approx - null_approx) - (exact - null_exact)), 0.03)
})
