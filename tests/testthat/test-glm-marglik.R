# The integrated Laplace approximation against independent integrals: the
# closed-form Gaussian marginal likelihood integrated over z, and a product
# Gauss-Hermite rule over the coefficients of logistic and Poisson models.

# Exact log marginal likelihood of a Gaussian-identity model with known
# dispersions, on the native scale (-0.5 sum w (y - mu)^2 / phi): the
# coefficients are integrated out in closed form through the marginal
# covariance Phi + U M U' (Woodbury, determinant lemma), the flat intercept
# analytically, and z numerically with integrate().
exact_gaussian_log_marg <- function(config, d) {
  lin <- which(config > 0)
  sm <- which(config > 1)
  W0 <- d$weightMatrixEntries
  Xl <- d$X[, lin, drop = FALSE]
  phi_diag <- d$family$dispersions
  Zm <- do.call(cbind, d$Z.list[sm])
  # Smoothing parameters: the stored ones for whole degrees, otherwise the
  # root of sum rho lambda / (1 + rho lambda) = df - 1, found here on the
  # log scale to a tight tolerance.
  rho_of <- function(j) {
    df <- config[j]
    if (df == round(df)) return(d$rho.list[[j]][df - 1])
    lambda <- d$lambdas.list[[j]]
    exp(uniroot(function(t) sum(lambda / (exp(-t) + lambda)) - (df - 1),
                c(-60, 60), tol = 1e-14, maxiter = 10000)$root)
  }
  Dv <- unlist(lapply(sm, function(j) rep(rho_of(j), d$dimSplineBasis)))
  A <- crossprod(Xl * sqrt(W0))
  if (length(sm)) {
    ZW <- Zm * W0
    A <- A - t(Xl) %*% ZW %*% solve(crossprod(Zm, ZW) + diag(1 / Dv, length(Dv))) %*% t(ZW) %*% Xl
  }
  r <- d$Y - d$family$offsets
  U <- cbind(Xl, Zm)
  phi_inv <- 1 / phi_diag
  log_p <- function(g) {
    Minv <- matrix(0, ncol(U), ncol(U))
    Minv[seq_along(lin), seq_along(lin)] <- A / g
    if (length(sm)) Minv[-seq_along(lin), -seq_along(lin)] <- diag(1 / Dv, length(Dv))
    C <- Minv + crossprod(U * sqrt(phi_inv))
    S_inv <- function(v) phi_inv * v - phi_inv * (U %*% solve(C, crossprod(U, phi_inv * v)))
    log_det_S <- sum(log(phi_diag)) - determinant(Minv)$modulus + determinant(C)$modulus
    Sr <- S_inv(r)
    s <- sum(S_inv(rep(1, length(r))))
    b <- sum(Sr)
    -0.5 * log_det_S - 0.5 * sum(r * Sr) + 0.5 * b^2 / s + 0.5 * log(2 * pi) -
      0.5 * log(s) + 0.5 * sum(log(phi_diag))
  }
  a <- d$gPrior@a
  nn <- d$gPrior@n
  h <- function(z) vapply(z, function(zz) log_p(exp(zz)) + log(a - 2) - log(2 * nn) -
                            a / 2 * log1p(exp(zz) / nn) + zz, numeric(1))
  m <- optimize(h, c(-20, 30), maximum = TRUE)$objective
  m + log(integrate(function(z) exp(h(z) - m), -25, 50, rel.tol = 1e-12,
                    subdivisions = 1000)$value)
}

test_that("Gaussian identity with known phi: 20 nodes match the exact integral", {
  set.seed(2)
  n <- 40
  K <- 3
  X <- cbind(rnorm(n), rnorm(n), rnorm(n))
  off <- runif(n, -0.2, 0.2)
  w <- runif(n, 0.5, 2)
  phi <- 0.8
  y <- drop(1 + X %*% c(0.5, -0.3, 0) + off + rnorm(n, sd = sqrt(phi / w)))
  d <- glm_native_data(y, X, gaussian(), weights = w, offset = off, phi = phi,
                       Z = list(matrix(rnorm(n * K), n), NULL, NULL), d = K)
  for (config in list(c(1, 0, 0), c(2, 1, 0), c(3, 1, 1), c(2.5, 0, 1))) {
    exact <- exact_gaussian_log_marg(config, d)
    expect_lt(abs(glm_lml(config, d, native_computation(20)) - exact), 2e-6)
    # The plain Laplace approximation in z is visibly worse.
    expect_gt(abs(glm_lml(config, d, native_computation(1)) - exact), 1e-4)
  }
})

test_that("logistic and Poisson: the IWLS mode at a very large g is the ML fit", {
  set.seed(5)
  n <- 80
  X <- cbind(a = rnorm(n), b = runif(n), c = rnorm(n))
  cases <- list(
    list(family = binomial(), y = rbinom(n, 1, plogis(0.5 + X %*% c(1, -1, 0.5))),
         weights = rep(1, n), offset = rep(0, n)),
    list(family = binomial(), y = rbinom(n, 5, plogis(X %*% c(0.4, 0, -0.6))) / 5,
         weights = rep(5, n), offset = rep(0, n)),
    list(family = poisson(), y = rpois(n, exp(0.3 + X %*% c(0.4, 0.3, -0.2))),
         weights = rep(1, n), offset = log(runif(n, 1, 2))),
    list(family = binomial(link = "probit"), y = rbinom(n, 1, pnorm(X %*% c(0.6, 0, 0.4))),
         weights = rep(1, n), offset = rep(0, n)))
  for (case in cases) {
    d <- glm_native_data(case$y, X, case$family, weights = case$weights, offset = case$offset)
    fit <- glm_iwls(c(1, 0, 1), d, 1e12)
    ml <- suppressWarnings(glm(case$y ~ d$X[, c(1, 3)], family = case$family,
                               weights = case$weights, offset = case$offset,
                               control = glm.control(epsilon = 1e-14, maxit = 100)))
    expect_equal(fit$coefs, unname(coef(ml)), tolerance = 1e-7)
    expect_lt(fit$returned, 101)
    expect_equal(fit$linPred, unname(ml$linear.predictors), tolerance = 1e-7)
  }
})

test_that("logistic and Poisson: the approximation is close to the integral, the correction closer", {
  for (family in list(binomial(), poisson())) {
    for (seed in 1:2) {
      set.seed(seed)
      n <- 30
      x <- rnorm(n)
      y <- if (family$family == "binomial") rbinom(n, 1, plogis(0.3 + 0.9 * x))
           else rpois(n, exp(0.2 + 0.5 * x))
      d <- glm_native_data(y, cbind(x), family)
      truth <- brute_log_marg(d, family)
      plain <- glm_lml(1, d, native_computation(20))
      corrected <- glm_lml(1, d, native_computation(20, correction = TRUE))
      expect_lt(abs(plain - truth), if (family$family == "binomial") 0.1 else 0.02)
      expect_lt(abs(corrected - truth), abs(plain - truth))
    }
  }
})

test_that("the null model returns the stored value without fitting", {
  set.seed(1)
  n <- 50
  X <- cbind(a = rnorm(n), b = rnorm(n))
  y <- rbinom(n, 1, plogis(0.4 + X %*% c(1, -0.7)))
  d <- glm_native_data(y, X)
  for (comp in list(native_computation(1), native_computation(20, TRUE, TRUE))) {
    out <- with_console(glm_diagnostics(c(0, 0), d, comp))
    expect_identical(out$value$logMargLik, d$nullModelLogMargLik)
    expect_identical(out$value$nZValues, 0L)
    expect_identical(out$console, "")
  }
  # The stored value is the Laplace approximation of the intercept-only model.
  expect_equal(d$nullModelLogMargLik, -sum(binomial()$dev.resids(y, mean(y), 1)) / 2 +
                 0.5 * log(2 * pi) - 0.5 * log(sum(d$weightMatrixEntries)))
  # An integer configuration is a double one.
  expect_identical(glm_lml(c(1L, 1L), d), glm_lml(c(1, 1), d))
})

test_that("the one-point rule is the Laplace approximation in z at the mode found", {
  set.seed(1)
  n <- 50
  X <- cbind(a = rnorm(n), b = rnorm(n))
  y <- rbinom(n, 1, plogis(0.4 + X %*% c(1, -0.7)))
  d <- glm_native_data(y, X)
  diag1 <- glm_diagnostics(c(1, 1), d, native_computation(1))
  f_mode <- glm_z_density(c(1, 1), d, diag1$zMode, native_computation(1))
  expect_equal(diag1$logMargLik, 0.5 * log(2 * pi * diag1$zVar) - f_mode, tolerance = 1e-9)
  # Diagnostics: distinct z values and IWLS iterations are counted.
  diag20 <- glm_diagnostics(c(1, 1), d, native_computation(20))
  expect_gt(diag20$nZValues, diag1$nZValues)
  expect_gte(diag20$nIwlsIterations, 2 * diag20$nZValues)
  expect_equal(diag20$zMode, diag1$zMode)
})

test_that("with debug, the steps are reported on the console", {
  set.seed(1)
  n <- 50
  X <- cbind(a = rnorm(n), b = rnorm(n))
  y <- rbinom(n, 1, plogis(0.4 + X %*% c(1, -0.7)))
  d <- glm_native_data(y, X)
  out <- with_console(glm_lml(c(1, 1), d, native_computation(3, debug = TRUE, correction = TRUE)))
  expect_match(out$console, "NegLogUnnormZDens: Computing function call NegLogUnnormZDens\\(")
  expect_match(out$console, "NegLogUnnormZDens: finished after [0-9]+ IWLS iterations")
  expect_match(out$console, "Higher-order correction factor is")
  expect_match(out$console, "logIntegral: finished minimization at mode [-0-9.]+ with variance [0-9.]+")
  # No correction, and no word of it, for a non-canonical link.
  dp <- glm_native_data(y, X, binomial(link = "probit"))
  out <- with_console(glm_lml(c(1, 1), dp, native_computation(3, debug = TRUE, correction = TRUE)))
  expect_false(grepl("correction", out$console))
  expect_identical(out$value, glm_lml(c(1, 1), dp, native_computation(3)))
  # Without debug nothing is printed.
  expect_identical(with_console(glm_lml(c(1, 1), d))$console, "")
})

test_that("the IWLS benchmark helper runs one model and reports its sizes", {
  skip_unless_test_build()
  set.seed(1)
  n <- 50
  X <- cbind(a = rnorm(n), b = rnorm(n))
  d <- glm_native_data(rbinom(n, 1, 0.5), X)
  out <- .Call("cpp_glmBenchIwls", c(1, 1), d, 10, 3L, PACKAGE = "quillmoor")
  expect_identical(names(out), c("iteration", "crossProduct", "cholesky", "solve",
                                 "nObs", "nCoefs"))
  expect_identical(c(out$nObs, out$nCoefs), c(50L, 3L))
  expect_true(all(vapply(out[1:4], function(t) is.finite(t) && t >= 0, logical(1))))
  expect_error(.Call("cpp_glmBenchIwls", c(1, 1), d, 10, 0L, PACKAGE = "quillmoor"),
               "reps must be at least 1")
})

test_that("the IWLS benchmark helper stops at an elapsed-time limit", {
  skip_unless_test_build()
  skip_on_os("windows")
  set.seed(1)
  n <- 50
  X <- cbind(a = rnorm(n), b = rnorm(n))
  d <- glm_native_data(rbinom(n, 1, 0.5), X)
  # 2^31 - 1 repetitions would run for hours without its interrupt checks.
  elapsed <- system.time(outcome <- local({
    on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
    tryCatch({
      setTimeLimit(elapsed = 0.2, transient = TRUE)
      .Call("cpp_glmBenchIwls", c(1, 1), d, 10, .Machine$integer.max, PACKAGE = "quillmoor")
      "finished"
    }, error = function(e) conditionMessage(e))
  }))[["elapsed"]]
  expect_match(outcome, "reached elapsed time limit")
  expect_lt(elapsed, 30)
})
