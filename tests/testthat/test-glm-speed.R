# The integrated Laplace approximation with its default options (Newton
# steps in z, the observed information, the higher-order correction on)
# against brute-force
# integration: a 24 x 24 Gauss-Hermite product rule over intercept and slope
# at each z and integrate() over z (brute_log_marg, helper-glm-brute.R).

default_options <- function(...) unclass(glm_options(verbose = FALSE, ...))

test_that("logit, probit and Poisson: the default value is close to the brute-force integral", {
  cases <- expand.grid(family = c("logit", "probit", "poisson"), seed = 1:3,
                       stringsAsFactors = FALSE)
  errors <- list()
  for (i in seq_len(nrow(cases))) {
    set.seed(cases$seed[i])
    n <- 40
    x <- rnorm(n)
    family <- switch(cases$family[i], logit = binomial(), probit = binomial("probit"),
                     poisson = poisson())
    y <- if (family$family == "binomial") rbinom(n, 1, family$linkinv(0.3 + 0.8 * x))
         else rpois(n, exp(0.2 + 0.5 * x))
    d <- glm_native_data(y, cbind(x), family)
    truth <- brute_log_marg(d, family)
    default <- glm_diagnostics(1, d, default_options())
    plain <- glm_lml(1, d, default_options(higher_order_correction = FALSE))
    # The correction's own effect, with the exact density at every node.
    full <- glm_lml(1, d, default_options(integration = "full"))
    full_plain <- glm_lml(1, d, default_options(integration = "full",
                                                higher_order_correction = FALSE))
    # Newton steps plus the 20 nodes: at most 30 values of z.
    expect_lte(default$nZValues, 30L)
    err_default <- abs(default$logMargLik - truth)
    err_plain <- abs(plain - truth)
    errors[[i]] <- c(default = err_default, plain = err_plain)
    # The correction covers every link, the probit one too.
    expect_lt(err_default, if (cases$family[i] == "poisson") 0.005 else 0.01)
    expect_lt(abs(full - truth), abs(full_plain - truth))
    if (cases$family[i] == "probit") {
      # With the expected information no correction exists for the probit
      # link: the option changes nothing there.
      expect_identical(glm_lml(1, d, default_options(information = "expected")),
                       glm_lml(1, d, default_options(information = "expected",
                                                     higher_order_correction = FALSE)))
    }
  }
  # Over the logistic cases the correction removes most of the bias.
  logit <- do.call(rbind, errors[cases$family == "logit"])
  expect_lt(sum(logit[, "default"]), 0.5 * sum(logit[, "plain"]))
})

test_that("Newton steps give the values of a fine rule on additive models of every family", {
  set.seed(7)
  n <- 150
  X <- cbind(a = rnorm(n), b = runif(n), c = rbinom(n, 1, 0.4))
  K <- 4
  Z <- list(matrix(rnorm(n * K), n), matrix(rnorm(n * K), n), NULL)
  eta <- drop(0.2 + X %*% c(0.7, -0.8, 0.5))
  families <- list(binomial(), binomial("probit"), binomial("cloglog"), poisson(),
                   gaussian())
  for (family in families) {
    y <- switch(family$family, binomial = rbinom(n, 1, family$linkinv(eta)),
                poisson = rpois(n, exp(0.5 * eta)), gaussian = eta + rnorm(n))
    d <- glm_native_data(y, X, family, Z = Z, d = K)
    for (config in list(c(1, 0, 1), c(3, 1, 0), c(2, 3, 1))) {
      fast <- glm_diagnostics(config, d, native_computation(20))
      # A 60-node rule around the same mode is an independent check of the
      # mode and variance the steps found: the value is stable in the rule.
      fine <- glm_lml(config, d, native_computation(60))
      expect_lt(abs(fast$logMargLik - fine), 1e-4)
      expect_lte(fast$nZValues, 31L)
    }
  }
})
