# Marginal likelihoods of normal models against a brute-force computation with
# the dense n x n covariance V = I + sum_j rho_j Z_j Z_j^T.

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

marglik_data <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.4))
  d$y <- sin(2 * pi * d$x1) + d$x2 + 0.5 * d$x3 + rnorm(n, sd = 0.6)
  d
}

# log of the integral over g of
# (1 + g)^((n-1-p)/2) (1 + (1-R2) g)^(-(n-1)/2) times the prior density of g,
# on the scale t = log g, scaled by the maximum of the integrand.
oracle_log_bf <- function(n, p, R2, g_prior, a = 4) {
  if (p == 0) {
    return(0)
  }
  log_prior <- if (g_prior == "hyper-g/n") {
    function(g) log((a - 2) / (2 * n)) - a / 2 * log1p(g / n)
  } else {
    function(g) log((a - 2) / 2) - a / 2 * log1p(g)
  }
  h <- function(t) {
    g <- exp(t)
    (n - 1 - p) / 2 * log1p(g) - (n - 1) / 2 * log1p((1 - R2) * g) + log_prior(g) + t
  }
  peak <- stats::optimize(h, c(-40, 40 + log(n)), maximum = TRUE)
  top <- peak$objective
  f <- function(t) exp(h(t) - top)
  left <- stats::integrate(f, peak$maximum - 80, peak$maximum, rel.tol = 1e-13,
                           subdivisions = 2000L)$value
  right <- stats::integrate(f, peak$maximum, peak$maximum + 80, rel.tol = 1e-13,
                            subdivisions = 2000L)$value
  top + log(left + right)
}

# Laplace approximation of the hyper-g/n (a = 4) log Bayes factor on the
# scale t = log g, with the mode and the second derivative in closed form:
# each term log(1 + k e^t) has derivative plogis(t + log k).
laplace_log_bf_hypergn <- function(n, p, R2, a = 4) {
  if (p == 0) {
    return(0)
  }
  c1 <- (n - 1 - p) / 2
  c2 <- (n - 1) / 2
  c3 <- a / 2
  k <- c(1, 1 - R2, 1 / n)
  s <- function(t) stats::plogis(t + log(k))
  slope <- function(t) sum(c(c1, -c2, -c3) * s(t)) + 1
  mode <- stats::uniroot(slope, c(-50, 50 + log(n)), tol = 1e-14)$root
  sm <- s(mode)
  curvature <- sum(c(c1, -c2, -c3) * sm * (1 - sm))
  g <- exp(mode)
  top <- c1 * log1p(g) - c2 * log1p((1 - R2) * g) + log((a - 2) / (2 * n)) -
    c3 * log1p(g / n) + mode
  top + 0.5 * log(2 * pi) - 0.5 * log(-curvature)
}

oracle_rho <- function(space, j, d) {
  if (d == round(d)) space$data$rho.list[[j]][d - 1] else
    spline_rho(space$data$lambdas.list[[j]], d - 1)
}

oracle_v <- function(space, config) {
  dl <- space$data
  V <- diag(dl$nObs)
  for (j in which(config > 1)) {
    V <- V + oracle_rho(space, j, config[j]) * tcrossprod(dl$Z.list[[j]])
  }
  V
}

oracle_log_marg_lik <- function(space, config, log_bf = oracle_log_bf) {
  dl <- space$data
  n <- dl$nObs
  y <- dl$y
  V <- oracle_v(space, config)
  Vi <- solve(V)
  yc <- y - mean(y)
  quad <- drop(crossprod(yc, Vi %*% yc))
  inc <- which(config > 0)
  R2 <- 0
  if (length(inc)) {
    X <- dl$X[, inc, drop = FALSE]
    w <- crossprod(X, Vi %*% y)
    R2 <- min(1, drop(crossprod(w, solve(crossprod(X, Vi %*% X), w))) / quad)
  }
  -0.5 * as.numeric(determinant(V)$modulus) - (n - 1) / 2 * log(quad) +
    log_bf(n, length(inc), R2, dl$gPrior)
}

# Whole degrees take rho from "rho.list" (solved in R to rounding accuracy);
# fractional ones from the native root finder, which is less accurate.
config_tolerance <- function(config) {
  if (all(config == round(config))) 1e-10 else 1e-7
}

marglik_configs <- list(c(0, 0, 0), c(1, 0, 0), c(0, 1, 1), c(1, 1, 1), c(2, 0, 0),
                        c(3, 1, 0), c(4, 4, 1), c(0, 2, 1), c(2.5, 0, 0), c(1, 3.7, 1),
                        c(4.9, 1.2, 0))

test_that("hyper-g: log marginal likelihoods equal the dense computation", {
  d <- marglik_data(60, 21)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 6,
                       g_prior = "hyper-g")
  for (config in marglik_configs) {
    expect_equal(log_marg_lik(space, config), oracle_log_marg_lik(space, config),
                 tolerance = config_tolerance(config), info = paste(config, collapse = ","))
  }
})

test_that("hyper-g/n, n <= 99: log marginal likelihoods equal the dense computation", {
  d <- marglik_data(60, 28)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 6)
  expect_identical(space$data$gPrior, "hyper-g/n")
  for (config in marglik_configs) {
    expect_equal(log_marg_lik(space, config), oracle_log_marg_lik(space, config),
                 tolerance = config_tolerance(config), info = paste(config, collapse = ","))
  }
})

test_that("hyper-g/n, n >= 100: the integral by default, the Laplace approximation on request", {
  laplace <- function(n, p, R2, g_prior) laplace_log_bf_hypergn(n, p, R2)
  for (n in c(100, 150)) {
    d <- marglik_data(n, 22)
    space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 6)
    approx <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 6,
                          bayes_factor = "laplace")
    for (config in marglik_configs) {
      info <- paste(n, ":", paste(config, collapse = ","))
      got <- log_marg_lik(space, config)
      expect_equal(got, oracle_log_marg_lik(space, config),
                   tolerance = config_tolerance(config), info = info)
      got_laplace <- log_marg_lik(approx, config)
      expect_equal(got_laplace, oracle_log_marg_lik(space, config, log_bf = laplace),
                   tolerance = config_tolerance(config), info = info)
      # Against the exact integral: the approximation error, a few hundredths.
      expect_lt(abs(got_laplace - got), 0.05)
    }
  }
})

test_that("the null model is -(n - 1)/2 log of the centred sum of squares", {
  d <- marglik_data(40, 23)
  space <- model_space(y ~ x1 + x2, d, basis_dim = 5)
  expect_equal(log_marg_lik(space, c(0, 0)),
               -(40 - 1) / 2 * log(sum((d$y - mean(d$y))^2)), tolerance = 1e-12)
})

test_that("named configurations are put into covariate order", {
  d <- marglik_data(40, 24)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5)
  expect_identical(log_marg_lik(space, c(x3 = 1, x1 = 3, x2 = 0)),
                   log_marg_lik(space, c(3, 0, 1)))
})

test_that("cpp_exhaustive (n x n) and cpp_exhaustive2 agree on whole degrees", {
  d <- marglik_data(50, 25)
  for (g_prior in c("hyper-g", "hyper-g/n")) {
    space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5,
                         g_prior = g_prior)
    configs <- enumerate_models(space)
    new <- quiet(native_exhaustive2(space$data, "dependent", configs))
    old <- quiet(native_exhaustive(with_tcrossprod(space$data), "dependent", configs))
    expect_named(new, c("R2", "logMargLik", "logPrior", "post"))
    expect_named(old, c("R2", "logMargLik", "logPrior", "post"))
    expect_equal(old$logMargLik, new$logMargLik, tolerance = 1e-8)
    expect_equal(old$R2, new$R2, tolerance = 1e-8)
    expect_equal(old$logPrior, new$logPrior)
    expect_equal(old$post, new$post, tolerance = 1e-8)
  }
})

test_that("cpp_calculateModel whitens the data with the Cholesky factor of V", {
  d <- marglik_data(45, 26)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 5)
  data <- with_tcrossprod(space$data)
  # Fractional degrees use the native root finder for rho, compared at a
  # looser tolerance.
  for (config in list(c(3, 1, 0), c(2.5, 0, 1), c(0, 4, 1), c(2, 2.5, 1))) {
    tol <- if (all(config == round(config))) 1e-10 else 1e-6
    res <- native_calculate_model(config, data)
    inc <- which(config > 0)
    R <- chol(oracle_v(space, config))
    X <- backsolve(R, space$data$X[, inc, drop = FALSE], transpose = TRUE)
    y <- backsolve(R, space$data$y, transpose = TRUE)
    m <- backsolve(R, rep(mean(space$data$y), 45), transpose = TRUE)
    beta <- qr.coef(qr(X), y)
    info <- paste(config, collapse = ",")
    expect_identical(res$whichLinear, inc, info = info)
    expect_identical(res$whichSpline, which(config > 1), info = info)
    expect_equal(res$Vroot, R, tolerance = tol, info = info, ignore_attr = TRUE)
    expect_equal(res$X.lin, X, tolerance = tol, info = info, ignore_attr = TRUE)
    expect_equal(drop(res$y), y, tolerance = tol, info = info)
    expect_equal(drop(res$meanY), m, tolerance = tol, info = info)
    expect_equal(drop(res$betaOLS), unname(beta), tolerance = max(tol, 1e-8), info = info)
    fitted <- X %*% beta
    expect_equal(res$coefR2, sum(fitted^2) / sum((y - m)^2), tolerance = max(tol, 1e-8),
                 info = info)
  }
  lin <- native_calculate_model(c(1, 0, 1), data)
  expect_false(lin$isNullModel)
  expect_true(lin$hasOnlyLinear)
  expect_equal(dim(lin$Vroot), c(0L, 0L))
  expect_equal(lin$X.lin, space$data$X[, c(1, 3)], ignore_attr = TRUE)
})

test_that("a fractional degree of freedom gets the spline variance for that degree", {
  d <- marglik_data(30, 29)
  space <- model_space(y ~ x1, d, degrees = 0:3, basis_dim = 5)
  data <- with_tcrossprod(space$data)
  ztz <- data$Z.tcrossprod.list[[1]]
  for (df in c(1.2, 2.5, 3.3, 5.5)) {
    V <- crossprod(native_calculate_model(df, data)$Vroot)
    # V = I + rho Z Z^T: read rho off the largest entry of Z Z^T.
    at <- which.max(abs(ztz))
    rho <- (V - diag(30))[at] / ztz[at]
    expect_equal(spline_df(space$data$lambdas.list[[1]], rho), df, tolerance = 1e-5,
                 info = paste("df =", df))
  }
})

test_that("log_marg_lik rejects configurations outside the space", {
  d <- marglik_data(40, 27)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5)
  cases <- list(
    list(c(1, 1), "`config` has length 2 but the space has 3 covariates"),
    list(c(1, 1, 2), "`config` has values other than 0 and 1 for covariate\\(s\\) 'x3', which may not be smooth"),
    list(c(1, 1, 0.5), "`config` has values other than 0 and 1 for covariate\\(s\\) 'x3', which may not be smooth"),
    list(c(6, 1, 0), "`config` has invalid value\\(s\\) 6 for 'x1'"),
    list(c(0, 4, 0), "`config` has invalid value\\(s\\) 4 for 'x2'"),
    list(c(0.5, 1, 0), "`config` has invalid value\\(s\\) 0.5 for 'x1'"),
    list(c(1, NA, 0), "`config` must not hold missing"),
    list(c(a = 1, x2 = 1, x3 = 0), "`config` must be named by the covariates.*unknown: 'a'"),
    list("1", "`config` must be a numeric vector")
  )
  for (cs in cases) {
    expect_error(log_marg_lik(space, cs[[1]]), cs[[2]], info = paste(cs[[1]], collapse = ","))
  }
  expect_error(log_marg_lik(list(), c(1, 1, 1)), "`space` must be a model space")
})

test_that("an NA entry of a cpp_exhaustive configuration gives a model that cannot be evaluated", {
  # An NA cannot be cast to int as it stands (undefined behaviour).
  d <- marglik_data(30, 31)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5)
  data <- with_tcrossprod(space$data)
  configs <- matrix(c(1L, 0L, 1L,
                      NA, 1L, 0L,
                      2L, 1L, 0L), ncol = 3, byrow = TRUE)
  res <- quiet(native_exhaustive(data, "independent", configs))
  expect_true(is.na(res$logMargLik[2]))
  expect_true(is.na(res$R2[2]))
  # the other rows keep their values (as evaluated alone)
  alone <- quiet(native_exhaustive(data, "independent", configs[c(1, 3), ]))
  expect_equal(res$logMargLik[c(1, 3)], alone$logMargLik)
  expect_equal(res$R2[c(1, 3)], alone$R2)
})
