# model_space(degrees = list(...)): grids of their own for named covariates,
# and the functions that take models tables on such spaces.

user_grid_data <- function(n = 140, seed = 5) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n, -1, 1), x2 = runif(n, -1, 1), x3 = runif(n, -1, 1),
                  f = factor(sample(c("a", "b", "c"), n, TRUE)))
  eta <- sin(2 * pi * d$x1) + d$x2 + 0.4 * (d$f == "b")
  d$y <- eta + rnorm(n, sd = 0.5)
  d$z <- rbinom(n, 1, plogis(eta))
  d
}

# Each kind of space with grids given per covariate, and the grid each
# covariate must end up with.
user_grid_cases <- function() {
  d <- user_grid_data()
  list(
    linear_only = list(
      space = model_space(y ~ x1 + x2 + x3, data = d, basis_dim = 6,
                          degrees = list(x1 = 0:1, x2 = 0:1, x3 = 0:1)),
      grids = list(x1 = 0:1, x2 = 0:1, x3 = 0:1)),
    spline = list(
      space = model_space(y ~ x1 + x2 + x3, data = d, basis_dim = 8,
                          degrees = list(0:2, x1 = c(0:4, 6))),
      grids = list(x1 = c(0:4, 6), x2 = 0:2, x3 = 0:2)),
    factor = list(
      space = model_space(y ~ x1 + x2 + f, data = d, basis_dim = 6,
                          degrees = list(0:3, x2 = 0:1)),
      grids = list(x1 = 0:3, x2 = 0:1, f = 0:1)),
    binomial = list(
      space = model_space(z ~ x1 + x2 + f, data = d, basis_dim = 6, family = binomial(),
                          degrees = list(0:1, x1 = c(0, 1, 3, 5))),
      grids = list(x1 = c(0, 1, 3, 5), x2 = 0:1, f = 0:1))
  )
}

test_that("degrees as a list give each named covariate its grid and the others the default", {
  for (kind in names(user_grid_cases())) {
    case <- user_grid_cases()[[kind]]
    sp <- case$space
    expect_equal(lapply(sp$covariate_degrees, as.numeric), lapply(case$grids, as.numeric),
                 info = kind)
    expect_equal(lapply(sp$data$covDegrees, as.numeric), unname(lapply(case$grids, as.numeric)),
                 info = kind)
    expect_equal(quillmoor:::space_size(sp), prod(lengths(case$grids)), info = kind)
    out <- capture.output(print(sp))
    expect_equal(any(grepl("by covariate", out)), kind != "linear_only", info = kind)
    expect_equal(any(grepl("^  may be smooth:", out)), kind != "linear_only", info = kind)
    for (v in names(case$grids)[lengths(case$grids) > 2]) {
      expect_true(any(grepl(paste0(v, " +", paste(case$grids[[v]], collapse = ", "), "$"), out)),
                  info = paste(kind, v))
    }
  }
})

test_that("a list whose grids are all the common one gives the plain space", {
  d <- user_grid_data()
  a <- model_space(y ~ x1 + x2, data = d, degrees = 0:3, basis_dim = 6)
  b <- model_space(y ~ x1 + x2, data = d, degrees = list(0:3, x2 = 0:3), basis_dim = 6)
  expect_null(b$data$covDegrees)
  expect_identical(a$data, b$data)
})

test_that("invalid lists of degrees are clear errors", {
  d <- user_grid_data()
  bad <- list(
    list(degrees = list(0:3, 0:2), msg = "at most one unnamed"),
    list(degrees = list(x1 = 0:3, x1 = 0:2), msg = "twice"),
    list(degrees = list(x9 = 0:3), msg = "not a covariate"),
    list(degrees = list(f = 0:3), msg = "cannot be smooth"),
    list(degrees = list(x1 = c(0, 2, 3)), msg = "invalid grid for x1"),
    list(degrees = list(x1 = 0:12), msg = "invalid grid for x1"),
    list(degrees = list(c(1, 2)), msg = "degrees")
  )
  for (case in bad) {
    expect_error(model_space(y ~ x1 + x2 + f, data = d, degrees = case$degrees, basis_dim = 6),
                 case$msg, info = case$msg)
  }
})

test_that("searches and the functions on their tables work on spaces with grids per covariate", {
  for (kind in names(user_grid_cases())) {
    case <- user_grid_cases()[[kind]]
    sp <- case$space
    covs <- sp$covariates
    ex <- suppressWarnings(search_exhaustive(sp, progress = FALSE))
    cfg <- as.matrix(ex[covs])
    expect_equal(nrow(ex), prod(lengths(case$grids)), info = kind)
    for (v in covs) expect_true(all(cfg[, v] %in% case$grids[[v]]), info = paste(kind, v))
    # Another prior by reweighting the table equals the search under it.
    for (model_prior in c("independent", "dep.linear")) {
      if (model_prior == "dep.linear" && max(unlist(case$grids)) < 2) next
      direct <- suppressWarnings(search_exhaustive(sp, model_prior = model_prior,
                                                   progress = FALSE))
      re <- reweight_models(ex, model_prior)
      at <- match(apply(as.matrix(re[covs]), 1, paste, collapse = ","),
                  apply(as.matrix(direct[covs]), 1, paste, collapse = ","))
      expect_equal(re$logPrior, direct$logPrior[at], tolerance = 1e-12,
                   info = paste(kind, model_prior))
      expect_equal(re$post, direct$post[at], tolerance = 1e-10, info = paste(kind, model_prior))
    }
    # Inclusion probabilities from the table's posterior.
    inc <- inclusion_probs(ex)
    post <- ex$post
    expect_equal(inc$included, unname(colSums(post * (cfg > 0))), tolerance = 1e-10,
                 info = kind)
    expect_equal(inc$smooth, unname(colSums(post * (cfg > 1))), tolerance = 1e-10,
                 info = kind)
    # Meta models: a covariate on 0:1 is never smooth; the masses sum to 1.
    agg <- aggregate_models(ex, cap = 2)
    expect_equal(sum(agg$prob), 1, tolerance = 1e-10, info = kind)
    for (v in covs[lengths(case$grids) == 2]) expect_true(all(agg[[v]] <= 1), info = kind)
    # The chain stays on the grids.
    set.seed(3)
    st <- suppressWarnings(search_stochastic(sp, chain_length = 1500, progress = FALSE))
    scfg <- as.matrix(st[covs])
    for (v in covs) expect_true(all(scfg[, v] %in% case$grids[[v]]), info = paste(kind, v))
    expect_equal(nrow(inclusion_probs(st)), length(covs))
    # Sampling from the best model and averaging over the best ones.
    set.seed(4)
    best <- unlist(ex[1, covs])
    draws <- suppressWarnings(sample_posterior(sp, best, samples = 40))
    expect_s3_class(draws, "quillmoor_posterior")
    avg <- suppressMessages(suppressWarnings(
      average_models(ex, sp, samples = 40, max_models = 5)))
    # Curves for the covariates of the averaged models that received draws.
    drawn <- avg$models$draws > 0
    expect_true(any(drawn), info = kind)
    used <- covs[colSums(as.matrix(avg$models[drawn, covs, drop = FALSE]) > 0) > 0]
    expect_true(length(used) > 0 && all(used %in% names(avg$curves)), info = kind)
    expect_true(all(as.matrix(avg$models[covs]) <= 1 | rep(lengths(case$grids) > 2,
                                                           each = nrow(avg$models))),
                info = kind)
  }
})

test_that("the top-degree warning takes each covariate's own top degree and advises in the list form", {
  d <- user_grid_data()
  sp <- model_space(y ~ x1 + x2, data = d, basis_dim = 8, degrees = list(0:4, x1 = 0:3))
  expect_warning(res <- search_exhaustive(sp, progress = FALSE),
                 "3 degrees of freedom.*x1.*degrees = list\\(\\.\\.\\., x1 = c\\(0, 1, 2, 3, 5\\)\\)")
  top <- attr(res, "topDegree")
  expect_equal(top$covariate, "x1")
  expect_equal(top$degree, 3)
  cfg <- as.matrix(res[c("x1", "x2")])
  expect_equal(top$mass, sum(res$post[cfg[, "x1"] == 3]), tolerance = 1e-10)
  # x2 fits on its own grid: its top degree 4 holds little mass, no warning.
  expect_true(sum(res$post[cfg[, "x2"] == 4]) < 0.5)
})
