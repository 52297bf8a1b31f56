# The additive design: marginal likelihoods from cross-products formed per
# pair of covariates on first use equal a dense brute-force computation, do
# not depend on the covariates a model leaves out (whatever their number),
# and linear-only spaces carry no spline bases.

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

design_data <- function(n, p_binary = 2, seed = 1) {
  set.seed(seed)
  d <- data.frame(s1 = runif(n), s2 = runif(n), lin = rnorm(n),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  for (k in seq_len(p_binary)) d[[sprintf("b%04d", k)]] <- rbinom(n, 1, 0.4)
  d$y <- sin(2 * pi * d$s1) + 0.6 * d$s2 - 0.4 * d$lin + 0.5 * (d$f == "b") +
    0.4 * d$b0001 + rnorm(n, sd = 0.5)
  d$count <- rpois(n, exp(0.3 + 0.5 * d$s2 + 0.3 * d$b0001))
  d
}

# log of the integral over g > 0 of (1 + g)^((n-1-p)/2) (1 + (1-R2) g)^(-(n-1)/2)
# times the prior density of g (a = 4), by integrate() on t = log g.
dense_log_bf <- function(n, p, R2, g_prior) {
  if (p == 0) return(0)
  log_prior <- if (g_prior == "hyper-g/n") {
    function(g) log(2 / (2 * n)) - 2 * log1p(g / n)
  } else {
    function(g) log(2 / 2) - 2 * log1p(g)
  }
  h <- function(t) {
    g <- exp(t)
    (n - 1 - p) / 2 * log1p(g) - (n - 1) / 2 * log1p((1 - R2) * g) + log_prior(g) + t
  }
  peak <- stats::optimize(h, c(-30, 30 + log(n)), maximum = TRUE)
  f <- function(t) exp(h(t) - peak$objective)
  total <- stats::integrate(f, peak$maximum - 60, peak$maximum, rel.tol = 1e-12)$value +
    stats::integrate(f, peak$maximum, peak$maximum + 60, rel.tol = 1e-12)$value
  peak$objective + log(total)
}

# The marginal likelihood with the dense n x n covariance
# V = I + sum_j rho_j Z_j Z_j' of the model's smooth covariates.
dense_log_marg_lik <- function(space, config) {
  dl <- space$data
  n <- dl$nObs
  V <- diag(n)
  for (j in which(config > 1)) {
    V <- V + dl$rho.list[[j]][config[j] - 1] * tcrossprod(dl$Z.list[[j]])
  }
  Vi <- solve(V)
  yc <- dl$y - mean(dl$y)
  quad <- drop(crossprod(yc, Vi %*% yc))
  # The linear columns of the included covariates (all of a factor's).
  inc <- quillmoor:::term_columns(space, which(config > 0))
  R2 <- 0
  if (length(inc)) {
    X <- dl$X[, inc, drop = FALSE]
    w <- crossprod(X, Vi %*% dl$y)
    R2 <- drop(crossprod(w, solve(crossprod(X, Vi %*% X), w))) / quad
  }
  -0.5 * as.numeric(determinant(V)$modulus) - (n - 1) / 2 * log(quad) +
    dense_log_bf(n, length(inc), R2, dl$gPrior)
}

test_that("marginal likelihoods equal the dense computation, in any order of evaluation", {
  d <- design_data(70)
  # The factor f as one grouped covariate and as two indicators.
  forms <- list(
    grouped = list(covariates = c("s1", "s2", "lin", "f", "b0001", "b0002"),
                   configs = rbind(c(0, 0, 0, 0, 0, 0), c(1, 0, 0, 0, 0, 0),
                                   c(3, 0, 0, 0, 0, 0), c(0, 2, 1, 1, 0, 0),
                                   c(2, 3, 0, 1, 0, 0), c(3, 3, 1, 1, 1, 1),
                                   c(0, 0, 1, 1, 1, 1))),
    indicators = list(covariates = c("s1", "s2", "lin", "f.b", "f.c", "b0001", "b0002"),
                      configs = rbind(c(0, 0, 0, 0, 0, 0, 0), c(1, 0, 0, 0, 0, 0, 0),
                                      c(3, 0, 0, 0, 0, 0, 0), c(0, 2, 1, 0, 0, 1, 0),
                                      c(2, 3, 0, 1, 1, 0, 0), c(3, 3, 1, 1, 1, 1, 1),
                                      c(0, 0, 1, 1, 0, 1, 1))))
  for (form in names(forms)) for (g_prior in c("hyper-g", "hyper-g/n")) {
    info <- paste(form, g_prior)
    space <- model_space(y ~ s1 + s2 + lin + f + b0001 + b0002, d, degrees = 0:3,
                         basis_dim = 5, g_prior = g_prior, factors = form)
    expect_identical(space$covariates, forms[[form]]$covariates)
    configs <- forms[[form]]$configs
    dimnames(configs) <- list(NULL, space$covariates)
    dense <- apply(configs, 1, function(cfg) dense_log_marg_lik(space, cfg))
    # One evaluation per call (a fresh design each time) ...
    single <- apply(configs, 1, function(cfg) log_marg_lik(space, cfg))
    expect_equal(single, dense, tolerance = 1e-9, info = info)
    # ... and all in one search, forwards and backwards, so that later models
    # reuse the cross-products formed for earlier ones.
    for (rows in list(seq_len(nrow(configs)), rev(seq_len(nrow(configs))))) {
      table <- search_exhaustive(space, models = configs[rows, ], progress = FALSE)
      key <- apply(as.matrix(table[space$covariates]), 1, paste, collapse = "")
      expect_equal(table$logMargLik[match(apply(configs, 1, paste, collapse = ""), key)],
                   dense, tolerance = 1e-9, info = info)
    }
  }
})

test_that("a model's value does not depend on the covariates it leaves out, at p = 1000", {
  d <- design_data(150, p_binary = 995)
  # hyper-g: its Bayes factor is exact at this n, so that lm's R2 can be
  # compared through the integral.
  wide <- model_space(y ~ ., d[setdiff(names(d), "count")], degrees = 0:3, basis_dim = 5,
                      g_prior = "hyper-g")
  # 999 covariates, the factor f with its two columns among them.
  expect_identical(wide$data$nCovs, 999L)
  expect_identical(ncol(wide$data$X), 1000L)
  # No covariate that cannot be smooth holds a basis.
  expect_true(all(vapply(wide$data$Z.list[!wide$data$continuous], is.null, TRUE)))
  expect_length(wide$data$Z.list, 999L)

  narrow <- model_space(y ~ s1 + lin + f + b0001 + b0500 + b0995, d, degrees = 0:3,
                        basis_dim = 5, g_prior = "hyper-g")
  small <- rbind(c(3, 1, 1, 0, 0, 0), c(2, 0, 1, 1, 1, 1), c(0, 1, 1, 0, 1, 0))
  colnames(small) <- narrow$covariates
  for (k in seq_len(nrow(small))) {
    config <- setNames(integer(999), wide$covariates)
    config[narrow$covariates] <- small[k, ]
    expect_equal(log_marg_lik(wide, config), log_marg_lik(narrow, small[k, ]),
                 tolerance = 1e-12, info = k)
  }
  # A linear model of 0/1 covariates against lm's R2.
  config <- setNames(integer(999), wide$covariates)
  config[c("b0001", "b0002", "b0003")] <- 1
  fit <- stats::lm(y ~ b0001 + b0002 + b0003, d)
  R2 <- summary(fit)$r.squared
  S <- sum((d$y - mean(d$y))^2)
  expect_equal(log_marg_lik(wide, config),
               -(150 - 1) / 2 * log(S) + dense_log_bf(150, 3, R2, "hyper-g"),
               tolerance = 1e-9)

  # A chain over all 1000 covariates: every model it keeps has the value of
  # the same model in a space of only its own covariates.
  set.seed(3)
  chain <- search_stochastic(wide, chain_length = 300, n_models = 5, progress = FALSE)
  expect_gt(nrow(chain), 1L)
  for (k in seq_len(nrow(chain))) {
    cfg <- unlist(chain[k, wide$covariates])
    used <- names(cfg)[cfg > 0]
    if (!length(used)) {
      expect_equal(chain$logMargLik[k], -(150 - 1) / 2 * log(sum((d$y - mean(d$y))^2)))
      next
    }
    terms <- unique(sub("^f\\..*$", "f", used))
    sub_space <- model_space(stats::reformulate(terms, "y"), d, degrees = 0:3, basis_dim = 5,
                             g_prior = "hyper-g")
    sub_config <- setNames(integer(length(sub_space$covariates)), sub_space$covariates)
    sub_config[used] <- cfg[used]
    expect_equal(chain$logMargLik[k], log_marg_lik(sub_space, sub_config),
                 tolerance = 1e-10, info = k)
  }
})

test_that("linear-only spaces carry no spline bases, normal and generalised", {
  d <- design_data(60)
  rhs <- ~ s1 + s2 + lin + f + b0001
  cases <- list(
    list(response = "y", family = stats::gaussian()),
    list(response = "count", family = stats::poisson())
  )
  for (case in cases) {
    formula <- stats::update(rhs, stats::as.formula(paste(case$response, "~ .")))
    build <- function(degrees) {
      quiet(model_space(formula, d, family = case$family, degrees = degrees, basis_dim = 5,
                        control = if (case$family$family != "gaussian")
                          glm_options(verbose = FALSE)))
    }
    lin <- build(0:1)
    spl <- build(0:3)
    info <- case$family$family
    dl <- lin$data
    expect_true(all(dl$continuous[1:3]), info = info)
    expect_true(all(vapply(dl$Z.list, is.null, TRUE)), info = info)
    expect_length(dl$Z.list, dl$nCovs)
    expect_true(all(lengths(dl$rho.list) == 0), info = info)
    expect_true(all(lengths(dl$lambdas.list) == 0), info = info)
    expect_true(all(vapply(lin$basis, is.null, TRUE)), info = info)
    # The same design otherwise: X and its centring are those of the space
    # with splines, and so are the values of the linear models.
    expect_identical(dl$X, spl$data$X, info = info)
    configs <- enumerate_models(lin)
    values_lin <- apply(configs, 1, function(cfg) quiet(log_marg_lik(lin, cfg)))
    values_spl <- apply(configs, 1, function(cfg) quiet(log_marg_lik(spl, cfg)))
    expect_equal(values_lin, values_spl, tolerance = 1e-12, info = info)
    # What reads the lists afterwards: a posterior, its predictions and a
    # model average of the linear-only space.
    models <- quiet(search_exhaustive(lin, progress = FALSE))
    best <- unlist(models[1, lin$covariates])
    set.seed(5)
    post <- quiet(sample_posterior(lin, best, samples = 100))
    expect_s3_class(post, "quillmoor_posterior")
    expect_identical(sort(names(post$curves)), sort(lin$covariates[best > 0]))
    expect_length(predict(post, d[1:4, ]), 4L)
    # Three models may leave a covariate without a curve; that warning is
    # tested with the averages themselves.
    avg <- withCallingHandlers(
      quiet(average_models(models, lin, top = 3, samples = 100)),
      warning = function(w) {
        if (grepl("gives them no effect curve|gives it no effect curve", conditionMessage(w)))
          invokeRestart("muffleWarning")
      })
    expect_s3_class(avg, "quillmoor_average")
    expect_gt(length(avg$curves), 0L)
    expect_true(all(names(avg$curves) %in% lin$covariates))
    for (cv in avg$curves) expect_true(all(is.finite(cv$draws)))
  }
})

test_that("both kinds of space need the same number of rows", {
  d <- design_data(10)[1:2, ]
  d$y01 <- c(0, 1)
  expect_error(model_space(y ~ lin, d), "`data` needs at least 3 rows \\(has 2\\)")
  expect_error(model_space(y01 ~ lin, d, family = binomial()),
               "`data` needs at least 3 rows \\(has 2\\)")
})
