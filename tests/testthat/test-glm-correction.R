# The higher-order correction of the conditional Laplace value over the
# coefficients, against a dense computation of its three terms from the
# per-observation derivatives of the log-likelihood in the linear predictor
# (symbolic derivatives by D(), the observed information at the mode by
# differences of the score: dense_mode of helper-glm-brute.R).

# The log-likelihood of one observation as an expression in `e` (the linear
# predictor), `y` and `w` (the prior weight, the dispersion being 1).
correction_loglik <- function(family) {
  mu <- switch(family$link,
    logit = quote(1 / (1 + exp(-e))),
    probit = quote(pnorm(e)),
    cloglog = quote(1 - exp(-exp(e))),
    log = quote(exp(e)))
  if (family$family == "poisson") {
    substitute(w * (y * log(MU) - MU), list(MU = mu))
  } else {
    substitute(w * (y * log(MU) + (1 - y) * log(1 - MU)), list(MU = mu))
  }
}

# c with 1 + c the factor of the corrected value: S4 / 8 + q / 8 + cubic / 12
# with S4 = sum_i l4_i d_i^2, q = sum_ij l3_i d_i P_ij l3_j d_j and
# cubic = sum_ij l3_i l3_j P_ij^3, P = X H^-1 X' and d its diagonal.
dense_correction <- function(d, family, config, z) {
  m <- dense_glm_model(d, config)
  p <- ncol(m$design)
  mode <- dense_mode(m, d, family, exp(z), c(family$linkfun(mean(d$Y)), numeric(p - 1)))
  env <- list(e = drop(m$design %*% mode$coefs) + d$family$offsets, y = d$Y,
              w = d$family$weights)
  l3 <- correction_loglik(family)
  for (k in 1:3) l3 <- D(l3, "e")
  l4 <- D(l3, "e")
  l3 <- eval(l3, env)
  l4 <- eval(l4, env)
  P <- m$design %*% solve(mode$info, t(m$design))
  h <- diag(P)
  S4 <- sum(l4 * h^2)
  q <- sum(outer(l3 * h, l3 * h) * P)
  cubic <- sum(outer(l3, l3) * P^3)
  # The uncorrected value -log of exp(l) (2 pi)^(p / 2) det(H)^(-1 / 2), l the
  # log posterior at the mode with the hyper-g/n density of z.
  g <- exp(z)
  a <- d$gPrior@a
  logPost <- dense_log_post(m, d, family, cbind(mode$coefs), g) +
    log(a - 2) - log(2 * d$gPrior@n) - a / 2 * log1p(g / d$gPrior@n) + z
  laplace <- 0.5 * as.numeric(determinant(mode$info)$modulus) - p / 2 * log(2 * pi) - logPost
  c(S4 = S4, q = q, cubic = cubic, c = S4 / 8 + q / 8 + cubic / 12, laplace = laplace)
}

test_that("the Laplace value and its correction equal their dense computation for every link and kind of model", {
  # The corrected value itself, without the quadrature over the coefficients
  # that replaces it where its terms are large.
  options <- unclass(glm_options(verbose = FALSE, coefficient_quadrature = FALSE))
  uncorrected <- unclass(glm_options(verbose = FALSE, higher_order_correction = FALSE))
  make <- function(family, n, model, seed) {
    set.seed(seed)
    x1 <- runif(n, -1, 1)
    x2 <- rnorm(n)
    level <- sample(3, n, replace = TRUE)
    eta <- 0.3 * cos(2 * x1) + 0.6 * x1 - 0.5 * x2 + c(0, 0.5, -0.4)[level]
    weights <- if (family$family == "poisson") rep(c(1, 2), length.out = n) else rep(1, n)
    y <- if (family$family == "poisson") rpois(n, exp(0.5 + eta)) else rbinom(n, 1, family$linkinv(eta))
    basis <- cbind(cos(pi * x1), sin(pi * x1), cos(2 * pi * x1))
    switch(model,
      # A spline term of x1 with x2 linear.
      spline = list(data = glm_native_data(y, cbind(x1, x2), family, weights = weights,
                                           Z = list(basis, NULL), d = 3),
                    config = c(3, 1)),
      # Two linear terms, in a space of degrees 0:1.
      linear = list(data = glm_native_data(y, cbind(x1, x2), family, weights = weights,
                                           degrees = 0:1),
                    config = c(1, 1)),
      # A spline term of x1 and a three-level factor (two indicators).
      factor = list(data = glm_native_data(y, cbind(x1, level == 2, level == 3), family,
                                           weights = weights, Z = list(basis, NULL, NULL),
                                           d = 3),
                    config = c(4, 1, 1)))
  }
  families <- list(binomial(), binomial("probit"), binomial("cloglog"), poisson())
  cases <- expand.grid(family = seq_along(families), model = c("spline", "linear", "factor"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    family <- families[[cases$family[i]]]
    cs <- make(family, 60, cases$model[i], seed = 20 + i)
    for (z in c(0.5, 4)) {
      dense <- dense_correction(cs$data, family, cs$config, z)
      plain <- glm_z_density(cs$config, cs$data, z, uncorrected)
      native <- expm1(plain - glm_z_density(cs$config, cs$data, z, options))
      label <- paste(family$link, cases$model[i], z)
      expect_gt(abs(dense[["c"]]), 1e-4, label = label)
      expect_lt(abs(native - dense[["c"]]), 1e-6 * (1 + abs(dense[["c"]])), label = label)
      expect_lt(abs(plain - dense[["laplace"]]), 1e-6 * (1 + abs(plain)), label = label)
    }
  }
})
