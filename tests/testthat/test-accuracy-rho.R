# The smoothing parameter of a requested number of degrees of freedom: one
# solver for R and native code, checked against a root found here by uniroot
# on the log scale and against the trace of the hat matrix of the penalised
# fit; marginal likelihoods continuous in the degrees of freedom.

# rho with sum(rho l / (1 + rho l)) = target, by uniroot on log rho to the
# smallest tolerance it accepts, polished by bisection on the sign.
oracle_rho <- function(lambdas, target) {
  l <- lambdas[lambdas > 0]
  f <- function(t) sum(1 / (1 + exp(-(t + log(l))))) - target
  r <- stats::uniroot(f, c(-60, 60), tol = 1e-15, maxiter = 10000L)
  lo <- r$root - 1e-9
  hi <- r$root + 1e-9
  for (i in 1:60) {
    mid <- (lo + hi) / 2
    if (f(mid) < 0) lo <- mid else hi <- mid
  }
  exp((lo + hi) / 2)
}

rho_bases <- function() {
  set.seed(31)
  list(uniform6 = list(x = sort(runif(80, 0, 1)), basis_dim = 6),
       skewed10 = list(x = sort(rexp(200, 0.2)), basis_dim = 10),
       ties8 = list(x = sort(round(runif(150, 10, 40))), basis_dim = 8),
       wind8 = list(x = airquality$Wind[complete.cases(airquality)], basis_dim = 8),
       small4 = list(x = sort(runif(30, -5, 5)), basis_dim = 4))
}

test_that("the solved rho gives the requested degrees of freedom to 1e-8", {
  for (name in names(rho_bases())) {
    b <- rho_bases()[[name]]
    sp <- spline_setup(b$x, b$basis_dim, max_degree = b$basis_dim)
    D <- cbind(1, b$x, sp$Z)
    top <- b$basis_dim + 1
    requests <- c(1 + 1e-9, 1.5, 2, 2 + 1e-9, 2.5, 3, 3.44, top - 0.5, top - 1e-6)
    for (df in requests) {
      info <- sprintf("%s, df = %.10g", name, df)
      rho <- spline_rho(sp$lambdas, df - 1)
      # the independent root, and R and native agreeing to 1e-10
      # (next to the upper end d df / d log rho is tiny, and the root itself
      # is defined only to about 1e-16 / slope relative)
      expect_equal(rho, oracle_rho(sp$lambdas, df - 1),
                   tolerance = if (df > top - 1e-3) 1e-8 else 1e-10, info = info)
      # the effective degrees of freedom of the penalised fit on [1, x, Z]
      P <- diag(c(0, 0, rep(1 / rho, b$basis_dim)))
      hat_trace <- sum(diag(solve(crossprod(D) + P, crossprod(D))))
      expect_lt(abs(hat_trace - (df + 1)), 1e-8, label = info)
      expect_lt(abs(spline_df(sp$lambdas, rho) - df), 1e-12 * df, label = info)
    }
    # the whole degrees stored in the space come from the same solver
    whole <- seq.int(2, b$basis_dim)
    expect_identical(sp$rho, spline_rho(sp$lambdas, whole - 1))
  }
})

test_that("targets without a root are errors, in R and natively", {
  sp <- spline_setup(rho_bases()$uniform6$x, 6, max_degree = 3)
  for (target in c(0, -1, 6, 7, NaN, Inf)) {
    expect_error(spline_rho(sp$lambdas, target), "outside", info = target)
    expect_error(.Call("cpp_splineRho", sp$lambdas, as.double(target), PACKAGE = "quillmoor"),
                 "outside", info = target)
  }
  expect_error(.Call("cpp_splineRho", "a", 1, PACKAGE = "quillmoor"), "double vectors")
  expect_identical(.Call("cpp_splineRho", sp$lambdas, numeric(0), PACKAGE = "quillmoor"),
                   numeric(0))
})

# Spaces of every kind that accept fractional degrees: splines with a linear,
# a 0/1 and a factor covariate beside them.
rho_frame <- function(n = 120, seed = 41) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.5),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  d$y <- sin(2 * pi * d$x1) + d$x2 + 0.3 * d$b + rnorm(n, sd = 0.5)
  d$k <- rbinom(n, 1, stats::plogis(1.5 * sin(2 * pi * d$x1) + d$x2 - 0.5))
  d
}

test_that("the normal log marginal likelihood is continuous in the degrees of freedom", {
  d <- rho_frame()
  for (g_prior in c("hyper-g/n", "hyper-g")) {
    space <- model_space(y ~ x1 + x2 + b + f, d, degrees = 0:3, basis_dim = 6,
                         g_prior = g_prior)
    covs <- space$covariates
    # x1 smooth with `df`, every other covariate (x2, b, the factor's
    # indicators) linear
    make_config <- function(df) {
      config <- setNames(rep(1, length(covs)), covs)
      config["x1"] <- df
      config
    }
    for (df in c(2, 3)) {
      expect_lt(abs(log_marg_lik(space, make_config(df)) -
                      log_marg_lik(space, make_config(df + 1e-9))), 1e-8,
                label = paste(g_prior, df))
    }
    # df 4 lies beyond the grid 0:3: a whole 4 is refused, 4 -+ 1e-9 are
    # fractional degrees like any other, and meet without a step
    expect_error(log_marg_lik(space, make_config(4)), "invalid value")
    expect_lt(abs(log_marg_lik(space, make_config(4 - 1e-9)) -
                    log_marg_lik(space, make_config(4 + 1e-9))), 1e-8)
    # smooth across a fractional stretch: second differences on a fine grid
    # stay of the order of the step squared
    values <- vapply(seq(2, 2.02, by = 0.002),
                     function(v) log_marg_lik(space, make_config(v)), numeric(1))
    expect_lt(max(abs(diff(values, differences = 2))), 1e-4)
  }
})

test_that("the GLM log marginal likelihood is continuous in the degrees of freedom", {
  d <- rho_frame()
  space <- model_space(k ~ x1 + x2 + b, d, family = binomial(), degrees = 0:3,
                       basis_dim = 6, control = glm_options(verbose = FALSE))
  for (df in c(2, 3)) {
    config <- c(x1 = df, x2 = 1, b = 1)
    above <- c(x1 = df + 1e-9, x2 = 1, b = 1)
    expect_lt(abs(log_marg_lik(space, config) - log_marg_lik(space, above)), 1e-7,
              label = paste("df", df))
  }
  # a fractional degree lies between its whole neighbours' smoothing, so the
  # values on a fine grid around 2.5 change smoothly
  values <- vapply(seq(2.49, 2.51, by = 0.005),
                   function(v) log_marg_lik(space, c(x1 = v, x2 = 1, b = 1)), numeric(1))
  expect_lt(max(abs(diff(values, differences = 2))), 1e-4)
})

test_that("fractional degrees give the smoothing parameter of the independent root", {
  skip_unless_test_build()  # cpp_logBayesFactor is a probe of test builds
  # A dense normal log marginal likelihood with rho from the oracle root and
  # the Bayes factor by the native quadrature: equal to the package's value.
  d <- rho_frame(80, 43)
  space <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, g_prior = "hyper-g")
  dl <- space$data
  yc <- dl$y - mean(dl$y)
  for (df in c(1.3, 2 + 1e-9, 2.5, 3.44, 6.9)) {
    rho <- oracle_rho(dl$lambdas.list[[1]], df - 1)
    V <- diag(dl$nObs) + rho * tcrossprod(dl$Z.list[[1]])
    Vi <- solve(V)
    X <- dl$X
    C <- drop(crossprod(yc, Vi %*% yc))
    w <- crossprod(X, Vi %*% yc)
    R2 <- drop(crossprod(w, solve(crossprod(X, Vi %*% X), w))) / C
    bf <- .Call("cpp_logBayesFactor", dl$nObs, 2, R2, "hyper-g", "integral",
                PACKAGE = "quillmoor")
    dense <- -0.5 * as.numeric(determinant(V)$modulus) - (dl$nObs - 1) / 2 * log(C) + bf
    expect_equal(log_marg_lik(space, c(x1 = df, x2 = 1)), dense, tolerance = 1e-10,
                 info = paste("df", df))
  }
})
