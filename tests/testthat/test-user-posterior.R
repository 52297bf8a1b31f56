# The posterior functions on every kind of space of the table in
# helper-user-spaces.R: linear-only, splines, 0/1 covariates and factors,
# normal and generalised.

user_observed <- function(space, data) {
  data[[all.vars(space$formula[[2L]])]]
}

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  data <- user_data()
  space <- suppressMessages(user_space(case, data))
  fits <- user_fits(space)
  glm <- case$family != "gaussian"

  test_that(paste(case_name, ": print, summary and plot of samples and averages"), {
    for (obj in fits[c("post", "avg")]) {
      expect_output(print(obj), "effect curves")
      s <- summary(obj)
      expect_true(all(c("mean", "sd") %in% colnames(s$coefficients)))
      out <- capture.output(print(s))
      expect_true(any(grepl("linear predictor at the covariate means", out)))
      grDevices::pdf(NULL)
      if (length(obj$curves)) curves <- plot(obj) else
        expect_message(curves <- plot(obj), "nothing to plot")
      grDevices::dev.off()
      expect_identical(names(curves), names(obj$curves))
      for (v in names(curves)) {
        expect_equal(curves[[v]]$mean, colMeans(obj$curves[[v]]$draws))
      }
    }
  })

  test_that(paste(case_name, ": coef, fitted, residuals and as.data.frame agree"), {
    for (obj in fits[c("post", "avg")]) {
      draws <- as.data.frame(obj)
      expect_identical(nrow(draws), as.integer(obj$samples))
      cf <- coef(obj)
      expect_equal(unname(colMeans(draws[names(cf)])), unname(cf))
      ct <- coef_table(obj)
      expect_equal(ct$mean, unname(cf[rownames(ct)]))
      expect_equal(ct$sd, unname(vapply(draws[rownames(ct)], sd, 0)))
      mu <- fitted(obj, type = "response")
      expect_length(mu, space$n)
      y <- user_observed(space, data)
      expect_equal(residuals(obj), y - mu)
      if (glm) {
        v <- space$family$variance(mu)
        expect_equal(residuals(obj, type = "pearson"), (y - mu) / sqrt(v))
      } else {
        expect_equal(residuals(obj, type = "pearson"),
                     (y - mu) / sqrt(mean(draws$sigma2)))
      }
    }
    # The share of draws that include each coefficient of an average.
    incl <- coef_table(fits$avg)$included
    by_model <- vapply(fits$avg$components, function(p) p$samples, 0)
    for (k in seq_along(space$covariates)) {
      v <- space$covariates[k]
      if (v %in% rownames(coef_table(fits$avg))) {
        has <- vapply(fits$avg$components, function(p) p$config[k] > 0, TRUE)
        expect_equal(coef_table(fits$avg)[v, "included"], sum(by_model[has]) / sum(by_model))
      }
    }
  })

  test_that(paste(case_name, ": predictions with se.fit, terms and zero rows"), {
    new <- data[1:7, ]
    for (obj in fits[c("post", "avg")]) {
      p <- predict(obj, new, se.fit = TRUE)
      expect_named(p, c("fit", "se.fit"))
      expect_equal(p$fit, predict(obj, new))
      expect_true(all(p$se.fit > 0))
      pi <- predict(obj, new, interval = "credible", se.fit = TRUE)
      expect_equal(pi$fit[, "fit"], p$fit)
      tt <- predict(obj, new, type = "terms")
      expect_equal(rowSums(tt) + attr(tt, "constant"), predict(obj, new))
      tt_se <- predict(obj, new, type = "terms", se.fit = TRUE)
      expect_equal(dim(tt_se$se.fit), dim(tt))
      expect_length(predict(obj, new[0, ]), 0)
      expect_equal(dim(predict(obj, new[0, ], interval = "credible")), c(0L, 3L))
      expect_equal(dim(predict(obj, new[0, ], type = "terms")), c(0L, ncol(tt)))
      expect_error(predict(obj, new, bands = TRUE), "unknown argument")
      expect_error(predict(obj, new, type = "terms", interval = "credible"), "interval")
    }
  })

  test_that(paste(case_name, ": posterior predictive draws"), {
    new <- data[1:4, ]
    set.seed(5)
    yrep <- predictive_draws(fits$avg, new)
    expect_equal(dim(yrep), c(sum(fits$avg$models$draws), 4L))
    mu <- predict(fits$avg, new, type = "response", se.fit = TRUE)
    n_draws <- nrow(yrep)
    if (case$family == "poisson") expect_true(all(yrep >= 0 & yrep == round(yrep)))
    if (case$family == "binomial") expect_true(all(yrep %in% c(0, 1)))
    # Mean and variance of the draws: E y = E mu, var y = var mu + E var(y | mu).
    sd_y <- apply(yrep, 2L, sd)
    expect_true(all(abs(colMeans(yrep) - mu$fit) < 5 * sd_y / sqrt(n_draws)))
    expect_identical(dim(predictive_draws(fits$post)), c(fits$post$samples, space$n))
  })
}

test_that("linear-only normal posterior means are the shrunken least-squares fit", {
  data <- user_data(n = 120, seed = 4)
  space <- model_space(y ~ x1 + x2, data, degrees = 0:1)
  set.seed(2)
  post <- sample_posterior(space, c(x1 = 1, x2 = 1), samples = 4000)
  fit <- stats::lm(y ~ x1 + x2, data)
  R2 <- summary(fit)$r.squared
  shrink <- oracle_t_expectation(function(t) t, space$n, 2, R2, space$g_prior)
  draws <- as.data.frame(post)
  sds <- vapply(draws[c("x1", "x2")], sd, 0)
  expect_true(within_mc_error(colMeans(draws[c("x1", "x2")]), sds, nrow(draws),
                              shrink * coef(fit)[c("x1", "x2")]))
  # The sampled intercept sits at the covariate means: there it is the mean
  # response.
  centred <- post$draws$intercept
  expect_true(abs(mean(centred) - mean(data$y)) < 4.5 * sd(centred) / sqrt(length(centred)))
  # The reported one is lm()'s, at every covariate 0.
  expect_equal(draws$`(Intercept)`,
               centred - draws$x1 * mean(data$x1) - draws$x2 * mean(data$x2))
  # predict() with se.fit from the draws by an explicit design at new points.
  new <- data.frame(x1 = c(0.1, 0.9), x2 = c(-1, 2))
  X <- cbind(1, new$x1, new$x2)
  lp <- as.matrix(draws[c("(Intercept)", "x1", "x2")]) %*% t(X)
  p <- predict(post, new, se.fit = TRUE)
  expect_equal(unname(p$fit), colMeans(lp))
  expect_equal(unname(p$se.fit), apply(lp, 2L, sd))
})

test_that("linear-only logistic predictions with se.fit follow the draws", {
  data <- user_data()
  space <- model_space(yb ~ x1 + x2, data, family = binomial(), degrees = 0:1,
                       control = glm_options(n_gauss_hermite = 5, verbose = FALSE))
  set.seed(3)
  post <- sample_posterior(space, c(x1 = 1, x2 = 1), samples = 500, burnin = 50)
  draws <- as.data.frame(post)
  new <- data[1:5, ]
  # The reported intercept is glm()'s, at every covariate 0.
  X <- cbind(1, new$x1, new$x2)
  lp <- as.matrix(draws[c("(Intercept)", "x1", "x2")]) %*% t(X)
  p <- predict(post, new, type = "response", se.fit = TRUE)
  expect_equal(unname(p$fit), colMeans(plogis(lp)))
  expect_equal(unname(p$se.fit), apply(plogis(lp), 2L, sd))
})

test_that("summary tables print significant digits, not padded decimals", {
  data <- user_data()
  data$big <- data$x2 * 1000 + 20000
  space <- model_space(y ~ x1 + big, data, degrees = 0:1)
  set.seed(1)
  post <- sample_posterior(space, c(x1 = 1, big = 1), samples = 300)
  out <- capture.output(print(summary(post), digits = 4))
  out <- out[seq_len(grep("^Effect curves", out) - 1L)]
  rows <- grep("^(\\(Intercept\\)|x1|big|sigma2|g|shrinkage) ", out, value = TRUE)
  expect_length(rows, 6)
  numbers <- unlist(strsplit(trimws(sub("^\\S+", "", rows)), " +"))
  mantissa <- gsub("[-.]", "", sub("e.*$", "", numbers))
  expect_true(all(nchar(sub("^0+", "", mantissa)) <= 4))
})

test_that("summary of an average carries the coefficient table", {
  fits <- user_fits(suppressMessages(user_space(user_space_cases$normal_factor)))
  s <- summary(fits$avg)
  expect_equal(s$coefficients, coef_table(fits$avg))
  expect_output(print(s), "Model-averaged coefficients")
})

test_that("models log_marg_lik cannot evaluate are not sampled", {
  set.seed(2)
  n <- 50
  x1 <- rnorm(n)
  d <- data.frame(y = rnorm(n), x1 = x1, x2 = x1 + 1e-9 * rnorm(n))
  space <- model_space(y ~ x1 + x2, d, degrees = 0:1)
  expect_true(is.nan(log_marg_lik(space, c(1, 1))))
  expect_error(sample_posterior(space, c(1, 1)), "singular design")
  models <- data.frame(x1 = 1, x2 = 1, post = 1)
  expect_error(average_models(models, space), "singular design")
  # The models it can evaluate are sampled as before.
  expect_s3_class(sample_posterior(space, c(1, 0), samples = 10), "quillmoor_posterior")
})

test_that("chains longer than R's integers are refused before they start", {
  space <- suppressMessages(user_space(user_space_cases$binomial_linear))
  expect_error(sample_posterior(space, c(1, 0), burnin = 2^31 - 1),
               "more than a chain counts")
  expect_error(sample_posterior(space, c(1, 0), samples = 2^30, step = 4),
               "more than a chain counts")
})

test_that("glm_options(verbose) governs the sampler's bar, progress the searches'", {
  data <- user_data()
  loud <- model_space(yb ~ x1 + x2, data, family = binomial(), degrees = 0:1,
                      control = glm_options(n_gauss_hermite = 3, verbose = TRUE))
  quiet <- model_space(yb ~ x1 + x2, data, family = binomial(), degrees = 0:1,
                       control = glm_options(n_gauss_hermite = 3, verbose = FALSE))
  expect_silent(search_exhaustive(loud, progress = FALSE))
  expect_silent(search_stochastic(loud, chain_length = 20, progress = FALSE))
  expect_true(length(capture.output(search_exhaustive(quiet, progress = TRUE))) > 0)
  expect_true(length(capture.output(sample_posterior(loud, c(1, 1), samples = 50))) > 0)
  expect_silent(sample_posterior(quiet, c(1, 1), samples = 50))
})

test_that("tables of a posterior whose space was changed are refused, not built by its sizes", {
  space <- user_space(user_space_cases$normal_spline)
  set.seed(3)
  post <- sample_posterior(space, c(2, 1), samples = 20, curve_points = 5)
  coefs <- coef(post)
  # The order of the coefficients comes from the draws: linear terms, then
  # each spline block in order.
  expect_identical(names(coefs)[1:3], c("(Intercept)", "x1", "x2"))
  expect_identical(names(coefs)[-(1:3)], paste0("x1.s", seq_len(space$basis_dim)))
  changed <- post
  changed$space$basis_dim <- .Machine$integer.max
  expect_error(coef_table(changed), "basis_dim")
  expect_identical(names(coef(changed)), names(coefs))
})
