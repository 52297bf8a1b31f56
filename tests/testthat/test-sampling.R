# Exact posterior sampling of normal models, against exact moments from a
# one-dimensional integral over g and a brute-force dense sampler.

is_whole_number <- function(x) x == round(x)

test_that("linear models: draws match the exact posterior moments", {
  dat <- sampling_data(n = 50)
  N <- 20000
  for (g_prior in c("hyper-g/n", "hyper-g")) {
    space <- model_space(y ~ x2 + x3, dat, smooth = FALSE, g_prior = g_prior)
    set.seed(21)
    post <- sample_posterior(space, c(x2 = 1, x3 = 1), samples = N)
    X <- space$data$X
    yc <- space$data$y - mean(space$data$y)
    n <- nrow(X)
    beta_ols <- drop(solve(crossprod(X), crossprod(X, yc)))
    S <- sum(yc^2)
    R2 <- sum((X %*% beta_ols)^2) / S
    Et <- oracle_t_expectation(identity, n, 2, R2, g_prior)
    Et2 <- oracle_t_expectation(function(t) t^2, n, 2, R2, g_prior)
    Evar <- oracle_t_expectation(function(t) t * (1 - t * R2), n, 2, R2, g_prior)
    Es2 <- S * oracle_t_expectation(function(t) 1 - t * R2, n, 2, R2, g_prior) / (n - 3)
    mean_beta <- Et * beta_ols
    cov_beta <- Evar * S / (n - 3) * solve(crossprod(X)) +
      (Et2 - Et^2) * tcrossprod(beta_ols)
    b <- post$draws$coefs
    expect_equal(colnames(b), c("x2", "x3"))
    expect_true(within_mc_error(colMeans(b), sqrt(diag(cov_beta)), N, mean_beta))
    expect_equal(unname(apply(b, 2, var)), unname(diag(cov_beta)), tolerance = 0.05)
    expect_lt(abs(cov(b)[1, 2] - cov_beta[1, 2]), 0.05 * sqrt(prod(diag(cov_beta))))
    expect_true(within_mc_error(mean(post$draws$sigma2), sd(post$draws$sigma2), N, Es2))
    expect_true(within_mc_error(mean(post$draws$intercept), sqrt(Es2 / n), N,
                                mean(space$data$y)))
    expect_equal(var(post$draws$intercept), Es2 / n, tolerance = 0.05)
    shrink <- post$draws$g / (1 + post$draws$g)
    expect_true(within_mc_error(mean(shrink), sd(shrink), N, Et))
    expect_equal(post$R2, R2, tolerance = 1e-10)
  }
})

test_that("the null model: sigma^2 from its inverse gamma law, no curves", {
  dat <- sampling_data(n = 40)
  space <- model_space(y ~ x2 + x3, dat, smooth = FALSE)
  set.seed(4)
  post <- sample_posterior(space, c(0, 0), samples = 20000)
  S <- sum((dat$y - mean(dat$y))^2)
  expect_length(post$curves, 0)
  expect_true(all(is.na(post$draws$g)))
  expect_equal(ncol(post$draws$coefs), 0)
  expect_true(within_mc_error(mean(post$draws$sigma2), sd(post$draws$sigma2), 20000,
                              S / (40 - 3)))
  expect_equal(unname(coef(post)), mean(post$draws$intercept))
})

test_that("S and R2 of the cross-products reproduce the native marginal likelihood", {
  # Under hyper-g the marginal likelihood is
  # -1/2 log det V - (n - 1)/2 log S + log of the integral over g.
  dat <- sampling_data(n = 60)
  space <- model_space(y ~ x1 + x2 + x3, dat, degrees = 0:3, basis_dim = 5,
                       g_prior = "hyper-g")
  cp <- quillmoor:::normal_crossprods(space, 1:3, which(space$data$continuous))
  n <- space$n
  for (config in list(c(3, 1, 0), c(2, 1, 2.5), c(1, 1, 1), c(2, 0, 3))) {
    q <- quillmoor:::normal_model_quantities(space, config, cp)
    dq <- dense_model(space, config)
    expect_equal(q$S, dq$S, tolerance = 1e-10)
    expect_equal(q$R2, dq$R2, tolerance = 1e-10)
    expect_equal(q$log_det_V, as.numeric(determinant(dq$V)$modulus), tolerance = 1e-10)
    log_bf <- log_integral_around_peak(function(z) {
      oracle_log_post_z(z, n, q$p, q$R2, "hyper-g")
    }, c(-30, 60))
    # A fractional degree's spline variance comes from root finders of
    # different tolerances here and in the native code (2^-13 there).
    expect_equal(-0.5 * q$log_det_V - (n - 1) / 2 * log(q$S) + log_bf,
                 log_marg_lik(space, config),
                 tolerance = if (all(is_whole_number(config))) 1e-10 else 1e-5)
  }
})

test_that("splines: the posterior mean curve is the penalised fit at the mean shrinkage", {
  dat <- sampling_data(n = 60)
  space <- model_space(y ~ x1 + x2, dat, degrees = 0:4, basis_dim = 6)
  config <- c(x1 = 4, x2 = 1)
  N <- 10000
  set.seed(8)
  post <- sample_posterior(space, config, samples = N)
  dq <- dense_model(space, config)
  Et <- oracle_t_expectation(identity, dq$n, dq$p, dq$R2, space$g_prior)
  g_star <- Et / (1 - Et)
  # Penalised least squares on [X, Z] with penalty B / g* and D^-1.
  W <- cbind(dq$X, dq$Z)
  penalty <- matrix(0, ncol(W), ncol(W))
  penalty[1:2, 1:2] <- dq$B / g_star
  spl <- 2 + seq_len(ncol(dq$Z))
  penalty[spl, spl] <- solve(dq$D)
  fit <- drop(solve(crossprod(W) + penalty, crossprod(W, dq$yc)))
  cv <- post$curves$x1
  Zg <- quillmoor:::spline_basis_eval(space$basis$x1, cv$x)
  expected <- (cv$x - space$centres[["x1"]]) * fit[1] + drop(Zg %*% fit[spl])
  expect_true(within_mc_error(colMeans(cv$draws), apply(cv$draws, 2, sd), N, expected))
  expect_equal(unname(coef(post)[-1]), unname(fit), tolerance = 0.02)
  # Curves at the data agree with the fitted values of the same draws.
  lin <- post$curves$x2
  expect_equal(colMeans(lin$draws), (lin$x - space$centres[["x2"]]) * mean(post$draws$coefs[, "x2"]))
})

test_that("draws agree with a brute-force dense sampler", {
  dat <- sampling_data(n = 40, seed = 9)
  space <- model_space(y ~ x1 + x2, dat, degrees = 0:3, basis_dim = 4)
  config <- c(x1 = 3, x2 = 1)
  N <- 10000
  set.seed(31)
  post <- sample_posterior(space, config, samples = N)
  set.seed(32)
  dense <- dense_sampler(space, config, N)
  a <- post$draws$coefs
  b <- dense$coefs
  expect_true(within_mc_error(colMeans(a), apply(a, 2, sd), N,
                              colMeans(b), apply(b, 2, sd), N))
  expect_equal(apply(a, 2, sd), apply(b, 2, sd), tolerance = 0.06, ignore_attr = TRUE)
  # Correlations: standard error about 1 / sqrt(N) each.
  expect_lt(max(abs(cor(a) - cor(b))), 4.5 * sqrt(2 / N))
  for (k in c(1, 3, ncol(a))) {
    expect_gt(suppressWarnings(stats::ks.test(a[, k], b[, k])$p.value), 1e-3)
  }
  expect_gt(suppressWarnings(stats::ks.test(post$draws$sigma2, dense$sigma2)$p.value), 1e-3)
  expect_gt(suppressWarnings(stats::ks.test(log(post$draws$g), log(dense$g))$p.value), 1e-3)
})

test_that("the same seed gives the same draws", {
  dat <- sampling_data(n = 40)
  space <- model_space(y ~ x1 + x2, dat, degrees = 0:3, basis_dim = 4)
  set.seed(99)
  a <- sample_posterior(space, c(3, 1), samples = 50)
  set.seed(99)
  b <- sample_posterior(space, c(3, 1), samples = 50)
  expect_identical(a$draws, b$draws)
  expect_identical(a$curves, b$curves)
  c <- sample_posterior(space, c(3, 1), samples = 50)
  expect_false(identical(a$draws$coefs, c$draws$coefs))
  # A models-table row gives the same model as its vector.
  models <- without_grid_warning(search_exhaustive(space))
  set.seed(99)
  d <- sample_posterior(space, models[1, ], samples = 50)
  set.seed(99)
  e <- sample_posterior(space, unlist(models[1, space$covariates]), samples = 50)
  expect_identical(d$draws, e$draws)
})

test_that("bad options end in errors that name what is wrong", {
  dat <- sampling_data(n = 40)
  space <- model_space(y ~ x1 + x2, dat, degrees = 0:3, basis_dim = 4, smooth = "x1")
  cases <- list(
    list(args = list(step = 0), msg = "`step` must be a single whole number >= 1"),
    list(args = list(step = 1.5), msg = "`step`"),
    list(args = list(samples = 0), msg = "`samples` must be a single whole number >= 1"),
    list(args = list(samples = c(10, 20)), msg = "`samples`"),
    list(args = list(burnin = -1), msg = "`burnin`"),
    list(args = list(samples = 10, step = 2, burnin = 5, chain_length = 30),
         msg = "`samples` (10) does not match `chain_length` (30)"),
    list(args = list(chain_length = 0), msg = "`chain_length`"),
    list(args = list(thin = 2), msg = "unknown argument(s) 'thin'"),
    list(args = list(config = c(1, 1, 1)), msg = "`config` has length 3"),
    list(args = list(config = c(x1 = 9, x2 = 1)), msg = "`config` has invalid value"),
    list(args = list(config = c(x1 = 1, x2 = 2)), msg = "`config` has values other than 0 and 1"),
    list(args = list(curve_points = 1), msg = "`curve_points`")
  )
  for (case in cases) {
    args <- utils::modifyList(list(space = space, config = c(x1 = 2, x2 = 1), samples = 10),
                              case$args)
    expect_error(do.call(sample_posterior, args), case$msg, fixed = TRUE)
  }
  # A schedule that agrees is accepted.
  expect_s3_class(sample_posterior(space, c(2, 1), samples = 10, step = 2, burnin = 5,
                                   chain_length = 25), "quillmoor_posterior")
  expect_error(sample_posterior(list(), c(1, 1)), "`space`")
  tiny <- model_space(y ~ x1 + x2 + x3, dat[1:4, ], smooth = FALSE)
  # n = p + 1: the model is evaluated (Bayes factor 1), but its posterior
  # leaves no degree of freedom for the error variance
  expect_error(sample_posterior(tiny, c(1, 1, 1)),
               "`config` includes 3 linear coefficients, too many for 4 observations (at most n - 2 = 2)",
               fixed = TRUE)
  glm_space <- space
  glm_space$family <- stats::binomial()
  expect_error(sample_posterior(glm_space, c(1, 1)),
               "`space` has a binomial() response with logit link but the data of a normal",
               fixed = TRUE)
})

test_that("predictions, fitted values and coefficients", {
  dat <- sampling_data(n = 60)
  # The factor's level indicators as separate covariates, one of them in.
  space <- model_space(y ~ x1 + x2 + grp, dat, degrees = 0:3, basis_dim = 5,
                       factors = "indicators")
  set.seed(3)
  post <- sample_posterior(space, c(x1 = 3, x2 = 1, grp.b = 1, grp.c = 0), samples = 400)
  # Predictions at the data are the fitted values.
  expect_equal(predict(post, dat), fitted(post))
  expect_equal(predict(post), fitted(post))
  cf <- coef(post)
  expect_equal(names(cf)[1:4], c("(Intercept)", "x1", "x2", "grp.b"))
  # For the linear and factor terms the mean prediction is linear in the means.
  new <- data.frame(x1 = c(0.2, 0.7), x2 = c(-1, 2), grp = c("a", "b"), y = 0)
  p <- predict(post, new, interval = "credible")
  expect_equal(colnames(p), c("fit", "lwr", "upr"))
  expect_true(all(p[, "lwr"] < p[, "fit"] & p[, "fit"] < p[, "upr"]))
  x1_effect <- vapply(new$x1, function(x) {
    mean(quillmoor:::effect_draws(post, 1, x))
  }, numeric(1))
  expect_equal(unname(p[, "fit"]),
               unname(cf[1] + x1_effect + cf["x2"] * (new$x2 - space$centres[["x2"]]) +
                        cf["grp.b"] * ((new$grp == "b") - space$centres[["grp.b"]])))
  set.seed(1)
  pi <- predict(post, new, interval = "prediction", level = 0.9)
  expect_true(all(pi[, "upr"] - pi[, "lwr"] > p[, "upr"] - p[, "lwr"]))
  expect_equal(predict(post, new, type = "response"), predict(post, new))
  # A factor given as a factor with the original levels works the same.
  new_f <- new
  new_f$grp <- factor(new$grp, levels = c("a", "b", "c"))
  expect_equal(predict(post, new_f), predict(post, new))

  bad <- list(
    list(newdata = new[c("x1", "grp")], msg = "`newdata` lacks the column(s) 'x2'"),
    list(newdata = transform(new, x2 = as.character(x2)),
         msg = "covariate 'x2' of class character, but the model was built with a numeric"),
    list(newdata = transform(new, grp = c(1, 2)),
         msg = "covariate 'grp' of class numeric, but the model was built with a factor"),
    list(newdata = transform(new, grp = c("a", "z")), msg = "level(s) 'z' of factor 'grp'"),
    list(newdata = transform(new, x1 = c(0.5, 3)), msg = "values of 'x1' outside"),
    list(newdata = transform(new, x2 = c(NA, 1)), msg = "missing values in covariate 'x2'"),
    list(newdata = as.list(new), msg = "`newdata` must be a data frame")
  )
  for (case in bad) {
    expect_error(predict(post, case$newdata), case$msg, fixed = TRUE)
  }
  expect_equal(predict(post, new, interval = "confidence"), p)
  expect_error(predict(post, new, interval = "wide"), "`interval` must be one of")
  expect_error(predict(post, new, type = "effects"), "`type` must be one of")
  expect_error(predict(post, new, interval = "credible", level = 1.5), "`level`")
})

test_that("an offset is carried into fitted values and required for new data", {
  dat <- sampling_data(n = 40)
  off <- seq(-1, 1, length.out = 40)
  space <- model_space(y ~ x2, dat, smooth = FALSE, offset = off)
  set.seed(2)
  post <- sample_posterior(space, c(x2 = 1), samples = 200)
  expect_equal(fitted(post) - off, predict(post, dat, offset = 0))
  expect_error(predict(post, dat), "`offset` must be given with `newdata`")
  expect_error(predict(post, dat, offset = 1:3), "`offset` must be a finite numeric vector")
})

test_that("summary, print and plot", {
  dat <- sampling_data(n = 60)
  space <- model_space(y ~ x1 + x2 + grp, dat, degrees = 0:3, basis_dim = 5)
  set.seed(3)
  post <- sample_posterior(space, c(x1 = 3, x2 = 1, grp = 1), samples = 300)
  s <- summary(post)
  expect_equal(rownames(s$coefficients),
               c("(Intercept)", "x1", "x2", "grp.b", "grp.c", "sigma2", "g", "shrinkage"))
  expect_equal(s$coefficients["x2", "mean"], mean(post$draws$coefs[, "x2"]))
  expect_equal(s$coefficients["grp.c", "mean"], mean(post$draws$coefs[, "grp.c"]))
  expect_equal(rownames(s$curves), c("x1", "x2", "grp"))
  expect_output(print(s), "Posterior of the model x1\\(s3\\)")
  expect_output(print(post), "300 independent draws")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  curves <- plot(post)
  grDevices::dev.off()
  expect_named(curves, c("x1", "x2", "grp"))
  expect_equal(curves$grp$x, 1:3)
  expect_identical(curves$grp$level, c("a", "b", "c"))
  expect_true(all(curves$x1$lower <= curves$x1$mean & curves$x1$mean <= curves$x1$upper))
  expect_equal(curves$x1$mean, colMeans(post$curves$x1$draws))
  expect_true(file.size(file) > 0)
})
