# Grids of degrees per covariate ("covDegrees" in a space's data list): the
# searches over such a space against the common-grid space restricted to its
# configurations, and the prior against a computation from its definition.

grid_data <- function(n = 120, seed = 31) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n, -1, 1), x2 = runif(n, -1, 1), x3 = runif(n, -1, 1),
                  f = factor(sample(c("a", "b", "c"), n, TRUE)))
  eta <- sin(pi * d$x1) + d$x2
  d$y <- eta + rnorm(n, sd = 0.5)
  d$z <- rbinom(n, 1, plogis(eta))
  d
}

grid_spaces <- function() {
  d <- grid_data()
  list(
    normal = model_space(y ~ x1 + x2 + x3 + f, data = d, degrees = 0:4, basis_dim = 6),
    binomial = model_space(z ~ x1 + x2 + x3 + f, data = d, degrees = 0:4, basis_dim = 6,
                           family = binomial())
  )
}

with_grids <- function(space, grids) {
  space$data$covDegrees <- grids
  space
}

# The prior of each row of `configs` by its definition: a covariate may be
# smooth when its own grid holds a degree above 1; it spreads its inclusion
# mass over its own non-zero degrees, its smooth mass over its own smooth
# degrees.
brute_prior <- function(configs, grids, continuous, model_prior) {
  p <- ncol(configs)
  n_inc <- vapply(grids, length, 1) - 1
  n_smooth <- vapply(grids, length, 1) - 2
  may <- continuous & n_inc > 1
  apply(configs, 1, function(cfg) {
    inc <- cfg > 0
    k <- sum(inc)
    kc <- sum(inc & may)
    sm <- inc & may & cfg > 1
    switch(model_prior,
           dependent = -lchoose(p, k) - log(p + 1) - sum(log(n_inc[inc & may])),
           dep.linear = -lchoose(p, k) - log(p + 1) - lchoose(kc, sum(sm)) - log(kc + 1) -
             sum(log(n_smooth[sm])),
           independent = sum(ifelse(inc & may, log(0.5 / n_inc), log(0.5))),
           exponential = -2 * sum(cfg),
           uniform = 0)
  })
}

grids_own <- list(c(0, 1, 3, 4), c(0, 1), NULL, NULL)
grids_full <- list(0:4, 0:4, 0:4, 0:1)

config_key <- function(m) apply(as.matrix(m), 1, paste, collapse = ",")

test_that("a space with grids per covariate is the common space restricted, model by model", {
  for (kind in names(grid_spaces())) {
    full_space <- grid_spaces()[[kind]]
    own_space <- with_grids(full_space, grids_own)
    full <- suppressWarnings(search_exhaustive(full_space, model_prior = "uniform",
                                               progress = FALSE))
    for (model_prior in c("dependent", "dep.linear", "independent", "exponential",
                          "uniform")) {
      # The streamed enumeration of the whole space and the search over given
      # configurations.
      streamed <- suppressWarnings(search_exhaustive(own_space, model_prior = model_prior,
                                                     progress = FALSE))
      cfg <- as.matrix(streamed[, c("x1", "x2", "x3", "f")])
      given <- suppressWarnings(search_exhaustive(own_space, model_prior = model_prior,
                                                  models = cfg, progress = FALSE))
      expect_equal(nrow(streamed), 4 * 2 * 5 * 2, info = kind)
      # Exactly the product of the grids, each model once.
      expected <- as.matrix(expand.grid(list(c(0, 1, 3, 4), 0:1, 0:4, 0:1)))
      expect_setequal(config_key(cfg), config_key(expected))
      expect_false(anyDuplicated(config_key(cfg)) > 0)
      at <- match(config_key(cfg), config_key(full[, c("x1", "x2", "x3", "f")]))
      expect_false(anyNA(at))
      # Screening (generalised spaces) may keep a bound for models of
      # negligible mass; the others are evaluated in full in both spaces.
      held <- streamed$post > 1e-6 & full$post[at] > 1e-6
      expect_true(sum(held) >= 5)
      expect_equal(streamed$logMargLik[held], full$logMargLik[at][held], tolerance = 1e-10,
                   info = paste(kind, model_prior))
      expect_equal(streamed$logPrior,
                   brute_prior(cfg, list(c(0, 1, 3, 4), 0:1, 0:4, 0:1),
                               c(TRUE, TRUE, TRUE, FALSE), model_prior),
                   tolerance = 1e-12, info = paste(kind, model_prior))
      if (model_prior %in% c("dependent", "dep.linear", "independent")) {
        expect_equal(sum(exp(streamed$logPrior)), 1, tolerance = 1e-12,
                     info = paste(kind, model_prior))
      }
      key <- config_key(given[, c("x1", "x2", "x3", "f")])
      at2 <- match(config_key(cfg), key)
      expect_equal(given$logMargLik[at2][held], streamed$logMargLik[held], tolerance = 1e-10)
      expect_equal(given$logPrior[at2], streamed$logPrior, tolerance = 1e-12)
      expect_equal(given$post[at2], streamed$post, tolerance = 1e-8)
    }
  }
})

test_that("grids that are the common ones give the common space's results", {
  space <- grid_spaces()$normal
  for (model_prior in c("dependent", "independent", "exponential")) {
    a <- suppressWarnings(search_exhaustive(space, model_prior = model_prior, progress = FALSE))
    b <- suppressWarnings(search_exhaustive(with_grids(space, grids_full),
                                            model_prior = model_prior, progress = FALSE))
    expect_equal(config_key(b[, c("x1", "x2", "x3", "f")]),
                 config_key(a[, c("x1", "x2", "x3", "f")]))
    expect_equal(b$logPrior, a$logPrior, tolerance = 1e-12)
    expect_equal(b$post, a$post, tolerance = 1e-12)
  }
})

test_that("a covariate whose own grid is 0:1 is linear-only in the prior", {
  space <- with_grids(grid_spaces()$normal, list(c(0, 1, 2, 3, 4), c(0, 1), c(0, 1), NULL))
  res <- suppressWarnings(search_exhaustive(space, model_prior = "dep.linear", progress = FALSE))
  cfg <- as.matrix(res[, c("x1", "x2", "x3", "f")])
  expect_true(all(cfg[, "x3"] %in% 0:1))
  expect_equal(res$logPrior,
               brute_prior(cfg, list(0:4, 0:1, 0:1, 0:1), c(TRUE, TRUE, TRUE, FALSE),
                           "dep.linear"), tolerance = 1e-12)
})

test_that("the chain stays on each covariate's grid and its visits match the exhaustive posterior", {
  for (kind in names(grid_spaces())) {
    space <- with_grids(grid_spaces()[[kind]], list(c(0, 1, 3), c(0, 1, 2), c(0, 1, 4), NULL))
    exact <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    set.seed(7)
    chain <- suppressWarnings(search_stochastic(space, chain_length = 20000, n_models = 1000,
                                                progress = FALSE))
    cfg <- as.matrix(chain[, c("x1", "x2", "x3", "f")])
    expect_true(all(cfg[, "x1"] %in% c(0, 1, 3)), info = kind)
    expect_true(all(cfg[, "x2"] %in% c(0, 1, 2)), info = kind)
    expect_true(all(cfg[, "x3"] %in% c(0, 1, 4)), info = kind)
    expect_true(all(cfg[, "f"] %in% 0:1), info = kind)
    # The chain's model values are the exhaustive ones.
    at <- match(config_key(cfg), config_key(exact[, c("x1", "x2", "x3", "f")]))
    expect_false(anyNA(at))
    expect_equal(chain$logPrior, exact$logPrior[at], tolerance = 1e-12)
    # Visit frequencies against the exact inclusion probabilities.
    by_visits <- suppressWarnings(inclusion_probs(chain))
    by_exact <- suppressWarnings(inclusion_probs(exact))
    expect_equal(unname(as.matrix(by_visits[, colnames(by_exact)])), unname(as.matrix(by_exact)),
                 tolerance = 0.05, info = kind)
  }
})

test_that("invalid grids per covariate are clear errors", {
  space <- grid_spaces()$normal
  bad <- list(
    list(grids = "0:4", msg = "list"),
    list(grids = list(0:4, 0:1), msg = "covDegrees"),
    list(grids = list(c(0, 1, 7), NULL, NULL, NULL), msg = "not in"),
    list(grids = list(c(0, 3, 1), NULL, NULL, NULL), msg = "order"),
    list(grids = list(c(1, 2), NULL, NULL, NULL), msg = "start with 0, 1"),
    list(grids = list(c(0, 1, 1), NULL, NULL, NULL), msg = "order"),
    list(grids = list(NULL, NULL, NULL, c(0, 1, 2)), msg = "cannot be smooth"),
    list(grids = list("a", NULL, NULL, NULL), msg = "numeric|not in"),
    list(grids = list(c(0, NA), NULL, NULL, NULL), msg = "not in")
  )
  for (case in bad) {
    s <- with_grids(space, case$grids)
    expect_error(search_exhaustive(s, progress = FALSE, models = rbind(c(0, 0, 0, 0))),
                 case$msg, info = case$msg)
    expect_error(search_stochastic(s, chain_length = 10, progress = FALSE), case$msg,
                 info = case$msg)
  }
  s <- with_grids(space, grids_own)
  expect_error(search_exhaustive(s, progress = FALSE, models = rbind(c(2, 0, 0, 0))),
               "outside its grid")
})
