# Model spaces of generalised responses: the data list, the null-model fit and
# its weights against glm(), the forms of binomial responses, offsets, priors
# on g, and the errors for bad input.

glm_space_data <- function(n = 120, seed = 11) {
  set.seed(seed)
  d <- data.frame(a = runif(n), b = rnorm(n), few = rep(1:3, length.out = n),
                  exposure = runif(n, 0.5, 3))
  eta <- -0.3 + 1.2 * d$a + 0.5 * sin(2 * d$b)
  d$y01 <- rbinom(n, 1, plogis(eta))
  d$trials <- sample(1:6, n, replace = TRUE)
  d$succ <- rbinom(n, d$trials, plogis(eta))
  d$count <- rpois(n, d$exposure * exp(0.2 + 0.4 * d$a))
  d$pos <- exp(0.5 + 0.3 * d$a + rnorm(n, sd = 0.2))
  d
}

quiet_options <- function(...) glm_options(verbose = FALSE, ...)

test_that("the data list holds the keys of the generalised native code", {
  d <- glm_space_data()
  space <- model_space(y01 ~ a + b + few, d, family = binomial(), degrees = 0:3,
                       basis_dim = 5, control = quiet_options())
  dl <- space$data
  expect_setequal(names(dl), c("Y", "X", "Z.list", "rho.list", "lambdas.list", "nObs",
                               "nCovs", "dimSplineBasis", "continuous", "degrees",
                               "family", "weightMatrixEntries", "nullModelLogMargLik",
                               "gPrior"))
  expect_identical(names(dl$family), c("family", "link", "weights", "phi", "dispersions",
                                       "offsets", "linPredStart"))
  expect_identical(dl$family$family, "binomial")
  expect_identical(dl$family$link, "logit")
  expect_identical(dl$family$phi, 1)
  expect_identical(dl$family$offsets, rep(0, 120))
  expect_identical(dl$continuous, c(TRUE, TRUE, FALSE))
  expect_identical(dl$degrees, 0:3)
  expect_identical(colnames(dl$X), c("a", "b", "few"))
  # starting linear predictor: R's own starting means, (y + 0.5) / 2
  expect_equal(dl$family$linPredStart, qlogis((d$y01 + 0.5) / 2))
  expect_s4_class(dl$gPrior, "HypergnPrior")
  expect_identical(c(dl$gPrior@a, dl$gPrior@n), c(4, 120))
  expect_true(quillmoor:::is_glm_space(space))
  expect_identical(space$computation, quiet_options())
})

test_that("W0 and the null model agree with glm() and the Laplace formula", {
  d <- glm_space_data()
  cases <- list(
    list(f = y01 ~ a + b, family = binomial(), phi = NULL, offset = NULL),
    list(f = y01 ~ a + b, family = binomial("probit"), phi = NULL, offset = NULL),
    list(f = y01 ~ a + b, family = binomial("cloglog"), phi = NULL, offset = NULL),
    list(f = count ~ a + b, family = poisson(), phi = NULL, offset = log(d$exposure)),
    list(f = count ~ a + b, family = poisson(), phi = NULL, offset = NULL),
    list(f = pos ~ a + b, family = gaussian("log"), phi = 0.7, offset = NULL),
    list(f = pos ~ a + b, family = gaussian("inverse"), phi = 0.2, offset = 0.01 * d$a),
    list(f = count ~ a + b, family = poisson("identity"), phi = NULL, offset = NULL)
  )
  for (case in cases) {
    info <- paste(case$family$family, case$family$link,
                  if (!is.null(case$offset)) "with offset")
    space <- model_space(case$f, d, family = case$family, degrees = 0:3, basis_dim = 5,
                         phi = case$phi, offset = case$offset, control = quiet_options())
    dl <- space$data
    y <- d[[all.vars(case$f)[1]]]
    off <- if (is.null(case$offset)) rep(0, nrow(d)) else case$offset
    fit <- glm(y ~ 1, family = case$family, offset = off,
               control = glm.control(epsilon = 1e-14, maxit = 100))
    phi <- if (is.null(case$phi)) 1 else case$phi
    expect_equal(space$null_fit$intercept, unname(coef(fit)), tolerance = 1e-10, info = info)
    # the working weights mu_eta^2 / variance at glm's fit, over the dispersion
    # (glm's own $weights are those of its last-but-one iterate)
    eta <- unname(fit$linear.predictors)
    w0 <- case$family$mu.eta(eta)^2 / case$family$variance(case$family$linkinv(eta)) / phi
    expect_equal(dl$weightMatrixEntries, w0, tolerance = 1e-10, info = info)
    expect_equal(dl$weightMatrixEntries, unname(fit$weights) / phi, tolerance = 1e-6,
                 info = info)
    loglik <- -fit$deviance / (2 * phi)
    expect_equal(dl$nullModelLogMargLik,
                 loglik + 0.5 * log(2 * pi) - 0.5 * log(sum(w0)),
                 tolerance = 1e-10, info = info)
    expect_equal(dl$family$offsets, off, info = info)
    expect_equal(dl$family$dispersions, rep(phi, nrow(d)), info = info)
    # columns W0-orthogonal to the intercept, spline bases to [1, x] and with a
    # diagonal W0 cross product whose diagonal are the lambdas
    w0 <- dl$weightMatrixEntries
    expect_lt(max(abs(colSums(dl$X * w0))), 1e-10 * sum(w0))
    for (j in which(dl$continuous)) {
      Z <- dl$Z.list[[j]]
      C <- cbind(1, dl$X[, j])
      expect_lt(max(abs(crossprod(Z * w0, C))), 1e-8 * max(abs(Z)) * sum(w0) * max(abs(C)))
      ztwz <- crossprod(Z * sqrt(w0))
      expect_equal(ztwz, diag(dl$lambdas.list[[j]]), tolerance = 1e-8, info = info)
    }
  }
})

test_that("the null model's Laplace value is close to the integral over the intercept", {
  d <- glm_space_data()
  space <- model_space(count ~ a + b, d, family = poisson(), degrees = 0:3, basis_dim = 5,
                       offset = log(d$exposure), control = quiet_options())
  log_lik <- function(beta) {
    mu <- exp(beta + log(d$exposure))
    sum(d$count - mu - ifelse(d$count > 0, d$count * log(d$count / mu), 0))
  }
  log_f <- function(t) vapply(t, log_lik, numeric(1))
  exact <- log_integral_around_peak(log_f, c(-5, 5), offsets = c(-0.5, 0, 0.5))
  # Laplace in one coefficient at n = 120: error of order 1 / n
  expect_equal(space$data$nullModelLogMargLik, exact, tolerance = 0.02 / abs(exact))
  expect_false(isTRUE(all.equal(space$data$nullModelLogMargLik, exact, tolerance = 1e-12)))
})

test_that("the binomial response forms give identical data", {
  d <- glm_space_data()
  d$yl <- d$y01 == 1
  d$yf <- factor(ifelse(d$y01 == 1, "yes", "no"), levels = c("no", "yes"))
  d$fail <- 1 - d$y01
  build <- function(f, weights = NULL) {
    model_space(f, d, family = "binomial", degrees = 0:3, basis_dim = 5,
                weights = weights, control = quiet_options())$data
  }
  ref <- build(y01 ~ a + b)
  for (f in list(yl ~ a + b, yf ~ a + b, cbind(y01, fail) ~ a + b)) {
    expect_identical(build(f), ref, info = deparse(f))
  }
  # proportions with trials as weights and the successes/failures matrix
  d$prop <- d$succ / d$trials
  d$nfail <- d$trials - d$succ
  by_matrix <- build(cbind(succ, nfail) ~ a + b)
  by_weights <- build(prop ~ a + b, weights = d$trials)
  expect_identical(by_matrix, by_weights)
  expect_equal(by_matrix$Y, d$prop)
  expect_equal(by_matrix$family$weights, as.numeric(d$trials))
  expect_equal(by_matrix$family$dispersions, 1 / d$trials)
  # intercept-only binomial fit: the pooled proportion
  p <- sum(d$succ) / sum(d$trials)
  expect_equal(by_matrix$weightMatrixEntries, d$trials * p * (1 - p), tolerance = 1e-12)
})

test_that("the family may be given as glm() takes it", {
  d <- glm_space_data()
  ref <- model_space(count ~ a, d, family = poisson(), degrees = 0:2, basis_dim = 4,
                     control = quiet_options())
  for (fam in list(poisson, "poisson", stats::poisson(link = "log"))) {
    expect_identical(model_space(count ~ a, d, family = fam, degrees = 0:2, basis_dim = 4,
                                 control = quiet_options())$data, ref$data)
  }
})

test_that("covariates that cannot be smooth have no basis and change no result", {
  d <- glm_space_data()
  d$flag <- d$a > 0.5
  space <- model_space(y01 ~ a + few + flag + b, d, family = binomial(), degrees = 0:3,
                       basis_dim = 5, smooth = "a", control = quiet_options())
  zl <- space$data$Z.list
  expect_identical(space$data$continuous, c(TRUE, FALSE, FALSE, FALSE))
  expect_length(zl, 4L)
  for (j in 2:4) {
    expect_null(zl[[j]])
    expect_length(space$data$rho.list[[j]], 0)
    expect_length(space$data$lambdas.list[[j]], 0)
  }
  # A zero block in their place gives the same search.
  zeros <- space
  zeros$data$Z.list[2:4] <- list(matrix(0, nrow(d), 5))
  expect_identical(search_exhaustive(zeros, progress = FALSE),
                   search_exhaustive(space, progress = FALSE))
})

test_that("priors on g: any of the four classes, by name, or the default", {
  d <- glm_space_data()
  build <- function(g) model_space(y01 ~ a, d, family = binomial(), degrees = 0:2,
                                   basis_dim = 4, g_prior = g,
                                   control = quiet_options())$data$gPrior
  custom <- prior_custom(function(g) -g)
  expect_identical(build(custom), custom)
  expect_identical(build(prior_invgamma(1, 3)), prior_invgamma(1, 3))
  expect_identical(build(prior_hyperg(3)), prior_hyperg(3))
  expect_identical(build("hyper-g"), prior_hyperg(4))
  expect_identical(build("hyper-g/n"), prior_hypergn(4, 120))
  expect_identical(build(NULL), prior_hypergn(4, 120))
  # normal spaces take the two closed-form priors as objects too
  normal <- function(g) model_space(pos ~ a, d, degrees = 0:2, basis_dim = 4,
                                    g_prior = g)$data$gPrior
  expect_identical(normal(prior_hyperg(4)), "hyper-g")
  expect_identical(normal(prior_hypergn(4, 120)), "hyper-g/n")
  expect_error(normal(prior_hypergn(4, 50)), "`g_prior`.*closed form")
  expect_error(normal(prior_invgamma(1, 1)), "`g_prior`.*closed form")
})

test_that("gaussian with a link takes the full linear model's residual variance by default", {
  d <- glm_space_data()
  space <- model_space(pos ~ a + b, d, family = gaussian("log"), degrees = 0:3,
                       basis_dim = 5, control = quiet_options())
  full <- glm(pos ~ a + b, family = gaussian("log"), data = d,
              control = glm.control(epsilon = 1e-14, maxit = 100))
  expect_equal(space$data$family$phi, summary(full)$dispersion, tolerance = 1e-8)
  expect_output(print(space), "Model space of a generalised response (gaussian, log link)",
                fixed = TRUE)
  expect_output(print(space), sprintf("dispersion: phi = %s",
                                      format(space$data$family$phi, digits = 4)), fixed = TRUE)
})

test_that("bad input is an error that names what is wrong", {
  d <- glm_space_data()
  d$neg <- d$count - 3
  d$big <- d$y01 * 2
  d$txt <- rep(c("u", "v"), length.out = nrow(d))
  d$succ3 <- cbind(d$succ, d$trials - d$succ, 1)
  run <- function(...) {
    args <- list(...)
    if (is.null(args$formula)) args$formula <- y01 ~ a + b
    args$data <- d
    if (is.null(args$degrees)) args$degrees <- 0:3
    args$basis_dim <- 5
    if (is.null(args$control)) args$control <- quiet_options()
    do.call(model_space, args)
  }
  cases <- list(
    list(list(family = "nosuchfamily"), "`family` names an unknown family"),
    list(list(family = quasibinomial()), "`family` is quasibinomial()"),
    list(list(family = Gamma()), "`family` is Gamma()"),
    list(list(family = poisson(link = "sqrt"), formula = count ~ a), "link 'sqrt'"),
    list(list(family = 42), "`family` must be a family object"),
    list(list(family = binomial(), g_prior = "hyper-g/2"), "`g_prior` must be made by"),
    list(list(family = binomial(), g_prior = 4), "`g_prior` must be made by"),
    list(list(family = binomial(), g_prior = methods::getClass("numeric")),
         "not an object of class classRepresentation"),
    list(list(family = binomial(), weights = rep(1, 5)), "`weights` must be a finite numeric vector of length nrow(data)"),
    list(list(family = binomial(), weights = rep(-1, nrow(d))), "`weights` must be"),
    list(list(family = binomial(), offset = rep(0, 5)), "`offset` must be a finite"),
    list(list(family = binomial(), offset = rep(NA, nrow(d))), "`offset` must be a finite"),
    list(list(family = binomial(), phi = 2), "`phi` must be NULL for binomial()"),
    list(list(family = gaussian("log"), formula = pos ~ a, phi = -1), "`phi` must be a single positive"),
    list(list(family = binomial(), formula = big ~ a), "response 'big' outside [0, 1]"),
    list(list(family = binomial(), formula = txt ~ a), "response 'txt' of class character"),
    list(list(family = binomial(), formula = succ3 ~ a), "with 3 columns"),
    list(list(family = poisson(), formula = neg ~ a), "response 'neg' with negative values"),
    list(list(family = gaussian("log"), formula = neg ~ a, phi = 1), "response 'neg' with values <= 0"),
    list(list(family = binomial(), control = list(verbose = FALSE)), "`control` must be made by glm_options()"),
    list(list(family = gaussian(), control = quiet_options(), formula = pos ~ a), "`control` applies to generalised models only")
  )
  for (case in cases) {
    expect_error(do.call(run, case[[1]]), case[[2]], fixed = TRUE,
                 info = paste(names(case[[1]]), collapse = ", "))
  }
  # a constant response has no finite intercept-only fit
  d$zero <- 0
  expect_error(model_space(zero ~ a, d, family = binomial(), degrees = 0:2, basis_dim = 4,
                           control = quiet_options()),
               "no finite maximum likelihood fit")
  expect_error(model_space(y01 ~ a, d, family = binomial(), degrees = 0:2, basis_dim = 4,
                           g_prior = structure(list(), class = "HypergPrior"),
                           control = quiet_options()),
               "`g_prior` must be made by")
})
