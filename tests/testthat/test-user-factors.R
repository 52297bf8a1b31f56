# Factors as grouped terms: a factor enters a model with all its contrast
# columns or not at all, and counts as one covariate.

factor_data <- function(n = 80, seed = 5) {
  set.seed(seed)
  x1 <- runif(n)
  b <- rbinom(n, 1, 0.4)
  grp <- factor(sample(c("lo", "mid", "hi"), n, replace = TRUE),
                levels = c("lo", "mid", "hi"))
  eta <- sin(2 * pi * x1) + 0.5 * b + c(lo = 0, mid = 0.6, hi = -0.4)[as.character(grp)]
  data.frame(y = eta + rnorm(n, sd = 0.5), yb = rbinom(n, 1, plogis(eta)),
             x1 = x1, b = b, grp = grp, grp_o = factor(grp, ordered = TRUE))
}

# Log marginal likelihood against the null model from dense n x n matrices and
# a one-dimensional integral over z = log g: -log det(V) / 2, the residual
# sum of squares S = y'V^-1 y against y'y, and the Bayes factor of the
# g-prior on the model's linear columns.
dense_log_ml_vs_null <- function(space, config) {
  d <- space$data
  n <- d$nObs
  cols <- quillmoor:::term_columns(space, which(config > 0))
  spl <- which(config > 1)
  if (length(cols) == 0L) return(0)
  rho <- vapply(spl, function(j) d$rho.list[[j]][config[j] - 1], numeric(1))
  V <- diag(n)
  for (k in seq_along(spl)) V <- V + rho[k] * tcrossprod(d$Z.list[[spl[k]]])
  Vinv <- solve(V)
  X <- d$X[, cols, drop = FALSE]
  yc <- d$y - mean(d$y)
  S <- drop(t(yc) %*% Vinv %*% yc)
  B <- t(X) %*% Vinv %*% X
  beta <- solve(B, t(X) %*% Vinv %*% yc)
  R2 <- drop(t(beta) %*% B %*% beta) / S
  p <- length(cols)
  log_bf <- log_integral_around_peak(
    function(z) oracle_log_post_z(z, n, p, R2, space$g_prior), c(-30, 60))
  -0.5 * as.numeric(determinant(V)$modulus) - (n - 1) / 2 * log(S / sum(yc^2)) + log_bf
}

test_that("a factor is one covariate of the space whose contrast columns enter together", {
  fd <- factor_data()
  sp <- model_space(y ~ x1 + b + grp, data = fd, degrees = 0:2, basis_dim = 5)
  expect_identical(sp$covariates, c("x1", "b", "grp"))
  expect_identical(colnames(sp$data$X), c("x1", "b", "grp.mid", "grp.hi"))
  expect_identical(sp$data$linearColumns, c(1L, 1L, 2L))
  expect_false(sp$data$continuous[3])
  models <- without_grid_warning(search_exhaustive(sp, progress = FALSE))
  expect_equal(nrow(models), 3L * 2L * 2L)
  expect_identical(inclusion_probs(models)$covariate, c("x1", "b", "grp"))

  # Every model against the dense computation with the factor's two columns.
  cfg <- as.matrix(models[, sp$covariates])
  null <- models$logMargLik[rowSums(cfg) == 0]
  for (i in seq_len(nrow(cfg))) {
    expect_equal(models$logMargLik[i] - null, dense_log_ml_vs_null(sp, cfg[i, ]),
                 tolerance = 1e-8, info = paste(cfg[i, ], collapse = " "))
  }

  # The indicator form: the grouped model equals the model with every
  # indicator in, and has half as many models per factor of three levels.
  ind <- model_space(y ~ x1 + b + grp, data = fd, degrees = 0:2, basis_dim = 5,
                     factors = "indicators")
  expect_identical(ind$covariates, c("x1", "b", "grp.mid", "grp.hi"))
  expect_null(ind$groups$grp)
  for (x1 in 0:2) {
    expect_equal(log_marg_lik(sp, c(x1 = x1, b = 1, grp = 1)),
                 log_marg_lik(ind, c(x1 = x1, b = 1, grp.mid = 1, grp.hi = 1)),
                 tolerance = 1e-12)
  }
})

test_that("ordered factors take polynomial contrasts with the same marginal likelihoods", {
  fd <- factor_data()
  for (family in c("gaussian", "binomial")) {
    resp <- if (family == "gaussian") "y" else "yb"
    args <- list(data = fd, family = family, degrees = c(0, 1, 3), basis_dim = 5)
    if (family != "gaussian") args$control <- glm_options(verbose = FALSE)
    un <- do.call(model_space, c(list(stats::reformulate(c("x1", "grp"), resp)), args))
    or <- do.call(model_space, c(list(stats::reformulate(c("x1", "grp_o"), resp)), args))
    expect_identical(colnames(or$data$X), c("x1", "grp_o.L", "grp_o.Q"))
    expect_identical(or$terms$type[2], "ordered")
    expect_equal(unname(or$groups$grp_o$contrasts), unname(stats::contr.poly(3)))
    # The g-prior is invariant under a change of basis of the factor's
    # columns, and so is the Laplace approximation of a generalised model.
    for (x1 in c(0, 1, 3)) {
      expect_equal(log_marg_lik(or, c(x1 = x1, grp_o = 1)),
                   log_marg_lik(un, c(x1 = x1, grp = 1)), tolerance = 1e-9,
                   info = paste(family, x1))
    }
  }
})

test_that("a generalised grouped factor model equals the one with all its indicators", {
  fd <- factor_data()
  ctl <- glm_options(verbose = FALSE)
  sp <- model_space(yb ~ x1 + grp, data = fd, family = binomial(), degrees = 0:2,
                    basis_dim = 5, control = ctl)
  ind <- model_space(yb ~ x1 + grp, data = fd, family = binomial(), degrees = 0:2,
                     basis_dim = 5, control = ctl, factors = "indicators")
  for (x1 in 0:2) {
    expect_equal(log_marg_lik(sp, c(x1 = x1, grp = 1)),
                 log_marg_lik(ind, c(x1 = x1, grp.mid = 1, grp.hi = 1)), tolerance = 1e-10)
  }
  models <- without_grid_warning(search_exhaustive(sp, progress = FALSE))
  expect_equal(nrow(models), 3L * 2L)
  # The same chain, draw for draw, as the model with both indicators.
  set.seed(2)
  post <- sample_posterior(sp, c(x1 = 2, grp = 1), samples = 200, burnin = 50)
  set.seed(2)
  post_ind <- sample_posterior(ind, c(x1 = 2, grp.mid = 1, grp.hi = 1), samples = 200,
                               burnin = 50)
  expect_identical(colnames(post$draws$coefs)[1:3], c("x1", "grp.mid", "grp.hi"))
  expect_equal(post$draws$coefs, post_ind$draws$coefs, tolerance = 1e-10)
  expect_equal(post$curves$x1$draws, post_ind$curves$x1$draws, tolerance = 1e-10)
})

test_that("posteriors, averages, predictions and plots of grouped factors, normal and generalised", {
  fd <- factor_data()
  for (family in c("gaussian", "binomial")) {
    resp <- if (family == "gaussian") "y" else "yb"
    args <- list(stats::reformulate(c("x1", "b", "grp"), resp), data = fd,
                 family = family, degrees = c(0, 1, 2), basis_dim = 5)
    if (family != "gaussian") args$control <- glm_options(verbose = FALSE)
    sp <- do.call(model_space, args)
    models <- without_grid_warning(search_exhaustive(sp, progress = FALSE))
    with_grp <- models[models$grp > 0, ][1:3, ]
    set.seed(4)
    avg <- if (family == "gaussian") average_models(with_grp, sp, samples = 200) else
      average_models(with_grp, sp, samples = 200, burnin = 50)
    fits <- list(avg = avg)
    cfg <- c(x1 = 2, b = 1, grp = 1)
    set.seed(3)
    post <- if (family == "gaussian") sample_posterior(sp, cfg, samples = 200) else
      sample_posterior(sp, cfg, samples = 200, burnin = 50)
    tab <- summary(post)$coefficients
    expect_true(all(c("grp.mid", "grp.hi") %in% rownames(tab)), info = family)
    expect_false("grp" %in% rownames(tab))
    ct <- coef_table(fits$avg)
    expect_true(all(c("grp.mid", "grp.hi") %in% rownames(ct)))
    expect_false(anyNA(ct$mean))
    # Each contrast column is included exactly when its factor is.
    expect_equal(ct["grp.mid", "included"], 1)
    expect_equal(ct["grp.hi", "included"], 1)
    inc_x1 <- sum(vapply(fits$avg$components, function(p) {
      if (p$config[1] > 0) p$samples else 0
    }, numeric(1))) / fits$avg$samples
    expect_equal(ct["x1", "included"], inc_x1)
    expect_false(anyNA(coef(fits$avg)))

    # The factor's curve: one value per level, in the order of the levels.
    curve <- post$curves$grp
    expect_identical(curve$x, 1:3)
    expect_identical(dim(curve$draws), c(200L, 3L))
    # Level effects differ by the contrast coefficients.
    d <- post$draws$coefs
    expect_equal(curve$draws[, 2] - curve$draws[, 1], unname(d[, "grp.mid"]))
    expect_equal(curve$draws[, 3] - curve$draws[, 1], unname(d[, "grp.hi"]))

    # Predictions at new data map levels to the same contrasts as the data.
    expect_equal(unname(predict(post, newdata = fd)), unname(fitted(post)), tolerance = 1e-10)
    expect_equal(unname(predict(fits$avg, newdata = fd)), unname(fitted(fits$avg)),
                 tolerance = 1e-10)
    one <- predict(post, newdata = data.frame(x1 = 0.5, b = 0, grp = "hi"))
    expect_length(one, 1L)
    expect_error(predict(post, newdata = data.frame(x1 = 0.5, b = 0, grp = "top")),
                 "level\\(s\\) 'top' of factor 'grp' not seen")
    terms <- predict(post, newdata = fd[1:4, ], type = "terms")
    expect_true("grp" %in% colnames(terms))

    # One panel for the factor, with a point per level.
    grDevices::pdf(NULL)
    shown <- plot(post, which = "grp")
    all_panels <- plot(fits$avg)
    grDevices::dev.off()
    expect_identical(names(shown), "grp")
    expect_identical(shown$grp$level, c("lo", "mid", "hi"))
    expect_true("grp" %in% names(all_panels))
    expect_false(any(grepl("^grp\\.", names(all_panels))))
  }
})

test_that("factor errors name the factor and the choice", {
  fd <- factor_data()
  expect_error(model_space(y ~ x1 + grp, data = fd, smooth = "grp"),
               "'grp', a factor covariate; only numeric covariates may be smooth")
  expect_error(model_space(y ~ x1 + grp, data = fd, factors = "both"),
               '`factors` must be one of "grouped", "indicators"')
  fd$grp.mid <- fd$x1
  expect_error(model_space(y ~ grp + grp.mid, data = fd),
               "coefficient name\\(s\\) 'grp.mid' twice")
  sp <- model_space(y ~ x1 + grp, data = factor_data(), degrees = 0:2, basis_dim = 5)
  broken <- sp
  broken$data$linearColumns <- c(1L, 3L)
  expect_error(log_marg_lik(broken, c(x1 = 1, grp = 1)), "the columns of the covariates")
  broken$data$linearColumns <- c(1L, 0L)
  expect_error(log_marg_lik(broken, c(x1 = 1, grp = 1)), "linearColumns")
  broken <- sp
  broken$data$continuous[2] <- TRUE
  expect_error(log_marg_lik(broken, c(x1 = 1, grp = 1)), "several columns smooth")
})

test_that("the native evaluators refuse column counts that do not fit X", {
  sp <- model_space(y ~ x1 + grp, data = factor_data(), degrees = 0:2, basis_dim = 5)
  d <- sp$data
  bad <- list(c(1L, 3L), c(1L, 0L), c(1L, NA), 1:3)
  for (counts in bad) {
    d$linearColumns <- counts
    expect_error(.Call("cpp_logMargLik", c(1, 1), d, PACKAGE = "quillmoor"),
                 "linearColumns|\"X\" must be", info = paste(counts, collapse = " "))
  }
  d$linearColumns <- c(1L, 2L)
  d$continuous <- c(TRUE, TRUE)
  expect_error(.Call("cpp_logMargLik", c(1, 1), d, PACKAGE = "quillmoor"),
               "cannot be smooth")
})

test_that("searches of grouped factor spaces agree across ways of searching", {
  fd <- factor_data()
  for (family in c("gaussian", "poisson")) {
    fd$yc <- rpois(nrow(fd), exp(0.2 + 0.5 * fd$b + (fd$grp == "mid")))
    resp <- if (family == "gaussian") "y" else "yc"
    args <- list(stats::reformulate(c("x1", "b", "grp", "grp_o"), resp), data = fd,
                 family = family, degrees = 0:2, basis_dim = 5)
    if (family != "gaussian") args$control <- glm_options(verbose = FALSE)
    sp <- do.call(model_space, args)
    # grp and grp_o code the same groups: the 6 models holding both are
    # singular, and each search says so.
    singular <- "6 of 24 models could not be evaluated"
    expect_warning(full <- without_grid_warning(search_exhaustive(sp, progress = FALSE)),
                   paste(singular, "6 with a singular design", sep = ": "), fixed = TRUE)
    expect_equal(nrow(full), 3L * 2L * 2L * 2L, info = family)
    # Two workers, and a streamed search keeping only the best three.
    expect_warning(on_two <- without_grid_warning(search_exhaustive(sp, cluster = 2,
                                                                    progress = FALSE)),
                   singular, fixed = TRUE)
    expect_equal(on_two$logMargLik, full$logMargLik, tolerance = 1e-12, info = family)
    expect_warning(best3 <- without_grid_warning(
      quillmoor:::search_enumerate(sp, "dependent", 3, 2, FALSE, NULL, max_rows = 2)),
      singular, fixed = TRUE)
    expect_equal(best3$logMargLik, full$logMargLik[1:3], tolerance = 1e-12, info = family)
    expect_equal(inclusion_probs(best3)$included, inclusion_probs(full)$included,
                 tolerance = 1e-10, info = family)
    # A chain visits models of the same space, with the same values (the
    # full ones: the enumeration keeps a cheap value for generalised models
    # far below the best, flagged as screened).
    set.seed(6)
    chain <- without_grid_warning(search_stochastic(sp, chain_length = 200, progress = FALSE))
    key <- function(t) apply(as.matrix(t[sp$covariates]), 1, paste, collapse = "")
    at <- match(key(chain), key(full))
    screened <- attr(full, "diagnostics")$screened
    full_value <- if (is.null(screened)) rep(TRUE, length(at)) else screened[at] == 0
    expect_gt(sum(full_value), 3)
    expect_equal(chain$logMargLik[full_value], full$logMargLik[at][full_value],
                 tolerance = 1e-10, info = family)
  }
})
