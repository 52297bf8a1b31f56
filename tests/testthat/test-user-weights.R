# Prior weights of normal responses (error variance sigma^2 / w) against
# weighted least squares, dense computations and invariances.

weights_data <- function(n = 80, seed = 7) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- rnorm(n)
  w <- rgamma(n, 2, 1)
  y <- sin(2 * pi * x1) + 0.5 * x2 + rnorm(n, sd = 0.6 / sqrt(w))
  data.frame(y = y, x1 = x1, x2 = x2, w = w)
}

test_that("unit weights change nothing", {
  d <- weights_data()
  plain <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6)
  ones <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, weights = rep(1, nrow(d)))
  for (config in list(c(0, 0), c(1, 0), c(1, 1), c(3, 1), c(2, 3), c(2.5, 1))) {
    expect_equal(log_marg_lik(ones, config), log_marg_lik(plain, config), tolerance = 1e-9)
  }
})

test_that("linear models: R2 and posterior means of weighted least squares", {
  d <- weights_data()
  space <- model_space(y ~ x1 + x2, d, degrees = 0:1, weights = w)
  models <- search_exhaustive(space, progress = FALSE)
  for (i in seq_len(nrow(models))) {
    used <- c("x1", "x2")[unlist(models[i, c("x1", "x2")]) > 0]
    if (length(used) == 0L) next
    fit <- lm(reformulate(used, "y"), d, weights = w)
    expect_equal(models$R2[i], summary(fit)$r.squared, tolerance = 1e-10)
  }
  set.seed(4)
  post <- sample_posterior(space, c(1, 1), samples = 4000)
  fit <- lm(y ~ x1 + x2, d, weights = w)
  R2 <- summary(fit)$r.squared
  shrink <- oracle_t_expectation(function(t) t, nrow(d), 2, R2, space$g_prior)
  draws <- as.data.frame(post)
  sds <- vapply(draws[c("x1", "x2")], sd, 0)
  expect_true(within_mc_error(colMeans(draws[c("x1", "x2")]), sds, nrow(draws),
                              shrink * coef(fit)[c("x1", "x2")]))
  # The intercept sits at the weighted covariate means: the weighted mean response.
  expect_equal(unname(space$centres), c(weighted.mean(d$x1, d$w), weighted.mean(d$x2, d$w)))
  centred <- post$draws$intercept
  expect_true(abs(mean(centred) - weighted.mean(d$y, d$w)) <
                4.5 * sd(centred) / sqrt(length(centred)))
  # Its posterior sd: sigma / sqrt(sum(w)) on average.
  expect_equal(sd(centred), mean(sqrt(draws$sigma2 / sum(d$w))), tolerance = 0.1)
  # The reported intercept is lm()'s, at every covariate 0.
  expect_equal(draws$`(Intercept)`, centred - draws$x1 * space$centres[[1]] -
                 draws$x2 * space$centres[[2]])
  expect_equal(mean(draws$`(Intercept)`), unname(coef(fit)[1]), tolerance = 0.05)
})

test_that("spline models: R2 of a dense weighted computation", {
  d <- weights_data()
  space <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, weights = w)
  models <- without_grid_warning(search_exhaustive(space, progress = FALSE))
  W_inv <- diag(1 / d$w)
  wc <- function(v) v - weighted.mean(v, d$w)
  for (i in seq_len(nrow(models))) {
    config <- unlist(models[i, c("x1", "x2")])
    if (all(config == 0)) next
    X <- cbind(wc(d$x1), wc(d$x2))[, config > 0, drop = FALSE]
    V <- W_inv
    for (j in which(config > 1)) {
      sp <- quillmoor:::spline_setup(d[[c("x1", "x2")[j]]], 6, 3, weights = d$w)
      V <- V + sp$rho[config[j] - 1] * tcrossprod(sp$Z)
    }
    Vi <- solve(V)
    yc <- wc(d$y)
    b <- t(X) %*% Vi %*% yc
    R2 <- drop(t(b) %*% solve(t(X) %*% Vi %*% X, b)) / drop(t(yc) %*% Vi %*% yc)
    expect_equal(models$R2[i], R2, tolerance = 1e-8)
  }
})

test_that("scaling all weights leaves the comparison of models unchanged", {
  d <- weights_data()
  a <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, weights = w)
  b <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, weights = 7 * w)
  configs <- list(c(1, 0), c(1, 1), c(3, 1), c(2, 3))
  la <- vapply(configs, function(cf) log_marg_lik(a, cf), 0)
  lb <- vapply(configs, function(cf) log_marg_lik(b, cf), 0)
  expect_equal(diff(la), diff(lb), tolerance = 1e-8)
})

test_that("fitted values, residuals and curves of a weighted space are in data units", {
  d <- weights_data()
  space <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 6, weights = w)
  set.seed(2)
  post <- sample_posterior(space, c(3, 1), samples = 300)
  expect_equal(fitted(post), predict(post, d), tolerance = 1e-8)
  expect_equal(residuals(post), d$y - fitted(post))
  expect_equal(residuals(post, type = "pearson"),
               (d$y - fitted(post)) * sqrt(d$w / mean(post$draws$sigma2)))
  expect_equal(range(post$curves$x1$x), range(d$x1))
  expect_equal(range(post$curves$x2$x), range(d$x2))
  set.seed(3)
  yrep <- predictive_draws(post)
  # Prediction intervals at the rows are wider where the weights are small.
  set.seed(4)
  band <- predict(post, interval = "prediction")
  expect_gt(cor(band[, "upr"] - band[, "lwr"], 1 / sqrt(d$w)), 0.9)
  # Rows with small weights vary more.
  spread <- apply(yrep, 2L, var)
  expect_gt(cor(spread, 1 / d$w), 0.8)
  avg <- average_models(without_grid_warning(search_exhaustive(space, progress = FALSE)),
                        space, top = 3, samples = 200)
  expect_equal(fitted(avg), predict(avg, d), tolerance = 1e-8)
  expect_error(model_space(y ~ x1, d, weights = -d$w), "`weights` must be a vector of positive")
  expect_output(print(space), "prior weights: .* \\(error variance sigma\\^2 / weight\\)")
})
